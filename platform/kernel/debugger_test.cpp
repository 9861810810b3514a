// Debugging over ptrace: the events of a created process (creation, first breakpoint, libraries, its
// end with the exit code), faults as exceptions with their read or write kind, debug output, attaching
// to a running process and an attach that ptrace refuses, and memory reads that stop at unmapped pages.
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "plat/debug.h"
#include "plat/psapi.h"

namespace {

constexpr const char* kAction = "QIV_DEBUGGEE_ACTION";

// ---- the debuggee: this program again, doing what the variable says ----

// A plain load, out of the sanitizers' sight, so that the processor itself faults.
__attribute__((noinline, no_sanitize("address", "undefined"))) int Load(volatile int* address) { return *address; }
__attribute__((noinline, no_sanitize("address", "undefined"))) void Store(volatile int* address) { *address = 1; }

TEST(DebuggeeChild, Acts) {
  const char* action = getenv(kAction);
  if (action == nullptr) GTEST_SKIP() << "runs as a debuggee of the debugger tests";
  const std::string what = action;
  if (what == "dlopen") {
    void* library = dlopen(PLAIN_HELPER, RTLD_NOW);
    if (library == nullptr) _exit(20);
    dlclose(library);
    _exit(3);
  }
  if (what == "nullread") {
    signal(SIGSEGV, SIG_DFL);
    volatile int* null = reinterpret_cast<volatile int*>(static_cast<uintptr_t>(atoi("0")));
    _exit(Load(null));
  }
  if (what == "readonlywrite") {
    signal(SIGSEGV, SIG_DFL);
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    Store(static_cast<volatile int*>(page));
    _exit(21);
  }
  if (what == "thread") {
    std::thread([] {}).join();
    _exit(0);
  }
  if (what == "pause") {
    for (;;) pause();
  }
  if (what == "output") {
    OutputDebugStringA("hello from the debuggee");
    OutputDebugStringW(u"wide \u00e9 text");
    _exit(0);
  }
  if (what == "wait") {
    // Tells that it runs (its libraries are loaded), then waits until its standard input closes.
    (void)!write(3, "r", 1);
    char c;
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
  }
  _exit(99);
}

std::u16string SelfCommand() {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string line = self + " --gtest_filter=DebuggeeChild.Acts";
  return std::u16string(line.begin(), line.end());
}

// A debuggee started by this thread; killed and its events drained should a test stop early.
struct Debuggee {
  PROCESS_INFORMATION info{};
  bool ended = false;
  explicit Debuggee(const char* action) {
    setenv(kAction, action, 1);
    std::u16string line = SelfCommand();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    EXPECT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DEBUG_PROCESS, nullptr, nullptr, &si, &info))
        << GetLastError();
    unsetenv(kAction);
  }
  ~Debuggee() {
    if (!ended && info.hProcess != nullptr) {
      TerminateProcess(info.hProcess, 9);
      DEBUG_EVENT e;
      // Its end is continued too: an end left standing is given again to this thread's next wait,
      // which would be another test's.
      while (WaitForDebugEvent(&e, INFINITE)) {
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
        if (e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && e.dwProcessId == info.dwProcessId) break;
      }
    }
    if (info.hThread != nullptr) CloseHandle(info.hThread);
    if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  }
};

std::string ImageName(HANDLE process, const DEBUG_EVENT& e) {
  uint64_t pointer = 0;
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, e.u.LoadDll.lpImageName, &pointer, sizeof pointer, &read)) return {};
  char name[512] = {};
  ReadProcessMemory(process, reinterpret_cast<LPCVOID>(pointer), name, sizeof name - 1, &read);
  return name;
}

