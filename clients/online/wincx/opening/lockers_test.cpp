// The server's write lock on a document: the lock answer's parsing, and the lock, relock and unlock
// through a real user context's HTTP operation and the loopback adapter before nginx (dav-ext's
// locks) and Apache's mod_dav, which another client's LOCK then checks. The bulletin is the client
// UI's: a recording context stands in for it, and in one case the user context's own list takes it.
#include "clients/online/wincx/opening/lockers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/worktests.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/docbulletins.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/urlmon.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

// Checks the lock's life from two sides: the parser is fed hand-made answers, and the operations
// run through a loopback server that records each request, either in front of a real WebDAV server
// or with canned answers. A fixture builds the user context, transaction and recording context and
// hands out registered entries; the tests then compare requests, registry values, files and
// bulletin calls. Operations may go on in threads of their own, so a test waits for those before
// it looks. The initializer here runs during static initialization, ahead of the tests.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// Copies by length, so the comparison covers the whole text and a failure prints it readably.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// ---- The lock answer ----

std::string Answer(const std::string& token, const std::string& timeout) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
                     "<D:locktype><D:write/></D:locktype>";
  // An empty argument leaves its element out altogether, which is how the cases of a missing
  // timeout and a missing token are made.
  if (!timeout.empty()) body += "<D:timeout>" + timeout + "</D:timeout>";
  if (!token.empty()) body += "<D:locktoken><D:href>" + token + "</D:href></D:locktoken>";
  return body + "</D:activelock></D:lockdiscovery></D:prop>";
}

