// Process utilities: named mutexes and their waits, App::Wait on mutexes and semaphores, libraries and the entry-point check, the non-reentrant section, the network message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/netapi.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/processutil.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

// The process id keeps test runs in parallel from meeting on the same system-wide mutex: "twice"
// in process 1234 gives "qiv35-base-twice-1234".
std::string UniqueName(const char* base) { return std::string("qiv35-base-") + base + "-" + std::to_string(getpid()); }

TEST(ProcessMutex, SecondCreateOfANameGivesAlreadyExists) {
  const std::string name = UniqueName("twice");
  void* first = CreateMutexA(false, name.c_str());
  ASSERT_NE(first, nullptr);
  void* second = CreateMutexA(false, name.c_str());
  ASSERT_NE(second, nullptr);
  // Read before any further mutex call, since the next one may change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  void* opened = OpenMutexA(name.c_str());
  EXPECT_NE(opened, nullptr);
  EXPECT_TRUE(CloseMutex(opened));
  EXPECT_TRUE(CloseMutex(second));
  EXPECT_TRUE(CloseMutex(first));
  // A named mutex lives as long as its last handle, so after three closes the name is gone.
  EXPECT_EQ(OpenMutexA(name.c_str()), nullptr);
  // No name, or an empty one, makes a mutex of its own each time.
  void* a = CreateMutexA(false, "");
  void* b = CreateMutexA(false, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Success rather than ERROR_ALREADY_EXISTS shows that the second unnamed mutex did not open the
  // first.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  CloseMutex(a);
  CloseMutex(b);
}

// Ends while still owning the mutex, which leaves it abandoned; the missing drop is the point.
DWORD TakeAndEnd(LPVOID mutex) { return WaitForMutex(mutex, INFINITE) ? 0 : 1; }

TEST(ProcessMutex, MutexOfAnEndedThreadIsTakenWithTrue) {
  void* mutex = CreateMutexA(false, UniqueName("ended").c_str());
  ASSERT_NE(mutex, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, TakeAndEnd, mutex, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  // The platform answers WAIT_ABANDONED here, which WaitForMutex turns into true because ownership
  // did pass to this thread.
  EXPECT_TRUE(WaitForMutex(mutex, INFINITE));
  EXPECT_TRUE(DropMutex(mutex));
  // One wait gave one ownership and the first drop used it up, so a second is refused.
  EXPECT_FALSE(DropMutex(mutex));
  EXPECT_TRUE(CloseMutex(mutex));
}

// Handshake with the helper thread: it signals taken once it owns the mutex and keeps it until
// drop is signalled. The object is on the test's stack, so the test must join the thread before
// returning.
struct Held {
  void* mutex;
  HANDLE taken;
  HANDLE drop;
};

DWORD HoldUntilTold(LPVOID p) {
  auto* h = static_cast<Held*>(p);
  WaitForMutex(h->mutex, INFINITE);
  SetEvent(h->taken);
  WaitForSingleObject(h->drop, INFINITE);
  DropMutex(h->mutex);
  return 0;
}

TEST(ProcessMutex, WaitForMutexListTakesAllSixtyFour) {
  std::vector<void*> mutexes;
  for (int i = 0; i < 64; ++i) {
    void* m = CreateMutexA(false, (UniqueName("list") + "-" + std::to_string(i)).c_str());
    ASSERT_NE(m, nullptr);
    mutexes.push_back(m);
  }
  // Only the last mutex, index 63, is held by the helper. A wait that looked at fewer than all 64
  // would succeed and be noticed.
  Held held{mutexes[63], CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, HoldUntilTold, &held, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(held.taken, INFINITE), WAIT_OBJECT_0);
  // Cleared so that the ERROR_TIMEOUT checked below can only come from this wait.
  SetLastError(0);
  EXPECT_FALSE(WaitForMutexList(64, mutexes.data(), 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  SetEvent(held.drop);
  // The helper may not have dropped its mutex yet, so this wait has no time limit. The failed wait
  // before it took none of the 63 free ones.
  EXPECT_TRUE(WaitForMutexList(64, mutexes.data(), INFINITE));
  for (void* m : mutexes) EXPECT_TRUE(DropMutex(m));
  // The count of 65 is refused before the array is read, so passing a vector of 64 is fine.
  EXPECT_FALSE(WaitForMutexList(65, mutexes.data(), 0));
  // The helper still uses the events and the mutex until it ends, so the handles are closed only
  // after this.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(held.taken);
  CloseHandle(held.drop);
  for (void* m : mutexes) CloseMutex(m);
}

TEST(ProcessMutex, WaitForMutexTimesOutWithErrorTimeout) {
  void* mutex = CreateMutexA(false, nullptr);
  Held held{mutex, CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, HoldUntilTold, &held, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(held.taken, INFINITE), WAIT_OBJECT_0);
  SetLastError(0);
  // A time of 0 only probes: the helper surely owns the mutex by now, as taken was signalled after
  // its wait.
  EXPECT_FALSE(WaitForMutex(mutex, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  SetEvent(held.drop);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(held.taken);
  CloseHandle(held.drop);
  CloseMutex(mutex);
}

// The same handshake as Held, for the library's own Mutex object instead of a plain handle.
struct HeldMutex {
  const Mutex* mutex;
  HANDLE taken;
  HANDLE drop;
};

DWORD HoldMutexUntilTold(LPVOID p) {
  auto* h = static_cast<HeldMutex*>(p);
  h->mutex->Lock();
  SetEvent(h->taken);
  WaitForSingleObject(h->drop, INFINITE);
  h->mutex->Unlock();
  return 0;
}

TEST(AppWait, MutexHeldByAnotherThreadIsTakenOnceDropped) {
  const Mutex mutex;
  ASSERT_NE(mutex.GetHandle(), nullptr);
  HeldMutex held{&mutex, CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  HANDLE thread = CreateThread(nullptr, 0, HoldMutexUntilTold, &held, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(held.taken, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(App::Wait(true, mutex, 0));
  SetEvent(held.drop);
  // Blocks until the helper has unlocked, however late it gets to run after the signal.
  EXPECT_TRUE(App::Wait(true, mutex));
  // Only an owner can unlock, so this proves that the wait really took the mutex.
  EXPECT_TRUE(mutex.Unlock());
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(held.taken);
  CloseHandle(held.drop);
}

TEST(AppWait, SemaphoreIsTakenWhileItHasCount) {
  // Starts with count 1 of at most 2. The first wait brings it to 0 and the next fails; releasing
  // 2 fills it, so one more would make 3 and is refused. Two waits then succeed and a third finds
  // 0.
  const Semaphore semaphore(1, 2);
  ASSERT_NE(semaphore.GetHandle(), nullptr);
  EXPECT_TRUE(App::Wait(true, semaphore, 0));
  EXPECT_FALSE(App::Wait(true, semaphore, 0));
  EXPECT_TRUE(semaphore.Release(2));
  EXPECT_FALSE(semaphore.Release(1));
  EXPECT_TRUE(App::Wait(false, semaphore));
  EXPECT_TRUE(App::Wait(false, semaphore, 0));
  EXPECT_FALSE(App::Wait(false, semaphore, 0));
}

class Libraries : public QivTest::TempFiles {};

TEST_F(Libraries, CheckEntryPointReadsExportsWithoutRunningTheLibrary) {
  const std::string marker = Path("constructor-ran");
  // Set before the first check, so that a constructor run by any of the calls below would leave
  // the marker file.
  ASSERT_EQ(setenv("QIV_CONSTRUCTOR_MARKER", marker.c_str(), 1), 0);
  EXPECT_TRUE(CheckEntryPoint(CONSTRUCTOR_HELPER, "QivHelperEntry"));
  EXPECT_FALSE(CheckEntryPoint(CONSTRUCTOR_HELPER, "QivHelperMissing"));
  EXPECT_FALSE(CheckEntryPoint(CONSTRUCTOR_HELPER, "fopen"));  // imported, not exported
  EXPECT_EQ(SizeOf(marker), -1) << "the library's constructor ran";
  // Not a library at all, and a missing file.
  Put(Path("text.so"), "just text");
  EXPECT_FALSE(CheckEntryPoint(Path("text.so").c_str(), "QivHelperEntry"));
  EXPECT_FALSE(CheckEntryPoint(Path("missing.so").c_str(), "QivHelperEntry"));
  // Loading it for real does run it, which shows the marker works.
  HINSTANCE module = DLLLoad(CONSTRUCTOR_HELPER);
  ASSERT_NE(module, nullptr);
  // The 7 bytes are what the constructor writes; without this check, the missing marker above
  // could also mean that the helper never writes one.
  EXPECT_EQ(SizeOf(marker), 7);
  DLLSymbol entry = DLLGetSymbol(module, "QivHelperEntry");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(), 42);
  EXPECT_EQ(DLLGetSymbol(module, "QivHelperMissing"), nullptr);
  EXPECT_TRUE(DLLFree(module));
  // The variable belongs to the whole process, so it is removed for the tests that follow.
  unsetenv("QIV_CONSTRUCTOR_MARKER");
}

TEST_F(Libraries, MissingOrNullLibrariesGiveNull) {
  EXPECT_EQ(DLLLoad(Path("no-such-library.so").c_str()), nullptr);
  // Stops at the empty-path check and never reaches the loader, unlike the missing file above.
  EXPECT_EQ(DLLLoad(""), nullptr);
  EXPECT_EQ(DLLGetSymbol(nullptr, "x"), nullptr);
  EXPECT_FALSE(DLLFree(nullptr));
}

TEST(NonReentrantSection, HolderMayEnterAgainOthersWait) {
  EnterNonReentrantSection();
  EnterNonReentrantSection();
  // A local struct gives the thread a plain function pointer while keeping the probe inside the
  // test.
  struct Probe {
    static DWORD Run(LPVOID flag) {
      EnterNonReentrantSection();
      *static_cast<volatile bool*>(flag) = true;
      LeaveNonReentrantSection();
      return 0;
    }
  };
  volatile bool entered = false;
  HANDLE thread = CreateThread(nullptr, 0, Probe::Run, const_cast<bool*>(&entered), 0, nullptr);
  // The thread cannot end while this one holds the section, so the 50 ms run out on every correct
  // run; a section that let it in would usually end it sooner.
  EXPECT_EQ(WaitForSingleObject(thread, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(entered);
  LeaveNonReentrantSection();
  // Two enters need two leaves: after the first the section is still held, and only this one lets
  // the probe in.
  LeaveNonReentrantSection();
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(entered);
  CloseHandle(thread);
}

TEST(ThreadWindows, CallbackKeepsTheLastWindowAndGoesOn) {
  HWND last = nullptr;
  // The handles are made-up values; the callback just stores them, so no real window is needed.
  EXPECT_TRUE(StoreThreadWindow(reinterpret_cast<HWND>(0x10), reinterpret_cast<LPARAM>(&last)));
  EXPECT_TRUE(StoreThreadWindow(reinterpret_cast<HWND>(0x20), reinterpret_cast<LPARAM>(&last)));
  EXPECT_EQ(last, reinterpret_cast<HWND>(0x20));
}

TEST(NetworkMessage, MissingMessengerServiceGivesItsStatus) {
  EXPECT_FALSE(SendMessageA("someone", "hello"));
  // The status of the send arrives as the last error, which is how callers learn why false came
  // back.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NERR_NameNotFound));
}

}  // namespace
