// The application object: the program's facts, the pre-filter, and the waits that dispatch
// messages, timed on the manual clock.
#include "qiv/gui/base/system/app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/msgqueue.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// Throws away, without dispatching, whatever earlier tests left in this thread's queue; leftovers
// would wake waits and upset the message counts.
void Drain() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Records what the pre-filter is offered; consumes everything.
std::vector<UINT> g_offered;
// Holds the flag of the latest call only.
bool g_offeredAll = false;
// Returning true keeps every message from dispatch, so the tests can post plain thread messages
// and need no window.
bool Record(bool allMessages, MSG* message) {
  g_offered.push_back(message->message);
  g_offeredAll = allMessages;
  return true;
}

// Puts the earlier handler back at the end of the scope, also when a failed ASSERT leaves the test
// early. Each instance starts with an empty record.
class PreFilter {
 public:
  explicit PreFilter(MessageHandler handler) : previous_(App::SetMessageHandler(handler)) { g_offered.clear(); }
  ~PreFilter() { App::SetMessageHandler(previous_); }

 private:
  MessageHandler previous_;
};

// Moves the manual clock by step whenever the waiting thread is in a timed wait, until stopped.
class ClockDriver {
 public:
  // The thread starts in the constructor's body, when both members already exist, so its loop
  // cannot read stop_ before it is initialised.
  explicit ClockDriver(uint64_t stepMs) {
    thread_ = std::thread([this, stepMs] {
      while (!stop_.load()) {
        // stop_ is looked at again after the wait, so that a stop which arrived meanwhile does not
        // move the clock once more.
        if (QivPlat::ManualClock::WaitForWaiters(1, 20) && !stop_.load()) QivPlat::ManualClock::AdvanceMilliseconds(stepMs);
      }
    });
  }
  ~ClockDriver() {
    // Must come before the join, which would otherwise wait for a loop that has no other end.
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ManualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with an empty queue, since a stray message would cut the first timed wait
    // short.
    Drain();
    QivPlat::ManualClock::Install();
  }
  void TearDown() override { QivPlat::ManualClock::Uninstall(); }
};

TEST(AppFacts, NamePathHandleAndCommandLine) {
  EXPECT_STREQ(App::GetName().GetStr(), "BASE_SYSTEM_TEST");
  char self[4096] = {};
  // readlink writes no terminator; the zeroed buffer and the one byte held back supply it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const AnsiStr path = App::GetPath();
  EXPECT_TRUE(path.HasSuffix('t')) << path.GetStr();
  EXPECT_NE(std::string(path.GetStr()).find("base_system_test"), std::string::npos);
  EXPECT_STREQ(GetModulePath(nullptr).GetStr(), path.GetStr());
  EXPECT_NE(App::GetHandle(), nullptr);
  EXPECT_STREQ(GetModuleName(nullptr, true).GetStr(), "base_system_test");
  EXPECT_STREQ(GetModuleName(GetLibraryInstance(), true).GetStr(), "libQIVGUI");

  EXPECT_GE(App::GetArgCount(), 1);
  // Indexes just past the end and below 0 give an empty string and do not fail.
  EXPECT_STREQ(App::GetArg(App::GetArgCount()).GetStr(), "");
  EXPECT_STREQ(App::GetArg(-1).GetStr(), "");
  EXPECT_NE(std::string(App::GetCommandLineA().GetStr()).find("base_system_test"), std::string::npos);
}

TEST(AppFacts, OptionsOfTheProcessCommandLine) {
  // The options have to be on a real command line, so the parent runs this same test again in a
  // child process and judges its output; the child skips this block and makes the checks below.
  if (!respawn::InChild()) {
    respawn::Result result = respawn::Run("AppFacts.OptionsOfTheProcessCommandLine", {"-mode=fast", "-Level=3", "-verbose", "plain"}, {});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // An exit status of 0 alone would also come from a child whose filter matched no test, so the
    // summary line must show that one ran.
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    return;
  }
  EXPECT_STREQ(App::FindOpt("mode", "none").GetStr(), "fast");
  // The option was given as -Level, so the case-sensitive search misses it and returns the
  // default.
  EXPECT_STREQ(App::FindOpt("level", "none").GetStr(), "none");
  EXPECT_STREQ(App::FindOptEx("level", true, "none").GetStr(), "3");
  EXPECT_GE(App::FindOpt("verbose"), 0);
  EXPECT_EQ(App::FindOptEx("VERBOSE", false), -1);
  EXPECT_GE(App::FindOptEx("VERBOSE", true), 0);
  EXPECT_EQ(App::FindOpt("missing"), -1);
  // Position 0 is the program itself, so a real argument is found at 1 or later.
  EXPECT_GE(App::FindArg("plain"), 1);
}

