// The document methods of the web application: the content of a server document as Base64 (through
// the loopback server, decrypted by a key-server client of the test's own), the hints that settle a
// conflict, and whether a document is open.
#include "clients/online/wincx/native/docmethods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/server/cryptclient.h"
#include "clients/base/documents/activekeys.h"
#include "clients/base/documents/docentry.h"
#include "clients/base/documents/iooperation.h"
#include "clients/base/documents/worktests.h"
#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/opening/conflictmarks.h"
#include "clients/online/wincx/opening/docstart.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/values/codecs.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const AnsiStr kUser("reader");

// The key server stand-in: content "sealed:<plain>" opens to <plain> with any object but "QOZ.bad".
std::mutex g_cryptLock;
std::vector<std::string> g_objects;

std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class OpeningClient final : public QivMivdra::ICryptClient {
 public:
  explicit OpeningClient(const AnsiStr& object) : object_(S(object)) {}
  bool Encrypt(const QivGuiBase::File&, const QivGuiBase::File&, bool&) override { return false; }
  bool Decrypt(const QivGuiBase::File& source, const QivGuiBase::File& target, bool& isSigned, bool& verified) override {
    {
      std::lock_guard<std::mutex> hold(g_cryptLock);
      g_objects.push_back(object_);
    }
    const std::string content = ReadHost(worktest::HostOf(source.GetName()));
    if (object_ == "QOZ.bad" || content.rfind("sealed:", 0) != 0) return false;
    std::ofstream(worktest::HostOf(target.GetName()), std::ios::binary | std::ios::trunc) << content.substr(7);
    isSigned = verified = true;
    return true;
  }
  AnsiStr GetErrorMessage() const override { return AnsiStr("no key for you"); }

 private:
  std::string object_;
};

QivMivdra::ICryptClient* MakeOpening(QivMivdra::ICryptClientHttp*, const AnsiStr&, const AnsiStr&, const AnsiStr& object) {
  return new OpeningClient(object);
}

// The files the sync side's downloads leave in the scratch folder.
std::set<std::string> ScratchFiles() {
  std::set<std::string> names;
  const QivGuiBase::Directory scratch(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary), AnsiStr("quendrix.plugin"));
  std::error_code ignored;
  for (const auto& item : std::filesystem::directory_iterator(worktest::HostOf(scratch.GetName()), ignored))
    names.insert(item.path().filename().string());
  return names;
}

class DocMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    server_ = std::make_unique<cxtest::LoopbackServer>(R"({"answers": {
        "/doc/plain": {"body": "Hello, reader"},
        "/doc/empty": {"body": ""},
        "/doc/sealed": {"body": "sealed:figures", "headers": {"X-QRN-ENCRYPT": "7"}},
        "/doc/eight": {"body": "sealed:figures", "headers": {"X-QRN-ENCRYPT": "8"}},
        "/doc/notanumber": {"body": "sealed:figures", "headers": {"X-QRN-ENCRYPT": "7a"}},
        "/doc/broken": {"body": "garbage", "headers": {"X-QRN-ENCRYPT": "7"}},
        "/doc/missing": {"status": 404, "reason": "Not Found", "body": "gone"}}})");
    url_ = AnsiStr(server_->Url("/").c_str());
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, kUser));
    QivMivdra::SetCryptClientFactory(&MakeOpening);
    std::lock_guard<std::mutex> hold(g_cryptLock);
    g_objects.clear();
  }
  void TearDown() override {
    QivMivdra::SetCryptClientFactory(nullptr);
    CX::SetDocHintPeers(nullptr);
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    CX::ActiveDocumentsRoot().RemoveKey();
    server_.reset();
  }

  struct Reply {
    std::string out, fail;
  };
  Reply Run(void (CX::QrnUserContext::*handler)(CX::NativeArgs&), const std::string& indata) {
    KVMap request = cxtest::ParseRequest("{\"method\":\"m\",\"indata\":" + indata + "}");
    const KVMap in = request.GetPtr(AnsiStr("indata"))->GetDic();
    Val out, fail;
    CX::NativeArgs args{request, in, out, fail};
    (cx_->*handler)(args);
    return {cxtest::JsonText(out), cxtest::JsonText(fail)};
  }
  Reply Content(const std::string& url, const std::string& address = "") {
    return Run(&CX::QrnUserContext::MsgSend_DocLoadGetContent,
               "{\"url\":\"" + url + "\",\"objaddress\":\"" + address + "\"}");
  }
  static std::string Base64(const std::string& bytes) {
    return S(QivGuiBase::Binary2B64Str(bytes.data(), static_cast<unsigned>(bytes.size())));
  }
  static std::string Cause(const Reply& reply) {
    const KVMap fail = cxtest::ParseRequest(reply.fail);
    const Val* cause = fail.GetPtr(AnsiStr("cause"));
    return cause != nullptr ? S(cause->GetStr()) : "(no cause)";
  }
  std::vector<std::string> Objects() {
    std::lock_guard<std::mutex> hold(g_cryptLock);
    return g_objects;
  }

  std::unique_ptr<cxtest::LoopbackServer> server_;
  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(DocMethods, TheContentOfAnotherServerIsRefusedAndNothingIsSent) {
  const std::string port = std::to_string(server_->Port());
  const std::string denied = S(KroBase::GetCleanErrorMessage(E_ACCESSDENIED, '.'));
  for (const std::string& url : {std::string("http://127.0.0.2:") + port + "/doc/plain",
                                 std::string("http://127.0.0.1:") + port + "0/doc/plain",
                                 std::string("http://127.0.0.1:") + port,
                                 std::string("https://127.0.0.1:") + port + "/doc/plain", std::string("")}) {
    SCOPED_TRACE(url);
    const Reply reply = Content(url);
    EXPECT_EQ(reply.out, "[null]");
    EXPECT_EQ(Cause(reply), denied);
    EXPECT_NE(reply.fail.find("\"code\":1010"), std::string::npos) << reply.fail;
  }
  EXPECT_TRUE(server_->Requests().empty());
  // A context whose address has no closing slash does not take a host that merely begins with it.
  const AnsiStr bare(("http://127.0.0.1:" + port.substr(0, port.size() - 1)).c_str());
  KroBase::GetCXRegistry(bare, kUser).RemoveKey();
  CX::QrnUserContext* other = CX::QrnUserContext::Create(bare, kUser);
  ASSERT_NE(other, nullptr);
  {
    KVMap request = cxtest::ParseRequest("{\"method\":\"m\",\"indata\":{\"url\":\"http://127.0.0.1:" + port +
                                         "/doc/plain\"}}");
    const KVMap in = request.GetPtr(AnsiStr("indata"))->GetDic();
    Val out, fail;
    CX::NativeArgs args{request, in, out, fail};
    other->MsgSend_DocLoadGetContent(args);
    EXPECT_EQ(Cause({cxtest::JsonText(out), cxtest::JsonText(fail)}), denied);
  }
  other->Release();
  KroBase::GetCXRegistry(bare, kUser).RemoveKey();
  EXPECT_TRUE(server_->Requests().empty());
  // The server's address in other letter case is the server's.
  const Reply upper = Content("HTTP://127.0.0.1:" + port + "/doc/plain");
  EXPECT_EQ(upper.out, "{\"content\":\"" + Base64("Hello, reader") + "\"}");
}

