// Handles of other processes of the user: opening them by id, their program's path and their times.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "plat/windows.h"
#include "platform/testing/sleeper.h"

namespace {

using QivTest::Sleeper;

// Gives the query's path text, or an empty string when the call fails, which matches no expected
// path. The size goes in as the room with the terminator and comes back as the length without it,
// so the resize cuts off the unused tail.
std::u16string ImageName(HANDLE process, DWORD capacity = MAX_PATH) {
  std::u16string name(capacity, u'\0');
  DWORD size = capacity;
  if (!QueryFullProcessImageNameW(process, 0, name.data(), &size)) return u"";
  name.resize(size);
  return name;
}

TEST(OtherProcess, ImagePathOfAProcessOfTheUserAsWindowsPathText) {
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  // Either query right alone must be enough to read the path.
  for (DWORD access : {PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_QUERY_INFORMATION}) {
    HANDLE process = OpenProcess(access, FALSE, static_cast<DWORD>(sleeper.pid));
    ASSERT_NE(process, nullptr) << access;
    // The expected text rests on C: standing for the host's root, so /usr/bin/sleep only gains the
    // drive and turned slashes.
    EXPECT_EQ(ImageName(process), u"C:\\usr\\bin\\sleep");
    CloseHandle(process);
  }
}

TEST(OtherProcess, ImagePathNeedsQueryRightsRoomAndTheWin32Form) {
  Sleeper sleeper;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(sleeper.pid));
  ASSERT_NE(process, nullptr);
  char16_t name[64];
  DWORD size = 10;  // "C:\usr\bin\sleep" needs 17 with its terminator
  EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The exact fit: 16 characters and the terminator. On success the size comes back as 16, without
  // the terminator.
  size = 17;
  EXPECT_TRUE(QueryFullProcessImageNameW(process, 0, name, &size));
  EXPECT_EQ(size, 16u);
  // The size is read and written by each call, so it is set anew before the next one.
  size = 64;
  EXPECT_FALSE(QueryFullProcessImageNameW(process, PROCESS_NAME_NATIVE, name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(process);

  // The open itself succeeds with this right; it is the query that must refuse the handle.
  HANDLE synchronize = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(sleeper.pid));
  ASSERT_NE(synchronize, nullptr);
  size = 64;
  EXPECT_FALSE(QueryFullProcessImageNameW(synchronize, 0, name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(synchronize);
}

TEST(OtherProcess, ImagePathIsFoundByNameInTheSystemLibrary) {
  HMODULE kernel = LoadLibraryW(u"kernel32.dll");
  ASSERT_NE(kernel, nullptr);
  using Query = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
  // The type must repeat the function's real signature, since nothing checks the call through a
  // looked-up pointer.
  auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(kernel, "QueryFullProcessImageNameW")));
  ASSERT_NE(query, nullptr);
  char16_t name[4096];
  DWORD size = 4096;
  ASSERT_TRUE(query(GetCurrentProcess(), 0, name, &size));
  char self[4096];
  // readlink writes no terminator, so one byte is held back for the zero set below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::u16string expected = u"C:";
  // A path /a/b becomes C:\a\b. Widening byte by byte gives the right text only for an ASCII path.
  for (const char* c = self; *c; ++c) expected += *c == '/' ? u'\\' : static_cast<char16_t>(*c);
  EXPECT_EQ(std::u16string(name, size), expected);
  FreeLibrary(kernel);
}

TEST(OtherProcess, AVanishedProcessCannotBeOpened) {
  Sleeper sleeper;
  // Copied before the process is reaped, so the second open below asks for the id it had while it
  // ran.
  const DWORD pid = static_cast<DWORD>(sleeper.pid);
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  sleeper.Reap();
  // The handle still names the ended process, never a later one with its id.
  char16_t name[256];
  DWORD size = 256;
  EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, name, &size));
  CloseHandle(process);
  // Cleared so that the code checked below can only come from the second open.
  SetLastError(0);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(OtherProcess, CreationTimeIsTheSameOnEveryCall) {
  Sleeper sleeper;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(sleeper.pid));
  ASSERT_NE(process, nullptr);
  // Joins the two 32-bit halves into one count of 100 ns ticks, so times can be compared as plain
  // numbers.
  auto creation = [&] {
    FILETIME created{}, exited{}, kernel{}, user{};
    EXPECT_TRUE(GetProcessTimes(process, &created, &exited, &kernel, &user));
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  };
  const uint64_t first = creation();
  // The pause is 3,000,000 ticks long, so a time taken from the clock at each call would differ.
  usleep(300000);
  EXPECT_EQ(creation(), first);
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const uint64_t nowValue = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // The bounds are in ticks: 10,000,000 make one second. The creation may lie up to a second after
  // now and up to 60 seconds before it.
  EXPECT_LE(first, nowValue + 10000000u);
  EXPECT_GE(first + 10000000u * 60, nowValue);
  CloseHandle(process);
}

}  // namespace

namespace {

TEST(OtherProcess, OnlyAHandleWithTheTerminateRightEndsTheProcess) {
  Sleeper sleeper;
  HANDLE waiting = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(sleeper.pid));
  ASSERT_NE(waiting, nullptr);
  EXPECT_FALSE(TerminateProcess(waiting, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE ending = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(sleeper.pid));
  ASSERT_NE(ending, nullptr);
  EXPECT_TRUE(TerminateProcess(ending, 0));
  int status = 0;
  // The process is a child of the test, so its end is read here: termination must show as death by
  // SIGKILL, not as an exit.
  ASSERT_EQ(waitpid(sleeper.pid, &status, 0), sleeper.pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // The child is already collected and its id may be given out again, so the sleeper must not keep
  // it.
  sleeper.pid = -1;
  CloseHandle(ending);
  CloseHandle(waiting);
}

}  // namespace
