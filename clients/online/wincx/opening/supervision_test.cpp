// The supervision of active documents: which documents a user context takes, and the decisions of
// one round from the registry's stamps on the layer's frozen clock. The upload start and the tool
// threads are recorded; relocks and unlocks go to the loopback server, which refuses them.
#include "clients/online/wincx/opening/supervision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/worktests.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/toolpolicy.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/etc/davcli/testing/davnginx.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

// Checks the supervision through three fixtures that work on the registry under private places,
// which this static initialiser sets up before the tests run. DocumentsOfUser writes keys and
// looks at which ones are listed. Supervision writes operation stamps by hand, moves the frozen
// clock up to a limit, runs a round and reads the trace, the recorders and the registry.
// SupervisedEdit takes one document through load, edit, upload and release against a WebDAV
// server. Each fixture removes the active documents before and after a test, since a round would
// take up leftovers.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using worktest::Plus;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const AnsiStr kUser("supervised");

// ---- The documents of a user ----

class DocumentsOfUser : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    CX::ActiveDocumentsRoot().RemoveKey();
  }
  void TearDown() override {
    CX::ActiveDocumentsRoot().RemoveKey();
    QivTest::TempFiles::TearDown();
  }
  // A key as another client process leaves it: "Url", "UserId" (none when empty), this build's scope.
  static std::string Key(const std::string& url, const std::string& user) {
    const CX::WsidReference reference(false, AnsiStr(url.c_str()), AnsiStr(user.c_str()));
    // Registered through the production code, so the key carries this build's scope. The user is
    // taken away afterwards, which leaves a key like one that was stored without it.
    CX::DocEntry entry(AnsiStr("edit"), reference);
    entry.RegisterActiveDocument();
    if (user.empty()) entry.GetActiveKey().RemoveKey(AnsiStr("UserId"));
    return S(entry.keyName);
  }
  static std::vector<std::string> Found(const char* server, const char* user) {
    CX::DocEntryList list;
    CX::GetDocumentsOfUser(list, AnsiStr(server), AnsiStr(user));
    std::vector<std::string> keys;
    for (const auto& entry : list) keys.push_back(S(entry->keyName));
    return keys;
  }
};

// The keys probe the prefix rule: inPath and inQuery contain the server's address, but not at the
// start, and longerHost begins with the server's name yet fails on the slash that closes the
// filter. The address in capitals still counts.
TEST_F(DocumentsOfUser, ScopeServerAndUserDecideWhichKeysAreTaken) {
  const std::string mine = Key("http://dms.example/doc/a?mx=QOZ.1.1001.1.1", "anna");
  const std::string otherUser = Key("http://dms.example/doc/b?mx=QOZ.1.1001.1.2", "bert");
  const std::string noUser = Key("http://dms.example/doc/c?mx=QOZ.1.1001.1.3", "");
  const std::string upper = Key("HTTP://DMS.Example/doc/d?mx=QOZ.1.1001.1.4", "anna");
  const std::string inPath = Key("http://evil.example/http://dms.example/doc/e?mx=QOZ.1.1001.1.5", "anna");
  const std::string inQuery = Key("http://evil.example/doc?u=http://dms.example/f", "anna");
  const std::string longerHost = Key("http://dms.example.evil/doc/g?mx=QOZ.1.1001.1.7", "anna");
  const std::string foreign = Key("http://dms.example/doc/h?mx=QOZ.1.1001.1.8", "anna");
  // Another build's key: its scope names another product.
  CX::ActiveDocumentsRoot().Append(AnsiStr(foreign.c_str())).Write(AnsiStr("Scope"), AnsiStr("another-build"));

  // The same filter with and without its closing slash must give the same keys. noUser appears for
  // every user of this server, as a key without a user passes the user filter, but not for another
  // server.
  struct Case {
    const char* server;
    const char* user;
    std::vector<std::string> keys;
  } cases[] = {
      {"http://dms.example/", "anna", {mine, noUser, upper}},
      {"http://dms.example", "anna", {mine, noUser, upper}},
      {"http://DMS.EXAMPLE/", "anna", {mine, noUser, upper}},
      {"http://dms.example/", "bert", {otherUser, noUser}},
      {"http://dms.example/", "", {mine, otherUser, noUser, upper}},
      {"http://elsewhere.example/", "anna", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.user);
    std::vector<std::string> found = Found(c.server, c.user);
    std::sort(found.begin(), found.end());
    std::vector<std::string> wanted = c.keys;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(found, wanted);
  }
  // Without a server filter every key of this build is taken, the foreign one never.
  std::vector<std::string> all = Found("", "anna");
  // With the server filter off, the three addresses rejected above pass, which shows that it was
  // the prefix and nothing else that kept them out.
  EXPECT_EQ(std::count(all.begin(), all.end(), foreign), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), inPath), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), inQuery), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), longerHost), 1);
}

