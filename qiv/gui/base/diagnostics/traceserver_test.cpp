// The trace server between processes: lines of traced children reach the viewer's callback with the
// state of their prefix, the shared word changes what the children send, another user's process
// reaches nothing, and the stop ends every reader, its clients falling back to the debugger output.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/pipe.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/diagnostics/traceserver.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/testing/traceruntime.h"

using namespace QivGuiTrace;

namespace {

struct Received {
  bool first;
  bool own;
  std::string line;
  unsigned length;
  unsigned state;
};

std::mutex g_lock;
std::condition_variable g_arrived;
std::vector<Received> g_lines;

void Collect(bool first, bool own, const char* line, unsigned length, unsigned state) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.push_back({first, own, line, length, state});
  g_arrived.notify_all();
}

// Waits until a line holding text has arrived and gives it.
Received WaitFor(const std::string& text) {
  std::unique_lock<std::mutex> hold(g_lock);
  for (;;) {
    for (const Received& r : g_lines)
      if (r.line.find(text) != std::string::npos) return r;
    g_arrived.wait(hold);
  }
}

bool Arrived(const std::string& text) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const Received& r : g_lines)
    if (r.line.find(text) != std::string::npos) return true;
  return false;
}

std::string Hex(unsigned long value) {
  char text[32];
  snprintf(text, sizeof text, "%lX", value);
  return text;
}

// A child that traces the texts given in its environment; with QIV_TRACE_GATE it traces the second
// text only once that file exists.
//
// A client that finds every instance busy waits only the pipe's default time-out (100 ms) for the
// server to make the next one and then falls back to the debugger output; on a loaded machine the
// server can take longer than that after accepting the previous child. So the child first waits,
// without limit, until an instance listens: its first line then reaches the server whatever the load
// (the tests start such children one at a time, so nobody takes that instance first).
TEST(TraceServerChild, Traces) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of the trace server tests";
  const char* first = getenv("QIV_TRACE_FIRST");
  ASSERT_NE(first, nullptr);
  // Fails at once where this user reaches no instance (the other user's child): nothing to wait for.
  WaitNamedPipeW(u"\\\\.\\pipe\\QozTracePipe", NMPWAIT_WAIT_FOREVER);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", first);
  const char* gate = getenv("QIV_TRACE_GATE");
  const char* second = getenv("QIV_TRACE_SECOND");
  if (gate == nullptr || second == nullptr) return;
  while (access(gate, F_OK) != 0) usleep(5000);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", second);
}

respawn::Result RunChild(const std::string& first, const std::vector<std::string>& more = {}) {
  std::vector<std::string> env{"QIV_TRACE_FIRST=" + first};
  env.insert(env.end(), more.begin(), more.end());
  return respawn::Run("TraceServerChild.Traces", {}, env);
}

TEST(TraceServer, StartsOnceAndNeverAgain) {
  unsigned* fields = nullptr;
  ASSERT_TRUE(TraceInitServer(fields, &Collect));
  ASSERT_NE(fields, nullptr);
  unsigned* again = reinterpret_cast<unsigned*>(&g_lock);
  EXPECT_FALSE(TraceInitServer(again, &Collect));
  EXPECT_EQ(again, nullptr);
  EXPECT_TRUE(TraceExitServer());
  again = fields;
  EXPECT_FALSE(TraceInitServer(again, &Collect));
  EXPECT_EQ(again, nullptr);
}

TEST(TraceServer, LinesOfATracedChildArriveWithTheirStateNotOnTheDebuggerOutput) {
  tracetest::DebugReader debugger;
  ASSERT_TRUE(debugger.Bound());
  unsigned* fields = nullptr;
  ASSERT_TRUE(TraceInitServer(fields, &Collect));
  ASSERT_NE(fields, nullptr);
  struct Case {
    unsigned fields;
    const char* text;
    const char* prefix;  // what the received line starts with
    unsigned state;
  };
  const Case cases[] = {
      {0x7, "with prefix", "EE|0x", 0x1001},
      {0x1000, "bare of prefix", ": bare of prefix", 0x6001},
      {0x1001, "id only", "|0x", 0x6001},
  };
  for (const Case& c : cases) {
    *fields = c.fields;
    respawn::Result child = RunChild(c.text);
    ASSERT_EQ(child.exitStatus, 0) << child.output;
    const Received got = WaitFor(c.text);
    EXPECT_TRUE(got.first);
    EXPECT_FALSE(got.own) << c.text;
    EXPECT_EQ(got.line.rfind(c.prefix, 0), 0u) << got.line;
    EXPECT_EQ(got.length, got.line.size() + 1) << c.text;
    EXPECT_EQ(got.state, c.state) << c.text;
  }
  for (const std::string& text : debugger.Drain()) ADD_FAILURE() << "on the debugger output: " << text;
  *fields = 7;
  EXPECT_TRUE(TraceExitServer());
}