TEST_F(DocMethods, ContentComesAsBase64AndEncryptedContentIsOpenedWithTheUrlsObject) {
  const std::set<std::string> before = ScratchFiles();
  struct Case {
    std::string path, address, out, cause;
    std::vector<std::string> objects;
  } cases[] = {
      {"/doc/plain", "", "{\"content\":\"" + Base64("Hello, reader") + "\"}", "", {}},
      {"/doc/empty", "", "{\"content\":\"\"}", "", {}},
      // Only 7 marks encrypted content.
      {"/doc/eight?mx=QOZ.1.1001.1.7", "", "{\"content\":\"" + Base64("sealed:figures") + "\"}", "", {}},
      {"/doc/notanumber?mx=QOZ.1.1001.1.7", "", "{\"content\":\"" + Base64("sealed:figures") + "\"}", "", {}},
      {"/doc/sealed?mx=QOZ.1.1001.1.7", "", "{\"content\":\"" + Base64("figures") + "\"}", "", {"QOZ.1.1001.1.7"}},
      {"/doc/sealed?mx=QOZ.1.1001.1.7", "QOZ.1.1001.1.8", "{\"content\":\"" + Base64("figures") + "\"}", "",
       {"QOZ.1.1001.1.8"}},
      {"/doc/sealed", "", "[null]", "Encrypted content: Missing object address", {}},
      {"/doc/broken?mx=QOZ.1.1001.1.7", "", "[null]", "The document decryption has failed (no key for you)",
       {"QOZ.1.1001.1.7"}},
      {"/doc/missing", "", "[null]", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.address);
    {
      std::lock_guard<std::mutex> hold(g_cryptLock);
      g_objects.clear();
    }
    const Reply reply = Content(server_->Url(c.path), c.address);
    EXPECT_EQ(reply.out, c.out);
    if (c.out == "[null]") {
      if (!c.cause.empty()) {
        EXPECT_EQ(Cause(reply), c.cause);
      }
      EXPECT_NE(Cause(reply), "(no cause)");
    } else {
      EXPECT_EQ(reply.fail, "[null]");
    }
    EXPECT_EQ(Objects(), c.objects);
    EXPECT_EQ(ScratchFiles(), before) << "no temporary file stays";
  }
}

// ---- Hints and the open question ----

class RecordingHintPeers final : public CX::IDocHintPeers {
 public:
  int FindPersistedEntryLocked(CX::QrnUserContext&, const AnsiStr& wsid) override {
    asked.push_back(S(wsid));
    return slot;
  }
  std::vector<std::string> asked;
  int slot = 0;
};

TEST_F(DocMethods, AResolvedConflictHintClearsTheRecordsWhateverItsValue) {
  RecordingHintPeers peers;
  CX::SetDocHintPeers(&peers);
  const std::string url = S(url_) + "doc/plain?mx=QOZ.1.1001.1.4711";
  const CX::DocEntry entry(AnsiStr(""), CX::WsidReference(false, AnsiStr(url.c_str()), kUser));
  ASSERT_GT(entry.objectKey.GetLen(), 0u);
  const Registry key(entry.objectKey);
  // The document's bulletin: its notice of the conflict and its "resconf" action.
  unsigned slot = 0;
  cx_->GetBulletins().DeclareEntry(AnsiStr(""), slot, AnsiStr("plain"));
  ASSERT_NE(slot, 0u);
  peers.slot = static_cast<int>(slot);
  const auto mark = [&](bool conflict, bool action) {
    key.RemoveKey();
    if (conflict) CX::SaveConflict(entry.objectKey, AnsiStr("2026-03-10T12:00:00"), AnsiStr("both changed"), AnsiStr("t"));
    if (action) {
      key.Write(AnsiStr(""), AnsiStr("detailsaction"), AnsiStr("resconf"));
      key.Write(AnsiStr(""), AnsiStr("detailsactionargument"), AnsiStr("a|b"));
    }
    cx_->GetBulletins().FeedEntry(slot, 100, AnsiStr("saving"), AnsiStr(""), AnsiStr(""), false);
    cx_->GetBulletins().SetNotice(slot, AnsiStr("both changed"));
    cx_->GetBulletins().SetConflictAction(slot, AnsiStr("a"), AnsiStr("b"));
  };
  struct Case {
    const char* hints;
    bool conflict, action;
    bool conflictAfter, actionAfter, noticeCleared, actionCleared;
  } cases[] = {
      {"{\"conflictresolved\":true}", true, true, false, false, true, true},
      {"{\"conflictresolved\":false}", true, true, false, false, true, true},
      {"{\"conflictresolved\":0}", true, false, false, false, true, false},
      {"{\"conflictresolved\":\"\"}", false, true, false, false, false, true},
      {"{}", true, true, true, true, false, false},
      {"\"conflictresolved\"", true, true, true, true, false, false},
      {"{\"conflictresolved\":null}", true, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hints);
    mark(c.conflict, c.action);
    const Reply reply = Run(&CX::QrnUserContext::MsgSend_DocSetHints,
                            "{\"url\":\"" + url + "\",\"hints\":" + c.hints + "}");
    EXPECT_EQ(reply.out, "[null]");
    EXPECT_EQ(reply.fail, "[null]");
    EXPECT_EQ(CX::HasPendingConflict(entry.objectKey), c.conflictAfter);
    EXPECT_EQ(key.IsValueName(AnsiStr("detailsaction")), c.actionAfter);
    EXPECT_EQ(key.IsValueName(AnsiStr("detailsactionargument")), c.actionAfter);
    const CX::BulletinEntry after = cx_->GetBulletins().GetEntry(slot);
    EXPECT_EQ(after.GetNoticeTitle().GetLen() == 0, c.noticeCleared);
    EXPECT_EQ(!after.HasUserAction(), c.actionCleared);
  }
  EXPECT_FALSE(peers.asked.empty());
  EXPECT_EQ(peers.asked.front(), S(entry.wsid));
  key.RemoveKey();
}

