// Facts about the running process and machine: command line, environment, processors, version.
#pragma once

#include "plat/types.h"

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_ARM 5
#define PROCESSOR_ARCHITECTURE_AMD64 9
#define PROCESSOR_ARCHITECTURE_ARM64 12

#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 1
#define VER_NT_DOMAIN_CONTROLLER 2
#define VER_NT_SERVER 3

typedef struct _SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

typedef struct _OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

typedef struct _OSVERSIONINFOEXA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXA, *LPOSVERSIONINFOEXA;

typedef enum _LOGICAL_PROCESSOR_RELATIONSHIP {
  RelationProcessorCore = 0,
  RelationNumaNode = 1,
  RelationCache = 2,
  RelationProcessorPackage = 3,
} LOGICAL_PROCESSOR_RELATIONSHIP;

// One record per core or package: ProcessorMask holds the logical processors that belong to it.
typedef struct _SYSTEM_LOGICAL_PROCESSOR_INFORMATION {
  ULONG_PTR ProcessorMask;
  LOGICAL_PROCESSOR_RELATIONSHIP Relationship;
  union {
    struct {
      BYTE Flags;
    } ProcessorCore;
    struct {
      DWORD NodeNumber;
    } NumaNode;
    ULONGLONG Reserved[2];
  };
} SYSTEM_LOGICAL_PROCESSOR_INFORMATION, *PSYSTEM_LOGICAL_PROCESSOR_INFORMATION;

extern "C" {
// The command line of the process, built once from the real argv with Windows quoting rules, so that
// splitting it again gives the same arguments (a quote inside the program name cannot be written and
// is left out). The narrow form is UTF-8.
QIVPLAT_API LPWSTR WINAPI GetCommandLineW();
QIVPLAT_API LPSTR WINAPI GetCommandLineA();
// Splits a command line by the Windows rules; the array and its texts are one block freed by LocalFree.
// An empty line gives the program's path alone.
QIVPLAT_API LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR commandLine, int* count);
// Frees a block the layer handed out for LocalFree (it is malloc'd); returns null.
QIVPLAT_API HANDLE WINAPI LocalFree(HANDLE memory);

// The machine as one processor group: at most 64 processors, numbered in the order Linux lists the
// online ones; allocation granularity 65536; level and revision from CPUID family, model and stepping.
QIVPLAT_API void WINAPI GetSystemInfo(LPSYSTEM_INFO info);
QIVPLAT_API void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info);
// One record per core and per package. With a null buffer or too small a size: FALSE,
// ERROR_INSUFFICIENT_BUFFER and the size needed in *length.
QIVPLAT_API BOOL WINAPI GetLogicalProcessorInformation(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION buffer, LPDWORD length);

// The Windows version record the suite runs as: Windows 11 23H2 (10.0.22631, a workstation) unless the
// setting QIVPLAT_WINVER gives "major.minor.build", optionally followed by a blank and "workstation",
// "dc" or "server"; a setting of any other form leaves the default. Takes
// OSVERSIONINFOA or OSVERSIONINFOEXA by its size field; another size fails with
// ERROR_INSUFFICIENT_BUFFER.
QIVPLAT_API BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info);

// The real process environment (values UTF-8 there), changed under the layer's one lock. Names are
// compared without case; setting a name that exists in another case replaces that one entry and keeps
// its spelling. An empty name or one holding '=' fails with ERROR_INVALID_PARAMETER.
// GetEnvironmentVariable: the length without the terminator when it fits, else the size needed with
// the terminator; 0 and ERROR_ENVVAR_NOT_FOUND when missing; 0 and ERROR_SUCCESS for an empty value.
QIVPLAT_API DWORD WINAPI GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
QIVPLAT_API DWORD WINAPI GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size);
// A null value removes the variable; an empty name fails with ERROR_INVALID_PARAMETER.
QIVPLAT_API BOOL WINAPI SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
QIVPLAT_API BOOL WINAPI SetEnvironmentVariableA(LPCSTR name, LPCSTR value);
// Replaces every %NAME% whose variable is set (names without case) by its value; references to unset
// variables, "%%" and a lone "%" stay as written. Returns the size of the result in characters with
// the terminator, whether or not it fit; the result is written only when it fits in size. A null
// source fails with 0 and ERROR_INVALID_PARAMETER.
QIVPLAT_API DWORD WINAPI ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR buffer, DWORD size);

// Ends the calling process at once, without running its exit handlers or static destructors, as
// Windows ends a process; the exit status is the code's low 8 bits. Waiting for process handles (the
// running of other programs): any process but the current one fails with ERROR_INVALID_HANDLE.
QIVPLAT_API BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
// A process of the same user, held through a pidfd so the handle never names a later process that
// takes the same id. PROCESS_DUP_HANDLE makes it a target of DuplicateHandle: a file mapping's handle
// goes to a process that owns windows (over its desktop socket) and DuplicateHandle gives back the
// handle value there; the receiver records which process sent it.
QIVPLAT_API HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD processId);
}

#define PROCESS_DUP_HANDLE 0x0040u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
