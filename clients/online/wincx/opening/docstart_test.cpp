// The start of a document request: a real user context prepares real entries (files, the layer's
// registry) and starts their first operation. Which operation, with which code, is recorded where the
// starts are chosen; the LOCK of an edit goes through the context's WebDAV verbs to the loopback
// server.
#include "clients/online/wincx/opening/docstart.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/base/documents/activitytexts.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/base/documents/iooperation.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/opening/lockers.h"
#include "clients/online/wincx/opening/openingpeers.h"
#include "clients/online/wincx/testing/threadends.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/values/json.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

constexpr const char* kUser = "anna";

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// What the request started: one line per start, and the entry it was given.
class RecordingStarts final : public CX::IDocumentStarts {
 public:
  HRESULT StartLock(bool async, const CXCommon::FileOwnerKey*, CX::IDownloadContext* context, const AnsiStr& callback,
                    const Monitoring::MonTransaction&, const CX::DocEntry& entry,
                    const KroBase::WsContext&) override {
    Note("lock", async, context, callback, entry);
    return lockResult;
  }
  HRESULT StartDownload(bool async, const CXCommon::FileOwnerKey*, CX::IDownloadContext* context,
                        const AnsiStr& callback, const Monitoring::MonTransaction&, CX::Usecase usecase,
                        const CX::DocEntry& entry, const KroBase::WsContext&) override {
    Note("download " + std::to_string(usecase), async, context, callback, entry);
    return S_OK;
  }
  HRESULT StartDataDownload(bool async, const CXCommon::FileOwnerKey*, CX::IDownloadContext* context,
                            const AnsiStr& callback, const Monitoring::MonTransaction&, CX::Usecase usecase,
                            const CX::DocEntry& entry, const KroBase::WsContext&) override {
    Note("data " + std::to_string(usecase), async, context, callback, entry);
    return S_OK;
  }

  std::vector<std::string> starts;
  std::vector<CX::DocEntry> entries;
  std::vector<std::string> callbacks;
  HRESULT lockResult = S_OK;

 private:
  void Note(const std::string& what, bool async, CX::IDownloadContext* context, const AnsiStr& callback,
            const CX::DocEntry& entry) {
    EXPECT_TRUE(async) << what;
    EXPECT_NE(context, nullptr) << what;
    starts.push_back(what);
    entries.push_back(entry);
    callbacks.push_back(S(callback));
  }
};

// The tool configuration the preparation received, the rest as the defaults answer.
class RibbonPeers final : public CX::IOpeningPeers {
 public:
  explicit RibbonPeers(CX::IOpeningPeers& rest) : rest_(rest) {}
  HRESULT StartToolThread(CX::IUserContextMain& host, const Monitoring::MonTransaction& transaction, AnsiStr& message,
                          const CX::DocEntry& entry, bool start) override {
    return rest_.StartToolThread(host, transaction, message, entry, start);
  }
  IOleCommandTarget* CreateTrackedDocument(CX::IUserContextMain* host, const CX::DocEntry& entry,
                                           bool activate) override {
    return rest_.CreateTrackedDocument(host, entry, activate);
  }
  void CloseBulletin(CX::IUserContextMain* host, uint32_t id, uint32_t state, const AnsiStr& text) override {
    rest_.CloseBulletin(host, id, state, text);
  }
  HRESULT PrepareOpenProject(CX::DocEntry& entry, AnsiStr& message) override {
    return rest_.PrepareOpenProject(entry, message);
  }
  HRESULT AddOfficeDataSource(AnsiStr& message, CX::DocEntry& entry) override {
    return rest_.AddOfficeDataSource(message, entry);
  }
  HRESULT UpdateRibbonConfig(AnsiStr&, const QivGuiBase::Val& config, const AnsiStr&, const AnsiStr&) override {
    configs.push_back(S(QivGuiBase::Val2JSONStr(config, true)));
    return S_OK;
  }
  std::vector<std::string> configs;

 private:
  CX::IOpeningPeers& rest_;
};

// The messages of the user's message log: type and text.
std::vector<std::string> LoggedMessages() {
  const Registry log = CX::GetMessageLogKey();
  std::vector<std::string> messages;
  for (unsigned i = 0; i < log.GetKeyCount(); ++i) {
    const Registry entry = Registry(log).Append(log.GetKey(i));
    messages.push_back(std::to_string(entry.Read(AnsiStr(""), AnsiStr("Type"), 0u, false)) + " " +
                       S(entry.Read(AnsiStr(""), AnsiStr("Message"), AnsiStr(""))));
  }
  return messages;
}

