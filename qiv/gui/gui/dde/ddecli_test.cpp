// The DDE client: its connect waits on the manual clock, the server start with its events, and its
// transactions against the test server in another process.
#include "qiv/gui/gui/dde/ddecli.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/ddeml.h"
#include "plat/desktop.h"
#include "plat/shellapi.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/testing/eventsink.h"

// Runs DdeClient against no server at all, against a server in another process (held by Peer, or
// started by the client itself), and against AdviseServer, a raw DDEML server on the test's own
// thread. The fixture collects trace lines in g_lines and events in sink_, so tests can count
// connect attempts and check reports beside the status codes. Where a wait has to run out,
// ClockMover moves a manual clock from a second thread. The handlers and wait conditions are plain
// functions, so what they share with the tests sits in globals.
extern char** environ;

using QivGuiBase::AnsiStr;
using QivGuiGui::DdeClient;

namespace {

std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}
// Counts lines and not occurrences: a line that holds the part twice counts once.
size_t CountTraced(const char* part) {
  size_t n = 0;
  for (const std::string& line : g_lines)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Sets both flags together; the test of the missing session sets them one by one.
void Interactive(bool on) {
  QivPlat::DesktopState state;
  state.interactive = on;
  state.visible = on;
  QivPlat::SetDesktopState(state);
}

class Sink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    // Recorded during the call, because the fields array is a local of the client's constructor.
    events.push_back(QivTest::RecordEvent(component, id, message, category, type, fields, count));
    return true;
  }
  std::vector<QivTest::RecordedEvent> events;
};

