// The shell's light-weight string search: first and last character, substring, each with a
// case-insensitive form.
//
// The 8-bit forms work on bytes. Every code page of the layer is single-byte or UTF-8, so there are
// no double-byte characters: a character argument above 0xFF matches nothing. Their
// case-insensitive forms fold ASCII letters only; a byte from 0x80 on is compared exactly, because
// in UTF-8 it is part of a longer character, and folding it as a letter of CP_ACP would match inside
// other characters.
//
// The UTF-16 forms work on code units; their case-insensitive forms compare the upper case of each
// unit (CharUpperW in its single-character form), independent of any locale.
//
// A null text, or an empty text to find, finds nothing. The StrRChr forms search [start, end), or up
// to the NUL when end is null, and return the last match.
#pragma once

#include "plat/types.h"

struct IStream;

extern "C" {

QIVPLAT_API LPSTR WINAPI StrChrA(LPCSTR text, WORD ch);
QIVPLAT_API LPSTR WINAPI StrChrIA(LPCSTR text, WORD ch);
QIVPLAT_API LPWSTR WINAPI StrChrW(LPCWSTR text, WCHAR ch);
QIVPLAT_API LPWSTR WINAPI StrChrIW(LPCWSTR text, WCHAR ch);

QIVPLAT_API LPSTR WINAPI StrRChrA(LPCSTR start, LPCSTR end, WORD ch);
QIVPLAT_API LPSTR WINAPI StrRChrIA(LPCSTR start, LPCSTR end, WORD ch);
QIVPLAT_API LPWSTR WINAPI StrRChrW(LPCWSTR start, LPCWSTR end, WCHAR ch);
QIVPLAT_API LPWSTR WINAPI StrRChrIW(LPCWSTR start, LPCWSTR end, WCHAR ch);

QIVPLAT_API LPSTR WINAPI StrStrA(LPCSTR text, LPCSTR find);
QIVPLAT_API LPSTR WINAPI StrStrIA(LPCSTR text, LPCSTR find);
QIVPLAT_API LPWSTR WINAPI StrStrW(LPCWSTR text, LPCWSTR find);
QIVPLAT_API LPWSTR WINAPI StrStrIW(LPCWSTR text, LPCWSTR find);

}  // extern "C"

extern "C" {
// A stream over an existing file, for reading only (STGM_READ with any STGM_SHARE_* mode; the share
// mode limits what other openers may do as CreateFile's share flags do). Write access, fCreate and a
// template are refused with E_INVALIDARG (null arguments with E_POINTER, E_INVALIDARG); a file that
// cannot be opened gives its error as an HRESULT (a missing file 0x80070002). The stream reads from
// the start; Read gives S_FALSE when fewer bytes came than asked; Write, SetSize, Commit of changes,
// Revert, locks and Clone are not offered. Stat's name comes from CoTaskMemAlloc.
QIVPLAT_API HRESULT WINAPI SHCreateStreamOnFileEx(LPCWSTR file, DWORD mode, DWORD attributes, BOOL create,
                                                  IStream* templateStream, IStream** stream);
}
