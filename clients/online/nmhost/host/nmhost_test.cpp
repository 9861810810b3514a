// The host object in this process: its windows, the tab registry kept by "Init" registrations, and the
// desktop client's coded messages turned into messages for the browser (a recording link stands for
// standard output). A real desktop client's reply and a text sent without its zero come from other
// processes.
#include "clients/online/nmhost/host/nmhost.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/nmhost/testing/recordinglink.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using NM::AnsiStr;

class HostWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    link_ = new nmtest::RecordingLink;
    host_ = new NM::NMHost(link_);
    ASSERT_TRUE(host_->CreateMainWindow());
  }
  void TearDown() override {
    host_->Close();
    host_->Release();
    link_->Release();
  }

  LRESULT Send(HWND window, unsigned code, const std::string& text) {
    COPYDATASTRUCT copy{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
    return SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  // An "Init" registration as a worker sends it.
  LRESULT Init(const std::string& domain, const std::string& user, const std::string& tab, const json& openTabs) {
    json request = {{"method", "Init"}, {"domainhref", domain}, {"userid", user}, {"srcid", tab}};
    if (!openTabs.is_null()) request["alltabids"] = openTabs;
    return Send(host_->GetMainWindow(), NM::kRegisterTabCode, request.dump());
  }
  std::vector<std::string> Tabs(const std::string& key) {
    const std::vector<std::string>* tabs = host_->GetTabs(key);
    return tabs == nullptr ? std::vector<std::string>{} : *tabs;
  }
  std::string Title(HWND window) {
    char16_t text[300] = {};
    GetWindowTextW(window, text, 300);
    return AnsiStr(text).GetStr();
  }

  nmtest::RecordingLink* link_ = nullptr;
  NM::NMHost* host_ = nullptr;
};

const std::string kKeyA = "https://a.example/|alice";

TEST_F(HostWindows, TheMainWindowIsTitledWithTheProcessAndHasTheHostClass) {
  HWND main = host_->GetMainWindow();
  EXPECT_EQ(Title(main), "NM" + std::to_string(GetCurrentProcessId()));
  char16_t className[64] = {};
  GetClassNameW(main, className, 64);
  EXPECT_EQ(std::string(AnsiStr(className).GetStr()), "ZORELBXKT23");
  EXPECT_EQ(std::string(KroBase::GetBXClassName().GetStr()), "ZORELBXKT23");
  EXPECT_FALSE(IsWindowVisible(main));
}

TEST_F(HostWindows, TwoTabsOfOneContextShareItsWindow) {
  EXPECT_EQ(Init("https://a.example/", "alice", "t1", json::array({"t1"})), 1);
  HWND window = host_->GetContextWindow(kKeyA);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Title(window), kKeyA);
  EXPECT_EQ(Init("https://a.example/", "alice", "t2", json::array({"t1", "t2"})), 1);
  EXPECT_EQ(host_->GetContextWindow(kKeyA), window);
  EXPECT_EQ(Tabs(kKeyA), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(host_->GetContextCount(), 1u);
}

TEST_F(HostWindows, ATabMovingToAnotherContextEmptiesAndDestroysTheOldWindow) {
  Init("https://a.example/", "alice", "t1", json::array({"t1"}));
  HWND old = host_->GetContextWindow(kKeyA);
  ASSERT_NE(old, nullptr);
  Init("https://b.example/", "bob", "t1", json::array({"t1"}));
  EXPECT_FALSE(IsWindow(old));
  EXPECT_EQ(host_->GetTabs(kKeyA), nullptr);
  EXPECT_EQ(host_->GetContextWindow(kKeyA), nullptr);
  EXPECT_EQ(Tabs("https://b.example/|bob"), std::vector<std::string>{"t1"});
  EXPECT_NE(host_->GetContextWindow("https://b.example/|bob"), nullptr);
}

TEST_F(HostWindows, WithoutTheOpenTabsOtherContextsLoseTheirTabs) {
  Init("https://a.example/", "alice", "t1", json::array({"t1", "t2", "t3"}));
  Init("https://a.example/", "alice", "t2", json::array({"t1", "t2", "t3"}));
  Init("https://b.example/", "bob", "t3", json::array({"t1", "t2", "t3"}));
  ASSERT_EQ(host_->GetContextCount(), 2u);
  // No "alltabids": every other key loses all its tabs; the new key keeps only the announcing tab.
  Init("https://b.example/", "bob", "t4", json());
  EXPECT_EQ(host_->GetTabs(kKeyA), nullptr);
  EXPECT_EQ(Tabs("https://b.example/|bob"), std::vector<std::string>{"t4"});
  EXPECT_EQ(host_->GetContextCount(), 1u);
  // A list that is no array counts as empty.
  Send(host_->GetMainWindow(), NM::kRegisterTabCode,
       R"({"domainhref":"https://b.example/","userid":"bob","srcid":"t5","alltabids":"t4"})");
  EXPECT_EQ(Tabs("https://b.example/|bob"), std::vector<std::string>{"t5"});
}

TEST_F(HostWindows, ADomainWithAndWithoutItsSlashIsOneContext) {
  Init("https://a.example", "alice", "t1", json::array({"t1"}));
  Init("https://a.example/", "alice", "t2", json::array({"t1", "t2"}));
  EXPECT_EQ(Tabs(kKeyA), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(host_->GetContextCount(), 1u);
}

TEST_F(HostWindows, ARepeatedInitAddsNothing) {
  Init("https://a.example/", "alice", "t1", json::array({"t1"}));
  HWND window = host_->GetContextWindow(kKeyA);
  Init("https://a.example/", "alice", "t1", json::array({"t1"}));
  EXPECT_EQ(host_->GetContextWindow(kKeyA), window);
  EXPECT_EQ(Tabs(kKeyA), std::vector<std::string>{"t1"});
  size_t windows = 0;
  const std::u16string className = u"ZORELBXKT23";
  for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
    if (w.processId == GetCurrentProcessId() && w.className == className) ++windows;
  EXPECT_EQ(windows, 2u) << "the main window and one context window";
}

TEST_F(HostWindows, ARegistrationThatIsNoJsonChangesNothing) {
  EXPECT_EQ(Send(host_->GetMainWindow(), NM::kRegisterTabCode, "{\"srcid\":"), 0);
  EXPECT_EQ(host_->GetContextCount(), 0u);
}

// ---- the desktop client's messages ----

json Only(const std::vector<std::string>& written) {
  EXPECT_EQ(written.size(), 1u);
  return written.empty() ? json() : json::parse(written[0]);
}

TEST_F(HostWindows, BroadcastsGoToTheTabsOfTheWindowsContext) {
  Init("https://a.example/", "alice", "t1", json::array({"t1"}));
  Init("https://a.example/", "alice", "t2", json::array({"t1", "t2"}));
  HWND context = host_->GetContextWindow(kKeyA);
  EXPECT_EQ(Send(context, KroBase::kBX_BroadcastEvent, "DocChanged|{\"id\":7,\"x\":\"a|b\"}"), 1);
  EXPECT_EQ(link_->Take(), (std::vector<std::string>{R"({"method":"DocChanged","type":"com.quendrix.nm.broadcast","srcids":["t1","t2"],"outdata":{"id":7,"x":"a|b"},"faildata":null})"}));
  EXPECT_EQ(Send(context, KroBase::kBX_ExecJS, "run(\"x\")"), 1);
  EXPECT_EQ(link_->Take(), (std::vector<std::string>{R"j({"method":"ExecJS","type":"com.quendrix.nm.broadcast","srcids":["t1","t2"],"outdata":"run(\"x\")","faildata":null})j"}));
  // Without JSON after the bar, or without a bar, nothing goes out.
  EXPECT_EQ(Send(context, KroBase::kBX_BroadcastEvent, "DocChanged|{"), 0);
  EXPECT_EQ(Send(context, KroBase::kBX_BroadcastEvent, "DocChanged"), 0);
  // The main window's key is empty: it has no tabs to broadcast to.
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_BroadcastEvent, "DocChanged|{}"), 0);
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_ExecJS, "x"), 0);
  EXPECT_TRUE(link_->Take().empty());
}

TEST_F(HostWindows, ALoginNeedsItsTabDomainAndToken) {
  const std::string complete = R"({"srcid":"t1","domainhref":"https://a.example/","token":"tk","extra":[1]})";
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_Login, complete), 1);
  EXPECT_EQ(Only(link_->Take()),
            json::parse(R"({"method":"Login","srcid":"t1","type":"com.quendrix.nm.callback","outdata":)" + complete + R"(,"faildata":null})"));
  for (const char* text : {R"({"srcid":"t1","domainhref":"https://a.example/"})", R"({"srcid":"t1","domainhref":"https://a.example/","token":""})",
                           R"({"domainhref":"https://a.example/","token":"tk"})", R"({"srcid":"t1","token":"tk"})", "no json"}) {
    EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_Login, text), 0) << text;
  }
  EXPECT_TRUE(link_->Take().empty());
}