// Walks the parser through its accepted forms and each of its messages, since callers show these
// texts.
TEST(LockAnswers, TokenAndTimeoutOrTheReasonWhyNot) {
  struct Case {
    std::string body;
    HRESULT result;
    uint32_t timeout;
    const char* message;
  };
  // The numbers sit at the limits: 5 is raised to the minimum of 10, and 4294967296 is one more
  // than 32 bits hold. "Second-" has an empty number and "Second-+5" a sign, which the digit check
  // refuses.
  const Case cases[] = {
      {Answer("urn:t1", "Second-5"), S_OK, 10, ""},
      {Answer("urn:t1", "Second-3600"), S_OK, 3600, ""},
      {Answer("urn:t1", "second-60"), S_OK, 60, ""},
      {Answer("urn:t1", "Infinite"), MK_E_SYNTAX, 0, "Lock timeout specification [Infinite]: invalid unit [Infinite]."},
      {Answer("urn:t1", "Second-"), MK_E_SYNTAX, 0, "Lock timeout specification [Second-] is invalid."},
      {Answer("urn:t1", "Second-4294967296"), MK_E_SYNTAX, 0, "Lock timeout specification [Second-4294967296] is invalid."},
      {Answer("urn:t1", "Second-+5"), MK_E_SYNTAX, 0, "Lock timeout specification [Second-+5] is invalid."},
      {Answer("urn:t1", ""), MK_E_SYNTAX, 0, "No lock timeout provided by the server."},
      {Answer("", "Second-60"), MK_E_SYNTAX, 0, "No lock token provided by the server."},
      {"<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery/></D:prop>", MK_E_SYNTAX, 0, "No lock token provided by the server."},
      {"not xml at all", MK_E_SYNTAX, 0, "No lock token provided by the server."},
      // Elements of another namespace are not the lock's.
      {"<prop><lockdiscovery><activelock><timeout>Second-60</timeout><locktoken><href>urn:x</href></locktoken>"
       "</activelock></lockdiscovery></prop>",
       MK_E_SYNTAX, 0, "No lock token provided by the server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CX::DocResult result;
    // Token and timeout start with stale values, so the checks below also prove that a refused
    // answer clears them.
    AnsiStr token("old");
    uint32_t timeout = 77;
    EXPECT_EQ(CX::ParseLockDiscovery(AnsiStr(c.body.c_str()), token, timeout, result), c.result);
    EXPECT_EQ(timeout, c.timeout);
    EXPECT_EQ(S(token), c.result == S_OK ? "urn:t1" : "") << "nothing is kept from a refused answer";
    EXPECT_EQ(S(result.message), c.message);
  }
}

TEST(LockAnswers, TheAnswerIsTracedAsTheLocksInfoset) {
  // The lines are collected by a handler and cleared right before the call, so that the count
  // belongs to this one answer.
  QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
  cxtest::ClearTraceLines();
  CX::DocResult result;
  AnsiStr token;
  uint32_t timeout = 0;
  CX::ParseLockDiscovery(AnsiStr(Answer("urn:t1", "Second-60").c_str()), token, timeout, result);
  // Only the presence of lines is checked, as their number depends on how the infoset is written
  // out.
  EXPECT_GT(cxtest::CountTraceLines("|LOCK|"), 0u);
}

TEST(LockAnswers, TheFiveErrorIdsOfALostDocument) {
  for (const char* id : {"QOZ.1.1001.1.115747", "QOZ.1.1.1.505", "QOZ.1.1.1.5981", "QOZ.1.1.1.6876", "QOZ.1.1.1.507"}) {
    CX::DocResult result;
    result.errorId = id;
    EXPECT_TRUE(CX::IsWellknownErrorId(result)) << id;
  }
  // Near misses: empty, cut short, in lower case, with a trailing blank, and a neighbouring
  // number. The comparison must be exact in each respect.
  for (const char* id : {"", "QOZ.1.1.1.50", "qoz.1.1.1.505", "QOZ.1.1.1.505 ", "QOZ.1.1.1.508"}) {
    CX::DocResult result;
    result.errorId = id;
    EXPECT_FALSE(CX::IsWellknownErrorId(result)) << id;
  }
}

// ---- Through the servers ----

struct Feed {
  // One record serves feeds and closes alike; a close has no details or warning and stores "" and
  // false.
  LONG time;
  std::string text, details;
  bool warning;
};

// Passes the real user context on for HTTP and keeps the bulletin calls the tests ask about; the
// other calls do nothing or return a fixed result. It holds the user context without a reference
// of its own, so it must be destroyed first.
class RecordingContext final : public CX::IDownloadContext {
 public:
  explicit RecordingContext(CX::QrnUserContext* cx) : cx_(cx) {}
  CX::IUserContextMain* GetMain() override { return cx_; }
  CX::IHttpDAV* GetDav() override { return cx_; }
  bool IsBulletinMarked(uint32_t) override { return false; }
  void SetBulletinNote(uint32_t, const AnsiStr&) override {}
  void SetBulletinMeter(uint32_t, int64_t, int64_t, bool, bool) override {}
  void FeedBulletin(uint32_t, LONG time, const AnsiStr& text, const AnsiStr& details, bool warning) override {
    // The calls can come from an operation's thread, so the lists are changed under the mutex.
    std::lock_guard<std::mutex> hold(lock);
    feeds.push_back({time, S(text), S(details), warning});
  }
  void CloseBulletin(uint32_t, LONG time, const AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock);
    closes.push_back({time, S(text), "", false});
  }
  void HideBulletinProgress(uint32_t) override {}
  void HideBulletinDetailsAction(uint32_t) override {}
  void SetBulletinResolveConflict(uint32_t, const AnsiStr& cleanpoint, const AnsiStr& message) override {
    std::lock_guard<std::mutex> hold(lock);
    // Joined with a bar, the same form in which the saved action's argument is read back from the
    // registry.
    conflicts.push_back(S(cleanpoint) + "|" + S(message));
  }
  HRESULT ReplyToCaller(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT ReplyToTarget(const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT DecryptFile(const Monitoring::MonTransaction&, AnsiStr&, AnsiStr&, const AnsiStr&, const AnsiStr&,
                      const AnsiStr&) override {
    return E_NOTIMPL;
  }
  HRESULT ChoosePrinter(const AnsiStr&, AnsiStr&) override { return E_NOTIMPL; }
  void WakeTracking() override {}

  std::mutex lock;
  std::vector<Feed> feeds, closes;
  std::vector<std::string> conflicts;

 private:
  CX::QrnUserContext* cx_;
};

// Another client's LOCK straight to the server: its HTTP status.
int OtherClientLocks(const std::string& url) {
  // The lock is asked for with curl, outside the client's own code, so it shows what the server
  // itself believes. The body of the answer is dropped and only the status is printed. A lock that
  // is granted stays on the server, so the call changes what later requests to that URL meet.
  const std::string command = "printf '%s' '<?xml version=\"1.0\"?><lockinfo xmlns=\"DAV:\"><lockscope><exclusive/>"
                              "</lockscope><locktype><write/></locktype></lockinfo>' | curl -s -o /dev/null -w "
                              "'%{http_code}' -X LOCK -H 'Timeout: Second-30' -H 'Content-Type: text/xml' "
                              "--data-binary @- '" + url + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  // Zeroed and filled to at most 15 bytes, so the text always ends before atoi reads it.
  char buffer[16] = {};
  const size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  // -1 stands for a curl that could not be run or printed nothing, which no HTTP status can be
  // confused with.
  return got > 0 ? std::atoi(buffer) : -1;
}

// A chain's next operation is noted before the thread that starts it ends: each wait takes the
// threads of one more link.
void WaitForChain(int links) {
  for (int i = 0; i < links; ++i) CX::WaitForHttpOperationThreads();
}

// Gives each test a fresh user context and registry and three short calls for lock, relock and
// unlock. Tests with canned answers use it directly; those against real servers use the derived
// fixture.
class ServerLocks : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // The HTTP layer is set up once per process, while its result is checked in the set-up of each
    // test.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::ActiveDocumentsRoot().RemoveKey();
    contextUrl_ = AnsiStr("http://127.0.0.1:9/");
    // What an earlier run left under this key goes before the context is created from it.
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(contextUrl_, kUser);
    ASSERT_NE(cx_, nullptr);
    // Written after the key was cleared above, as the clearing would remove it again.
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(contextUrl_, kUser));
    app_ = APMRegisterApplication("ServerLocks", contextUrl_.GetStr(), "ServerLocks", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(contextUrl_, kUser), nullptr);
    context_ = std::make_unique<RecordingContext>(cx_);
    std::filesystem::create_directories(Path("work"));
    // Tracking is switched on before the first operation starts, so that the waits know its
    // thread.
    CX::TrackHttpOperationThreads(true);
  }
  void TearDown() override {
    // The threads must be done before anything is taken down: operations hold plain pointers to
    // the recording context. That in turn goes before the user context it points to.
    CX::WaitForHttpOperationThreads();
    CX::TrackHttpOperationThreads(false);
    context_.reset();
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(contextUrl_, kUser).RemoveKey();
    // The entries live under the domains of their own servers, not under the context's URL, so
    // each domain noted by Entry is cleared as well.
    for (const AnsiStr& domain : domains_) KroBase::GetCXRegistry(domain, kUser).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    QivTest::TempFiles::TearDown();
  }

  // A registered edit entry of the document at the URL, its work file in "work".
  CX::DocEntry Entry(const std::string& url, const char* name = "report.qivnotype") {
    // The query supplies the object's id and name; the reference takes the domain, and with it the
    // registry key, from the URL.
    const CX::WsidReference reference(false, AnsiStr((url + "?mx=QOZ.1.1001.1.118001&name=" + name).c_str()), kUser);
    CX::DocEntry entry(AnsiStr("edit"), reference);
    // "Quarterly report" is the display name that the tests later look for in bulletins, messages
    // and traces.
    entry.AssignDocumentName(AnsiStr("report"), AnsiStr("qivnotype"), AnsiStr("Quarterly report"));
    entry.file = work_.Below(name);
    // A fixed id, enough for the recording context, which ignores it.
    entry.bulletin.id = 5;
    entry.RegisterActiveDocument();
    EXPECT_GT(entry.keyName.GetLen(), 0u);
    domains_.push_back(entry.domainHref);
    return entry;
  }
  // Started synchronously, so the LOCK's answer has been handled on return. The download that
  // follows runs in a thread of its own and needs a separate wait.
  HRESULT Lock(const CX::DocEntry& entry) {
    return CX::DocumentLocker::Dispatch(false, nullptr, context_.get(), AnsiStr("onLocked"), *transaction_, entry,
                                        KroBase::WsContext(entry.domainHref, kUser));
  }
  HRESULT Relock(const CX::DocEntry& entry) {
    return CX::StartRelock(false, nullptr, context_.get(), AnsiStr("onRelocked"), *transaction_, entry,
                           KroBase::WsContext(entry.domainHref, kUser));
  }
  // An unlock always runs asynchronously, so the wait is part of the helper and the caller can
  // check the outcome at once.
  HRESULT Unlock(const CX::DocEntry& entry) {
    const HRESULT started = CX::StartUnlock(nullptr, context_.get(), AnsiStr("onUnlocked"), *transaction_,
                                            CX::kUsecaseUnlock, entry, KroBase::WsContext(entry.domainHref, kUser));
    CX::WaitForHttpOperationThreads();
    return started;
  }
  // Reads a value from the entry's registry key, which is where an operation's own copy of the
  // entry leaves its results for others.
  static std::string Stored(const CX::DocEntry& entry, const char* item) {
    return S(entry.GetActiveKey().Read(AnsiStr(item), AnsiStr()));
  }
  static std::vector<std::string> Methods(const cxtest::LoopbackServer& server) {
    std::vector<std::string> methods;
    for (const auto& request : server.Requests()) methods.push_back(request.method + " " + request.target);
    return methods;
  }

  const AnsiStr kUser{"locker"};
  AnsiStr contextUrl_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  std::unique_ptr<RecordingContext> context_;
  std::vector<AnsiStr> domains_;
  // The clock stands still, so expiry times written by the code can be compared exactly.
  CXTest::FrozenClock clock_{datetime{2026, 3, 10, 12, 0, 0}};
  worktest::WorkFolder work_{"serverlocks"};
};

