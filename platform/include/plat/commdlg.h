// The common dialogs as dialogs ("#32770") of the window manager, found by their title and filled and
// pressed through their controls as a person would:
// - GetOpenFileNameW, GetSaveFileNameW (titles "Open" and "Save As" unless given): the file name edit
//   (id 1152), the filter's pairs as static items (ids from 0x2000, text "name\tpattern"), OK (IDOK)
//   and Cancel (IDCANCEL). OK takes the edit's name, relative to the initial folder, completed with
//   the default extension when it has none; a missing file or folder that the flags require keeps the
//   dialog open, and an existing file with OFN_OVERWRITEPROMPT asks first (a message box).
// - ChooseFontW ("Font"): face edit (1136), size edit in points (1138), check boxes Strikeout (1040),
//   Underline (1041), Bold (1042) and Italic (1043).
// - ChooseColorW ("Color"): edits for red (706), green (707) and blue (708).
// - FindTextW ("Find") and ReplaceTextW ("Replace"), modeless: find edit (1152), replace edit (1153),
//   Match whole word only (1040), Match case (1041), Up (1056) and Down (1057), Find Next (IDOK),
//   Replace (1024), Replace All (1025), Cancel (IDCANCEL) and, with FR_SHOWHELP, Help (1038). Each
//   request sends the registered message "commdlg_FindReplace" to the owner with the record; Help
//   sends "commdlg_help" with the dialog; Cancel ends the dialog with FR_DIALOGTERM.
// Cancelled or failed modal dialogs answer FALSE (CommDlgExtendedError gives 0 for a cancel).
#pragma once

#include "plat/gdi.h"
#include "plat/winuser.h"

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCWSTR lpstrFilter;
  LPWSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPWSTR lpstrFile;
  DWORD nMaxFile;
  LPWSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCWSTR lpstrInitialDir;
  LPCWSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCWSTR lpstrDefExt;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  void* pvReserved;
  DWORD dwReserved;
  DWORD FlagsEx;
} OPENFILENAMEW, *LPOPENFILENAMEW;
static_assert(sizeof(OPENFILENAMEW) == 152, "the file dialog's record has 152 bytes");

typedef struct tagCHOOSEFONTW {
  DWORD lStructSize;
  HWND hwndOwner;
  HDC hDC;
  LPLOGFONTW lpLogFont;
  INT iPointSize;
  DWORD Flags;
  COLORREF rgbColors;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
  HINSTANCE hInstance;
  LPWSTR lpszStyle;
  WORD nFontType;
  WORD alignment;
  INT nSizeMin;
  INT nSizeMax;
} CHOOSEFONTW, *LPCHOOSEFONTW;
static_assert(sizeof(CHOOSEFONTW) == 104, "the font dialog's record has 104 bytes");

typedef struct tagCHOOSECOLORW {
  DWORD lStructSize;
  HWND hwndOwner;
  HWND hInstance;
  COLORREF rgbResult;
  COLORREF* lpCustColors;
  DWORD Flags;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} CHOOSECOLORW, *LPCHOOSECOLORW;
static_assert(sizeof(CHOOSECOLORW) == 72, "the colour dialog's record has 72 bytes");

typedef struct tagFINDREPLACEW {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  DWORD Flags;
  LPWSTR lpstrFindWhat;
  LPWSTR lpstrReplaceWith;
  WORD wFindWhatLen;
  WORD wReplaceWithLen;
  LPARAM lCustData;
  LPOFNHOOKPROC lpfnHook;
  LPCWSTR lpTemplateName;
} FINDREPLACEW, *LPFINDREPLACEW;
static_assert(sizeof(FINDREPLACEW) == 80, "the find dialog's record has 80 bytes");

#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_LONGNAMES 0x00200000u

#define CF_SCREENFONTS 0x00000001u
#define CF_INITTOLOGFONTSTRUCT 0x00000040u
#define CF_SCRIPTSONLY 0x00000400u
#define CF_NOVECTORFONTS 0x00000800u
#define SCREEN_FONTTYPE 0x2000u

#define CC_RGBINIT 0x00000001u

#define FR_DOWN 0x00000001u
#define FR_WHOLEWORD 0x00000002u
#define FR_MATCHCASE 0x00000004u
#define FR_FINDNEXT 0x00000008u
#define FR_REPLACE 0x00000010u
#define FR_REPLACEALL 0x00000020u
#define FR_DIALOGTERM 0x00000040u
#define FR_SHOWHELP 0x00000080u

#define FINDMSGSTRINGW u"commdlg_FindReplace"
#define HELPMSGSTRINGW u"commdlg_help"

#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define FNERR_BUFFERTOOSMALL 0x3003u

extern "C" {
QIVPLAT_API BOOL WINAPI GetOpenFileNameW(LPOPENFILENAMEW record);
QIVPLAT_API BOOL WINAPI GetSaveFileNameW(LPOPENFILENAMEW record);
QIVPLAT_API BOOL WINAPI ChooseFontW(LPCHOOSEFONTW record);
QIVPLAT_API BOOL WINAPI ChooseColorW(LPCHOOSECOLORW record);
// The modeless dialog; the record stays the caller's and must live while the dialog does.
QIVPLAT_API HWND WINAPI FindTextW(LPFINDREPLACEW record);
QIVPLAT_API HWND WINAPI ReplaceTextW(LPFINDREPLACEW record);
QIVPLAT_API DWORD WINAPI CommDlgExtendedError();
}