TEST_F(HostWindows, UnknownCodesAreAnsweredZero) {
  for (unsigned code : {106u, 107u, 0u, 4999u, 5001u}) EXPECT_EQ(Send(host_->GetMainWindow(), code, "{}"), 0) << code;
  EXPECT_EQ(SendMessageW(host_->GetMainWindow(), WM_COPYDATA, 0, 0), 0);
  EXPECT_TRUE(link_->Take().empty());
}

TEST_F(HostWindows, IsValidTellsARegisteredTabByTwo) {
  Init("https://a.example/", "alice", "t1", json::array({"t1"}));
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_IsValid, "t1"), 2);
  EXPECT_EQ(Send(host_->GetContextWindow(kKeyA), KroBase::kBX_IsValid, "t1"), 2);
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_IsValid, "t2"), 1);
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_IsValid, ""), 1);
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_IsValid, "T1"), 1) << "ids compare exactly";
}

// A reply of size bytes: {"method":"M","callid":"c","srcid":"s","outdata":"xxx..","faildata":null}.
std::string ReplyOfSize(size_t size) {
  const std::string head = R"({"method":"M","callid":"c","srcid":"s","outdata":")";
  const std::string tail = R"(","faildata":null})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(HostWindows, RepliesUpToTheBrowsersLimitPassUnchanged) {
  for (unsigned code : {103u, 109u}) {
    const std::string limit = ReplyOfSize(1048576);
    EXPECT_EQ(Send(host_->GetMainWindow(), code, limit), 1);
    std::vector<std::string> written = link_->Take();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0] == limit) << code;
    EXPECT_EQ(Send(host_->GetMainWindow(), code, "not even json"), 1);
    EXPECT_EQ(link_->Take(), std::vector<std::string>{"not even json"});
  }
}

