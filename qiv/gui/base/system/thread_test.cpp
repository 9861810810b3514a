// The thread base: runs one at a time, suspended starts, exit handlers at a thread's end, priorities,
// debugger names and the batch waits.
#include "qiv/gui/base/system/thread.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/traceruntime.h"  // its tests run in a runtime directory of their own

using namespace QivGuiBase;
using QivPlat::ManualClock;

namespace {

// The persistent directory goes inside the runtime one's temporary top, which the first process
// removes when the tests are done.
struct OwnHome {
  // Without the marker in the environment nothing is set and QIVPLAT_HOME keeps whatever value it
  // had. The final 1 makes setenv replace an existing value.
  OwnHome() {
    const char* top = getenv(tracetest::kTopMarker);
    if (top != nullptr) setenv("QIVPLAT_HOME", (std::string(top) + "/home").c_str(), 1);
  }
};
// Exists for its constructor alone: static initialisation sets the variable before main starts the
// tests.
OwnHome g_ownHome;

// A manual-reset event: once set it stays signalled, so WaitFor succeeds whether it comes before
// or after Set, and can be repeated.
class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set() const { SetEvent(handle_); }
  bool WaitFor() const { return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// Set body and hold before Start, since they are plain fields that the new thread reads; the
// counters are atomic because tests read them from another thread. The base destructor does not
// wait, so a test has to see the run end before its Worker goes out of scope.
class Worker final : public Thread {
 public:
  explicit Worker(const AnsiStr& name = AnsiStr()) : Thread(name) {}

  // The order matters: started is signalled after the counters and body, so a test that has waited
  // for it sees their results. With hold set the thread then stays alive until release, which
  // gives tests a run that is certainly still active.
  void Execute() override {
    ++runs;
    ranOn = GetCurrentThreadId();
    if (body) body();
    started.Set();
    if (hold) release.WaitFor();
  }

  HANDLE Handle() const { return threadHandle_; }
  DWORD Id() const { return threadId_; }

  std::function<void()> body;
  bool hold = false;
  Event started;
  Event release;
  std::atomic<int> runs{0};
  std::atomic<DWORD> ranOn{0};
};

// Waits without a time limit, so a held worker must have been released first. False when the
// worker was never started.
bool WaitOne(Worker& worker) {
  Thread* threads[] = {&worker};
  return Wait(1, threads);
}

TEST(Thread, SecondStartWhileRunningIsRefused) {
  Worker worker;
  worker.hold = true;
  ASSERT_TRUE(worker.Start());
  // Makes certain that the first run is inside Execute before the refused starts are tried.
  ASSERT_TRUE(worker.started.WaitFor());
  const HANDLE handle = worker.Handle();
  const DWORD id = worker.Id();
  EXPECT_EQ(worker.ranOn, id);

  // Both overloads stop in ReleaseEndedRun, which finds the thread still active and returns before
  // the handle or the id is written.
  EXPECT_FALSE(worker.Start());
  EXPECT_FALSE(worker.Start(false, false));
  EXPECT_EQ(worker.Handle(), handle);
  EXPECT_EQ(worker.Id(), id);
  EXPECT_FALSE(worker.IsTerminated());

  worker.release.Set();
  ASSERT_TRUE(WaitOne(worker));
  // The handle is kept after the thread's end, so started and terminated are true together.
  EXPECT_TRUE(worker.IsStarted());
  EXPECT_TRUE(worker.IsTerminated());
  EXPECT_EQ(worker.runs, 1);
}

// Each new start closes the ended run's handle first. The start event resets itself when a run
// consumes it, so the next run again waits for its own signal.
TEST(Thread, StartAfterTheRunEndedRunsAgainOnANewThread) {
  Worker worker;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitOne(worker));
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitOne(worker));
  ASSERT_TRUE(worker.Start(false, false));
  ASSERT_TRUE(WaitOne(worker));
  EXPECT_EQ(worker.runs, 3);
  EXPECT_EQ(worker.ranOn, worker.Id());
}

