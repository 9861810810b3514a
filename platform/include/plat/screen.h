// The screen of the headless desktop: its monitors with their work areas, the taskbar, the system
// colours, display drawing contexts and their capabilities, window frames and window placements.
//
// The layout is a setting of the process (QivPlat::SetScreenLayout). By default there is one monitor,
// the virtual screen (plat/winuser.h, 1920 x 1080), named "\\.\DISPLAY1", with the taskbar 40 pixels
// high along its bottom edge; the work area is the monitor less the taskbar. A monitor handle is the
// monitor's position in the layout plus one, and stays valid until the layout changes.
//
// The colours are Windows' defaults. A display context (CreateDCW("DISPLAY")) has 32 bits per pixel in
// one plane, 96 dots per inch and no palette (NUMCOLORS is -1).
//
// Placements are in screen coordinates for top-level windows and in the parent's client coordinates
// for child windows (Windows gives top-level ones relative to the work area).
#pragma once

#include <string>
#include <vector>

#include "plat/winuser.h"

struct HMONITOR__;
typedef HMONITOR__* HMONITOR;

typedef struct tagMONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
} MONITORINFO, *LPMONITORINFO;

typedef struct tagMONITORINFOEXW {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
  WCHAR szDevice[32];
} MONITORINFOEXW, *LPMONITORINFOEXW;

typedef struct _AppBarData {
  DWORD cbSize;
  HWND hWnd;
  UINT uCallbackMessage;
  UINT uEdge;
  RECT rc;
  LPARAM lParam;
} APPBARDATA, *PAPPBARDATA;

typedef struct tagWINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
} WINDOWPLACEMENT, *PWINDOWPLACEMENT, *LPWINDOWPLACEMENT;

typedef DWORD COLORREF;

#define MONITOR_DEFAULTTONULL 0x00000000u
#define MONITOR_DEFAULTTOPRIMARY 0x00000001u
#define MONITOR_DEFAULTTONEAREST 0x00000002u
#define MONITORINFOF_PRIMARY 0x00000001u
#define ERROR_INVALID_MONITOR_HANDLE 1461L

#define ABM_GETTASKBARPOS 0x00000005u
#define ABE_LEFT 0u
#define ABE_TOP 1u
#define ABE_RIGHT 2u
#define ABE_BOTTOM 3u

// GetDeviceCaps.
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// GetSysColor.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30

#define RGB(r, g, b) \
  (static_cast<COLORREF>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                         (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))
#define GetRValue(c) (static_cast<BYTE>(c))
#define GetGValue(c) (static_cast<BYTE>((c) >> 8))
#define GetBValue(c) (static_cast<BYTE>((c) >> 16))

// More system metrics (the others are in plat/winuser.h).
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CYMENU 15
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62

extern "C" {
QIVPLAT_API HMONITOR WINAPI MonitorFromRect(LPCRECT rect, DWORD flags);
QIVPLAT_API HMONITOR WINAPI MonitorFromPoint(POINT point, DWORD flags);
// The monitor of the window's rectangle.
QIVPLAT_API HMONITOR WINAPI MonitorFromWindow(HWND window, DWORD flags);
// A MONITORINFO or a MONITORINFOEXW, told apart by cbSize.
QIVPLAT_API BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);
// ABM_GETTASKBARPOS only: the taskbar's edge and rectangle; FALSE when the layout has none.
QIVPLAT_API UINT_PTR WINAPI SHAppBarMessage(DWORD message, PAPPBARDATA data);
// Windows' default colour of the index; 0 for an unknown index.
QIVPLAT_API DWORD WINAPI GetSysColor(int index);
// "DISPLAY" (any case) with no device or the device name of a monitor of the layout; anything else
// fails with ERROR_INVALID_PARAMETER. Released with DeleteDC.
QIVPLAT_API HDC WINAPI CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void* mode);
QIVPLAT_API BOOL WINAPI DeleteDC(HDC context);
// For display contexts and the window contexts of BeginPaint and GetDC.
QIVPLAT_API int WINAPI GetDeviceCaps(HDC context, int index);
// The window rectangle of a client rectangle: the frame sizes of plat/winuser.h (border 1, dialog
// frame 3, sizing frame 4, caption 23, client edge 2) and a menu bar of 20 pixels.
QIVPLAT_API BOOL WINAPI AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
// The show command (SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, else SW_SHOWNORMAL) and the restored rectangle.
QIVPLAT_API BOOL WINAPI GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
// Sets the restored rectangle (moving a restored window there) and shows with the show command.
QIVPLAT_API BOOL WINAPI SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);
}

namespace QivPlat {

struct MonitorLayout {
  RECT area;
  RECT work;
  std::u16string device;  // "\\.\DISPLAYn" when empty
};

struct ScreenLayout {
  std::vector<MonitorLayout> monitors;  // the first is the primary one
  bool hasTaskbar = true;
  UINT taskbarEdge = ABE_BOTTOM;
  RECT taskbar{};
};

// Replaces the layout; the virtual screen becomes the monitors' bounding rectangle. An empty list
// goes back to the default layout over the current virtual screen.
QIVPLAT_API void SetScreenLayout(const ScreenLayout& layout);
QIVPLAT_API ScreenLayout GetScreenLayout();

}  // namespace QivPlat