class DocumentStart : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::BuildActivityTexts();
    CX::ActiveDocumentsRoot().RemoveKey();
    CX::GetMessageLogKey().RemoveKey();
    KroBase::GetCurrentCX(KroBase::CurrentDomainExternal, false).RemoveKey();
    Start("http://127.0.0.1:9/");
    CX::SetOpeningPeers(&ribbons_);
  }
  void TearDown() override {
    CX::SetDocumentStarts(nullptr);
    CX::SetOpeningPeers(nullptr);
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(url_, AnsiStr(kUser)).RemoveKey();
    KroBase::GetCXRegistry(AnsiStr("https://other.example/"), AnsiStr("bob")).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    CX::GetMessageLogKey().RemoveKey();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }

  void Start(const std::string& url) {
    url_ = AnsiStr(url.c_str());
    KroBase::GetCXRegistry(url_, AnsiStr(kUser)).RemoveKey();
    cx_ = CX::QrnUserContext::Create(url_, AnsiStr(kUser));
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, AnsiStr(kUser)));
    app_ = APMRegisterApplication("DocumentStart", url_.GetStr(), "DocumentStart", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(url_, AnsiStr(kUser)), nullptr);
  }

  // "DocLoad"'s arguments in their order; the document is an object of the context's server.
  struct Load {
    std::string name = "report.docx";
    std::string options;
    std::string jsin;
    std::string enckey;
    std::string datasource;
    std::string fields;
    int64_t aliasCount = 0;
    std::string identities;
    std::string callerPid;
    std::string path = "/qrndav/x";
  };
  void Exec(const Load& load) {
    const std::string url = S(url_) + load.path.substr(1) + "?mx=QOZ.1.1001.1." +
                            std::to_string(100000 + std::hash<std::string>{}(load.name) % 100000) + "&name=" + load.name;
    const size_t dot = load.name.rfind('.');
    const std::string base = load.name.substr(0, dot), extension = load.name.substr(dot + 1);
    const AnsiStr answer = cx_->ExecTP(
        AnsiStr(url.c_str()), AnsiStr(base.c_str()), AnsiStr(extension.c_str()), AnsiStr(("The " + base).c_str()),
        AnsiStr(load.options.c_str()), AnsiStr(load.jsin.c_str()), AnsiStr(load.enckey.c_str()),
        AnsiStr(load.datasource.c_str()), AnsiStr(""), AnsiStr(""), AnsiStr("legacy"), AnsiStr(load.fields.c_str()),
        load.aliasCount, AnsiStr(load.identities.c_str()), AnsiStr(load.callerPid.c_str()), *transaction_);
    EXPECT_EQ(S(answer), "") << "the request answers nothing";
  }
  static size_t Switches() { return cxtest::CountTraceLines("| CX |to --WSCX->|"); }

  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
  RibbonPeers ribbons_{CX::GetOpeningPeers()};
  RecordingStarts starts_;
};

// One operation starts, chosen by the first check that applies in the order read, edit, print,
// compare, mailing; the context becomes the current one for edits, plain reads and comparisons.
TEST_F(DocumentStart, TheFirstCheckThatAppliesChoosesTheOneOperation) {
  const char* const data = "https://srv.example/ds?mx=1&NAME=list.csv";
  const struct Case {
    const char* name;
    const char* options;
    const char* datasource;
    const char* started;
    bool switched;
  } cases[] = {
      {"page.htm", "", "", "download 10", true},
      {"page.HTML", "edit", "", "download 10", true},
      {"mail.eml", "", data, "data 11", true},
      {"notes.docx", "read", "", "download 10", true},
      {"edit.docx", "", "", "lock", true},
      {"edit2.docx", "edit:open", data, "lock", true},
      {"print.docx", "print", "", "download 25", false},
      {"print2.docx", "read|print|compare|mailing", "", "download 25", false},
      {"compare.docx", "read|compare", "", "download 91", true},
      {"merge.docx", "read|mailing", "", "download 100", false},
      {"merge2.docx", "read|mailing", data, "data 100", false},
      {"split.docx", "read|mailing:split", "", "download 110", false},
      {"split2.docx", "read|mailing:split", data, "data 110", false},
      // Compare with mailing: only the comparison's download starts.
      {"both.docx", "read|compare|mailing", "", "download 91", true},
  };
  CX::SetDocumentStarts(&starts_);
  // Another context the registry knows is the current one before each load.
  QivGuiBase::Registry other = KroBase::GetCXRegistry(AnsiStr("https://other.example/"), AnsiStr("bob"));
  ASSERT_TRUE(other.Write(AnsiStr(""), AnsiStr("UserId"), AnsiStr("bob")));
  other.Reduce();
  ASSERT_TRUE(other.Write(AnsiStr(""), AnsiStr("DomainHref"), AnsiStr("https://other.example/")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    starts_.starts.clear();
    const size_t before = Switches();
    ASSERT_TRUE(KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, AnsiStr("https://other.example/"),
                                          AnsiStr("bob")));
    Load load;
    load.name = c.name;
    load.options = c.options;
    load.datasource = c.datasource;
    Exec(load);
    EXPECT_EQ(starts_.starts, std::vector<std::string>{c.started});
    EXPECT_EQ(Switches() - before, c.switched ? 1u : 0u);
    const std::string started = c.started;
    if (started == "download 10" || started == "data 11") {
      ASSERT_FALSE(starts_.entries.empty());
      EXPECT_TRUE(starts_.entries.back().read) << "a type the browser shows is read";
    }
  }
  EXPECT_TRUE(LoggedMessages().empty());
}