TEST(Thread, SuspendedStartRunsNothingUntilResumed) {
  Worker worker;
  ASSERT_TRUE(worker.Start(false, true));
  EXPECT_TRUE(worker.IsStarted());
  EXPECT_FALSE(worker.IsTerminated());
  // The id is filled in when the thread is created, before it has run anything.
  EXPECT_NE(worker.Id(), 0u);
  // A suspended thread can be held once more; it then needs two resumes.
  EXPECT_TRUE(worker.Suspend());
  // The suspend count went from 1 to 2 and is now back at 1, so the thread still does not run.
  EXPECT_TRUE(worker.Resume());
  // A zero time-out only polls the handle: the thread has not ended.
  EXPECT_EQ(WaitForSingleObject(worker.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(worker.runs, 0);

  // Takes the count from 1 to 0. The start event was already signalled by Start, so the thread
  // goes straight on to Execute.
  EXPECT_TRUE(worker.Resume());
  ASSERT_TRUE(WaitOne(worker));
  EXPECT_EQ(worker.runs, 1);
  EXPECT_EQ(worker.ranOn, worker.Id());
}

TEST(Thread, RunningThreadCannotBeSuspended) {
  Worker worker;
  worker.hold = true;
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(worker.started.WaitFor());
  // Cleared so that the error checked below can come only from Suspend.
  SetLastError(0);
  EXPECT_FALSE(worker.Suspend());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_TRUE(worker.Resume());  // not suspended: the count stays 0
  worker.release.Set();
  EXPECT_TRUE(WaitOne(worker));
}

// Opening the token fails with ERROR_NO_TOKEN here, which CarryImpersonation counts as success.
TEST(Thread, ImpersonatingStartFromAThreadThatDoesNotImpersonateStartsNormally) {
  Worker worker;
  ASSERT_TRUE(worker.Start(true, false));
  ASSERT_TRUE(WaitOne(worker));
  EXPECT_EQ(worker.runs, 1);
}

// These calls test the handle for null before using it, so they fail or give the default without
// reaching the system.
TEST(Thread, ObjectNeverStartedHasNoThread) {
  Worker worker;
  EXPECT_FALSE(worker.IsStarted());
  EXPECT_FALSE(worker.IsTerminated());
  EXPECT_FALSE(worker.Suspend());
  EXPECT_FALSE(worker.Resume());
  EXPECT_FALSE(worker.SetPriority(PriorityIdle));
  EXPECT_EQ(worker.GetPriority(), PriorityNormal);
  EXPECT_EQ(worker.runs, 0);
}

// Guards the two records below, which handlers fill on the ending thread and the tests read on
// their own.
std::mutex g_orderLock;
std::string g_order;
std::vector<DWORD> g_handlerThreads;

void Note(char name) {
  std::lock_guard<std::mutex> hold(g_orderLock);
  g_order += name;
  g_handlerThreads.push_back(GetCurrentThreadId());
}
void HandlerA() { Note('A'); }
void HandlerB() { Note('B'); }
void HandlerC() { Note('C'); }
void HandlerD() { Note('D'); }
void HandlerE() { Note('E'); }
void HandlerF() { Note('F'); }

// Must run on the thread whose end is tested. The expected result is ADEFBC: A, D, E and F share
// order 0 and run as registered, then B at -1000, then C at -1005, so a higher order runs earlier.
void RegisterHandlers() {
  SetThreadExitHandler(&HandlerA, 0);
  SetThreadExitHandler(&HandlerB, -1000);
  SetThreadExitHandler(&HandlerC, -1005);
  SetThreadExitHandler(&HandlerD, 0);
  SetThreadExitHandler(&HandlerE, INT_MAX);  // counts as 0
  SetThreadExitHandler(&HandlerF);           // order 0
}

void ResetOrder() {
  std::lock_guard<std::mutex> hold(g_orderLock);
  g_order.clear();
  g_handlerThreads.clear();
}

TEST(Thread, HandlersRegisteredOnTheThreadRunInOrderWhenItEnds) {
  ResetOrder();
  Worker worker;
  worker.body = [] {
    RegisterHandlers();
    // The lock is given up when body returns. The handlers take the same non-recursive mutex
    // later, after Execute.
    std::lock_guard<std::mutex> hold(g_orderLock);
    EXPECT_EQ(g_order, "");
  };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitOne(worker));
  // ThreadProc runs the handlers before it returns, so the record is complete once the wait has
  // succeeded.
  std::lock_guard<std::mutex> hold(g_orderLock);
  EXPECT_EQ(g_order, "ADEFBC");
  for (DWORD id : g_handlerThreads) EXPECT_EQ(id, worker.Id());
}

DWORD WINAPI RegistersHandlers(LPVOID) {
  RegisterHandlers();
  return 0;
}

// A thread that is no Thread object has its handlers run by the library's thread detach, which must
// be over by the time its handle says it has ended.
TEST(Thread, HandlersOfAPlainCreatedThreadHaveRunWhenItsHandleIsSignalled) {
  ResetOrder();
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &RegistersHandlers, nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(thread);
  std::lock_guard<std::mutex> hold(g_orderLock);
  EXPECT_EQ(g_order, "ADEFBC");
  for (DWORD handlerThread : g_handlerThreads) EXPECT_EQ(handlerThread, id);
}

TEST(ThreadWait, RefusesWhatCannotBeWaitedFor) {
  // The count is looked at before the array, so a null array passes with a count of 0.
  EXPECT_TRUE(Wait(0, nullptr));
  EXPECT_FALSE(Wait(1, nullptr));
  Worker idle;
  Thread* neverStarted[] = {&idle};
  EXPECT_FALSE(Wait(1, neverStarted));
  Worker done;
  ASSERT_TRUE(done.Start());
  Thread* withNull[] = {&done, nullptr};
  // The null entry is met while the handles are gathered, so Wait returns without having waited
  // for the first thread. That is why done needs its own wait below before it is destroyed.
  EXPECT_FALSE(Wait(2, withNull));
  EXPECT_TRUE(WaitOne(done));
}

// Workers live on the heap because a running thread holds the object's address; growth of the
// vector moves just the pointers.
std::vector<std::unique_ptr<Worker>> MakeWorkers(unsigned count) {
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < count; ++i) workers.push_back(std::make_unique<Worker>());
  return workers;
}

