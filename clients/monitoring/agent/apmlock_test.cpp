// The agent's lock while a test's manual clock stands still.
#include "clients/monitoring/agent/apmlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "plat/clock.h"

namespace {

// A thread that finds the lock taken gets it once it is let go, though the clock never moves. A
// pause between tries on the layer's clock would leave it asleep on that clock, where it is counted.
TEST(ApmSpinLock, AWaiterTakesTheLockWhileTheManualClockStandsStill) {
  QivPlat::ManualClock::Install();
  const unsigned before = QivPlat::ManualClock::WaiterCount();
  Monitoring::ApmSpinLock lock;
  lock.Lock();
  std::atomic<bool> trying{false}, taken{false};
  std::thread waiter([&] {
    trying = true;
    lock.Lock();
    taken = true;
    lock.Unlock();
  });
  while (!trying.load()) std::this_thread::yield();
  // Real time for the waiter to find the lock taken and pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lock.Unlock();
  bool asleepOnTheClock = false;
  while (!taken.load() && !(asleepOnTheClock = QivPlat::ManualClock::WaiterCount() > before)) std::this_thread::yield();
  EXPECT_FALSE(asleepOnTheClock);
  // Wakes a waiter that sleeps on the clock, so that it ends.
  QivPlat::ManualClock::Uninstall();
  waiter.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
