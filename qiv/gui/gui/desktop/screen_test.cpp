// Window placements on a configured screen: the fit-into-monitor rule, the default size next to the
// taskbar, frames added to client sizes, the tenth-of-the-work-area rule, and store then apply
// through the registry.
#include "qiv/gui/gui/desktop/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/window/family.h"

namespace {

using namespace QivGuiGui;
using QivGuiBase::AnsiStr;
using QivGuiBase::Dimension;
using QivGuiBase::Rect;
using QivGuiBase::Registry;

// One monitor 1920 x 1080 with the taskbar 40 pixels high along the given edge.
void Configure(UINT edge) {
  // The bar's 40 pixels are taken out of the work area along the same edge: a top bar leaves 0, 40
  // to 1920, 1080, a left bar 40, 0 to 1920, 1080, and a bottom bar 0, 0 to 1920, 1040.
  QivPlat::ScreenLayout layout;
  RECT work{0, 0, 1920, 1080};
  RECT bar{0, 1040, 1920, 1080};
  if (edge == ABE_TOP) {
    work.top = 40;
    bar = RECT{0, 0, 1920, 40};
  } else if (edge == ABE_LEFT) {
    work.left = 40;
    bar = RECT{0, 0, 40, 1080};
  } else {
    work.bottom = 1040;
  }
  layout.monitors.push_back({RECT{0, 0, 1920, 1080}, work, u""});
  layout.taskbarEdge = edge;
  layout.taskbar = bar;
  QivPlat::SetScreenLayout(layout);
}

class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplicationInit();
    // The key is named after the running test and emptied before it starts, so values of another
    // test or of an earlier run cannot decide a placement.
    const std::string path = std::string("HKEY_CURRENT_USER\\Software\\PlacementTest\\") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    key_ = Registry(AnsiStr(path.c_str()));
    key_.RemoveKey();
  }
  // Writes the numbers as decimal text, the form the placement is read in. A failed ASSERT_TRUE
  // leaves only this helper; the calling test goes on with the failure recorded.
  void Store(long left, long top, long right, long bottom) {
    const char* names[] = {"winLeft", "winTop", "winRight", "winBottom"};
    const long values[] = {left, top, right, bottom};
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(key_.Write("pos", names[i], AnsiStr(std::to_string(values[i]).c_str())));
  }
  static RECT WindowRect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return r;
  }
  Registry key_;
};

