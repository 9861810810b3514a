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
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/testing/closewindow.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/process/processid.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "platform/testing/peerprocess.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"

extern char** environ;

using namespace SxExt;
using QivGuiBase::AnsiStr;

namespace {

// Windows are named per process: the test programs run in parallel.
const bool g_privateLinkPlaces = (plattest::PrivatePlaces(), true);

// The fake desktop client of "https://a.example/" and "ann", answering every request with one number
// and, given one, every item-information request in its shared buffer with a fixed text.
class LinkPeer : public plattest::PeerProcess {
 public:
  explicit LinkPeer(long long answer, const std::string& itemAnswer = std::string())
      : plattest::PeerProcess(QIVPEER_TOOL, Arguments(answer, itemAnswer)) {}

 private:
  static std::vector<std::string> Arguments(long long answer, const std::string& itemAnswer) {
    const AnsiStr cls = KroBase::GetCXClassName();
    std::vector<std::string> args{"--answer", std::to_string(answer)};
    if (!itemAnswer.empty()) {
      args.emplace_back("--buffer");
      args.push_back("1502=" + itemAnswer);
    }
    args.push_back(std::string(cls.GetStr(), cls.GetLen()) + "=https://a.example/|ann");
    return args;
  }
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

namespace {

std::vector<std::string> BufferRequests(const std::vector<std::string>& notes) {
  std::vector<std::string> requests;
  for (const std::string& note : notes)
    if (note.rfind("buffer 1502 ", 0) == 0) requests.push_back(note.substr(12));
  return requests;
}

}  // namespace

// The item information comes back in the desktop client's shared buffer; the request is the quoted
// path, sent once, and an answer is only taken whole.
TEST_F(DesktopLink, ItemInformationIsReadFromTheSharedBufferAnswer) {
  const struct {
    const char* answer;
    HRESULT result;
    int32_t state;
    const char* object;
    const char* error;
    int32_t flags;
  } cases[] = {
      {"7 \"W-17$view 2\" \"\" 13", S_OK, 7, "W-17$view 2", "", 13},
      {"5 'W-1' \"no \\\"access\\\"\" 1 extra tokens", S_OK, 5, "W-1", "no \"access\"", 1},
      {"-1 W-2 e 0", S_OK, -1, "W-2", "e", 0},
      // As the desktop client writes them: unsigned, the empty path's -1 as its 32-bit pattern.
      {"\"4294967295\" \"\" \"\" \"2147483649\" \"1\"", S_OK, -1, "", "", static_cast<int32_t>(0x80000001u)},
      {"\"1\" \"W-17$v\" \"\" \"16\" \"0\"", S_OK, 1, "W-17$v", "", 16},
      {"7 W-17 e 4294967296", E_INVALIDARG, 0, "", "", 0},
      {"7 W-17 \"\"", E_INVALIDARG, 0, "", "", 0},
      {" ", E_INVALIDARG, 0, "", "", 0},
      {"seven W-17 e 13", E_INVALIDARG, 0, "", "", 0},
      {"7 W-17 e 13x", E_INVALIDARG, 0, "", "", 0},
      {"7 W-17 e 99999999999", E_INVALIDARG, 0, "", "", 0},
  };
  const AnsiStr path("C:\\Roots\\Ann\\my \"doc\".txt");
  for (const auto& c : cases) {
    LinkPeer peer(1, c.answer);
    ASSERT_TRUE(peer.ready());
    bool pending = false;
    std::mutex pendingLock;
    CMISSyncInfo::SyncConnection connection(RootOfAnn(), pending, pendingLock);
    int32_t state = 0, flags = 0;
    AnsiStr object, error;
    EXPECT_EQ(connection.QueryItemInfo(path, state, object, error, flags), c.result) << c.answer;
    if (c.result == S_OK) {
      EXPECT_EQ(state, c.state) << c.answer;
      EXPECT_STREQ(object.GetStr(), c.object) << c.answer;
      EXPECT_STREQ(error.GetStr(), c.error) << c.answer;
      EXPECT_EQ(flags, c.flags) << c.answer;
    }
    const std::vector<std::string> requests = BufferRequests(peer.Quit());
    ASSERT_EQ(requests.size(), 1u) << c.answer;
    EXPECT_EQ(requests.front(), "\"C:\\\\Roots\\\\Ann\\\\my \\\"doc\\\".txt\"") << c.answer;
  }
}

TEST_F(DesktopLink, AMalformedItemAnswerGivesNoStateAndLeavesTheOutputs) {
  LinkPeer peer(1, "4 W-4 e");
  ASSERT_TRUE(peer.ready());
  CMISSyncInfo info;
  AnsiStr object("kept"), error("kept");
  int32_t flags = 99;
  EXPECT_EQ(info.GetItemInfo(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\doc.txt"), object, error, flags), 0);
  EXPECT_STREQ(object.GetStr(), "kept");
  EXPECT_EQ(flags, 99);
  EXPECT_EQ(BufferRequests(peer.Quit()).size(), 1u);
}

// Item information is never cached: each call asks again.
TEST_F(DesktopLink, ItemInformationIsAskedEveryTime) {
  LinkPeer peer(1, "6 W-6 \"\" 4");
  ASSERT_TRUE(peer.ready());
  CMISSyncInfo info;
  for (int call = 0; call < 3; ++call) {
    AnsiStr object, error;
    int32_t flags = 0;
    EXPECT_EQ(info.GetItemInfo(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\doc.txt"), object, error, flags), 6);
    EXPECT_EQ(flags, 4);
    EXPECT_STREQ(object.GetStr(), "W-6");
  }
  EXPECT_EQ(BufferRequests(peer.Quit()).size(), 3u);
}

// A desktop client that refuses the buffer request (answer 0) is asked five times, then given up.
TEST_F(DesktopLink, ARefusedItemRequestIsTriedFiveTimes) {
  LinkPeer peer(0, "6 W-6 \"\" 4");
  ASSERT_TRUE(peer.ready());
  CMISSyncInfo info;
  AnsiStr object, error;
  int32_t flags = 0;
  EXPECT_EQ(info.GetItemInfo(RootOfAnn(), AnsiStr("C:\\Roots\\Ann\\doc.txt"), object, error, flags), 0);
  EXPECT_EQ(BufferRequests(peer.Quit()).size(), 5u);
}

TEST(ItemFlags, OnlyTheScopeBitDecidesWhetherTheInformationIsUsed) {
  const int32_t own = scope_per_user ? kItemPerUser : 0;
  const int32_t other = scope_per_user ? 0 : kItemPerUser;
  for (const int32_t rest : {0, kItemKeptUpToDate, kItemNotKeptUpToDate | kItemNoFolderStateChange, 0x7FFFFFFE}) {
    EXPECT_TRUE(ItemFlagsMatchScope(own | rest)) << rest;
    EXPECT_FALSE(ItemFlagsMatchScope(other | rest)) << rest;
  }
}

// The UI process gets "flag:text" with its terminating zero under the caller's code.
TEST(UINotification, TheUIProcessGetsTheFlagAndTheText) {
  const AnsiStr cls = KroBase::GetUIClassName();
  plattest::PeerProcess ui(QIVPEER_TOOL, {std::string(cls.GetStr(), cls.GetLen()) + "=any title"});
  ASSERT_TRUE(ui.ready());
  EXPECT_TRUE(SendToUIProcess(AnsiStr("C:\\Roots\\Ann\\folder"), false, 3001));
  EXPECT_TRUE(SendToUIProcess(AnsiStr("C:\\Roots\\Ann\\file.txt"), true, 3002));
  EXPECT_TRUE(SendToUIProcess(AnsiStr("https://a.example/link?x=1"), false, 3004));
  const std::vector<std::string> notes = ui.Quit();
  const std::vector<std::string> expected{"copydata 0 3001 22 0:C:\\Roots\\Ann\\folder zero",
                                          "copydata 0 3002 24 1:C:\\Roots\\Ann\\file.txt zero",
                                          "copydata 0 3004 29 0:https://a.example/link?x=1 zero"};
  EXPECT_EQ(notes, expected);
  // Without a UI window nothing is sent, and the caller learns it.
  EXPECT_FALSE(SendToUIProcess(AnsiStr("C:\\Roots\\Ann\\folder"), false, 3001));
}
