// Mutexes, named across processes, and semaphores: ownership, recursion, abandonment by an ended
// thread or a killed process, releases from another process and waits for all of many.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plat/windows.h"

namespace {

std::u16string UniqueName(const char* base) {
  std::string text = std::string("qiv35-") + base + "-" + std::to_string(getpid());
  return std::u16string(text.begin(), text.end());
}

// Runs body on a thread of its own and waits for its end.
template <class F>
void OnThread(F body) {
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD {
        (*static_cast<F*>(p))();
        return 0;
      },
      &body, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

TEST(NamedMutex, SecondCreateOpensTheSameMutex) {
  const std::u16string name = UniqueName("same");
  HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_NE(first, second);
  HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(opened, nullptr);
  // Owned through the first handle, so owned through all: another thread cannot take it.
  OnThread([&] { EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT)); });
  // Recursive: a second take needs a second release.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(second));
  OnThread([&] { EXPECT_EQ(WaitForSingleObject(opened, 0), static_cast<DWORD>(WAIT_TIMEOUT)); });
  EXPECT_TRUE(ReleaseMutex(first));
  EXPECT_FALSE(ReleaseMutex(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
  OnThread([&] {
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(opened));
  });
  CloseHandle(first);
  CloseHandle(second);
  CloseHandle(opened);
  // The name goes with its last handle.
  EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(Mutex, OwnerThreadThatEndsLeavesItAbandoned) {
  for (const bool named : {false, true}) {
    const std::u16string name = UniqueName("thread");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, named ? name.c_str() : nullptr);
    ASSERT_NE(mutex, nullptr);
    OnThread([&] { EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0); });
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
    // Taken over: it is an ordinary owned mutex now.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
  }
}

// A child of fork that takes the mutex, says so, waits for a byte and then releases it (release) or
// stays until it is killed.
pid_t HoldInChild(HANDLE mutex, int said[2], int go[2], bool release) {
  const pid_t pid = fork();
  if (pid == 0) {
    const DWORD result = WaitForSingleObject(mutex, INFINITE);
    char c = result == WAIT_OBJECT_0 ? 'y' : 'n';
    if (write(said[1], &c, 1) != 1) _exit(2);
    if (read(go[0], &c, 1) != 1) _exit(3);
    if (release) ReleaseMutex(mutex);
    for (;;) pause();
  }
  return pid;
}

TEST(NamedMutex, KilledOwnerProcessLeavesItAbandoned) {
  const std::u16string name = UniqueName("killed");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = HoldInChild(mutex, said, go, false);
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(read(said[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  kill(child, SIGKILL);
  // The killed owner is seen also before its parent reaps it.
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_ABANDONED);
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  for (int fd : {said[0], said[1], go[0], go[1]}) close(fd);
}

TEST(NamedMutex, ReleaseInAnotherProcessWakesABlockedWait) {
  const std::u16string name = UniqueName("release");
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  int said[2], go[2];
  ASSERT_EQ(pipe(said), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = HoldInChild(mutex, said, go, true);
  ASSERT_GT(child, 0);
  char c = 0;
  ASSERT_EQ(read(said[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  c = 'g';
  ASSERT_EQ(write(go[1], &c, 1), 1);
  // The child lives on: the mutex comes released, not abandoned.
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  CloseHandle(mutex);
  for (int fd : {said[0], said[1], go[0], go[1]}) close(fd);
}

TEST(NamedMutex, WaitForAllOfSixtyFourTakesThemTogether) {
  std::vector<HANDLE> mutexes;
  for (int i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
    const std::u16string name = UniqueName("list") + u"-" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26));
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr) << i << " " << GetLastError();
    mutexes.push_back(m);
  }
  // One held elsewhere keeps all of them free for the others.
  HANDLE holder = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Arg {
    HANDLE mutex, holder, taken;
  } arg{mutexes[40], holder, taken};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        WaitForSingleObject(a->mutex, INFINITE);
        SetEvent(a->taken);
        WaitForSingleObject(a->holder, INFINITE);
        ReleaseMutex(a->mutex);
        return 0;
      },
      &arg, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(taken, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, mutexes.data(), TRUE, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // None was taken by the failed wait: another thread takes mutex 0 at once.
  OnThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutexes[0], 0), WAIT_OBJECT_0);
    ReleaseMutex(mutexes[0]);
  });
  SetEvent(holder);
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, mutexes.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE m : mutexes) EXPECT_TRUE(ReleaseMutex(m));
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  CloseHandle(holder);
  CloseHandle(taken);
  for (HANDLE m : mutexes) CloseHandle(m);
}

TEST(Semaphore, CountsDownAndRefusesReleasesBeyondItsMaximum) {
  HANDLE s = CreateSemaphoreW(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(s);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
