// The dialog class "#32770" and the base of its default procedure.
//
// Every dialog window carries DLGWINDOWEXTRA bytes: the result of a message (DWLP_MSGRESULT), the
// dialog procedure (DWLP_DLGPROC) and a value of the caller's (DWLP_USER). DefDlgProcW offers each
// message to the dialog procedure first; when that answers TRUE the message's result is the one it
// left in DWLP_MSGRESULT, otherwise DefWindowProcW handles it. WM_CLOSE is left alone (a dialog is not
// destroyed by it); the dialog manager's own handling (WM_INITDIALOG, default button, Enter and
// Escape) is not here.
#pragma once

#include "plat/winuser.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 30

#define WC_DIALOG (MAKEINTATOM(0x8002))

extern "C" {
QIVPLAT_API LRESULT WINAPI DefDlgProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}