TEST_F(DocumentsOfUser, AnEntryIsLoadedWholeWithTheContentKeyOfAnEncryptedOne) {
  const std::string url = "http://dms.example/doc/sealed?mx=QOZ.1.1001.1.9";
  const std::string key = Key(url, "anna");
  Registry stored = CX::ActiveDocumentsRoot().Append(AnsiStr(key.c_str()));
  stored.Write(AnsiStr("Name"), AnsiStr("Sealed"));
  stored.Write(AnsiStr("LockToken"), AnsiStr("opaquelocktoken:1"));
  stored.Write(AnsiStr("Encrypted"), AnsiStr("true"));
  ASSERT_TRUE(CXHttp::WriteServiceCredential(AnsiStr(url.c_str()), AnsiStr("anna"), AnsiStr("content-key"), 0));
  CX::DocEntryList list;
  CX::GetDocumentsOfUser(list, AnsiStr("http://dms.example/"), AnsiStr("anna"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(S(list[0]->name), "Sealed");
  EXPECT_EQ(S(list[0]->lockToken), "opaquelocktoken:1");
  EXPECT_EQ(S(list[0]->encryptionKeyRef), "content-key");

  // A credential of another user is not this entry's key.
  ASSERT_TRUE(CXHttp::WriteServiceCredential(AnsiStr(url.c_str()), AnsiStr("bert"), AnsiStr("not-hers"), 0));
  // GetDocumentsOfUser appends, so without this the first entry would still be at index 0 with the
  // old key.
  list.clear();
  CX::GetDocumentsOfUser(list, AnsiStr("http://dms.example/"), AnsiStr("anna"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(S(list[0]->encryptionKeyRef), "");
  // The fixture clears just the active documents, so the credential is removed here.
  CXHttp::DeleteServiceCredential(AnsiStr(url.c_str()));
}

// ---- One round ----

class RecordingFollowUps final : public CX::IDownloadFollowUps {
 public:
  // Writes no stamp, so after a recorded upload the next round still sees the old state of the
  // operation. A record is the use case, a blank and the key name; the 30 in the expectations is
  // kUsecaseUpload.
  HRESULT StartUpload(bool, const CXCommon::FileOwnerKey*, CX::IDownloadContext*, const AnsiStr&, const AnsiStr&,
                      const AnsiStr&, const Monitoring::MonTransaction&, int32_t usecase, const CX::DocEntry& entry,
                      const KroBase::WsContext&) override {
    std::lock_guard<std::mutex> hold(lock);
    uploads.push_back(std::to_string(usecase) + " " + S(entry.keyName));
    return S_OK;
  }
  std::mutex lock;
  std::vector<std::string> uploads;
};

class RecordingTools final : public CX::IOpeningPeers {
 public:
  // Exec and Track end here; start tells them apart and is recorded as execute or attach. No
  // thread is started and no tracking stamp is written, so the tests set the stamps themselves.
  HRESULT StartToolThread(CX::IUserContextMain&, const Monitoring::MonTransaction&, AnsiStr&, const CX::DocEntry& entry,
                          bool start) override {
    std::lock_guard<std::mutex> hold(lock);
    threads.push_back(std::string(start ? "execute " : "attach ") + S(entry.keyName));
    return S_OK;
  }
  IOleCommandTarget* CreateTrackedDocument(CX::IUserContextMain*, const CX::DocEntry&, bool) override { return nullptr; }
  void CloseBulletin(CX::IUserContextMain*, uint32_t, uint32_t, const AnsiStr&) override {}
  HRESULT PrepareOpenProject(CX::DocEntry&, AnsiStr&) override { return S_FALSE; }
  HRESULT AddOfficeDataSource(AnsiStr&, CX::DocEntry&) override { return S_OK; }
  HRESULT UpdateRibbonConfig(AnsiStr&, const QivGuiBase::Val&, const AnsiStr&, const AnsiStr&) override { return S_OK; }
  std::mutex lock;
  std::vector<std::string> threads;
};

// Runs rounds on hand-made stamps. Nothing waits for real time: the clock stands still until a
// test advances it, so a limit can be met to the second.
class Supervision : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // The HTTP layer is set up once per process; the static keeps the result, which is checked
    // again for each test.
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::ActiveDocumentsRoot().RemoveKey();
    // The two paths match the names given to Entry in the tests below: the unlock of stuck and the
    // lock of locked get status 500, which leaves a failed stamp for the next round.
    server_ = std::make_unique<cxtest::LoopbackServer>(
        R"({"answers": {"UNLOCK /doc/stuck": {"status": 500}, "LOCK /doc/locked": {"status": 500}}})");
    // Known only now, as the address comes from the server just started. It ends in a slash, and
    // Entry builds its addresses on it.
    kServer = AnsiStr(server_->Url("/").c_str());
    KroBase::GetCXRegistry(kServer, kUser).RemoveKey();
    // Any program may open the work files.
    CX::ToolPolicyKey().Write(AnsiStr(), AnsiStr("Security"), AnsiStr("Black"));
    cx_ = CX::QrnUserContext::Create(kServer, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(kServer, kUser));
    // Plain pointers to members of this fixture, so TearDown has to take them back before the
    // fixture goes.
    CX::SetDownloadFollowUps(&followUps_);
    CX::SetOpeningPeers(&tools_);
    CX::TrackHttpOperationThreads(true);
  }
  void TearDown() override {
    // Waits first: a running operation may still use the context, the recorders and the server,
    // which are taken down below.
    CX::WaitForHttpOperationThreads();
    CX::TrackHttpOperationThreads(false);
    CX::SetOpeningPeers(nullptr);
    CX::SetDownloadFollowUps(nullptr);
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(kServer, kUser).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    CX::ToolPolicyKey().RemoveKey();
    server_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivTest::TempFiles::TearDown();
  }

  // An edit entry of this server and user with its work file, read a minute before the clock's now;
  // owned by this process unless told otherwise.
  CX::DocEntry Entry(const char* name, bool dirty) {
    const std::string url = std::string(kServer.GetStr()) + "doc/" + name + "?mx=QOZ.1.1001.1.1180" +
                            std::to_string(++number_);
    CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr(url.c_str()), kUser));
    entry.AssignDocumentName(AnsiStr(name), AnsiStr("txt"), AnsiStr(name));
    entry.file = work_.Write(std::string(name) + ".txt", "content");
    entry.hostProcess = GetCurrentProcessId();
    entry.RegisterActiveDocument();
    entry.readAt = Plus(CXTest::FrozenClock::LocalNow(), -60);
    // Brings the time set after the registration into the key, where the round reads it.
    entry.SetFlags(CX::kDocGroupReadAt | CX::kDocGroupHostProcess);
    // The entry was read 60 s ago. A file time 30 s ago lies after that and counts as a change
    // still to be uploaded; one 120 s ago lies before it and counts as clean. readAt is local time
    // and the file time universal, hence the two clocks.
    worktest::Touch(entry.file, Plus(worktest::UniversalNow(), dirty ? -30 : -120));
    return entry;
  }
  static CX::IOOperation Operation(const CX::DocEntry& entry, const char* name) {
    return CX::IOOperation(AnsiStr(name), entry.keyName, entry.objectKey);
  }
  // Rewrites a stamp's process (another client process's stamp) or count.
  static void SetStampValue(const CX::DocEntry& entry, const char* operation, const char* stamp, const char* name,
                            unsigned long long value) {
    // Append moves the key down step by step: entry, operation, stamp. The count is written as
    // unsigned and the process as unsigned long long, as the overload of Write follows the
    // argument's type. A failed assertion leaves just this helper, not the test.
    Registry key = CX::ActiveDocumentsRoot();
    key.Append(entry.keyName).Append(AnsiStr(operation)).Append(AnsiStr(stamp));
    if (std::string(name) == "count")
      ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr(name), static_cast<unsigned>(value), true));
    else
      ASSERT_TRUE(key.Write(AnsiStr(""), AnsiStr(name), value, true));
  }
  static std::string Item(const CX::DocEntry& entry, const char* name) {
    return S(CX::ActiveDocumentsRoot().Append(entry.keyName).Read(AnsiStr(name), AnsiStr("(none)")));
  }
  // Waits for the operations the round started, so their outcome is stamped before the test looks
  // or runs the next round.
  bool Round() {
    const bool result = CX::SuperviseActiveDocuments(*cx_);
    CX::WaitForHttpOperationThreads();
    return result;
  }
  size_t Uploads() {
    std::lock_guard<std::mutex> hold(followUps_.lock);
    return followUps_.uploads.size();
  }
  // Counts over the whole test, since the lines are cleared only in SetUp; a repeated start
  // therefore raises the number rather than giving 1 again.
  static size_t Traced(const std::string& part) { return cxtest::CountTraceLines(part); }

  CXTest::FrozenClock clock_{datetime{2026, 3, 10, 12, 0, 0}};
  worktest::WorkFolder work_{"supervision"};
  std::unique_ptr<cxtest::LoopbackServer> server_;
  AnsiStr kServer;
  CX::QrnUserContext* cx_ = nullptr;
  RecordingFollowUps followUps_;
  RecordingTools tools_;
  int number_ = 0;
  const uint64_t otherProcess_ = static_cast<uint64_t>(getpid()) + 100000;
};