TEST_F(HostWindows, ALargerReplyBecomesAFailureWithItsNames) {
  const std::string over = ReplyOfSize(1048577);
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_MsgRecv, over), 1);
  EXPECT_EQ(Only(link_->Take()), json::parse(R"j({"method":"M","callid":"c","srcid":"s","outdata":null,"faildata":{"code":518402,
    "cause":"Message from native messaging host to browser exceeds 1048576 bytes (Message size: 1048577 bytes)"}})j"));
  // No JSON: nothing above the limit reaches the browser either; the names are empty.
  const std::string text(2u << 20, 'z');
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_MsgRecvFork, text), 1);
  EXPECT_EQ(Only(link_->Take()), json::parse(R"j({"method":"","callid":"","srcid":"","outdata":null,"faildata":{"code":518402,
    "cause":"Message from native messaging host to browser exceeds 1048576 bytes (Message size: 2097152 bytes)"}})j"));
}

TEST_F(HostWindows, ASmallScriptResultIsOneCallback) {
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_ExecJSCallback, "t1|{\"a\":\"b|c\"}"), 1);
  EXPECT_EQ(link_->Take(), (std::vector<std::string>{R"({"method":"ExecJS","type":"com.quendrix.nm.callback","srcid":"t1","outdata":"{\"a\":\"b|c\"}"})"}));
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_ExecJSCallback, "|payload"), 0);
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_ExecJSCallback, "no bar"), 0);
  EXPECT_TRUE(link_->Take().empty());
}

// Every part at most 1 MiB, one multipart id, the count and indexes from 0; joined, the payload.
void ExpectParts(const std::vector<std::string>& parts, const std::string& tab, const std::string& payload) {
  ASSERT_GT(parts.size(), 1u);
  std::string joined;
  std::string id;
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_LE(parts[i].size(), 1048576u);
    const json part = json::parse(parts[i]);
    std::vector<std::string> keys;
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(parts[i]);
    for (auto it = ordered.begin(); it != ordered.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"method", "srcid", "partcnt", "partidx", "outdatapart", "multipartid", "type"}));
    EXPECT_EQ(part["method"], "ExecJS");
    EXPECT_EQ(part["srcid"], tab);
    EXPECT_EQ(part["type"], "com.quendrix.nm.callback");
    EXPECT_EQ(part["partcnt"], parts.size());
    EXPECT_EQ(part["partidx"], i);
    EXPECT_FALSE(part.contains("callid"));
    if (i == 0) id = part["multipartid"];
    EXPECT_EQ(part["multipartid"], id);
    joined += part["outdatapart"].get<std::string>();
  }
  // A new braced GUID, upper-case.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  EXPECT_EQ(id.find_first_not_of("{}-0123456789ABCDEF"), std::string::npos) << id;
  // The slices are raw bytes of the payload's literal: joined, they read as the payload.
  const json value = json::parse(joined);
  ASSERT_TRUE(value.is_string());
  EXPECT_TRUE(value.get<std::string>() == payload);
}