// From "DocLoad"'s arguments the entry carries the display name, the key reference and the calling
// process; "jsin" is the tool configuration of the preparation and the operation's callback.
TEST_F(DocumentStart, TheEntryCarriesWhatTheRequestGave) {
  CX::SetDocumentStarts(&starts_);
  Load load;
  load.jsin = R"({"ribbon":{"tab":2}})";
  load.enckey = "vault:key-17";
  load.callerPid = "4711";
  load.fields = "title=Report\r\nowner=Anna\n";
  load.identities = R"({"a":1,"b":{"c":2}})";
  load.aliasCount = 2;
  Exec(load);
  ASSERT_EQ(starts_.starts, std::vector<std::string>{"lock"});
  const CX::DocEntry& entry = starts_.entries[0];
  EXPECT_EQ(S(entry.GetDisplayName()), "The report");
  EXPECT_EQ(S(entry.encryptionKeyRef), "vault:key-17");
  EXPECT_EQ(entry.pluginProcess, 4711u);
  EXPECT_EQ(S(entry.identities), load.identities) << "an alias count of 1 or more hands the identities on";
  EXPECT_EQ(S(entry.legacyFields), "legacy");
  EXPECT_EQ(starts_.callbacks, std::vector<std::string>{load.jsin});
  EXPECT_EQ(ribbons_.configs, std::vector<std::string>{load.jsin});
  EXPECT_EQ(entry.GetActiveKey().Read(AnsiStr("File"), AnsiStr(""), AnsiStr()).GetLen() > 0, true);
  // The fields line by line, the identities as an indented structure.
  for (const char* line : {"|fields|title=Report", "|fields|owner=Anna", "|identities|0001|{",
                           "|identities|0007|  \"a\":1,", "|identities|0012|  \"b\":{", "|identities|0018|    \"c\":2}",
                           "|identities|0019|  }", "|identities|alias count = 2|"})
    EXPECT_EQ(cxtest::CountTraceLines(line), 1u) << line;

  // Without a caller the context's own process is the calling one; no alias keeps the identities.
  starts_.entries.clear();
  Load own;
  own.name = "other.docx";
  own.identities = R"({"a":1})";
  Exec(own);
  ASSERT_EQ(starts_.entries.size(), 1u);
  EXPECT_EQ(starts_.entries[0].pluginProcess, static_cast<uint64_t>(GetCurrentProcessId()));
  EXPECT_EQ(S(starts_.entries[0].identities), "");
  EXPECT_EQ(cxtest::CountTraceLines("|identities|alias count = 0|"), 1u);
}

// A second edit of a document this client already edits asks the first to come to the front.
TEST_F(DocumentStart, ADocumentAlreadyOpenForEditingIsActivatedAndNothingStarts) {
  CX::SetDocumentStarts(&starts_);
  Exec(Load{});
  ASSERT_EQ(starts_.starts, std::vector<std::string>{"lock"});
  const std::string key = S(starts_.entries[0].keyName);
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(S(CX::RegReadActivation(AnsiStr(key.c_str()))), "");
  const size_t switches = Switches();

  Exec(Load{});
  EXPECT_EQ(starts_.starts, std::vector<std::string>{"lock"}) << "nothing more starts";
  EXPECT_EQ(S(CX::RegReadActivation(AnsiStr(key.c_str()))), "pending");
  EXPECT_EQ(Switches(), switches);
  EXPECT_TRUE(LoggedMessages().empty());

  EXPECT_FALSE(CX::MarkActivationPending(AnsiStr("")));
  EXPECT_FALSE(CX::MarkActivationPending(AnsiStr("file_99")));
  EXPECT_FALSE(CX::ActiveDocumentsRoot().Append(AnsiStr("file_99")).IsKey()) << "no key is made for it";
}

