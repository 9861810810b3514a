// The debug system report against real debuggees (this program again): a started program's created,
// loaded and end lines with its exit code; an attach's machine sections and "found" lines; refused
// opens, attaches and starts; the just-in-time run with its header, exception and access lines,
// summary and event 4000; the module-name memo and the reading of texts out of another process.
#include "qiv/gui/base/diagnostics/tracedebug.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/debug.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/diagnostics/tracedebug_internal.h"
#include "qiv/gui/base/diagnostics/traceserver.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/account.h"

using namespace QivGuiTrace;
using QivGuiBase::AnsiStr;

namespace {

// Runs the trace debugger on second copies of this test program and compares its trace lines with
// the expected text. This variable picks the copy's role: with it set, TraceDebugChild.Acts plays
// the debuggee or the tool; without it that test skips. The trace server hands each line to
// Collect, which stores it under g_lock. Because TraceDebug blocks until its debuggee ends, a test
// that must act in between runs it on a second thread and follows progress with WaitFor.
constexpr const char* kAction = "QIV_TRACEDEBUG_ACTION";
// Carries the name of the event from the just-in-time test to its child, which opens the event by
// that name and waits on it before crashing.
constexpr const char* kEventName = "QIV_TRACEDEBUG_EVENT";

// The volatile read must remain a real load that faults. Inlining could let the compiler reason
// about the null pointer, and a sanitizer check would report the access before the plain SIGSEGV
// the debugger has to see.
__attribute__((noinline, no_sanitize("address", "undefined"))) int Load(volatile int* address) { return *address; }

// ---- the debuggee ----

void RunAsTool();

// Each role leaves through _exit, so the copy never gets to gtest's own result and exit code. The
// codes tell the outcomes apart: 3 is the expected end of "dlopen", 20, 30 and 31 are failed
// steps, and 99 is an unknown action.
TEST(TraceDebugChild, Acts) {
  const char* action = getenv(kAction);
  if (action == nullptr) GTEST_SKIP() << "runs as a debuggee of the debug report tests";
  const std::string what = action;
  if (what == "dlopen") {
    // Loading a library at run time gives the debugger a load event after the program's start. The
    // unusual exit code 3 then shows that the code is really passed through.
    void* library = dlopen(CONSTRUCTOR_HELPER, RTLD_NOW);
    _exit(library != nullptr ? 3 : 20);
  }
  if (what == "wait") {
    (void)!write(3, "r", 1);
    char c;
    // Blocks until the write end of the pipe on standard input is closed, when read returns 0. The
    // parent thereby decides when the process ends.
    while (read(0, &c, 1) > 0) {
    }
    _exit(0);
  }
  if (what == "tool") {
    RunAsTool();
    _exit(0);
  }
  if (what == "output") {
    // Only the first line has a prefix, and the line ends are mixed, so the parent can check both
    // the splitting and that the later lines take over the first one's state.
    OutputDebugStringA("WW|0x1|0x2: first line\r\nsecond line\nthird line");
    _exit(0);
  }
  if (what == "jit") {
    // Waits for its debugger to attach, then reads through a null pointer.
    const char* name = getenv(kEventName);
    HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name);
    if (event == nullptr) _exit(30);
    // The debugger sets the event at the first breakpoint, so the fault below cannot come before
    // the attach.
    if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0) _exit(31);
    // With the default action the fault ends the process by signal, even if a handler was
    // installed earlier. The parent expects the exit code for SIGSEGV.
    signal(SIGSEGV, SIG_DFL);
    // The zero comes from atoi at run time, so the compiler has no constant null pointer to
    // optimise around.
    _exit(Load(reinterpret_cast<volatile int*>(static_cast<uintptr_t>(atoi("0")))));
  }
  _exit(99);
}

// ---- the collected report ----

