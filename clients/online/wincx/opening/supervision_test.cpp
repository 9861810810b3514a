// The supervision of active documents: which documents a user context takes, and the decisions of
// one round from the registry's stamps on the layer's frozen clock. The upload start and the tool
// threads are recorded; relocks and unlocks go to the loopback server, which refuses them.
#include "clients/online/wincx/opening/supervision.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/http/request/session/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/testing/frozenclock.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/documents/iooperation.h"
#include "clients/online/wincx/documents/worktests.h"
#include "clients/online/wincx/httpoperation.h"
#include "clients/online/wincx/opening/downloadcontext.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/opening/toolpolicy.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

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
  list.clear();
  CX::GetDocumentsOfUser(list, AnsiStr("http://dms.example/"), AnsiStr("anna"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(S(list[0]->encryptionKeyRef), "");
  CXHttp::DeleteServiceCredential(AnsiStr(url.c_str()));
}

// ---- One round ----

class RecordingFollowUps final : public CX::IDownloadFollowUps {
 public:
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

class Supervision : public QivTest::TempFiles {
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
    server_ = std::make_unique<cxtest::LoopbackServer>(
        R"({"answers": {"UNLOCK /doc/stuck": {"status": 500}, "LOCK /doc/locked": {"status": 500}}})");
    kServer = AnsiStr(server_->Url("/").c_str());
    KroBase::GetCXRegistry(kServer, kUser).RemoveKey();
    // Any program may open the work files.
    CX::ToolPolicyKey().Write(AnsiStr(), AnsiStr("Security"), AnsiStr("Black"));
    cx_ = CX::QrnUserContext::Create(kServer, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(kServer, kUser));
    CX::SetDownloadFollowUps(&followUps_);
    CX::SetOpeningPeers(&tools_);
    CX::TrackHttpOperationThreads(true);
  }
  void TearDown() override {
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
    entry.SetFlags(CX::kDocGroupReadAt | CX::kDocGroupHostProcess);
    worktest::Touch(entry.file, Plus(worktest::UniversalNow(), dirty ? -30 : -120));
    return entry;
  }
  static CX::IOOperation Operation(const CX::DocEntry& entry, const char* name) {
    return CX::IOOperation(AnsiStr(name), entry.keyName, entry.objectKey);
  }
  // Rewrites a stamp's process (another client process's stamp) or count.
  static void SetStampValue(const CX::DocEntry& entry, const char* operation, const char* stamp, const char* name,
                            unsigned long long value) {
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
  bool Round() {
    const bool result = CX::SuperviseActiveDocuments(*cx_);
    CX::WaitForHttpOperationThreads();
    return result;
  }
  size_t Uploads() {
    std::lock_guard<std::mutex> hold(followUps_.lock);
    return followUps_.uploads.size();
  }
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
  Operation(entry, "tooltracking").Start();
  Operation(entry, "tooltracking").Finish(S_OK, AnsiStr(""));
  Operation(entry, "unlock").Start();
  Operation(entry, "unlock").Finish(E_FAIL, AnsiStr("refused"));
  SetStampValue(entry, "unlock", "Started", "count", 60);
  CXTest::FrozenClock::AdvanceSeconds(10);
  // Sixty starts: one more is allowed.
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|unlock started"), 1u);
  EXPECT_EQ(Operation(entry, "unlock").GetStartCount(), 61u);
  EXPECT_EQ(Item(entry, "Url").empty(), false);

  // The server refused it; ten seconds later the sixty-second start is refused.
  CXTest::FrozenClock::AdvanceSeconds(10);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|unlock started"), 1u) << "no further unlock";
  EXPECT_GT(Traced("/unlock/HAS_FAILED|no-retry mode"), 0u);
  EXPECT_GT(Traced("/tooltracking/HAS_SUCCEEDED|cleanup invoked"), 0u);
  EXPECT_FALSE(CX::ActiveDocumentsRoot().Append(entry.keyName).IsKey()) << "the entry is gone";
  EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(entry.file)));
  EXPECT_FALSE(Round());
}

TEST_F(Supervision, AToolStartLeftRunningByAnEndedHostFailsAsOrphaned) {
  CX::DocEntry entry = Entry("orphan", true);
  entry.hostProcess = otherProcess_;
  entry.SetFlags(CX::kDocGroupHostProcess);
  Operation(entry, "toolexecution").Start();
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
  Operation(entry, "tooltracking").Start();
  SetStampValue(entry, "tooltracking", "Started", "process", otherProcess_);
  ASSERT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("pending")));
  ASSERT_TRUE(Round());
  EXPECT_EQ(tools_.threads, std::vector<std::string>{"execute " + S(entry.keyName)});
  EXPECT_GT(Traced("|not running|activation pending|tracked by previous process|re-executing"), 0u);
  EXPECT_EQ(S(CX::RegReadActivation(entry.keyName)), "executed");

  // Tracked by this process, the same request waits for its tracking thread.
  tools_.threads.clear();
  SetStampValue(entry, "tooltracking", "Started", "process", GetCurrentProcessId());
  ASSERT_TRUE(CX::RegRequestActivation(entry.keyName, AnsiStr("pending")));
  ASSERT_TRUE(Round());
  EXPECT_TRUE(tools_.threads.empty());
  EXPECT_GT(Traced("|not running|tracked by this process|activation pending|wait for tracking thread to finish"), 0u);
}

TEST_F(Supervision, TheLockIsRenewedOnceLessThanHalfOfItsTimeIsLeft) {
  CX::DocEntry entry = Entry("locked", false);
  entry.lockToken = AnsiStr("opaquelocktoken:held");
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
  CXTest::FrozenClock::AdvanceSeconds(1);
  ASSERT_TRUE(Round());
  EXPECT_EQ(Traced("|relock started"), 2u);
  EXPECT_TRUE(followUps_.uploads.empty());
}

TEST_F(Supervision, ACleanDocumentWhoseToolEndedIsFinalizedWithoutAToken) {
  const CX::DocEntry entry = Entry("done", false);
  Operation(entry, "tooltracking").Start();
  Operation(entry, "tooltracking").Finish(S_OK, AnsiStr(""));
  ASSERT_TRUE(Round());
  EXPECT_GT(Traced("|not tracked and clean|cleanup pending"), 0u);
  EXPECT_FALSE(CX::ActiveDocumentsRoot().Append(entry.keyName).IsKey());
  EXPECT_FALSE(std::filesystem::exists(worktest::HostOf(entry.file)));
  EXPECT_FALSE(Round());
}

}  // namespace
