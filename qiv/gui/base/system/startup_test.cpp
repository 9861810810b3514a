// Start-up of the base library: thread-exit handlers, thread slots and their fallback records, the
// init section, lazily built objects, the entry point's thread detach and DllGetVersion.
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/memory/collections.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/system/startupdiag_internal.h"
#include "qiv/gui/gui/module/dllcontext.h"
#include "qiv/gui/gui/module/instancelist.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

std::mutex g_orderLock;
std::string g_order;

// Handlers append from whichever thread runs them, so the append is locked. The tests read and
// clear the string without the lock, at points where no handler is running.
void Note(char name) {
  std::lock_guard<std::mutex> hold(g_orderLock);
  g_order += name;
}

void HandlerA() { Note('A'); }
void HandlerB() { Note('B'); }
void HandlerC() { Note('C'); }
void HandlerD() { Note('D'); }
void HandlerE() { Note('E'); }

// Each of these four flags starts at the opposite of the value the test expects, so a HandlerLast
// that never ran fails the test instead of passing it.
std::atomic<bool> g_lastSawOwnRecord{true};
std::atomic<bool> g_lastSawInside{false};
std::atomic<bool> g_fallbackInsideAfterEnter{false};
std::atomic<bool> g_fallbackInsideAfterLeave{true};

// Runs after the thread's init-section record is gone: the flag lives in the fallback record.
void HandlerLast() {
  Note('Z');
  // Read before EnterInitSection, so the answer tells what the earlier handlers left behind and
  // not what this handler's own call did.
  g_lastSawOwnRecord = DiagHasOwnInitSectionRecord();
  InitSectionRecord* fallback = DiagInitSectionFallback();
  EnterInitSection();
  g_lastSawInside = IsInitSection();
  // Reading the flag through the fallback pointer as well as through IsInitSection shows which
  // record the call changed. A missing fallback gives false here, which the test rejects.
  g_fallbackInsideAfterEnter = fallback != nullptr && fallback->inside;
  LeaveInitSection();
  g_fallbackInsideAfterLeave = fallback != nullptr && fallback->inside;
}

// The expected order follows from the priorities: D has 5; B and E pass INT_MAX, which counts as 0
// and ties with C, so these three keep their registration order B, C, E; A has -1000 and Z has
// INT_MIN. That gives DBCEAZ.
TEST(ThreadExitHandlers, RunAtThreadEndByPriorityThenRegistration) {
  g_order.clear();
  unsigned long threadId = 0;
  std::thread thread([&] {
    threadId = GetCurrentThreadId();
    // Registered first but due last, so the result cannot come from registration order alone.
    // INT_MIN is the lowest priority there is, which puts this handler behind the one that
    // releases the init-section record.
    ASSERT_TRUE(SetThreadExitHandler(&HandlerLast, INT_MIN));
    ASSERT_TRUE(SetThreadExitHandler(&HandlerA, -1000));
    ASSERT_TRUE(SetThreadExitHandler(&HandlerB, INT_MAX));
    ASSERT_TRUE(SetThreadExitHandler(&HandlerC, 0));
    ASSERT_TRUE(SetThreadExitHandler(&HandlerD, 5));
    ASSERT_TRUE(SetThreadExitHandler(&HandlerE, INT_MAX));
    EXPECT_TRUE(DiagHasOwnInitSectionRecord()) << "thread attach created the record";
    EXPECT_EQ(g_order, "") << "nothing runs before the thread ends";
  });
  // The handlers run while the thread ends, so the string is complete once join returns.
  thread.join();
  EXPECT_EQ(g_order, "DBCEAZ");
  EXPECT_FALSE(g_lastSawOwnRecord);
  EXPECT_TRUE(g_lastSawInside);
  EXPECT_TRUE(g_fallbackInsideAfterEnter);
  EXPECT_FALSE(g_fallbackInsideAfterLeave);

  // Run once only: the thread's entry is gone.
  DoThreadExitHandler(threadId);
  // Both forms are tried, the whole list and a single handler, because either could find a
  // leftover entry. HandlerA did run at thread end, so a second run would add another A.
  DoThreadExitHandler(threadId, &HandlerA);
  EXPECT_EQ(g_order, "DBCEAZ");
}

std::atomic<int> g_singleRuns{0};
void CountedHandler() { ++g_singleRuns; }
std::atomic<int> g_otherRuns{0};
void OtherHandler() { ++g_otherRuns; }

