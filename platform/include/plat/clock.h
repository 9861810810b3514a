// Ticks, the performance counter and Sleep, all on the process's single monotonic clock.
//
// Every tick count, Sleep and timed wait of the layer reads one clock. Normally that is the system's
// monotonic clock; a test installs the manual clock and moves it with Advance, so that no test sleeps
// to see a time-out. While the manual clock is installed, a timed wait ends when the clock has been
// advanced past its deadline (or when its object is signalled), and Sleep returns when the clock has
// been advanced past its end.
#pragma once

#include "plat/types.h"

extern "C" {
QIVPLAT_API DWORD WINAPI GetTickCount();  // milliseconds, wraps after 49.7 days
QIVPLAT_API ULONGLONG WINAPI GetTickCount64();
QIVPLAT_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);    // nanoseconds
QIVPLAT_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 10^9
QIVPLAT_API void WINAPI Sleep(DWORD milliseconds);  // 0 gives up the rest of the time slice
QIVPLAT_API BOOL WINAPI SwitchToThread();
}

namespace QivPlat {

// The monotonic clock in nanoseconds (the manual clock's time while it is installed).
QIVPLAT_API uint64_t MonotonicNanoseconds();

// For tests of callers that must cope with a machine without a performance counter: while set,
// QueryPerformanceCounter and QueryPerformanceFrequency fail with ERROR_NOT_SUPPORTED.
QIVPLAT_API void SetPerformanceCounterFails(bool fails);

// The hand-moved clock of tests. Install and Uninstall are for a single test thread; Advance and
// WaitForWaiters may be called from any thread.
class QIVPLAT_API ManualClock {
 public:
  // Replaces the system clock from now on; the manual clock starts at startNs.
  static void Install(uint64_t startNs = 1000000000ull);
  // Returns to the system clock; wakes every waiter, which then waits on real time again.
  static void Uninstall();
  static bool IsInstalled();
  // Moves the clock forward and wakes the timed waits and sleeps whose deadlines have passed.
  static void Advance(uint64_t nanoseconds);
  static void AdvanceMilliseconds(uint64_t milliseconds) { Advance(milliseconds * 1000000ull); }
  // Blocks, in real time, until at least count threads are in a timed wait or Sleep on the manual
  // clock, or until timeoutMs of real time have passed; returns whether they are.
  static bool WaitForWaiters(unsigned count, unsigned timeoutMs = 10000);
  // Threads now in a timed wait or Sleep on the manual clock.
  static unsigned WaiterCount();
};

}  // namespace QivPlat
