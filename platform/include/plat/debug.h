// Debugger output. Text goes to the datagram socket QIVPLAT_RUNTIME/debug.sock when a reader
// listens there, and is dropped otherwise; QIVPLAT_DEBUG=stderr copies it to standard error as well.
// Nothing is ever written to standard output. In a process under a debugger (plat/debug.h's
// debugging functions) the text goes to that debugger instead.
//
// The debugging calls work over ptrace on x86-64 only, for the thread that started or attached the
// debuggee. While one thread's event is reported the others run on; every exception comes
// first-chance only. OutputDebugString in a traced process reaches the tracer as the signal
// SIGRTMAX - 1; a debuggee is killed when its debugger thread ends.
//
// Libraries come from the dynamic linker's link map (a static program shows none), later loads from
// a breakpoint at r_debug.r_brk; a thread that passes there while another steps over it is not
// seen. A process's end is reported once it has ended; group stops of a program started under
// debugging are not held.
#pragma once

#include "plat/exception.h"
#include "plat/thread.h"
#include "plat/types.h"

// Debug events, as a debugger of another process receives them.
#define EXCEPTION_DEBUG_EVENT 1
#define CREATE_THREAD_DEBUG_EVENT 2
#define CREATE_PROCESS_DEBUG_EVENT 3
#define EXIT_THREAD_DEBUG_EVENT 4
#define EXIT_PROCESS_DEBUG_EVENT 5
#define LOAD_DLL_DEBUG_EVENT 6
#define UNLOAD_DLL_DEBUG_EVENT 7
#define OUTPUT_DEBUG_STRING_EVENT 8
#define RIP_EVENT 9

typedef struct _EXCEPTION_DEBUG_INFO {
  EXCEPTION_RECORD ExceptionRecord;
  DWORD dwFirstChance;
} EXCEPTION_DEBUG_INFO;

typedef struct _CREATE_THREAD_DEBUG_INFO {
  HANDLE hThread;
  LPVOID lpThreadLocalBase;
  LPTHREAD_START_ROUTINE lpStartAddress;
} CREATE_THREAD_DEBUG_INFO;

typedef struct _CREATE_PROCESS_DEBUG_INFO {
  HANDLE hFile;
  HANDLE hProcess;
  HANDLE hThread;
  LPVOID lpBaseOfImage;
  DWORD dwDebugInfoFileOffset;
  DWORD nDebugInfoSize;
  LPVOID lpThreadLocalBase;
  LPTHREAD_START_ROUTINE lpStartAddress;
  LPVOID lpImageName;
  WORD fUnicode;
} CREATE_PROCESS_DEBUG_INFO;

typedef struct _EXIT_THREAD_DEBUG_INFO {
  DWORD dwExitCode;
} EXIT_THREAD_DEBUG_INFO;

typedef struct _EXIT_PROCESS_DEBUG_INFO {
  DWORD dwExitCode;
} EXIT_PROCESS_DEBUG_INFO;

typedef struct _LOAD_DLL_DEBUG_INFO {
  HANDLE hFile;
  LPVOID lpBaseOfDll;
  DWORD dwDebugInfoFileOffset;
  DWORD nDebugInfoSize;
  LPVOID lpImageName;
  WORD fUnicode;
} LOAD_DLL_DEBUG_INFO;

typedef struct _UNLOAD_DLL_DEBUG_INFO {
  LPVOID lpBaseOfDll;
} UNLOAD_DLL_DEBUG_INFO;

typedef struct _OUTPUT_DEBUG_STRING_INFO {
  LPSTR lpDebugStringData;
  WORD fUnicode;
  WORD nDebugStringLength;
} OUTPUT_DEBUG_STRING_INFO;

typedef struct _RIP_INFO {
  DWORD dwError;
  DWORD dwType;
} RIP_INFO;

typedef struct _DEBUG_EVENT {
  DWORD dwDebugEventCode;
  DWORD dwProcessId;
  DWORD dwThreadId;
  union {
    EXCEPTION_DEBUG_INFO Exception;
    CREATE_THREAD_DEBUG_INFO CreateThread;
    CREATE_PROCESS_DEBUG_INFO CreateProcessInfo;
    EXIT_THREAD_DEBUG_INFO ExitThread;
    EXIT_PROCESS_DEBUG_INFO ExitProcess;
    LOAD_DLL_DEBUG_INFO LoadDll;
    UNLOAD_DLL_DEBUG_INFO UnloadDll;
    OUTPUT_DEBUG_STRING_INFO DebugString;
    RIP_INFO RipInfo;
  } u;
} DEBUG_EVENT, *LPDEBUG_EVENT;

// How a debugger continues an event (ContinueDebugEvent).
#define DBG_CONTINUE 0x00010002u
#define DBG_EXCEPTION_NOT_HANDLED 0x80010001u

#define STATUS_BREAKPOINT 0x80000003u

#ifndef ERROR_PARTIAL_COPY
#define ERROR_PARTIAL_COPY 299L
#endif

extern "C" {
// Debugging another process over ptrace. The thread that creates a process with DEBUG_PROCESS (or
// DEBUG_ONLY_THIS_PROCESS) or attaches to one is its debugger: only that thread receives its events,
// and the debuggees are killed when that thread ends. The first event of a created process is
// CREATE_PROCESS_DEBUG_EVENT, then the first breakpoint (the stop after its exec); its libraries
// follow as LOAD_DLL_DEBUG_EVENTs once the dynamic linker has loaded them, later ones as it loads
// them (lpImageName is the address in the debuggee of the pointer to the UTF-8 path). On attach the
// process, its threads and its libraries come first, then the first breakpoint. Faults come as
// first-chance exceptions (the codes of plat/exception.h); DBG_EXCEPTION_NOT_HANDLED gives the
// signal back to the process, DBG_CONTINUE drops it. OutputDebugString in a debuggee comes as
// OUTPUT_DEBUG_STRING_EVENT (UTF-8, the length with its NUL). A process's end is reported once it
// has ended, with its exit code as GetExitCodeProcess gives it.
// A process already traced, of another user, or this process itself fails with ERROR_ACCESS_DENIED.
QIVPLAT_API BOOL WINAPI DebugActiveProcess(DWORD processId);
// ERROR_SEM_TIMEOUT when no event came in time; ERROR_INVALID_HANDLE when the thread debugs nothing.
QIVPLAT_API BOOL WINAPI WaitForDebugEvent(LPDEBUG_EVENT event, DWORD milliseconds);
// Continues the last event given by WaitForDebugEvent (its process and thread ids);
// ERROR_INVALID_PARAMETER for any other.
QIVPLAT_API BOOL WINAPI ContinueDebugEvent(DWORD processId, DWORD threadId, DWORD continueStatus);
// Reads the memory of a process opened with PROCESS_VM_READ (or this process). A read that stops
// at memory that cannot be read fails with ERROR_PARTIAL_COPY and gives the bytes read up to there.
QIVPLAT_API BOOL WINAPI ReadProcessMemory(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size,
                                          SIZE_T* bytesRead);

QIVPLAT_API void WINAPI OutputDebugStringA(LPCSTR text);
QIVPLAT_API void WINAPI OutputDebugStringW(LPCWSTR text);
QIVPLAT_API BOOL WINAPI IsDebuggerPresent();
// Raises SIGTRAP in the calling thread.
QIVPLAT_API void WINAPI DebugBreak();
// Ends the process at once with the code (its low 8 bits), running no exit handlers.
[[noreturn]] QIVPLAT_API void WINAPI FatalExit(int exitCode);
}