TEST_F(HostWindows, ALargeScriptResultArrivesInParts) {
  // Quotes and a backslash in it: the data is the payload's JSON text, escapes and all.
  std::string payload(3u << 20, 'p');
  for (size_t i = 0; i < payload.size(); i += 4099) payload[i] = i % 2 ? '"' : '\\';
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_ExecJSCallback, "tab7|" + payload), 1);
  const std::vector<std::string> first = link_->Take();
  ExpectParts(first, "tab7", payload);
  // A second one has its own id.
  EXPECT_EQ(Send(host_->GetMainWindow(), KroBase::kBX_ExecJSCallback, "tab7|" + payload), 1);
  const std::vector<std::string> again = link_->Take();
  ASSERT_FALSE(again.empty());
  ASSERT_FALSE(first.empty());
  EXPECT_NE(json::parse(again[0])["multipartid"], json::parse(first[0])["multipartid"]);
}

TEST_F(HostWindows, MessagesToAClosedHostAreRefused) {
  Init("https://a.example/", "alice", "t1", json::array({"t1"}));
  HWND context = host_->GetContextWindow(kKeyA);
  host_->Close();
  EXPECT_EQ(Send(context, KroBase::kBX_ExecJS, "x"), 0);
  EXPECT_TRUE(link_->Take().empty());
}

// ---- other processes ----

// Runs the program, serving this thread's windows until it has ended; its exit status and output.
int RunServing(const std::vector<std::string>& arguments, std::string& output) {
  int out[2];
  if (pipe2(out, O_NONBLOCK) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = arguments;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return -1;
  }
  int status = 0;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    char buffer[256];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  ssize_t got;
  char buffer[256];
  while ((got = read(out[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(out[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(HostWindows, ATextFromAnotherProcessEndsWithinItsBytes) {
  Init("https://a.example/", "alice", "tab9", json::array({"tab9"}));
  const std::string window = std::to_string(reinterpret_cast<uintptr_t>(host_->GetMainWindow()));
  // The last byte sent is the text's own, no zero: the receiver reads up to the zero put after it.
  std::string output;
  EXPECT_EQ(RunServing({QIVWIN_TOOL, "copydata", window, "105", "tab9", "--no-nul"}, output), 0);
  EXPECT_EQ(output, "2\n");
  output.clear();
  EXPECT_EQ(RunServing({QIVWIN_TOOL, "copydata", window, "105", "tab99", "--no-nul"}, output), 0);
  EXPECT_EQ(output, "1\n");
  output.clear();
  EXPECT_EQ(RunServing({QIVWIN_TOOL, "copydata", window, "101", "x", "--no-nul"}, output), 0);
  EXPECT_EQ(output, "0\n") << "no tabs at the main window";
}

TEST_F(HostWindows, ARealDesktopClientsReplyReachesTheBrowser) {
  cxtest::ToolProcess client(ZORELCX_PROGRAM, {"-url", "http://127.0.0.1:9/", "-user", "alice"});
  ASSERT_GT(client.Pid(), 0);
  const std::u16string className(QivGuiBase::WideStr(KroBase::GetCXClassName()).GetStr());
  HWND cx = nullptr;
  while (cx == nullptr) {
    for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
      if (w.processId == static_cast<DWORD>(client.Pid()) && w.className == className && w.title == u"http://127.0.0.1:9/|alice")
        cx = w.window;
    if (cx == nullptr) Sleep(5);
  }
  // A request as the host forwards it, naming the main window in "src": before the page's "Init"
  // the client answers at once, to that window, while this thread waits in the send.
  const std::string src = std::to_string(reinterpret_cast<uintptr_t>(host_->GetMainWindow()));
  const std::string request = R"({"method":"GetConfigValue","callid":"42","srcid":"tab1","src":")" + src + R"("})";
  COPYDATASTRUCT copy{1801, static_cast<DWORD>(request.size() + 1), const_cast<char*>(request.c_str())};
  SendMessageW(cx, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  const json reply = Only(link_->Take());
  EXPECT_EQ(reply["method"], "GetConfigValue");
  EXPECT_EQ(reply["callid"], "42");
  EXPECT_EQ(reply["srcid"], "tab1");
  EXPECT_TRUE(reply["outdata"].is_null());
  EXPECT_EQ(reply["faildata"]["code"], 2030) << reply.dump();
  const std::string quit;
  COPYDATASTRUCT end{1113, 1, const_cast<char*>(quit.c_str())};
  SendMessageW(cx, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(client.Wait(), 0);
}

}  // namespace