TEST_F(Supervision, WithoutDocumentsTheRoundSaysSoAtOnce) {
  EXPECT_FALSE(Round());
  // A document of another server does not count.
  CX::DocEntry foreign(AnsiStr("edit"),
                       CX::WsidReference(false, AnsiStr("http://127.0.0.2:9/doc/x?mx=QOZ.1.1001.1.9"), kUser));
  foreign.AssignDocumentName(AnsiStr("x"), AnsiStr("txt"), AnsiStr("x"));
  foreign.RegisterActiveDocument();
  EXPECT_FALSE(Round());
  EXPECT_TRUE(followUps_.uploads.empty());
}

TEST_F(Supervision, AFailedUploadIsRetriedAfterThirtySeconds) {
  const CX::DocEntry entry = Entry("retry", true);
  // The failure is stamped at the frozen start time, and the document has changes but no tracking
  // stamp, so only the failed row's 30 s decide: at 20 and 29 s the gate stays shut, at 30 s it
  // opens.
  Operation(entry, "upload").Start();
  Operation(entry, "upload").Finish(E_FAIL, AnsiStr("server down"));
  CXTest::FrozenClock::AdvanceSeconds(20);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Uploads(), 0u) << "20 s after the failure the upload waits";
  EXPECT_GT(Traced("/upload/HAS_FAILED|retry mode"), 0u);
  CXTest::FrozenClock::AdvanceSeconds(9);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Uploads(), 0u);
  CXTest::FrozenClock::AdvanceSeconds(1);
  ASSERT_TRUE(Round());
  EXPECT_EQ(followUps_.uploads, std::vector<std::string>{"30 " + S(entry.keyName)});
  EXPECT_GT(Traced("|upload started"), 0u);
}