// The result borrows the workers and is valid while their owning vector lives.
std::vector<Thread*> Pointers(const std::vector<std::unique_ptr<Worker>>& workers) {
  std::vector<Thread*> pointers;
  for (const auto& worker : workers) pointers.push_back(worker.get());
  return pointers;
}

TEST(ThreadWait, WaitsForMoreThreadsThanOneWaitTakes) {
  // One more than a single system wait accepts: 65 threads make a batch of 64 and a batch of 1.
  auto workers = MakeWorkers(MAXIMUM_WAIT_OBJECTS + 1);
  for (auto& worker : workers) ASSERT_TRUE(worker->Start());
  std::vector<Thread*> threads = Pointers(workers);
  EXPECT_TRUE(Wait(static_cast<unsigned>(threads.size()), threads.data()));
  for (auto& worker : workers) {
    EXPECT_TRUE(worker->IsTerminated());
    EXPECT_EQ(worker->runs, 1);
  }
  // Waiting again for threads that have all ended is immediate.
  EXPECT_TRUE(Wait(static_cast<unsigned>(threads.size()), threads.data(), 0));
}

// The batches go in array order, and each has the whole time limit.
TEST(ThreadWait, TimeLimitAppliesToEachBatchAnew) {
  // The held front worker keeps the first batch waiting, and the held back worker is alone in the
  // second.
  auto workers = MakeWorkers(MAXIMUM_WAIT_OBJECTS + 1);
  workers.front()->hold = true;
  workers.back()->hold = true;
  for (auto& worker : workers) ASSERT_TRUE(worker->Start());
  std::vector<Thread*> threads = Pointers(workers);
  // Only the first thread keeps the first batch waiting.
  ASSERT_TRUE(Wait(MAXIMUM_WAIT_OBJECTS - 1, threads.data() + 1));

  ManualClock::Install();
  // Stays -1 until Wait has returned, so the test can tell a wait in progress from a failed one.
  std::atomic<int> result{-1};
  std::atomic<DWORD> error{0};
  std::thread waiter([&] {
    result = Wait(static_cast<unsigned>(threads.size()), threads.data(), 100) ? 1 : 0;
    // The last error belongs to a thread, so it has to be read on the waiter itself.
    error = GetLastError();
  });
  // Time may move only once the waiter is blocked, or its limit would start later than the test
  // assumes.
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  ManualClock::AdvanceMilliseconds(60);
  workers.front()->release.Set();
  // The first batch's wait ends together with this one, when the first thread's end is seen.
  ASSERT_EQ(WaitForSingleObject(workers.front()->Handle(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  // The waiter is now blocked on the second batch, whose 100 ms start here.
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  // 120 ms have passed in total, more than one shared limit of 100 would allow, but the second
  // batch has used just 60 of its own.
  ManualClock::AdvanceMilliseconds(60);
  EXPECT_EQ(ManualClock::WaiterCount(), 1u);
  EXPECT_EQ(result, -1);
  // 60 + 40 reaches the second batch's limit of 100 and ends the wait with a time-out.
  ManualClock::AdvanceMilliseconds(40);
  waiter.join();
  ManualClock::Uninstall();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));

  // The time-out ended no thread; the last worker must still finish before the objects are
  // destroyed.
  workers.back()->release.Set();
  EXPECT_TRUE(Wait(static_cast<unsigned>(threads.size()), threads.data()));
}

TEST(Thread, PrioritiesMapOntoTheScale) {
  struct Case {
    Priority set;
    Priority readBack;
  };
  // The last case lies outside the scale and takes the default branch, which sets normal priority.
  const Case cases[] = {
      {PriorityNormal, PriorityNormal},
      {PriorityBelowNormal, PriorityBelowNormal},
      {PriorityIdle, PriorityIdle},
      {PriorityAboveNormal, PriorityAboveNormal},
      {PriorityTimeCritical, PriorityTimeCritical},
      {static_cast<Priority>(7), PriorityNormal},
  };
  Worker worker;
  // Suspended, so the thread cannot end while its priority is changed and read.
  ASSERT_TRUE(worker.Start(false, true));
  for (const Case& c : cases) {
    EXPECT_TRUE(worker.SetPriority(c.set)) << c.set;
    EXPECT_EQ(worker.GetPriority(), c.readBack) << c.set;
  }
  // SetPriority never sets the lowest or highest level, so they are set on the handle directly.
  // Reading folds them into the neighbouring steps of the scale.
  ASSERT_TRUE(SetThreadPriority(worker.Handle(), THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(worker.GetPriority(), PriorityBelowNormal);
  ASSERT_TRUE(SetThreadPriority(worker.Handle(), THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(worker.GetPriority(), PriorityAboveNormal);
  EXPECT_TRUE(worker.Resume());
  EXPECT_TRUE(WaitOne(worker));
}

// The entry exists only while the thread lives. If it cannot be opened the name comes back empty.
std::string KernelName(DWORD threadId) {
  std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

struct SeenName {
  std::u16string description;
  std::string kernel;
};

// Has to be called on the thread that is being looked at. The system allocates the text and the
// caller frees it; if the call fails, text stays null and the description empty.
void ReadOwnName(SeenName* seen) {
  LPWSTR text = nullptr;
  if (GetThreadDescription(GetCurrentThread(), &text) == S_OK) seen->description = text;
  LocalFree(text);
  seen->kernel = KernelName(GetCurrentThreadId());
}

TEST(Thread, ThreadIsNamedForDebuggersBeforeItRuns) {
  SeenName named;
  Worker worker("ribbon-image-loader");
  worker.body = [&named] { ReadOwnName(&named); };
  ASSERT_TRUE(worker.Start());
  ASSERT_TRUE(WaitOne(worker));
  EXPECT_EQ(named.description, u"ribbon-image-loader");
  // The kernel keeps 15 characters of a thread's name, so the 19 of the full name are cut after
  // "lo".
  EXPECT_EQ(named.kernel, "ribbon-image-lo");

  SeenName unnamed;
  Worker anonymous;
  anonymous.body = [&unnamed] { ReadOwnName(&unnamed); };
  ASSERT_TRUE(anonymous.Start());
  ASSERT_TRUE(WaitOne(anonymous));
  EXPECT_EQ(unnamed.description, u"");
}

}  // namespace
