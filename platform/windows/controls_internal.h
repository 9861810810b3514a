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

// A built-in control keeps its state in its first window slot from WM_NCCREATE (made by make, given
// the create struct) to WM_NCDESTROY. True when the message is one of those two or comes while there
// is no state, with the default answer in result; otherwise body is the state for the message.
template <class Body, class Make>
bool ControlBodyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Make make, Body*& body,
                        LRESULT& result) {
  body = reinterpret_cast<Body*>(GetWindowLongPtrW(hwnd, 0));
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(make(reinterpret_cast<const CREATESTRUCTW*>(lParam))));
  } else if (message == WM_NCDESTROY) {
    delete body;
    SetWindowLongPtrW(hwnd, 0, 0);
  } else if (body != nullptr) {
    return false;
  }
  result = DefWindowProcW(hwnd, message, wParam, lParam);
  return true;
}
template <class Body>
bool ControlBodyMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, Body*& body, LRESULT& result) {
  return ControlBodyMessage(hwnd, message, wParam, lParam, [](const CREATESTRUCTW*) { return new Body; }, body,
                            result);
}

// WM_SETFONT and WM_GETFONT of every control (the font is kept, not owned); true when handled.
bool ControlFontMessage(HWND hwnd, UINT message, WPARAM wParam, LRESULT& result);
// WM_COMMAND with the control's identifier and the code to its parent.
void NotifyControlParent(HWND hwnd, int code);
// The line height of the control's font (WM_GETFONT, else the system font), at least 1.
int ControlLineHeight(HWND hwnd);
// The brush that the parent gives for painting the control (WM_CTLCOLOR*); made here when the parent
// gives none, which the caller then deletes (*owned true).
HBRUSH ControlBrush(HWND hwnd, UINT ctlColorMessage, HDC context, int sysColor, bool* owned);

// An edit inside a combo box hands it the keys that work its list; true when it did.
bool ForwardComboKey(HWND edit, UINT message, WPARAM key);

// Drops what the window's own scroll bars kept; called as the window goes.
void ForgetScrollBars(HWND hwnd);
}  // namespace QivPlat