TEST_F(Supervision, AnUploadLeftRunningByAnotherProcessRestartsAtOnceByThisOneAfter2700Seconds) {
  // A foreign unfinished upload takes the reattach row with a minimum of 0, so it opens without
  // the clock moving.
  const CX::DocEntry theirs = Entry("theirs", true);
  Operation(theirs, "upload").Start();
  SetStampValue(theirs, "upload", "Started", "process", otherProcess_);
  ASSERT_TRUE(Round());
  EXPECT_EQ(followUps_.uploads, std::vector<std::string>{"30 " + S(theirs.keyName)});
  EXPECT_GT(Traced("/upload/NOT_STOPPED|re-attach mode"), 0u);

  CX::ActiveDocumentsRoot().RemoveKey();
  followUps_.uploads.clear();
  const CX::DocEntry mine = Entry("mine", true);
  Operation(mine, "upload").Start();
  // The own upload falls under waitHere: 2699 s is below the 2700 s minimum, one second more
  // reaches it.
  CXTest::FrozenClock::AdvanceSeconds(2699);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Uploads(), 0u) << "this process's own upload may still be running";
  EXPECT_GT(Traced("/upload/NOT_STOPPED|wait mode"), 0u);
  CXTest::FrozenClock::AdvanceSeconds(1);
  ASSERT_TRUE(Round());
  EXPECT_EQ(followUps_.uploads, std::vector<std::string>{"30 " + S(mine.keyName)});
}

TEST_F(Supervision, AnUnlockStartedSixtyOneTimesIsGivenUpAndTheEntryCleanedUp) {
  CX::DocEntry entry = Entry("stuck", false);
  entry.lockToken = AnsiStr("opaquelocktoken:stuck");
  entry.SetFlags(CX::kDocGroupLockToken);
  // Tracking has ended and the file is clean, so DecideTool asks for a cleanup, and the token
  // turns that into an unlock.
  Operation(entry, "tooltracking").Start();
  Operation(entry, "tooltracking").Finish(S_OK, AnsiStr(""));
  Operation(entry, "unlock").Start();
  Operation(entry, "unlock").Finish(E_FAIL, AnsiStr("refused"));
  // Saves sixty real starts. The limit is tested with greater than, so 60 passes and 61 does not.
  SetStampValue(entry, "unlock", "Started", "count", 60);
  CXTest::FrozenClock::AdvanceSeconds(10);
  // Sixty starts: one more is allowed.
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|unlock started"), 1u);
  EXPECT_EQ(Operation(entry, "unlock").GetStartCount(), 61u);
  EXPECT_EQ(Item(entry, "Url").empty(), false);

  // The server refused it; ten seconds later the sixty-second start is refused.
  CXTest::FrozenClock::AdvanceSeconds(10);
  // The refused start has left a new failed stamp, so another 10 s are needed before Gate looks at
  // the count. With 61 it raises the cleanup, and FinalizeDocument runs in the same round.
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|unlock started"), 1u) << "no further unlock";
  EXPECT_GT(Traced("/unlock/HAS_FAILED|no-retry mode"), 0u);
  EXPECT_GT(Traced("/tooltracking/HAS_SUCCEEDED|cleanup invoked"), 0u);
  EXPECT_FALSE(CX::ActiveDocumentsRoot().Append(entry.keyName).IsKey()) << "the entry is gone";
  EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(entry.file)));
  EXPECT_FALSE(Round());
}

