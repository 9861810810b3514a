// DDE conversations over the layer's sockets: a server instance on a thread of its own with its own
// message loop, clients on the test's thread.
#include "plat/ddeml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"

namespace {

// What the server's callback saw.
struct Seen {
  // Guards the fields below: the callback writes them on the server's thread while the tests read
  // them or set `answer` on their own. It isn't recursive, and the callback holds it for its whole
  // run, so a test must let go before any call that waits for the server.
  std::mutex lock;
  std::vector<UINT> types;
  std::vector<std::vector<uint8_t>> executes;
  bool connectHadContext = false;
  CONVCONTEXT context{};
  int disconnects = 0;
  UINT answer = DDE_FACK;  // to executes and pokes
  std::vector<HSZ> topics; // offered to wildcard connects (and the junk after the null pair)
};

// A DDE callback gets no pointer of the caller's own, so it reaches its state through these
// globals. That allows one ServerThread at a time.
Seen* g_seen = nullptr;
DWORD g_serverInstance = 0;
HSZ g_service = nullptr;

HDDEDATA CALLBACK ServerCallback(UINT type, UINT format, HCONV, HSZ hsz1, HSZ, HDDEDATA data, ULONG_PTR data1,
                                 ULONG_PTR) {
  std::lock_guard<std::mutex> hold(g_seen->lock);
  g_seen->types.push_back(type);
  switch (type) {
    case XTYP_CONNECT:
      // For a connect, `data1` points to the client's CONVCONTEXT, or is null if the client passed
      // none. The struct is copied because the pointer holds only during the callback.
      g_seen->connectHadContext = data1 != 0;
      if (data1) g_seen->context = *reinterpret_cast<CONVCONTEXT*>(data1);
      return reinterpret_cast<HDDEDATA>(1);
    case XTYP_WILDCONNECT: {
      std::vector<HSZPAIR> pairs;
      // A null handle goes in whatever topic was asked for, as a pair of two nulls that ends the
      // list. With no topic asked, System, Docs, null, Hidden give four pairs: two usable, the end
      // mark, and one behind it.
      for (HSZ t : g_seen->topics)
        if (!hsz1 || DdeCmpStringHandles(hsz1, t) == 0 || !t) pairs.push_back({t ? g_service : nullptr, t});
      return DdeCreateDataHandle(g_serverInstance, reinterpret_cast<LPBYTE>(pairs.data()),
                                 static_cast<DWORD>(pairs.size() * sizeof(HSZPAIR)), 0, nullptr, format, 0);
    }
    case XTYP_EXECUTE: {
      // The first call, without a buffer, only gives the size; the second copies. The handle
      // belongs to the transaction, so the bytes are kept rather than the handle.
      std::vector<uint8_t> bytes(DdeGetData(data, nullptr, 0, 0));
      DdeGetData(data, bytes.data(), static_cast<DWORD>(bytes.size()), 0);
      g_seen->executes.push_back(bytes);
      return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(g_seen->answer));
    }
    case XTYP_REQUEST: {
      char16_t text[] = u"value";
      // `sizeof text` counts the terminating zero: six units, 12 bytes. The request test relies on
      // that length.
      return DdeCreateDataHandle(g_serverInstance, reinterpret_cast<LPBYTE>(text), sizeof text, 0, nullptr, format, 0);
    }
    case XTYP_DISCONNECT:
      ++g_seen->disconnects;
      return nullptr;
    default:
      return nullptr;
  }
}

// The server confirms a conversation on its own thread after the client has it: wait for that.
void WaitForCount(Seen& seen, UINT type, long count) {
  for (;;) {
    {
      // The inner block frees the lock before the yield; otherwise the callback could not add the
      // entry being waited for.
      std::lock_guard<std::mutex> hold(seen.lock);
      if (std::count(seen.types.begin(), seen.types.end(), type) >= count) return;
    }
    std::this_thread::yield();
  }
}

HDDEDATA CALLBACK ClientCallback(UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) { return nullptr; }

