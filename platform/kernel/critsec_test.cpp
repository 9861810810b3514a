/*
 * The tests check critical sections both by their visible fields and by what other threads can do
 * with them. The smaller tests run a second thread and join it at once, so its result and the
 * section's fields are read without a race. The last test puts eight threads on one section and
 * looks for overlapping holds and lost increments.
 */
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/sync.h"
#include "plat/thread.h"

namespace {

// The owner field holds the thread id widened to pointer size, not an open handle, so the expected
// value is built the same way.
HANDLE ThreadValue(DWORD id) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(id)); }

class CriticalSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializeCriticalSection(&cs_); }
  void TearDown() override { DeleteCriticalSection(&cs_); }
  CRITICAL_SECTION cs_;
};

TEST_F(CriticalSectionTest, FreeSectionShowsNoOwner) {
  EXPECT_EQ(cs_.OwningThread, nullptr);
  EXPECT_EQ(cs_.RecursionCount, 0);
  EXPECT_EQ(cs_.LockCount, -1);
}

TEST_F(CriticalSectionTest, RecursionKeepsOwnerAndDepth) {
  EnterCriticalSection(&cs_);
  EnterCriticalSection(&cs_);
  EXPECT_TRUE(TryEnterCriticalSection(&cs_));
  EXPECT_EQ(cs_.OwningThread, ThreadValue(GetCurrentThreadId()));
  EXPECT_EQ(cs_.RecursionCount, 3);
  // LockCount counts threads, not holds: recursive entries return before touching it, so it stays
  // 0 while the depth reaches 3.
  EXPECT_EQ(cs_.LockCount, 0);
  LeaveCriticalSection(&cs_);
  LeaveCriticalSection(&cs_);
  EXPECT_EQ(cs_.RecursionCount, 1);
  EXPECT_EQ(cs_.OwningThread, ThreadValue(GetCurrentThreadId()));
  LeaveCriticalSection(&cs_);
  EXPECT_EQ(cs_.OwningThread, nullptr);
  EXPECT_EQ(cs_.RecursionCount, 0);
  EXPECT_EQ(cs_.LockCount, -1);
}

TEST_F(CriticalSectionTest, OtherThreadCannotTryEnterWhileOwned) {
  EnterCriticalSection(&cs_);
  EnterCriticalSection(&cs_);
  BOOL whileOwned = TRUE;
  // The attempt needs another thread, because the owner's own try would succeed as recursion.
  std::thread([&] { whileOwned = TryEnterCriticalSection(&cs_); }).join();
  EXPECT_FALSE(whileOwned);
  // The import's pattern: release exactly the holds it sees.
  for (LONG depth = cs_.RecursionCount; depth > 0; --depth) LeaveCriticalSection(&cs_);
  BOOL afterRelease = FALSE;
  DWORD ownerSeen = 0;
  std::thread([&] {
    afterRelease = TryEnterCriticalSection(&cs_);
    // Read while the section is still held; leaving clears the owner to null.
    ownerSeen = static_cast<DWORD>(reinterpret_cast<uintptr_t>(cs_.OwningThread));
    if (afterRelease) LeaveCriticalSection(&cs_);
  }).join();
  EXPECT_TRUE(afterRelease);
  EXPECT_NE(ownerSeen, 0u);
  EXPECT_NE(ownerSeen, GetCurrentThreadId());
}

TEST_F(CriticalSectionTest, LeaveByANonOwnerDoesNotRelease) {
  EnterCriticalSection(&cs_);
  std::thread([&] { LeaveCriticalSection(&cs_); }).join();
  EXPECT_EQ(cs_.OwningThread, ThreadValue(GetCurrentThreadId()));
  EXPECT_EQ(cs_.RecursionCount, 1);
  BOOL entered = TRUE;
  // TryEnter by a non-owner depends on the lock word, so this shows that the word stayed taken,
  // not just the owner fields.
  std::thread([&] { entered = TryEnterCriticalSection(&cs_); }).join();
  EXPECT_FALSE(entered);
  LeaveCriticalSection(&cs_);
}

TEST(CriticalSection, SpinCountSetReturnsThePreviousCount) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EXPECT_EQ(cs.SpinCount, 4000u);
  // Each call returns the count it replaces: 4000 here, then 100.
  EXPECT_EQ(SetCriticalSectionSpinCount(&cs, 100), 4000u);
  EXPECT_EQ(SetCriticalSectionSpinCount(&cs, 0), 100u);
  EXPECT_EQ(cs.SpinCount, 0u);
  DeleteCriticalSection(&cs);
}

// Many threads, each entering (sometimes recursively) and incrementing a plain counter: any lapse in
// mutual exclusion loses increments. Run with and without spinning, so both the sleeping path and
// the spinning path are taken.
class CriticalSectionContention : public ::testing::TestWithParam<DWORD> {};

TEST_P(CriticalSectionContention, ExcludesUnderContention) {
  CRITICAL_SECTION cs;
  InitializeCriticalSectionAndSpinCount(&cs, GetParam());
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Adding t shifts the pattern, so threads nest in different rounds: thread 0 at i = 0, 5,
        // 10, thread 1 at i = 4, 9, 14.
        bool nested = (i + t) % 5 == 0;
        // One round in eight polls with TryEnter, which never sleeps, mixing both ways of entering
        // on the same lock word.
        if ((i & 7) == 0) {
          while (!TryEnterCriticalSection(&cs)) std::this_thread::yield();
        } else {
          EnterCriticalSection(&cs);
        }
        if (nested) EnterCriticalSection(&cs);
        // fetch_add returns the earlier value, so anything but 0 means another thread is inside at
        // this moment.
        if (inside.fetch_add(1) != 0) overlap = true;
        counter = counter + 1;
        inside.fetch_sub(1);
        if (nested) LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  // With all threads joined, a word still at 1 or 2 would mean a missed release, and a LockCount
  // other than -1 an unbalanced enter and leave.
  EXPECT_EQ(cs.LockWord, 0);
  EXPECT_EQ(cs.LockCount, -1);
  EXPECT_EQ(cs.OwningThread, nullptr);
  DeleteCriticalSection(&cs);
}

// With 0 a contended enter goes straight to the futex; with 4000 it first retries up to 4000
// times.
INSTANTIATE_TEST_SUITE_P(SpinCounts, CriticalSectionContention, ::testing::Values(0u, 4000u));

}  // namespace