TEST_F(DocMethods, TheRegistryStepsOfAConflictDoNothingWithoutAKey) {
  EXPECT_FALSE(CX::HasPendingConflict(AnsiStr("")));
  CX::UnmarkConflict(AnsiStr(""));
  CX::UnmarkDetailsAction(AnsiStr(""));
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\ConflictSteps"));
  key.RemoveKey();
  key.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr(""));
  EXPECT_FALSE(CX::HasPendingConflict(key.GetPath())) << "an empty clean point is no conflict";
  key.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr("2026-03-10T12:00:00"));
  EXPECT_TRUE(CX::HasPendingConflict(key.GetPath()));
  CX::UnmarkConflict(key.GetPath());
  EXPECT_FALSE(key.IsKey(AnsiStr("conflict")));
  key.RemoveKey();
}

TEST_F(DocMethods, ADocumentIsOpenOnlyWhileThisUserEditsIt) {
  worktest::WorkFolder work("docmethods-open");
  const std::string url = S(url_) + "doc/plain?mx=QOZ.1.1001.1.815";
  const auto open = [&](const std::string& which) {
    return Run(&CX::QrnUserContext::MsgSend_IsDocumentOpen, "{\"url\":\"" + which + "\"}").out;
  };
  EXPECT_EQ(open(url), "[false]") << "never loaded";
  CX::DocEntry entry(AnsiStr("edit"), CX::WsidReference(false, AnsiStr(url.c_str()), kUser));
  entry.AssignDocumentName(AnsiStr("plain"), AnsiStr("txt"), AnsiStr("plain"));
  entry.file = work.Write("plain.txt", "text");
  entry.RegisterActiveDocument();
  const CX::IOOperation tracking(AnsiStr("tooltracking"), entry.keyName, entry.objectKey);
  tracking.Start();
  EXPECT_EQ(open(url), "[true]") << "open for editing and tracked";
  EXPECT_EQ(open(S(url_) + "doc/plain?mx=QOZ.1.1001.1.816"), "[false]") << "another object";
  EXPECT_EQ(Run(&CX::QrnUserContext::MsgSend_IsDocumentOpen, "{}").out, "[false]");
  // Tracking ended and nothing left to upload: the copy is shutting down.
  tracking.Finish(S_OK, AnsiStr(""));
  worktest::Touch(entry.file, worktest::Plus(worktest::UniversalNow(), -3600));
  entry.readAt = QivGuiBase::GetLocalDateTime(worktest::UniversalNow());
  entry.SetFlags(CX::kDocGroupReadAt);
  EXPECT_EQ(open(url), "[false]");
}

