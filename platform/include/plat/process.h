// Facts about the running process and machine: command line, environment, processors, version.
//
// WaitForInputIdle polls the session table, from 10 ms on, until a child that loads the layer owns
// a top-level window of the session; a child without the layer and an ended child are idle at once.
#pragma once

#include "plat/sync.h"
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
// Windows ends a process; the exit status is the code's low 8 bits. Another process (a handle of
// CreateProcessW or OpenProcess) is killed with SIGKILL; a child of this process then reports the code
// from GetExitCodeProcess.
QIVPLAT_API BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode);
// A process of the same user, held through a pidfd so the handle never names a later process that
// takes the same id. Access is any of PROCESS_DUP_HANDLE, PROCESS_QUERY_INFORMATION,
// PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_TERMINATE, PROCESS_VM_READ and SYNCHRONIZE; only a handle
// opened with PROCESS_TERMINATE can end its process. PROCESS_DUP_HANDLE makes it a target of DuplicateHandle: a file mapping's handle
// goes to a process that owns windows (over its desktop socket) and DuplicateHandle gives back the
// handle value there; the receiver records which process sent it.
QIVPLAT_API HANDLE WINAPI OpenProcess(DWORD access, BOOL inherit, DWORD processId);
}

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_VM_READ 0x0010u
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000u
#endif
#define PROCESS_DUP_HANDLE 0x0040u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_NAME_NATIVE 0x00000001u

// Starting other programs.
#define DEBUG_PROCESS 0x00000001u
#define DEBUG_ONLY_THIS_PROCESS 0x00000002u
#define CREATE_SUSPENDED 0x00000004u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
// There are no jobs here: a child started with this flag leaves this process's session and process
// group instead (a session of its own), so that a signal to the starter's group does not reach it.
#define CREATE_BREAKAWAY_FROM_JOB 0x01000000u
#define CREATE_NO_WINDOW 0x08000000u

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_FORCEONFEEDBACK 0x00000040u
#define STARTF_FORCEOFFFEEDBACK 0x00000080u
#define STARTF_USESTDHANDLES 0x00000100u

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

// What a child ended by a signal other than TerminateProcess's reports as its exit code: this base
// plus the signal number (never an 8-bit exit status, never STILL_ACTIVE).
#define QIVPLAT_SIGNAL_EXIT_BASE 0xC0000000u

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

extern "C" {
// Starts a program over posix_spawn. The command line is split by the Windows rules; its first
// argument (or applicationName when given) is the program: a text with a path separator or a drive is
// a Windows path mapped to the host, a bare name is looked up on this process's PATH (not on the
// child's environment). currentDirectory is a Windows path too (ERROR_DIRECTORY when it is not a
// directory). With STARTF_USESTDHANDLES and inheritHandles the child's standard input, output and
// error are the three handles, which must be inheritable anonymous pipe ends (a null one gives the
// child /dev/null; without inheritHandles all three are /dev/null); without STARTF_USESTDHANDLES it
// shares this process's. No other handle reaches the child. An
// environment block (UTF-16 with CREATE_UNICODE_ENVIRONMENT, else UTF-8), NAME=value texts each ended
// by a zero and the block by another, replaces the child's whole environment; null passes this
// process's. With STARTF_USESHOWWINDOW and this process's environment the show command reaches the
// child's GetStartupInfoW (in the variable QIVPLAT_STARTUP_SHOW, which the child's layer takes out of its
// environment as it loads; other programs see it); with a block of its own the child gets exactly that
// block and no show command. The process and thread
// handles both name the process (its main thread ends with it); the thread id is the process id.
// DEBUG_PROCESS makes the calling thread the debugger of the new process and of the processes it
// starts, DEBUG_ONLY_THIS_PROCESS of the new process alone (plat/debug.h).
// CREATE_BREAKAWAY_FROM_JOB gives the child a session of its own. CREATE_SUSPENDED and security
// attributes are not supported (ERROR_NOT_SUPPORTED); other flags are accepted and have no effect. Failures: ERROR_FILE_NOT_FOUND (no such program), ERROR_ACCESS_DENIED,
// ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY.
// What the process was started with: STARTF_USESHOWWINDOW and the show command when its parent
// (through CreateProcessW) gave one, else no flags; the other fields are empty.
QIVPLAT_API void WINAPI GetStartupInfoW(LPSTARTUPINFOW startupInfo);
QIVPLAT_API BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                                       LPSECURITY_ATTRIBUTES processAttributes,
                                       LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                                       DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                                       LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while the process runs. A child of this process then gives its 8-bit exit status; a
// child ended by TerminateProcess the code given there; one ended by another signal
// QIVPLAT_SIGNAL_EXIT_BASE plus the signal number. A process opened by OpenProcess that has ended
// fails with ERROR_NOT_SUPPORTED (its status belongs to its own parent).
QIVPLAT_API BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Creation time from the process's start ticks and the boot time of /proc/stat, as ps reads them (the
// same process gives the same time on every call), exit time when this process saw it end
// (else zero), kernel and user time from /proc.
QIVPLAT_API BOOL WINAPI GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime,
                                        LPFILETIME kernelTime, LPFILETIME userTime);
QIVPLAT_API DWORD WINAPI GetProcessId(HANDLE process);
// The full path of the process's program (/proc/<pid>/exe) as Windows path text; the handle needs
// PROCESS_QUERY_LIMITED_INFORMATION or PROCESS_QUERY_INFORMATION (the pseudo handle: this process).
// flags must be 0, the Win32 form (PROCESS_NAME_NATIVE fails with ERROR_INVALID_PARAMETER). *size is
// the buffer's size in characters; on success it becomes the length without the terminator, a buffer
// too small fails with ERROR_INSUFFICIENT_BUFFER. A process that ended fails with ERROR_ACCESS_DENIED.
QIVPLAT_API BOOL WINAPI QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
// A program here is idle for input once its process owns a top-level window of the session and one of
// its threads has waited for messages (or found none) since it had one, so a window made visible is
// shown and in front by then: until then the call waits, at most the given time (INFINITE: no limit),
// and answers WAIT_TIMEOUT when the time runs out. A program that does not load the layer (read from the libraries its program file and its
// mapped libraries need) never makes such a window and a process that has ended makes none either:
// both answer 0 at once, as does the current process. WAIT_FAILED for a handle that is no process.
QIVPLAT_API DWORD WINAPI WaitForInputIdle(HANDLE process, DWORD milliseconds);
}