TEST_F(Supervision, AToolStartLeftRunningByAnEndedHostFailsAsOrphaned) {
  // Has changes on purpose: a clean entry with a failed tool start would be cleaned up in the same
  // round, and there would be no key left to look at.
  CX::DocEntry entry = Entry("orphan", true);
  entry.hostProcess = otherProcess_;
  entry.SetFlags(CX::kDocGroupHostProcess);
  Operation(entry, "toolexecution").Start();
  // Start stamps this process, so the number is changed afterwards to that of the ended host.
  SetStampValue(entry, "toolexecution", "Started", "process", otherProcess_);
  CXTest::FrozenClock::AdvanceSeconds(1);
  ASSERT_TRUE(Round());
  datetime date{};
  uint64_t process = 0;
  EXPECT_EQ(Operation(entry, "toolexecution").GetState(date, process, true), CX::IOOperation::HAS_FAILED);
  Registry failed = CX::ActiveDocumentsRoot();
  failed.Append(entry.keyName).Append(AnsiStr("toolexecution")).Append(AnsiStr("Failed"));
  EXPECT_EQ(S(failed.Read(AnsiStr(""), AnsiStr("message"), AnsiStr(""))), "left orphaned by monitoring process");
  EXPECT_GT(Traced("/toolexecution/NOT_STOPPED|old process stopped while executing tool"), 0u);
  // The document is this process's now.
  EXPECT_EQ(Item(entry, "HostProcess"), std::to_string(GetCurrentProcessId()));
  EXPECT_EQ(Item(entry, "HostInstance"), std::to_string(reinterpret_cast<uint64_t>(cx_)));
  EXPECT_GT(Traced("|new process ["), 0u);
}

TEST_F(Supervision, APendingActivationOfAGoneToolTrackedByAPreviousProcessExecutesItAgain) {
  const CX::DocEntry entry = Entry("again", false);
  // No tool process was given to the entry, so it counts as not running.
  Operation(entry, "tooltracking").Start();
  SetStampValue(entry, "tooltracking", "Started", "process", otherProcess_);
  ASSERT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("pending")));
  ASSERT_TRUE(Round());
  EXPECT_EQ(tools_.threads, std::vector<std::string>{"execute " + S(entry.keyName)});
  EXPECT_GT(Traced("|not running|activation pending|tracked by previous process|re-executing"), 0u);
  // The request is used up, so the next round won't execute the tool again.
  EXPECT_EQ(S(CX::RegReadActivation(entry.keyName)), "executed");

  // Tracked by this process, the same request waits for its tracking thread.
  tools_.threads.clear();
  // The tracking stamp stayed open, as the recorder starts no thread, so changing its process is
  // enough to reach the other branch.
  SetStampValue(entry, "tooltracking", "Started", "process", GetCurrentProcessId());
  ASSERT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("pending")));
  ASSERT_TRUE(Round());
  EXPECT_TRUE(tools_.threads.empty());
  EXPECT_GT(Traced("|not running|tracked by this process|activation pending|wait for tracking thread to finish"), 0u);
}

TEST_F(Supervision, TheLockIsRenewedOnceLessThanHalfOfItsTimeIsLeft) {
  CX::DocEntry entry = Entry("locked", false);
  entry.lockToken = AnsiStr("opaquelocktoken:held");
  // A timeout of 60 s gives a half of 30: after 29 s 31 are left and nothing happens, after 31 s
  // 29 are left and the renewal is due.
  entry.RegisterLock(entry.lockToken, 60);
  // Tracked by this process: the tool runs, nothing is to be cleaned up.
  Operation(entry, "tooltracking").Start();
  CXTest::FrozenClock::AdvanceSeconds(29);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|relock started"), 0u) << "31 of 60 seconds are left";
  CXTest::FrozenClock::AdvanceSeconds(2);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|relock started"), 1u) << "29 of 60 seconds are left";
  EXPECT_GT(Traced("/relock/NOT_STARTED|initial mode"), 0u);
  // The server refused the renewal: it is tried again after 30 s.
  CXTest::FrozenClock::AdvanceSeconds(29);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|relock started"), 1u);
  // Now 30 s have passed since the refusal and 61 s since the lock was registered. It has lapsed
  // by then, which IsRelockDue still counts as due.
  CXTest::FrozenClock::AdvanceSeconds(1);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|relock started"), 2u);
  EXPECT_TRUE(followUps_.uploads.empty());
}

TEST_F(Supervision, ACleanDocumentWhoseToolEndedIsFinalizedWithoutAToken) {
  const CX::DocEntry entry = Entry("done", false);
  Operation(entry, "tooltracking").Start();
  Operation(entry, "tooltracking").Finish(S_OK, AnsiStr(""));
  // There is no token, so the cleanup isn't put off for an unlock and one round is enough.
  ASSERT_TRUE(Round());
  EXPECT_GT(Traced("|not tracked and clean|cleanup pending"), 0u);
  EXPECT_FALSE(CX::ActiveDocumentsRoot().Append(entry.keyName).IsKey());
  EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(entry.file)));
  EXPECT_FALSE(Round());
}

