/*
 * Checks the handle table, events, waits and thread ids of the Windows-style API against the
 * kernel's own answers, all inside the test process apart from one forked child. Each test makes
 * the handles it needs and shares nothing with the others. Failure paths clear the last error
 * before a call, so the code they then read must come from that call. A static object repeats the
 * basic calls once main has returned and reports through the exit status, since no test can fail
 * by then.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace {

// Runs during static destruction, after main has returned, as code of threads that outlive main and
// of other libraries' destructors does. A failure ends the process with status 3, which the test run
// reports although every test passed.
struct LateUse {
  ~LateUse() {
    bool ok = true;
    // Auto-reset and initially signalled: the first wait takes the signal, so the second must time
    // out.
    HANDLE e = CreateEventW(nullptr, FALSE, TRUE, u"qivplat-late");
    ok &= e != nullptr && WaitForSingleObject(e, 0) == WAIT_OBJECT_0 &&
          WaitForSingleObject(e, 0) == static_cast<DWORD>(WAIT_TIMEOUT) && CloseHandle(e);
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    ok &= cs.RecursionCount == 1;
    LeaveCriticalSection(&cs);
    DeleteCriticalSection(&cs);
    DWORD index = TlsAlloc();
    ok &= index != TLS_OUT_OF_INDEXES && TlsSetValue(index, &cs) && TlsGetValue(index) == &cs && TlsFree(index);
    SetLastError(ERROR_DISK_FULL);
    ok &= GetLastError() == ERROR_DISK_FULL && GetTickCount64() > 0;
    Sleep(1);
    // _exit ends the process at once, without starting exit handling again from inside a static
    // destructor.
    if (!ok) _exit(3);
  }
} lateUse;

TEST(Handles, AreSmallNonZeroMultiplesOfFour) {
  // All sixteen stay open until the end, so a reused value would show up as a duplicate below.
  HANDLE handles[16];
  for (HANDLE& h : handles) {
    h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    uintptr_t value = reinterpret_cast<uintptr_t>(h);
    EXPECT_EQ(value % 4, 0u);
    EXPECT_GE(value, 4u);
    // Below 2^31 a handle survives being cut to 32 bits and widened again, signed or unsigned.
    EXPECT_LT(value, 1u << 31);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
  }
  for (int i = 0; i < 16; ++i) {
    for (int j = i + 1; j < 16; ++j) EXPECT_NE(handles[i], handles[j]);
  }
  for (HANDLE h : handles) EXPECT_TRUE(CloseHandle(h));
}

TEST(Handles, ClosedAndUnknownHandlesAreInvalid) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // A handle just closed, null, a value that is no multiple of four, and a well-formed multiple of
  // four far above what was handed out.
  const HANDLE bad[] = {event, nullptr, reinterpret_cast<HANDLE>(6), reinterpret_cast<HANDLE>(0x7FFFFFF0)};
  for (HANDLE h : bad) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(Handles, DuplicateKeepsTheObjectAlive) {
  // Manual-reset, so the waits below do not use up the signal and the moved handle can still see
  // it.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, event);
  ASSERT_TRUE(CloseHandle(event));
  EXPECT_TRUE(SetEvent(copy));
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);

  HANDLE moved = nullptr;
  ASSERT_TRUE(
      DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE, DUPLICATE_CLOSE_SOURCE));
  // DUPLICATE_CLOSE_SOURCE has already closed this handle, so a second close must fail.
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(moved));
}

TEST(Handles, DuplicateOfAClosedHandleFails) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(event);
  HANDLE copy = nullptr;
  SetLastError(0);
  EXPECT_FALSE(
      DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Handles, PseudoHandles) {
  EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)));
  EXPECT_EQ(GetCurrentThread(), reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)));
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
  EXPECT_TRUE(CloseHandle(GetCurrentThread()));
  // Neither ends while the caller runs.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The wait still works after the closes above: closing a pseudo handle has no effect.
  EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(ThreadIds, AreKernelIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
  DWORD other = 0, otherKernel = 0;
  std::thread([&] {
    other = GetCurrentThreadId();
    otherKernel = static_cast<DWORD>(gettid());
  }).join();
  EXPECT_EQ(other, otherKernel);
  EXPECT_NE(other, GetCurrentThreadId());
}

TEST(ThreadIds, ForkedChildSeesItsOwnId) {
  DWORD parent = GetCurrentThreadId();
  // The child goes on with a copy of the calling thread's memory, so an id cached before the fork
  // would still be the parent's.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = GetCurrentThreadId() == static_cast<DWORD>(gettid()) && GetCurrentThreadId() != parent &&
              GetCurrentProcessId() == static_cast<DWORD>(getpid());
    // _exit keeps the child from running the remaining tests and the static destructors; the
    // result travels in the exit status.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
