// Threads made by the layer: exit codes, the suspension gate, waits on thread handles, priorities as
// nice values, descriptions as kernel names, the thread-token calls, and the threads of a child of fork.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/privatehome.h"

using QivPlat::ManualClock;

namespace {

// The comma expression runs PrivatePlaces for its effect while the globals are set up, ahead of
// the test bodies; the bool merely gives the call a place to run.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Owns a manual-reset event that starts unsignalled. Once set it stays set, so a Set before the
// wait is not lost and one Set lets through every thread waiting on it. Copying is deleted because
// two owners would close the same handle.
class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE Get() const { return handle_; }
  void Set() const { SetEvent(handle_); }
  // Waits without a time limit, so a signal that never comes shows as a hanging test and not as a
  // failed check.
  bool WaitFor() const { return WaitForSingleObject(handle_, INFINITE) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

// What a blocked worker shares with its test.
struct Probe {
  Event started;
  Event release;
  // Atomic because several threads may run on one probe at the same time, as in
  // WaitsTakeThreadHandles.
  std::atomic<int> runs{0};
  DWORD code = 42;
};

// Counts the run before it signals started, so a test that has waited for started also sees the
// count. The probe is read again after release, so it must outlive the thread.
DWORD WINAPI Blocked(LPVOID parameter) {
  auto* probe = static_cast<Probe*>(parameter);
  ++probe->runs;
  probe->started.Set();
  probe->release.WaitFor();
  return probe->code;
}

DWORD ExitCodeOf(HANDLE thread) {
  // A value no test here uses as an exit code, so a call that fails to write it stands out in the
  // comparison.
  DWORD code = 0xDEAD;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  return code;
}

// Reads the name from procfs, which lists a thread only while it lives. For an ended thread the
// file does not open and the result is empty, so call this before the thread ends.
std::string KernelName(DWORD threadId) {
  std::ifstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(Threads, ExitCodeIsStillActiveUntilTheProcedureReturns) {
  Probe probe;
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(probe.started.WaitFor());
  // Having waited for started, the test knows the thread is inside its procedure and held there by
  // release; the checks do not depend on timing.
  EXPECT_EQ(ExitCodeOf(thread), STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

  probe.release.Set();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 42u);
  // An ended thread stays signalled for every later wait.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(probe.runs, 1);
  CloseHandle(thread);
}

enum class EndBy { Return, ExitThread, EndThreadEx };

struct Ending {
  EndBy how;
  DWORD code;
  std::atomic<bool> stackUnwound{false};
};

// Lives on the ending thread's stack and sets the flag from its destructor, which shows whether
// the stack was unwound.
struct UnwindMark {
  std::atomic<bool>* mark;
  ~UnwindMark() { *mark = true; }
};

// The mark is made before either exit call, so ExitThread and _endthreadex must run its destructor
// just as a plain return does. The last line is reached for EndBy::Return.
DWORD WINAPI EndAsTold(LPVOID parameter) {
  auto* ending = static_cast<Ending*>(parameter);
  UnwindMark mark{&ending->stackUnwound};
  if (ending->how == EndBy::ExitThread) ExitThread(ending->code);
  if (ending->how == EndBy::EndThreadEx) _endthreadex(ending->code);
  return ending->code;
}

TEST(Threads, ExitCodeIsWhatTheThreadEndedWith) {
  struct Case {
    EndBy how;
    DWORD code;
  };
  // The codes include 0, all bits set and a value with the top bit set, so a code that was
  // narrowed or treated as an error on its way would show.
  const Case cases[] = {
      {EndBy::Return, 0}, {EndBy::Return, 0xFFFFFFFFu}, {EndBy::ExitThread, 7}, {EndBy::EndThreadEx, 0x80004005u}};
  for (const Case& c : cases) {
    Ending ending{c.how, c.code};
    unsigned id = 0;
    // A thread that ends through _endthreadex is also started through its counterpart
    // _beginthreadex; the others come from CreateThread.
    HANDLE thread = c.how == EndBy::EndThreadEx
                        ? reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &EndAsTold, &ending, 0, &id))
                        : CreateThread(nullptr, 0, &EndAsTold, &ending, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(thread), c.code) << static_cast<int>(c.how);
    // Read after the wait, when the thread can no longer write the flag or use ending, which lives
    // in this loop round.
    EXPECT_TRUE(ending.stackUnwound) << static_cast<int>(c.how);
    CloseHandle(thread);
  }
}

struct IdCheck {
  DWORD id = 0;
  bool matched = false;
};

// check->id is the variable CreateThread was given for the new id, so a match means it was filled
// before this line ran. matched is a plain bool, and the test reads it after waiting for the
// thread.
DWORD WINAPI CompareOwnId(LPVOID parameter) {
  auto* check = static_cast<IdCheck*>(parameter);
  check->matched = check->id == GetCurrentThreadId();
  return 0;
}

// The thread base relies on this: the id is in place before the new thread can look at it.
DWORD WINAPI CountRun(LPVOID parameter) {
  ++*static_cast<std::atomic<int>*>(parameter);
  return 0;
}

TEST(Threads, TheTestSwitchMakesThreadCreationFailUntilCleared) {
  std::atomic<int> runs{0};
  // The switch stays on until it is cleared, so it must be turned off again before a thread is
  // needed, here and in later tests.
  QivPlat::SetThreadCreationFails(true);
  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, &CountRun, &runs, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  QivPlat::SetThreadCreationFails(false);
  HANDLE thread = CreateThread(nullptr, 0, &CountRun, &runs, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  // One run from two calls: the refused CreateThread did not start the procedure.
  EXPECT_EQ(runs.load(), 1);
}

TEST(Threads, IdIsWrittenBeforeTheProcedureRuns) {
  // Start order between creator and new thread varies, so one lucky round would prove little;
  // fifty give a wrong order a chance to show.
  for (int round = 0; round < 50; ++round) {
    IdCheck check;
    HANDLE thread = CreateThread(nullptr, 0, &CompareOwnId, &check, 0, &check.id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(check.matched) << round;
    EXPECT_EQ(GetThreadId(thread), check.id);
    CloseHandle(thread);
  }
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId());
}

TEST(Threads, SuspendedThreadRunsAfterItsLastResume) {
  Probe probe;
  // Released in advance, so Blocked runs straight through once the gate opens and the gate alone
  // holds the thread back.
  probe.release.Set();
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  // Both calls return the count from before the change. Creation leaves it at 1, the suspend
  // returns 1 and makes it 2, the first resume returns 2 and leaves 1, so the thread is still
  // held.
  EXPECT_EQ(SuspendThread(thread), 1u);
  EXPECT_EQ(ResumeThread(thread), 2u);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(ExitCodeOf(thread), STILL_ACTIVE);

  // Takes the count from 1 to 0, which opens the gate.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(probe.runs, 1);
  // An ended thread is still a valid target for resume, with a count of 0, and is not started
  // again.
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

TEST(Threads, RunningThreadCannotBeSuspendedOrTerminated) {
  Probe probe;
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(probe.started.WaitFor());

  SetLastError(0);
  // Suspension works at the gate before the procedure starts. Past it, the layer refuses with an
  // error and does not pretend to have stopped the thread.
  EXPECT_EQ(SuspendThread(thread), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  SetLastError(0);
  EXPECT_FALSE(TerminateThread(thread, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  SetLastError(0);
  EXPECT_EQ(SuspendThread(GetCurrentThread()), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  // The refused suspends must not have raised the count, so resuming finds 0.
  EXPECT_EQ(ResumeThread(thread), 0u);
  EXPECT_EQ(ResumeThread(GetCurrentThread()), 0u);

  probe.release.Set();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // The thread's own 42, not the 1 given to TerminateThread, shows that the refused call left no
  // trace.
  EXPECT_EQ(ExitCodeOf(thread), 42u);
  CloseHandle(thread);
}

TEST(Threads, TerminatingAtTheGateEndsTheThreadWithoutRunningIt) {
  Probe probe;
  probe.release.Set();
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  // The thread has not entered its procedure, so it can be ended here. Its code becomes 9, and
  // runs stays 0 although release is already set.
  EXPECT_TRUE(TerminateThread(thread, 9));
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCodeOf(thread), 9u);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(ResumeThread(thread), 0u);
  CloseHandle(thread);
}

// A thread-local destructor that holds the thread's end until the test lets it go.
struct EndWork {
  Event* entered = nullptr;
  Event* proceed = nullptr;
  std::atomic<bool>* done = nullptr;
  ~EndWork() {
    // A thread that did not register any work leaves the pointers null and must not wait here.
    if (entered == nullptr) return;
    entered->Set();
    proceed->WaitFor();
    *done = true;
  }
};
thread_local EndWork t_endWork;

// Lives on the test's stack while the thread's destructor uses it, so the test must wait for the
// thread handle before it returns.
struct EndWorkSetup {
  Event entered;
  Event proceed;
  std::atomic<bool> done{false};
};

// Touching t_endWork creates this thread's own copy and so arranges for its destructor. That
// destructor runs after the 5 has been returned.
DWORD WINAPI RegistersEndWork(LPVOID parameter) {
  auto* setup = static_cast<EndWorkSetup*>(parameter);
  t_endWork.entered = &setup->entered;
  t_endWork.proceed = &setup->proceed;
  t_endWork.done = &setup->done;
  return 5;
}

// Module thread detach and the exit handlers are thread-local destructors; a waiter must see them done.
TEST(Threads, HandleIsSignalledAfterTheThreadLocalDestructors) {
  EndWorkSetup setup;
  HANDLE thread = CreateThread(nullptr, 0, &RegistersEndWork, &setup, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(setup.entered.WaitFor());
  // The procedure has already returned, as entered is set from the destructor, yet the handle must
  // still read as a running thread. Signalling at the return would let a waiter go on too early.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ExitCodeOf(thread), STILL_ACTIVE);
  setup.proceed.Set();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(setup.done);
  EXPECT_EQ(ExitCodeOf(thread), 5u);
  CloseHandle(thread);
}

// The parameter must point to an Event that lives until the thread has set it; there is no null
// check.
DWORD WINAPI SignalsAndEnds(LPVOID parameter) {
  static_cast<Event*>(parameter)->Set();
  return 0;
}

TEST(Threads, ClosingTheHandleLeavesTheThreadRunning) {
  Probe probe;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, 0, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(probe.started.WaitFor());
  EXPECT_TRUE(CloseHandle(thread));
  SetLastError(0);
  // The closed handle value must be refused, although the thread it used to name is still running.
  EXPECT_EQ(ResumeThread(thread), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // Still running without a handle: it can be opened again by its id, and the test (with the probe
  // the thread reads as it returns) ends only once it has ended.
  HANDLE again = OpenThread(SYNCHRONIZE, FALSE, id);
  probe.release.Set();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(again, &code));
  // The code comes through a handle opened after the first was closed, so the thread's state did
  // not go away with its first handle.
  EXPECT_EQ(code, 42u);
  CloseHandle(again);
}

TEST(Threads, WaitsTakeThreadHandles) {
  Probe probe;
  std::vector<HANDLE> threads;
  // One thread more than a single wait may take, so the same list serves for the refused count and
  // for the largest allowed one.
  for (int i = 0; i < MAXIMUM_WAIT_OBJECTS + 1; ++i) {
    HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    threads.push_back(thread);
  }
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, threads.data(), TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The full number is accepted. It times out because the threads are all held by the same release
  // event.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, threads.data(), TRUE, 0), WAIT_TIMEOUT);

  Event other;
  IdCheck check;
  HANDLE quick = CreateThread(nullptr, 0, &CompareOwnId, &check, 0, &check.id);
  ASSERT_NE(quick, nullptr);
  HANDLE any[] = {other.Get(), quick};
  // other is never set, so the wait must end through quick, whose index 1 is added to
  // WAIT_OBJECT_0.
  EXPECT_EQ(WaitForMultipleObjects(2, any, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  CloseHandle(quick);

  probe.release.Set();
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  // The extra thread was outside the wait above. It needs a wait of its own because it too uses
  // the probe on this stack.
  EXPECT_EQ(WaitForSingleObject(threads.back(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(probe.runs, MAXIMUM_WAIT_OBJECTS + 1);
  for (HANDLE thread : threads) CloseHandle(thread);
}

TEST(Threads, FunctionsRefuseWhatIsNoThread) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD code = 0;
  LPWSTR text = nullptr;
  // Two kinds of wrong handle: a live object that is not a thread, and a value that names no open
  // object.
  for (HANDLE bad : {event, reinterpret_cast<HANDLE>(0x40000)}) {
    SetLastError(0);
    EXPECT_FALSE(GetExitCodeThread(bad, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetThreadId(bad), 0u);
    EXPECT_EQ(ResumeThread(bad), static_cast<DWORD>(-1));
    EXPECT_EQ(SuspendThread(bad), static_cast<DWORD>(-1));
    EXPECT_FALSE(SetThreadPriority(bad, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetThreadPriority(bad), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(SetThreadDescription(bad, u"x"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetThreadDescription(bad, &text), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
  }
  CloseHandle(event);

  SetLastError(0);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  // The flag 0x1 is neither CREATE_SUSPENDED nor STACK_SIZE_PARAM_IS_A_RESERVATION, so creation is
  // refused. SignalsAndEnds would not cope with the null parameter, but it does not get to run.
  EXPECT_EQ(CreateThread(nullptr, 0, &SignalsAndEnds, nullptr, 0x1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // From here the handle is good and the pointer is null. The description calls report that as an
  // HRESULT, not through the last error.
  EXPECT_FALSE(GetExitCodeThread(GetCurrentThread(), nullptr));
  EXPECT_EQ(GetThreadDescription(GetCurrentThread(), nullptr), E_INVALIDARG);
  EXPECT_EQ(SetThreadDescription(GetCurrentThread(), nullptr), E_INVALIDARG);
}

TEST(Threads, StackSizesTooSmallStillGiveAThread) {
  for (DWORD flags : {0u, STACK_SIZE_PARAM_IS_A_RESERVATION}) {
    Event ended;
    // A stack of one byte is below what a thread can run on, so the request has to be raised and
    // not refused, whether it is meant as the committed or the reserved size.
    HANDLE thread = CreateThread(nullptr, 1, &SignalsAndEnds, &ended, flags, nullptr);
    ASSERT_NE(thread, nullptr) << flags;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    // A poll is enough: the thread set the event before it ended, and its end has been waited for.
    EXPECT_EQ(WaitForSingleObject(ended.Get(), 0), WAIT_OBJECT_0);
    CloseHandle(thread);
  }
}

int NiceOf(DWORD threadId) {
  // getpriority can return -1 as a real nice value, so errno, cleared first, is what tells an
  // error apart. On Linux the thread id addresses that one thread, not the whole process.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
  EXPECT_EQ(errno, 0);
  return nice;
}

TEST(Threads, PriorityIsTheNiceValue) {
  Probe probe;
  probe.release.Set();
  DWORD id = 0;
  // Held at the gate, the thread has a kernel id to read the nice value from and cannot end while
  // its priority is changed.
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  // The test run may itself have been started with another nice value, which new threads inherit.
  // The exact nice numbers are then left out, and the priorities are still checked.
  const bool startsAtZero = NiceOf(id) == 0;
  if (startsAtZero) {
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
  }

  // Each step raises the nice value, which needs no privilege.
  struct Step {
    int priority;
    int nice;
  };
  const Step steps[] = {{THREAD_PRIORITY_NORMAL, 0},
                        {THREAD_PRIORITY_BELOW_NORMAL, 5},
                        {THREAD_PRIORITY_LOWEST, 10},
                        {THREAD_PRIORITY_IDLE, 19}};
  for (const Step& step : steps) {
    EXPECT_TRUE(SetThreadPriority(thread, step.priority)) << step.priority;
    EXPECT_EQ(GetThreadPriority(thread), step.priority);
    if (startsAtZero) {
      EXPECT_EQ(NiceOf(id), step.nice) << step.priority;
    }
  }
  // Back up: allowed as far as the system lets the thread go, and read back as set either way.
  for (int priority : {THREAD_PRIORITY_NORMAL, THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST,
                       THREAD_PRIORITY_TIME_CRITICAL}) {
    EXPECT_TRUE(SetThreadPriority(thread, priority)) << priority;
    EXPECT_EQ(GetThreadPriority(thread), priority);
  }
  // Values next to the valid ones: 3 is just above HIGHEST, -3 just below LOWEST, 14 and 16 lie
  // around TIME_CRITICAL (15), and -16 is below IDLE.
  for (int bad : {3, 14, 16, -3, -16}) {
    SetLastError(0);
    EXPECT_FALSE(SetThreadPriority(thread, bad)) << bad;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The refused calls must not have replaced the last accepted priority.
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);

  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Kept with the ended thread, without reaching for its kernel id.
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
  CloseHandle(thread);
}

TEST(Threads, PriorityNeverSetReadsAsTheNiceValue) {
  int read = 0;
  // Uses a thread of its own because an unprivileged thread may not be able to lower its nice
  // value again. The change goes away with the thread, and join makes read ready for the check.
  std::thread([&read] {
    setpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()), 10);
    read = GetThreadPriority(GetCurrentThread());
  }).join();
  // Nice 10 set behind the layer's back reads as the priority that PriorityIsTheNiceValue maps to
  // 10.
  EXPECT_EQ(read, THREAD_PRIORITY_LOWEST);
}

TEST(Threads, DescriptionIsKeptWholeAndTheKernelNameCut) {
  Probe probe;
  probe.release.Set();
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, &Blocked, &probe, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  struct Case {
    const char16_t* description;
    const char* kernelName;
  };
  // The kernel keeps 15 bytes of a name. The first text is cut after exactly 15. In the second,
  // ten ASCII bytes and two letters of two bytes make 14, and a third letter would need 16, so it
  // is dropped whole.
  const Case cases[] = {
      {u"conversion-sink-thread", "conversion-sink"},
      {u"Worker-ab-\u00e4\u00f6\u00fc", "Worker-ab-\xc3\xa4\xc3\xb6"},  // the 15th byte would split the last letter
      {u"short", "short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetThreadDescription(thread, c.description), S_OK);
    LPWSTR text = nullptr;
    ASSERT_EQ(GetThreadDescription(thread, &text), S_OK);
    EXPECT_EQ(std::u16string(text), std::u16string(c.description));
    // The description is handed out as a buffer of the caller's, so it is freed in each round
    // after the comparison.
    LocalFree(text);
    EXPECT_EQ(KernelName(id), c.kernelName);
  }
  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(Threads, ThreadNamesItselfThroughThePseudoHandle) {
  std::u16string before;
  std::u16string after;
  std::string kernel;
  std::thread([&] {
    LPWSTR text = nullptr;
    // Copied into a string first, as the buffer is freed on the next line.
    if (GetThreadDescription(GetCurrentThread(), &text) == S_OK) before = text;
    LocalFree(text);
    SetThreadDescription(GetCurrentThread(), u"monitor");
    if (GetThreadDescription(GetCurrentThread(), &text) == S_OK) after = text;
    LocalFree(text);
    // Read inside the thread, because its procfs entry is gone after join.
    kernel = KernelName(GetCurrentThreadId());
  }).join();
  EXPECT_EQ(before, u"");
  EXPECT_EQ(after, u"monitor");
  EXPECT_EQ(kernel, "monitor");
}

TEST(Threads, AlertableSleepIsAPlainSleep) {
  ManualClock::Install();
  std::atomic<DWORD> result{0xDEAD};
  std::thread sleeper([&result] { result = SleepEx(50, TRUE); });
  // The sleeper must be waiting on the manual clock before time moves. Otherwise the 49 ms could
  // pass before its sleep began, and the 50 ms would count from a later start.
  ASSERT_TRUE(ManualClock::WaitForWaiters(1));
  ManualClock::AdvanceMilliseconds(49);
  // At 49 of 50 ms the sleeper must still wait; the next millisecond completes the sleep.
  EXPECT_EQ(ManualClock::WaiterCount(), 1u);
  ManualClock::AdvanceMilliseconds(1);
  sleeper.join();
  ManualClock::Uninstall();
  // 0 means that the full time passed and the sleep was not cut short by an alert.
  EXPECT_EQ(result, 0u);
}

TEST(Threads, NoThreadHasATokenYet) {
  // Starts as a non-null value, so the null check below proves that the failed call cleared it.
  HANDLE token = reinterpret_cast<HANDLE>(0x1234);
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
  EXPECT_EQ(token, nullptr);
  SetLastError(0);
  EXPECT_FALSE(OpenThreadToken(reinterpret_cast<HANDLE>(0x40000), TOKEN_IMPERSONATE, TRUE, &token));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // Removing a token that is not there succeeds, both for a null thread pointer and for an
  // explicit pseudo handle.
  EXPECT_TRUE(SetThreadToken(nullptr, nullptr));
  HANDLE self = GetCurrentThread();
  EXPECT_TRUE(SetThreadToken(&self, nullptr));
  SetLastError(0);
  EXPECT_FALSE(SetThreadToken(nullptr, reinterpret_cast<HANDLE>(0x40000)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Allocates a little and ends.
DWORD WINAPI Briefly(LPVOID) {
  // Forty characters do not fit a string's internal buffer in the usual libraries, so the words go
  // to the heap. The returned 8 is what the forked child checks later.
  std::vector<std::string> words(8, std::string(40, 'x'));
  return static_cast<DWORD>(words.size());
}

// Allocates at the end of a chain of calls shaped by the bits of path, so that nearly every allocation
// comes from a call stack not seen before, which the sanitizers' allocator records under its locks.
void AllocateAlong(unsigned path, int depth);
// Left and Right do the same work. They are separate, uninlined functions so that each bit of path
// puts a different return address on the stack.
__attribute__((noinline)) void Left(unsigned path, int depth) {
  AllocateAlong(path >> 1, depth - 1);
  asm volatile("");  // no tail call: each level stays on the stack
}
__attribute__((noinline)) void Right(unsigned path, int depth) {
  AllocateAlong(path >> 1, depth - 1);
  asm volatile("");
}
// The lowest bit picks the call and Left or Right shifts it out. Path 5 with depth 3 goes Right,
// Left, Right and then allocates 64 bytes, as no bits are left.
__attribute__((noinline)) void AllocateAlong(unsigned path, int depth) {
  if (depth == 0) {
    std::vector<char> block(64 + (path & 255));
    // Tells the compiler that the block's memory is used, so the allocation cannot be optimized
    // away.
    asm volatile("" : : "r"(block.data()) : "memory");
    return;
  }
  if ((path & 1) != 0) Right(path, depth);
  else Left(path, depth);
  asm volatile("");
}

TEST(ForkedThreads, AChildOfForkGoesOnWhileOtherThreadsStartEndAndAllocate) {
  // Other threads keep starting and ending threads and allocating, so that at many a fork one of them
  // is inside the allocator or the table of live threads; the child, which has none of them, must
  // still get through fork and end by itself.
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int i = 0; i < 2; ++i)
    churn.emplace_back([&stop] {
      while (!stop) {
        HANDLE thread = CreateThread(nullptr, 0, &Briefly, nullptr, 0, nullptr);
        if (thread == nullptr) continue;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
      }
    });
  for (unsigned i = 0; i < 2; ++i)
    churn.emplace_back([&stop, i] {
      // Multiplying by an odd number keeps different paths different modulo 2^32 while changing
      // many bits, and unsigned overflow is well defined. Depth 28 uses up 28 of the 32 bits; the
      // rest vary the block size.
      for (unsigned path = i << 30; !stop; ++path) AllocateAlong(path * 2654435761u, 28);
    });
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    const pid_t child = fork();
    // _exit leaves without exit handlers or static destructors, so the child does little beyond
    // coming out of fork.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // A child stuck on a lock copied in its held state would keep this wait from returning, so
    // that failure shows as a hang.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  // The churn threads loop until they see this, so it must come before the joins.
  stop = true;
  for (std::thread& t : churn) t.join();
  EXPECT_EQ(failed, 0);
}

TEST(ForkedThreads, AChildOfForkKnowsOnlyTheForkingThreadUnderItsNewId) {
  // This thread gets its object, which the child takes over; the parked one stays the parent's.
  ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  Probe probe;
  HANDLE parked = CreateThread(nullptr, 0, &Blocked, &probe, 0, nullptr);
  ASSERT_NE(parked, nullptr);
  ASSERT_TRUE(probe.started.WaitFor());
  const DWORD parkedId = GetThreadId(parked);
  const pid_t child = fork();
  if (child == 0) {
    // The child cannot report to the parent's test framework, so each check has its own bit in the
    // exit status: 10 would mean that checks 2 and 8 failed. Five bits fit the eight that a status
    // carries.
    int failures = 0;
    // Asked of the kernel directly, so that a thread id still cached from the parent would not
    // match.
    const DWORD self = static_cast<DWORD>(gettid());
    if (GetCurrentThreadId() != self) failures |= 1;
    HANDLE own = OpenThread(SYNCHRONIZE, FALSE, self);
    if (own == nullptr || GetThreadId(own) != self) failures |= 2;
    if (GetThreadId(GetCurrentThread()) != self) failures |= 4;
    // fork copies the calling thread alone, so the parked thread does not exist here and must not
    // be found under its old id.
    if (OpenThread(SYNCHRONIZE, FALSE, parkedId) != nullptr) failures |= 8;
    // A thread the child starts is listed too, and ends.
    HANDLE started = CreateThread(nullptr, 0, &Briefly, nullptr, 0, nullptr);
    DWORD code = 0;
    // The code 8 is the number of words Briefly returns, which shows that the procedure really ran
    // to its end.
    if (started == nullptr || WaitForSingleObject(started, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeThread(started, &code) || code != 8)
      failures |= 16;
    // Leaves at once, so the child does not go on into the checks and the cleanup that belong to
    // the parent.
    _exit(failures);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // On failure the number printed is the bit set built by the child.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent's own table is untouched by the child.
  HANDLE again = OpenThread(SYNCHRONIZE, FALSE, parkedId);
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  // The parked thread uses the probe on this stack, so it is released and waited for before the
  // test returns.
  probe.release.Set();
  EXPECT_EQ(WaitForSingleObject(parked, INFINITE), WAIT_OBJECT_0);
  CloseHandle(parked);
}

}  // namespace