// ---- The whole road: load, edit, upload, release ----

const std::string kUnoEdit = QIV_SOURCE_DIR "/clients/online/wincx/testing/data/unoedit.py";

// Another client's LOCK straight to the server: its HTTP status.
int OtherClientLocks(const std::string& url) {
  // The body goes through a pipe into curl, which drops the answer and prints only the status
  // code. A lock that is granted is a real one, asked for 30 s, so a call that may succeed belongs
  // at the end of a test.
  const std::string command = "printf '%s' '<?xml version=\"1.0\"?><lockinfo xmlns=\"DAV:\"><lockscope><exclusive/>"
                              "</lockscope><locktype><write/></locktype><owner>another</owner></lockinfo>' | curl -s "
                              "-o /dev/null -w '%{http_code}' -X LOCK -H 'Timeout: Second-30' -H 'Content-Type: text/xml' "
                              "--data-binary @- '" + url + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[16] = {};
  const size_t got = fread(buffer, 1, sizeof buffer - 1, pipe);
  pclose(pipe);
  return got > 0 ? std::atoi(buffer) : -1;
}

// The tool of the document as its tracking thread will see it: the tool starts and is tracked, the
// office suite edits and saves the work file, and tracking ends when the test closes the tool.
class EditingTool final : public CX::IOpeningPeers {
 public:
  explicit EditingTool(std::string profile) : profile_(std::move(profile)) {}
  // Destroying a joinable std::thread ends the program, so the thread is joined first.
  ~EditingTool() override { Close(); }
  HRESULT StartToolThread(CX::IUserContextMain&, const Monitoring::MonTransaction&, AnsiStr&, const CX::DocEntry& entry,
                          bool start) override {
    if (!start || thread_.joinable()) return E_UNEXPECTED;
    // The thread outlives this call, and the caller's entry may be gone by then.
    const CX::DocEntry copy(entry);
    thread_ = std::thread([this, copy] {
      const CX::IOOperation execution(AnsiStr("toolexecution"), copy.keyName, copy.objectKey);
      // The stamps follow the order that the supervision expects: execution finished, then
      // tracking open. A round in between finds a stamp made by this process and work data
      // present, and leaves the entry alone.
      execution.Start();
      execution.Finish(S_OK, AnsiStr(""));
      const CX::IOOperation tracking(AnsiStr("tooltracking"), copy.keyName, copy.objectKey);
      tracking.Start();
      const std::string command =
          "/usr/bin/python3 '" + kUnoEdit + "' edit '" + worktest::HostOf(copy.file) + "' '" + profile_ + "'";
      saved_.set_value(std::system(command.c_str()));
      // Keeps tracking open after the save, so the rounds see a tool still at work until Close.
      closed_.get_future().wait();
      tracking.Finish(S_OK, AnsiStr(""));
    });
    return S_OK;
  }
  IOleCommandTarget* CreateTrackedDocument(CX::IUserContextMain*, const CX::DocEntry&, bool) override { return nullptr; }
  void CloseBulletin(CX::IUserContextMain*, uint32_t, uint32_t, const AnsiStr&) override {}
  HRESULT PrepareOpenProject(CX::DocEntry&, AnsiStr&) override { return S_FALSE; }
  HRESULT AddOfficeDataSource(AnsiStr&, CX::DocEntry&) override { return S_OK; }
  HRESULT UpdateRibbonConfig(AnsiStr&, const QivGuiBase::Val&, const AnsiStr&, const AnsiStr&) override { return S_OK; }

  bool Started() const { return thread_.joinable(); }
  // The office suite's exit code once it saved.
  int WaitForSave() { return savedFuture_.get(); }
  // Can be called again, as the test, TearDown and the destructor do: a promise may be set only
  // once, hence closedSet_, and a joined thread is no longer joinable. An edit still running is
  // waited for.
  void Close() {
    if (!thread_.joinable()) return;
    if (!closedSet_) {
      closedSet_ = true;
      closed_.set_value();
    }
    thread_.join();
  }

 private:
  std::string profile_;
  std::thread thread_;
  std::promise<int> saved_;
  // Declared after saved_, as members are initialised in the order of their declaration.
  std::future<int> savedFuture_ = saved_.get_future();
  std::promise<void> closed_;
  bool closedSet_ = false;
};

