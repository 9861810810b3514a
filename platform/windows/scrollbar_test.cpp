// Scroll bars: a window's own bars (shown, hidden and disabled by their range) and the "ScrollBar"
// control, whose keys and clicks reach its parent as WM_VSCROLL and WM_HSCROLL.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

// (message, request, bar window) of every scroll message the parent heard.
std::vector<std::tuple<UINT, int, HWND>> g_scrolls;

// Records each scroll message and still passes it on, so default handling is unchanged. LOWORD of
// wParam is the request; the high word, which may carry a thumb position, is not kept. lParam
// names the bar control that sent the message.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_VSCROLL || message == WM_HSCROLL)
    g_scrolls.emplace_back(message, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Gives each test a fresh visible parent window, plus helpers that read and set bars on either
// that window or a control. The message log is a global shared by the tests, so SetUp empties it.
class ScrollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The static initializer registers the class on the first SetUp alone. Registering the same
    // name again would fail, while later tests still need the result for the assertion below.
    static bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &ParentProc;
      wc.lpszClassName = u"ScrollTestParent";
      return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    g_scrolls.clear();
    // A WS_POPUP window without a border has a client area as large as the window, 300 by 200. The
    // width and height checks count on that: whatever is missing has been taken by a bar.
    window_ = CreateWindowExW(0, u"ScrollTestParent", u"bars", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }

  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)); }
  // A client rectangle starts at 0, so its right edge is the width.
  int ClientWidth() const {
    RECT r{};
    GetClientRect(window_, &r);
    return r.right;
  }
  static SCROLLINFO Info(HWND hwnd, int bar) {
    // The -1 values are fillers: a minimum, maximum or position that GetScrollInfo did not write
    // would show up as -1 in the comparison.
    SCROLLINFO info{sizeof info, SIF_ALL, -1, -1, 0, -1, -1};
    EXPECT_TRUE(GetScrollInfo(hwnd, bar, &info));
    return info;
  }
  // Returns what SetScrollInfo returns, the position after clamping. Values whose flag is not in
  // the mask are ignored, so callers pass 0 for them.
  static int Set(HWND hwnd, int bar, UINT mask, int min, int max, UINT page, int pos) {
    SCROLLINFO info{sizeof info, mask, min, max, page, pos, 0};
    return SetScrollInfo(hwnd, bar, &info, FALSE);
  }

  HWND window_ = nullptr;
};

TEST_F(ScrollTest, AWindowsBarAppearsWithARangeAndKeepsThePositionInside) {
  SCROLLINFO info{sizeof info, SIF_ALL, 0, 0, 0, 0, 0};
  // Cleared first, so that the error checked below can only come from GetScrollInfo and not from
  // an earlier call.
  SetLastError(0);
  EXPECT_FALSE(GetScrollInfo(window_, SB_VERT, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SCROLLBARS));
  EXPECT_EQ(ClientWidth(), 300);
  EXPECT_EQ(Set(window_, SB_VERT, SIF_RANGE | SIF_PAGE, 0, 100, 10, 0), 0);
  EXPECT_TRUE(Style() & WS_VSCROLL);
  EXPECT_EQ(ClientWidth(), 300 - GetSystemMetrics(SM_CXVSCROLL));
  // One call on the vertical bar and the state expected after it. wantPos is checked twice: as the
  // return value of the call and as the position read back.
  struct Case {
    UINT mask;
    int min, max;
    UINT page;
    int pos;
    int wantPos;
    UINT wantPage;
    int wantMax;
  };
  // The rows run in order on one bar, and each starts from what the last one left, so they can't
  // be reordered. The highest position is max - page + 1: with 0 to 100 and a page of 10 that is
  // 91, and with a maximum of 109 it is 100. The page of 500 is cut to 100 - 0 + 1 = 101, which
  // leaves 0 as the only position.
  const Case cases[] = {
      {SIF_POS, 0, 0, 0, 50, 50, 10, 100},
      {SIF_POS, 0, 0, 0, 200, 91, 10, 100},           // the last page ends at the maximum
      {SIF_POS, 0, 0, 0, -5, 0, 10, 100},
      {SIF_PAGE, 0, 0, 500, 0, 0, 101, 100},          // a page is never larger than the range
      {SIF_RANGE | SIF_PAGE, 0, 109, 10, 0, 0, 10, 109},  // a slider of 10 over 0 to 100
      {SIF_RANGE, 0, 100000, 0, 0, 0, 10, 100000},
      {SIF_POS, 0, 0, 0, 70000, 70000, 10, 100000},   // positions are 32 bits
      {SIF_RANGE, 10, 5, 0, 0, 70000, 10, 100000},    // a reversed range is refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Set(window_, SB_VERT, c.mask, c.min, c.max, c.page, c.pos), c.wantPos) << c.pos;
    const SCROLLINFO got = Info(window_, SB_VERT);
    EXPECT_EQ(got.nPos, c.wantPos);
    EXPECT_EQ(got.nPage, c.wantPage);
    EXPECT_EQ(got.nMax, c.wantMax);
  }
  // SetScrollPos returns the position before the call, here 70000 from the last rows of the table,
  // whereas SetScrollInfo returns the new one.
  EXPECT_EQ(SetScrollPos(window_, SB_VERT, 5, FALSE), 70000);
  EXPECT_EQ(GetScrollPos(window_, SB_VERT), 5);
  int low = -1, high = -1;
  EXPECT_TRUE(GetScrollRange(window_, SB_VERT, &low, &high));
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100000);
  EXPECT_FALSE(SetScrollRange(window_, SB_VERT, 9, 1, FALSE));
}