// The server instance's thread: initialises (A or W), registers "TestSvc", then runs its loop until
// WM_QUIT; work posted with Run executes on it.
class ServerThread {
 public:
  ServerThread(bool wide, std::vector<std::u16string> topics) {
    // Set before the thread starts, since the callback uses it as soon as a client connects.
    g_seen = &seen_;
    thread_ = std::thread([this, wide, topics] {
      MSG msg;
      // Peeking makes the system create this thread's message queue. Without one, a
      // PostThreadMessageW sent right after `tid_` appears could fail and its message be lost.
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      DWORD instance = 0;
      const UINT rc = wide ? DdeInitializeW(&instance, ServerCallback, APPCMD_FILTERINITS, 0)
                           : DdeInitializeA(&instance, ServerCallback, APPCMD_FILTERINITS, 0);
      g_serverInstance = instance;
      if (rc == DMLERR_NO_ERROR) {
        g_service = DdeCreateStringHandleW(instance, u"TestSvc", CP_WINUNICODE);
        // The topics are filled in before the service is registered, so no wildcard connect can
        // meet a half-built list.
        for (const auto& t : topics) seen_.topics.push_back(DdeCreateStringHandleW(instance, t.c_str(), CP_WINUNICODE));
        DdeNameService(instance, g_service, nullptr, DNS_REGISTER);
      }
      // Stored last, as the signal the constructor spins on: once it is nonzero, the globals are
      // set and the service is registered. It is also stored when initialising failed, so the
      // constructor still returns and the test fails at its connect.
      tid_ = GetCurrentThreadId();
      // Ends on 0, which is WM_QUIT, and also on -1, an error. DDE callbacks reach this thread
      // only while it pumps messages.
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_APP) {
          // The pointer comes from Run, and this loop owns it from here on. Such a message has no
          // window, so it is handled here and not dispatched.
          auto* work = reinterpret_cast<std::function<void()>*>(msg.lParam);
          (*work)();
          delete work;
          // Counted only after the work has returned, so whoever waits in Run sees all its
          // effects.
          std::lock_guard<std::mutex> hold(doneLock_);
          ++done_;
          doneCv_.notify_all();
          continue;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      // An instance must be closed by the thread that initialised it, hence here and not in the
      // destructor.
      DdeUninitialize(instance);
    });
    while (tid_.load() == 0) std::this_thread::yield();
  }
  // The order matters: closing the instance can still bring callbacks, so `g_seen` is cleared only
  // after the thread has ended.
  ~ServerThread() {
    PostThreadMessageW(tid_, WM_QUIT, 0, 0);
    thread_.join();
    g_seen = nullptr;
  }
  // Runs the work on the server's thread and waits until it has run.
  void Run(std::function<void()> work) {
    // The count that `done_` must reach. On the third call `posted_` becomes 3, and the wait ends
    // when `done_` is 3. Calling this from the server's own thread would block forever, as the
    // loop could not get to the work.
    unsigned target;
    {
      std::lock_guard<std::mutex> hold(doneLock_);
      target = ++posted_;
    }
    PostThreadMessageW(tid_, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(work))));
    std::unique_lock<std::mutex> hold(doneLock_);
    doneCv_.wait(hold, [&] { return done_ >= target; });
  }
  Seen seen_;

 private:
  std::atomic<DWORD> tid_{0};
  std::thread thread_;
  std::mutex doneLock_;
  std::condition_variable doneCv_;
  unsigned posted_ = 0, done_ = 0;
};

// A client instance tied to the thread that creates it. Strings and conversations are not freed
// one by one, because DdeUninitialize releases what the instance still holds. Tests declare it
// after the server, so it goes first.
class Client {
 public:
  explicit Client(bool wide = true) {
    EXPECT_EQ(wide ? DdeInitializeW(&id, ClientCallback, APPCMD_CLIENTONLY, 0)
                   : DdeInitializeA(&id, ClientCallback, APPCMD_CLIENTONLY, 0),
              DMLERR_NO_ERROR);
    service = DdeCreateStringHandleW(id, u"testsvc", CP_WINUNICODE);  // names ignore case
  }
  ~Client() { DdeUninitialize(id); }
  HSZ Hsz(const char16_t* text) { return DdeCreateStringHandleW(id, text, CP_WINUNICODE); }
  // Must start at zero: DdeInitialize takes any other value as an existing instance to initialise
  // again.
  DWORD id = 0;
  HSZ service = nullptr;
};

TEST(Dde, WithoutAnEndpointAConnectFailsWithNoConversation) {
  Client client;
  EXPECT_EQ(DdeConnect(client.id, client.service, client.Hsz(u"System"), nullptr), nullptr);
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_NO_CONV_ESTABLISHED);
}

