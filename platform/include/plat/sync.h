// Thread-local storage, critical sections, events, waits and kernel handles.
#pragma once

#include "plat/types.h"

#define TLS_OUT_OF_INDEXES 0xFFFFFFFFu
#define TLS_MINIMUM_AVAILABLE 64

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_FAILED 0xFFFFFFFFu
#define STATUS_TIMEOUT 0x00000102u
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x1F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x1F0001u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x1F0003u
#ifndef ERROR_TOO_MANY_POSTS
#define ERROR_TOO_MANY_POSTS 298L
#endif
#ifndef ERROR_NO_SYSTEM_RESOURCES
#define ERROR_NO_SYSTEM_RESOURCES 1450L
#endif

#define CREATE_EVENT_MANUAL_RESET 0x00000001u
#define CREATE_EVENT_INITIAL_SET 0x00000002u

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// A recursive lock owned by one thread at a time. OwningThread holds the owner's thread id (0 when
// free) and RecursionCount its depth, as the suite's lock code reads them. LockWord is the futex word
// of the implementation (0 free, 1 taken, 2 taken with waiters).
typedef struct _RTL_CRITICAL_SECTION {
  void* DebugInfo;
  LONG LockCount;
  LONG RecursionCount;
  HANDLE OwningThread;
  HANDLE LockSemaphore;
  ULONG_PTR SpinCount;
  int32_t LockWord;
  int32_t Initialized;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, RTL_CRITICAL_SECTION;

// A slim reader/writer lock: many shared holders or one exclusive holder, not recursive. SRWLOCK_INIT
// (all zero) is a ready lock, so a static lock needs no initialisation call. A holder releases the
// lock in the mode it took it.
typedef struct _RTL_SRWLOCK {
  alignas(8) unsigned char Storage[56];
} SRWLOCK, *PSRWLOCK, RTL_SRWLOCK;
#define SRWLOCK_INIT {}

extern "C" {
QIVPLAT_API DWORD WINAPI TlsAlloc();
QIVPLAT_API LPVOID WINAPI TlsGetValue(DWORD index);  // sets the last error to 0 on success
QIVPLAT_API BOOL WINAPI TlsSetValue(DWORD index, LPVOID value);
QIVPLAT_API BOOL WINAPI TlsFree(DWORD index);

QIVPLAT_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
QIVPLAT_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
QIVPLAT_API BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD flags);
QIVPLAT_API DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);  // the previous count
QIVPLAT_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
QIVPLAT_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
QIVPLAT_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
QIVPLAT_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

QIVPLAT_API void WINAPI InitializeSRWLock(PSRWLOCK lock);
QIVPLAT_API void WINAPI AcquireSRWLockShared(PSRWLOCK lock);
QIVPLAT_API void WINAPI AcquireSRWLockExclusive(PSRWLOCK lock);
QIVPLAT_API void WINAPI ReleaseSRWLockShared(PSRWLOCK lock);
QIVPLAT_API void WINAPI ReleaseSRWLockExclusive(PSRWLOCK lock);
QIVPLAT_API BOOLEAN WINAPI TryAcquireSRWLockShared(PSRWLOCK lock);
QIVPLAT_API BOOLEAN WINAPI TryAcquireSRWLockExclusive(PSRWLOCK lock);

// A named event lives in the layer's segment shared by this user's processes, beside the named
// mutexes (a Local\ prefix dropped, names compared with case, at most MAX_PATH characters,
// ERROR_FILENAME_EXCED_RANGE beyond, at most 256 names at once, ERROR_NO_SYSTEM_RESOURCES): a SetEvent
// in one process releases the waits of every process, an auto-reset event exactly one of them. It is
// found again by its name while any live process holds a handle to it (ERROR_ALREADY_EXISTS, the
// other arguments ignored); success clears the last error. PulseEvent releases the waits of its own
// process only. Without the runtime directory a named event is made as the process's own.
// A "Global\" name that root creates is machine-wide instead: a FIFO of the machine runtime directory
// (QIVPLAT_MACHINE_RUNTIME, /run/qivplat by default, root's and 0755), mode 0622, that any user's
// SetEvent writes into and only its creator reads; a wait drains every pending signal at once, as an
// auto-reset event; a creator still alive gives ERROR_ALREADY_EXISTS, one that is gone is replaced.
// Others create or open that name only while the FIFO is there, with a handle that only signals.
QIVPLAT_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
QIVPLAT_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
QIVPLAT_API HANDLE WINAPI CreateEventExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD access);
// ERROR_FILE_NOT_FOUND when no process holds the name.
QIVPLAT_API HANDLE WINAPI OpenEventW(DWORD access, BOOL inherit, LPCWSTR name);
QIVPLAT_API HANDLE WINAPI OpenEventA(DWORD access, BOOL inherit, LPCSTR name);
QIVPLAT_API BOOL WINAPI SetEvent(HANDLE event);
QIVPLAT_API BOOL WINAPI ResetEvent(HANDLE event);
QIVPLAT_API BOOL WINAPI PulseEvent(HANDLE event);

// Mutexes: recursive, owned by a thread. A named mutex lives in the layer's segment shared by this
// user's processes (names compared with case, at most MAX_PATH characters, ERROR_FILENAME_EXCED_RANGE
// beyond), so it guards work across processes; a second create of a name opens the same mutex with
// ERROR_ALREADY_EXISTS (initialOwner then ignored), and one process holds every handle to a name
// through one object. At most 256 names exist at once (ERROR_NO_SYSTEM_RESOURCES). A mutex whose
// owning thread or process ended is handed to the next waiter with WAIT_ABANDONED (the ended owner
// is seen within about 50 ms by a blocked wait). ReleaseMutex by a thread that does not own it fails
// with ERROR_NOT_OWNER. Unnamed mutexes are the process's own.
QIVPLAT_API HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
// ERROR_FILE_NOT_FOUND when no process holds the name.
QIVPLAT_API HANDLE WINAPI OpenMutexW(DWORD access, BOOL inherit, LPCWSTR name);
QIVPLAT_API BOOL WINAPI ReleaseMutex(HANDLE mutex);
// Unnamed semaphores only (a name fails with ERROR_NOT_SUPPORTED). ReleaseSemaphore beyond the
// maximum fails with ERROR_TOO_MANY_POSTS and changes nothing.
QIVPLAT_API HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                                           LPCWSTR name);
QIVPLAT_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

QIVPLAT_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QIVPLAT_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

QIVPLAT_API BOOL WINAPI CloseHandle(HANDLE handle);
QIVPLAT_API BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, PHANDLE target,
                                        DWORD access, BOOL inherit, DWORD options);
}

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u