std::mutex g_lock;
std::condition_variable g_arrived;
std::vector<std::string> g_lines;
// Runs parallel to g_lines: g_states[i] is the state of g_lines[i]. Both must be extended under
// the same hold of g_lock.
std::vector<unsigned> g_states;

void Collect(bool, bool own, const char* line, unsigned, unsigned state) {
  // Lines of other processes are dropped, since they would shift the positions the tests count on.
  if (!own) return;
  std::lock_guard<std::mutex> hold(g_lock);
  g_states.push_back(state);
  // Without the "II|0x..|0x..: " header.
  const char* body = strstr(line, ": ");
  // The search stops at the first ": ", which ends the header, so a later one stays: "II|0x1|0x2:
  // Process 4321 (0x000010E1) created: x" is stored from "Process" on. A line without ": " is
  // stored whole.
  g_lines.emplace_back(body != nullptr ? body + 2 : line);
  g_arrived.notify_all();
}

bool g_reportEnded = false;  // under g_lock

// Called when the debugger's report has returned, so that a wait for a line it never wrote fails at
// once, with the lines it did write, instead of waiting for ever.
void EndReport() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_reportEnded = true;
  g_arrived.notify_all();
}

// Searches from the first line at every wake-up, so a line that arrived before the call counts
// too, and a spurious wake-up does no harm.
void WaitFor(const std::string& text) {
  std::unique_lock<std::mutex> hold(g_lock);
  for (;;) {
    for (const std::string& l : g_lines)
      if (l.find(text) != std::string::npos) return;
    // Checked after the search, so a line written just before the report ended is still found.
    if (g_reportEnded) {
      std::string all;
      for (const std::string& l : g_lines) all += l + "\n";
      ADD_FAILURE() << "the report ended without \"" << text << "\":\n" << all;
      return;
    }
    // Waiting releases g_lock. Collect needs it to add the next line.
    g_arrived.wait(hold);
  }
}

// Gives back a copy, so a test can index and compare without holding the lock.
std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_lines;
}

// The index of the first line that starts with text, or -1.
int Find(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
  // Matches the start of a line only; a line shorter than the text compares unequal. The result is
  // an index into the whole list, not one relative to from.
  for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i)
    if (lines[i].compare(0, text.size(), text) == 0) return static_cast<int>(i);
  return -1;
}

// Most callers pass the same id twice, once for the decimal and once for the hexadecimal form: 77
// with "Thread %4lu (0x%08lX) found" gives "Thread   77 (0x0000004D) found".
std::string Format(const char* format, unsigned long a, unsigned long b) {
  char text[256];
  snprintf(text, sizeof text, format, a, b);
  return text;
}

class TraceDebugTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned* fields = nullptr;
    // The server must be running before TraceDebug writes its first line. A failure here keeps the
    // test body from running.
    ASSERT_TRUE(TraceInitServer(fields, &Collect));
  }
  void TearDown() override { TraceExitServer(); }
};