TEST(Dde, TheContextReachesTheServerAsGivenOrNotAtAll) {
  ServerThread server(true, {u"System"});
  Client client;
  HCONV plain = DdeConnect(client.id, client.service, client.Hsz(u"SYSTEM"), nullptr);
  ASSERT_NE(plain, nullptr);
  {
    // No wait is needed, since the connect callback has answered before DdeConnect returns. The
    // block ends the lock before the next connect, whose callback needs it.
    std::lock_guard<std::mutex> hold(server.seen_.lock);
    EXPECT_FALSE(server.seen_.connectHadContext);
  }
  CONVCONTEXT context{};
  context.cb = sizeof context;
  context.iCodePage = 1200;
  context.dwLangID = 0x407;
  HCONV given = DdeConnect(client.id, client.service, client.Hsz(u"System"), &context);
  ASSERT_NE(given, nullptr);
  // The second confirmation may trail the client's return; without this wait the list below could
  // hold three entries instead of four.
  WaitForCount(server.seen_, XTYP_CONNECT_CONFIRM, 2);
  std::lock_guard<std::mutex> hold(server.seen_.lock);
  EXPECT_TRUE(server.seen_.connectHadContext);
  EXPECT_EQ(server.seen_.context.cb, 36u);
  EXPECT_EQ(server.seen_.context.iCodePage, 1200);
  EXPECT_EQ(server.seen_.context.dwLangID, 0x407u);
  // The callback saw a connect, then its confirmation, for each.
  std::vector<UINT> expected{XTYP_CONNECT, XTYP_CONNECT_CONFIRM, XTYP_CONNECT, XTYP_CONNECT_CONFIRM};
  EXPECT_EQ(server.seen_.types, expected);
}

// Execute commands are converted between the kinds of instance; a table of the four pairings.
TEST(Dde, ExecuteCommandsAreConvertedBetweenTheKindsOfInstance) {
  // The first two pairings need a conversion, the last two must pass the bytes through unchanged.
  struct Case {
    bool serverWide, clientWide;
  } cases[] = {{false, true}, {true, false}, {true, true}, {false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.serverWide) + "/" + std::to_string(c.clientWide));
    // Each pass gets a new server, so `executes` starts empty and must hold exactly one entry
    // afterwards.
    ServerThread server(c.serverWide, {u"Docs"});
    Client client(c.clientWide);
    HCONV conv = DdeConnect(client.id, client.service, client.Hsz(u"Docs"), nullptr);
    ASSERT_NE(conv, nullptr);
    std::vector<uint8_t> sent;
    // The command goes out in the client's own encoding with its terminating zero: nine units, 18
    // bytes, when wide. The ö is outside ASCII, so the code page matters, and the narrow length
    // depends on how the literal is encoded.
    if (c.clientWide) {
      const char16_t command[] = u"[öffnen]";
      sent.assign(reinterpret_cast<const uint8_t*>(command), reinterpret_cast<const uint8_t*>(command) + sizeof command);
    } else {
      const char command[] = "[öffnen]";
      sent.assign(command, command + sizeof command);
    }
    DWORD flags = 0;
    EXPECT_NE(DdeClientTransaction(sent.data(), static_cast<DWORD>(sent.size()), conv, nullptr, 0, XTYP_EXECUTE, 10000,
                                   &flags),
              nullptr);
    EXPECT_EQ(flags, DDE_FACK);
    std::vector<uint8_t> expected;
    if (c.serverWide) {
      const char16_t command[] = u"[öffnen]";
      expected.assign(reinterpret_cast<const uint8_t*>(command),
                      reinterpret_cast<const uint8_t*>(command) + sizeof command);
    } else {
      const char command[] = "[öffnen]";
      expected.assign(command, command + sizeof command);
    }
    // The transaction is synchronous, so the execute is already recorded. Declared last, the lock
    // is released before the client and server are torn down, when further callbacks may need it.
    std::lock_guard<std::mutex> hold(server.seen_.lock);
    ASSERT_EQ(server.seen_.executes.size(), 1u);
    EXPECT_EQ(server.seen_.executes[0], expected);
  }
}