// ---- "DocLoad" ----

// What a load started, and with which entry.
class RecordingStarts final : public CX::IDocumentStarts {
 public:
  HRESULT StartLock(bool, const CXCommon::FileOwnerKey*, CX::IDownloadContext*, const AnsiStr&,
                    const Monitoring::MonTransaction&, const CX::DocEntry& entry, const KroBase::WsContext&) override {
    Note("lock", entry);
    return S_OK;
  }
  HRESULT StartDownload(bool, const CXCommon::FileOwnerKey*, CX::IDownloadContext*, const AnsiStr&,
                        const Monitoring::MonTransaction&, CX::Usecase usecase, const CX::DocEntry& entry,
                        const KroBase::WsContext&) override {
    Note("download " + std::to_string(usecase), entry);
    return S_OK;
  }
  HRESULT StartDataDownload(bool, const CXCommon::FileOwnerKey*, CX::IDownloadContext*, const AnsiStr&,
                            const Monitoring::MonTransaction&, CX::Usecase usecase, const CX::DocEntry& entry,
                            const KroBase::WsContext&) override {
    Note("data " + std::to_string(usecase), entry);
    return S_OK;
  }
  std::vector<std::string> starts;
  std::vector<CX::DocEntry> entries;

 private:
  void Note(const std::string& what, const CX::DocEntry& entry) {
    starts.push_back(what);
    entries.push_back(entry);
  }
};

// The dispatcher's peers of a logged-in user whose handlers are the client's own; the page load and
// the document worker are left out.
class LoggedInPeers final : public CX::INativePeers {
 public:
  void InitializeMonitoring(CX::QrnUserContext&, const KVMap&) override {}
  void SwitchToSelf(CX::QrnUserContext&) override {}
  bool HasValidLogin(CX::QrnUserContext&) override { return true; }
  bool HasToken(CX::QrnUserContext&) override { return true; }
  bool LoginStateRefresh(CX::QrnUserContext&, Monitoring::MonTransaction&) override { return true; }
  void ResumeDocManagement(CX::QrnUserContext&) override { ++resumed; }
  void RunHandler(CX::NativeHandler handler, CX::NativeMethodIdentifier id, CX::QrnUserContext& cx, CX::NativeArgs& args,
                  Monitoring::MonTransaction* transaction) override {
    if (handler == CX::NativeHandler::BrowserF5) return;
    CX::INativePeers::RunHandler(handler, id, cx, args, transaction);
  }
  int resumed = 0;
};

