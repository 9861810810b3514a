// Threads: identities, pseudo handles, creation, exit codes, suspension, priorities, names and the
// thread-token calls.
//
// A thread made by CreateThread (or _beginthreadex) is a pthread. Its handle is waitable and becomes
// signalled when the thread has ended, after every thread-local destructor of the thread has run (the
// thread detach of the modules it used, and with it the base library's thread-exit handlers), so a
// waiter sees all of the thread's end work done.
//
// Suspension is a gate in front of the thread procedure. A new thread stops there until CreateThread
// has written its id; with CREATE_SUSPENDED it stays there until ResumeThread brings its suspend count
// to 0. Linux has no safe way to stop a thread that is running, so SuspendThread works only on a
// thread still at the gate, and TerminateThread only ends a thread still at the gate (the thread then
// leaves without running its procedure); on a running thread both fail with ERROR_NOT_SUPPORTED.
#pragma once

#include "plat/sync.h"
#include "plat/types.h"

#define STILL_ACTIVE 259u
#ifndef WAIT_IO_COMPLETION
#define WAIT_IO_COMPLETION 0x000000C0u
#endif
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

#define TOKEN_IMPERSONATE 0x0004u
#define ERROR_NO_TOKEN 1008L

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

extern "C" {
QIVPLAT_API DWORD WINAPI GetCurrentThreadId();   // the kernel thread id (gettid)
QIVPLAT_API DWORD WINAPI GetCurrentProcessId();  // getpid
// Pseudo handles of the calling process and thread, as on Windows (-1 and -2); CloseHandle accepts them.
QIVPLAT_API HANDLE WINAPI GetCurrentProcess();
QIVPLAT_API HANDLE WINAPI GetCurrentThread();

// The security attributes are ignored. A stack size of 0 is the default. Without
// STACK_SIZE_PARAM_IS_A_RESERVATION the size is, as on Windows, what the stack commits at first, so
// the stack is never smaller than the default; with it the size is the whole stack, raised where the
// thread needs more. The only flags are these two and CREATE_SUSPENDED; others fail with
// ERROR_INVALID_PARAMETER. The id is written before the thread procedure can run.
QIVPLAT_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                       LPVOID parameter, DWORD flags, LPDWORD threadId);
// Ends the calling thread with the code; its thread-local destructors run, and so do the destructors
// of the objects on its stack.
[[noreturn]] QIVPLAT_API void WINAPI ExitThread(DWORD exitCode);
// STILL_ACTIVE while the thread runs, then the value its procedure returned or ExitThread gave.
QIVPLAT_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QIVPLAT_API DWORD WINAPI GetThreadId(HANDLE thread);
// Both return the previous suspend count, (DWORD)-1 on failure.
QIVPLAT_API DWORD WINAPI ResumeThread(HANDLE thread);
QIVPLAT_API DWORD WINAPI SuspendThread(HANDLE thread);
QIVPLAT_API BOOL WINAPI TerminateThread(HANDLE thread, DWORD exitCode);

// The priority is the thread's nice value: idle 19, lowest 10, below normal 5, normal 0, above normal
// -5, highest -10, time critical -20. Without the privilege to lower a nice value, the thread gets
// the lowest one it may have and the call still succeeds, as it does on Windows; GetThreadPriority
// then gives the priority that was set. A thread whose priority was never set reads as its nice value.
QIVPLAT_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
QIVPLAT_API int WINAPI GetThreadPriority(HANDLE thread);  // THREAD_PRIORITY_ERROR_RETURN on failure

// The description is kept whole; the kernel's name of the thread, which debuggers and ps show, is
// its first 15 bytes in UTF-8, cut at a character boundary. GetThreadDescription gives a copy to be
// freed with LocalFree (empty when none was set).
QIVPLAT_API HRESULT WINAPI SetThreadDescription(HANDLE thread, LPCWSTR description);
QIVPLAT_API HRESULT WINAPI GetThreadDescription(HANDLE thread, LPWSTR* description);

// An alertable sleep runs the completion routines of the thread's asynchronous calls (see
// ReadDirectoryChangesW in plat/fileops.h) that are queued or arrive while it sleeps, and then returns
// WAIT_IO_COMPLETION; it returns 0 when the time ran out with none. No other asynchronous procedure
// calls exist. The thread's last error is kept.
QIVPLAT_API DWORD WINAPI SleepEx(DWORD milliseconds, BOOL alertable);

// A handle of a thread of this process that the layer knows (see plat/thread.h's CreateThread, or any
// thread that has used its own pseudo handle or impersonated); others fail with ERROR_INVALID_PARAMETER.
// The access and inheritance are ignored.
QIVPLAT_API HANDLE WINAPI OpenThread(DWORD access, BOOL inherit, DWORD threadId);

// Impersonation (see plat/security.h for the tokens): a thread carries the impersonation token that
// SetThreadToken or ImpersonateLoggedOnUser gave it until RevertToSelf, a null token or its end.
// Impersonation is a record of whom the thread acts for: the tokens and the access lists the layer
// writes follow it, but the Linux thread keeps the process's user ids. OpenThreadToken gives a new
// handle of the carried token, or fails with ERROR_NO_TOKEN when the thread carries none.
// SetThreadToken needs an impersonation token (ERROR_BAD_TOKEN_TYPE otherwise) opened with
// TOKEN_IMPERSONATE; a null thread is the calling thread.
QIVPLAT_API BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token);
QIVPLAT_API BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token);

// The C run time's thread start, over CreateThread: 0 on failure, with the last error and errno set.
QIVPLAT_API uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* argument,
                                     unsigned flags, unsigned* threadId);
[[noreturn]] QIVPLAT_API void _endthreadex(unsigned exitCode);
}

namespace QivPlat {
// For tests of callers that must cope without a new thread: while set, CreateThread (and so
// _beginthreadex) fails with ERROR_NOT_ENOUGH_MEMORY, as when the system has no room for another
// thread. Process-wide.
QIVPLAT_API void SetThreadCreationFails(bool fail);
// For tests of callers that must cope without a new event: while set, CreateEventW, CreateEventA and
// CreateEventExW fail with ERROR_NOT_ENOUGH_MEMORY. Process-wide.
QIVPLAT_API void SetEventCreationFails(bool fail);
// Whether a thread of this process other than the calling one still runs: one that CreateThread
// made, or one the layer took on when it called the layer's thread functions, until its end.
QIVPLAT_API bool OtherThreadsRun();
}  // namespace QivPlat