// Joins the real parts: nginx holds the document, the loopback server stands in front of it and
// records the client's requests, and EditingTool does the work of the tool. The follow-ups are not
// replaced here, so uploads are really sent.
class SupervisedEdit : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::ActiveDocumentsRoot().RemoveKey();
    // The document as the server first has it, written by the office suite.
    std::filesystem::create_directories(Path("profile"));
    const std::string first = Path("first.odt");
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + kUnoEdit + "' create '" + first + "' '" + Path("profile") + "'").c_str()), 0);
    nginx_ = std::make_unique<QivDavCli::Testing::DavNginx>(
        std::vector<std::pair<std::string, std::string>>{{"doc/report.odt", QivTest::ReadHostFile(first)}}, true);
    ASSERT_TRUE(nginx_->Running());
    server_ = std::make_unique<cxtest::LoopbackServer>("", false, nginx_->Url(""));
    url_ = AnsiStr(server_->Url("/").c_str());
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    CX::ToolPolicyKey().Write(AnsiStr(), AnsiStr("Security"), AnsiStr("Black"));
    AssociateWriter();
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, kUser));
    tool_ = std::make_unique<EditingTool>(Path("profile"));
    CX::SetOpeningPeers(tool_.get());
    CX::TrackHttpOperationThreads(true);
  }
  void TearDown() override {
    // The tool thread waits for Close, so it is released first, and the peers are taken back
    // before the tool is freed. The null tests matter when SetUp stopped early, as TearDown still
    // runs then.
    if (tool_) tool_->Close();
    CX::WaitForHttpOperationThreads();
    CX::TrackHttpOperationThreads(false);
    CX::SetOpeningPeers(nullptr);
    tool_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    CX::ToolPolicyKey().RemoveKey();
    // The environment belongs to the whole process, so later tests would otherwise see these
    // folders.
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"}) unsetenv(name);
    server_.reset();
    nginx_.reset();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    QivTest::TempFiles::TearDown();
  }
  // Text documents have a program of their own; the stand-in tool does its work.
  void AssociateWriter() {
    // QIVPLAT_HOME has to be set by now. The folder is emptied first, so an association from an
    // earlier run can't decide.
    const std::string root = std::string(std::getenv("QIVPLAT_HOME")) + "/supervised";
    std::filesystem::remove_all(root);
    for (const char* dir : {"/share/mime", "/share/applications", "/config", "/none"})
      std::filesystem::create_directories(root + dir);
    setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
    // An empty folder in place of the system's, so programs installed on the machine don't take
    // part.
    setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    QivTest::WriteHostFile(root + "/share/mime/globs2", "50:application/vnd.oasis.opendocument.text:*.odt\n");
    QivTest::WriteHostFile(root + "/share/applications/qiv-writer.desktop",
                           "[Desktop Entry]\nType=Application\nName=writer\nExec=/bin/true %f\n"
                           "MimeType=application/vnd.oasis.opendocument.text;\n");
    const std::string command = "XDG_CONFIG_HOME='" + root + "/config' XDG_DATA_HOME='" + root +
                                "/share' xdg-mime default qiv-writer.desktop application/vnd.oasis.opendocument.text";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void Load(const std::string& url) {
    KVMapHolder holder("{\"method\":\"DocLoad\",\"indata\":{\"url\":\"" + url +
                       "\",\"basename\":\"report\",\"extension\":\"odt\",\"displayname\":\"Report\","
                       "\"options\":\"edit\"}}");
    QivGuiBase::Val out, fail;
    CX::NativeArgs args{holder.request, holder.indata, out, fail};
    Monitoring::MonTransaction transaction(0, cx_->GetWsContext(), nullptr);
    cx_->MsgSend_DocLoad(args, transaction);
  }
  struct KVMapHolder {
    explicit KVMapHolder(const std::string& json)
        : request(cxtest::ParseRequest(json)), indata(request.GetPtr(AnsiStr("indata"))->GetDic()) {}
    QivGuiBase::KVMap request;
    QivGuiBase::KVMap indata;
  };
  // What the server holds now, compared byte for byte with the file.
  bool ServerHolds(const std::string& hostFile) {
    // Fetched from nginx directly, so the check doesn't show up among the requests recorded by the
    // loopback server. A failed fetch counts as not equal.
    const std::string copy = Path("served.odt");
    if (std::system(("curl -s -o '" + copy + "' '" + nginx_->Url("/doc/report.odt") + "'").c_str()) != 0) return false;
    return std::system(("cmp -s '" + copy + "' '" + hostFile + "'").c_str()) == 0;
  }
  bool Round() {
    const bool result = CX::SuperviseActiveDocuments(*cx_);
    // A started operation and the operation its end starts.
    CX::WaitForHttpOperationThreads();
    CX::WaitForHttpOperationThreads();
    return result;
  }

  const AnsiStr kUser{"editor"};
  CXTest::FrozenClock clock_{worktest::UniversalNow()};
  std::unique_ptr<QivDavCli::Testing::DavNginx> nginx_;
  std::unique_ptr<cxtest::LoopbackServer> server_;
  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
  std::unique_ptr<EditingTool> tool_;
};