TEST(Dde, AnswersOfTheServerBecomeTheClientsErrors) {
  ServerThread server(true, {u"Docs"});
  Client client;
  HCONV conv = DdeConnect(client.id, client.service, client.Hsz(u"Docs"), nullptr);
  ASSERT_NE(conv, nullptr);
  char16_t command[] = u"x";
  struct Case {
    UINT answer;
    UINT error;
  } cases[] = {{DDE_FACK, DMLERR_NO_ERROR}, {DDE_FBUSY, DMLERR_BUSY}, {DDE_FNOTPROCESSED, DMLERR_NOTPROCESSED}};
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(server.seen_.lock);
      server.seen_.answer = c.answer;
    }
    HDDEDATA r = DdeClientTransaction(reinterpret_cast<LPBYTE>(command), sizeof command, conv, nullptr, 0,
                                      XTYP_EXECUTE, 10000, nullptr);
    // Only DDE_FACK yields a nonzero result; busy and not processed both give null and are told
    // apart by the last error.
    EXPECT_EQ(r != nullptr, c.answer == DDE_FACK);
    EXPECT_EQ(DdeGetLastError(client.id), c.error);
  }
  // A request gives the server's data.
  HDDEDATA data =
      DdeClientTransaction(nullptr, 0, conv, client.Hsz(u"Item"), CF_UNICODETEXT, XTYP_REQUEST, 10000, nullptr);
  ASSERT_NE(data, nullptr);
  DWORD size = 0;
  const auto* text = reinterpret_cast<const char16_t*>(DdeAccessData(data, &size));
  // 12 bytes make six units, so the terminating zero is compared too. The explicit length 6 puts
  // it in the expected string.
  EXPECT_EQ(std::u16string(text, size / 2), std::u16string(u"value", 6));
  DdeUnaccessData(data);
  // Data returned by a synchronous request belongs to the client, which must free it after ending
  // its access.
  EXPECT_TRUE(DdeFreeDataHandle(data));
}