TEST(AppFacts, TheKeepAliveCountIsCounted) {
  // The count belongs to the whole process, so the test compares with its starting value instead
  // of assuming 0.
  const long before = App::GetLockCount();
  App::Lock(true);
  App::Lock(true);
  EXPECT_EQ(App::GetLockCount(), before + 2);
  EXPECT_TRUE(App::IsLocked());
  App::Lock(false);
  App::Lock(false);
  EXPECT_EQ(App::GetLockCount(), before);
}

TEST(AppFacts, AProgramIsAServiceWhenNobodyCanSeeItOrItSaysSo) {
  const QivPlat::DesktopState saved = QivPlat::GetDesktopState();
  QivPlat::DesktopState state;
  QivPlat::SetDesktopState(state);
  EXPECT_TRUE(App::IsService());  // an invisible window station
  state.visible = true;
  QivPlat::SetDesktopState(state);
  EXPECT_TRUE(App::IsService());  // visible, but the input desktop does not open
  state.interactive = true;
  QivPlat::SetDesktopState(state);
  EXPECT_FALSE(App::IsService());
  // The desktop still opens at this point, so the answer can come only from the program's own
  // declaration.
  System::SetService();
  EXPECT_TRUE(App::IsService());
  System::UnsetService();
  EXPECT_FALSE(App::IsService());
  // The checks above are EXPECTs, which go on after a failure, so the saved state is put back for
  // later tests in any case.
  QivPlat::SetDesktopState(saved);
}

TEST(AppFacts, TerminateEndsTheProcessAtOnceWithTheCode) {
  if (!respawn::InChild()) {
    respawn::Result result = respawn::Run("AppFacts.TerminateEndsTheProcessAtOnceWithTheCode", {}, {});
    EXPECT_EQ(result.exitStatus, 37) << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "after"), 0u);
    return;
  }
  App::Terminate(37);
  // Reached only if Terminate returns; the parent looks for this word in the output.
  fprintf(stderr, "after\n");
}

TEST(PreFilterTest, SeesMessagesFirstAndKeepsThemFromDispatch) {
  Drain();
  PreFilter filter(Record);
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
  EXPECT_TRUE(PumpMessage(true, false));
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(g_offered[0], WM_USER);
  EXPECT_TRUE(g_offeredAll);
  // The consumed message is gone from the queue, not put back.
  EXPECT_FALSE(PumpMessage(true, false));
  EXPECT_EQ(App::GetMessageHandler(), &Record);
  EXPECT_EQ(App::SetMessageHandler(nullptr), &Record);
  // Puts Record back and shows that null was installed in between; the guard's destructor then
  // restores the handler from before the test.
  EXPECT_EQ(App::SetMessageHandler(&Record), nullptr);
}

TEST(PreFilterTest, WithoutAllMessagesOnlyPaintMessagesLeaveTheQueue) {
  Drain();
  PreFilter filter(Record);
  // Posted ahead of the paint message, so taking the paint message first proves that the filter
  // skips over it.
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 1, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_PAINT, 0, 0));
  App::Wait(false);
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(g_offered[0], WM_PAINT);
  EXPECT_FALSE(g_offeredAll);
  MSG msg;
  // An unfiltered peek shows that the skipped message is still queued.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER);
}

TEST(PreFilterTest, PumpMessageWaitsAndStopsAtQuit) {
  Drain();
  PreFilter filter(Record);
  // Read here because inside the lambda the call would name the posting thread.
  const DWORD self = GetCurrentThreadId();
  std::thread poster([self] { PostThreadMessageA(self, WM_USER + 5, 0, 0); });
  EXPECT_TRUE(PumpMessage(true, true));
  poster.join();
  PostQuitMessage(0);
  // Quit ends the waiting pump before the pre-filter is asked, which is why the record still holds
  // one message below.
  EXPECT_FALSE(PumpMessage(true, true));
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(g_offered[0], WM_USER + 5u);
}