// Follows one document from load to release. Another client's LOCK is the probe throughout: 423
// means that the lock is held, and only the last one may get 200.
TEST_F(SupervisedEdit, EachSaveIsUploadedUnderTheLockWhichIsRenewedAndReleasedWhenTheToolEnds) {
  const std::string document = server_->Url("/doc/report.odt?mx=QOZ.1.1001.1.118001");
  const std::string served = nginx_->Url("/doc/report.odt");
  Load(document);
  // The lock, then the download for editing, which starts the tool.
  CX::WaitForHttpOperationThreads();
  CX::WaitForHttpOperationThreads();
  ASSERT_TRUE(tool_->Started()) << "the load reached the tool";
  CX::DocEntryList entries;
  CX::GetDocumentsOfUser(entries, url_, kUser);
  ASSERT_EQ(entries.size(), 1u);
  const CX::DocEntry entry = *entries[0];
  const std::string work = worktest::HostOf(entry.file);
  ASSERT_FALSE(S(entry.lockToken).empty());
  EXPECT_EQ(entry.lockTimeout, 60u);
  EXPECT_EQ(OtherClientLocks(served), 423);

  // The office suite saves; once its change is a few seconds old, the next rounds upload it.
  ASSERT_EQ(tool_->WaitForSave(), 0);
  // Without a difference here, the check in the loop would succeed before anything was uploaded.
  ASSERT_FALSE(ServerHolds(work)) << "the save changed the document";
  CXTest::FrozenClock::Set(Plus(worktest::UniversalNow(), 10));
  bool uploaded = false;
  // Several rounds, because a round may spend itself on a relock or hold the upload back while the
  // tool is tracked. Steps of 5 s pass the 4 s that the upload gate asks for after a success.
  for (int round = 0; round < 6 && !uploaded; ++round) {
    ASSERT_TRUE(Round());
    EXPECT_EQ(OtherClientLocks(served), 423) << "round " << round;
    uploaded = ServerHolds(work);
    CXTest::FrozenClock::AdvanceSeconds(5);
  }
  EXPECT_TRUE(uploaded) << "the server holds exactly the saved bytes";
  EXPECT_GT(cxtest::CountTraceLines("|upload started"), 0u);
  // A renewal of the lock once less than half of its minute is left.
  CXTest::FrozenClock::AdvanceSeconds(31);
  ASSERT_TRUE(Round());
  EXPECT_GT(cxtest::CountTraceLines("|relock started"), 0u);
  EXPECT_EQ(OtherClientLocks(served), 423);
  // A renewal carries the lock token in an If header, which tells it apart from the LOCK that
  // first took the lock.
  size_t relocks = 0;
  for (const auto& request : server_->Requests())
    if (request.method == "LOCK" && request.Has("If")) ++relocks;
  EXPECT_GE(relocks, 1u);
  // Nothing further to upload while the tool stays.
  const size_t uploads = cxtest::CountTraceLines("|upload started");
  // Beyond the 4 s of the upload gate, so a missing upload shows that the document is clean rather
  // than that the gate is closed.
  CXTest::FrozenClock::AdvanceSeconds(5);
  ASSERT_TRUE(Round());
  EXPECT_EQ(cxtest::CountTraceLines("|upload started"), uploads);

  // The entry's content key, as an encrypted room leaves it, goes with the entry.
  const AnsiStr url(S(entry.url).c_str());
  ASSERT_TRUE(CXHttp::WriteServiceCredential(url, kUser, AnsiStr("content-key"), 0));
  entry.GetActiveKey().Write(AnsiStr("Encrypted"), AnsiStr("true"));

  // The tool ends: the lock is released, and key, files and secret are gone.
  tool_->Close();
  // A round that starts the unlock returns before the cleanup, so more than one may be needed. The
  // loop ends early when a round finds no document any more.
  for (int round = 0; round < 4 && CX::SuperviseActiveDocuments(*cx_); ++round) {
    CX::WaitForHttpOperationThreads();
    CX::WaitForHttpOperationThreads();
    CXTest::FrozenClock::AdvanceSeconds(5);
  }
  EXPECT_GT(cxtest::CountTraceLines("|unlock started"), 0u);
  EXPECT_FALSE(CX::ActiveDocumentsRoot().Append(entry.keyName).IsKey());
  EXPECT_FALSE(std::filesystem::exists(work));
  AnsiStr secret;
  EXPECT_FALSE(CXHttp::ReadServiceCredential(url, kUser, secret));
  EXPECT_FALSE(CX::SuperviseActiveDocuments(*cx_));
  bool unlocked = false;
  for (const auto& request : server_->Requests()) unlocked = unlocked || request.method == "UNLOCK";
  EXPECT_TRUE(unlocked);
  // Comes last, as this probe takes the lock itself when it is granted.
  EXPECT_EQ(OtherClientLocks(served), 200) << "the lock is free for others";
}

}  // namespace
