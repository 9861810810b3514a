// Waitable objects and the dispatcher that blocks and wakes threads on them.
//
// One process-wide dispatcher lock guards the signal state of every waitable object and every wait
// in progress. A waiting thread builds a WaitBlock on its stack and links it to each object it waits
// on; whoever makes an object signalled (SetEvent, and later a mutex release, a semaphore release, a
// thread's end, a message arriving in a queue) calls SatisfyWaitersLocked, which completes the waits
// that can now be satisfied, in the order they began, acquiring their objects for them (an auto-reset
// event is consumed, a mutex would become owned). A completed wait is woken through the futex word in
// its block. Satisfying the wait in the signalling thread, rather than letting the woken thread look
// again, is what lets an auto-reset event release exactly one waiter and PulseEvent release the
// threads that were waiting at that moment.
//
// Time-outs read the layer's one monotonic clock: on the system clock a blocked thread sleeps on the
// futex with an absolute CLOCK_MONOTONIC deadline; on the manual clock it sleeps without one and the
// clock completes its wait with WAIT_TIMEOUT when it is advanced to the deadline.
#pragma once

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "kernel/handle.h"
#include "plat/error.h"
#include "plat/sync.h"

namespace QivPlat {

struct WaitBlock;

struct WaitLink {
  WaitLink* prev;
  WaitLink* next;
  WaitBlock* block;
};

class Waitable : public KernelObject {
 public:
  explicit Waitable(ObjectType type) : KernelObject(type) { waiters_.prev = waiters_.next = &waiters_; }
  bool IsWaitable() const final { return true; }

  // Both under the dispatcher lock. Whether a wait by the thread would be satisfied now (a mutex
  // owned by that thread is, for instance).
  virtual bool IsSignalledForLocked(DWORD threadId) const = 0;
  // Takes the object for a wait of the thread that it satisfies; true when the object is handed over
  // abandoned (WAIT_ABANDONED).
  virtual bool AcquireLocked(DWORD threadId) = 0;

  // Under the dispatcher lock, after the object became signalled.
  void SatisfyWaitersLocked();

  // Whether any wait is linked to the object.
  bool HasWaitersLocked() const { return waiters_.next != &waiters_; }

  void LinkLocked(WaitLink* link);
  static void UnlinkLocked(WaitLink* link);

 private:
  WaitLink waiters_;  // sentinel of a ring in the order waits began
};

struct WaitBlock {
  std::atomic<uint32_t> futex{0};  // bumped on each wake-up
  Waitable* const* objects = nullptr;
  DWORD count = 0;
  bool waitAll = false;
  DWORD threadId = 0;

  bool done = false;
  DWORD result = WAIT_TIMEOUT;

  bool timed = false;
  bool onManualClock = false;
  uint64_t deadline = 0;  // on the system clock or the manual clock, as onManualClock says

  WaitBlock* clockPrev = nullptr;  // in the manual clock's list while onManualClock
  WaitBlock* clockNext = nullptr;
  WaitBlock* activePrev = nullptr;  // in the list of every wait in progress
  WaitBlock* activeNext = nullptr;

  WaitLink links[MAXIMUM_WAIT_OBJECTS];
};

// The dispatcher lock; statically initialised and never destroyed.
void LockDispatcher();
void UnlockDispatcher();
class DispatcherLock {
 public:
  DispatcherLock() { LockDispatcher(); }
  ~DispatcherLock() { UnlockDispatcher(); }
  DispatcherLock(const DispatcherLock&) = delete;
  DispatcherLock& operator=(const DispatcherLock&) = delete;
};

// Waits for any or all of the objects (count may be 0: a plain sleep) for up to milliseconds
// (INFINITE: no limit, 0: a poll). Returns WAIT_OBJECT_0 + index, WAIT_ABANDONED_0 + index or
// WAIT_TIMEOUT. The caller holds a reference to every object for the call.
DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

// The waitable object behind a handle (pseudo handles included), with a reference; null and the last
// error when the handle names none.
Waitable* ReferenceWaitableHandle(HANDLE handle);

// Objects whose state lives in memory shared with other processes (named mutexes and events) are checked and
// taken under one more lock, taken inside the dispatcher lock around every check-and-take; nothing
// while no such object exists in the process (mutex.cpp).
void LockSharedObjectsLocked();
void UnlockSharedObjectsLocked();
// The named events' share of that lock (event.cpp), taken after the mutexes' table.
void LockSharedEventsLocked();
void UnlockSharedEventsLocked();

// Completes a wait under the dispatcher lock and wakes its thread.
void CompleteWaitLocked(WaitBlock* block, DWORD result);

// The manual clock's state, read under the dispatcher lock by the waits and changed under it by
// ManualClock (clock.cpp).
bool ManualClockInstalledLocked();
uint64_t ManualClockNowLocked();
// Every wait in progress, for the clock to move between the system and the manual clock.
WaitBlock* FirstActiveWaitLocked();
void AddToManualClockLocked(WaitBlock* block);
void RemoveFromManualClockLocked(WaitBlock* block);
WaitBlock* FirstManualClockWaitLocked();
unsigned ManualClockWaiterCountLocked();

// The system's monotonic clock in nanoseconds, whatever clock is installed.
inline uint64_t SystemMonotonicNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

// Futex calls on a private word. The timed wait takes an absolute CLOCK_MONOTONIC deadline in
// nanoseconds (FUTEX_WAIT_BITSET measures against CLOCK_MONOTONIC unless told otherwise), so a change
// of the wall clock never shortens or stretches a wait.
inline void FutexWait(void* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
inline void FutexWaitUntil(void* word, uint32_t expected, uint64_t deadlineNs) {
  timespec at;
  at.tv_sec = static_cast<time_t>(deadlineNs / 1000000000ull);
  at.tv_nsec = static_cast<long>(deadlineNs % 1000000000ull);
  syscall(SYS_futex, word, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}
inline void FutexWake(void* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

// Real-time waiting of WaitForWaiters: the word is bumped whenever a wait joins the manual clock.
std::atomic<uint32_t>& ManualClockWaiterSignal();

}  // namespace QivPlat
