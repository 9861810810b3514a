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
