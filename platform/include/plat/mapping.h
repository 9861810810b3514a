// File mappings: shared memory sections, named or unnamed, and views of them.
//
// Sections backed by the paging file (INVALID_HANDLE_VALUE as the file) are files of this user's
// runtime directory (QIVPLAT_RUNTIME/mapping/, each 0600; a name that is not ours or is open to others
// fails with ERROR_ACCESS_DENIED), so another process of the user that opens the same name shares the
// memory. Unnamed sections are anonymous memory files that only this process (and children it hands
// them to) can reach. Names are case-sensitive; a "Local\" or "Global\" prefix is dropped, as every
// name lives in the user's own namespace.
//
// CreateFileMapping of a name that exists opens that section (its size kept, the size asked ignored)
// and sets ERROR_ALREADY_EXISTS; otherwise it clears the last error. A section lives while a handle or
// a view of it is open in any process; the name is gone once the last one closes. A section file left
// behind by a process that died is recognised as unused and replaced by the next create (or refused as
// missing by an open).
//
// A section over a file handle (of CreateFileW; a directory or any other handle fails with
// ERROR_INVALID_HANDLE) holds the file's own bytes: views are shared with the file and with every
// other mapping of it. Such sections are unnamed (a name fails with ERROR_NOT_SUPPORTED). A size of 0
// means the file's size (an empty file fails with ERROR_FILE_INVALID); a larger size lengthens the
// file, with its blocks reserved, so a volume without room or a file-size limit fails in
// CreateFileMapping (ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE) and not at the first write. A read-only
// section larger than the file fails with ERROR_NOT_ENOUGH_MEMORY; a writable one needs a handle
// opened for writing (else ERROR_ACCESS_DENIED). Touching a view beyond the end of a file that was cut
// short meanwhile is a fault (STATUS_IN_PAGE_ERROR in a guarded call, plat/exception.h).
//
// Views stay valid after the section's handle is closed. Offsets must be multiples of the allocation
// granularity (65536; else ERROR_MAPPED_ALIGNMENT); a view that reaches past the section fails with
// ERROR_ACCESS_DENIED; a size of 0 maps to the section's end. UnmapViewOfFile and FlushViewOfFile take
// any address inside a view (ERROR_INVALID_ADDRESS for one outside every view).
#pragma once

#include "plat/sync.h"
#include "plat/types.h"

#ifndef PAGE_READONLY
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u
#define PAGE_EXECUTE_WRITECOPY 0x80u
#endif
#define SEC_RESERVE 0x04000000u
#define SEC_COMMIT 0x08000000u

#define SECTION_QUERY 0x0001u
#define SECTION_MAP_WRITE 0x0002u
#define SECTION_MAP_READ 0x0004u
#define SECTION_MAP_EXECUTE 0x0008u
#define SECTION_EXTEND_SIZE 0x0010u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_EXECUTE 0x0020u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

extern "C" {
QIVPLAT_API HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                             DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
QIVPLAT_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                             DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
QIVPLAT_API HANDLE WINAPI OpenFileMappingW(DWORD access, BOOL inheritHandle, LPCWSTR name);
QIVPLAT_API HANDLE WINAPI OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name);
QIVPLAT_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                        SIZE_T bytes);
// With a base address the view is placed exactly there, or fails with ERROR_INVALID_ADDRESS.
QIVPLAT_API LPVOID WINAPI MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                                          SIZE_T bytes, LPVOID baseAddress);
QIVPLAT_API BOOL WINAPI UnmapViewOfFile(LPCVOID address);
QIVPLAT_API BOOL WINAPI FlushViewOfFile(LPCVOID address, SIZE_T bytes);
}