class DocLoad : public DocMethods {
 protected:
  void SetUp() override {
    DocMethods::SetUp();
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::ActiveDocumentsRoot().RemoveKey();
    CX::SetDocumentStarts(&starts_);
    CX::SetNativePeers(&peers_);
  }
  void TearDown() override {
    CX::SetNativePeers(nullptr);
    CX::SetDocumentStarts(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
    DocMethods::TearDown();
  }
  // The whole call through the dispatcher: output and failure as JSON.
  Reply Call(const std::string& json) {
    auto* call = new CX::MsgSendExecThread(cxtest::ParseRequest(json));
    cx_->InvokeNative(static_cast<CX::INativeInvocation*>(call));
    Reply reply{cxtest::JsonText(call->OutData()), cxtest::JsonText(call->FailData())};
    call->Release();
    return reply;
  }
  Reply Load(const std::string& indata) { return Call("{\"method\":\"DocLoad\",\"indata\":" + indata + "}"); }
  // Each name its own object.
  std::string Document(const char* name) {
    return S(url_) + "doc/" + name + "?mx=QOZ.1.1001.1." + std::to_string(2026 + std::hash<std::string>()(name) % 1000);
  }

  RecordingStarts starts_;
  LoggedInPeers peers_;
};

TEST_F(DocLoad, ARequestWithoutMembersIsStillAnsweredAsTaken) {
  ASSERT_EQ(Call("{\"method\":\"Init\",\"indata\":{}}").fail, "[null]");
  for (const char* indata : {"{}", "[]", "\"text\"", "{\"url\":5,\"options\":[\"edit\"]}"}) {
    SCOPED_TRACE(indata);
    const Reply reply = Load(indata);
    EXPECT_EQ(reply.out, "{\"issystrayattached\":true}");
    EXPECT_EQ(reply.fail, "[null]");
  }
  EXPECT_EQ(peers_.resumed, 4) << "the document worker is resumed after each";
}

TEST_F(DocLoad, TheAliasCountDecidesWhetherTheIdentitiesAreUsedButTheyAreAlwaysTraced) {
  ASSERT_EQ(Call("{\"method\":\"Init\",\"indata\":{}}").fail, "[null]");
  struct Case {
    const char* name;
    const char* count;
    bool used;
  } cases[] = {
      {"textcount.txt", "\"1\"", false},
      {"nocount.txt", "null", false},
      {"zero.txt", "0", false},
      {"one.txt", "1", true},
      // Beyond 2^55 the number is boxed.
      {"boxed.txt", "1152921504606846976", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cxtest::ClearTraceLines();
    starts_.starts.clear();
    starts_.entries.clear();
    const Reply reply = Load(std::string("{\"url\":\"") + Document(c.name) + "\",\"options\":\"edit\","
                             "\"fields_aliascount\":" + c.count + ",\"fields_identities\":\"a{b,c}\"}");
    EXPECT_EQ(reply.out, "{\"issystrayattached\":true}");
    ASSERT_EQ(starts_.starts, std::vector<std::string>{"lock"});
    EXPECT_EQ(S(starts_.entries[0].identities), c.used ? "a{b,c}" : "");
    EXPECT_EQ(cxtest::CountTraceLines("|identities|"), 4u) << "a{, b, and c} with the count";
    EXPECT_EQ(cxtest::CountTraceLines(std::string("|identities|alias count = ") +
                                      (c.used ? std::string(c.count) : std::string("0")) + "|"),
              1u);
  }
}

TEST_F(DocLoad, ABrowserTypeIsLoadedForReadingEvenForEditing) {
  ASSERT_EQ(Call("{\"method\":\"Init\",\"indata\":{}}").fail, "[null]");
  Load("{\"url\":\"" + Document("page.html") + "\",\"extension\":\"html\",\"options\":\"edit\"}");
  Load("{\"url\":\"" + Document("note.txt") + "\",\"extension\":\"txt\",\"options\":\"edit\"}");
  EXPECT_EQ(starts_.starts, (std::vector<std::string>{"download 10", "lock"}));
  ASSERT_EQ(starts_.entries.size(), 2u);
  EXPECT_TRUE(starts_.entries[0].read);
  EXPECT_FALSE(starts_.entries[1].read);
}

TEST_F(DocLoad, ASecondEditLoadOfAnOpenDocumentDownloadsNothingAndAsksTheOpenOneToComeForward) {
  ASSERT_EQ(Call("{\"method\":\"Init\",\"indata\":{}}").fail, "[null]");
  const std::string load = "{\"url\":\"" + Document("report.txt") + "\",\"basename\":\"report\","
                           "\"extension\":\"txt\",\"displayname\":\"Report\",\"options\":\"edit\"}";
  EXPECT_EQ(Load(load).out, "{\"issystrayattached\":true}");
  ASSERT_EQ(starts_.starts, std::vector<std::string>{"lock"});
  const AnsiStr key = starts_.entries[0].keyName;
  ASSERT_GT(key.GetLen(), 0u);
  EXPECT_EQ(S(CX::RegReadActivation(key)), "");
  EXPECT_EQ(Load(load).out, "{\"issystrayattached\":true}");
  EXPECT_EQ(starts_.starts, std::vector<std::string>{"lock"}) << "nothing further is loaded";
  EXPECT_EQ(S(CX::RegReadActivation(key)), "pending");
  EXPECT_EQ(CX::ActiveDocumentsRoot().GetKeyCount(), 1u) << "no second entry";
}

}  // namespace
