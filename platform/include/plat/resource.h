// Resources of modules: the typed, numbered blocks of bytes (bitmaps, icons, cursors and their
// groups, dialogs, menus, message tables, raw data) that the build places in each module's
// ".qivrsrc" section (cmake/QivResources.cmake).
//
// Types and identifiers are numbers (MAKEINTRESOURCE); a resource named by a text is never found
// (ERROR_RESOURCE_NAME_NOT_FOUND), nor is one of a type named by a text (ERROR_RESOURCE_TYPE_NOT_FOUND).
// Each module carries one language, English (United States). A module with no section, or with a
// section whose directory does not fit it, has no resources (ERROR_RESOURCE_DATA_NOT_FOUND). A module
// loaded as data (LoadLibraryExW with LOAD_LIBRARY_AS_DATAFILE) is read from its file; every entry of
// its directory is checked against the section before it is used.
//
// LoadResource gives the resource's bytes, valid while the module stays loaded; LockResource gives
// the same pointer and FreeResource does nothing, as on Windows.
#pragma once

#include "plat/types.h"

struct HRSRC__;
typedef HRSRC__* HRSRC;
typedef HANDLE HGLOBAL;  // as plat/message.h has it

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_MESSAGETABLE MAKEINTRESOURCE(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L

extern "C" {
// Null module: the program. Null with the last error when there is no such resource.
QIVPLAT_API HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
QIVPLAT_API HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
QIVPLAT_API HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
QIVPLAT_API LPVOID WINAPI LockResource(HGLOBAL data);
QIVPLAT_API DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
QIVPLAT_API BOOL WINAPI FreeResource(HGLOBAL data);
}
