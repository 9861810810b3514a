// The computer's names and its memory figures.
#pragma once

#include "plat/types.h"

#define MAX_COMPUTERNAME_LENGTH 15

typedef enum _COMPUTER_NAME_FORMAT {
  ComputerNameNetBIOS = 0,
  ComputerNameDnsHostname = 1,
  ComputerNameDnsDomain = 2,
  ComputerNameDnsFullyQualified = 3,
  ComputerNamePhysicalNetBIOS = 4,
  ComputerNamePhysicalDnsHostname = 5,
  ComputerNamePhysicalDnsDomain = 6,
  ComputerNamePhysicalDnsFullyQualified = 7,
} COMPUTER_NAME_FORMAT;

typedef struct _MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
} MEMORYSTATUS, *LPMEMORYSTATUS;

typedef struct _MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

extern "C" {
// The NetBIOS name: the host name up to its first dot, in upper case, cut to 15 characters. *size in
// characters: on entry the room, on return the length without the terminator; too small:
// ERROR_BUFFER_OVERFLOW and the room needed with the terminator.
QIVPLAT_API BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size);
// The same name in bytes (UTF-8), *size counted in bytes.
QIVPLAT_API BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size);
// The DNS forms: host name (up to the first dot of the system's host name, case kept), domain (what
// follows that dot; for a host name without dot, what follows the first dot of the host's canonical
// name as the resolver gives it, looked up once) and both; the NetBIOS forms as GetComputerNameW.
// The environment variable QIVPLAT_DNS_DOMAIN, when set, is the domain (empty: none). Too small a
// buffer: ERROR_MORE_DATA and the room needed with the terminator.
QIVPLAT_API BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
// The same names in bytes (UTF-8), *size counted in bytes.
QIVPLAT_API BOOL WINAPI GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size);

// Physical memory and swap from the kernel's figures (available physical memory is MemAvailable);
// the page file is physical memory plus swap, as Windows counts its commit limit; the virtual
// figures are the 128 TiB user address space and what of it the process has not mapped.
// GlobalMemoryStatusEx needs dwLength set to the record's size (else ERROR_INVALID_PARAMETER);
// ullAvailExtendedVirtual is 0.
QIVPLAT_API void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status);
QIVPLAT_API BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);
}
