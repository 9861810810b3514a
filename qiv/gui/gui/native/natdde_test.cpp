// DDE starts against the DDE tests' server in processes of their own: a running server gets the
// expanded command, a start command starts it first, and without any server nothing is executed.
#include "qiv/gui/gui/native/natdde.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plat/desktop.h"
#include "plat/process.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/eventsink.h"
#include "qiv/gui/gui/dde/ddecli.h"

extern char** environ;

using QivGuiBase::AnsiStr;
using namespace QivGuiGui;

namespace {

class Sink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    events.push_back(QivTest::RecordEvent(component, id, message, category, type, fields, count));
    return true;
  }
  std::vector<DWORD> Ids() const {
    std::vector<DWORD> ids;
    for (const QivTest::RecordedEvent& e : events) ids.push_back(e.id);
    return ids;
  }
  std::vector<QivTest::RecordedEvent> events;
};

// The server in a process of its own, serving once it has said so.
class Peer {
 public:
  explicit Peer(std::vector<std::string> args) {
    args.insert(args.begin(), DDE_TEST_SERVER);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  bool Ready() {
    std::string got;
    char c;
    while (got.find("ready\n") == std::string::npos && read(out_, &c, 1) == 1) got += c;
    return got.find("ready\n") != std::string::npos;
  }
  pid_t Pid() const { return pid_; }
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

std::vector<std::string> Logged(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class NatExecDDETest : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::DesktopState state;
    state.interactive = true;
    state.visible = true;
    QivPlat::SetDesktopState(state);
    char dir[] = "/tmp/natdde_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    log_ = dir_ + "/executes.log";
    setenv("DDETESTSERVER_LOG", log_.c_str(), 1);
    previous_ = QivGuiBase::Internal::SetEventSink(&sink_);
    // The servers must meet this process in its own runtime folder, whatever other tests of the
    // program put into the environment for their children.
    const char* runtime = getenv("QIVPLAT_RUNTIME");
    savedRuntime_ = runtime != nullptr ? runtime : "";
    setenv("QIVPLAT_RUNTIME", plattest::PrivatePlaces().runtime.c_str(), 1);
  }
  void TearDown() override {
    QivGuiBase::Internal::SetEventSink(previous_);
    unsetenv("DDETESTSERVER_LOG");
    setenv("QIVPLAT_RUNTIME", savedRuntime_.c_str(), 1);
    std::remove(log_.c_str());
    rmdir(dir_.c_str());
  }
  Sink sink_;
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
  std::string dir_, log_, savedRuntime_;
};

TEST_F(NatExecDDETest, ARunningServerGetsTheExpandedCommand) {
  Peer peer({"server", "NatRunSvc", "0", "Docs"});
  ASSERT_TRUE(peer.Ready());
  AnsiStr command("[open(\"%1\")]");
  AnsiStr start;
  HANDLE process = nullptr;
  const unsigned long pid = NatExecDDE("NatRunSvc", "Docs", command, start, "D:\\never\\started.exe", "", "D:\\a b.txt",
                                       "", true, &process);
  EXPECT_EQ(pid, static_cast<unsigned long>(peer.Pid()));
  EXPECT_NE(process, nullptr);
  if (process != nullptr) CloseHandle(process);
  EXPECT_STREQ(command.GetStr(), "[open(\"D:\\a b.txt\")]");
  EXPECT_STREQ(start.GetStr(), "[open(\"%1\")]");  // completed from the DDE command, expanded only when used
  EXPECT_EQ(Logged(log_), std::vector<std::string>{"[open(\"D:\\a b.txt\")]"});
  EXPECT_EQ(sink_.Ids(), (std::vector<DWORD>{2100, 2103}));  // no server start (2000), no process
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_EQ(sink_.events[0].message, "DDE service found");
  EXPECT_EQ(sink_.events[0].Find("execdata")->text, "D:\\a b.txt");
  EXPECT_EQ(sink_.events[1].message, "DDE command executed");
  EXPECT_EQ(sink_.events[1].Find("processid")->value, peer.Pid());
  EXPECT_EQ(sink_.events[1].Find("code")->value, 0);
}

TEST_F(NatExecDDETest, AStartCommandAloneStartsTheServerAndIsSentToIt) {
  AnsiStr command;
  AnsiStr start("[new(\"%1\")]");
  const unsigned long pid = NatExecDDE("NatStartSvc", "Docs", command, start, DDE_TEST_SERVER,
                                       "server NatStartSvc 0 Docs", "D:\\doc.txt", "", true, nullptr);
  EXPECT_NE(pid, 0u);
  EXPECT_EQ(Logged(log_), std::vector<std::string>{"[new(\"D:\\doc.txt\")]"});
  // First the running-server attempt with the same command, then the start.
  EXPECT_EQ(sink_.Ids(), (std::vector<DWORD>{2104, 2000, 2100, 2103}));
  ASSERT_EQ(sink_.events.size(), 4u);
  EXPECT_EQ(sink_.events[0].message, "DDE service not found");
  EXPECT_EQ(sink_.events[2].Find("execcode")->text, DDE_TEST_SERVER);
  EXPECT_EQ(sink_.events[2].Find("argument")->text, "server NatStartSvc 0 Docs");
  DdeClient quit("NatStartSvc", "Docs", false);
  EXPECT_EQ(quit.Exec("quit", 60000), DdeSuccess);
}

TEST_F(NatExecDDETest, WithoutAServerNothingIsExecuted) {
  AnsiStr command("[open(\"%1\")]");
  AnsiStr start;
  EXPECT_EQ(NatExecDDE("NatNoSvc", "Docs", command, start, "x.exe", "", "D:\\a.txt", "", false, nullptr), 0u);
  EXPECT_EQ(sink_.Ids(), std::vector<DWORD>{2104});
  EXPECT_EQ(sink_.events[0].type, QivGuiBase::ReportEventInformation);
  EXPECT_TRUE(Logged(log_).empty());
}

}  // namespace
