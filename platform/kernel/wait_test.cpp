/*
 * Exercises events and the wait functions, many of them with a manual clock in place of real time.
 * The typical clock test starts threads that block in timed waits, uses WaitForWaiters to know
 * that they are blocked, then sets events or advances the clock. WaiterCount can be checked right
 * after a set because a completed wait leaves the clock's count under the dispatcher lock, before
 * its thread runs again. The later tests use infinite waits between threads, or a forked child, to
 * look for lost or misdirected wake-ups.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"

using QivPlat::ManualClock;

namespace {

constexpr DWORD kLong = 3600 * 1000;  // a timed wait that only the manual clock ends

// Waits run with the manual clock installed, so a test can tell "still blocked" (the thread is still
// counted as a timed waiter) from "released" without sleeping.
class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override { ManualClock::Install(); }
  void TearDown() override {
    ManualClock::Uninstall();
    for (HANDLE h : handles_) CloseHandle(h);
  }
  // Creates an unnamed event that TearDown closes, so a test must not close it itself. A failed
  // creation is reported, but the null handle is still returned.
  HANDLE Event(bool manualReset, bool initial) {
    HANDLE h = CreateEventW(nullptr, manualReset, initial, nullptr);
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }
  // A zero time-out never blocks, but it is a real wait: polling a set auto-reset event resets it.
  static DWORD Poll(HANDLE h) { return WaitForSingleObject(h, 0); }

  std::vector<HANDLE> handles_;
};

// Threads that each make one timed wait and keep its result.
class Waiters {
 public:
  // Starts count threads that each run their own copy of wait. Whatever wait captures by reference
  // must outlive the threads, so the tests declare such arrays before the Waiters.
  template <class F>
  void Start(int count, F wait) {
    for (int i = 0; i < count; ++i) {
      std::atomic<DWORD>& slot = results_.emplace_back(0xDEAD);  // a deque never moves its elements
      threads_.emplace_back([&slot, wait] { slot = wait(); });
    }
  }
  // Blocks until each wait has ended, so a test releases or times out its waiters first. Results
  // come back in starting order, and the thread list is cleared so that the destructor does not
  // join twice.
  std::vector<DWORD> Join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::vector<DWORD> out;
    for (auto& r : results_) out.push_back(r.load());
    return out;
  }
  // Covers a test that did not call Join: destroying a std::thread that is still joinable ends the
  // program.
  ~Waiters() {
    for (auto& t : threads_) t.join();
  }

 private:
  std::vector<std::thread> threads_;
  std::deque<std::atomic<DWORD>> results_;
};

size_t CountOf(const std::vector<DWORD>& results, DWORD value) {
  size_t n = 0;
  for (DWORD r : results) n += r == value;
  return n;
}

TEST_F(WaitTest, ManualResetStaysSignalledUntilReset) {
  HANDLE e = Event(true, false);
  EXPECT_EQ(Poll(e), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(SetEvent(e));
  EXPECT_EQ(Poll(e), WAIT_OBJECT_0);
  EXPECT_EQ(Poll(e), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(e));
  EXPECT_EQ(Poll(e), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Poll(Event(true, true)), WAIT_OBJECT_0);
}

TEST_F(WaitTest, AutoResetIsConsumedByOneWait) {
  HANDLE e = Event(false, true);
  EXPECT_EQ(Poll(e), WAIT_OBJECT_0);
  EXPECT_EQ(Poll(e), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(e);
  SetEvent(e);  // does not count
  EXPECT_EQ(Poll(e), WAIT_OBJECT_0);
  EXPECT_EQ(Poll(e), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(WaitTest, AutoResetReleasesOneWaiterPerSet) {
  HANDLE e = Event(false, false);
  Waiters waiters;
  waiters.Start(5, [e] { return WaitForSingleObject(e, kLong); });
  // Without this the set could come before some waits had begun, and the counts below would vary.
  ASSERT_TRUE(ManualClock::WaitForWaiters(5));
  SetEvent(e);
  EXPECT_EQ(ManualClock::WaiterCount(), 4u);
  EXPECT_EQ(Poll(e), static_cast<DWORD>(WAIT_TIMEOUT));  // the waiter took it, not the poll
  SetEvent(e);
  EXPECT_EQ(ManualClock::WaiterCount(), 3u);
  // Two sets released two of the five waiters; advancing by the full time-out ends the other
  // three.
  ManualClock::AdvanceMilliseconds(kLong);
  std::vector<DWORD> results = waiters.Join();
  EXPECT_EQ(CountOf(results, WAIT_OBJECT_0), 2u);
  EXPECT_EQ(CountOf(results, WAIT_TIMEOUT), 3u);
}

TEST_F(WaitTest, ManualResetReleasesEveryWaiter) {
  HANDLE e = Event(true, false);
  Waiters waiters;
  waiters.Start(5, [e] { return WaitForSingleObject(e, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(5));
  SetEvent(e);
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
  EXPECT_EQ(CountOf(waiters.Join(), WAIT_OBJECT_0), 5u);
  EXPECT_EQ(Poll(e), WAIT_OBJECT_0);
}

TEST_F(WaitTest, PulseReleasesTheWaitersOfThatMomentAndLeavesTheEventReset) {
  HANDLE manual = Event(true, false);
  HANDLE automatic = Event(false, false);
  Waiters onManual, onAuto;
  onManual.Start(3, [manual] { return WaitForSingleObject(manual, kLong); });
  onAuto.Start(3, [automatic] { return WaitForSingleObject(automatic, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(6));
  PulseEvent(manual);
  // The pulse of the manual-reset event releases its three waiters, from 6 to 3; the auto-reset
  // one then releases a single waiter, from 3 to 2.
  EXPECT_EQ(ManualClock::WaiterCount(), 3u);
  PulseEvent(automatic);
  EXPECT_EQ(ManualClock::WaiterCount(), 2u);
  EXPECT_EQ(Poll(manual), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Poll(automatic), static_cast<DWORD>(WAIT_TIMEOUT));
  ManualClock::AdvanceMilliseconds(kLong);
  EXPECT_EQ(CountOf(onManual.Join(), WAIT_OBJECT_0), 3u);
  EXPECT_EQ(CountOf(onAuto.Join(), WAIT_OBJECT_0), 1u);
  PulseEvent(manual);  // nobody waits: nothing stays set
  EXPECT_EQ(Poll(manual), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(WaitTest, TimesOutExactlyAtItsDeadline) {
  HANDLE e = Event(false, false);
  Waiters waiters;
  waiters.Start(1, [e] { return WaitForSingleObject(e, 500); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  // One millisecond short of 500 leaves the wait blocked; the last one reaches the deadline
  // exactly and ends it.
  ManualClock::AdvanceMilliseconds(499);
  EXPECT_EQ(ManualClock::WaiterCount(), 1u);
  ManualClock::AdvanceMilliseconds(1);
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
  EXPECT_EQ(waiters.Join()[0], static_cast<DWORD>(WAIT_TIMEOUT));
  // A set after the time-out stays for the next waiter.
  SetEvent(e);
  EXPECT_EQ(Poll(e), WAIT_OBJECT_0);
}

TEST_F(WaitTest, ZeroTimeoutPollsWithoutTheClock) {
  HANDLE e = Event(false, false);
  EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE both[] = {e, Event(true, true)};
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // A zero time-out returns before a wait is registered with the clock.
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
}

TEST_F(WaitTest, InfiniteWaitIsNotEndedByTheClock) {
  HANDLE e = Event(false, false);
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = WaitForSingleObject(e, INFINITE); });
  // An infinite wait is not counted by the clock, so the test cannot know whether the thread
  // already blocks. Both orders work: a set that comes first stays until the wait takes it.
  ManualClock::AdvanceMilliseconds(kLong);
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(WaitTest, AnyGivesTheLowestSignalledIndexAndConsumesOnlyIt) {
  HANDLE e[4] = {Event(false, false), Event(false, false), Event(false, false), Event(true, false)};
  // Set in the order 2, 1, 3 to show that the array index decides, not the time of the set.
  SetEvent(e[2]);
  SetEvent(e[1]);
  SetEvent(e[3]);
  EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, kLong), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(Poll(e[1]), static_cast<DWORD>(WAIT_TIMEOUT));
  // Event 2 was left set by the first wait and is taken by this poll, so only the manual-reset
  // event 3 remains for the next wait.
  EXPECT_EQ(Poll(e[2]), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, kLong), WAIT_OBJECT_0 + 3);
}

TEST_F(WaitTest, BlockedAnyWaitReportsTheObjectThatWasSet) {
  HANDLE e[3] = {Event(false, false), Event(false, false), Event(false, false)};
  Waiters waiters;
  waiters.Start(1, [&e] { return WaitForMultipleObjects(3, e, FALSE, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  SetEvent(e[2]);
  EXPECT_EQ(waiters.Join()[0], WAIT_OBJECT_0 + 2);
  EXPECT_EQ(Poll(e[2]), static_cast<DWORD>(WAIT_TIMEOUT));
}

// A wait for all takes nothing until it can take everything: the auto-reset event that is already
// set stays available to other waits meanwhile.
TEST_F(WaitTest, AllIsAllOrNothing) {
  HANDLE a = Event(false, true);
  HANDLE b = Event(false, false);
  HANDLE both[] = {a, b};
  Waiters waiters;
  waiters.Start(1, [&both] { return WaitForMultipleObjects(2, both, TRUE, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  EXPECT_EQ(Poll(a), WAIT_OBJECT_0);  // not consumed by the blocked wait for all
  SetEvent(b);
  EXPECT_EQ(ManualClock::WaiterCount(), 1u);  // a is gone now, so still blocked
  // b has stayed set, since the blocked wait took nothing; setting a again makes both ready, and
  // both are consumed together.
  SetEvent(a);
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
  EXPECT_EQ(waiters.Join()[0], WAIT_OBJECT_0);
  EXPECT_EQ(Poll(a), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Poll(b), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(WaitTest, AllThatTimesOutLeavesItsObjectsAlone) {
  HANDLE a = Event(false, true);
  HANDLE b = Event(false, false);
  HANDLE both[] = {a, b};
  Waiters waiters;
  waiters.Start(1, [&both] { return WaitForMultipleObjects(2, both, TRUE, 500); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  ManualClock::AdvanceMilliseconds(500);
  EXPECT_EQ(waiters.Join()[0], static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(Poll(a), WAIT_OBJECT_0);
}

// Two waits for all over one shared auto-reset event: only one of them can have it.
TEST_F(WaitTest, AllWaitsCompeteForASharedAutoResetEvent) {
  HANDLE shared = Event(false, false);
  HANDLE own1 = Event(true, true);
  HANDLE own2 = Event(true, true);
  // The shared event sits at index 1 in one wait and 0 in the other, so the test does not depend
  // on its position.
  HANDLE first[] = {own1, shared};
  HANDLE second[] = {shared, own2};
  Waiters waiters;
  waiters.Start(1, [&first] { return WaitForMultipleObjects(2, first, TRUE, kLong); });
  waiters.Start(1, [&second] { return WaitForMultipleObjects(2, second, TRUE, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(2));
  SetEvent(shared);
  // The own events are manual-reset and stay set; each set of the shared one therefore completes
  // exactly one wait.
  EXPECT_EQ(ManualClock::WaiterCount(), 1u);
  SetEvent(shared);
  EXPECT_EQ(ManualClock::WaiterCount(), 0u);
}

TEST_F(WaitTest, BadArgumentsFail) {
  HANDLE e = Event(true, true);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  struct Case {
    DWORD count;
    const HANDLE* handles;
    BOOL all;
  };
  const Case cases[] = {
      {0, many.data(), FALSE},
      {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE},
      {1, nullptr, FALSE},
      {2, many.data(), TRUE},  // one object twice in a wait for all
  };
  for (const Case& c : cases) {
    // Cleared each time, so an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED) << c.count;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.count;
  }
  // The same object twice in a wait for any is fine, and so are 64 handles.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  // The first handle is good and the second is not: one bad handle fails the whole wait, even
  // though e is already set.
  HANDLE withClosed[] = {e, reinterpret_cast<HANDLE>(0x40000)};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WaitTest, WaitKeepsAnObjectWhoseHandleIsClosed) {
  // Made directly rather than with Event, because the test closes e itself and leaves just the
  // duplicate to TearDown.
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  handles_.push_back(copy);
  Waiters waiters;
  waiters.Start(1, [e] { return WaitForSingleObject(e, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  // The wait holds its own reference to the object, so closing the handle it was given does not
  // end it, and a set through the duplicate still reaches it.
  CloseHandle(e);
  SetEvent(copy);
  EXPECT_EQ(waiters.Join()[0], WAIT_OBJECT_0);
}

TEST(Events, CreateClearsTheLastError) {
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(e);
}

TEST(Events, SameNameOpensTheSameEvent) {
  SetLastError(ERROR_ACCESS_DENIED);
  HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"qivplat-test-shared");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, "qivplat-test-shared");  // its arguments are ignored
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(first, second);
  // The existing event keeps its unset state; the TRUE for initially set in the second call has no
  // effect.
  EXPECT_EQ(WaitForSingleObject(second, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(first);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);  // manual reset, as first created
  HANDLE local = CreateEventW(nullptr, FALSE, FALSE, u"Local\\qivplat-test-shared");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, u"qivplat-test-other");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  for (HANDLE h : {first, second, local, other}) CloseHandle(h);

  // Once every handle is closed the name is free again.
  HANDLE fresh = CreateEventW(nullptr, FALSE, FALSE, u"qivplat-test-shared");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Unset, and so a new event: the old one was last left set.
  EXPECT_EQ(WaitForSingleObject(fresh, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(fresh);
}

TEST(Events, CreateExTakesFlags) {
  HANDLE e = CreateEventExW(nullptr, nullptr, CREATE_EVENT_MANUAL_RESET | CREATE_EVENT_INITIAL_SET, EVENT_ALL_ACCESS);
  ASSERT_NE(e, nullptr);
  // Two successful polls show both flags at work: the event starts set and is not consumed.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  CloseHandle(e);
  SetLastError(0);
  EXPECT_EQ(CreateEventExW(nullptr, nullptr, 0x100, EVENT_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Two threads hand a turn back and forth through two auto-reset events: a lost wake-up hangs it, a
// double release breaks the alternation.
TEST(Events, PingPongLosesNoWakeUp) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  constexpr int kRounds = 20000;
  std::atomic<int> turn{0};
  bool ordered = true;
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForSingleObject(ping, INFINITE) != WAIT_OBJECT_0) ordered = false;
      // turn counts the moves of both threads. In round i the main thread must see 2i and this one
      // 2i + 1, so round 3 goes 6, 7, and all rounds end at 40000.
      if (turn.fetch_add(1) != 2 * i + 1) ordered = false;
      SetEvent(pong);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    if (turn.fetch_add(1) != 2 * i) ordered = false;
    SetEvent(ping);
    if (WaitForSingleObject(pong, INFINITE) != WAIT_OBJECT_0) ordered = false;
  }
  other.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(turn.load(), 2 * kRounds);
  CloseHandle(ping);
  CloseHandle(pong);
}

// Several producers set one auto-reset event after each item, consumers take items with waits for
// any of it and a stop event: every item is taken exactly once.
TEST(Events, ConsumersDrainEveryItem) {
  HANDLE ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  constexpr int kItems = 20000;
  std::atomic<int> queued{0}, taken{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 4; ++c) {
    consumers.emplace_back([&] {
      // stop is at index 0, so WAIT_OBJECT_0 below means stop even when ready is set too.
      HANDLE both[] = {stop, ready};
      for (;;) {
        int q = queued.load();
        // Takes one item only while the count is above zero; a failed exchange reloads q, so two
        // consumers never take the same one.
        while (q > 0 && !queued.compare_exchange_weak(q, q - 1)) {
        }
        if (q > 0) {
          taken.fetch_add(1);
          // Keeps draining before it waits, since sets of an event that is already set merge and
          // one wake-up may stand for several items.
          continue;
        }
        if (WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 && queued.load() == 0) return;
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < kItems / 2; ++i) {
        // The item is counted before the set, so the consumer that wakes can find it.
        queued.fetch_add(1);
        SetEvent(ready);
      }
    });
  }
  for (auto& t : producers) t.join();
  while (taken.load() < kItems) Sleep(0);
  // Manual-reset, so one set ends all four consumers; it comes after the last item is taken.
  SetEvent(stop);
  for (auto& t : consumers) t.join();
  EXPECT_EQ(taken.load(), kItems);
  CloseHandle(ready);
  CloseHandle(stop);
}

TEST(Events, ForkedChildDoesNotSpendSignalsOnTheParentsWaiters) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  ManualClock::Install();
  std::thread waiter([&] { result = WaitForSingleObject(e, kLong); });
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The waiter's thread does not exist in the child, whose fork handler has unlinked its wait.
    // The set therefore stays for the child's own poll, which then succeeds and gives exit code 0.
    SetEvent(e);
    _exit(WaitForSingleObject(e, 0) == WAIT_OBJECT_0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The clock is never advanced, so this set is what releases the parent's waiter.
  SetEvent(e);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  ManualClock::Uninstall();
  CloseHandle(e);
}

}  // namespace
