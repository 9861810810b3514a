// The screen's layout: monitors found from rectangles and points, their work areas, the taskbar,
// display contexts, frames, placements and the US layout's key names.
#include "plat/screen.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/dialog.h"
#include "plat/error.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

// The monitors stand side by side and differ in height, so their union is 3200 by 1080. The
// taskbar lies on top of the first, whose work area therefore starts at 40.
QivPlat::ScreenLayout TwoMonitors() {
  QivPlat::ScreenLayout layout;
  layout.monitors.push_back({RECT{0, 0, 1920, 1080}, RECT{0, 40, 1920, 1080}, u""});
  layout.monitors.push_back({RECT{1920, 0, 3200, 1024}, RECT{1920, 0, 3200, 1024}, u""});
  layout.taskbarEdge = ABE_TOP;
  layout.taskbar = RECT{0, 0, 1920, 40};
  return layout;
}

TEST(Screen, MonitorsAreFoundByOverlapOrNearnessAsAsked) {
  QivPlat::SetScreenLayout(TwoMonitors());
  struct Case {
    RECT rect;
    DWORD flags;
    int monitor;  // 0 none, else its number
  } cases[] = {
      {{100, 100, 200, 200}, MONITOR_DEFAULTTONULL, 1},
      {{1800, 100, 2400, 200}, MONITOR_DEFAULTTONULL, 2},  // more of it on the second
      {{5000, 0, 5100, 100}, MONITOR_DEFAULTTONULL, 0},
      {{5000, 0, 5100, 100}, MONITOR_DEFAULTTONEAREST, 2},
      {{-900, 0, -800, 100}, MONITOR_DEFAULTTONEAREST, 1},
      {{5000, 0, 5100, 100}, MONITOR_DEFAULTTOPRIMARY, 1},
  };
  // The expected number is compared with the handle itself, which is the monitor's place in the
  // layout plus one, or null for none.
  for (const Case& c : cases) {
    HMONITOR m = MonitorFromRect(&c.rect, c.flags);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m), static_cast<uintptr_t>(c.monitor)) << c.rect.left;
  }
  // The flag 0 is MONITOR_DEFAULTTONULL. The second case's rectangle covers 120 columns of the
  // first monitor and 480 of the second, so both calls must give the second.
  EXPECT_EQ(MonitorFromPoint(POINT{2000, 10}, MONITOR_DEFAULTTONULL), MonitorFromRect(&cases[1].rect, 0));
  MONITORINFOEXW info{};
  // The size of the extended structure is what makes GetMonitorInfoW fill in szDevice, which is
  // checked below.
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{5, 5}, 0), reinterpret_cast<LPMONITORINFO>(&info)));
  EXPECT_EQ(info.rcWork.top, 40);
  EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
  EXPECT_EQ(std::u16string(info.szDevice), u"\\\\.\\DISPLAY1");
  // The plain metric is the width of the primary monitor, the virtual one the width of the union
  // of both.
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  ASSERT_TRUE(SHAppBarMessage(ABM_GETTASKBARPOS, &bar));
  EXPECT_EQ(bar.uEdge, ABE_TOP);
  EXPECT_EQ(bar.rc.bottom, 40);
  HDC dc = CreateDCW(u"DISPLAY", u"\\\\.\\DISPLAY2", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES), 32);
  EXPECT_TRUE(DeleteDC(dc));
  // DeleteDC has taken the handle out of the set, so the query fails with 0.
  EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 0);
  EXPECT_EQ(CreateDCW(u"DISPLAY", u"\\\\.\\DISPLAY9", nullptr, nullptr), nullptr);
}

// Needs a process in which no custom layout is in force, because the layout is shared by the whole
// process.
TEST(Screen, TheDefaultLayoutHasTheTaskbarAtTheBottomAndWindowsDefaultColours) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTONEAREST), &info));
  EXPECT_EQ(info.rcMonitor.bottom, 1080);
  // The bottom of the screen, 1080, less the 40 lines of the taskbar.
  EXPECT_EQ(info.rcWork.bottom, 1040);
  EXPECT_EQ(GetSysColor(COLOR_WINDOW), RGB(255, 255, 255));
  // The table stores blue in the high byte, so this colour is 0xD77800 there.
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHT), RGB(0, 120, 215));
  EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
  EXPECT_EQ(GetSysColor(COLOR_INFOBK), RGB(255, 255, 225));
}

