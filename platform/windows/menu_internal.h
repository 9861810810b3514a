// What the menus and the window manager need of each other.
#pragma once

#include "plat/menu.h"

namespace QivPlat {

// menu.cpp: whether the handle names a live menu of this process; the height of a window's menu bar.
bool MenuExists(HMENU menu);
// window.cpp: every window that shows the menu loses it.
void ForgetMenuOfWindows(HMENU menu);
// window.cpp: registers the built-in classes ("#32770", "#32768") once.
void EnsureBuiltInClasses();
// menu.cpp: the procedure of the class "#32768".
LRESULT CALLBACK MenuWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

constexpr int kMenuBarHeight = 20;

}  // namespace QivPlat
