// The bulletin list window inside the bulletin host of the client UI process's stand-in (another
// process): opening, the posts to the UI process, the list's height, the command area's title, the
// empty list, the timer on the layer's clock, the colours and the title font.
#include <gtest/gtest.h>

#include <string>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/bulletin.h"
#include "plat/clock.h"
#include "plat/icon.h"
#include "plat/msgqueue.h"
#include "plat/screen.h"

namespace {

using CX::BulletinWin;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

int Height(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return r.bottom - r.top;
}

class BulletinListWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    ASSERT_NE(ui_.ReadWindow(), nullptr);
    list_.Attach(key_, nullptr, nullptr);
    window_ = list_.GetListWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    list_.Detach();
    KroBase::ScopedKeyConfig().Delete(AnsiStr(""), AnsiStr("BULLETIN_HCC"));
    QivPlat::ManualClock::Uninstall();
  }
  unsigned Declare(const char* title) {
    unsigned slot = 0;
    list_.DeclareEntry(AnsiStr(""), slot, AnsiStr(title));
    list_.FeedEntry(slot, 100, AnsiStr("Uploaded"), AnsiStr(""), AnsiStr(""), false);
    return slot;
  }
  // The stand-in's next line that starts so; the others before it are skipped.
  std::string Next(const std::string& start) {
    std::string line;
    while (ui_.ReadLine(line))
      if (line.rfind(start, 0) == 0) return line;
    return "(none)";
  }
  cxtest::ToolProcess ui_{QIVUI_TOOL, {}};
  Registry key_{AnsiStr("HKEY_CURRENT_USER\\Software\\Quendrix\\BulletinListTest")};
  bool unbuilt_ = false;
  BulletinWin list_{unbuilt_};
  HWND window_ = nullptr;
};

TEST_F(BulletinListWindow, OpensInTheHostPostsToTheUIProcessAndStacksItsRows) {
  const QivGuiBase::WideStr hostClass(KroBase::GetBulletinClassW());
  HWND host = FindWindowW(hostClass.GetStr(), nullptr);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(GetParent(window_), host);
  DWORD owner = 0;
  GetWindowThreadProcessId(host, &owner);
  EXPECT_EQ(owner, static_cast<DWORD>(ui_.Pid()));
  // The dialog font came before WM_INITDIALOG and still gave the title font.
  EXPECT_NE(list_.GetTitleFont(), nullptr);

  const unsigned a = Declare("A.docx");
  const unsigned b = Declare("B.docx");
  list_.Open();
  Pump();
  EXPECT_EQ(Next("posted "), "posted 1105 0 0");
  EXPECT_TRUE(list_.IsVisible());
  EXPECT_TRUE(list_.IsTimerRunning());
  const int gap = std::max(GetSystemMetrics(SM_CYFOCUSBORDER) / 2, 1);
  const int item = Height(list_.GetEntry(a).itemWindow);
  ASSERT_GT(item, 0);
  EXPECT_EQ(Height(window_), (item + gap) * 2);

  // A third row: the next tick of the timer on the layer's clock tells the UI process.
  Declare("C.docx");
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  Pump();
  EXPECT_EQ(Next("posted "), "posted 1106 0 0");
  EXPECT_EQ(Height(window_), (item + gap) * 3);

  // The title reaches the command area once per change.
  list_.SetTitle(QivGuiBase::WideStr(u"3 bulletins"));
  list_.Refresh(false, false);
  list_.Refresh(false, false);
  list_.SetTitle(QivGuiBase::WideStr(u"syncing"));
  list_.Refresh(false, false);
  EXPECT_EQ(Next("commandarea "), "commandarea 3 bulletins");
  EXPECT_EQ(Next("commandarea "), "commandarea syncing");

  // Every row's time runs out: the list is 0 high, hidden, and its timer stops.
  for (unsigned slot = a; slot <= b + 1; ++slot)
    list_.FeedEntry(slot, 0, AnsiStr("Done"), AnsiStr(""), AnsiStr(""), false);
  list_.Refresh(false, false);
  EXPECT_TRUE(list_.GetShown().empty());
  EXPECT_EQ(Height(window_), 0);
  EXPECT_FALSE(list_.IsVisible());
  EXPECT_FALSE(list_.IsTimerRunning());

  // A new row shows the list again; closed, no tick runs whatever the clock does.
  const unsigned d = Declare("D.docx");
  Pump();
  EXPECT_TRUE(list_.IsVisible());
  list_.Close();
  Pump();
  EXPECT_FALSE(list_.IsVisible());
  EXPECT_FALSE(list_.IsTimerRunning());
  const int64_t countdown = list_.GetEntry(d).countdown;
  QivPlat::ManualClock::AdvanceMilliseconds(5000);
  Pump();
  EXPECT_EQ(list_.GetEntry(d).countdown, countdown);
}

TEST_F(BulletinListWindow, TheConfigurationChoosesTheBuiltInOrTheSystemColoursAnd1088ReloadsThem) {
  const INT roles[] = {COLOR_HOTLIGHT, COLOR_3DLIGHT};
  const COLORREF system[] = {0x123456, 0x654321};
  ASSERT_TRUE(SetSysColors(2, roles, system));
  const Registry config = KroBase::ScopedKeyConfig();
  ASSERT_TRUE(config.Write(AnsiStr(""), AnsiStr("BULLETIN_HCC"), AnsiStr("TRUE")));
  EXPECT_TRUE(list_.LoadColors());
  EXPECT_EQ(list_.GetColor(CX::kLinkColor), 0xCC6600u);
  EXPECT_EQ(list_.GetColor(CX::kFocusedBackground), 0x99F0FCu);
  for (const char* other : {"yes", "false", ""}) {
    ASSERT_TRUE(config.Write(AnsiStr(""), AnsiStr("BULLETIN_HCC"), AnsiStr(other)));
    EXPECT_FALSE(list_.LoadColors()) << other;
    EXPECT_EQ(list_.GetColor(CX::kLinkColor), 0x123456u) << other;
    EXPECT_EQ(list_.GetColor(CX::kSeparator), 0x654321u) << other;
  }
  // The UI process says the colours changed: the list reads them again and makes new brushes.
  ASSERT_TRUE(config.Write(AnsiStr(""), AnsiStr("BULLETIN_HCC"), AnsiStr("true")));
  PostMessageW(window_, CX::kBulletinColorsMessage, 0, 0);
  Pump();
  EXPECT_TRUE(list_.HasBuiltInColors());
  EXPECT_EQ(list_.GetColor(CX::kSeparator), 0xEFEFEFu);
  EXPECT_NE(list_.GetBrush(5), nullptr);
}

}  // namespace