TEST(Screen, FramesAndPlacementsRoundTrip) {
  RECT r{0, 0, 400, 300};
  // The rectangle is the wanted client area, and it grows outwards by the frame. As the client
  // starts at 0, the left and top edges become negative.
  ASSERT_TRUE(AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW | WS_VSCROLL, FALSE, 0));
  EXPECT_EQ(r.left, -GetSystemMetrics(SM_CXFRAME));
  EXPECT_EQ(r.top, -GetSystemMetrics(SM_CYFRAME) - GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(r.right, 400 + GetSystemMetrics(SM_CXFRAME));  // scroll bars do not count
  RECT m{0, 0, 10, 10};
  // A bare popup has no frame or caption, so only the menu's height is added above.
  AdjustWindowRectEx(&m, WS_POPUP, TRUE, 0);
  EXPECT_EQ(m.top, -GetSystemMetrics(SM_CYMENU));

  HWND w = CreateWindowExW(0, u"#32770", u"placed", WS_OVERLAPPEDWINDOW, 10, 20, 300, 200, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  WINDOWPLACEMENT p{};
  p.length = sizeof p;
  // The window is shown maximized while the normal rectangle is only remembered; the restore below
  // must bring it back to exactly that place.
  p.showCmd = SW_SHOWMAXIMIZED;
  p.rcNormalPosition = RECT{50, 60, 450, 360};
  ASSERT_TRUE(SetWindowPlacement(w, &p));
  EXPECT_TRUE(IsZoomed(w));
  WINDOWPLACEMENT q{};
  ASSERT_TRUE(GetWindowPlacement(w, &q));
  EXPECT_EQ(q.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
  EXPECT_EQ(q.rcNormalPosition.left, 50);
  EXPECT_EQ(q.rcNormalPosition.bottom, 360);
  ShowWindow(w, SW_RESTORE);
  RECT now{};
  GetWindowRect(w, &now);
  EXPECT_EQ(now.left, 50);
  EXPECT_EQ(now.right, 450);
  DestroyWindow(w);
}

TEST(Keyboard, KeyNamesAndScanCodesOfTheUsLayout) {
  struct Case {
    UINT vk;
    bool extended;
    const char16_t* name;
  } cases[] = {
      {VK_ADD, false, u"Num +"},     {VK_RETURN, false, u"Enter"}, {'A', false, u"A"},
      {VK_F12, false, u"F12"},       {VK_LEFT, true, u"Left"},     {VK_NUMPAD0 + 4, false, u"Num 4"},
      {VK_DELETE, true, u"Delete"},  {VK_OEM_2, false, u"/"},      {VK_ESCAPE, false, u"Esc"},
  };
  for (const Case& c : cases) {
    const UINT scan = MapVirtualKeyA(c.vk, MAPVK_VK_TO_VSC);
    ASSERT_NE(scan, 0u) << c.vk;
    char16_t name[32];
    // This is the layout of a key message's lParam: the scan code from bit 16 and the extended
    // flag in bit 24. The flag is needed because Left and Num 4 share one scan code and differ
    // only by it.
    const LONG lParam = static_cast<LONG>((scan << 16) | (c.extended ? 1u << 24 : 0u));
    const int n = GetKeyNameTextW(lParam, name, 32);
    EXPECT_EQ(std::u16string(name, static_cast<size_t>(n)), c.name) << c.vk;
  }
  EXPECT_EQ(MapVirtualKeyA(0x1E, MAPVK_VSC_TO_VK), static_cast<UINT>('A'));
  EXPECT_EQ(MapVirtualKeyA(VK_OEM_COMMA, MAPVK_VK_TO_CHAR), static_cast<UINT>(','));
  // Three places hold two characters and the terminator, so the length returned for the cut name
  // is 2.
  char16_t tiny[3];
  EXPECT_EQ(GetKeyNameTextW(0x1C << 16, tiny, 3), 2);  // "Enter" cut to fit
  EXPECT_EQ(GetKeyNameTextW(0x7F << 16, tiny, 3), 0);
  // The call returns a display count that starts at 0. Hiding gives -1, and showing again brings
  // it back for later tests.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
}

}  // namespace

namespace {

// Returning TRUE only says that the message was handled. The sender receives the value left in
// DWLP_MSGRESULT, 77 here, not the TRUE.
INT_PTR CALLBACK AnsweringDialogProc(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_USER + 100) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, 77);
    return TRUE;
  }
  return FALSE;
}

TEST(DialogClass, TheDialogProcedureAnswersThroughItsMessageResult) {
  HWND dialog = CreateWindowExW(0, u"#32770", u"dialog", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(dialog, nullptr);
  // No dialog procedure yet. (WM_USER + 1 would be the dialog manager's own DM_SETDEFID.)
  EXPECT_EQ(SendMessageW(dialog, WM_USER + 100, 0, 0), 0);
  // Installed after the first send, so that the same message is seen to give 0 without a procedure
  // and 77 with one.
  SetWindowLongPtrW(dialog, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(&AnsweringDialogProc));
  SetWindowLongPtrW(dialog, DWLP_USER, 5);
  EXPECT_EQ(SendMessageW(dialog, WM_USER + 100, 0, 0), 77);
  // The user value must survive a message that writes the result slot beside it.
  EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 5);
  // Not handled: the default procedure's answer.
  char16_t title[16];
  // The procedure returns FALSE for this message, so the default handling copies the title. The
  // length 6 leaves out the terminator.
  EXPECT_EQ(SendMessageW(dialog, WM_GETTEXT, 16, reinterpret_cast<LPARAM>(title)), 6);
  // WM_CLOSE does not destroy a dialog.
  SendMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(dialog));
  DestroyWindow(dialog);
}

}  // namespace
