// Calls that other threads of the process hand to the main window's thread: each is posted as
// message 33769 with the call as lParam and runs there once. A call runs only when this process's
// Post handed it out and it has not run yet: lParam is a pointer, and a message of another process
// (or a second post of the same value) must not make the window call into whatever it points at.
#pragma once

#include "plat/winuser.h"

namespace CX {

constexpr UINT kUIExecMessage = WM_APP + 1001;  // 33769

class UIExecAsyncHandle {
 public:
  virtual ~UIExecAsyncHandle() = default;
  virtual void Call() = 0;
};

class UIExecWindow {
 public:
  // The window on whose thread the calls run; null stops posting.
  static void SetWindow(HWND window);
  static HWND GetWindow();
};

namespace UIExec {
// Posts the call to the window; the window deletes it after it ran. False (the call deleted here)
// when there is no window or the post failed.
bool Post(UIExecAsyncHandle* call);
// Whether lParam is a call that Post handed out and that has not run; takes it out of the set, so
// that it runs once.
bool Claim(LPARAM lParam);
}  // namespace UIExec

}  // namespace CX
