// Critical sections: recursive locks on a futex word, spinning a while before they sleep.
//
// LockWord: 0 free, 1 taken, 2 taken and a thread may be asleep on it (the releaser must wake one).
// OwningThread and RecursionCount are written only by the owner, but the suite's lock code reads them
// from other threads, so they are accessed atomically. LockCount is -1 while the section is free and
// otherwise the number of threads that hold it or are entering it, less one.
//
// A thread that does not own the section cannot leave it: such a call is ignored rather than
// releasing another thread's lock.
#include <string.h>

#include "plat/interlocked.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "kernel/waitable.h"

namespace {

// Windows keeps flags in the top byte of the spin count argument; only the count itself is kept.
constexpr DWORD kSpinCountMask = 0x00FFFFFFu;

HANDLE OwnerValue(DWORD threadId) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(threadId)); }

HANDLE Owner(LPCRITICAL_SECTION section) { return __atomic_load_n(&section->OwningThread, __ATOMIC_RELAXED); }

bool TryTake(LPCRITICAL_SECTION section) {
  int32_t expected = 0;
  return __atomic_compare_exchange_n(&section->LockWord, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void Take(LPCRITICAL_SECTION section) {
  if (TryTake(section)) return;
  for (ULONG_PTR spin = __atomic_load_n(&section->SpinCount, __ATOMIC_RELAXED); spin > 0; --spin) {
    YieldProcessor();
    if (__atomic_load_n(&section->LockWord, __ATOMIC_RELAXED) == 0 && TryTake(section)) return;
  }
  // Marking the word contended before sleeping makes the releaser wake someone; a thread woken here
  // keeps it marked, since others may still sleep.
  while (__atomic_exchange_n(&section->LockWord, 2, __ATOMIC_ACQUIRE) != 0) QivPlat::FutexWait(&section->LockWord, 2);
}

void Give(LPCRITICAL_SECTION section) {
  if (__atomic_exchange_n(&section->LockWord, 0, __ATOMIC_RELEASE) == 2) QivPlat::FutexWake(&section->LockWord, 1);
}

void BecomeOwner(LPCRITICAL_SECTION section, HANDLE self) {
  __atomic_store_n(&section->RecursionCount, 1, __ATOMIC_RELAXED);
  __atomic_store_n(&section->OwningThread, self, __ATOMIC_RELAXED);
}

void Initialize(LPCRITICAL_SECTION section, DWORD spinCount) {
  memset(static_cast<void*>(section), 0, sizeof(*section));
  section->LockCount = -1;
  section->SpinCount = spinCount & kSpinCountMask;
  section->Initialized = 1;
}

}  // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) { Initialize(section, 0); }

BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  Initialize(section, spinCount);
  return TRUE;
}

// The flags only steer Windows' debugging records, which are not kept here.
BOOL WINAPI InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD spinCount, DWORD flags) {
  (void)flags;
  Initialize(section, spinCount);
  return TRUE;
}

DWORD WINAPI SetCriticalSectionSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
  ULONG_PTR previous = __atomic_exchange_n(&section->SpinCount, spinCount & kSpinCountMask, __ATOMIC_RELAXED);
  return static_cast<DWORD>(previous);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  HANDLE self = OwnerValue(GetCurrentThreadId());
  if (Owner(section) == self) {
    __atomic_store_n(&section->RecursionCount, section->RecursionCount + 1, __ATOMIC_RELAXED);
    return;
  }
  __atomic_add_fetch(&section->LockCount, 1, __ATOMIC_RELAXED);
  Take(section);
  BecomeOwner(section, self);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  HANDLE self = OwnerValue(GetCurrentThreadId());
  if (Owner(section) == self) {
    __atomic_store_n(&section->RecursionCount, section->RecursionCount + 1, __ATOMIC_RELAXED);
    return TRUE;
  }
  if (!TryTake(section)) return FALSE;
  __atomic_add_fetch(&section->LockCount, 1, __ATOMIC_RELAXED);
  BecomeOwner(section, self);
  return TRUE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  HANDLE self = OwnerValue(GetCurrentThreadId());
  if (Owner(section) != self) return;
  LONG depth = section->RecursionCount - 1;
  __atomic_store_n(&section->RecursionCount, depth, __ATOMIC_RELAXED);
  if (depth > 0) return;
  __atomic_store_n(&section->OwningThread, static_cast<HANDLE>(nullptr), __ATOMIC_RELAXED);
  __atomic_sub_fetch(&section->LockCount, 1, __ATOMIC_RELAXED);
  Give(section);
}

// Nothing is held outside the structure; clearing it makes a later use of the deleted section find
// it free rather than owned by a thread that is gone.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  memset(static_cast<void*>(section), 0, sizeof(*section));
  section->LockCount = -1;
}