// A lock that cannot start leaves the user a message and takes the entry with its files away.
TEST_F(DocumentStart, ALockThatCannotStartIsLoggedAndTheEntryRemoved) {
  CX::SetDocumentStarts(&starts_);
  starts_.lockResult = E_OUTOFMEMORY;
  Exec(Load{});
  ASSERT_EQ(starts_.entries.size(), 1u);
  const CX::DocEntry& entry = starts_.entries[0];
  ASSERT_FALSE(S(entry.keyName).empty());
  EXPECT_FALSE(entry.GetActiveKey().IsKey()) << "the entry is finalized";
  EXPECT_FALSE(QivGuiBase::File(entry.file).Exists());
  EXPECT_FALSE(QivGuiBase::File(entry.transferFile).Exists());
  EXPECT_EQ(Switches(), 0u);
  const std::vector<std::string> messages = LoggedMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0],
            "10 Failed to start initial request (Not enough memory resources are available to complete this operation)");
}

// Without the recorder an edit sends its LOCK through the context's WebDAV verbs; the refused lock
// ends the entry on the operation's thread.
TEST_F(DocumentStart, AnEditSendsItsLockThroughTheContextsWebDavVerbs) {
  cxtest::LoopbackServer server(R"({"answers": {"LOCK /qrndav/x": {"status": 423, "reason": "Locked"}}})");
  cx_->Release();
  cx_ = nullptr;
  Start(server.Url("/"));
  // The lock's operation runs on a thread of its own, which lives on a little after it lets the
  // context go: the process must not end under it.
  cxtest::NewThreads operations;
  Exec(Load{});
  std::vector<cxtest::LoopbackRequest> requests;
  for (;;) {
    requests = server.Requests();
    if (!requests.empty()) break;
    Sleep(5);
  }
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "LOCK");
  EXPECT_EQ(requests[0].target.rfind("/qrndav/x?mx=QOZ.1.1001.1.", 0), 0u) << requests[0].target;
  EXPECT_NE(requests[0].body.find("<lockinfo"), std::string::npos);
  // The locker's failure finalizes the entry.
  while (CX::ActiveDocumentsRoot().GetKeyCount() > 0) Sleep(5);
  // The operation's thread lets the context go when it is done.
  for (;;) {
    cx_->AddRef();
    if (cx_->Release() == 1) break;
    Sleep(5);
  }
  operations.WaitForAll();
  EXPECT_EQ(Switches(), 1u) << "the started lock made the context the current one";
}

// The locker's own dispatch: without a context or its main interface nothing is sent.
TEST(DocumentLockerDispatch, WithoutAContextOrItsMainInterfaceNothingIsSent) {
  class NoMain final : public CX::IDownloadContext {
   public:
    CX::IUserContextMain* GetMain() override { return nullptr; }
    CX::IHttpDAV* GetDav() override {
      ADD_FAILURE() << "no verb is asked for";
      return nullptr;
    }
    bool IsBulletinMarked(uint32_t) override { return false; }
    void SetBulletinNote(uint32_t, const AnsiStr&) override {}
    void SetBulletinMeter(uint32_t, int64_t, int64_t, bool, bool) override {}
    void FeedBulletin(uint32_t, LONG, const AnsiStr&, const AnsiStr&, bool) override {}
    void CloseBulletin(uint32_t, LONG, const AnsiStr&) override {}
    void HideBulletinProgress(uint32_t) override {}
    void HideBulletinDetailsAction(uint32_t) override {}
    HRESULT ReplyToCaller(const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&) override { return S_OK; }
    HRESULT ReplyToTarget(const AnsiStr&, const AnsiStr&) override { return S_OK; }
    HRESULT DecryptFile(const Monitoring::MonTransaction&, AnsiStr&, AnsiStr&, const AnsiStr&, const AnsiStr&,
                        const AnsiStr&) override {
      return E_NOTIMPL;
    }
    HRESULT ChoosePrinter(const AnsiStr&, AnsiStr&) override { return E_NOTIMPL; }
    void WakeTracking() override {}
  } noMain;
  const Monitoring::MonTransaction transaction(0, KroBase::WsContext(), nullptr);
  const CX::WsidReference reference(false, AnsiStr("https://srv.example/qrndav/x?mx=QOZ.1.1001.1.1&name=a.docx"),
                                    AnsiStr(kUser));
  const CX::DocEntry entry(AnsiStr(""), reference);
  for (CX::IDownloadContext* context : {static_cast<CX::IDownloadContext*>(nullptr),
                                        static_cast<CX::IDownloadContext*>(&noMain)})
    EXPECT_EQ(CX::DocumentLocker::Dispatch(true, nullptr, context, AnsiStr(""), transaction, entry,
                                           KroBase::WsContext()),
              static_cast<HRESULT>(0x800288BDL));
}

}  // namespace
