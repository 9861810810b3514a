// The process status functions, from /proc: the machine's memory figures and counts, the running
// processes, the libraries of a process (its dynamic linker's link map) and the kernel's modules
// (/proc/modules) in place of device drivers. A module handle of another process is the address its
// library was loaded at; the null handle stands for the program. Names are drive texts of the path
// model; a path no drive holds, and a name that is no path (the kernel's vDSO, a module), stay as
// they stand.
#pragma once

#include "plat/types.h"

typedef struct _PERFORMANCE_INFORMATION {
  DWORD cb;
  SIZE_T CommitTotal;  // pages
  SIZE_T CommitLimit;
  SIZE_T CommitPeak;
  SIZE_T PhysicalTotal;
  SIZE_T PhysicalAvailable;
  SIZE_T SystemCache;
  SIZE_T KernelTotal;
  SIZE_T KernelPaged;
  SIZE_T KernelNonpaged;
  SIZE_T PageSize;
  DWORD HandleCount;
  DWORD ProcessCount;
  DWORD ThreadCount;
} PERFORMANCE_INFORMATION, *PPERFORMANCE_INFORMATION;

extern "C" {
// The figures of /proc/meminfo in pages: commit from Committed_AS and CommitLimit (the peak is the
// highest commit this process has seen), physical memory from MemTotal, MemAvailable and Cached, the
// kernel's from Slab, SReclaimable (paged) and the rest (nonpaged); handles are the open files of
// the machine, threads the tasks the scheduler knows. A size other than the record's fails with
// ERROR_BAD_LENGTH.
QIVPLAT_API BOOL WINAPI GetPerformanceInfo(PPERFORMANCE_INFORMATION information, DWORD size);
// The ids of the running processes, as many as fit in size bytes; needed gives the bytes written.
QIVPLAT_API BOOL WINAPI EnumProcesses(DWORD* ids, DWORD size, DWORD* needed);
// The program first, then each library of the link map; needed gives the bytes all of them take.
QIVPLAT_API BOOL WINAPI EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, LPDWORD needed);
// The full name of a module of the process (null: its program); the length copied without the NUL,
// cut to size - 1 characters; 0 and the last error on failure.
QIVPLAT_API DWORD WINAPI GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR name, DWORD size);
QIVPLAT_API DWORD WINAPI GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR name, DWORD size);
// The kernel's modules: their load addresses (a stand-in counting from 1 where the kernel hides them
// from this user) and names.
QIVPLAT_API BOOL WINAPI EnumDeviceDrivers(LPVOID* addresses, DWORD size, LPDWORD needed);
QIVPLAT_API DWORD WINAPI GetDeviceDriverFileNameA(LPVOID address, LPSTR name, DWORD size);
}