// Runs the debuggee to its end, continuing breakpoints and giving faults back; every event is kept.
std::vector<DEBUG_EVENT> RunToEnd(Debuggee& d, std::vector<std::string>* loaded = nullptr,
                                  std::vector<std::string>* output = nullptr) {
  std::vector<DEBUG_EVENT> events;
  bool firstBreakpoint = false;
  DEBUG_EVENT e;
  while (WaitForDebugEvent(&e, INFINITE)) {
    events.push_back(e);
    DWORD status = DBG_CONTINUE;
    if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && loaded != nullptr) loaded->push_back(ImageName(d.info.hProcess, e));
    if (e.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT && output != nullptr) {
      std::string text(e.u.DebugString.nDebugStringLength, '\0');
      SIZE_T read = 0;
      EXPECT_TRUE(ReadProcessMemory(d.info.hProcess, e.u.DebugString.lpDebugStringData, text.data(), text.size(), &read));
      output->push_back(text.c_str());
    }
    if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
      const bool breakpoint = e.u.Exception.ExceptionRecord.ExceptionCode == STATUS_BREAKPOINT;
      if (!breakpoint || firstBreakpoint) status = DBG_EXCEPTION_NOT_HANDLED;
      firstBreakpoint = firstBreakpoint || breakpoint;
    }
    if (e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && e.dwProcessId == d.info.dwProcessId) {
      d.ended = true;
      ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
      break;
    }
    EXPECT_TRUE(ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status)) << GetLastError();
  }
  return events;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Debugger, ACreatedProcessReportsItsStartLibrariesAndEnd) {
  Debuggee d("dlopen");
  ASSERT_NE(d.info.hProcess, nullptr);
  std::vector<std::string> loaded;
  const std::vector<DEBUG_EVENT> events = RunToEnd(d, &loaded);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0].dwDebugEventCode, static_cast<DWORD>(CREATE_PROCESS_DEBUG_EVENT));
  EXPECT_EQ(events[0].dwProcessId, d.info.dwProcessId);
  EXPECT_NE(events[0].u.CreateProcessInfo.lpBaseOfImage, nullptr);
  EXPECT_EQ(events[1].dwDebugEventCode, static_cast<DWORD>(EXCEPTION_DEBUG_EVENT));
  EXPECT_EQ(events[1].u.Exception.ExceptionRecord.ExceptionCode, STATUS_BREAKPOINT);
  EXPECT_EQ(events.back().dwDebugEventCode, static_cast<DWORD>(EXIT_PROCESS_DEBUG_EVENT));
  EXPECT_EQ(events.back().u.ExitProcess.dwExitCode, 3u);
  // The libraries the program was linked with, then the one it opened, whose unload comes as well.
  bool libc = false, helper = false;
  for (const std::string& name : loaded) {
    libc = libc || name.find("libc.so") != std::string::npos;
    helper = helper || EndsWith(name, std::filesystem::path(PLAIN_HELPER).filename().string());
  }
  EXPECT_TRUE(libc);
  EXPECT_TRUE(helper);
  size_t unloads = 0;
  for (const DEBUG_EVENT& e : events) unloads += e.dwDebugEventCode == UNLOAD_DLL_DEBUG_EVENT;
  EXPECT_GE(unloads, 1u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(d.info.hProcess, &code));
  EXPECT_EQ(code, 3u);
}

TEST(Debugger, FaultsComeAsAccessViolationsWithTheirKind) {
  struct Case {
    const char* action;
    ULONG_PTR kind;  // 0 read, 1 write
    bool nullAddress;
  } cases[] = {{"nullread", 0, true}, {"readonlywrite", 1, false}};
  for (const Case& c : cases) {
    Debuggee d(c.action);
    ASSERT_NE(d.info.hProcess, nullptr);
    const std::vector<DEBUG_EVENT> events = RunToEnd(d);
    const DEBUG_EVENT* fault = nullptr;
    for (const DEBUG_EVENT& e : events)
      if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && e.u.Exception.ExceptionRecord.ExceptionCode == STATUS_ACCESS_VIOLATION)
        fault = &e;
    ASSERT_NE(fault, nullptr) << c.action;
    const EXCEPTION_RECORD& record = fault->u.Exception.ExceptionRecord;
    EXPECT_EQ(fault->u.Exception.dwFirstChance, 1u);
    ASSERT_EQ(record.NumberParameters, 2u);
    EXPECT_EQ(record.ExceptionInformation[0], c.kind) << c.action;
    if (c.nullAddress) EXPECT_EQ(record.ExceptionInformation[1], 0u);
    else EXPECT_NE(record.ExceptionInformation[1], 0u);
    EXPECT_NE(record.ExceptionAddress, nullptr);
    // Given back unhandled, the fault ends the process.
    EXPECT_EQ(events.back().u.ExitProcess.dwExitCode, QIVPLAT_SIGNAL_EXIT_BASE + SIGSEGV) << c.action;
  }
}

TEST(Debugger, DebugOutputOfTheDebuggeeReachesItsDebugger) {
  Debuggee d("output");
  ASSERT_NE(d.info.hProcess, nullptr);
  std::vector<std::string> output;
  const std::vector<DEBUG_EVENT> events = RunToEnd(d, nullptr, &output);
  EXPECT_EQ(output, (std::vector<std::string>{"hello from the debuggee", "wide \xC3\xA9 text"}));
  EXPECT_EQ(events.back().u.ExitProcess.dwExitCode, 0u);
}

