// The layer's one monotonic clock: tick counts, the performance counter, Sleep and the manual clock
// of tests.
#include "plat/clock.h"

#include <sched.h>

#include <atomic>

#include "plat/error.h"
#include "kernel/waitable.h"

namespace QivPlat {
namespace {

// Written under the dispatcher lock; read without it by the clock readers.
std::atomic<bool> g_manualInstalled;
std::atomic<uint64_t> g_manualNow;

}  // namespace

bool ManualClockInstalledLocked() { return g_manualInstalled.load(std::memory_order_relaxed); }
uint64_t ManualClockNowLocked() { return g_manualNow.load(std::memory_order_relaxed); }

uint64_t MonotonicNanoseconds() {
  if (g_manualInstalled.load(std::memory_order_acquire)) return g_manualNow.load(std::memory_order_acquire);
  return SystemMonotonicNanoseconds();
}

// Waits already blocked on the system clock move to the manual clock with the time they had left, so
// that a thread which began waiting before the test installed the clock cannot time out behind its
// back.
void ManualClock::Install(uint64_t startNs) {
  DispatcherLock lock;
  if (g_manualInstalled.load(std::memory_order_relaxed)) {
    // Setting the clock again keeps what each wait has left.
    uint64_t oldNow = g_manualNow.load(std::memory_order_relaxed);
    for (WaitBlock* block = FirstManualClockWaitLocked(); block; block = block->clockNext) {
      block->deadline = startNs + (block->deadline > oldNow ? block->deadline - oldNow : 0);
    }
    g_manualNow.store(startNs, std::memory_order_release);
    return;
  }
  uint64_t systemNow = SystemMonotonicNanoseconds();
  g_manualNow.store(startNs, std::memory_order_release);
  g_manualInstalled.store(true, std::memory_order_release);
  for (WaitBlock* block = FirstActiveWaitLocked(); block; block = block->activeNext) {
    if (block->done || !block->timed || block->onManualClock) continue;
    uint64_t left = block->deadline > systemNow ? block->deadline - systemNow : 0;
    if (left == 0) {
      CompleteWaitLocked(block, WAIT_TIMEOUT);
      continue;
    }
    block->deadline = startNs + left;
    AddToManualClockLocked(block);
    // Wakes the thread so that it sleeps again without its system-clock deadline.
    block->futex.fetch_add(1, std::memory_order_release);
    FutexWake(&block->futex, 1);
  }
}

void ManualClock::Uninstall() {
  DispatcherLock lock;
  if (!g_manualInstalled.load(std::memory_order_relaxed)) return;
  uint64_t manualNow = g_manualNow.load(std::memory_order_relaxed);
  uint64_t systemNow = SystemMonotonicNanoseconds();
  g_manualInstalled.store(false, std::memory_order_release);
  while (WaitBlock* block = FirstManualClockWaitLocked()) {
    uint64_t left = block->deadline > manualNow ? block->deadline - manualNow : 0;
    RemoveFromManualClockLocked(block);
    block->deadline = systemNow + left;
    block->futex.fetch_add(1, std::memory_order_release);
    FutexWake(&block->futex, 1);
  }
}

bool ManualClock::IsInstalled() { return g_manualInstalled.load(std::memory_order_acquire); }

void ManualClock::Advance(uint64_t nanoseconds) {
  DispatcherLock lock;
  if (!g_manualInstalled.load(std::memory_order_relaxed)) return;
  uint64_t now = g_manualNow.load(std::memory_order_relaxed) + nanoseconds;
  g_manualNow.store(now, std::memory_order_release);
  for (WaitBlock* block = FirstManualClockWaitLocked(); block;) {
    WaitBlock* next = block->clockNext;  // completing removes the block from the list
    if (block->deadline <= now) CompleteWaitLocked(block, WAIT_TIMEOUT);
    block = next;
  }
}

bool ManualClock::WaitForWaiters(unsigned count, unsigned timeoutMs) {
  uint64_t deadline = SystemMonotonicNanoseconds() + static_cast<uint64_t>(timeoutMs) * 1000000ull;
  std::atomic<uint32_t>& signal = ManualClockWaiterSignal();
  for (;;) {
    uint32_t seen;
    {
      DispatcherLock lock;
      if (ManualClockWaiterCountLocked() >= count) return true;
      seen = signal.load(std::memory_order_acquire);
    }
    if (SystemMonotonicNanoseconds() >= deadline) return false;
    FutexWaitUntil(&signal, seen, deadline);
  }
}

unsigned ManualClock::WaiterCount() {
  DispatcherLock lock;
  return ManualClockWaiterCountLocked();
}

}  // namespace QivPlat

namespace {
std::atomic<bool> g_performanceCounterFails{false};
}

void QivPlat::SetPerformanceCounterFails(bool fails) { g_performanceCounterFails.store(fails); }

using namespace QivPlat;

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(MonotonicNanoseconds() / 1000000ull); }

ULONGLONG WINAPI GetTickCount64() { return MonotonicNanoseconds() / 1000000ull; }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (g_performanceCounterFails.load()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  count->QuadPart = static_cast<LONGLONG>(MonotonicNanoseconds());
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (g_performanceCounterFails.load()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  frequency->QuadPart = 1000000000;
  return TRUE;
}

// A sleep is a wait for no object. INFINITE never returns, as on Windows.
void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  WaitForObjects(nullptr, 0, false, milliseconds);
}

// Linux does not tell whether another thread ran, so a yield always counts as one.
BOOL WINAPI SwitchToThread() {
  sched_yield();
  return TRUE;
}