TEST(Waits, WithoutTimeOneMessageAtMostAndNoWait) {
  Drain();
  PreFilter filter(Record);
  App::Wait(true, 0u);  // empty queue: back at once
  // A plain 0 is an int and goes through the overload for int, where 0u above takes the unsigned
  // one.
  App::Wait(true, 0);
  EXPECT_TRUE(g_offered.empty());
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), WM_USER + 1, 0, 0));
  App::Wait(true, 0u);
  EXPECT_EQ(g_offered.size(), 1u);
  App::Wait(true);  // every pending one
  EXPECT_EQ(g_offered.size(), 2u);
}

TEST_F(ManualClockTest, WaitingATimeDispatchesMessagesUntilTheTimeIsUp) {
  PreFilter filter(Record);
  const DWORD self = GetCurrentThreadId();
  const DWORD start = GetTickCount();
  std::thread driver([self] {
    // The clock may move only once the main thread is in its timed wait; moved earlier, the time
    // would pass before the wait had read its start.
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(200);
    PostThreadMessageA(self, WM_USER + 7, 0, 0);  // wakes the wait, which goes on
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    // 200 + 299 leaves the wait 1 ms short of 500. A wait that began its limit anew after the
    // message would not end with the last step, and one that ended early would show a smaller
    // total below.
    QivPlat::ManualClock::AdvanceMilliseconds(299);
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(1);
  });
  App::Wait(true, 500u);
  driver.join();
  EXPECT_EQ(GetTickCount() - start, 500u);
  ASSERT_EQ(g_offered.size(), 1u);
  EXPECT_EQ(g_offered[0], WM_USER + 7u);
}

TEST_F(ManualClockTest, HandleWaitsWakeForTheObjectAndTimeOut) {
  Condition condition;
  // Returns at once without a timed wait, so no thread has to move the clock.
  EXPECT_FALSE(App::Wait(true, static_cast<HANDLE>(nullptr), 10u));
  std::thread setter([&] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(100);
    condition.Set();
  });
  EXPECT_TRUE(App::Wait(true, condition, 1000u));
  setter.join();
  // The condition is manual-reset by default and stays signalled after a successful wait; without
  // this the next wait would succeed instead of timing out.
  condition.Reset();
  std::thread advancer([] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(300);
  });
  EXPECT_FALSE(App::Wait(false, condition, 300u));
  advancer.join();
  EXPECT_FALSE(App::Wait(true, condition, 0u));
  condition.Set();
  // One Set serves both waits, because a manual-reset event is not used up by the first.
  EXPECT_TRUE(App::Wait(true, condition));
  EXPECT_TRUE(App::Wait(true, condition.GetHandle()));
}

// Runs until its gate opens. The gates are manual-reset, so one Set frees every worker waiting on
// it; the handle is borrowed, and the condition must outlive the worker.
class Worker final : public Thread {
 public:
  explicit Worker(HANDLE gate) : gate_(gate) {}
  void Execute() override { WaitForSingleObject(gate_, INFINITE); }

 private:
  HANDLE gate_;
};

TEST_F(ManualClockTest, AThreadWaitEndsWhenTheThreadEnds) {
  Condition gate;
  Worker worker(gate.GetHandle());
  ASSERT_TRUE(worker.Start());
  std::thread advancer([] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(50);
  });
  // The gate is still closed, so the thread cannot have ended and only the time limit can finish
  // this wait.
  EXPECT_FALSE(App::Wait(true, worker, 50u));
  advancer.join();
  gate.Set();
  EXPECT_TRUE(App::Wait(true, worker));
  EXPECT_TRUE(worker.IsTerminated());
  Worker never(gate.GetHandle());
  EXPECT_FALSE(App::Wait(true, never, 10u));  // never started: no handle
}