// A child that waits until its standard input closes, not debugged; ready once it has said so (on its
// descriptor 3).
struct Waiter {
  pid_t pid = -1;
  int input = -1;
  bool ready = false;
  Waiter() {
    // Made before the fork: a child of a process with threads must not allocate before its exec.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = "--gtest_filter=DebuggeeChild.Acts";
    const std::string prefix = std::string(kAction) + "=";
    std::vector<std::string> entries{prefix + "wait"};
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 3);
      close(in[1]);
      close(out[0]);
      execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input = in[1];
    char c = 0;
    ready = read(out[0], &c, 1) == 1 && c == 'r';
    close(out[0]);
  }
  ~Waiter() {
    if (input >= 0) close(input);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(Debugger, AttachingGivesTheProcessItsThreadsAndLibrariesFirst) {
  Waiter waiter;
  ASSERT_TRUE(waiter.ready);
  ASSERT_TRUE(DebugActiveProcess(static_cast<DWORD>(waiter.pid))) << GetLastError();
  std::vector<DEBUG_EVENT> events;
  DEBUG_EVENT e;
  for (;;) {
    ASSERT_TRUE(WaitForDebugEvent(&e, INFINITE));
    events.push_back(e);
    if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) break;
    ASSERT_TRUE(ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE));
  }
  EXPECT_EQ(events[0].dwDebugEventCode, static_cast<DWORD>(CREATE_PROCESS_DEBUG_EVENT));
  EXPECT_EQ(events.back().u.Exception.ExceptionRecord.ExceptionCode, STATUS_BREAKPOINT);
  size_t libraries = 0;
  for (const DEBUG_EVENT& event : events) libraries += event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT;
  EXPECT_GE(libraries, 2u);
  // The psapi view of the same process: the program first, then the libraries.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(waiter.pid));
  ASSERT_NE(process, nullptr);
  HMODULE modules[512];
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(process, modules, sizeof modules, &needed));
  EXPECT_EQ(needed / sizeof(HMODULE), libraries + 1);
  char name[512] = {};
  EXPECT_GT(GetModuleBaseNameA(process, nullptr, name, sizeof name), 0u);
  EXPECT_STREQ(name, "plat_kernel_test");
  CloseHandle(process);
  // A handle without the rights to read the process reads nothing of it.
  HANDLE limited = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(waiter.pid));
  ASSERT_NE(limited, nullptr);
  EXPECT_FALSE(EnumProcessModules(limited, modules, sizeof modules, &needed));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  char byte = 0;
  SIZE_T read = 0;
  EXPECT_FALSE(ReadProcessMemory(limited, events[0].u.CreateProcessInfo.lpBaseOfImage, &byte, 1, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(limited);

  // A second debugger is refused while this one holds it.
  pid_t other = fork();
  if (other == 0) {
    const long rc = ptrace(PTRACE_SEIZE, waiter.pid, nullptr, nullptr);
    _exit(rc == 0 ? 1 : 0);
  }
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE));
  close(waiter.input);
  waiter.input = -1;
  for (;;) {
    ASSERT_TRUE(WaitForDebugEvent(&e, INFINITE));
    if (e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT && e.dwProcessId == static_cast<DWORD>(waiter.pid)) break;
    ASSERT_TRUE(ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE));
  }
  EXPECT_EQ(e.u.ExitProcess.dwExitCode, 0u);
  // The end of this process's own child stays for the parent to collect.
  ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
  ASSERT_EQ(waitpid(waiter.pid, &status, 0), waiter.pid);
  EXPECT_TRUE(WIFEXITED(status));
  waiter.pid = -1;
}

