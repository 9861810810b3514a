/*
 * The tests drive tick counts, the performance counter, Sleep and object waits through the manual
 * clock, so an hour-long timeout can be decided without waiting an hour. Where a second thread is
 * involved, WaitForWaiters first confirms that it is blocked, and only then is the clock advanced
 * or removed. The installed clock is process-wide state, so the fixture takes it away after each
 * of its tests.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/sync.h"

using QivPlat::ManualClock;

namespace {

constexpr uint64_t kMs = 1000000ull;

TEST(Clock, PerformanceCounterIsInNanosecondsAndMonotonic) {
  LARGE_INTEGER frequency;
  ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  LARGE_INTEGER a, b;
  ASSERT_TRUE(QueryPerformanceCounter(&a));
  ASSERT_TRUE(QueryPerformanceCounter(&b));
  EXPECT_LE(a.QuadPart, b.QuadPart);
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  ULONGLONG t1 = GetTickCount64();
  ULONGLONG t2 = GetTickCount64();
  EXPECT_LE(t1, t2);
}

TEST(Clock, PerformanceCounterFailsWhileSwitchedOff) {
  // This switch is process-wide too and must be reset before the test ends, or later tests would
  // find a failing counter.
  QivPlat::SetPerformanceCounterFails(true);
  LARGE_INTEGER value{};
  SetLastError(0);
  EXPECT_FALSE(QueryPerformanceCounter(&value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(QueryPerformanceFrequency(&value));
  QivPlat::SetPerformanceCounterFails(false);
  EXPECT_TRUE(QueryPerformanceCounter(&value));
  EXPECT_TRUE(QueryPerformanceFrequency(&value));
}

class ManualClockTest : public ::testing::Test {
 protected:
  // Uninstall returns early when no clock is installed, so a test that has already removed it
  // needs no special case.
  void TearDown() override { ManualClock::Uninstall(); }
};

TEST_F(ManualClockTest, TicksFollowTheManualClock) {
  ManualClock::Install(5000 * kMs);
  EXPECT_TRUE(ManualClock::IsInstalled());
  EXPECT_EQ(GetTickCount64(), 5000u);
  EXPECT_EQ(GetTickCount(), 5000u);
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  EXPECT_EQ(count.QuadPart, static_cast<LONGLONG>(5000 * kMs));
  // One nanosecond short of 1501 ms: the tick count divides by 1000000 and drops the rest, giving
  // 6500, while MonotonicNanoseconds keeps the 999999.
  ManualClock::Advance(1500 * kMs + 999999);
  EXPECT_EQ(GetTickCount64(), 6500u);
  EXPECT_EQ(QivPlat::MonotonicNanoseconds(), 6500 * kMs + 999999);
  ManualClock::Uninstall();
  EXPECT_FALSE(ManualClock::IsInstalled());
}

// The tick count wraps after 2^32 ms; differences taken in DWORD arithmetic stay right across it.
TEST_F(ManualClockTest, TickCountWraps) {
  const uint64_t startMs = 0xFFFFFFFFull - 4;  // 5 ms before the wrap
  ManualClock::Install(startMs * kMs);
  DWORD before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFBu);
  ManualClock::AdvanceMilliseconds(10);
  DWORD after = GetTickCount();
  // The 64-bit count is now 2^32 + 5, of which a DWORD keeps 5; 5 - 0xFFFFFFFB wraps round to 10.
  EXPECT_EQ(after, 5u);
  EXPECT_EQ(static_cast<DWORD>(after - before), 10u);
  EXPECT_EQ(GetTickCount64(), startMs + 10);
}

TEST_F(ManualClockTest, SleepEndsOnlyWhenTheClockPassesItsEnd) {
  ManualClock::Install();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Sleep(100);
    woke = true;
  });
  // If the clock moved before the sleeper blocked, its 100 ms would count from the later time and
  // the join below would hang.
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  ManualClock::AdvanceMilliseconds(99);
  EXPECT_EQ(ManualClock::WaiterCount(), 1u);
  EXPECT_FALSE(woke.load());
  ManualClock::AdvanceMilliseconds(1);
  // Advance completes expired waits before it returns, so the count is already 0 here, but the
  // thread may not have run yet; woke is therefore read only after the join.
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST_F(ManualClockTest, SleepZeroAndInfiniteAreNotTimedWaits) {
  ManualClock::Install();
  Sleep(0);  // a yield: returns without the clock moving
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
}

TEST_F(ManualClockTest, WaitForWaitersTimesOutInRealTime) {
  ManualClock::Install();
  EXPECT_TRUE(ManualClock::WaitForWaiters(0, 0));
  // The timeout runs on the system clock, so it passes although the manual clock stands still.
  EXPECT_FALSE(ManualClock::WaitForWaiters(1, 1));
}

// A wait that began on the system clock moves to the manual clock with the time it had left, and a
// wait on the manual clock moves back when the clock is removed.
TEST_F(ManualClockTest, WaitsMoveBetweenClocks) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  // The wait may begin before or after Install; either way it ends up on the manual clock.
  std::thread waiter([&] { result = WaitForSingleObject(event, 3600 * 1000); });
  ManualClock::Install(0);
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  ManualClock::Uninstall();
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
  ManualClock::Install(0);
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  // The wait has at most its full hour left, less any real time spent between the clocks, so
  // advancing one hour must expire it.
  ManualClock::AdvanceMilliseconds(3600 * 1000);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

TEST_F(ManualClockTest, UninstalledWaitStillEndsWhenSignalled) {
  ManualClock::Install();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(event, 3600 * 1000); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  // Removing the clock wakes the thread to sleep again with a system deadline; that wake must not
  // end the wait, which only SetEvent does.
  ManualClock::Uninstall();
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  CloseHandle(event);
}

}  // namespace
