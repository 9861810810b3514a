// Balloons: the line of a message, the queue while balloons are off and its lines reaching the
// client UI process's window in order with code 2101, and nothing started for an empty queue.
#include "clients/online/wincx/base/balloons.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/testing/closewindow.h"
#include "clients/common/texts/uitexts.h"
#include "platform/testing/earlyplaces.h"
#include "plat/clock.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;

std::vector<std::pair<ULONG_PTR, std::string>> g_received;
int g_starts = 0;

LRESULT CALLBACK UIWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // The text comes with its terminating zero, counted in cbData.
    EXPECT_GT(data->cbData, 0u);
    EXPECT_EQ(static_cast<const char*>(data->lpData)[data->cbData - 1], 0);
    g_received.emplace_back(data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData - 1));
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool CountingStarter() {
  ++g_starts;
  return true;
}

class Balloons : public ::testing::Test {
 protected:
  void SetUp() override {
    const QivGuiBase::WideStr uiClass(KroBase::GetUIClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &UIWindowProc;
    wc.lpszClassName = uiClass.GetStr();
    RegisterClassW(&wc);
    ui_ = CreateWindowExW(0, uiClass.GetStr(), u"ui", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ui_, nullptr);
    CX::InstallBalloons();
    CX::SetUIProcessStarter(&CountingStarter);
    CX::GetMessageLogKey().RemoveKey();
  }
  void TearDown() override {
    CX::SetUIProcessStarter(nullptr);
    CX::SetMessageLogHook(nullptr);
    CXCommon::CXShowBalloon::SetSender(nullptr);
    CXCommon::GetCXShowBalloon()->SetActive(true);
    DestroyWindow(ui_);
    CX::GetMessageLogKey().RemoveKey();
  }
  HWND ui_ = nullptr;
};

TEST_F(Balloons, TheLineQuotesMessageAndProduct) {
  const std::string product = QivGuiBase::ExtendedQuote(CX::GetProductDisplayName()).GetStr();
  EXPECT_EQ(CX::MakeBalloonLine(10, AnsiStr("Upload of \"a.docx\" failed")).GetStr(),
            "\"Upload of \\\"a.docx\\\" failed\"|" + product + "|10");
}

TEST_F(Balloons, QueuedLinesReachTheUIProcessInOrderWhenSwitchedOn) {
  CXCommon::CXShowBalloon* balloons = CXCommon::GetCXShowBalloon();
  balloons->SetActive(false);
  CX::LogMessage(nullptr, 10, AnsiStr("first"), true);
  CX::LogMessage(nullptr, 30, AnsiStr("information"), true);
  CX::LogMessage(nullptr, 20, AnsiStr("second"), true);
  CX::LogMessage(nullptr, 10, AnsiStr("not notified"), false);
  CX::LogMessage(nullptr, 10, AnsiStr("third"), true);
  EXPECT_EQ(balloons->GetQueueLength(), 3u);
  EXPECT_TRUE(g_received.empty());
  EXPECT_EQ(g_starts, 0);
  balloons->SetActive(true);
  EXPECT_EQ(balloons->GetQueueLength(), 0u);
  EXPECT_EQ(g_starts, 1);
  const std::pair<uint32_t, const char*> expected[] = {{10, "first"}, {20, "second"}, {10, "third"}};
  ASSERT_EQ(g_received.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_received[i].first, CX::kShowBalloonCode);
    EXPECT_EQ(g_received[i].second, CX::MakeBalloonLine(expected[i].first, AnsiStr(expected[i].second)).GetStr());
  }
  // Switched on, a new line goes at once.
  CX::ShowBalloonForMessage(20, AnsiStr("at once"), AnsiStr(""));
  EXPECT_EQ(g_received.size(), 4u);
}

TEST_F(Balloons, AnEmptyQueueStartsNothing) {
  CXCommon::CXShowBalloon* balloons = CXCommon::GetCXShowBalloon();
  balloons->SetActive(false);
  balloons->SetActive(true);
  EXPECT_EQ(g_starts, 0);
  EXPECT_TRUE(g_received.empty());
}

TEST_F(Balloons, WithoutTheUIWindowLinesAreDroppedNotKept) {
  CXCommon::CXShowBalloon* balloons = CXCommon::GetCXShowBalloon();
  DestroyWindow(ui_);
  ui_ = nullptr;
  CX::ShowBalloonForMessage(10, AnsiStr("lost"), AnsiStr(""));
  EXPECT_EQ(balloons->GetQueueLength(), 0u);
  EXPECT_TRUE(g_received.empty());
}

// Without the UI process, switching balloons on starts the UI stand-in registered as the UI program
// through the invoker, and the queued lines reach it in order with 2101.
TEST(BalloonsToTheUIStandIn, QueuedLinesStartTheUIProcessAndReachItInOrder) {
  namespace fs = std::filesystem;
  ASSERT_EQ(FindWindowW(QivGuiBase::WideStr(KroBase::GetUIClassName()).GetStr(), nullptr), nullptr);
  char pattern[] = "/tmp/qiv-balloons-XXXXXX";
  const fs::path root = mkdtemp(pattern);
  const fs::path program = root / "QuendrixZorelUI23.exe";
  fs::create_symlink(QIVUI_TOOL, program);
  ASSERT_TRUE(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName())
                  .Write(AnsiStr(), AnsiStr("Path"), AnsiStr(program.c_str())));
  const std::string log = (root / "ui.log").string();
  setenv("QIVUI_LOG", log.c_str(), 1);
  CX::InstallBalloons();
  CX::SetUIProcessStarter(nullptr);
  CXCommon::CXShowBalloon* balloons = CXCommon::GetCXShowBalloon();
  balloons->SetActive(false);
  for (const char* text : {"first", "second", "third"}) CX::ShowBalloonForMessage(10, AnsiStr(text), AnsiStr(""));
  // The invoker waits for the stand-in's window at most 5000 ms of the layer's clock: held still, so
  // that a slow start on a loaded machine is waited for.
  QivPlat::ManualClock::Install();
  balloons->SetActive(true);
  QivPlat::ManualClock::Uninstall();
  unsetenv("QIVUI_LOG");
  const HWND ui = FindWindowW(QivGuiBase::WideStr(KroBase::GetUIClassName()).GetStr(), nullptr);
  ASSERT_NE(ui, nullptr) << "the UI process was not started";
  // The sends were answered, so the stand-in logged each line before the next was sent.
  std::string expected;
  for (const char* text : {"first", "second", "third"})
    expected += "copydata 2101 " + std::string(CX::MakeBalloonLine(10, AnsiStr(text)).GetStr()) + "\n";
  std::ifstream in(log, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(cxtest::CloseWindowAndWaitForItsProcess(ui));
  CXCommon::CXShowBalloon::SetSender(nullptr);
  CX::SetMessageLogHook(nullptr);
  QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName()).RemoveKey();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
