#include <gtest/gtest.h>

#include <thread>

#include "plat/sync.h"

namespace {

// What another thread can take while this thread holds the lock in a mode.
struct OtherThreadCan {
  bool shared;
  bool exclusive;
};

OtherThreadCan Probe(PSRWLOCK lock) {
  OtherThreadCan can{};
  std::thread([&] {
    can.shared = TryAcquireSRWLockShared(lock) != 0;
    if (can.shared) ReleaseSRWLockShared(lock);
    can.exclusive = TryAcquireSRWLockExclusive(lock) != 0;
    if (can.exclusive) ReleaseSRWLockExclusive(lock);
  }).join();
  return can;
}

SRWLOCK g_static = SRWLOCK_INIT;

TEST(SRWLockTest, ReadersShareAndAWriterExcludesEveryone) {
  SRWLOCK lock;
  InitializeSRWLock(&lock);
  OtherThreadCan freeLock = Probe(&lock);
  EXPECT_TRUE(freeLock.shared);
  EXPECT_TRUE(freeLock.exclusive);

  AcquireSRWLockShared(&lock);
  OtherThreadCan whileRead = Probe(&lock);
  EXPECT_TRUE(whileRead.shared);
  EXPECT_FALSE(whileRead.exclusive);
  ReleaseSRWLockShared(&lock);

  AcquireSRWLockExclusive(&lock);
  OtherThreadCan whileWritten = Probe(&lock);
  EXPECT_FALSE(whileWritten.shared);
  EXPECT_FALSE(whileWritten.exclusive);
  ReleaseSRWLockExclusive(&lock);

  OtherThreadCan released = Probe(&lock);
  EXPECT_TRUE(released.shared);
  EXPECT_TRUE(released.exclusive);
}

// A statically zeroed lock works without an initialisation call.
TEST(SRWLockTest, AStaticLockIsReadyWithoutInitialisation) {
  AcquireSRWLockExclusive(&g_static);
  EXPECT_FALSE(Probe(&g_static).shared);
  ReleaseSRWLockExclusive(&g_static);
  EXPECT_TRUE(Probe(&g_static).exclusive);
}

// A waiting writer gets the lock once the last of several readers lets go.
TEST(SRWLockTest, AWriterWaitsForTheLastReader) {
  SRWLOCK lock = SRWLOCK_INIT;
  AcquireSRWLockShared(&lock);
  AcquireSRWLockShared(&lock);
  bool written = false;
  std::thread writer([&] {
    AcquireSRWLockExclusive(&lock);
    written = true;
    ReleaseSRWLockExclusive(&lock);
  });
  ReleaseSRWLockShared(&lock);
  ReleaseSRWLockShared(&lock);
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