// Resolves the running program itself, so starting it again does not depend on argv[0] or the
// working directory.
std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// A child of this thread running the debuggee test; it has said it runs once ready is true. Killed
// and reaped when the test ends, whatever happened.
struct Child {
  // Stays -1 when no child was started and returns to -1 once it is reaped, so the destructor
  // never signals an id the system may have given to another process.
  pid_t pid = -1;
  int input = -1;
  bool ready = false;
  Child(const char* action, const std::vector<std::string>& env = {}) {
    // Everything the exec needs is made before the fork: the trace server's threads run, and a child
    // of a process with threads must not allocate before its exec.
    const std::string self = Self();
    const std::string filter = "--gtest_filter=TraceDebugChild.Acts";
    // The child's own settings come first; the loop below then adds those inherited variables that
    // they do not replace.
    std::vector<std::string> entries{std::string(kAction) + "=" + action};
    entries.insert(entries.end(), env.begin(), env.end());
    const size_t own = entries.size();
    for (char** e = environ; *e != nullptr; ++e) {
      bool replaced = false;
      for (size_t i = 0; i < own && !replaced; ++i) {
        // The compared length includes the '=', so a longer name with the same beginning does not
        // match. For "QIV_TRACEDEBUG_ACTION=wait" the '=' is at 21 and 22 characters are compared.
        const size_t name = entries[i].find('=') + 1;
        replaced = strncmp(*e, entries[i].c_str(), name) == 0;
      }
      if (!replaced) entries.emplace_back(*e);
    }
    std::vector<char*> envp;
    // The pointers lead into the strings of entries, so entries must not change between here and
    // the exec.
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    int in[2], out[2];
    // Without pipes the object stays empty: pid is -1 and ready is false, which the tests check
    // before going on.
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      // Standard input is set first because in[0] may itself be descriptor 3. With in = {3, 4} and
      // out = {5, 6}, the next call overwrites 3, which by then has been copied to 0.
      dup2(in[0], 0);
      dup2(out[1], 3);
      // If the child kept this write end, its own copy would hold the pipe open and its read would
      // never see the end of input.
      close(in[1]);
      close(out[0]);
      execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    // Once the parent's write end is closed, a child that dies before reporting makes the read
    // below return 0 instead of blocking.
    close(out[1]);
    input = in[1];
    char c = 0;
    // Only the "wait" role sends the byte. For other actions ready is true at once and says
    // nothing about the child, so the just-in-time test checks pid instead.
    ready = std::string(action) != "wait" || (read(out[0], &c, 1) == 1 && c == 'r');
    close(out[0]);
  }
  void CloseInput() {
    if (input >= 0) close(input);
    input = -1;
  }
  // Returns the raw wait status, to be read with WIFEXITED and its relatives, or -1 when there was
  // nothing to collect.
  int Reap() {
    int status = -1;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  ~Child() {
    CloseInput();
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The tool under another account: its report goes to its standard output, one "LINE: " per line.
void PrintLine(bool, bool own, const char* line, unsigned, unsigned) {
  if (!own) return;
  const char* body = strstr(line, ": ");
  printf("LINE: %s\n", body != nullptr ? body + 2 : line);
  // Standard output is a pipe here and thus block buffered; flushing sends each line out even if
  // the tool later leaves through _exit.
  fflush(stdout);
  // Also stores the line, because RunAsTool waits for one with WaitFor. The full line is passed
  // on, as Collect strips the header itself.
  Collect(true, own, line, 0, 0);
}

void RunAsTool() {
  unsigned* fields = nullptr;
  if (!TraceInitServer(fields, &PrintLine)) _exit(40);
  unsetenv(kAction);
  Child child("wait");
  if (!child.ready) _exit(41);
  const unsigned long pid = static_cast<unsigned long>(child.pid);
  std::thread debugger([pid] {
    TraceDebug(pid, nullptr);
    // Wakes the main thread if the attach failed or the report ended early; otherwise its WaitFor
    // would have no reason to return.
    EndReport();
  });
  WaitFor(Format("Thread %4lu (0x%08lX) found", pid, pid));
  // Must come before the join: the debugger thread returns only when the child ends, and the child
  // ends only when its input closes.
  child.CloseInput();
  debugger.join();
  TraceExitServer();
}

TEST(TraceDebugAsUser, AnAccountWithoutTheDebugPrivilegeSaysSoAndAttachesAllTheSame) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another account";
  // The tool runs as nobody with a runtime directory of its own, debugging a child of its own.
  char pattern[] = "/tmp/qiv_tracedebug_user_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string top = pattern;
  const std::string runtime = top + "/runtime";
  // mkdtemp creates the directory for its owner alone. The other account needs to pass through it
  // to reach its runtime directory, which is handed over below.
  ASSERT_EQ(chmod(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(chown(runtime.c_str(), 65534, 65534), 0);
  const std::string command = std::string(kAction) + "=tool QIVPLAT_RUNTIME=" + runtime +
                              " setpriv --reuid=65534 --regid=65534 --clear-groups " + Self() +
                              " --gtest_filter=TraceDebugChild.Acts 2>&1";
  FILE* tool = popen(command.c_str(), "r");
  ASSERT_NE(tool, nullptr);
  std::vector<std::string> lines;
  std::string all;
  char buffer[2048];
  while (fgets(buffer, sizeof buffer, tool) != nullptr) {
    all += buffer;
    std::string line = buffer;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // The tool's stream also carries gtest's output and, through 2>&1, its errors. Only marked
    // lines belong to the report; the rest is kept in all for failure messages.
    if (line.rfind("LINE: ", 0) == 0) lines.push_back(line.substr(6));
  }
  const int status = pclose(tool);
  std::error_code ignored;
  std::filesystem::remove_all(top, ignored);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
  ASSERT_GE(lines.size(), 2u) << all;
  unsigned long pid = 0;
  // The debuggee is started inside the tool, so its id is known here only from this first line.
  // The checks below are built from it.
  ASSERT_EQ(sscanf(lines[0].c_str(), "Could not enable debug privilege to attach process %lu", &pid), 1) << lines[0];
  EXPECT_EQ(lines[0].rfind(Format("Could not enable debug privilege to attach process %lu (0x%08lX) (", pid, pid), 0), 0u);
  EXPECT_EQ(lines[1].rfind("Handles:", 0), 0u) << lines[1];
  EXPECT_NE(Find(lines, Format("Process %4lu (0x%08lX) found: base_diagnostics_test", pid, pid)), -1) << all;
  EXPECT_NE(Find(lines, Format("Process %4lu (0x%08lX) terminated with code 0 (0x00000000)", pid, pid)), -1) << all;
}

TEST_F(TraceDebugTest, AStartedProgramWritesCreatedLoadedAndEndLinesAndGivesItsExitCode) {
  // TraceDebug takes a command line and no environment, so the role is set in this process and
  // inherited. It is removed again after the run.
  setenv(kAction, "dlopen", 1);
  const std::string command = Self() + " --gtest_filter=TraceDebugChild.Acts";
  unsigned long code = 0;
  ASSERT_TRUE(TraceDebug(command.c_str(), &code));
  unsetenv(kAction);
  EXPECT_EQ(code, 3u);
  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  // Created, not found: the process, its main thread and, once the linker ran, its libraries.
  unsigned long pid = 0;
  // The new process's id is not returned, so it is read from the first line and used for the exact
  // comparisons that follow.
  ASSERT_EQ(sscanf(lines[0].c_str(), "Process %lu", &pid), 1) << lines[0];
  EXPECT_EQ(lines[0], Format("Process %4lu (0x%08lX) created: base_diagnostics_test", pid, pid));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], Format("Thread %4lu (0x%08lX) created", pid, pid));
  const std::string helper = std::filesystem::path(CONSTRUCTOR_HELPER).filename().string();
  const int load = Find(lines, "Module at address ");
  ASSERT_GE(load, 0);
  bool helperLoaded = false;
  for (const std::string& l : lines) {
    if (l.find(" found") != std::string::npos) ADD_FAILURE() << l;
    if (l.find(" loaded: ") != std::string::npos && l.find(helper) != std::string::npos) helperLoaded = true;
  }
  EXPECT_TRUE(helperLoaded);
  // "Module at address " + 16 hex digits.
  EXPECT_EQ(lines[load].find(" loaded: "), 34u) << lines[load];
  ASSERT_GE(lines.size(), 2u);
  // The thread's end is reported before the process's, and nothing follows the process's line.
  EXPECT_EQ(lines[lines.size() - 2], Format("Thread %4lu (0x%08lX) terminated", pid, pid));
  EXPECT_EQ(lines.back(), Format("Process %4lu (0x%08lX) terminated with code 3 (0x00000003)", pid, pid));
  // No machine report and no summary in this mode.
  EXPECT_EQ(Find(lines, "Handles:"), -1);
  EXPECT_EQ(Find(lines, "Summary:"), -1);
}

TEST_F(TraceDebugTest, DebugOutputOfTheProgramReachesTheCallbackLineByLineWithItsState) {
  setenv(kAction, "output", 1);
  const std::string command = Self() + " --gtest_filter=TraceDebugChild.Acts";
  unsigned long code = 1;
  ASSERT_TRUE(TraceDebug(command.c_str(), &code));
  unsetenv(kAction);
  EXPECT_EQ(code, 0u);
  std::vector<std::string> lines;
  std::vector<unsigned> states;
  {
    // One hold of the lock copies both lists, so their indices still agree.
    std::lock_guard<std::mutex> hold(g_lock);
    lines = g_lines;
    states = g_states;
  }
  // Each line of the text, with the state of the text's prefix.
  const unsigned warning = TraceGetState("WW|0x1|0x2: first line");
  const int first = Find(lines, "first line");
  ASSERT_GE(first, 0);
  ASSERT_LT(first + 2, static_cast<int>(lines.size()));
  EXPECT_EQ(lines[first + 1], "second line");
  EXPECT_EQ(lines[first + 2], "third line");
  for (int i = first; i <= first + 2; ++i) EXPECT_EQ(states[i], warning) << lines[i];
  EXPECT_NE(warning, 0x6004u);
}

TEST_F(TraceDebugTest, AttachingWritesTheMachineSectionsAndFoundLines) {
  Child child("wait");
  ASSERT_TRUE(child.ready);
  const unsigned long pid = static_cast<unsigned long>(child.pid);
  // Starts at a value the child does not return, so the 0 checked below must have been written by
  // TraceDebug.
  unsigned long code = 99;
  bool result = false;
  std::thread debugger([&] {
    result = TraceDebug(pid, &code);
    EndReport();
  });
  WaitFor(Format("Thread %4lu (0x%08lX) found", pid, pid));
  // Letting the child go as soon as its thread is found could end it before its libraries are
  // listed, so a library line is awaited too.
  WaitFor("libc.so");
  child.CloseInput();
  debugger.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(code, 0u);
  const std::vector<std::string> lines = Lines();
  int at = 0;
  // A user's token lacks the debug privilege and says so first; root's holds it.
  if (geteuid() != 0) {
    EXPECT_EQ(lines[0].rfind(Format("Could not enable debug privilege to attach process %lu (0x%08lX) (", pid, pid), 0), 0u)
        << lines[0];
    // The privilege line moves the machine sections down by one; at is the index of the next line
    // to check.
    at = 1;
  } else {
    EXPECT_EQ(Find(lines, "Could not enable"), -1);
  }
  // The labels are compared with their padding, which puts the values in one column: "Physical
  // Memory System Cache:" has 29 characters and one space, so values start at index 30.
  const char* memory[] = {"Handles:                      ", "Processes:                    ",
                          "Threads:                      ", "Commit Charge Total:          ",
                          "Commit Charge Limit:          ", "Commit Charge Peak:           ",
                          "Physical Memory Total:        ", "Physical Memory Available:    ",
                          "Physical Memory System Cache: ", "Kernel Memory Total:          ",
                          "Kernel Memory Paged:          ", "Kernel Memory Nonpaged:       "};
  for (const char* label : memory) {
    ASSERT_LT(static_cast<size_t>(at), lines.size());
    EXPECT_EQ(lines[at].rfind(label, 0), 0u) << lines[at];
    ++at;
  }
  const std::string separator(40, '=');
  EXPECT_EQ(lines[at++], separator);
  // The process list holds this process with its program's path; the driver list follows.
  const unsigned long self = static_cast<unsigned long>(getpid());
  // The ": " directly after the id marks an entry of the process list; the debuggee's own line has
  // " found" there.
  const int own = Find(lines, Format("Process %4lu (0x%08lX): ", self, self), at);
  ASSERT_GE(own, 0);
  EXPECT_NE(lines[own].find("base_diagnostics_test"), std::string::npos) << lines[own];
  const int listEnd = Find(lines, separator, at);
  ASSERT_GT(listEnd, own);
  // Skips as many driver lines as there are. With none, driversEnd stays at listEnd + 1, where the
  // closing separator is then expected.
  int driversEnd = listEnd + 1;
  while (driversEnd < static_cast<int>(lines.size()) && lines[driversEnd].rfind("Driver ", 0) == 0) ++driversEnd;
  ASSERT_LT(driversEnd, static_cast<int>(lines.size()));
  EXPECT_EQ(lines[driversEnd], separator);
  // Then the process, its thread and its libraries as found.
  EXPECT_EQ(lines[driversEnd + 1], Format("Process %4lu (0x%08lX) found: base_diagnostics_test", pid, pid));
  EXPECT_EQ(lines[driversEnd + 2], Format("Thread %4lu (0x%08lX) found", pid, pid));
  int next = driversEnd + 3;
  // The debuggee may have more threads than its main one. They too must be reported as found, and
  // before the first module.
  while (next < static_cast<int>(lines.size()) && lines[next].rfind("Thread ", 0) == 0) {
    EXPECT_NE(lines[next].find(") found"), std::string::npos) << lines[next];
    ++next;
  }
  ASSERT_LT(next, static_cast<int>(lines.size()));
  EXPECT_EQ(lines[next].rfind("Module at address ", 0), 0u) << lines[next];
  EXPECT_NE(lines[next].find(" found: "), std::string::npos) << lines[next];
  for (const std::string& l : lines) EXPECT_EQ(l.find(" loaded: "), std::string::npos) << l;
  EXPECT_EQ(lines.back(), Format("Process %4lu (0x%08lX) terminated with code 0 (0x00000000)", pid, pid));
  // The process was this program's own child: its end is still there for it to collect.
  const int status = child.Reap();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(TraceDebugTest, RefusedOpensAttachesAndStartsAreWrittenAndFail) {
  // A process that is traced already: ptrace refuses a second debugger.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t traced = fork();
  if (traced == 0) {
    // Makes the test process the tracer. The byte is sent only afterwards, so once the parent has
    // read it the attach is sure to meet a traced process.
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  const unsigned long id = static_cast<unsigned long>(traced);
  EXPECT_FALSE(TraceDebug(id, nullptr));
  kill(traced, SIGKILL);
  waitpid(traced, nullptr, __WALL);
  // A process that is gone cannot be opened.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Reaping comes first, because a zombie still holds its id and would not count as gone.
  waitpid(gone, nullptr, 0);
  EXPECT_FALSE(TraceDebug(static_cast<unsigned long>(gone), nullptr));
  EXPECT_FALSE(TraceDebug("/nonexistent/program --flag", nullptr));

  const std::vector<std::string> lines = Lines();
  const std::string denied = QivGuiBase::GetErrorMessage(ERROR_ACCESS_DENIED).GetStr();
  EXPECT_NE(Find(lines, Format("Could not attach to process %lu (0x%08lX) (", id, id) + denied + ")"), -1);
  // Only the text up to the bracket is compared, which leaves the wording of the system's reason
  // open.
  EXPECT_NE(Find(lines, Format("Could not open process %lu (0x%08lX) (", static_cast<unsigned long>(gone),
                               static_cast<unsigned long>(gone))),
            -1);
  EXPECT_NE(Find(lines, "Could not create process /nonexistent/program --flag ("), -1);
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("Summary"), std::string::npos);
    EXPECT_EQ(l.find("found"), std::string::npos);
  }
}

std::string ReadFile(const std::string& path) {
  // A missing file gives an empty string, which the caller's check for an empty report turns into
  // a failure.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TraceDebugTest, JustInTimeReleasesTheCrashingProcessAndSumsUp) {
  const std::string name = "QivTraceDebugJit" + std::to_string(getpid());
  // Manual reset and initially unset: once set it stays set, so the child gets through even if it
  // begins waiting after the debugger has released it.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  const std::string log = plattest::PrivatePlaces().home + "/eventlog/Quendrix Zorel.jsonl";
  // An entry left by an earlier run would satisfy the searches at the end, so the log starts out
  // absent.
  std::filesystem::remove(log);
  Child child("jit", {std::string(kEventName) + "=" + name});
  ASSERT_GT(child.pid, 0);
  const unsigned long pid = static_cast<unsigned long>(child.pid);
  unsigned long code = 0;
  ASSERT_TRUE(TraceDebug(pid, event, &code));
  // A process ended by a signal gets the base plus the signal's number as its exit code.
  EXPECT_EQ(code, QIVPLAT_SIGNAL_EXIT_BASE + SIGSEGV);
  CloseHandle(event);
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("Date:     ", 0), 0u);
  // 10 characters of label, 10 of date, one between and 8 of time make 29. The offsets 10 and 21
  // used for the summary rest on this layout.
  EXPECT_EQ(lines[0].size(), 29u) << lines[0];
  char computer[32] = {};
  DWORD size = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &size));
  AnsiStr user, domain;
  QivGuiBase::Account::GetUserNameAndDomainName(user, domain);
  user = QivGuiBase::Account::GetUserNameA();
  EXPECT_EQ(lines[1], std::string("User:     ") + domain.GetStr() + "\\" + user.GetStr());
  EXPECT_EQ(lines[2], std::string("Computer: ") + computer);
  const std::string separator(40, '=');
  EXPECT_EQ(lines[3], separator);
  // No driver list with an event handle: the process list is followed by the found lines.
  EXPECT_EQ(Find(lines, "Driver "), -1);
  const int violation = Find(lines, "First-chance exception 0xC0000005 (ACCESS_VIOLATION) at address ");
  ASSERT_GE(violation, 0);
  // Format takes two values, so the thread and process parts are built by separate calls.
  // Comparing only the tail leaves the code address free, which differs between runs.
  const std::string tail = Format(" in thread %lu (0x%08lX)", pid, pid) + Format(" of process %lu (0x%08lX)", pid, pid) +
                           " [base_diagnostics_test]";
  EXPECT_EQ(lines[violation].substr(lines[violation].size() - tail.size()), tail) << lines[violation];
  ASSERT_LT(violation + 1, static_cast<int>(lines.size()));
  EXPECT_EQ(lines[violation + 1], "Could not read at address 0000000000000000");
  // The 16 hex digits after the prefix are the address of the faulting instruction, not the null
  // address it read. The summary must repeat them.
  const std::string address = lines[violation].substr(strlen("First-chance exception 0xC0000005 (ACCESS_VIOLATION) at address "), 16);
  // The end, a separator and the summary.
  const int end = Find(lines, Format("Process %4lu (0x%08lX) terminated with code ", pid, pid));
  ASSERT_GT(end, violation);
  // The end line, a separator and the summary are the last three lines; anything after them fails
  // here.
  ASSERT_EQ(static_cast<int>(lines.size()), end + 3);
  EXPECT_EQ(lines[end + 1], separator);
  const std::string& summary = lines[end + 2];
  const std::string date = lines[0].substr(10, 10), time = lines[0].substr(21, 8);
  EXPECT_EQ(summary, "Summary:  base_diagnostics_test;" + date + ";" + time + ";" + computer + ";" + domain.GetStr() +
                         ";" + user.GetStr() + ";0xC0000005;ACCESS_VIOLATION;" + address);
  // Event 4000, an error of the trace category, with the exception and access lines.
  const std::string report = ReadFile(log);
  ASSERT_FALSE(report.empty());
  EXPECT_NE(report.find("\"level\":\"error\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"category\":3"), std::string::npos) << report;
  EXPECT_NE(report.find("QIVGUI-04000: Exception occurred"), std::string::npos) << report;
  EXPECT_NE(report.find("qivgui.exception: First-chance exception 0xC0000005"), std::string::npos) << report;
  EXPECT_NE(report.find("qivgui.message: Could not read at address 0000000000000000"), std::string::npos) << report;
  child.Reap();
}

