// The dispatcher: blocking on waitable objects, satisfying waits when objects are signalled, and the
// wait functions. See waitable.h for the design.
#include <new>

#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "kernel/waitable.h"

namespace QivPlat {
namespace {

pthread_mutex_t g_dispatcherLock = PTHREAD_MUTEX_INITIALIZER;
WaitBlock* g_activeWaits;       // every wait in progress
WaitBlock* g_manualClockWaits;  // the timed ones on the manual clock
unsigned g_manualClockWaitCount;
std::atomic<uint32_t> g_manualClockWaiterSignal;

void AddActiveLocked(WaitBlock* block) {
  block->activePrev = nullptr;
  block->activeNext = g_activeWaits;
  if (g_activeWaits) g_activeWaits->activePrev = block;
  g_activeWaits = block;
}

void RemoveActiveLocked(WaitBlock* block) {
  if (block->activePrev) block->activePrev->activeNext = block->activeNext;
  else g_activeWaits = block->activeNext;
  if (block->activeNext) block->activeNext->activePrev = block->activePrev;
  block->activePrev = block->activeNext = nullptr;
}

// All or nothing: a wait for all takes its objects only when every one of them is signalled for the
// waiting thread, so an auto-reset event among them is not consumed by a wait that goes on blocking.
bool TrySatisfyUnsharedLocked(WaitBlock* block, DWORD* result);

bool TrySatisfyLocked(WaitBlock* block, DWORD* result) {
  LockSharedObjectsLocked();
  const bool satisfied = TrySatisfyUnsharedLocked(block, result);
  UnlockSharedObjectsLocked();
  return satisfied;
}

bool TrySatisfyUnsharedLocked(WaitBlock* block, DWORD* result) {
  if (!block->waitAll) {
    for (DWORD i = 0; i < block->count; ++i) {
      Waitable* object = block->objects[i];
      if (object->IsSignalledForLocked(block->threadId)) {
        bool abandoned = object->AcquireLocked(block->threadId);
        *result = (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        return true;
      }
    }
    return false;
  }
  for (DWORD i = 0; i < block->count; ++i) {
    if (!block->objects[i]->IsSignalledForLocked(block->threadId)) return false;
  }
  bool abandoned = false;
  for (DWORD i = 0; i < block->count; ++i) abandoned |= block->objects[i]->AcquireLocked(block->threadId);
  *result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
  return true;
}

// A child of fork has only the forking thread: the waits of the others would never end, and a
// signal must not be spent on them. Their blocks are still mapped (the child has a copy of every
// stack), so they can be unlinked.
void LockForFork() { pthread_mutex_lock(&g_dispatcherLock); }
void UnlockInParent() { pthread_mutex_unlock(&g_dispatcherLock); }
void UnlockInChild() {
  for (WaitBlock* block = g_activeWaits; block;) {
    WaitBlock* next = block->activeNext;
    for (DWORD i = 0; i < block->count; ++i) Waitable::UnlinkLocked(&block->links[i]);
    block->count = 0;
    block = next;
  }
  g_activeWaits = nullptr;
  g_manualClockWaits = nullptr;
  g_manualClockWaitCount = 0;
  pthread_mutex_unlock(&g_dispatcherLock);
}
__attribute__((constructor)) void RegisterForkHandlers() { pthread_atfork(LockForFork, UnlockInParent, UnlockInChild); }

// What the pseudo handles of the current process and thread wait on: neither ends while the caller
// runs. Allocated once and never freed (the reference taken here is never dropped), so waits on them
// work during static destruction too.
class NeverSignalled final : public Waitable {
 public:
  NeverSignalled() : Waitable(ObjectType::Never) {}
  bool IsSignalledForLocked(DWORD) const override { return false; }
  bool AcquireLocked(DWORD) override { return false; }
};

Waitable* PseudoHandleObject(HANDLE handle) {
  static NeverSignalled* const process = new NeverSignalled;
  static NeverSignalled* const thread = new NeverSignalled;
  Waitable* object = handle == CurrentProcessPseudoHandle() ? process : thread;
  object->AddRef();
  return object;
}

// The waitable object behind a handle, with a reference; null and the last error otherwise.
Waitable* ReferenceWaitable(HANDLE handle) {
  if (IsPseudoHandle(handle)) return PseudoHandleObject(handle);
  KernelObject* object = ReferenceHandle(handle);
  if (!object) return nullptr;
  if (!object->IsWaitable()) {
    object->Release();
    SetInvalidHandleError();
    return nullptr;
  }
  return static_cast<Waitable*>(object);
}

}  // namespace

Waitable* ReferenceWaitableHandle(HANDLE handle) { return ReferenceWaitable(handle); }

void LockDispatcher() { pthread_mutex_lock(&g_dispatcherLock); }
void UnlockDispatcher() { pthread_mutex_unlock(&g_dispatcherLock); }

void Waitable::LinkLocked(WaitLink* link) {
  link->next = &waiters_;
  link->prev = waiters_.prev;
  waiters_.prev->next = link;
  waiters_.prev = link;
}

void Waitable::UnlinkLocked(WaitLink* link) {
  if (!link->next) return;
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->prev = link->next = nullptr;
}

// Completing a wait leaves its links in place (its thread unlinks them), so the walk is not
// disturbed by the waits it completes.
void Waitable::SatisfyWaitersLocked() {
  for (WaitLink* link = waiters_.next; link != &waiters_; link = link->next) {
    WaitBlock* block = link->block;
    if (block->done) continue;
    DWORD result;
    if (TrySatisfyLocked(block, &result)) CompleteWaitLocked(block, result);
  }
}

void CompleteWaitLocked(WaitBlock* block, DWORD result) {
  block->done = true;
  block->result = result;
  // Leaving the manual clock's count at once lets a test that advanced the clock rely on the count.
  if (block->onManualClock) RemoveFromManualClockLocked(block);
  // The wake happens under the lock: the block lives on its thread's stack only until that thread
  // has taken the lock again and seen it done.
  block->futex.fetch_add(1, std::memory_order_release);
  FutexWake(&block->futex, 1);
}

WaitBlock* FirstActiveWaitLocked() { return g_activeWaits; }
WaitBlock* FirstManualClockWaitLocked() { return g_manualClockWaits; }
unsigned ManualClockWaiterCountLocked() { return g_manualClockWaitCount; }
std::atomic<uint32_t>& ManualClockWaiterSignal() { return g_manualClockWaiterSignal; }

void AddToManualClockLocked(WaitBlock* block) {
  block->onManualClock = true;
  block->clockPrev = nullptr;
  block->clockNext = g_manualClockWaits;
  if (g_manualClockWaits) g_manualClockWaits->clockPrev = block;
  g_manualClockWaits = block;
  ++g_manualClockWaitCount;
  g_manualClockWaiterSignal.fetch_add(1, std::memory_order_release);
  FutexWake(&g_manualClockWaiterSignal, INT32_MAX);
}

void RemoveFromManualClockLocked(WaitBlock* block) {
  if (!block->onManualClock) return;
  if (block->clockPrev) block->clockPrev->clockNext = block->clockNext;
  else g_manualClockWaits = block->clockNext;
  if (block->clockNext) block->clockNext->clockPrev = block->clockPrev;
  block->clockPrev = block->clockNext = nullptr;
  block->onManualClock = false;
  --g_manualClockWaitCount;
  g_manualClockWaiterSignal.fetch_add(1, std::memory_order_release);
  FutexWake(&g_manualClockWaiterSignal, INT32_MAX);
}

DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds) {
  WaitBlock block;
  block.objects = objects;
  block.count = count;
  block.waitAll = waitAll;
  block.threadId = GetCurrentThreadId();

  DispatcherLock lock;
  DWORD result;
  if (count > 0 && TrySatisfyLocked(&block, &result)) return result;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  for (DWORD i = 0; i < count; ++i) {
    block.links[i] = WaitLink{nullptr, nullptr, &block};
    objects[i]->LinkLocked(&block.links[i]);
  }
  AddActiveLocked(&block);
  if (milliseconds != INFINITE) {
    block.timed = true;
    uint64_t span = static_cast<uint64_t>(milliseconds) * 1000000ull;
    if (ManualClockInstalledLocked()) {
      block.deadline = ManualClockNowLocked() + span;
      AddToManualClockLocked(&block);
    } else {
      block.deadline = SystemMonotonicNanoseconds() + span;
    }
  }

  while (!block.done) {
    uint32_t seen = block.futex.load(std::memory_order_acquire);
    bool realDeadline = block.timed && !block.onManualClock;
    uint64_t deadline = block.deadline;
    UnlockDispatcher();
    if (realDeadline) FutexWaitUntil(&block.futex, seen, deadline);
    else FutexWait(&block.futex, seen);
    LockDispatcher();
    // The clock may have been swapped meanwhile (ManualClock moves waits between the clocks and
    // wakes them), so the deadline is read again here.
    if (!block.done && block.timed && !block.onManualClock && SystemMonotonicNanoseconds() >= block.deadline) {
      block.done = true;
      block.result = WAIT_TIMEOUT;
    }
  }

  for (DWORD i = 0; i < block.count; ++i) Waitable::UnlinkLocked(&block.links[i]);
  RemoveFromManualClockLocked(&block);
  // A child of fork has already dropped this block from the list (count is 0 then).
  if (block.activePrev || g_activeWaits == &block) RemoveActiveLocked(&block);
  return block.result;
}

}  // namespace QivPlat

using namespace QivPlat;

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Waitable* object = ReferenceWaitable(handle);
  if (!object) return WAIT_FAILED;
  DWORD result = WaitForObjects(&object, 1, false, milliseconds);
  object->Release();
  return result;
}

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Waitable* objects[MAXIMUM_WAIT_OBJECTS];
  DWORD referenced = 0;
  DWORD result = WAIT_FAILED;
  for (; referenced < count; ++referenced) {
    objects[referenced] = ReferenceWaitable(handles[referenced]);
    if (!objects[referenced]) break;
  }
  if (referenced == count) {
    bool repeated = false;
    // Waiting for all of one object twice cannot be satisfied as one acquisition; Windows refuses it.
    if (waitAll) {
      for (DWORD i = 0; i < count && !repeated; ++i) {
        for (DWORD j = i + 1; j < count && !repeated; ++j) repeated = objects[i] == objects[j];
      }
    }
    if (repeated) SetLastError(ERROR_INVALID_PARAMETER);
    else result = WaitForObjects(objects, count, waitAll != FALSE, milliseconds);
  }
  for (DWORD i = 0; i < referenced; ++i) objects[i]->Release();
  return result;
}
