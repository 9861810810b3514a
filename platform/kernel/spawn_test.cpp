// Starting programs: arguments, program lookup, working directory, standard handles over anonymous
// pipes, replaced environments, exit codes, termination and the waits on process handles.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/windows.h"
#include "plat/winmain.h"

namespace {

struct Child {
  PROCESS_INFORMATION info{};
  ~Child() {
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
  }
};

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    EXPECT_TRUE(CreatePipe(&read, &write, &sa, 0));
  }
  void CloseWrite() {
    if (write) CloseHandle(write);
    write = nullptr;
  }
  ~Pipe() {
    if (read) CloseHandle(read);
    CloseWrite();
  }
  // Everything until every writer has gone.
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    return text;
  }
};

BOOL Start(const char16_t* command, Child& child, HANDLE out = nullptr, LPVOID env = nullptr,
           const char16_t* directory = nullptr, DWORD flags = 0) {
  std::u16string line = command;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (out) {
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
  }
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, out != nullptr, flags, env, directory, &si,
                        &child.info);
}

// Runs the command with standard output on a pipe and gives what it printed.
std::string Output(const char16_t* command, LPVOID env = nullptr, const char16_t* directory = nullptr,
                   DWORD flags = 0) {
  Pipe pipe;
  Child child;
  if (!Start(command, child, pipe.write, env, directory, flags)) {
    ADD_FAILURE() << "start failed: " << GetLastError();
    return {};
  }
  pipe.CloseWrite();
  std::string text = pipe.ReadAll();
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
  return text;
}

TEST(CreateProcess, ExitCodeOfTheChildAfterItsEnd) {
  struct Case {
    const char16_t* command;
    DWORD code;
  } cases[] = {
      {u"sh -c \"exit 3\"", 3},
      {u"true", 0},
      {u"sh -c \"exit 255\"", 255},
      {u"/bin/sh -c \"kill -TERM $$\"", QIVPLAT_SIGNAL_EXIT_BASE + 15},
  };
  for (const Case& c : cases) {
    Child child;
    ASSERT_TRUE(Start(c.command, child)) << GetLastError();
    EXPECT_NE(child.info.dwProcessId, 0u);
    EXPECT_EQ(GetProcessId(child.info.hProcess), child.info.dwProcessId);
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, c.code);
    // A second look gives the same code: reading it does not reap the child.
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, c.code);
  }
}

TEST(CreateProcess, MissingProgramsFailWithFileNotFound) {
  for (const char16_t* command : {u"no-such-program-qiv35 /x", u"C:\\no\\such\\dir\\prog.exe", u"\"\""}) {
    Child child;
    SetLastError(0);
    EXPECT_FALSE(Start(command, child));
    EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND) << GetLastError();
    EXPECT_EQ(child.info.hProcess, nullptr);
  }
}

TEST(CreateProcess, ArgumentsAreSplitByTheWindowsRulesAndReachTheProgramUnchanged) {
  // No shell sees the line: quotes group, metacharacters stay plain text.
  EXPECT_EQ(Output(u"printf \"%s|\" \"a b\" c \";echo x\" \"$HOME\" \"q\\\"t\""), "a b|c|;echo x|$HOME|q\"t|");
}

TEST(CreateProcess, EnvironmentBlockReplacesTheWholeEnvironment) {
  const char16_t wide[] = u"A=1\0B=two words\0";
  EXPECT_EQ(Output(u"/usr/bin/env", const_cast<char16_t*>(wide), nullptr, CREATE_UNICODE_ENVIRONMENT),
            "A=1\nB=two words\n");
  const char narrow[] = "A=1\0";
  EXPECT_EQ(Output(u"/usr/bin/env", const_cast<char*>(narrow)), "A=1\n");
}

