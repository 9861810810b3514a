// The dialog class "#32770" and the base of its default procedure.
//
// Every dialog window carries DLGWINDOWEXTRA bytes: the result of a message (DWLP_MSGRESULT), the
// dialog procedure (DWLP_DLGPROC) and a value of the caller's (DWLP_USER). DefDlgProcW offers each
// message to the dialog procedure first; when that answers TRUE the message's result is the one it
// left in DWLP_MSGRESULT, otherwise DefWindowProcW handles it. WM_CLOSE is left alone (a dialog is not
// destroyed by it).
//
// The dialog manager: CreateDialogIndirectParamW makes a dialog of a DLGTEMPLATE or DLGTEMPLATEEX in
// memory (positions and sizes in dialog units of the template's font, DS_SETFONT, or of the default
// GUI font), sends WM_SETFONT to its items and WM_INITDIALOG to the dialog procedure, and gives the
// focus to the first tab item unless the procedure answers FALSE. The dialog's defaults: Enter presses
// the default push button (DM_GETDEFID; IDOK when there is none), Escape and WM_CLOSE send IDCANCEL
// when an IDCANCEL item exists or the dialog asks for it; IsDialogMessageW moves the focus with Tab
// (WS_TABSTOP items) and the arrow keys (inside a WS_GROUP group) and presses the button of a
// mnemonic ("&x" in its title). EndDialog only marks the end: whoever runs the dialog's loop
// (DialogBoxIndirectParamW, or the caller's own) destroys it and takes the result (GetDialogResult).
#pragma once

#include "plat/winuser.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 30

#define WC_DIALOG (MAKEINTATOM(0x8002))

#define ERROR_CONTROL_ID_NOT_FOUND 1421L

#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_CONTROL 0x0400u
#define DS_CENTER 0x0800u

#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534B

#define WM_INITDIALOG 0x0110u
#define WM_NEXTDLGCTL 0x0028u
#define WM_GETDLGCODE 0x0087u
#define DLGC_WANTARROWS 0x0001u
#define DLGC_WANTTAB 0x0002u
#define DLGC_WANTALLKEYS 0x0004u
#define DLGC_HASSETSEL 0x0008u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_RADIOBUTTON 0x0040u
#define DLGC_WANTCHARS 0x0080u
#define DLGC_STATIC 0x0100u
#define DLGC_BUTTON 0x2000u

// Buttons: "button".
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_CHECKBOX 0x2u
#define BS_AUTOCHECKBOX 0x3u
#define BS_RADIOBUTTON 0x4u
#define BS_3STATE 0x5u
#define BS_AUTO3STATE 0x6u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
#define BS_COMMANDLINK 0xEu
#define BS_DEFCOMMANDLINK 0xFu
#define BS_TYPEMASK 0xFu
#define BS_LEFTTEXT 0x20u
#define BS_RIGHT 0x200u
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_SETSTYLE 0x00F4u
#define BST_UNCHECKED 0x0u
#define BST_CHECKED 0x1u
#define BST_INDETERMINATE 0x2u
#define BST_PUSHED 0x4u
#define BST_FOCUS 0x8u
#define BN_SETFOCUS 6
#define BN_KILLFOCUS 7
#define IDCLOSE 8
#define IDHELP 9

// Statics: "static".
#define SS_LEFT 0x0u
#define SS_CENTER 0x1u
#define SS_RIGHT 0x2u
#define SS_ICON 0x3u
#define SS_NOPREFIX 0x80u
#define SS_WORDELLIPSIS 0xC000u
#define STM_SETICON 0x0170u
#define STM_GETICON 0x0171u

#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)

extern "C" {
// A modeless dialog of a template in memory; null (and the last error) when the template does not
// hold up, a class is unknown or the procedure answers WM_INITDIALOG by destroying the dialog.
QIVPLAT_API HWND WINAPI CreateDialogIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                                   DLGPROC dialogProc, LPARAM initParam);
// The same dialog, run modally (the owner disabled meanwhile) until EndDialog; its result, -1 when
// it could not be made.
QIVPLAT_API INT_PTR WINAPI DialogBoxIndirectParamW(HINSTANCE instance, LPCDLGTEMPLATEW dialogTemplate, HWND parent,
                                                   DLGPROC dialogProc, LPARAM initParam);
QIVPLAT_API BOOL WINAPI EndDialog(HWND dialog, INT_PTR result);
QIVPLAT_API BOOL WINAPI IsDialogMessageW(HWND dialog, LPMSG message);
QIVPLAT_API BOOL WINAPI IsDialogMessageA(HWND dialog, LPMSG message);
QIVPLAT_API HWND WINAPI GetDlgItem(HWND dialog, int id);
QIVPLAT_API int WINAPI GetDlgCtrlID(HWND window);
QIVPLAT_API HWND WINAPI GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
QIVPLAT_API HWND WINAPI GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous);
QIVPLAT_API LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
QIVPLAT_API BOOL WINAPI CheckRadioButton(HWND dialog, int first, int last, int check);
QIVPLAT_API UINT WINAPI IsDlgButtonChecked(HWND dialog, int id);
QIVPLAT_API BOOL WINAPI MapDialogRect(HWND dialog, LPRECT rect);
QIVPLAT_API LONG WINAPI GetDialogBaseUnits();
}

namespace QivPlat {
// Whether EndDialog was called on the dialog, and with which result.
QIVPLAT_API bool GetDialogResult(HWND dialog, INT_PTR& result);
// Runs the dialog's messages on the calling thread until EndDialog or its destruction; the owner is
// disabled meanwhile. A WM_QUIT ends the loop and is posted again. The dialog is destroyed; the
// result is EndDialog's, or fallback when the dialog went without it.
QIVPLAT_API INT_PTR RunModalDialog(HWND dialog, HWND owner, INT_PTR fallback);
}  // namespace QivPlat

extern "C" {
QIVPLAT_API LRESULT WINAPI DefDlgProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
}