// Running one handler by its address also takes it off the thread's list: the second call finds
// nothing, and the thread's end runs only OtherHandler. Both share priority 7, so the handler must
// be picked by address.
TEST(ThreadExitHandlers, OneHandlerRunsOnceAndLeavesTheOthers) {
  std::thread thread([] {
    ASSERT_TRUE(SetThreadExitHandler(&CountedHandler, 7));
    ASSERT_TRUE(SetThreadExitHandler(&OtherHandler, 7));
    DoThreadExitHandler(&CountedHandler);
    EXPECT_EQ(g_singleRuns, 1);
    DoThreadExitHandler(&CountedHandler);
    EXPECT_EQ(g_singleRuns, 1);
    EXPECT_EQ(g_otherRuns, 0);
  });
  thread.join();
  EXPECT_EQ(g_singleRuns, 1);
  EXPECT_EQ(g_otherRuns, 1);
}

TEST(ThreadExitHandlers, AThreadWithoutHandlersIsLeftAlone) {
  // An id under which no handler was registered. The calls only have to return.
  DoThreadExitHandler(0xFFFFFFF0ul);
  DoThreadExitHandler(0xFFFFFFF0ul, &CountedHandler);
  SUCCEED();
}

TEST(ThreadExitHandlers, DoThreadExitHandlerForAnotherThreadRunsItsHandlersOnce) {
  g_order.clear();
  std::atomic<unsigned long> id{0};
  std::atomic<bool> registered{false}, release{false};
  std::thread thread([&] {
    ASSERT_TRUE(SetThreadExitHandler(&HandlerC, 1));
    ASSERT_TRUE(SetThreadExitHandler(&HandlerD, 2));
    // Stored before registered is set, so the waiting thread never reads the initial 0 as the id.
    id = GetCurrentThreadId();
    registered = true;
    while (!release) std::this_thread::yield();
  });
  while (!registered) std::this_thread::yield();
  // Gives this thread an init-section record of its own with the flag set, which the checks after
  // the foreign run look for. A release handler that acted on the wrong thread's slot would lose
  // it.
  EnterInitSection();
  // The handlers run on the calling thread although they belong to the other one, which is still
  // spinning. The second call must find the list used up.
  DoThreadExitHandler(id.load());
  DoThreadExitHandler(id.load());
  EXPECT_EQ(g_order, "DC");
  // The other thread's record handlers ran here too, but left this thread's records alone.
  EXPECT_TRUE(DiagHasOwnInitSectionRecord());
  EXPECT_TRUE(IsInitSection());
  LeaveInitSection();
  // Must come before join, since the other thread spins until it is set.
  release = true;
  thread.join();
  EXPECT_EQ(g_order, "DC");
}

std::atomic<int> g_detachRuns{0};
void DetachHandler() { ++g_detachRuns; }

// ThreadDetach is called directly with two module handles. The program's handle must leave the
// list untouched, the library's runs it, and the real end of the thread then has nothing left to
// run, so the count stays at 1.
TEST(ModuleEntry, OnlyTheLibrarysOwnThreadDetachRunsTheHandlers) {
  std::thread thread([] {
    ASSERT_TRUE(SetThreadExitHandler(&DetachHandler, 3));
    QivGuiGui::ThreadDetach(GetModuleHandleW(nullptr));  // the program: not the library
    EXPECT_EQ(g_detachRuns, 0);
    QivGuiGui::ThreadDetach(GetLibraryInstance());
    EXPECT_EQ(g_detachRuns, 1);
  });
  thread.join();
  EXPECT_EQ(g_detachRuns, 1);
}

TEST(ModuleEntry, TheLibraryInstanceIsTheLibrarysModule) {
  ASSERT_NE(GetLibraryInstance(), nullptr);
  // The address of a function exported by the library leads to the module that contains it, a
  // second way to the handle that does not use the stored one.
  EXPECT_EQ(GetLibraryInstance(), QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&AllocParticle)));
  EXPECT_NE(GetLibraryInstance(), GetModuleHandleW(nullptr));
}

TEST(InitSection, IsAFlagNotADepth) {
  EnterInitSection();
  EnterInitSection();
  EXPECT_TRUE(IsInitSection());
  LeaveInitSection();
  EXPECT_FALSE(IsInitSection());
}

TEST(InitSection, IsPerThread) {
  EnterInitSection();
  // Starts true, so only a reading made by the new thread can turn it false.
  bool other = true;
  std::thread thread([&] { other = IsInitSection(); });
  thread.join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(IsInitSection());
  LeaveInitSection();
}

TEST(InitSection, TheModuleEntryLeavesItClosed) {
  // The entry point ran on this thread (thread attach when it first registered a handler).
  bool inside = true;
  std::thread thread([&] {
    void* block = AllocParticle(16);  // registers the cache's handler, so thread attach runs
    FreeParticle(16, block);
    inside = IsInitSection();
  });
  thread.join();
  EXPECT_FALSE(inside);
}

