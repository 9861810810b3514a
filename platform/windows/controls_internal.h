// The layer's built-in control classes and the dialog manager's own state.
#pragma once

#include "plat/winuser.h"

namespace QivPlat {
// Registers the built-in control classes; called once with the built-in classes.
void RegisterControlClasses();
void RegisterEditClasses();
void RegisterListClasses();
void RegisterScrollBarClass();
void RegisterAnimateClass();
void RegisterBuiltInControl(const char16_t* name, WNDPROC proc, int extra);

// WM_SETFONT and WM_GETFONT of every control (the font is kept, not owned); true when handled.
bool ControlFontMessage(HWND hwnd, UINT message, WPARAM wParam, LRESULT& result);
// WM_COMMAND with the control's identifier and the code to its parent.
void NotifyControlParent(HWND hwnd, int code);
// The line height of the control's font (WM_GETFONT, else the system font), at least 1.
int ControlLineHeight(HWND hwnd);
// The brush that the parent gives for painting the control (WM_CTLCOLOR*); made here when the parent
// gives none, which the caller then deletes (*owned true).
HBRUSH ControlBrush(HWND hwnd, UINT ctlColorMessage, HDC context, int sysColor, bool* owned);

// Drops what the window's own scroll bars kept; called as the window goes.
void ForgetScrollBars(HWND hwnd);
}  // namespace QivPlat