TEST_F(ScrollTest, ARangeWithNothingToScrollDisablesOrHidesTheBar) {
  Set(window_, SB_VERT, SIF_RANGE, 0, 100, 0, 0);
  ASSERT_TRUE(Style() & WS_VSCROLL);
  // With SIF_DISABLENOSCROLL the bar stays, disabled; a usable range enables it again.
  Set(window_, SB_VERT, SIF_RANGE | SIF_DISABLENOSCROLL, 5, 5, 0, 0);
  EXPECT_TRUE(Style() & WS_VSCROLL);
  EXPECT_EQ(QivPlat::ScrollBarArrows(window_, SB_VERT), ESB_DISABLE_BOTH);
  // Two positions, 0 and 1, are the smallest range that can still scroll.
  Set(window_, SB_VERT, SIF_RANGE | SIF_DISABLENOSCROLL, 0, 1, 0, 0);
  EXPECT_EQ(QivPlat::ScrollBarArrows(window_, SB_VERT), ESB_ENABLE_BOTH);
  // A page as large as the range leaves nothing to scroll either; without the flag the bar goes.
  Set(window_, SB_VERT, SIF_RANGE | SIF_PAGE, 0, 9, 10, 0);
  // With 0 to 9 and a page of 10 the highest position is 9 - 10 + 1 = 0, the same as the minimum.
  EXPECT_FALSE(Style() & WS_VSCROLL);
  EXPECT_EQ(ClientWidth(), 300);
  // A change of the page alone does not bring it back.
  Set(window_, SB_VERT, SIF_PAGE, 0, 0, 5, 0);
  EXPECT_FALSE(Style() & WS_VSCROLL);
  // Setting the range is what makes a hidden bar visible again.
  Set(window_, SB_VERT, SIF_RANGE, 0, 50, 0, 0);
  EXPECT_TRUE(Style() & WS_VSCROLL);
}

TEST_F(ScrollTest, EnablingAndShowingTheBarsOfAWindow) {
  EXPECT_TRUE(ShowScrollBar(window_, SB_HORZ, TRUE));
  EXPECT_TRUE(Style() & WS_HSCROLL);
  RECT client{};
  GetClientRect(window_, &client);
  EXPECT_EQ(client.bottom, 200 - GetSystemMetrics(SM_CYHSCROLL));
  EXPECT_TRUE(Info(window_, SB_HORZ).nMax == 100);  // a new bar's range
  EXPECT_TRUE(EnableScrollBar(window_, SB_HORZ, ESB_DISABLE_BOTH));
  // EnableScrollBar reports whether something changed, so repeating the same request returns
  // FALSE.
  EXPECT_FALSE(EnableScrollBar(window_, SB_HORZ, ESB_DISABLE_BOTH));  // already so
  EXPECT_EQ(QivPlat::ScrollBarArrows(window_, SB_HORZ), ESB_DISABLE_BOTH);
  EXPECT_TRUE(EnableScrollBar(window_, SB_BOTH, ESB_DISABLE_BOTH));   // the vertical one changed
  // The vertical bar has not been shown in this test, yet its arrow state is kept and can be read.
  EXPECT_EQ(QivPlat::ScrollBarArrows(window_, SB_VERT), ESB_DISABLE_BOTH);
  EXPECT_TRUE(EnableScrollBar(window_, SB_BOTH, ESB_ENABLE_BOTH));
  EXPECT_TRUE(ShowScrollBar(window_, SB_BOTH, FALSE));
  EXPECT_FALSE(Style() & (WS_HSCROLL | WS_VSCROLL));
  EXPECT_FALSE(ShowScrollBar(nullptr, SB_VERT, TRUE));
}

