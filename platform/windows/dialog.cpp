// The default procedure of the dialog class. See plat/dialog.h.
#include "plat/dialog.h"

extern "C" {

LRESULT WINAPI DefDlgProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrW(window, DWLP_DLGPROC));
  if (proc) {
    SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
    if (proc(window, message, wParam, lParam)) return GetWindowLongPtrW(window, DWLP_MSGRESULT);
  }
  if (message == WM_CLOSE) return 0;
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // extern "C"