using worktest::HostOf;

// The servers: nginx with dav-ext's locks (60 s) and Apache's mod_dav, each asked by the adapter for
// the 60 s it tells the client.
struct Backend {
  const char* name;
  uint32_t timeout;
};

// Puts the loopback server between the client and a real WebDAV server. The client's requests are
// recorded on the way, while the other client goes to the real server directly.
class ServerLocksOn : public ServerLocks, public ::testing::WithParamInterface<Backend> {
 protected:
  void SetUp() override {
    ServerLocks::SetUp();
    if (std::string(GetParam().name) == "nginx") {
      nginx_ = std::make_unique<QivDavCli::Testing::DavNginx>(
          std::vector<std::pair<std::string, std::string>>{{"doc/report.qivnotype", "edit me"},
                                                           {"doc/data.csv", "Name\nAnna\n"}},
          true);
      ASSERT_TRUE(nginx_->Running());
      dav_ = nginx_->Url("");
    } else {
      apache_ = std::make_unique<cxtest::ApacheDavServer>();
      ASSERT_TRUE(apache_->Running()) << apache_->Error();
      dav_ = apache_->Url("");
      // The folder comes first in the list, because a PUT into a collection that does not exist is
      // refused.
      for (const char* file : {"/doc/", "/doc/report.qivnotype", "/doc/data.csv"}) {
        const std::string path(file);
        const std::string command =
            path.back() == '/' ? "curl -s -o /dev/null -X MKCOL '" + dav_ + path + "'"
                               : "printf 'edit me' | curl -s -o /dev/null -T - '" + dav_ + path + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
      }
    }
    // Made last, as it needs the address of the server it forwards to.
    server_ = std::make_unique<cxtest::LoopbackServer>("", false, dav_);
  }
  void TearDown() override {
    // The base class goes first: it waits for the threads that may still be talking to these
    // servers. Then the adapter goes, and the servers behind it last.
    ServerLocks::TearDown();
    server_.reset();
    nginx_.reset();
    apache_.reset();
  }
  std::string dav_;
  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx_;
  std::unique_ptr<cxtest::ApacheDavServer> apache_;
  std::unique_ptr<cxtest::LoopbackServer> server_;
};