TEST_F(ScrollTest, TheControlTellsItsParentOfKeysAndClicks) {
  // The class name is in lower case here and in mixed case for the second bar below: class names
  // are matched without regard to case.
  HWND bar = CreateWindowExW(0, u"scrollbar", u"", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 17, 150, window_, nullptr,
                             nullptr, nullptr);
  ASSERT_NE(bar, nullptr);
  // 950 is cut to the highest position, 1000 - 100 + 1 = 901.
  EXPECT_EQ(Set(bar, SB_CTL, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 1000, 100, 950), 901);
  EXPECT_EQ(Info(bar, SB_CTL).nPos, 901);
  // SBM_SETPOS answers with the previous position. The 10 set here puts the thumb near the top,
  // which the click on the track below relies on.
  EXPECT_EQ(SendMessageW(bar, SBM_SETPOS, 10, FALSE), 901);
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 10);
  int low = -1, high = -1;
  SendMessageW(bar, SBM_GETRANGE, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  EXPECT_EQ(high, 1000);
  // This answer makes a dialog leave the arrow keys to the control instead of moving the focus
  // with them.
  EXPECT_EQ(SendMessageW(bar, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS);

  SetFocus(bar);
  // SendMessageW returns after the control has handled the key, so the parent's log is complete
  // without a message loop.
  for (WPARAM key : {VK_DOWN, VK_PRIOR, VK_END}) SendMessageW(bar, WM_KEYDOWN, key, 0);
  SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 3));  // the upper arrow
  SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(5, 3));
  // In a bar 150 high, y = 120 lies between the thumb near the top and the lower arrow, so the
  // click asks for a page down.
  SendMessageW(bar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 120));  // the track below the thumb
  SendMessageW(bar, WM_LBUTTONUP, 0, MAKELPARAM(5, 120));
  using S = std::tuple<UINT, int, HWND>;
  // Each key and each click gives two messages, the request and then SB_ENDSCROLL, in the order in
  // which they were made.
  EXPECT_EQ(g_scrolls, (std::vector<S>{{WM_VSCROLL, SB_LINEDOWN, bar}, {WM_VSCROLL, SB_ENDSCROLL, bar},
                                       {WM_VSCROLL, SB_PAGEUP, bar},   {WM_VSCROLL, SB_ENDSCROLL, bar},
                                       {WM_VSCROLL, SB_BOTTOM, bar},   {WM_VSCROLL, SB_ENDSCROLL, bar},
                                       {WM_VSCROLL, SB_LINEUP, bar},   {WM_VSCROLL, SB_ENDSCROLL, bar},
                                       {WM_VSCROLL, SB_PAGEDOWN, bar}, {WM_VSCROLL, SB_ENDSCROLL, bar}}));
  // The bar only tells; it does not move itself.
  EXPECT_EQ(SendMessageW(bar, SBM_GETPOS, 0, 0), 10);
  // Disabled, the control says nothing, and its window is disabled with it.
  g_scrolls.clear();
  EXPECT_TRUE(EnableScrollBar(bar, SB_CTL, ESB_DISABLE_BOTH));
  EXPECT_FALSE(IsWindowEnabled(bar));
  SendMessageW(bar, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_TRUE(g_scrolls.empty());
  EXPECT_TRUE(EnableScrollBar(bar, SB_CTL, ESB_ENABLE_BOTH));
  EXPECT_TRUE(IsWindowEnabled(bar));
  // For a control, ShowScrollBar shows or hides its whole window; there is no style bit of the
  // parent to change.
  EXPECT_TRUE(ShowScrollBar(bar, SB_CTL, FALSE));
  EXPECT_FALSE(IsWindowVisible(bar));

  HWND across = CreateWindowExW(0, u"ScrollBar", u"", WS_CHILD | WS_VISIBLE | SBS_HORZ, 0, 160, 150, 17, window_, nullptr,
                                nullptr, nullptr);
  SendMessageW(across, WM_KEYDOWN, VK_RIGHT, 0);
  ASSERT_FALSE(g_scrolls.empty());
  // SB_LINERIGHT has the same value as SB_LINEDOWN, so it is the message, WM_HSCROLL, that shows
  // the direction. The log was empty before this key, so its front entry comes from this bar.
  EXPECT_EQ(g_scrolls.front(), S(WM_HSCROLL, SB_LINERIGHT, across));
}

TEST_F(ScrollTest, ControlBarsWithNothingToScrollStayButDisableWithTheFlag) {
  HWND bar = CreateWindowExW(0, u"scrollbar", u"", WS_CHILD | WS_VISIBLE, 0, 0, 150, 17, window_, nullptr, nullptr,
                             nullptr);
  // A range of 3 to 3 would hide a window's own bar. A control stays visible and enabled unless
  // the flag asks for it to be disabled.
  Set(bar, SB_CTL, SIF_RANGE, 3, 3, 0, 0);
  EXPECT_TRUE(IsWindowVisible(bar));
  EXPECT_EQ(QivPlat::ScrollBarArrows(bar, SB_CTL), ESB_ENABLE_BOTH);
  Set(bar, SB_CTL, SIF_RANGE | SIF_DISABLENOSCROLL, 3, 3, 0, 0);
  EXPECT_EQ(QivPlat::ScrollBarArrows(bar, SB_CTL), ESB_DISABLE_BOTH);
  Set(bar, SB_CTL, SIF_RANGE | SIF_DISABLENOSCROLL, 0, 1, 0, 0);
  EXPECT_EQ(QivPlat::ScrollBarArrows(bar, SB_CTL), ESB_ENABLE_BOTH);
}

}  // namespace