TEST(Dde, AWildcardConnectTakesThePairsUpToTheNullPair) {
  // The server answers System, Docs, the null pair, then a pair that must not be used.
  ServerThread server(true, {u"System", u"Docs", u"", u"Hidden"});
  Client client;
  HCONVLIST list = DdeConnectList(client.id, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(list, nullptr);
  std::vector<std::u16string> topics;
  // A null previous handle starts the walk, and a null result ends it.
  for (HCONV c = DdeQueryNextServer(list, nullptr); c; c = DdeQueryNextServer(list, c)) {
    CONVINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(DdeQueryConvInfo(c, QID_SYNC, &info), sizeof info);
    char16_t name[64];
    DdeQueryStringW(client.id, info.hszTopic, name, 64, CP_WINUNICODE);
    topics.push_back(name);
    EXPECT_NE(info.wStatus & ST_CONNECTED, 0u);
  }
  EXPECT_EQ(topics, (std::vector<std::u16string>{u"System", u"Docs"}));
  WaitForCount(server.seen_, XTYP_CONNECT_CONFIRM, 2);
  std::lock_guard<std::mutex> hold(server.seen_.lock);
  // Wildcard pairs are confirmed without a connect of their own.
  EXPECT_EQ(std::count(server.seen_.types.begin(), server.seen_.types.end(), XTYP_CONNECT), 0);
  EXPECT_EQ(std::count(server.seen_.types.begin(), server.seen_.types.end(), XTYP_CONNECT_CONFIRM), 2);
  EXPECT_TRUE(DdeDisconnectList(list));
}

TEST(Dde, ADisabledInstanceHoldsTransactionsUntilEnabled) {
  ServerThread server(true, {u"Docs"});
  Client client;
  HCONV conv = DdeConnect(client.id, client.service, client.Hsz(u"Docs"), nullptr);
  ASSERT_NE(conv, nullptr);
  // Run returns only once the callbacks are off, so the second client cannot slip in before. The
  // null conversation applies this to the whole instance.
  server.Run([] { DdeEnableCallback(g_serverInstance, nullptr, EC_DISABLE); });
  std::atomic<bool> finished{false};
  std::thread sender([&] {
    // A conversation belongs to its instance's thread; this one sends from a second client.
    Client other;
    HCONV c = DdeConnect(other.id, other.service, other.Hsz(u"Docs"), nullptr);
    (void)c;
  });
  // The connect of the second client waits as well: it is a callback of the held instance.
  while (!DdeEnableCallback(g_serverInstance, nullptr, EC_QUERYWAITING)) std::this_thread::yield();
  {
    // The one connect is the first client's; the second is waiting and has not reached the
    // callback.
    std::lock_guard<std::mutex> hold(server.seen_.lock);
    EXPECT_EQ(std::count(server.seen_.types.begin(), server.seen_.types.end(), XTYP_CONNECT), 1);
  }
  server.Run([] { DdeEnableCallback(g_serverInstance, nullptr, EC_ENABLEALL); });
  // After the join the second DdeConnect has returned, so its callback is recorded and the count
  // is final.
  sender.join();
  finished = true;
  std::lock_guard<std::mutex> hold(server.seen_.lock);
  EXPECT_EQ(std::count(server.seen_.types.begin(), server.seen_.types.end(), XTYP_CONNECT), 2);
}

TEST(Dde, TheEndOfAConversationReachesThePeerAsDisconnect) {
  ServerThread server(true, {u"Docs"});
  Client client;
  HCONV conv = DdeConnect(client.id, client.service, client.Hsz(u"Docs"), nullptr);
  ASSERT_NE(conv, nullptr);
  EXPECT_TRUE(DdeDisconnect(conv));
  for (;;) {
    // Taken anew on each turn, so the server's thread can record the disconnect between two looks.
    std::lock_guard<std::mutex> hold(server.seen_.lock);
    if (server.seen_.disconnects == 1) break;
  }
  // The handle is gone on this side.
  char16_t command[] = u"x";
  EXPECT_EQ(DdeClientTransaction(reinterpret_cast<LPBYTE>(command), sizeof command, conv, nullptr, 0, XTYP_EXECUTE,
                                 1000, nullptr),
            nullptr);
}

// Two instances of this thread offer one service; the one that refuses leaves the conversation to
// the other.
std::vector<std::pair<int, UINT>> g_offers;
HDDEDATA CALLBACK Refuses(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  // The number tells which instance was asked. No lock is needed, as both callbacks run on the
  // test's thread.
  g_offers.emplace_back(1, type);
  return nullptr;
}
HDDEDATA CALLBACK Accepts(UINT type, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  g_offers.emplace_back(2, type);
  return type == XTYP_CONNECT ? reinterpret_cast<HDDEDATA>(1) : nullptr;
}

TEST(Dde, TheFirstInstanceToAcceptGivesTheConversation) {
  DWORD refusing = 0, accepting = 0;
  ASSERT_EQ(DdeInitializeW(&refusing, Refuses, 0, 0), DMLERR_NO_ERROR);
  ASSERT_EQ(DdeInitializeW(&accepting, Accepts, 0, 0), DMLERR_NO_ERROR);
  ASSERT_NE(DdeNameService(refusing, DdeCreateStringHandleW(refusing, u"Shared", CP_WINUNICODE), nullptr, DNS_REGISTER),
            nullptr);
  ASSERT_NE(
      DdeNameService(accepting, DdeCreateStringHandleW(accepting, u"Shared", CP_WINUNICODE), nullptr, DNS_REGISTER),
      nullptr);
  Client client;
  HCONV conv = DdeConnect(client.id, client.Hsz(u"shared"), client.Hsz(u"Any"), nullptr);
  ASSERT_NE(conv, nullptr);
  // The refusing instance registered first and is asked first; its null answer passes the offer
  // on. Only the accepting one gets the confirmation.
  std::vector<std::pair<int, UINT>> expected{{1, XTYP_CONNECT}, {2, XTYP_CONNECT}, {2, XTYP_CONNECT_CONFIRM}};
  EXPECT_EQ(g_offers, expected);
  // Once withdrawn, the service is offered by nobody.
  DdeNameService(accepting, nullptr, nullptr, DNS_UNREGISTER);
  DdeUninitialize(refusing);
  EXPECT_EQ(DdeConnect(client.id, client.Hsz(u"Shared"), client.Hsz(u"Any"), nullptr), nullptr);
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_NO_CONV_ESTABLISHED);
  DdeUninitialize(accepting);
}

TEST(Dde, StringHandlesIgnoreCaseAndNamesHaveALimit) {
  Client client;
  HSZ a = client.Hsz(u"Topic");
  HSZ b = DdeCreateStringHandleA(client.id, "TOPIC", CP_WINANSI);
  EXPECT_EQ(DdeCmpStringHandles(a, b), 0);
  EXPECT_NE(DdeCmpStringHandles(a, client.Hsz(u"Other")), 0);
  char name[16];
  EXPECT_EQ(DdeQueryStringA(client.id, a, name, sizeof name, CP_WINANSI), 5u);
  // The handle keeps the spelling it was first created with, although "TOPIC" compares equal to
  // it.
  EXPECT_STREQ(name, "Topic");
  // One character over the limit of 255 for a DDE string.
  std::u16string tooLong(256, u'x');
  EXPECT_EQ(DdeCreateStringHandleW(client.id, tooLong.c_str(), CP_WINUNICODE), nullptr);
  EXPECT_EQ(DdeGetLastError(client.id), DMLERR_INVALIDPARAMETER);
}

}  // namespace