// Follows one lock through its whole life, with the second client asking for the same document
// while it is held and again after its release.
TEST_P(ServerLocksOn, ALockIsKeptRenewedAndReleasedAndTheEntryEndsWithIt) {
  CX::DocEntry entry = Entry(server_->Url("/doc/report.qivnotype"));
  ASSERT_EQ(Lock(entry), S_OK);
  CX::WaitForHttpOperationThreads();
  // Read from the registry, because the locker registered the token through its own copy of the
  // entry; the test's copy has none until it is set below.
  const std::string token = Stored(entry, "LockToken");
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(Stored(entry, "LockTimeout"), std::to_string(GetParam().timeout));
  datetime lockAt = CXTest::FrozenClock::LocalNow();
  // LockAt is the moment the lock runs out, so the timeout of 60 seconds is added to the frozen
  // time.
  QivGuiBase::AddSeconds(lockAt, static_cast<LONG>(GetParam().timeout));
  EXPECT_EQ(Stored(entry, "LockAt"), S(QivGuiBase::DateTime2ISOStr(lockAt, nullptr, nullptr)));
  auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "LOCK");
  EXPECT_EQ(requests[0].body, CX::kLockInfoText);
  // The entry had no token yet, so the first LOCK must not carry the condition.
  EXPECT_FALSE(requests[0].Has("If"));
  // Then the download of the edit load, under the lock.
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].Header("If"), "(<" + token + ">)");
  EXPECT_EQ(OtherClientLocks(dav_ + "/doc/report.qivnotype"), 423) << "the document is locked";

  // The relock names the lock; the server renews it.
  entry.lockToken = AnsiStr(token.c_str());
  // Moving the clock by 30 seconds makes the renewed expiry differ from the first one; with the
  // same time, a relock that wrote nothing would pass.
  CXTest::FrozenClock::Set(datetime{2026, 3, 10, 12, 0, 30});
  ASSERT_EQ(Relock(entry), S_OK);
  // No extra wait is needed: the relock ran synchronously and starts no download.
  requests = server_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "LOCK");
  EXPECT_EQ(requests[2].Header("If"), "(<" + token + ">)");
  EXPECT_EQ(Stored(entry, "LockToken"), token);
  lockAt = CXTest::FrozenClock::LocalNow();
  QivGuiBase::AddSeconds(lockAt, static_cast<LONG>(GetParam().timeout));
  EXPECT_EQ(Stored(entry, "LockAt"), S(QivGuiBase::DateTime2ISOStr(lockAt, nullptr, nullptr)));
  ASSERT_FALSE(context_->closes.empty());
  EXPECT_EQ(context_->closes.back().text, "Extended lock");
  EXPECT_EQ(context_->closes.back().time, 20);

  // The unlock releases it: another client may lock, and the entry's key and files are gone.
  ASSERT_TRUE(std::filesystem::exists(HostOf(entry.file)));
  ASSERT_EQ(Unlock(entry), S_OK);
  requests = server_->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].method, "UNLOCK");
  EXPECT_EQ(requests[3].Header("Lock-Token"), "<" + token + ">");
  EXPECT_EQ(context_->closes.back().text, "Lock released");
  EXPECT_EQ(context_->closes.back().time, 120);
  // The same question as before, now answered with 200, shows that the server itself let go of the
  // lock.
  EXPECT_EQ(OtherClientLocks(dav_ + "/doc/report.qivnotype"), 200);
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
  EXPECT_FALSE(std::filesystem::exists(HostOf(entry.file)));
}

