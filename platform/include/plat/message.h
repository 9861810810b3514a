// Message texts: FormatMessage over the layer's own English table of system messages, and over
// caller-given templates with numbered inserts.
//
// The table holds the Win32 codes, the WinINet/WinHTTP 12xxx codes and the common HRESULTs the suite
// shows to users, each text ending in CR LF as system messages do. An HRESULT of the Win32 facility
// (0x8007xxxx) gives the text of its Win32 code. Every language id gives the English text (there is no
// other). FORMAT_MESSAGE_FROM_HMODULE reads the message table (RT_MESSAGETABLE, id 1) of the module
// given as the source (null: the program; plat/resource.h); a module without one fails with
// ERROR_RESOURCE_TYPE_NOT_FOUND. Together with FORMAT_MESSAGE_FROM_SYSTEM a message the module lacks
// comes from the system table. An unknown code fails with ERROR_MR_MID_NOT_FOUND.
//
// Line breaks: with a maximum width of 0 the text keeps its line breaks; with
// FORMAT_MESSAGE_MAX_WIDTH_MASK (0xFF) each line break of the text, the final CR LF included, becomes
// one blank, while %n still gives CR LF, so "Access is denied.\r\n" comes out as "Access is denied. ";
// a width from 1 to 254 does the same and then breaks lines longer than the width at a blank.
//
// Inserts: %1 to %99, each optionally with a printf conversion between exclamation marks (%1!d!,
// %2!08X!, %1!s!, %1!S!, %1!I64u!); without one an insert is a string. Escapes: %n (CR LF), %r (CR),
// %t (tab), %0 (ends the text), %%, %., %!, "% ". With FORMAT_MESSAGE_IGNORE_INSERTS the numbered
// inserts are copied as they stand; the escapes are still applied. Arguments come from an array of
// DWORD_PTR (FORMAT_MESSAGE_ARGUMENT_ARRAY) or from a va_list pointer whose arguments are all taken
// as pointer-sized values (integers and pointers; no floating point). A width or precision of '*' is
// not supported (ERROR_INVALID_PARAMETER).
//
// The W form's "s" inserts are UTF-16 and "S" ones narrow; the A form the other way round. Narrow
// texts are in CP_ACP. With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument points to the pointer
// that receives a malloc'd block, freed with LocalFree; size is then the least number of characters
// to allocate. The result is the number of characters stored without the terminator; 0 on failure.
// An empty result allocates nothing: 0, a null pointer and ERROR_SUCCESS.
#pragma once

#include <cstdarg>

#include "plat/nls.h"
#include "plat/types.h"

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100u
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_STRING 0x00000400u
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000u
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FFu


#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

typedef HANDLE HLOCAL;
typedef HANDLE HGLOBAL;

#ifndef ERROR_NOT_LOCKED
#define ERROR_NOT_LOCKED 158L
#endif

// GlobalAlloc: a fixed block's handle is its address; a movable block's handle is not, GlobalLock
// gives its address (and counts the locks, which GlobalUnlock undoes). GMEM_DDESHARE and GMEM_SHARE
// are accepted and mean nothing here. Handles that are not live blocks fail with ERROR_INVALID_HANDLE.
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GMEM_SHARE 0x2000u
#define GMEM_DDESHARE 0x2000u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

extern "C" {
QIVPLAT_API DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPWSTR buffer,
                                        DWORD size, va_list* arguments);
QIVPLAT_API DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                                        DWORD size, va_list* arguments);

// A malloc'd block (LocalFree frees it); only fixed memory, LMEM_ZEROINIT clears it. Other flags fail
// with ERROR_INVALID_PARAMETER.
QIVPLAT_API HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes);

QIVPLAT_API HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes);
QIVPLAT_API LPVOID WINAPI GlobalLock(HGLOBAL memory);
// TRUE while the block stays locked; FALSE with ERROR_SUCCESS when the last lock went, ERROR_NOT_LOCKED
// when it was not locked.
QIVPLAT_API BOOL WINAPI GlobalUnlock(HGLOBAL memory);
// The size asked for; 0 for a handle that is not a block.
QIVPLAT_API SIZE_T WINAPI GlobalSize(HGLOBAL memory);
// Null on success, the handle when it is not a block.
QIVPLAT_API HGLOBAL WINAPI GlobalFree(HGLOBAL memory);
// The block resized to bytes; flags GMEM_ZEROINIT clears what it gains. Shrinking stays in place.
// Growing a movable block keeps its handle; while it is locked, and for a fixed block (whose handle is
// its address and so changes), growing needs GMEM_MOVEABLE in flags, else it fails with
// ERROR_NOT_ENOUGH_MEMORY. The handle to use from now on; null on failure, the block unchanged.
QIVPLAT_API HGLOBAL WINAPI GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
}
