// The link to a desktop client played by tools/qivpeer: the states it answers, the short reuse of an
// answer, and no request for what the cache still holds.
#include "clients/online/shellx/link/cmissyncinfo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/testing/closewindow.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/process/processid.h"
#include "plat/clock.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"

extern char** environ;

using namespace SxExt;
using QivGuiBase::AnsiStr;

namespace {

// Windows are named per process: the test programs run in parallel.
const bool g_privateLinkPlaces = (plattest::PrivatePlaces(), true);

// The fake desktop client of "https://a.example/" and "ann", answering every request with one number.
class LinkPeer {
 public:
  explicit LinkPeer(long long answer) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const AnsiStr cls = KroBase::GetCXClassName();
    std::vector<std::string> args{QIVPEER_TOOL, "--answer", std::to_string(answer),
                                  std::string(cls.GetStr(), cls.GetLen()) + "=https://a.example/|ann"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QIVPEER_TOOL, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    commands_ = in[1];
    lines_ = fdopen(out[0], "r");
    char line[512];
    while (lines_ != nullptr && fgets(line, sizeof line, lines_) != nullptr)
      if (std::string(line) == "ready\n") {
        ready_ = true;
        break;
      }
  }
  ~LinkPeer() {
    if (commands_ >= 0) close(commands_);
    if (lines_ != nullptr) fclose(lines_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  // Every note after "ready", once the peer has handled what came before "quit".
  std::vector<std::string> Quit() {
    std::vector<std::string> notes;
    if (write(commands_, "quit\n", 5) != 5) return notes;
    char line[512];
    while (fgets(line, sizeof line, lines_) != nullptr) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      notes.push_back(text);
    }
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return notes;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  FILE* lines_ = nullptr;
  bool ready_ = false;
};

KroBase::SyncDirContext RootOfAnn() {
  KroBase::SyncDirContext root(AnsiStr("https://a.example/"), AnsiStr("ann"), QivGuiBase::Registry());
  root.RootFolder = "C:\\Roots\\Ann";
  return root;
}

size_t IconRequests(const std::vector<std::string>& notes) {
  size_t n = 0;
  for (const std::string& note : notes) n += note.rfind("copydata 0 1501 ", 0) == 0;
  return n;
}

std::vector<std::string> g_linkLines;

bool KeepLinkLine(const char* line) {
  g_linkLines.emplace_back(line);
  return true;
}

size_t LinkLinesWith(const std::string& text) {
  size_t n = 0;
  for (const std::string& line : g_linkLines) n += line.find(text) != std::string::npos;
  return n;
}

class DesktopLink : public ::testing::Test {
 protected:
  void SetUp() override { QivPlat::ManualClock::Install(); }
  void TearDown() override { QivPlat::ManualClock::Uninstall(); }
};

}  // namespace

TEST_F(DesktopLink, TheClientsAnswerIsTheIconState) {
  for (long long answer : {0LL, 1LL, 3LL, 7LL, 10LL}) {
    LinkPeer peer(answer);
    ASSERT_TRUE(peer.ready());
    CMISSyncInfo info;
    EXPECT_EQ(info.GetIconState(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\doc.txt")), answer);
    const std::vector<std::string> notes = peer.Quit();
    ASSERT_EQ(IconRequests(notes), 1u) << answer;
    EXPECT_NE(notes.front().find("C:\\Roots\\Ann\\doc.txt"), std::string::npos) << notes.front();
  }
}

TEST_F(DesktopLink, ANegativeAnswerIsTriedFiveTimesAndGivesNoState) {
  LinkPeer peer(-1);
  ASSERT_TRUE(peer.ready());
  CMISSyncInfo info;
  EXPECT_EQ(info.GetIconState(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\doc.txt")), 0);
  EXPECT_EQ(IconRequests(peer.Quit()), 5u);
}

TEST_F(DesktopLink, AnAnswerServesFor300MillisecondsThenIsAskedAgain) {
  LinkPeer peer(4);
  ASSERT_TRUE(peer.ready());
  CMISSyncInfo info;
  const AnsiStr path("C:\\Roots\\Ann\\doc.txt");
  for (int call = 0; call < 4; ++call) {
    EXPECT_EQ(info.GetIconState(RootOfAnn(), path), 4);
    QivPlat::ManualClock::AdvanceMilliseconds(74);
  }
  // 296 ms after the answer: still the cached one.
  EXPECT_EQ(info.GetIconState(RootOfAnn(), path), 4);
  QivPlat::ManualClock::AdvanceMilliseconds(4);
  EXPECT_EQ(info.GetIconState(RootOfAnn(), path), 4);
  EXPECT_EQ(info.GetIconState(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\other.txt")), 4);
  EXPECT_EQ(IconRequests(peer.Quit()), 3u);
}

// Neither the desktop client nor the UI process runs: the first query starts the stand-in UI process
// from "Path" and asks it to start the desktop client; while that start is still pending and the UI
// process is gone again, another root's query does not start it a second time.
TEST(DesktopLinkStart, TheFirstQueryStartsTheUIProcessAndAPendingStartIsNotRepeated) {
  char pattern[] = "/tmp/qiv-shellx-XXXXXX";
  const std::filesystem::path place = mkdtemp(pattern);
  const std::filesystem::path program = place / "QuendrixZorelUI23.exe";
  std::filesystem::create_symlink(QIVUI_TOOL, program);
  ASSERT_TRUE(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName())
                  .Write(AnsiStr(), AnsiStr("Path"), AnsiStr(program.string().c_str())));
  const std::string log = (place / "ui.log").string();
  setenv("QIVUI_LOG", log.c_str(), 1);
  g_linkLines.clear();
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  QivGuiTrace::TraceSetStrHandler(KeepLinkLine);
  CMISSyncInfo info;
  // The stand-in answers "UI-StartCX" with 0: the start stays pending and no state is learned.
  EXPECT_EQ(info.GetIconState(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\doc.txt")), 0);
  EXPECT_EQ(LinkLinesWith("ProcessLog: <II> starting UI succeeded"), 1u);
  HWND ui = FindWindowW(QivGuiBase::WideStr(KroBase::GetUIClassName()).GetStr(), nullptr);
  ASSERT_NE(ui, nullptr);
  ASSERT_TRUE(cxtest::CloseWindowAndWaitForItsProcess(ui));
  KroBase::SyncDirContext bob(AnsiStr("https://b.example/"), AnsiStr("bob"), QivGuiBase::Registry());
  bob.RootFolder = "C:\\Roots\\Bob";
  EXPECT_EQ(info.GetIconState(bob, AnsiStr("C:\\Roots\\Bob\\doc.txt")), 0);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  unsetenv("QIVUI_LOG");
  EXPECT_GE(LinkLinesWith("ProcessLog: <II> starting UI suppressed"), 1u);
  EXPECT_EQ(LinkLinesWith("ProcessLog: <II> starting UI succeeded"), 1u);
  EXPECT_EQ(LinkLinesWith("ProcessLog: <II> starting CX [https://b.example/][bob]"), 0u);
  std::ifstream file(log);
  std::stringstream text;
  text << file.rdbuf();
  // The process's identification, quoted: its backslashes and quotes escaped.
  std::string identification;
  for (const char c : std::string(KroBase::ProcessIdentification().ToString().GetStr())) {
    if (c == '\\' || c == '"') identification += '\\';
    identification += c;
  }
  const std::string expected = "copydata 1504 \"https://a.example/|ann||||||||\" \"" + identification +
                               "\" \"\\\"\\\" \\\"\\\" \\\"\\\"\" \"\"";
  EXPECT_NE(text.str().find(expected), std::string::npos) << text.str() << "\nexpected: " << expected;
  std::error_code ignored;
  std::filesystem::remove_all(place, ignored);
}