TEST_F(Placement, StoredRectanglesAreUsedOnlyWhenTheyFitAndAreLargeEnough) {
  Configure(ABE_BOTTOM);
  // The fallback here is 800 x 800 centred in the 1920 x 1040 work area: (1920 - 800) / 2 = 560
  // and (1040 - 800) / 2 = 120. The second rectangle shows 420 of its 500 pixels of width, 84
  // percent, so it is kept and shifted left by 80. The third shows 750 of 1000, 75 percent, which
  // is not enough. At the left only the edge moves, so the width shrinks from 600 to 550.
  struct Case {
    const char* name;
    RECT stored;
    bool hasKey;
    RECT want;
  } cases[] = {
      {"fits", {100, 100, 700, 600}, true, {100, 100, 700, 600}},
      {"moved in from the right", {1500, 100, 2000, 600}, true, {1420, 100, 1920, 600}},  // 420/500 inside
      {"only 3/4 of its width on the monitor", {1170, 100, 2170, 600}, true, {560, 120, 1360, 920}},
      {"too small", {100, 100, 300, 300}, true, {560, 120, 1360, 920}},
      {"nothing stored", {0, 0, 0, 0}, false, {560, 120, 1360, 920}},
      {"left edge set to the work area's", {-50, 100, 550, 600}, true, {0, 100, 550, 600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the case that stores nothing would still find the rectangle of the case before
    // it.
    key_.RemoveKey();
    if (c.hasKey) Store(c.stored.left, c.stored.top, c.stored.right, c.stored.bottom);
    AppWindow w;
    Screen::ApplyWindowPlacement(key_, w.GetHandle());
    const RECT r = WindowRect(w.GetHandle());
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
    EXPECT_TRUE(IsWindowVisible(w.GetHandle()));
  }
}

TEST_F(Placement, BordersAddTheFrameToTheClientSizes) {
  Configure(ABE_BOTTOM);
  AppWindow w;
  RECT frame{0, 0, 0, 0};
  // Applied to an empty rectangle, the call moves left and top below zero and right and bottom
  // above it, so the differences are the total frame width and height.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(w.GetHandle(), GWL_STYLE)), FALSE, 0);
  const long fw = frame.right - frame.left, fh = frame.bottom - frame.top;
  // With a frame of zero width the two stored rectangles of this test would be the same and prove
  // nothing.
  ASSERT_GT(fw, 0);
  // Exactly the minimum client size, without the frame: too small once the frame counts.
  Store(100, 100, 100 + 400, 100 + 400);
  Screen::ApplyWindowPlacement(key_, w.GetHandle(), Dimension(400, 400), Dimension(600, 500), true,
                               Screen::PlacementDefault);
  RECT r = WindowRect(w.GetHandle());
  EXPECT_EQ(r.right - r.left, 600 + fw);  // the default size with the frame added
  EXPECT_EQ(r.bottom - r.top, 500 + fh);
  // The outer size is now exactly minimum plus frame, which is accepted: the limit itself counts
  // as large enough.
  Store(100, 100, 100 + 400 + fw, 100 + 400 + fh);
  Screen::ApplyWindowPlacement(key_, w.GetHandle(), Dimension(400, 400), Dimension(600, 500), true,
                               Screen::PlacementDefault);
  r = WindowRect(w.GetHandle());
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.right - r.left, 400 + fw);
  // The stored form of the same: "borders" = "add".
  Screen::StoreWindowPlacement(key_, Dimension(400, 400), Dimension(600, 500), true, Screen::PlacementDefault);
  EXPECT_EQ(key_.Read("pos", "borders", AnsiStr()), AnsiStr("add"));
  // The rectangle is too small again, so a width of 600 + fw can only come from the sizes and the
  // "borders" value just stored.
  Store(100, 100, 100 + 400, 100 + 400);
  Screen::ApplyWindowPlacement(key_, w.GetHandle());
  r = WindowRect(w.GetHandle());
  EXPECT_EQ(r.right - r.left, 600 + fw);
}

TEST_F(Placement, NextToTheNotificationAreaFollowsTheTaskbarsEdge) {
  // The window sits in the corner where the notification area lies: right end of a top or bottom
  // bar, lower end of a left bar. For the bottom bar that is 1920 - 300 = 1620 and 1040 - 200 =
  // 840.
  struct Case {
    UINT edge;
    LONG left, top;  // of a 300 x 200 window (no frame added)
  } cases[] = {
      {ABE_TOP, 1920 - 300, 40},
      {ABE_BOTTOM, 1920 - 300, 1040 - 200},
      {ABE_LEFT, 40, 1080 - 200},
  };
  for (const Case& c : cases) {
    Configure(c.edge);
    AppWindow w;
    // No rectangle has been stored under the key, so the call has to take the default size and the
    // given placement.
    Screen::ApplyWindowPlacement(key_, w.GetHandle(), Dimension(100, 100), Dimension(300, 200), false,
                                 Screen::PlacementNotificationArea);
    const RECT r = WindowRect(w.GetHandle());
    EXPECT_EQ(r.left, c.left) << c.edge;
    EXPECT_EQ(r.top, c.top) << c.edge;
    if (c.edge == ABE_TOP) {
      EXPECT_EQ(r.right, 1920);
    }
  }
  // The stored choice selects the same.
  Configure(ABE_TOP);
  Screen::StoreWindowPlacement(key_, Dimension(100, 100), Dimension(300, 200), false, Screen::PlacementNotificationArea);
  EXPECT_EQ(key_.Read("pos", "placement", AnsiStr()), AnsiStr("NotificationArea"));
  // SetUp emptied the key, so the missing value shows that false writes nothing.
  EXPECT_FALSE(key_.IsValueName("pos", "borders"));
  AppWindow w;
  Screen::ApplyWindowPlacement(key_, w.GetHandle());
  const RECT r = WindowRect(w.GetHandle());
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right, 1920);
}

