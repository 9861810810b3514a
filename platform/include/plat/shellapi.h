// Starting a program the way the shell does.
#pragma once

#include "plat/types.h"

struct HWND__;

#ifndef SE_ERR_FNF
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#endif
#define QIVPLAT_SE_ERR_BAD_FORMAT 11

extern "C" {
// Runs the program (a Windows path, or a bare name looked up on PATH) with the parameters as its
// command line's rest, over CreateProcessW; the owner and the show state have no effect. Only the
// default verb (null, "" or "open") is known: other verbs give SE_ERR_NOASSOC. Above 32 on success,
// otherwise the Windows error value: 2 (no such program), 3 (no such directory), 5 (access denied),
// 8 (no memory), 11 (not a program).
QIVPLAT_API HINSTANCE WINAPI ShellExecuteA(HWND__* owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                          LPCSTR directory, INT show);
}

// Icons of files: an .ico file holds one icon; an executable or library (loaded as data) holds its
// RT_GROUP_ICON resources, counted in the order of its resource directory. A negative index other
// than -1 names the resource number -index.
struct HICON__;
extern "C" {
// With index -1 and no arrays the number of icons; otherwise the icons extracted into the arrays
// (either may be null), at most count of them.
QIVPLAT_API UINT WINAPI ExtractIconExW(LPCWSTR file, int index, HICON__** large, HICON__** small, UINT count);
// With index 0xFFFFFFFF the number of icons, otherwise the large icon of the index; null for none.
QIVPLAT_API HICON__* WINAPI ExtractIconW(HINSTANCE instance, LPCWSTR file, UINT index);
}

// The shell's file operation. Only FO_DELETE is carried out (other functions give
// ERROR_INVALID_PARAMETER): each source of the double-zero-ended list goes, with FOF_ALLOWUNDO, into
// the freedesktop Trash of its mount (the user's Trash on the home's mount, else .Trash-<uid> at the
// top of the mount; files/ and info/<name>.trashinfo), without it it is removed with everything
// below it. No dialogs are shown, so the confirmation, progress and error-interface flags have no
// effect and no operation is ever aborted. 0 on success, else 2 (no such file), 0x78 (access
// denied), 0x7C (not a full path) or 31 (another failure); the sources before the failing one stay
// done.
#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u
#define FOF_SILENT 0x0004u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_SIMPLEPROGRESS 0x0100u
#define FOF_NOERRORUI 0x0400u
typedef WORD FILEOP_FLAGS;
typedef struct _SHFILEOPSTRUCTW {
  HWND__* hwnd;
  UINT wFunc;
  LPCWSTR pFrom;
  LPCWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;
extern "C" {
QIVPLAT_API int WINAPI SHFileOperationW(LPSHFILEOPSTRUCTW operation);
}