// The order of the requests is the point here: lock, data source, document. The data has to be in
// place when the document is loaded.
TEST_P(ServerLocksOn, ALockOfAMailMergeDocumentLoadsItsDataSourceFirst) {
  CX::DocEntry entry = Entry(server_->Url("/doc/report.qivnotype"));
  entry.datasourceUrl = AnsiStr(server_->Url("/doc/data.csv").c_str());
  entry.datasource = work_.Below("data.csv");
  ASSERT_EQ(Lock(entry), S_OK);
  // Two links: the first wait covers the download of the data source, the second the document's
  // download that it starts.
  WaitForChain(2);
  const auto requests = server_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "LOCK");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET /doc/data.csv");
  EXPECT_EQ(requests[2].method, "GET");
  // Compared from the start only, since the target also carries the query that Entry added.
  EXPECT_EQ(requests[2].target.rfind("/doc/report.qivnotype", 0), 0u) << requests[2].target;
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerLocksOn, ::testing::Values(Backend{"nginx", 60}, Backend{"apache", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerLocks, AnUnlockWithAConflictCleanPointLeavesTheResolveActionOnTheOperand) {
  // A canned 204 is enough here, as the test is about what the client does after a successful
  // unlock.
  cxtest::LoopbackServer server(R"({"answers": {"UNLOCK /doc/report.qivnotype": {"status": 204, "body": ""}}})");
  CX::DocEntry entry = Entry(server.Url("/doc/report.qivnotype"));
  entry.lockToken = AnsiStr("opaquelocktoken:118");
  entry.conflictCleanpoint = AnsiStr("2026-03-10T11:00:00");
  entry.conflictMessage = AnsiStr("Changed on the server");
  ASSERT_EQ(Unlock(entry), S_OK);
  // Read after the entry has been finalized, which shows that the saved action does not go away
  // with it.
  const Registry operand(entry.objectKey);
  EXPECT_EQ(S(operand.Read(AnsiStr(), AnsiStr("detailsaction"), AnsiStr())), "resconf");
  EXPECT_EQ(S(operand.Read(AnsiStr(), AnsiStr("detailsactionargument"), AnsiStr())),
            "2026-03-10T11:00:00|Changed on the server");
  EXPECT_EQ(context_->conflicts, (std::vector<std::string>{"2026-03-10T11:00:00|Changed on the server"}));
  ASSERT_EQ(context_->closes.size(), 1u);
  EXPECT_EQ(context_->closes[0].time, 120);
  EXPECT_EQ(context_->closes[0].text, "");
}

// A relock answered as a lost document: with the tool gone the work is copied into "My Recovered
// Documents" and the entry ends; while the tool runs nothing changes.
// With the user context's own download context and document peers the locker's bulletin is one of
// the context's list: the rescue's "Moved" lands in it and the list shows it.
TEST_F(ServerLocks, TheRescuesMovedFeedLandsInTheDocumentsBulletinAndIsShown) {
  cxtest::LoopbackServer server(R"({"answers": {"LOCK /doc/lost": {"status": 423,
      "headers": {"X-QRN-ERRORID": "QOZ.1.1.1.505"}, "body": ""}}})");
  // Cuts the drive's two characters and turns the backslashes, so "C:\a\b" becomes "/a/b", a path
  // that std::filesystem can open.
  std::string rescue = S(KroBase::GetRescueFolder().GetName()).substr(2);
  for (char& c : rescue)
    if (c == '\\') c = '/';
  // A copy left from before would take the name, and the rescue would then choose another one than
  // the test reads.
  std::filesystem::remove_all(rescue);
  CX::ContextDocumentPeers peers(*cx_);
  CX::SetDocumentPeers(&peers);
  const std::unique_ptr<CX::IDownloadContext> context = CX::MakeDownloadContext(cx_);
  CX::DocEntry entry = Entry(server.Url("/doc/lost"), "lost.qivnotype");
  // With 0 instead of the fixed id the bulletin has to come from the context's own list.
  entry.bulletin.id = 0;
  work_.Write("lost.qivnotype", "unsaved work");
  entry.lockToken = AnsiStr("opaquelocktoken:118");
  entry.execProcess = static_cast<uint64_t>(getpid());
  entry.execWindow = 0x7777;  // the tool's window is gone
  // Called directly rather than through the Relock helper, which would pass the recording context.
  const HRESULT relocked = CX::StartRelock(false, nullptr, context.get(), AnsiStr("onRelocked"), *transaction_, entry,
                                           KroBase::WsContext(entry.domainHref, kUser));
  // The peers are a local object, so they are unregistered before the first fatal assertion can
  // leave the function.
  CX::SetDocumentPeers(nullptr);
  ASSERT_EQ(relocked, S_OK);
  EXPECT_EQ(Read(rescue + "/lost.qivnotype"), "unsaved work");

  CX::BulletinWin& list = cx_->GetBulletins();
  std::vector<CX::BulletinEntry> removed;
  bool redraw = false, count = false, title = false;
  list.CollectShown(removed, redraw, count, title);
  ASSERT_EQ(list.GetShown().size(), 1u);
  const CX::BulletinEntry& shown = list.GetShown().front();
  EXPECT_EQ(S(shown.title), "Quarterly report");
  EXPECT_EQ(S(shown.GetShownText()), "Moved");
  // The rescue is fed as a warning, although the work was saved, because the document's place has
  // changed.
  EXPECT_TRUE(shown.warning);
  EXPECT_NE(S(shown.GetDetailTextA()).find("\"Quarterly report\": Moved to \""), std::string::npos)
      << S(shown.GetDetailTextA());
  EXPECT_EQ(shown.countdown, 121);
}

