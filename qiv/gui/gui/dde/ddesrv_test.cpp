// The DDE server against DDEML clients of this process: topics, connects and their context, wildcard
// connects, executes, locking, topic deletion, the server limit and non-interactive sessions.
#include "qiv/gui/gui/dde/ddesrv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/ddeml.h"
#include "plat/desktop.h"
#include "plat/msgqueue.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/system/app.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::ID;
using QivGuiGui::DdeServer;

namespace {

std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}
bool Traced(const char* part) {
  for (const std::string& line : g_lines)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

void Interactive(bool on) {
  QivPlat::DesktopState state;
  state.interactive = on;
  state.visible = on;
  QivPlat::SetDesktopState(state);
}

class Server final : public DdeServer {
 public:
  explicit Server(const char* service) : DdeServer(service) {}
  ~Server() override = default;
  std::vector<std::pair<ID, std::string>> executed;
  unsigned disconnects = 0;

 protected:
  unsigned Execute(HCONV, const ID& topic, AnsiStr& command) override {
    executed.emplace_back(topic, command.GetStr());
    return 0;
  }
  unsigned Disconnect(HCONV, const ID&) override {
    ++disconnects;
    return 1;
  }
};

int g_clientDisconnects = 0;
HDDEDATA CALLBACK ClientCallback(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  if (type == XTYP_DISCONNECT) ++g_clientDisconnects;
  return nullptr;
}

// A DDEML client on the test's thread; the server of the same thread answers while the client waits.
class Client {
 public:
  Client() { EXPECT_EQ(DdeInitializeW(&id, ClientCallback, APPCMD_CLIENTONLY, 0), DMLERR_NO_ERROR); }
  ~Client() { DdeUninitialize(id); }
  HSZ Hsz(const char16_t* text) { return DdeCreateStringHandleW(id, text, CP_WINUNICODE); }
  HCONV Connect(const char16_t* service, const char16_t* topic, CONVCONTEXT* context = nullptr) {
    return DdeConnect(id, Hsz(service), Hsz(topic), context);
  }
  std::u16string Name(HSZ hsz) {
    char16_t text[300] = {};
    DdeQueryStringW(id, hsz, text, 300, CP_WINUNICODE);
    return text;
  }
  // Executes the command; the answer flags, or 0 when the server did not take it.
  DWORD Execute(HCONV conv, const std::u16string& command, DWORD timeout = 60000) {
    DWORD flags = 0;
    DdeClientTransaction(reinterpret_cast<LPBYTE>(const_cast<char16_t*>(command.c_str())),
                         static_cast<DWORD>((command.size() + 1) * 2), conv, nullptr, CF_UNICODETEXT, XTYP_EXECUTE,
                         timeout, &flags);
    return flags;
  }
  DWORD id = 0;
};

class DdeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Interactive(true);
    g_lines.clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

TEST_F(DdeServerTest, ANewServerHasOnlySystemAndTopicsAreCheckedAsAdded) {
  Server server("TopicSvc");
  EXPECT_EQ(server.GetNextID(), 1u);
  EXPECT_EQ(server.FindTopic("System"), 0u);
  EXPECT_FALSE(server.IsLocked());
  struct Case {
    ID id;
    const char* name;
    bool added;
  } cases[] = {{0, "Zero", false}, {1, "Docs", true}, {1, "Again", false}, {2, "", false}, {5, "Five", true}};
  for (const Case& c : cases) EXPECT_EQ(server.AddTopic(c.id, c.name), c.added) << c.id << " " << c.name;
  EXPECT_TRUE(Traced("DdeServerImp::AddTopic: Topic 0 already used"));
  EXPECT_TRUE(Traced("DdeServerImp::AddTopic: No topic name"));
  EXPECT_EQ(server.GetNextID(), 6u);
  EXPECT_EQ(server.FindTopic("dOCS"), 1u);
  EXPECT_EQ(server.FindTopic("FIVE"), 5u);
  EXPECT_EQ(server.FindTopic("Again"), 0u);
  EXPECT_TRUE(Traced("DdeServerImp::FindTopic: Topic Again not found"));
  EXPECT_TRUE(server.DeleteTopic(5));
  EXPECT_FALSE(server.DeleteTopic(5));
  EXPECT_EQ(server.GetNextID(), 2u);
}

TEST_F(DdeServerTest, AWildcardConnectListsEveryTopicWithTheService) {
  Server server("WildSvc");
  ASSERT_TRUE(server.AddTopic(1, "Docs"));
  ASSERT_TRUE(server.AddTopic(2, "Other"));
  Client client;
  HCONVLIST list = DdeConnectList(client.id, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  std::multiset<std::u16string> topics;
  for (HCONV c = DdeQueryNextServer(list, nullptr); c; c = DdeQueryNextServer(list, c)) {
    CONVINFO info{};
    info.cb = sizeof info;
    ASSERT_NE(DdeQueryConvInfo(c, QID_SYNC, &info), 0u);
    EXPECT_EQ(client.Name(info.hszSvcPartner), u"WildSvc");
    topics.insert(client.Name(info.hszTopic));
  }
  EXPECT_EQ(topics, (std::multiset<std::u16string>{u"System", u"Docs", u"Other"}));
  DdeDisconnectList(list);
  // One topic asked for, with the service named: only that pair.
  list = DdeConnectList(client.id, client.Hsz(u"wildsvc"), client.Hsz(u"OTHER"), nullptr, nullptr);
  HCONV only = DdeQueryNextServer(list, nullptr);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(DdeQueryNextServer(list, only), nullptr);
  DdeDisconnectList(list);
}

TEST_F(DdeServerTest, AWildcardAnswerHoldsAtMost127Pairs) {
  Server server("ManySvc");
  for (ID id = 1; id <= 130; ++id) ASSERT_TRUE(server.AddTopic(id, ("T" + std::to_string(id)).c_str()));
  Client client;
  HCONVLIST list = DdeConnectList(client.id, client.Hsz(u"ManySvc"), nullptr, nullptr, nullptr);
  unsigned count = 0;
  for (HCONV c = DdeQueryNextServer(list, nullptr); c; c = DdeQueryNextServer(list, c)) ++count;
  EXPECT_EQ(count, 127u);
  EXPECT_TRUE(Traced("DdeServerImp::DdeServerCall: Topic table overflow"));
  DdeDisconnectList(list);
}

TEST_F(DdeServerTest, OnlyAContextWithCodePage1004Connects) {
  Server server("ContextSvc");
  Client client;
  struct Case {
    bool given;
    int codePage;
    DWORD security;
    bool connects;
  } cases[] = {{false, 0, 0, true}, {true, 1004, 0, true}, {true, 1200, 0, false}, {true, 1252, 0, false},
               {true, 1004, 1, false}};
  for (const Case& c : cases) {
    CONVCONTEXT context{};
    context.cb = sizeof context;
    context.iCodePage = c.codePage;
    context.dwSecurity = c.security;
    HCONV conv = client.Connect(u"ContextSvc", u"System", c.given ? &context : nullptr);
    EXPECT_EQ(conv != nullptr, c.connects) << c.codePage << " " << c.security;
    if (conv) DdeDisconnect(conv);
    else EXPECT_EQ(DdeGetLastError(client.id), DMLERR_NO_CONV_ESTABLISHED);
  }
}

TEST_F(DdeServerTest, ExecutesOnSystemAreRefusedAndOthersReachTheServer) {
  Server server("ExecSvc");
  ASSERT_TRUE(server.AddTopic(1, "Docs"));
  Client client;
  HCONV system = client.Connect(u"ExecSvc", u"System");
  HCONV docs = client.Connect(u"ExecSvc", u"docs");
  ASSERT_NE(system, nullptr);
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(client.Execute(system, u"[open]"), DDE_FNOTPROCESSED);
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_NOTPROCESSED);
  EXPECT_TRUE(Traced("DdeServerImp::DdeServerCall: Could not execute system topic"));
  // The wide command reaches the 8-bit server as UTF-8 without its terminating zero.
  EXPECT_EQ(client.Execute(docs, u"[öffnen(\"a.txt\")]"), DDE_FACK);
  ASSERT_EQ(server.executed.size(), 1u);
  EXPECT_EQ(server.executed[0].first, 1u);
  EXPECT_EQ(server.executed[0].second, "[öffnen(\"a.txt\")]");
  // Requests are not served.
  EXPECT_EQ(DdeClientTransaction(nullptr, 0, docs, client.Hsz(u"Item"), CF_UNICODETEXT, XTYP_REQUEST, 60000, nullptr),
            nullptr);
  EXPECT_TRUE(Traced("DdeServerImp::DdeServerCall: Format 13 not supported"));
}

TEST_F(DdeServerTest, DeletingATopicEndsEachOfItsConversations) {
  Server server("DeleteSvc");
  ASSERT_TRUE(server.AddTopic(1, "Docs"));
  Client client;
  HCONV first = client.Connect(u"DeleteSvc", u"Docs");
  HCONV second = client.Connect(u"DeleteSvc", u"Docs");
  HCONV system = client.Connect(u"DeleteSvc", u"System");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(system, nullptr);
  g_clientDisconnects = 0;
  EXPECT_TRUE(server.DeleteTopic(1));
  EXPECT_TRUE(QivGuiBase::App::Wait(
      true, 60000, 10, [](void*) { return g_clientDisconnects >= 2; }, nullptr));
  for (HCONV c : {first, second}) {
    CONVINFO info{};
    info.cb = sizeof info;
    ASSERT_NE(DdeQueryConvInfo(c, QID_SYNC, &info), 0u);
    EXPECT_EQ(info.wStatus & ST_CONNECTED, 0u);
  }
  CONVINFO info{};
  info.cb = sizeof info;
  ASSERT_NE(DdeQueryConvInfo(system, QID_SYNC, &info), 0u);
  EXPECT_NE(info.wStatus & ST_CONNECTED, 0u);
  EXPECT_EQ(g_clientDisconnects, 2);
}

// The lock holds back a transaction that has already arrived; the first of two unlocks still holds it.
Server* g_locked = nullptr;
std::atomic<int> g_phase{0};
std::vector<size_t> g_executedAt;
bool g_lockedAfterFirst = false;

LRESULT CALLBACK UnlockProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    g_locked->Unlock();
    g_lockedAfterFirst = g_locked->IsLocked();
    g_executedAt.push_back(g_locked->executed.size());
    PostMessageW(hwnd, WM_APP + 1, 0, 0);
    return 0;
  }
  if (message == WM_APP + 1) {
    g_executedAt.push_back(g_locked->executed.size());
    g_locked->Unlock();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(DdeServerTest, AfterLockTransactionsWaitUntilTheMatchingUnlock) {
  Server server("LockSvc");  // the process's first instance: 1
  g_locked = &server;
  ASSERT_TRUE(server.AddTopic(1, "Docs"));
  Client client;
  HCONV conv = client.Connect(u"LockSvc", u"Docs");
  ASSERT_NE(conv, nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = UnlockProc;
  wc.lpszClassName = u"DdeUnlockTest";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"DdeUnlockTest", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  server.Lock();
  server.Lock();
  EXPECT_TRUE(server.IsLocked());
  std::atomic<bool> done{false};
  std::atomic<bool> sawWaiting{false};
  std::thread helper([&] {
    // Unlocks once the request waits at the server (or gives up when the execute came back).
    while (!done.load()) {
      if (DdeEnableCallback(1, nullptr, EC_QUERYWAITING)) {
        sawWaiting = true;
        PostMessageW(window, WM_APP, 0, 0);
        return;
      }
      std::this_thread::yield();
    }
  });
  const DWORD flags = client.Execute(conv, u"go");
  done = true;
  helper.join();
  EXPECT_TRUE(sawWaiting.load());
  EXPECT_EQ(flags, DDE_FACK);
  EXPECT_TRUE(g_lockedAfterFirst);
  EXPECT_EQ(g_executedAt, (std::vector<size_t>{0, 0}));
  EXPECT_EQ(server.executed.size(), 1u);
  EXPECT_FALSE(server.IsLocked());
  DestroyWindow(window);
}

TEST_F(DdeServerTest, AFifthServerStaysInert) {
  std::vector<std::unique_ptr<Server>> servers;
  for (const char* name : {"Lim1", "Lim2", "Lim3", "Lim4", "Lim5"}) servers.emplace_back(new Server(name));
  EXPECT_TRUE(Traced("DdeServerImp::ctor: DdeServer limit reached"));
  EXPECT_TRUE(Traced("DdeServerImp::ctor: Callback 4 not found"));
  Client client;
  HCONV fourth = client.Connect(u"Lim4", u"System");
  EXPECT_NE(fourth, nullptr);
  EXPECT_EQ(client.Connect(u"Lim5", u"System"), nullptr);
  if (fourth) DdeDisconnect(fourth);
  // A slot that is freed serves again.
  servers[0].reset();
  servers.emplace_back(new Server("Lim6"));
  EXPECT_NE(client.Connect(u"Lim6", u"System"), nullptr);
}

TEST_F(DdeServerTest, WithoutAnInteractiveSessionAServerHasNoInstance) {
  Interactive(false);
  Server server("QuietSvc");
  EXPECT_TRUE(Traced("DdeServerImp::ctor: No visible process"));
  Interactive(true);
  Client client;
  EXPECT_EQ(client.Connect(u"QuietSvc", u"System"), nullptr);
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_NO_CONV_ESTABLISHED);
}

}  // namespace