TEST_F(Placement, AdjustWindowPlacementKeepsATenthOfTheWorkArea) {
  // The work area is 1920 x 1000, so the smallest size allowed is 192 x 100.
  QivPlat::ScreenLayout layout;
  layout.monitors.push_back({RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1000}, u""});
  QivPlat::SetScreenLayout(layout);
  // The first rectangle grows from 10 x 10 to 192 x 100 with its left top corner kept. The second
  // grows as well and is then pushed back inside: 1920 - 192 = 1728 and 1000 - 100 = 900. The
  // third keeps its 520 x 520 and only moves; the last is cut to the whole work area.
  struct Case {
    Rect in;
    Rect want;
  } cases[] = {
      {Rect(100, 100, 110, 110), Rect(100, 100, 292, 200)},
      {Rect(1900, 950, 2000, 1050), Rect(1728, 900, 1920, 1000)},
      {Rect(-20, -20, 500, 500), Rect(0, 0, 520, 520)},
      {Rect(10, 10, 5000, 3000), Rect(0, 0, 1920, 1000)},
  };
  for (const Case& c : cases) {
    const Rect r = Screen::AdjustWindowPlacement(c.in);
    EXPECT_EQ(r.left, c.want.left) << c.in.left;
    EXPECT_EQ(r.top, c.want.top) << c.in.left;
    EXPECT_EQ(r.right, c.want.right) << c.in.left;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.in.left;
  }
  EXPECT_EQ(QivGuiTools::ValidateWindowRect(Rect(100, 100, 110, 110)).right, 292);
}

TEST_F(Placement, StoreThenApplyRoundTripsThroughTheRegistry) {
  Configure(ABE_BOTTOM);
  AppWindow first;
  // SetWindowPos takes a size, while the registry holds edges: 123 + 640 = 763 and 234 + 480 =
  // 714.
  SetWindowPos(first.GetHandle(), nullptr, 123, 234, 640, 480, SWP_NOZORDER);
  Screen::StoreWindowPlacement(key_, first.GetHandle());
  EXPECT_EQ(key_.Read("pos", "winLeft", AnsiStr()), AnsiStr("123"));
  EXPECT_EQ(key_.Read("pos", "winBottom", AnsiStr()), AnsiStr("714"));
  EXPECT_EQ(key_.Read("pos", "state", AnsiStr()), AnsiStr("1"));
  EXPECT_EQ(key_.Read("pos", "resRight", AnsiStr()), AnsiStr("763"));
  AppWindow second;
  Screen::ApplyWindowPlacement(key_, second.GetHandle());
  RECT r{};
  GetWindowRect(second.GetHandle(), &r);
  EXPECT_EQ(r.left, 123);
  EXPECT_EQ(r.top, 234);
  EXPECT_EQ(r.right, 763);
  EXPECT_EQ(r.bottom, 714);
  // A dialog keeps its size and goes back to its place.
  DialogWindow dialog(nullptr);
  SetWindowPos(dialog.GetHandle(), nullptr, 300, 200, 320, 240, SWP_NOZORDER);
  // A subkey of its own keeps the dialog's "pos" values apart from those of the window stored
  // above.
  AnsiStr dialogPath = key_.GetPath();
  dialogPath += AnsiStr("\\dialog");
  Registry dialogKey(dialogPath);
  Screen::StoreDialogPlacement(dialogKey, dialog.GetHandle());
  EXPECT_FALSE(dialogKey.IsValueName("pos", "winRight"));
  // Moved away first, so that 300, 200 can only come back from the registry.
  SetWindowPos(dialog.GetHandle(), nullptr, 0, 0, 320, 240, SWP_NOZORDER);
  Screen::ApplyDialogPlacement(dialogKey, dialog.GetHandle(), Screen::PlacementDefault);
  GetWindowRect(dialog.GetHandle(), &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  EXPECT_EQ(r.right - r.left, 320);
}

TEST_F(Placement, MonitorQueriesAndStandardColours) {
  Configure(ABE_TOP);
  const Rect work = Screen::GetMonitorRect(QivGuiBase::Point(5000, 5000));  // the nearest one
  EXPECT_EQ(work.top, 40);
  EXPECT_EQ(work.right, 1920);
  EXPECT_EQ(Screen::GetColorBits(Rect(0, 0, 10, 10)), 32u);
  // 99 names no standard colour and must give the window colour, white on this screen.
  const QivGuiBase::Color window = Screen::GetColor(static_cast<StdColor>(99));
  EXPECT_EQ(window.red, 255);
  const QivGuiBase::Color face = Screen::GetColor(StdColorButtonFace2);
  EXPECT_EQ(face.red, 240);
  // Green and blue differ, so exchanged colour channels would show here.
  const QivGuiBase::Color highlight = Screen::GetColor(StdColorHighlight);
  EXPECT_EQ(highlight.blue, 215);
  EXPECT_EQ(highlight.green, 120);
}

}  // namespace
