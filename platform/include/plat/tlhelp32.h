// Tool Help snapshots of the user's own processes and of one process's modules, taken from /proc and
// the dynamic linker's link map at the moment of the call. Another user's processes are not listed
// (they could neither be opened nor read). The list of a snapshot does not change once taken.
#pragma once

#include "plat/types.h"

#define TH32CS_SNAPPROCESS 0x00000002u
#define TH32CS_SNAPMODULE 0x00000008u
#define TH32CS_SNAPMODULE32 0x00000010u
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#define MAX_MODULE_NAME32 255

typedef struct tagPROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // the program's file name without its folder
} PROCESSENTRY32W, *LPPROCESSENTRY32W;

typedef struct tagMODULEENTRY32W {
  DWORD dwSize;
  DWORD th32ModuleID;
  DWORD th32ProcessID;
  DWORD GlblcntUsage;
  DWORD ProccntUsage;
  BYTE* modBaseAddr;
  DWORD modBaseSize;
  HMODULE hModule;
  WCHAR szModule[MAX_MODULE_NAME32 + 1];  // the file name
  WCHAR szExePath[MAX_PATH];              // the full name as a drive text, cut to fit
} MODULEENTRY32W, *LPMODULEENTRY32W;

extern "C" {
// TH32CS_SNAPPROCESS: the user's processes (the process id is not used). TH32CS_SNAPMODULE: the
// program and then the libraries of the process (0: this one), which must be the user's
// (ERROR_ACCESS_DENIED) and still running (ERROR_INVALID_PARAMETER); a process whose link map
// cannot be read yet gives ERROR_PARTIAL_COPY. INVALID_HANDLE_VALUE on failure; CloseHandle ends it.
QIVPLAT_API HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// The first and the following entries; FALSE with ERROR_NO_MORE_FILES after the last, with
// ERROR_BAD_LENGTH for an entry whose dwSize is not the record's.
QIVPLAT_API BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
QIVPLAT_API BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
QIVPLAT_API BOOL WINAPI Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry);
QIVPLAT_API BOOL WINAPI Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry);
}