// One entry is relocked twice against the same refusal, and only the state of the tool's window
// changes in between. Two more entries then cover a name that is already taken and a project
// folder.
TEST_F(ServerLocks, ARelockOfALostDocumentRescuesTheWorkOnlyWhenTheToolIsGone) {
  cxtest::LoopbackServer server(R"({"answers": {"LOCK /doc/lost": {"status": 423,
      "headers": {"X-QRN-ERRORID": "QOZ.1.1.1.505"}, "body": ""}}})");
  std::string rescue = S(KroBase::GetRescueFolder().GetName()).substr(2);
  for (char& c : rescue)
    if (c == '\\') c = '/';
  std::filesystem::remove_all(rescue);

  CX::DocEntry entry = Entry(server.Url("/doc/lost"), "lost.qivnotype");
  work_.Write("lost.qivnotype", "unsaved work");
  entry.lockToken = AnsiStr("opaquelocktoken:118");
  entry.execProcess = static_cast<uint64_t>(getpid());  // the tool still runs
  // S_OK is the outcome of starting the request; the server's 423 shows itself in the checks that
  // follow.
  ASSERT_EQ(Relock(entry), S_OK);
  EXPECT_TRUE(entry.GetActiveKey().IsKey());
  EXPECT_TRUE(std::filesystem::exists(HostOf(entry.file)));
  EXPECT_FALSE(std::filesystem::exists(rescue + "/lost.qivnotype"));
  // Exactly one line, with the display name and the HTTP status, is all that the refusal leaves
  // behind while the tool is there.
  EXPECT_EQ(cxtest::CountTraceLines("[ZORELIO]DocumentRelocker: [Quarterly report] under tool control while server "
                                    "returned 423"),
            1u);

  // The entry can be used again because the first relock did not finalize it.
  entry.execWindow = 0x7777;  // its window is gone
  ASSERT_EQ(Relock(entry), S_OK);
  EXPECT_EQ(Read(rescue + "/lost.qivnotype"), "unsaved work");
  EXPECT_FALSE(entry.GetActiveKey().IsKey());
  EXPECT_FALSE(std::filesystem::exists(HostOf(entry.file)));
  ASSERT_FALSE(context_->feeds.empty());
  EXPECT_EQ(context_->feeds.back().text, "Moved");
  EXPECT_TRUE(context_->feeds.back().warning);
  EXPECT_NE(context_->feeds.back().details.find("\"Quarterly report\": Moved to \""), std::string::npos)
      << context_->feeds.back().details;
  EXPECT_NE(context_->feeds.back().details.find("lost.qivnotype"), std::string::npos);

  // A second rescue of the same name never overwrites the first; a project folder comes whole.
  CX::DocEntry again = Entry(server.Url("/doc/lost"), "lost.qivnotype");
  // The first rescue ended with the work file deleted, so it is written anew, with other content
  // to tell the two copies apart.
  work_.Write("lost.qivnotype", "later work");
  again.lockToken = AnsiStr("opaquelocktoken:118");
  again.execWindow = 0x7777;
  ASSERT_EQ(Relock(again), S_OK);
  EXPECT_EQ(Read(rescue + "/lost.qivnotype"), "unsaved work");
  size_t copies = 0;
  for (const auto& item : std::filesystem::directory_iterator(rescue)) copies += item.is_regular_file() ? 1 : 0;
  // The first copy under the plain name and the second under a free one; the check above has shown
  // that the first kept its content.
  EXPECT_EQ(copies, 2u);

  CX::DocEntry project = Entry(server.Url("/doc/lost"), "lost.qivnotype");
  project.isProject = true;
  project.projectFile = ".";
  // The folder's name ends in ".zip" although it is a directory, so the rescue has to go by what
  // is on disk and not by the extension.
  project.file = work_.Below("[lost].zip");
  work_.Write("[lost].zip\\a.txt", "first");
  // A file one level down proves that subfolders come along.
  work_.Write("[lost].zip\\sub\\b.txt", "second");
  project.lockToken = AnsiStr("opaquelocktoken:118");
  project.execWindow = 0x7777;
  ASSERT_EQ(Relock(project), S_OK);
  std::string listing;
  for (const auto& item : std::filesystem::recursive_directory_iterator(rescue)) listing += item.path().string() + "\n";
  // The listing of the rescue folder is printed on failure, to show under which name the files
  // ended up.
  EXPECT_EQ(Read(rescue + "/[lost].zip/a.txt"), "first") << listing;
  EXPECT_EQ(Read(rescue + "/[lost].zip/sub/b.txt"), "second");
  EXPECT_FALSE(project.GetActiveKey().IsKey());
  EXPECT_FALSE(std::filesystem::exists(HostOf(project.file)));
  std::filesystem::remove_all(rescue);
}

}  // namespace