// The test server in a process of its own, serving once it has said so.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    args.insert(args.begin(), DDE_TEST_SERVER);
    // The pointers refer to the strings in args, so args must not change from here until the
    // process is spawned. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    // A failed pipe leaves pid_ and out_ at -1; Ready then reads nothing and returns false.
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, which is where its "ready" line
    // arrives from.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // posix_spawn returns an error number and may leave the id undefined, so it is set to -1 and
    // the destructor signals nobody.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its copy of the write end. Otherwise the read in Ready would not see
    // the end of the pipe when the server dies early, and would block.
    close(fds[1]);
    out_ = fds[0];
  }
  // Waits for the server's "ready" line.
  bool Ready() {
    // Read byte by byte until the line is complete; the end of the pipe or an error stops the loop
    // too and gives false.
    std::string got;
    char c;
    while (got.find("ready\n") == std::string::npos && read(out_, &c, 1) == 1) got += c;
    return got.find("ready\n") != std::string::npos;
  }
  // Waits for the end of the process; its exit status.
  int Wait() {
    int status = 0;
    // Once the process is reaped its id may be used again by the system, so it is forgotten here
    // and the destructor does not signal it.
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    // A server that was ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ends a server that was not told to quit, for instance when an assertion left the test early.
  // The second waitpid keeps it from staying behind as a zombie.
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class DdeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the desktop state back to interactive, which the test without a session changes.
    Interactive(true);
    g_lines.clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
    previous_ = QivGuiBase::Internal::SetEventSink(&sink_);
  }
  void TearDown() override {
    // sink_ dies with the fixture, so the previous sink has to be back in place before that.
    QivGuiBase::Internal::SetEventSink(previous_);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  Sink sink_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

// Moves the manual clock in small steps whenever the client's thread waits on it, until stopped.
class ClockMover {
 public:
  // The clock is installed before the thread starts and removed only after it is joined, so the
  // thread does not meet a missing clock.
  ClockMover() {
    QivPlat::ManualClock::Install();
    thread_ = std::thread([this] {
      while (!stop_.load())
        if (QivPlat::ManualClock::WaitForWaiters(1, 50)) QivPlat::ManualClock::AdvanceMilliseconds(10);
    });
  }
  ~ClockMover() {
    stop_ = true;
    thread_.join();
    QivPlat::ManualClock::Uninstall();
  }

 private:
  // Written by the test's thread and read by the mover's, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Attempts are made at time 0 and then at each step of the granularity. NobodySvc has no registry
// values and gets the defaults: 200 / 100 + 1 = 3 tries. SlowSvc gets 500 / 50 + 1 = 11.
TEST_F(DdeClientTest, WithoutAServerTheWaitsOfEachServiceComeFromTheRegistry) {
  ASSERT_TRUE(QivGuiBase::RegWriteUInt("HKEY_COMPANY\\Process Parameters", "SlowSvc", "DDEConnectTimeout", 500, true));
  ASSERT_TRUE(
      QivGuiBase::RegWriteUInt("HKEY_COMPANY\\Process Parameters", "SlowSvc", "DDEConnectGranularity", 50, true));
  struct Case {
    const char* service;
    DWORD elapsed;
    size_t tries;
  } cases[] = {{"NobodySvc", 200, 3}, {"SlowSvc", 500, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    g_lines.clear();
    // Declared outside the block because the client and the clock both end with it, while the
    // results are checked afterwards.
    DWORD start, end;
    QivGuiGui::DdeErrorCode status;
    {
      ClockMover mover;
      start = GetTickCount();
      DdeClient client(c.service, "System", false);
      end = GetTickCount();
      status = client.GetStatus();
      EXPECT_EQ(client.GetConvID(), 0u);
    }
    EXPECT_EQ(status, QivGuiGui::DdeNoConversation);
    EXPECT_GE(end - start, c.elapsed);
    // The clock moves in steps of 10 milliseconds, so the wait may overshoot by a step; the limit
    // leaves room for less than two.
    EXPECT_LT(end - start, c.elapsed + 20);
    EXPECT_EQ(CountTraced("ConnectorParameters::ConnectorCallback: connecting instance"), c.tries);
    EXPECT_TRUE(sink_.events.empty());
  }
}

// Nobody answers the first connect wait, so the client launches the program itself, reports event
// 2000 and connects in the second, longer wait.
TEST_F(DdeClientTest, AStartedServerIsReportedAndConnectedWithinTheWaitAfterStart) {
  {
    DdeClient client("LateSvc", "Docs", DDE_TEST_SERVER, "server LateSvc 5000 Docs", true);
    ASSERT_EQ(sink_.events.size(), 1u);
    const QivTest::RecordedEvent& e = sink_.events[0];
    EXPECT_EQ(e.id, 2000u);
    EXPECT_EQ(e.message, "Started dde server");
    EXPECT_EQ(e.type, QivGuiBase::ReportEventNotice);
    EXPECT_EQ(e.category, QivGuiBase::ReportCategoryInternal);
    ASSERT_NE(e.Find("service"), nullptr);
    EXPECT_EQ(e.Find("service")->text, "LateSvc");
    EXPECT_EQ(e.Find("topic")->text, "Docs");
    EXPECT_EQ(e.Find("server")->text, DDE_TEST_SERVER);
    EXPECT_EQ(e.Find("arguments")->text, "server LateSvc 5000 Docs");
    EXPECT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
    EXPECT_NE(client.GetConvID(), 0u);
    // No Peer holds this process, so the quit command is what ends it.
    EXPECT_EQ(client.Exec("quit", 60000), QivGuiGui::DdeSuccess);
  }
  EXPECT_EQ(CountTraced("after start"), 1u);
}

// The two paths fail differently: the first names a missing file in a directory that exists
// (SE_ERR_FNF), the second a directory that does not (SE_ERR_PNF). The number returned by
// ShellExecuteA must arrive in the event's "error" field.
TEST_F(DdeClientTest, AServerThatCannotBeStartedIsReportedWithTheStartError) {
  const std::string missingHere = std::string(DDE_TEST_SERVER) + "-missing";
  struct Case {
    std::string program;
    long long error;
  } cases[] = {{missingHere, SE_ERR_FNF}, {"/nonexistent/ddeserver", SE_ERR_PNF}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    sink_.events.clear();
    g_lines.clear();
    DdeClient client("GoneSvc", "Docs", c.program.c_str(), "x", true, true);
    // No connect was attempted, so there is no DDEML error to report and the status comes from the
    // missing conversation.
    EXPECT_EQ(client.GetStatus(), QivGuiGui::DdeNoConversation);
    ASSERT_EQ(sink_.events.size(), 1u);
    const QivTest::RecordedEvent& e = sink_.events[0];
    EXPECT_EQ(e.id, 2001u);
    EXPECT_EQ(e.message, "Could not start dde server");
    EXPECT_EQ(e.type, QivGuiBase::ReportEventWarning);
    ASSERT_NE(e.Find("error"), nullptr);
    EXPECT_EQ(e.Find("error")->value, c.error);
    EXPECT_EQ(e.Find("server")->text, c.program);
    // Direct: no connect was tried before the start.
    EXPECT_EQ(CountTraced("ConnectorParameters::ConnectorCallback: connecting instance"), 0u);
  }
}

// Walks one conversation through accepted and refused transactions. The same refusal by the server
// gives a different status for an execute, for a request or poke, and for an advise start.
TEST_F(DdeClientTest, TransactionsGiveTheStatusOfTheServersAnswer) {
  Peer peer({"server", "ExecSvc", "0", "Docs"});
  ASSERT_TRUE(peer.Ready());
  DdeClient client("ExecSvc", "Docs", false);
  ASSERT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
  EXPECT_EQ(client.Exec("[open(\"a.txt\")]", 60000), QivGuiGui::DdeSuccess);
  EXPECT_EQ(client.Exec("refuse", 60000), QivGuiGui::DdeExecNotProcessed);
  // Filled beforehand to show that a refused request leaves the caller's text alone.
  AnsiStr value("kept");
  EXPECT_EQ(client.Peek("Missing", value, 60000), QivGuiGui::DdeDataNotProcessed);
  EXPECT_STREQ(value.GetStr(), "kept");
  EXPECT_EQ(client.Poke("Missing", "x", 60000), QivGuiGui::DdeDataNotProcessed);
  // Hands back the status of the Poke above and resets it, which the next line confirms.
  EXPECT_EQ(client.SetStatus(), QivGuiGui::DdeDataNotProcessed);
  EXPECT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
  // The server takes no advise loops.
  EXPECT_EQ(client.StartAdvise(), QivGuiGui::DdeNotProcessed);
  EXPECT_EQ(client.Exec("quit", 60000), QivGuiGui::DdeSuccess);
  EXPECT_EQ(peer.Wait(), 0);
}

// Busy is an answer to one transaction and not the end of the conversation: the quit that follows
// is still accepted.
TEST_F(DdeClientTest, ABusyServerGivesNine) {
  Peer peer({"busy", "BusySvc", "Docs"});
  ASSERT_TRUE(peer.Ready());
  DdeClient client("BusySvc", "Docs", false);
  ASSERT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
  EXPECT_EQ(client.Exec("anything", 60000), QivGuiGui::DdeBusy);
  EXPECT_EQ(client.Exec("quit", 60000), QivGuiGui::DdeSuccess);
  EXPECT_EQ(peer.Wait(), 0);
}

// Used by the wait condition below, a lambda that cannot capture because it has to convert to a
// plain function pointer.
DdeClient* g_client = nullptr;
unsigned long long g_oldConv = 0;

// Two servers offer the same service. When the first quits, its disconnect reaches the callback,
// which reconnects, and the second answers; the client object stays the same throughout.
TEST_F(DdeClientTest, AfterTheServerIsReplacedTheCallbackReconnects) {
  Peer first({"server", "RestartSvc", "0", "Docs"});
  ASSERT_TRUE(first.Ready());
  DdeClient client("RestartSvc", "Docs", false);
  ASSERT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
  g_client = &client;
  g_oldConv = client.GetConvID();
  // Must be serving before the first one quits, since the callback tries to reconnect only once.
  Peer second({"server", "RestartSvc", "0", "Docs"});
  ASSERT_TRUE(second.Ready());
  // The first server ends; its conversation's end reaches the client's callback while it waits.
  EXPECT_EQ(client.Exec("quit", 60000), QivGuiGui::DdeSuccess);
  EXPECT_EQ(first.Wait(), 0);
  // The disconnect is handled while this wait dispatches messages. A handle that is neither 0 nor
  // the old one shows that the reconnect worked.
  EXPECT_TRUE(QivGuiBase::App::Wait(
      true, 60000, 10,
      [](void*) { return g_client->GetConvID() != 0 && g_client->GetConvID() != g_oldConv; }, nullptr));
  EXPECT_EQ(client.Exec("[open]", 60000), QivGuiGui::DdeSuccess);
  EXPECT_EQ(client.Exec("quit", 60000), QivGuiGui::DdeSuccess);
  EXPECT_EQ(second.Wait(), 0);
}

// The constructor returns before DDEML is initialised, so nothing is launched although start is
// true, and no event is raised.
TEST_F(DdeClientTest, WithoutAnInteractiveSessionTheClientOnlyTraces) {
  struct Case {
    bool visible, interactive;
    const char* trace;
  } cases[] = {{false, false, "DdeClientImp::ctor: No visible process"},
               {true, false, "DdeClientImp::ctor: No interactive process"}};
  for (const Case& c : cases) {
    QivPlat::DesktopState state;
    state.visible = c.visible;
    state.interactive = c.interactive;
    QivPlat::SetDesktopState(state);
    g_lines.clear();
    DdeClient client("AnySvc", "Docs", DDE_TEST_SERVER, "server AnySvc 0 Docs", true);
    EXPECT_EQ(client.GetStatus(), QivGuiGui::DdeFailure);
    // The missing conversation is tested before anything else, so this differs from the DdeFailure
    // the constructor left.
    EXPECT_EQ(client.Exec("x", 1000), QivGuiGui::DdeNoConversation);
    EXPECT_EQ(CountTraced(c.trace), 1u);
    EXPECT_TRUE(sink_.events.empty());
  }
}

// A server of DDEML alone on the test's thread that takes advise loops.
DWORD g_rawServer = 0;
std::vector<UINT> g_rawTypes;
// Accepts connects and advise starts with a non-null answer and supplies a text when DDEML asks
// for the item's data. Anything else gets null, which is why an execute comes back as not
// processed. The recorded types let a test count what reached the server.
HDDEDATA CALLBACK AdviseServer(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  g_rawTypes.push_back(type);
  if (type == XTYP_CONNECT || type == XTYP_ADVSTART) return reinterpret_cast<HDDEDATA>(1);
  if (type == XTYP_ADVREQ) {
    char16_t text[] = u"changed";
    // sizeof includes the terminating zero: 8 units, 16 bytes.
    return DdeCreateDataHandle(g_rawServer, reinterpret_cast<LPBYTE>(text), sizeof text, 0, nullptr, CF_UNICODETEXT, 0);
  }
  return nullptr;
}

// Counts the notices that the callback passes on through the virtual AdviseData.
class AdvisedClient final : public DdeClient {
 public:
  AdvisedClient() : DdeClient("AdviseSvc", "Docs", false) {}
  void AdviseData() override { ++notices; }
  int notices = 0;
};
AdvisedClient* g_advised = nullptr;

TEST_F(DdeClientTest, AnAdviseLoopNotifiesWithoutDataUntilStopped) {
  // With APPCMD_FILTERINITS the server is offered connects only for names it has registered, so
  // DdeNameService has to come before the client.
  ASSERT_EQ(DdeInitializeW(&g_rawServer, AdviseServer, APPCMD_FILTERINITS, 0), DMLERR_NO_ERROR);
  HSZ service = DdeCreateStringHandleW(g_rawServer, u"AdviseSvc", CP_WINUNICODE);
  HSZ topic = DdeCreateStringHandleW(g_rawServer, u"Docs", CP_WINUNICODE);
  ASSERT_NE(DdeNameService(g_rawServer, service, nullptr, DNS_REGISTER), nullptr);
  {
    // The inner block ends the client while the server's instance still exists.
    AdvisedClient client;
    g_advised = &client;
    ASSERT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
    EXPECT_EQ(client.StartAdvise(), QivGuiGui::DdeSuccess);
    // A null item posts for any item under the topic, which takes in the client's "*" loop.
    EXPECT_TRUE(DdePostAdvise(g_rawServer, topic, nullptr));
    // The notice reaches the client as a message, so the thread has to dispatch before the count
    // can change.
    EXPECT_TRUE(QivGuiBase::App::Wait(true, 60000, 10, [](void*) { return g_advised->notices == 1; }, nullptr));
    // The loop stops on the item it was started on; posts then reach nobody.
    EXPECT_EQ(client.StopAdvise(), QivGuiGui::DdeSuccess);
    EXPECT_TRUE(DdePostAdvise(g_rawServer, topic, nullptr));
    EXPECT_EQ(client.Exec("x", 60000), QivGuiGui::DdeExecNotProcessed);  // the raw server takes no executes
    // The execute above also let the thread dispatch, so a notice from the second post would have
    // been counted by now.
    EXPECT_EQ(client.notices, 1);
  }
  EXPECT_EQ(std::count(g_rawTypes.begin(), g_rawTypes.end(), XTYP_ADVSTART), 1);
  EXPECT_EQ(std::count(g_rawTypes.begin(), g_rawTypes.end(), XTYP_ADVSTOP), 1);
  // Two posts but one request for data: after the stop the second post found no loop to serve.
  EXPECT_EQ(std::count(g_rawTypes.begin(), g_rawTypes.end(), XTYP_ADVREQ), 1);
  DdeUninitialize(g_rawServer);
}

// Server and client share this thread, and the connection is made before the server is held back,
// so only the execute goes unanswered.
TEST_F(DdeClientTest, AnExecuteThatIsNotAnsweredInTimeGivesTen) {
  ASSERT_EQ(DdeInitializeW(&g_rawServer, AdviseServer, APPCMD_FILTERINITS, 0), DMLERR_NO_ERROR);
  ASSERT_NE(DdeNameService(g_rawServer, DdeCreateStringHandleW(g_rawServer, u"HeldSvc", CP_WINUNICODE), nullptr,
                           DNS_REGISTER),
            nullptr);
  DdeClient client("HeldSvc", "Docs", false);
  ASSERT_EQ(client.GetStatus(), QivGuiGui::DdeSuccess);
  // The server holds its transactions; the client's wait runs on the manual clock.
  DdeEnableCallback(g_rawServer, nullptr, EC_DISABLE);
  {
    // Created after the connect, so that only the execute runs on the manual clock; its 1000
    // milliseconds pass without a real second of waiting.
    ClockMover mover;
    EXPECT_EQ(client.Exec("x", 1000), QivGuiGui::DdeTimeout);
  }
  EXPECT_EQ(std::count(g_rawTypes.begin(), g_rawTypes.end(), XTYP_EXECUTE), 0);
  DdeUninitialize(g_rawServer);
}

// Uses no fixture, so it installs and removes the trace handler itself.
TEST(DdeTrace, NamesTheConstantsAndReturnsTheValue) {
  g_lines.clear();
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  struct Case {
    // A function pointer lets one table cover the three tracers, with known values beside unknown
    // ones. The unknown values must appear in decimal, so 0x4012 reads 16402.
    unsigned (*trace)(const char*, unsigned);
    unsigned value;
    const char* line;
  } cases[] = {{QivGuiGui::TraceDdeError, DMLERR_BUSY, "L: DMLERR_BUSY"},
               {QivGuiGui::TraceDdeError, 0, "L: DMLERR_NO_ERROR"},
               {QivGuiGui::TraceDdeError, 0x4012, "L: Unknown error 16402"},
               {QivGuiGui::TraceDdeTransaction, XTYP_WILDCONNECT, "L: XTYP_WILDCONNECT"},
               {QivGuiGui::TraceDdeTransaction, 7, "L: Unknown transaction 7"},
               {QivGuiGui::TraceDdeConversation, XST_ADVDATAACKRCVD, "L: XST_ADVDATAACKRCVD"},
               {QivGuiGui::TraceDdeConversation, 17, "L: Unknown conversation 17"}};
  for (const Case& c : cases) {
    g_lines.clear();
    EXPECT_EQ(c.trace("L", c.value), c.value);
    EXPECT_EQ(CountTraced(c.line), 1u) << c.line;
  }
  QivGuiTrace::TraceSetStrHandler(nullptr);
}

}  // namespace