TEST(CreateProcess, WorkingDirectoryIsAWindowsPath) {
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(Output(u"pwd", nullptr, u"C:\\tmp"), "/tmp\n");
  EXPECT_EQ(Output(u"pwd"), std::string(here) + "\n");
  Child child;
  EXPECT_FALSE(Start(u"pwd", child, nullptr, nullptr, u"C:\\no-such-dir-qiv35"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST(CreateProcess, StandardHandlesMustBeInheritablePipeEnds) {
  HANDLE r = nullptr, w = nullptr;
  ASSERT_TRUE(CreatePipe(&r, &w, nullptr, 0));  // not inheritable
  Child child;
  EXPECT_FALSE(Start(u"true", child, w));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  ASSERT_TRUE(SetHandleInformation(w, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT));
  ASSERT_TRUE(Start(u"sh -c \"printf hi\"", child, w));
  CloseHandle(w);
  char buffer[8];
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(r, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "hi");
  CloseHandle(r);
}

TEST(AnonymousPipe, PeekReportsWaitingBytesThenTheBrokenPipe) {
  Pipe pipe;
  DWORD available = 99;
  ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe.write, "12345", 5, &n, nullptr));
  ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 5u);
  pipe.CloseWrite();
  // What was written is still there after the writer went.
  ASSERT_TRUE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 5u);
  char buffer[8];
  ASSERT_TRUE(ReadFile(pipe.read, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_FALSE(PeekNamedPipe(pipe.read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

TEST(AnonymousPipe, TheSizeHintBecomesTheCapacityWithinTheHostsLimit) {
  unsigned long limit = 0;
  if (FILE* f = fopen("/proc/sys/fs/pipe-max-size", "r")) {
    EXPECT_EQ(fscanf(f, "%lu", &limit), 1);
    fclose(f);
  }
  ASSERT_GE(limit, 1ul << 20) << "this host keeps pipes below the sizes the cases ask for";
  struct Case {
    DWORD hint;
    unsigned long capacity;
  } const cases[] = {
      {0, 65536},         // the host's default
      {1u << 20, 1ul << 20},
      {200000, 262144},   // rounded up to a power of two pages
      {1u << 30, limit},  // held to the host's limit
  };
  // The child reports the capacity of the pipe that is its standard output (F_GETPIPE_SZ is 1032).
  const char16_t* report = u"python3 -c \"import fcntl; print(fcntl.fcntl(1, 1032))\"";
  for (const Case& c : cases) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    ASSERT_TRUE(CreatePipe(&r, &w, &sa, c.hint));
    Child child;
    ASSERT_TRUE(Start(report, child, w)) << GetLastError();
    CloseHandle(w);
    std::string text;
    char buffer[64];
    DWORD n = 0;
    while (ReadFile(r, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(r);
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(text, std::to_string(c.capacity) + "\n") << "hint " << c.hint;
  }
}

TEST(AnonymousPipe, WritingWithoutAReaderFailsInsteadOfEndingTheProcess) {
  Pipe pipe;
  CloseHandle(pipe.read);
  pipe.read = nullptr;
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(pipe.write, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_EQ(n, 0u);
}

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

// Whether the process behind a pidfd of the test's own has been reaped (by anyone): waitid then knows
// no such child. Looking does not reap it.
bool Reaped(int pidfd) {
  siginfo_t info{};
  return waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
         errno == ECHILD;
}

// A child that ends when a line reaches its standard input, with exit code 7.
BOOL StartReader(Child& child, HANDLE input) {
  std::u16string line = u"sh -c \"read line; exit 7\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = input;
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &child.info);
}

// A started child is reaped when it ends after its last handle closed (no zombie is left), and its
// exit code stays readable as long as any handle to it lives.
TEST(ProcessHandle, AChildIsReapedOnceItEndsAndItsLastHandleHasClosed) {
  struct Case {
    const char* name;
    bool keepDuplicate;  // a duplicate of the process handle outlives the handles of the start
  } cases[] = {{"all handles closed while it runs", false}, {"a duplicate lives through its end", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe input;
    Child child;
    ASSERT_TRUE(StartReader(child, input.read)) << GetLastError();
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(child.info.dwProcessId), 0));
    ASSERT_GE(pidfd, 0);
    HANDLE duplicate = nullptr;
    if (c.keepDuplicate) {
      ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), child.info.hProcess, GetCurrentProcess(), &duplicate, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS));
    }
    CloseHandle(child.info.hThread);
    CloseHandle(child.info.hProcess);
    child.info = PROCESS_INFORMATION{};
    EXPECT_FALSE(Reaped(pidfd));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(input.write, "go\n", 3, &written, nullptr));
    pollfd ended{pidfd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, -1), 1);  // it has ended
    if (c.keepDuplicate) {
      EXPECT_EQ(WaitForSingleObject(duplicate, INFINITE), WAIT_OBJECT_0);
      DWORD code = 0;
      EXPECT_TRUE(GetExitCodeProcess(duplicate, &code));
      EXPECT_EQ(code, 7u);
      EXPECT_FALSE(Reaped(pidfd));  // the live handle still needs its status
      CloseHandle(duplicate);
      EXPECT_TRUE(Reaped(pidfd));
    } else {
      // The reaper runs beside this thread: give it time to see the end, without a bound on how fast.
      bool reaped = Reaped(pidfd);
      for (int i = 0; i < 6000 && !reaped; ++i) {
        usleep(10000);
        reaped = Reaped(pidfd);
      }
      EXPECT_TRUE(reaped) << "the ended child stays a zombie";
    }
    close(pidfd);
  }
}