TEST(TraceServer, AProcessOfAnotherUserDeliversNothing) {
  unsigned* fields = nullptr;
  ASSERT_TRUE(TraceInitServer(fields, &Collect));
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  // setpriv runs the same test child under the account nobody; it finds this user's pipe closed to it.
  const std::string command = std::string("QIV_TRACE_FIRST='from nobody' ") + respawn::kChildMarker +
                              "=1 setpriv --reuid=65534 --regid=65534 --clear-groups " + self +
                              " --gtest_filter=TraceServerChild.Traces >/dev/null 2>&1";
  const int status = system(command.c_str());
  // The child ran its trace call (and passed): only then does the absence of its line mean something.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A line of this user's own child that comes later arrives; the other one never came.
  respawn::Result marker = RunChild("from the owner");
  ASSERT_EQ(marker.exitStatus, 0) << marker.output;
  WaitFor("from the owner");
  EXPECT_FALSE(Arrived("from nobody"));
  EXPECT_TRUE(TraceExitServer());
}

TEST(TraceServer, TheStopEndsEveryReaderAndTheClientsFallBack) {
  tracetest::DebugReader debugger;
  ASSERT_TRUE(debugger.Bound());
  unsigned* fields = nullptr;
  ASSERT_TRUE(TraceInitServer(fields, &Collect));
  ASSERT_NE(fields, nullptr);
  *fields = 0xF000;  // bare lines, easy to compare on the debugger output
  const std::string gate = tracetest::RuntimeDirectory() + "/../gate";
  std::vector<std::thread> children;
  std::vector<int> statuses(3, -1);
  // One at a time up to its first line, so that each child finds the instance it waited for free.
  for (int i = 0; i < 3; ++i) {
    children.emplace_back([i, &gate, &statuses] {
      const std::string n = std::to_string(i);
      statuses[i] = RunChild("before " + n, {"QIV_TRACE_GATE=" + gate, "QIV_TRACE_SECOND=after " + n}).exitStatus;
    });
    WaitFor("before " + std::to_string(i));
  }
  EXPECT_TRUE(TraceExitServer());
  FILE* opened = fopen(gate.c_str(), "w");
  ASSERT_NE(opened, nullptr);
  fclose(opened);
  for (std::thread& child : children) child.join();
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0}));
  std::vector<std::string> after = debugger.Drain();
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"after 0\r\n", "after 1\r\n", "after 2\r\n"}));
  EXPECT_FALSE(Arrived("after "));
}

// A reader whose client went away deletes itself and ends on its own: its thread lives on a little
// after it left the server's set. The stop waits for that end too; here a handler of the reader's own
// thread holds it up (real time, which the layer's clock does not drive).
std::atomic<bool> g_readerEndBegun{false};
std::atomic<bool> g_readerEnded{false};
void SlowReaderEnd() {
  g_readerEndBegun = true;
  usleep(200000);
  g_readerEnded = true;
}
void CollectHoldingTheReadersEnd(bool first, bool own, const char* line, unsigned length, unsigned state) {
  if (!own && std::string(line).find("hold its end") != std::string::npos)
    QivGuiBase::SetThreadExitHandler(&SlowReaderEnd);
  Collect(first, own, line, length, state);
}

TEST(TraceServer, TheStopWaitsForTheEndOfAReaderWhoseClientWentAway) {
  unsigned* fields = nullptr;
  ASSERT_TRUE(TraceInitServer(fields, &CollectHoldingTheReadersEnd));
  respawn::Result child = RunChild("hold its end");
  ASSERT_EQ(child.exitStatus, 0) << child.output;
  WaitFor("hold its end");
  // The child is gone, so its reader has left the set and deleted itself once its end has begun.
  while (!g_readerEndBegun) usleep(1000);
  EXPECT_TRUE(TraceExitServer());
  EXPECT_TRUE(g_readerEnded.load());
}

TEST(TraceServer, TracePrintGivesItsOwnLineToTheCallback) {
  unsigned* fields = nullptr;
  ASSERT_TRUE(TraceInitServer(fields, &Collect));
  ASSERT_NE(fields, nullptr);
  *fields = 7;
  TracePrint("x");
  const std::string expected = "II|0x" + Hex(GetCurrentProcessId()) + "|0x" + Hex(GetCurrentThreadId()) + ": x";
  const Received got = WaitFor(": x");
  EXPECT_TRUE(got.own);
  EXPECT_EQ(got.line, expected);
  EXPECT_EQ(got.length, expected.size() + 1);
  EXPECT_EQ(got.state, 0x6004u);

  struct Case {
    unsigned fields;
    std::string expected;
  };
  DEBUG_EVENT event{};
  event.dwProcessId = 0x4711;
  event.dwThreadId = 0x12;
  const Case cases[] = {{7, "II|0x4711|0x12: for 1"}, {1, "II|0x4711: for 1"}, {0x1002, "II|0x12: for 1"}};
  for (const Case& c : cases) {
    *fields = c.fields;
    QivGuiBase::AnsiStr text;
    {
      std::lock_guard<std::mutex> hold(g_lock);
      g_lines.clear();
    }
    TracePrintFor(text, &event, "for %d", 1);
    EXPECT_EQ(WaitFor("for 1").line, c.expected);
    EXPECT_STREQ(text.GetStr(), "for 1");
  }
  // A long text is cut at the line's limit.
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
  }
  *fields = 7;
  TracePrint("%s", std::string(3000, 'y').c_str());
  EXPECT_EQ(WaitFor("yyyy").line.size(), kTraceLineBytes);
  *fields = 7;
  EXPECT_TRUE(TraceExitServer());
}

}  // namespace