TEST(TraceModuleNames, LoadsGiveTheNameAndUnloadsFindItByAddress) {
  TraceModuleNames names;
  // The addresses serve as keys only, so they need not point to real modules.
  void* a = reinterpret_cast<void*>(0x1000);
  void* b = reinterpret_cast<void*>(0x2000);
  EXPECT_STREQ(TraceGetModuleName(names, AnsiStr("first.so"), a).GetStr(), "first.so");
  EXPECT_STREQ(TraceGetModuleName(names, AnsiStr("second.so"), b).GetStr(), "second.so");
  EXPECT_STREQ(TraceGetModuleName(names, AnsiStr(), a).GetStr(), "first.so");
  // A later load at the same address wins; an address never loaded gives the empty name.
  EXPECT_STREQ(TraceGetModuleName(names, AnsiStr("again.so"), a).GetStr(), "again.so");
  EXPECT_STREQ(TraceGetModuleName(names, AnsiStr(), a).GetStr(), "again.so");
  EXPECT_STREQ(TraceGetModuleName(names, AnsiStr(), reinterpret_cast<void*>(0x3000)).GetStr(), "");
}

TEST(TraceGetString, ReadsDirectIndirectWideAndFallsBackToTheDefault) {
  static const char narrow[] = "narrow text";
  static const char16_t wide[] = u"wide \u00e9";
  // The pointer's own address is passed for the indirect read, which first fetches the pointer and
  // then the text.
  const char* pointer = narrow;
  HANDLE self = GetCurrentProcess();
  AnsiStr result;
  TraceGetString(result, self, narrow, sizeof narrow, false, false, nullptr);
  EXPECT_STREQ(result.GetStr(), "narrow text");
  TraceGetString(result, self, &pointer, sizeof narrow, false, true, nullptr);
  EXPECT_STREQ(result.GetStr(), "narrow text");
  // The size counts the NUL: its last byte is forced to end the text.
  TraceGetString(result, self, narrow, 4, false, false, nullptr);
  // Of the four bytes "narr" the last becomes the NUL, leaving three characters.
  EXPECT_STREQ(result.GetStr(), "nar");
  TraceGetString(result, self, wide, 6, true, false, nullptr);
  // The six UTF-16 units are the text without its NUL, and all six are kept, unlike in the 8-bit
  // case above. The last one turns into the two UTF-8 bytes C3 A9.
  EXPECT_STREQ(result.GetStr(), "wide \xC3\xA9");
  TraceGetString(result, self, nullptr, 10, false, false, "fallback");
  EXPECT_STREQ(result.GetStr(), "fallback");
  TraceGetString(result, self, narrow, 0, false, false, nullptr);
  EXPECT_STREQ(result.GetStr(), "");
  // An unreadable address, directly or through the pointer.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // A page without access rights is mapped but unreadable, which gives an address where reading is
  // certain to fail.
  void* hole = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(hole, MAP_FAILED);
  TraceGetString(result, self, hole, 10, false, false, "fallback");
  EXPECT_STREQ(result.GetStr(), "fallback");
  // Here reading the pointer itself fails. With no default the earlier "fallback" must still be
  // cleared from result.
  TraceGetString(result, self, hole, 10, false, true, nullptr);
  EXPECT_STREQ(result.GetStr(), "");
  munmap(hole, page);
}

}  // namespace