TEST(BaseInitializer, OnlyTheFirstOneDoesAnything) {
  // If start-up were still to come, the loop below would run it and the comparison would mean
  // nothing.
  ASSERT_TRUE(DiagStartupDone());
  SeedCollectionRandom(12345);
  const unsigned expected = CollectionRandom();
  // The draw above moved the sequence on. Seeding again with the same number makes the next draw
  // equal expected, unless something reseeds in between.
  SeedCollectionRandom(12345);
  for (int i = 0; i < 100; ++i) {
    BaseInitializer again;
    (void)again;
  }
  EXPECT_EQ(CollectionRandom(), expected) << "a later initializer reseeded the random generator";
}

struct Built {
  Built() { ++constructions; }
  static std::atomic<int> constructions;
  int value = 42;
};
std::atomic<int> Built::constructions{0};
// constinit makes the compiler reject the object if it needed run-time initialisation, so the
// state reads LifeNotBuilt from the start. The test below has to be its first user.
constinit LazyStatic<Built> g_built;

TEST(LazyStatic, IsBuiltOnceOnFirstUseEvenWhenThreadsRace) {
  EXPECT_EQ(g_built.State(), LifeNotBuilt);
  std::vector<std::thread> threads;
  std::atomic<Built*> seen[8] = {};
  // The index is captured by value because the loop changes it while the threads start.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = g_built.Get(); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(Built::constructions, 1);
  EXPECT_EQ(g_built.State(), LifeAlive);
  for (auto& s : seen) EXPECT_EQ(s.load(), g_built.Get());
  EXPECT_EQ(g_built.Get()->value, 42);
}

// Told at its destruction which state its accessor shows.
struct Reporter {
  ~Reporter();
};
constinit LazyStatic<Reporter> g_reporter;
// Defined after g_reporter because it reads that object's state. The expected 4 is LifeDestroyed:
// the state changes before the destructor runs, so code reached from a destructor already sees the
// object as gone.
Reporter::~Reporter() {
  char line[64];
  int length = snprintf(line, sizeof(line), "reporter destroyed in state %d\n", static_cast<int>(g_reporter.State()));
  // Written straight to descriptor 2, so the line depends on no stream object or buffer during
  // process end. A failed write aborts, and the parent sees that in the exit status.
  if (write(2, line, static_cast<size_t>(length)) < 0) abort();
}

std::atomic<int> g_mainHandlerRuns{0};
void MainThreadHandler() {
  ++g_mainHandlerRuns;
  char line[64];
  int length = snprintf(line, sizeof(line), "main thread handler run %d\n", g_mainHandlerRuns.load());
  if (write(2, line, static_cast<size_t>(length)) < 0) abort();
}

// The child's half of the test below. It only builds the reporter and registers the handler; what
// matters happens after it returns, when the process ends.
TEST(StartupChild, ProcessEnd) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  ASSERT_NE(g_reporter.Get(), nullptr);
  ASSERT_TRUE(SetThreadExitHandler(&MainThreadHandler, 1));
}

TEST(ProcessEnd, TheMainThreadsHandlersRunOnceAndObjectsSeeTheirState) {
  respawn::Result result = respawn::Run("StartupChild.ProcessEnd", {}, {});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // Shows that the child really ran the test, since a skipped one would also exit with 0.
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] StartupChild.ProcessEnd"), 1u) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "main thread handler run 1\n"), 1u) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "main thread handler run 2"), 0u) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "reporter destroyed in state 4\n"), 1u) << result.output;
}

TEST(LazyStaticLock, IsReentrantAndNamed) {
  TimedCriticalSection& lock = GetLazyStaticLock();
  EXPECT_STREQ(lock.Name(), "LazyStatic");
  EXPECT_TRUE(lock.IsTiming());
  lock.Enter("test");
  lock.Enter("test again");
  EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
  lock.Leave();
  // One Leave against two Enters keeps the lock owned; the owner falls to 0 only with the last
  // one.
  EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
  lock.Leave();
  EXPECT_EQ(lock.Owner(), 0u);
  EXPECT_EQ(&GetLazyStaticLock(), &lock);
}

TEST(InstanceLists, ExistInOrderWithTheirNames) {
  // The order must match the values of InstanceClass, as the index is cast to it.
  const char* names[] = {"DdeClientImp", "WindowImp", "ControlImp", "TimeoutImp",   "BrushImp",
                         "PenImp",       "FontImp",   "FindBoxImp", "ReplaceBoxImp"};
  for (int i = 0; i < QivGuiGui::kInstanceClassCount; ++i) {
    QivGuiGui::InstanceList* list = QivGuiGui::GetInstanceList(static_cast<QivGuiGui::InstanceClass>(i));
    ASSERT_NE(list, nullptr) << i;
    EXPECT_STREQ(list->className, names[i]);
    EXPECT_EQ(list->head, nullptr);
    // Spinning helps only when another processor can let the lock go, so one processor, or an
    // unknown count reported as 0, expects no spins.
    EXPECT_EQ(list->lock.SpinCount(), std::thread::hardware_concurrency() > 1 ? 1000u : 0u);
  }
}