TEST_F(ManualClockTest, SeventyThreadsAreWaitedForInTwoBatchesEachWithItsOwnTimeLimit) {
  Condition first, second;
  std::vector<std::unique_ptr<Worker>> workers;
  std::vector<Thread*> threads;
  for (int i = 0; i < 70; ++i) {
    // The first batch waits for the first gate, the second batch for the second.
    workers.push_back(std::make_unique<Worker>(i < 63 ? first.GetHandle() : second.GetHandle()));
    ASSERT_TRUE(workers.back()->Start());
    threads.push_back(workers.back().get());
  }
  // -1 means that the wait has not returned; 0 and 1 are its two answers.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = App::Wait(true, 70, threads.data(), 1000u) ? 1 : 0; });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  QivPlat::ManualClock::AdvanceMilliseconds(600);
  first.Set();  // the first batch ends; the second starts its own 1000 ms
  // Once every thread of the first batch has ended, the only wait that can block is the second's.
  for (int i = 0; i < 63; ++i)
    while (!threads[static_cast<size_t>(i)]->IsTerminated()) std::this_thread::yield();
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  QivPlat::ManualClock::AdvanceMilliseconds(600);  // 1200 ms in all, 600 in the second batch
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // 1200 ms have passed, more than the 1000 ms limit, so a limit shared by both batches would have
  // ended the wait with 0 by now.
  EXPECT_EQ(result.load(), -1);
  second.Set();
  waiter.join();
  EXPECT_EQ(result.load(), 1);
  for (Thread* thread : threads) EXPECT_TRUE(thread->IsTerminated());

  // A batch that does not end in time fails the wait.
  Condition third;
  std::vector<std::unique_ptr<Worker>> more;
  std::vector<Thread*> others;
  for (int i = 0; i < 70; ++i) {
    more.push_back(std::make_unique<Worker>(third.GetHandle()));
    ASSERT_TRUE(more.back()->Start());
    others.push_back(more.back().get());
  }
  std::thread late([&] { result = App::Wait(true, 70, others.data(), 1000u) ? 1 : 0; });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // None of these workers can end while the third gate is closed, so the first batch uses up its
  // whole limit and the second is never begun.
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  late.join();
  EXPECT_EQ(result.load(), 0);
  third.Set();
  // Besides checking the overload without a limit, this lets all the workers finish before they
  // are destroyed.
  EXPECT_TRUE(App::Wait(true, 70, others.data()));

  EXPECT_TRUE(App::Wait(true, 0, nullptr));
  EXPECT_FALSE(App::Wait(true, 3, nullptr));
  // The entries are checked before any waiting, so the null fails the call although the first
  // thread has already ended.
  Thread* withNull[2] = {threads[0], nullptr};
  EXPECT_FALSE(App::Wait(true, 2, withNull, 10u));
}

struct Poll {
  DWORD start;
  DWORD trueAfter;  // ms; UINT_MAX for never
  int calls = 0;
};

bool PollPredicate(void* data) {
  Poll* poll = static_cast<Poll*>(data);
  ++poll->calls;
  // The unsigned difference stays far below UINT_MAX in these tests, so that value never comes
  // true, while 0 is true on the first call.
  return GetTickCount() - poll->start >= poll->trueAfter;
}

TEST_F(ManualClockTest, APredicateThatNeverHoldsTimesOutAfterTheTimeout) {
  // Steps of 10 ms divide the interval of 100 evenly, so passes end exactly on their limit and the
  // tests can compare exact times.
  ClockDriver driver(10);
  Poll poll{GetTickCount(), UINT_MAX};
  EXPECT_FALSE(App::Wait(true, 1000, 100, PollPredicate, &poll));
  EXPECT_EQ(GetTickCount() - poll.start, 1000u);
  EXPECT_EQ(poll.calls, 11);  // at the start and after each of ten intervals
}

TEST_F(ManualClockTest, APredicateThatTurnsTrueIsSeenAtTheNextInterval) {
  ClockDriver driver(10);
  Poll poll{GetTickCount(), 250};
  EXPECT_TRUE(App::Wait(true, 1000, 100, PollPredicate, &poll));
  EXPECT_EQ(GetTickCount() - poll.start, 300u);
  // Asked at 0, 100, 200 and 300: the change at 250 falls inside a pass and is seen when that pass
  // ends.
  EXPECT_EQ(poll.calls, 4);
}

TEST_F(ManualClockTest, APredicateWaitShortensItsLastPassToTheTimeout) {
  ClockDriver driver(10);
  Poll poll{GetTickCount(), UINT_MAX};
  EXPECT_FALSE(App::Wait(true, 250, 100, PollPredicate, &poll));
  EXPECT_EQ(GetTickCount() - poll.start, 250u);
  EXPECT_EQ(poll.calls, 4);  // 0, 100, 200, 250
  Poll immediate{GetTickCount(), 0};
  EXPECT_TRUE(App::Wait(true, 0, 100, PollPredicate, &immediate));
  Poll once{GetTickCount(), UINT_MAX};
  EXPECT_FALSE(App::Wait(true, 0, 100, PollPredicate, &once));
  // With a timeout of 0 the first answer is final, so there is no second call and no wait.
  EXPECT_EQ(once.calls, 1);
}

}  // namespace