TEST(ProcessHandle, TerminateGivesItsCodeAndWakesABlockedWait) {
  Child child;
  ASSERT_TRUE(Start(u"sleep 30", child));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A second thread blocks on both handles (they name one process) before the kill, so the wake
  // comes from the watcher.
  HANDLE handles[2] = {child.info.hProcess, child.info.hThread};
  struct Arg {
    HANDLE* handles;
    DWORD result;
  } arg{handles, 0};
  HANDLE waiter = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Arg*>(p);
        a->result = WaitForMultipleObjects(2, a->handles, FALSE, INFINITE);
        return 0;
      },
      &arg, 0, nullptr);
  ASSERT_NE(waiter, nullptr);
  EXPECT_TRUE(TerminateProcess(child.info.hProcess, 77));
  EXPECT_EQ(WaitForSingleObject(waiter, INFINITE), WAIT_OBJECT_0);
  CloseHandle(waiter);
  EXPECT_EQ(arg.result, WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
  EXPECT_EQ(code, 77u);
  // An ended process cannot be ended again.
  EXPECT_FALSE(TerminateProcess(child.info.hProcess, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ProcessHandle, TimesAndIdleOfAStartedChild) {
  FILETIME before, after;
  GetSystemTimeAsFileTime(&before);
  Child child;
  ASSERT_TRUE(Start(u"sleep 30", child));
  GetSystemTimeAsFileTime(&after);
  auto value = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  FILETIME creation{}, exit{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(child.info.hProcess, &creation, &exit, &kernel, &user));
  // The start is the boot time the system records, cut to the second, and the clock ticks since,
  // cut to the tick: it lies up to a second and a tick before the real start, so allow that before
  // the call and one second after it.
  const long ticks = sysconf(_SC_CLK_TCK);
  ASSERT_GT(ticks, 0);
  const uint64_t tick = 10000000u / static_cast<uint64_t>(ticks);
  EXPECT_GE(value(creation) + 10000000u + tick, value(before));
  EXPECT_LE(value(creation), value(after) + 10000000u);
  EXPECT_EQ(value(exit), 0u);
  EXPECT_EQ(WaitForInputIdle(child.info.hProcess, 5000), 0u);
  EXPECT_TRUE(TerminateProcess(child.info.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetProcessTimes(child.info.hProcess, &creation, &exit, &kernel, &user));
  EXPECT_GE(value(exit), value(creation));
}

}  // namespace

namespace {

// As a child: leaves the full result of QIVPLAT_TEST_RESULT and ends with QIVPLAT_TEST_STATUS.
TEST(ProcessResultChild, LeaveAndExit) {
  const char* result = getenv("QIVPLAT_TEST_RESULT");
  const char* status = getenv("QIVPLAT_TEST_STATUS");
  if (result == nullptr || status == nullptr) GTEST_SKIP() << "only runs as a child of CreateProcess.FullResults";
  ASSERT_TRUE(QivPlat::SetProcessResult(static_cast<DWORD>(strtoul(result, nullptr, 0))));
  fflush(nullptr);
  _exit(atoi(status));
}

TEST(CreateProcess, FullResultsComeBesideTheStatus) {
  struct Case {
    const char* result;
    const char* status;
    DWORD code;
  };
  const Case cases[] = {
      {"0x80020004", "4", 0x80020004u},
      {"0x80070480", "128", 0x80070480u},
      // A result whose low byte is not the status is not this end's: the status wins.
      {"0x80020004", "0", 0u},
      {"0x80020004", "5", 5u},
  };
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::u16string command = u"\"";
  for (ssize_t i = 0; i < n; ++i) command.push_back(static_cast<char16_t>(static_cast<unsigned char>(self[i])));
  command += u"\" --gtest_filter=ProcessResultChild.LeaveAndExit";
  for (const Case& c : cases) {
    SetEnvironmentVariableA("QIVPLAT_TEST_RESULT", c.result);
    SetEnvironmentVariableA("QIVPLAT_TEST_STATUS", c.status);
    Child child;
    ASSERT_TRUE(Start(command.c_str(), child)) << GetLastError();
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 12345;
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, c.code) << c.result << " " << c.status;
    EXPECT_TRUE(GetExitCodeProcess(child.info.hProcess, &code));
    EXPECT_EQ(code, c.code) << "read again";
  }
  SetEnvironmentVariableA("QIVPLAT_TEST_RESULT", nullptr);
  SetEnvironmentVariableA("QIVPLAT_TEST_STATUS", nullptr);
}

}  // namespace

namespace {

// This test program as a command line that runs the one test.
std::u16string SelfRunning(const char* filter) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::u16string command = u"\"";
  for (ssize_t i = 0; i < n; ++i) command.push_back(static_cast<char16_t>(static_cast<unsigned char>(self[i])));
  command += u"\" --gtest_filter=";
  for (const char* p = filter; *p; ++p) command.push_back(static_cast<char16_t>(*p));
  return command;
}

// As a child: with QIVPLAT_TEST_IDLE "window" it makes a top-level window and waits for its messages,
// with "late" it makes the window hidden, waits until the file QIVPLAT_TEST_RELEASE exists, then shows
// the window and waits for its messages; with "none" it makes nothing and sleeps until it is ended.
TEST(InputIdleChild, MakesItsWindowOrNone) {
  const char* kind = getenv("QIVPLAT_TEST_IDLE");
  if (kind == nullptr) GTEST_SKIP() << "only runs as a child of WaitForInputIdle's tests";
  if (strcmp(kind, "none") == 0) {
    for (;;) Sleep(1000);
  }
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"QivIdleChild";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"QivIdleChild", u"idle", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  if (strcmp(kind, "late") == 0) {
    const char* release = getenv("QIVPLAT_TEST_RELEASE");
    ASSERT_NE(release, nullptr);
    while (access(release, F_OK) != 0) Sleep(10);
    ShowWindow(window, SW_SHOW);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
}

bool OwnsWindow(DWORD processId) {
  for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
    if (w.processId == processId) return true;
  return false;
}

TEST(WaitForInputIdle, WaitsForTheWindowOfAChildThatLoadsTheLayer) {
  const std::u16string command = SelfRunning("InputIdleChild.MakesItsWindowOrNone");
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", "window");
  Child child;
  ASSERT_TRUE(Start(command.c_str(), child)) << GetLastError();
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", nullptr);
  EXPECT_EQ(WaitForInputIdle(child.info.hProcess, 60000), 0u);
  EXPECT_TRUE(OwnsWindow(child.info.dwProcessId)) << "idle before its window existed";
  EXPECT_TRUE(TerminateProcess(child.info.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
}

// A window in the session is not idleness yet: a program still busy between making its window and
// waiting for input (here: before it shows the window) is not idle, and once it is, its window is
// shown and in front, where a caller looking for the new program's window finds it.
TEST(WaitForInputIdle, AChildWithAWindowIsIdleOnlyOnceItWaitsForInput) {
  const char* temp = getenv("TMPDIR");
  const std::string release =
      std::string(temp != nullptr && *temp != 0 ? temp : "/tmp") + "/qivplat-idle-release-" + std::to_string(getpid());
  unlink(release.c_str());
  const std::u16string command = SelfRunning("InputIdleChild.MakesItsWindowOrNone");
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", "late");
  SetEnvironmentVariableA("QIVPLAT_TEST_RELEASE", release.c_str());
  Child child;
  ASSERT_TRUE(Start(command.c_str(), child)) << GetLastError();
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", nullptr);
  SetEnvironmentVariableA("QIVPLAT_TEST_RELEASE", nullptr);
  HWND window = nullptr;
  while (window == nullptr && WaitForSingleObject(child.info.hProcess, 10) == WAIT_TIMEOUT) {
    for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
      if (w.processId == child.info.dwProcessId) window = w.window;
  }
  ASSERT_NE(window, nullptr) << "the child ended without its window";
  // The child cannot wait for input before it is released, however long this waits.
  EXPECT_EQ(WaitForInputIdle(child.info.hProcess, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(IsWindowVisible(window));
  FILE* file = fopen(release.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(WaitForInputIdle(child.info.hProcess, 60000), 0u);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_TRUE(TerminateProcess(child.info.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
  unlink(release.c_str());
}

TEST(WaitForInputIdle, AChildOfTheLayerWithoutWindowRunsOutOfTime) {
  const std::u16string command = SelfRunning("InputIdleChild.MakesItsWindowOrNone");
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", "none");
  Child child;
  ASSERT_TRUE(Start(command.c_str(), child)) << GetLastError();
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", nullptr);
  EXPECT_EQ(WaitForInputIdle(child.info.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(OwnsWindow(child.info.dwProcessId));
  EXPECT_TRUE(TerminateProcess(child.info.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
}

// The time runs on the layer's clock: a manual clock that nobody moves holds the wait, and moving it
// past the limit ends it.
TEST(WaitForInputIdle, TheTimeRunsOnTheLayersClock) {
  const std::u16string command = SelfRunning("InputIdleChild.MakesItsWindowOrNone");
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", "none");
  Child child;
  ASSERT_TRUE(Start(command.c_str(), child)) << GetLastError();
  SetEnvironmentVariableA("QIVPLAT_TEST_IDLE", nullptr);
  QivPlat::ManualClock::Install();
  std::atomic<DWORD> answer{0xFFFFFFFFu};
  std::thread waiter([&] { answer = WaitForInputIdle(child.info.hProcess, 50); });
  usleep(300000);
  EXPECT_EQ(answer.load(), 0xFFFFFFFFu) << "the wait ended although the layer's clock stood still";
  QivPlat::ManualClock::AdvanceMilliseconds(50);
  waiter.join();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(answer.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_TRUE(TerminateProcess(child.info.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(child.info.hProcess, INFINITE), WAIT_OBJECT_0);
}

TEST(WaitForInputIdle, AnEndedChildAndAProgramWithoutTheLayerAreIdleAtOnce) {
  Child ended;
  ASSERT_TRUE(Start(u"true", ended));
  EXPECT_EQ(WaitForSingleObject(ended.info.hProcess, INFINITE), WAIT_OBJECT_0);
  // Without a limit: a wrong answer would hang here rather than pass.
  EXPECT_EQ(WaitForInputIdle(ended.info.hProcess, INFINITE), 0u);
  Child sleeper;
  ASSERT_TRUE(Start(u"sleep 30", sleeper));
  EXPECT_EQ(WaitForInputIdle(sleeper.info.hProcess, INFINITE), 0u);
  EXPECT_TRUE(TerminateProcess(sleeper.info.hProcess, 0));
  EXPECT_EQ(WaitForSingleObject(sleeper.info.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForInputIdle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7770)), 0), static_cast<DWORD>(WAIT_FAILED));
}

// The session of a child: its own with CREATE_BREAKAWAY_FROM_JOB, else this process's.
TEST(CreateProcess, BreakawayGivesTheChildASessionOfItsOwn) {
  for (const DWORD flags : {0u, static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB)}) {
    const std::string stat = Output(u"cat /proc/self/stat", nullptr, nullptr, flags);
    const size_t close = stat.rfind(')');
    ASSERT_NE(close, std::string::npos) << stat;
    long pid = 0, parent = 0, group = 0, session = 0;
    char state = 0;
    ASSERT_EQ(sscanf(stat.c_str(), "%ld", &pid), 1);
    ASSERT_EQ(sscanf(stat.c_str() + close + 1, " %c %ld %ld %ld", &state, &parent, &group, &session), 4) << stat;
    if (flags == 0) {
      EXPECT_EQ(session, static_cast<long>(getsid(0)));
    } else {
      EXPECT_EQ(session, pid);
      EXPECT_EQ(group, pid);
    }
  }
}

}  // namespace