TEST(Debugger, AnAttachPtraceRefusesIsAccessDenied) {
  Debuggee d("wait");
  ASSERT_NE(d.info.hProcess, nullptr);
  // Traced already (by this thread, through its creation); the same from another thread.
  DWORD error = 0;
  std::thread other([&] {
    EXPECT_FALSE(DebugActiveProcess(d.info.dwProcessId));
    error = GetLastError();
  });
  other.join();
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SetLastError(0);
  EXPECT_FALSE(DebugActiveProcess(GetCurrentProcessId()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  DEBUG_EVENT e;
  EXPECT_FALSE(ContinueDebugEvent(d.info.dwProcessId, d.info.dwThreadId, DBG_CONTINUE));
  ASSERT_TRUE(WaitForDebugEvent(&e, INFINITE));
  EXPECT_EQ(e.dwDebugEventCode, static_cast<DWORD>(CREATE_PROCESS_DEBUG_EVENT));
  ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE);
}

TEST(Debugger, WaitingWithoutADebuggeeFailsAndATimeoutIsReported) {
  DEBUG_EVENT e;
  EXPECT_FALSE(WaitForDebugEvent(&e, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // A debuggee that does nothing more once it runs: the wait ends by its time limit.
  Debuggee d("pause");
  ASSERT_NE(d.info.hProcess, nullptr);
  while (WaitForDebugEvent(&e, 50)) ASSERT_TRUE(ContinueDebugEvent(e.dwProcessId, e.dwThreadId, DBG_CONTINUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
}

TEST(Debugger, AThreadOfTheDebuggeeReportsItsStartAndEnd) {
  Debuggee d("thread");
  ASSERT_NE(d.info.hProcess, nullptr);
  const std::vector<DEBUG_EVENT> events = RunToEnd(d);
  // The thread it started and joined: created, then ended, both in the debuggee's process.
  std::set<DWORD> started;
  bool startedAndEnded = false;
  for (const DEBUG_EVENT& e : events) {
    if (e.dwDebugEventCode == CREATE_THREAD_DEBUG_EVENT) {
      EXPECT_EQ(e.dwProcessId, d.info.dwProcessId);
      EXPECT_NE(e.dwThreadId, d.info.dwProcessId);
      started.insert(e.dwThreadId);
    }
    if (e.dwDebugEventCode == EXIT_THREAD_DEBUG_EVENT && started.count(e.dwThreadId) != 0) startedAndEnded = true;
  }
  EXPECT_TRUE(startedAndEnded);
  EXPECT_EQ(events.back().dwDebugEventCode, static_cast<DWORD>(EXIT_PROCESS_DEBUG_EVENT));
  EXPECT_EQ(events.back().u.ExitProcess.dwExitCode, 0u);
}

TEST(ReadProcessMemory, StopsAtUnreadableMemoryWithPartialCopy) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  char* two = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(two, MAP_FAILED);
  memset(two, 'x', page);
  ASSERT_EQ(munmap(two + page, page), 0);
  std::vector<char> buffer(page + 100);
  SIZE_T read = 1;
  EXPECT_FALSE(ReadProcessMemory(GetCurrentProcess(), two + page - 10, buffer.data(), 100, &read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PARTIAL_COPY));
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(std::string(buffer.data(), 10), std::string(10, 'x'));
  EXPECT_TRUE(ReadProcessMemory(GetCurrentProcess(), two, buffer.data(), page, &read));
  EXPECT_EQ(read, page);
  munmap(two, page);
}

TEST(ProcessStatus, MemoryFiguresAndTheProcessList) {
  PERFORMANCE_INFORMATION info{};
  EXPECT_FALSE(GetPerformanceInfo(&info, sizeof info - 1));
  ASSERT_TRUE(GetPerformanceInfo(&info, sizeof info));
  EXPECT_EQ(info.cb, sizeof info);
  EXPECT_EQ(info.PageSize, static_cast<SIZE_T>(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(info.PhysicalTotal, 0u);
  EXPECT_LE(info.PhysicalAvailable, info.PhysicalTotal);
  EXPECT_GE(info.CommitPeak, info.CommitTotal);
  EXPECT_GT(info.ProcessCount, 0u);
  EXPECT_GE(info.ThreadCount, info.ProcessCount);
  std::vector<DWORD> ids(4096);
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &needed));
  ids.resize(needed / sizeof(DWORD));
  EXPECT_NE(std::find(ids.begin(), ids.end(), GetCurrentProcessId()), ids.end());
  // Room for fewer: as many as fit.
  DWORD two[2];
  ASSERT_TRUE(EnumProcesses(two, sizeof two, &needed));
  EXPECT_EQ(needed, sizeof two);
  char name[512] = {};
  ASSERT_GT(GetModuleFileNameExA(GetCurrentProcess(), nullptr, name, sizeof name), 0u);
  EXPECT_TRUE(EndsWith(name, "plat_kernel_test")) << name;
  char small[5] = {};
  EXPECT_EQ(GetModuleBaseNameA(GetCurrentProcess(), nullptr, small, sizeof small), 4u);
  EXPECT_STREQ(small, "plat");
  DWORD drivers = 0;
  EXPECT_TRUE(EnumDeviceDrivers(nullptr, 0, &drivers));
}

}  // namespace