TEST(InstanceLists, TheLockIsReentrantAndExcludesOtherThreads) {
  QivGuiGui::InstanceList* list = QivGuiGui::GetInstanceList(QivGuiGui::InstanceClass::WindowImp);
  list->lock.Enter();
  list->lock.Enter();
  EXPECT_EQ(list->lock.Owner(), GetCurrentThreadId());
  EXPECT_EQ(list->lock.Recursion(), 2u);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    list->lock.Enter();
    entered = true;
    list->lock.Leave();
  });
  // Recursion drops from 2 to 1, so the other thread must stay out until the second Leave, which
  // has to precede join.
  list->lock.Leave();
  EXPECT_FALSE(entered) << "still held once";
  list->lock.Leave();
  other.join();
  EXPECT_TRUE(entered);
  EXPECT_EQ(list->lock.Owner(), 0u);
}

// A thread that found the lock taken for longer than its spins and yields gets it once it is let go,
// though a test's manual clock stands still: a sleep on the layer's clock lasted until the test moved
// the clock, and the sleeper is counted there.
TEST(InstanceLists, TheLockIsTakenWhileTheManualClockStandsStill) {
  QivPlat::ManualClock::Install();
  // The baseline for the sleeper check, so waiters that were already there are not counted.
  const unsigned before = QivPlat::ManualClock::WaiterCount();
  QivGuiGui::InstanceSpinLock lock;
  lock.Enter();
  std::atomic<bool> trying{false}, entered{false};
  std::thread other([&] {
    trying = true;
    lock.Enter();
    entered = true;
    lock.Leave();
  });
  while (!trying.load()) std::this_thread::yield();
  // Real time for the other thread to spin, yield and then pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  lock.Leave();
  bool asleepOnTheClock = false;
  while (!entered.load() && !(asleepOnTheClock = QivPlat::ManualClock::WaiterCount() > before)) std::this_thread::yield();
  EXPECT_FALSE(asleepOnTheClock);
  // Wakes a thread that sleeps on the clock, so that it ends.
  QivPlat::ManualClock::Uninstall();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(HelpThreadState, EachThreadHasItsOwnRecord) {
  QivGuiGui::HelpThreadState* mine = QivGuiGui::GetHelpThreadStateSlot().Get();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->threadId, GetCurrentThreadId());
  QivGuiGui::HelpThreadState* theirs = nullptr;
  DWORD theirId = 0;
  std::thread thread([&] {
    theirs = QivGuiGui::GetHelpThreadStateSlot().Get();
    theirId = GetCurrentThreadId();
    EXPECT_EQ(theirs->threadId, theirId);
  });
  thread.join();
  // Only the addresses are compared. The other thread has ended, so its record must not be read
  // any more.
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(QivGuiGui::GetHelpThreadStateSlot().Get(), mine);
}

TEST(DllGetVersion, NullIsAPointerError) { EXPECT_EQ(DllGetVersion(nullptr), E_POINTER); }

TEST(DllGetVersion, FillsTheFormItIsGiven) {
  struct Case {
    DWORD size;
    bool large;
  };
  // Only a size of exactly 32 selects the larger form. The sizes 0 and 31 still succeed and get
  // the smaller one.
  const Case cases[] = {{sizeof(DLLVERSIONINFO), false}, {sizeof(DLLVERSIONINFO2), true}, {0, false}, {31, false}};
  for (const Case& c : cases) {
    DLLVERSIONINFO2 info;
    // The pattern makes fields that the call leaves alone recognisable. cbSize is set afterwards,
    // or the fill would overwrite it.
    memset(&info, 0xAB, sizeof(info));
    info.info1.cbSize = c.size;
    ASSERT_EQ(DllGetVersion(&info), S_OK) << c.size;
    EXPECT_EQ(info.info1.dwMajorVersion, 23u);
    EXPECT_EQ(info.info1.dwMinorVersion, 0u);
    EXPECT_EQ(info.info1.dwBuildNumber, 3u);
    EXPECT_EQ(info.info1.dwPlatformID, DLLVER_PLATFORM_WINDOWS);
    if (c.large) {
      EXPECT_EQ(info.dwFlags, 0u);
      // Four 16-bit parts from the top: 0x0017 is major 23, then minor 0, build 3 and a last part
      // of 0.
      EXPECT_EQ(info.ullVersion, 0x0017000000030000ull);
    } else {
      EXPECT_EQ(info.dwFlags, 0xABABABABu) << "the smaller form has no flags";
      EXPECT_EQ(info.ullVersion, 0xABABABABABABABABull);
    }
  }
}

}  // namespace
