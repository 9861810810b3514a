// Balloons: the line of a message, the queue while balloons are off and its lines reaching the
// client UI process's window in order with code 2101, and nothing started for an empty queue.
#include "clients/online/wincx/balloons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/messagelog.h"
#include "clients/online/wincx/texts/uitexts.h"
#include "platform/testing/earlyplaces.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;

// Checks the way of a balloon from the message log to the UI window without a second process. The
// fixture creates a window of the UI class in the test process, and its procedure records each
// WM_COPYDATA it gets. LogMessage or ShowBalloonForMessage feeds the balloon object, which keeps
// lines while inactive and passes them to the installed sender when switched on. A counting
// starter replaces the real start of the UI process.
std::vector<std::pair<ULONG_PTR, std::string>> g_received;
int g_starts = 0;

LRESULT CALLBACK UIWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // Copied, because the sender's data is valid only while the message is being handled.
    g_received.emplace_back(data->dwData, std::string(static_cast<const char*>(data->lpData), data->cbData));
    return 1;
  }
  // Creation messages must get the default answer too, or CreateWindowExW would fail.
  return DefWindowProcW(window, message, wParam, lParam);
}

// Reports success without starting anything; the fixture's window is already there to be found.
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
    // The result is not checked: a class left registered by an earlier test serves as well, and
    // the window assertion catches a real failure.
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
    // Removed before balloons are switched on again, so lines left queued by a failed test do not
    // reach SendBalloonLines.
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

// Of five messages three are queued: type 30 is no balloon type, and one is logged without
// notification. The whole batch starts the UI process once.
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
  // Keeps TearDown from destroying the same window twice.
  ui_ = nullptr;
  CX::ShowBalloonForMessage(10, AnsiStr("lost"), AnsiStr(""));
  // The line was handed to the sender, which found no window; it does not return to the queue.
  EXPECT_EQ(balloons->GetQueueLength(), 0u);
  EXPECT_TRUE(g_received.empty());
}

}  // namespace
