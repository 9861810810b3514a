// The store's content transfers: what a download and an upload hand the engine (a recording client
// in the engine's place, or the real sync side with a recorder in the upload's place), and real
// downloads from the loopback stand-in of the server (every header recorded) and from nginx (ranges,
// a busy server, a busy other client).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/testengine.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/shell.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using cxtest::TestEngine;
using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// Copies by length, so the comparisons and the failure messages show the complete text.
std::string T(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Signed, because the entry keeps its times as int64_t. The unit is the nanosecond: a fraction of
// .5 adds 500000000.
int64_t TransferStamp(const char* iso) {
  uint64_t nanoseconds = 0;
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(iso, nanoseconds), 0) << iso;
  return static_cast<int64_t>(nanoseconds);
}

// Quotes and escapes a text for the server's script; the tests use it for the paths that serve as
// keys.
std::string TransferJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

KVMap Headers(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  KVMap map;
  for (const auto& [name, value] : pairs) map.Set(AnsiStr(name), QivGuiBase::Val(AnsiStr(value)));
  return map;
}

// Needed beside GetResponseHeader, which gives an empty text for a missing header and so cannot
// tell it from an empty one.
bool HasHeader(const KVMap& map, const char* name) { return map.GetPtr(AnsiStr(name)) != nullptr; }

// A document known to both sides.
Tyvo::SEntry Known(const std::string& localName) {
  Tyvo::SEntry entry;
  entry.wsid = AnsiStr("W1");
  entry.wstype = 100;
  entry.wsname = AnsiStr("Plan.docx");
  entry.fsname = AnsiStr(localName.c_str());
  entry.fstype = 100;
  entry.fsid = 77;
  entry.wsblobsize = 10;
  entry.wsblobhash = AnsiStr("h1");
  // The four times of the entry all differ, so a test notices when one is sent or written in the
  // place of another.
  entry.wsblobchangedat = TransferStamp("2026-12-01T10:00:00Z");
  entry.wscleanpoint = TransferStamp("2026-12-02T10:00:00.5Z");
  entry.wsdispat = TransferStamp("2026-12-02T11:00:00Z");
  entry.fschangedat = TransferStamp("2026-12-03T08:30:15.25Z");
  return entry;
}

// What the upload was handed in place of the context's real upload.
struct PutFileRecord {
  int calls = 0;
  std::string url, objectAddress, contentDate, modifiedAt, path, unused, documentPath;
  // For these three it is only recorded whether the call had a pointer at all.
  bool main = false, workspace = false, transaction = false;
  // Kept as a bare address, to be compared with the address of the store's own operation record.
  void* operation = nullptr;
  Tyvo::ISyncRunning* running = nullptr;
};

// Stands in for the context's upload once SetPutFilePerformer has been given it; owner is the
// pointer registered with it. The inputs are copied first, then the answer is written through the
// call's pointers, from where the engine passes it on to the store.
HRESULT RecordPutFile(void* owner, const CX::PutFileCall& call) {
  auto* record = static_cast<PutFileRecord*>(owner);
  ++record->calls;
  record->url = T(call.url);
  record->objectAddress = T(call.objectAddress);
  // The content date is input and output in one: this must be read before the server's date
  // overwrites it further down.
  record->contentDate = T(*call.contentDate);
  record->modifiedAt = T(call.modifiedAt);
  record->path = T(call.path);
  record->unused = T(call.unused);
  record->documentPath = T(call.documentPath);
  record->main = call.main != nullptr;
  record->workspace = call.workspace != nullptr;
  record->transaction = call.transaction != nullptr;
  record->operation = call.operation;
  record->running = call.running;
  // The server's answer of a finished upload.
  *call.error = AnsiStr("");
  *call.warning = AnsiStr("The document was saved as a new version.");
  *call.digest = AnsiStr("newhash");
  *call.userChangedAt = AnsiStr("2026-12-05T10:00:00Z");
  *call.contentDate = AnsiStr("2026-12-06T10:00:00.125Z");
  *call.status = 200;
  // Success together with two readable times is what lets Upload write the times and the new hash
  // into the entry.
  return S_OK;
}

// With http_ set, the engine's transfers end in the recording client; with http_ null they go
// through the context's sync side. Tests reach the store through Download or store_ and then look
// at the recorded calls, the entry, file_ and race_.
class WSTransferTest : public cxtest::ServerContextTest<> {
 protected:
  // The store over a test engine whose transfers go to the recording client (recorded) or to the
  // context's sync side; the context is on the loopback server with the answers given.
  void Open(bool recorded, const std::string& answers = "") {
    OpenOnLoopback(answers.empty() ? "" : "{\"answers\": {" + answers + "}}", AnsiStr("transfertester"), true);
    Make(recorded, server_->Url("/"));
  }
  // Separate from Open for tests that bring their own server or script. The base must end in a
  // slash, since the root's address is appended to it directly; the context must be open already,
  // as the engine takes its sync side.
  void Make(bool recorded, const std::string& base) {
    if (recorded) http_ = new cxtest::RecordingHttpSync;
    engine_ = new TestEngine(&cx_->GetSyncSide(), http_);
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    root.texts[0] = AnsiStr((base + "cmis/F-root/children").c_str());
    ASSERT_EQ(store_->Initialize(AnsiStr(base.c_str()), root), S_OK);
  }
  // The performer goes first, because the record it points to is a local of the test and no longer
  // exists at this point. Then the objects are released in the reverse order of their making,
  // before the base class takes the context down.
  void TearDown() override {
    cx_->GetSyncSide().SetPutFilePerformer(nullptr, nullptr);
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    if (http_ != nullptr) http_->Release();
    store_ = nullptr;
    engine_ = nullptr;
    http_ = nullptr;
    cxtest::ServerContextTest<>::TearDown();
  }
  // The recorded calls that begin with the prefix, in the order they were made. The last element
  // is therefore the newest call; a test that takes back() needs at least one.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : engine_->Calls())
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    return found;
  }
  HRESULT Download(Tyvo::SEntry& entry, const std::string& given = "", const std::string& token = "") {
    // A text no download produces, so that an empty file_ after a failure proves the store cleared
    // it.
    file_ = AnsiStr("unset");
    // The engine also goes in as the object the transfer asks whether it may keep running. Both
    // file_ and race_ are written by the call.
    return store_->Download(transaction_.get(), AnsiStr(given.c_str()), AnsiStr(token.c_str()), file_, entry, race_,
                            engine_);
  }

  cxtest::RecordingHttpSync* http_ = nullptr;
  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
  AnsiStr file_;
  // Starts as true because the store has to set it to false at the beginning of each transfer.
  bool race_ = true;
};

TEST_F(WSTransferTest, ADownloadHandsTheEngineItsArgumentsInTheirOrderAndTheEntryTakesTheAnswer) {
  Open(true);
  cxtest::RecordingHttpSync::Transfer& answer = http_->Scripted();
  // The store judges by the HRESULT and the two times, so the partial-content status passes as a
  // success like 200.
  answer.status = 206;
  answer.contentDate = "2026-12-07T10:00:00Z";
  answer.lastChanged = "2026-12-08T10:00:00.25Z";
  answer.madePath = "/tmp/sync/~W1-77";
  // The capitals in TRUE show that the value of this header is compared without regard to case.
  answer.responseHeaders = Headers({{"X-QRN-ENCRYPT", "7"}, {"X-QRN-SETFIELDS", "TRUE"}});
  Tyvo::SEntry entry = Known("Plan.docx");
  ASSERT_EQ(Download(entry), S_OK);
  EXPECT_FALSE(race_);

  const cxtest::RecordingHttpSync::Transfer& sent = http_->LastTransfer();
  EXPECT_EQ(sent.url, server_->Url("/qrndav/DAV?OBJ=W1&tz=0"));
  EXPECT_EQ(sent.itemKey, "W1");
  EXPECT_EQ(sent.expectedSize, 10u);
  EXPECT_EQ(sent.hash, "h1");
  EXPECT_EQ(sent.blobTime, static_cast<uint64_t>(TransferStamp("2026-12-01T10:00:00Z")));
  // The entry's clean point goes out as the content date and its wsdispat as the last-changed
  // text. A fraction is written with nine digits; a time on the full second has none, as the next
  // line shows.
  EXPECT_EQ(sent.contentDateIn, "2026-12-02T10:00:00.500000000Z");
  EXPECT_EQ(sent.lastChangedIn, "2026-12-02T11:00:00Z");
  EXPECT_TRUE(sent.contentDateMode);
  EXPECT_EQ(sent.localId, 77u);
  EXPECT_EQ(sent.path, "Plan.docx") << "the path starts as the local name";
  EXPECT_EQ(sent.running, static_cast<Tyvo::ISyncRunning*>(engine_));
  EXPECT_EQ(sent.record, static_cast<void*>(&store_->GetOperation()));
  EXPECT_TRUE(sent.hadTransaction);

  EXPECT_EQ(T(file_), "/tmp/sync/~W1-77");
  // The two texts come back changed by the answer and are read into the fields they were made
  // from: the content date into wscleanpoint, the last-changed text into wsdispat.
  EXPECT_EQ(entry.wscleanpoint, TransferStamp("2026-12-07T10:00:00Z"));
  EXPECT_EQ(entry.wsdispat, TransferStamp("2026-12-08T10:00:00.25Z"));
  EXPECT_TRUE(entry.IsVornholdWS());
  EXPECT_NE(entry.wsflags & Tyvo::FLAG_PATCH, 0u);
  const std::vector<std::string> entered = With("EnterWS");
  ASSERT_EQ(entered.size(), 1u);
  // The stretch between the id and the name is not compared, only the beginning and the part from
  // the bracket on.
  EXPECT_EQ(entered[0].rfind("EnterWS 25 W1 [", 0), 0u) << entered[0];
  EXPECT_NE(entered[0].find("] [Plan.docx] 40000008/00000000 "), std::string::npos) << entered[0];
  // The two numbers are those of the store's ObjPredicateUpdate: the first is the same for every
  // successful download, the second is 40000000 here because the answer's encryption kind was 7.
  EXPECT_EQ(With("LeaveWS"), std::vector<std::string>{"LeaveWS 00000000 C0000000/40000000 0"});
}

TEST_F(WSTransferTest, TheDownloadsHeadersFollowTheTokenAndTheLocalName) {
  struct Case {
    const char* localName;
    const char* token;
    bool lan, canSetFields;
  } cases[] = {
      {"X.DOCX", "", false, true},
      {"report.docx", "", false, true},
      {"old.doc", "", false, false},
      {"old.doc", "tok-1", true, false},
      {"notes.docx.txt", "tok-2", true, false},
      {"docx", "", false, false},
  };
  Open(true);
  // Both times must be readable, or every case would end in MK_E_SYNTAX before the headers could
  // be looked at.
  http_->Scripted().contentDate = "2026-12-07T10:00:00Z";
  http_->Scripted().lastChanged = "2026-12-07T10:00:00Z";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.localName) + " " + c.token);
    Tyvo::SEntry entry = Known(c.localName);
    ASSERT_EQ(Download(entry, c.lan ? "https://peer.example/get/W1" : "", c.token), S_OK);
    const KVMap& headers = http_->LastTransfer().requestHeaders;
    // Without a token the header is missing and reads as an empty text, which equals the case's
    // empty token; the next line makes sure that it is really absent.
    EXPECT_EQ(T(CX::GetResponseHeader(headers, "X-QRN-LANTOKEN")), c.token);
    EXPECT_EQ(HasHeader(headers, "X-QRN-LANTOKEN"), c.lan);
    EXPECT_EQ(HasHeader(headers, "X-QRN-LANVERSION"), c.lan);
    if (c.lan) {
      EXPECT_EQ(T(CX::GetResponseHeader(headers, "X-QRN-LANVERSION")), "23.0.3");
    }
    EXPECT_EQ(HasHeader(headers, "X-QRN-CANSETFIELDS"), c.canSetFields);
    if (c.canSetFields) {
      EXPECT_EQ(T(CX::GetResponseHeader(headers, "X-QRN-CANSETFIELDS")), "true");
    }
    // A given address is used as it stands, while otherwise the store builds the address from its
    // base and the entry's wsid.
    EXPECT_EQ(http_->LastTransfer().url, c.lan ? "https://peer.example/get/W1" : server_->Url("/qrndav/DAV?OBJ=W1&tz=0"));
    // A given address is announced with the LAN bit.
    EXPECT_NE(With("EnterWS").back().find(c.lan ? " 40000008/00000008 " : " 40000008/00000000 "), std::string::npos);
  }

  // Without a displayed change time the clean point goes as the last-changed text too.
  Tyvo::SEntry entry = Known("a.txt");
  // 0 means there is no such time. The store then sends the clean point, .500000000 included, in
  // both texts.
  entry.wsdispat = 0;
  ASSERT_EQ(Download(entry), S_OK);
  EXPECT_EQ(http_->LastTransfer().lastChangedIn, "2026-12-02T10:00:00.500000000Z");
  EXPECT_EQ(http_->LastTransfer().contentDateIn, "2026-12-02T10:00:00.500000000Z");
}

// The kind has to parse as a number equal to 7: "+7" does, "x7" and the empty text do not parse,
// and 8 is another kind. For the fields header only "true" in any case counts, so "yes" leaves the
// flag off.
TEST_F(WSTransferTest, OnlyAnEncryptionKindOf7MarksTheEntryVornholdAndTheFieldsFlagFollowsItsHeader) {
  struct Case {
    const char* encrypt;  // null: no header
    const char* setFields;
    bool vornhold, patch;
  } cases[] = {
      {"7", "true", true, true}, {"8", "TRUE", false, true}, {nullptr, nullptr, false, false},
      {"x7", "false", false, false}, {"+7", "yes", true, false}, {"", "True", false, true},
  };
  Open(true);
  http_->Scripted().contentDate = "2026-12-07T10:00:00Z";
  http_->Scripted().lastChanged = "2026-12-07T10:00:00Z";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encrypt == nullptr ? "none" : c.encrypt);
    KVMap answered;
    if (c.encrypt != nullptr) answered.Set(AnsiStr("X-QRN-ENCRYPT"), QivGuiBase::Val(AnsiStr(c.encrypt)));
    // The name is set in small letters although the store asks for it in capitals, so the lookup
    // must ignore the case of names.
    if (c.setFields != nullptr) answered.Set(AnsiStr("x-qrn-setfields"), QivGuiBase::Val(AnsiStr(c.setFields)));
    // The whole map is replaced, so no header of the previous case is left over.
    http_->Scripted().responseHeaders = answered;
    Tyvo::SEntry entry = Known("a.txt");
    // Both marks set before: each answer decides them anew.
    entry.SetVornholdWS(true);
    entry.SetPatchContentWS(true);
    ASSERT_EQ(Download(entry), S_OK);
    EXPECT_EQ(entry.IsVornholdWS(), c.vornhold);
    EXPECT_EQ((entry.wsflags & Tyvo::FLAG_PATCH) != 0, c.patch);
    // The second number follows the vornhold mark alone; the fields flag does not show in it.
    EXPECT_EQ(With("LeaveWS").back(), std::string("LeaveWS 00000000 C0000000/") + (c.vornhold ? "40000000" : "00000000") + " 0");
  }
}

// The content date is read first and the last-changed text only if that succeeded. The error text
// names the one that could not be read, which in the first case is empty.
TEST_F(WSTransferTest, AnAnswerWithoutReadableTimesIsASyntaxErrorNamingTheTextAndWarningsPassAlways) {
  Open(true);
  const KVMap warnings =
      Headers({{"X-QRN-VERSCLEANPOINT", "cp-9"}, {"X-QRN-WARNINGID", "w-1"}, {"X-QRN-WARNING", "a newer version"}});
  http_->Scripted().responseHeaders = warnings;
  struct Case {
    const char* contentDate;
    const char* lastChanged;
    const char* named;
  } cases[] = {
      {"", "2026-12-07T10:00:00Z", ""},
      {"soon", "2026-12-07T10:00:00Z", "soon"},
      {"2026-12-07T10:00:00Z", "2026-12-07X10:00:00Z", "2026-12-07X10:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    http_->Scripted().contentDate = c.contentDate;
    http_->Scripted().lastChanged = c.lastChanged;
    Tyvo::SEntry entry = Known("a.txt");
    EXPECT_EQ(Download(entry), MK_E_SYNTAX);
    EXPECT_EQ(T(store_->GetOperation().errorTexts[0]), T(CX::GetTextFormatted(206, AnsiStr(c.named))));
    EXPECT_EQ(T(file_), "") << "no data file is handed back";
    // The warnings are passed on after the times were judged, so a syntax error does not hold them
    // back.
    EXPECT_EQ(With("NotifyServerWarnings").back(), "NotifyServerWarnings cp-9 w-1 a newer version");
  }

  // A failed download passes the server's warnings on too.
  const size_t before = With("NotifyServerWarnings").size();
  // This makes the next download fail in the engine itself, the branch in which the times are not
  // read at all.
  http_->FailNext("HttpDownload", E_FAIL, 0, "");
  http_->Scripted().status = 500;
  Tyvo::SEntry entry = Known("a.txt");
  EXPECT_EQ(Download(entry), E_FAIL);
  EXPECT_EQ(With("NotifyServerWarnings").size(), before + 1);

  // The upload's change time is its first text.
  http_->Scripted().status = 200;
  // For an upload the first text is the change time and the second the content date. The content
  // date scripted here is readable, so the error can only come from "later".
  http_->Scripted().changedAt = "later";
  http_->Scripted().contentDate = "2026-12-07T10:00:00Z";
  // The upload reads the times into locals and copies them to the entry only after success, so
  // this value must survive the failure.
  const int64_t changedBefore = entry.wschangedat;
  EXPECT_EQ(store_->Upload(transaction_.get(), AnsiStr("/tmp/f"), AnsiStr(""), AnsiStr(""), entry, race_, nullptr),
            MK_E_SYNTAX);
  EXPECT_EQ(T(store_->GetOperation().errorTexts[0]), T(CX::GetTextFormatted(206, AnsiStr("later"))));
  EXPECT_EQ(entry.wschangedat, changedBefore);
  EXPECT_EQ(T(entry.wsblobhash), "h1") << "a failed upload keeps the entry's hash";
  // One call for the failed download and one for the failed upload.
  EXPECT_EQ(With("NotifyServerWarnings").size(), before + 2);
}

// The three texts are the file, the second file and the document path. All are different, so an
// exchange on the way through engine and context would show in the record.
TEST_F(WSTransferTest, AnUploadHandsItsThreeTextsToTheContextsUploadAndTheEntryTakesTheServersTimes) {
  Open(false);
  // Must live until the upload has returned, as the context keeps only its address; TearDown
  // unregisters it.
  PutFileRecord record;
  cx_->GetSyncSide().SetPutFilePerformer(&RecordPutFile, &record);
  Tyvo::SEntry entry = Known("Plan.docx");
  entry.fsblobsize = 12345;
  ASSERT_EQ(store_->Upload(transaction_.get(), AnsiStr("/sync/Plan.docx"), AnsiStr("/sync/second"),
                           AnsiStr("/work/Plan.document.xml"), entry, race_, engine_),
            S_OK);
  EXPECT_FALSE(race_);
  ASSERT_EQ(record.calls, 1);
  EXPECT_EQ(record.path, "/sync/Plan.docx");
  EXPECT_EQ(record.unused, "/sync/second");
  EXPECT_EQ(record.documentPath, "/work/Plan.document.xml");
  EXPECT_EQ(record.url, server_->Url("/qrndav/DAV?OBJ=W1&tz=0"));
  EXPECT_EQ(record.objectAddress, "W1");
  EXPECT_EQ(record.contentDate, "2026-12-02T10:00:00.500000000Z") << "the clean point";
  // The clean point keeps its fraction, but the local change time is written to the second:
  // 08:30:15.25 goes out as 08:30:15.
  EXPECT_EQ(record.modifiedAt, "2026-12-03T08:30:15Z") << "the local change time, without fraction";
  EXPECT_TRUE(record.main);
  EXPECT_TRUE(record.workspace);
  EXPECT_TRUE(record.transaction);
  EXPECT_EQ(record.operation, static_cast<void*>(&store_->GetOperation()));
  EXPECT_EQ(record.running, static_cast<Tyvo::ISyncRunning*>(engine_));

  // The performer's userChangedAt lands in wschangedat and its content date in wscleanpoint, with
  // the eighth of a second kept. The old hash h1 gives way to the new digest.
  EXPECT_EQ(entry.wschangedat, TransferStamp("2026-12-05T10:00:00Z"));
  EXPECT_EQ(entry.wscleanpoint, TransferStamp("2026-12-06T10:00:00.125Z"));
  EXPECT_EQ(T(entry.wsblobhash), "newhash");
  // The server's warning text reaches the user's notification only when the upload succeeded.
  EXPECT_EQ(With("SHNotify"), std::vector<std::string>{"SHNotify The document was saved as a new version."});
  const std::vector<std::string> entered = With("EnterWS");
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0].rfind("EnterWS 30 W1 [", 0), 0u) << entered[0];
  EXPECT_NE(entered[0].find("] [Plan.docx] "), std::string::npos) << entered[0];
  EXPECT_EQ(With("LeaveWS").size(), 1u);
}

TEST_F(WSTransferTest, AnUploadGoesUpThroughTheContextsOwnUploadAndTheEntryTakesTheServersAnswer) {
  // The lock and upload answers name the object that goes up.
  OpenOnLoopback("{\"objaddress\": \"W1\", \"upload\": {\"objaddress\": \"W1\", \"userchangedat\": "
                 "\"2026-12-20T09:00:00Z\", \"contentdate\": \"2026-12-20T09:00:01Z\"}}",
                 AnsiStr("transfertester"), true);
  // Make is called directly, because Open would wrap this script in an "answers" object.
  Make(false, server_->Url("/"));
  MakeFolder("wstransfer");
  QivTest::WriteHostFile(dir_ + "/notes.txt", "the local bytes");
  Tyvo::SEntry entry = Known("notes.txt");
  // No second file, no document path and no running object: a plain file goes up without them.
  ASSERT_EQ(store_->Upload(transaction_.get(), AnsiStr((dir_ + "/notes.txt").c_str()), AnsiStr(""), AnsiStr(""), entry,
                           race_, nullptr),
            S_OK)
      << T(store_->GetOperation().errorTexts[0]);
  EXPECT_FALSE(race_);
  std::vector<std::string> methods;
  cxtest::LoopbackRequest put;
  for (const cxtest::LoopbackRequest& request : server_->Requests()) {
    methods.push_back(request.method);
    // Keeps the request that carries the content; the lock requests around it count only by their
    // order.
    if (request.method == "PUT") put = request;
  }
  EXPECT_EQ(methods, (std::vector<std::string>{"LOCK", "PUT", "UNLOCK"}));
  // Only the beginning of the target is compared, so further parameters may follow.
  EXPECT_EQ(put.target.rfind("/qrndav/DAV?OBJ=W1&tz=0", 0), 0u) << put.target;
  EXPECT_EQ(put.body, "the local bytes");
  EXPECT_EQ(put.Header("X-QRN-CONTENTDATE"), "2026-12-02T10:00:00.500000000Z");
  EXPECT_EQ(put.Header("X-QRN-MODIFIEDAT"), "2026-12-03T08:30:15Z");
  EXPECT_EQ(entry.wschangedat, TransferStamp("2026-12-20T09:00:00Z"));
  EXPECT_EQ(entry.wscleanpoint, TransferStamp("2026-12-20T09:00:01Z"));
  // The length is enough to tell that the entry's old hash h1, two characters long, was replaced.
  EXPECT_EQ(T(entry.wsblobhash).size(), 64u) << "the digest of what went up";
}

TEST_F(WSTransferTest, TheLoopbackServerSeesTheLanHeadersOnlyWithATokenAndThenNoLogin) {
  const std::string answer = "{\"status\": 200, \"headers\": {\"X-QRN-CONTENTDATE\": \"2026-12-07T10:00:00Z\", "
                             "\"Set-Cookie\": \"QRN=session-1; Path=/\"}, \"body\": \"0123456789\"}";
  // The same answer under two paths: one plays the server's own content address, the other that of
  // another client.
  Open(false, TransferJson("/qrndav/DAV") + ": " + answer + ", " + TransferJson("/peer/W1") + ": " + answer);
  Tyvo::SEntry first = Known("a.docx");
  ASSERT_EQ(Download(first), S_OK) << T(store_->GetOperation().errorTexts[0]);
  EXPECT_EQ(QivTest::ReadHostFile(QivTest::HostPathOf(T(file_))), "0123456789");
  Tyvo::SEntry second = Known("b.doc");
  second.fsid = 78;
  ASSERT_EQ(Download(second), S_OK);
  // The same server under another name is another client's address.
  std::string peer = server_->Url("/peer/W1");
  // Nine characters are replaced, the length of the loopback number. If the server's address did
  // not contain it, find would give npos and replace would throw.
  peer.replace(peer.find("127.0.0.1"), 9, "localhost");
  Tyvo::SEntry third = Known("c.doc");
  third.fsid = 79;
  ASSERT_EQ(Download(third, peer, "lan-token"), S_OK) << T(store_->GetOperation().errorTexts[0]);

  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Header("X-QRN-CANSETFIELDS"), "true");
  EXPECT_FALSE(requests[1].Has("X-QRN-CANSETFIELDS"));
  // The first two downloads had no token, so neither LAN header may appear, whatever the local
  // name ends in.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_FALSE(requests[i].Has("X-QRN-LANTOKEN"));
    EXPECT_FALSE(requests[i].Has("X-QRN-LANVERSION"));
  }
  // The session was set by the cookie in the first answer, so the second request is the first that
  // can carry it.
  EXPECT_NE(requests[1].Header("Cookie").find("QRN=session-1"), std::string::npos)
      << "the server's own requests carry the session";
  const cxtest::LoopbackRequest& lan = requests[2];
  EXPECT_EQ(lan.target, "/peer/W1");
  EXPECT_EQ(lan.Header("X-QRN-LANTOKEN"), "lan-token");
  EXPECT_EQ(lan.Header("X-QRN-LANVERSION"), "23.0.3");
  // Asks for the presence of each header, so even one with an empty value would fail. The session
  // cookie exists by now and must not travel to the other address.
  for (const char* login : {"Authorization", "Cookie", "X-QRN-USEFBAUTH", "X-QRN-AUTHZTOKEN"})
    EXPECT_FALSE(lan.Has(login)) << login;
}

// Runs the same store against nginx in place of the scripted server. The tests call Make with an
// address of nginx_; Open belongs to the loopback server and is not used here.
class WSTransferNginx : public WSTransferTest {
 protected:
  // The context is opened on nginx, so it counts as the context's own server. nginx adds the two
  // headers to partial answers too, so the pieces of a ranged download carry them. The two 503
  // paths let one server play both the busy other client and the busy server.
  void SetUp() override {
    nginx_ = std::make_unique<httptest::NginxServer>(
        "    location /qrndav/ { alias @DIR@/blob/; add_header X-QRN-CONTENTDATE \"2026-12-07T10:00:00Z\";"
        " add_header X-QRN-ENCRYPT 7; }\n"
        "    location /busy/ { return 503; }\n"
        "    location /down/ { return 503; }\n");
    ASSERT_TRUE(nginx_->Running()) << nginx_->Error();
    // Made after the start, which is early enough, since nginx looks for the file when a request
    // comes.
    QivTest::RunShell("mkdir -p '" + nginx_->Dir() + "/blob'");
    OpenContext(AnsiStr(nginx_->Url("/").c_str()), AnsiStr("transfernginx"), true);
  }
  std::unique_ptr<httptest::NginxServer> nginx_;
};

TEST_F(WSTransferNginx, ALargeBlobComesInRangesByteForByte) {
  Make(false, nginx_->Url("/"));
  std::string bytes(5000000, '\0');
  // i * 13 modulo 26 is 0 for even and 13 for odd i, so the letters a and n alternate.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i * 13) % 26);
  // The location maps /qrndav/ to the blob folder, so /qrndav/DAV is the file DAV; the query plays
  // no part in finding it.
  QivTest::WriteHostFile(nginx_->Dir() + "/blob/DAV", bytes);
  Tyvo::SEntry entry = Known("big.bin");
  // The expected size has to match the real one, not the 10 that Known puts in.
  entry.wsblobsize = static_cast<int64_t>(bytes.size());
  entry.fsid = 4242;
  ASSERT_EQ(Download(entry), S_OK) << T(store_->GetOperation().errorTexts[0]);
  int status = -1;
  QivTest::RunShell("cmp '" + nginx_->Dir() + "/blob/DAV' '" + QivTest::HostPathOf(T(file_)) + "'", &status);
  // cmp ends with 0 only if both files are equal to the last byte, and the -1 above would show a
  // command that never set the status.
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(entry.IsVornholdWS());
  EXPECT_EQ(entry.wscleanpoint, TransferStamp("2026-12-07T10:00:00Z"));
  size_t ranged = 0;
  for (const std::string& line : nginx_->LogLines())
    if (line.find("GET /qrndav/DAV?OBJ=W1") != std::string::npos && line.find("range=[bytes=") != std::string::npos)
      ++ranged;
  // The log must show exactly two requests for this object that asked for a byte range; a download
  // in one piece would leave none.
  EXPECT_EQ(ranged, 2u);
  // The downloaded file belongs to the caller after a success, so the test removes it.
  QivTest::RunShell("rm -f '" + QivTest::HostPathOf(T(file_)) + "'");
}

TEST_F(WSTransferNginx, ABusyOtherClientLeavesTheRootOnlineAndABusyServerTakesItOffline) {
  // With this base every address the store builds itself falls under /down/ and is answered with
  // 503.
  Make(false, nginx_->Url("/down/"));
  Tyvo::SEntry entry = Known("a.txt");
  // The given address makes the store pass keepOnline, so the same 503 gives the same error code
  // but no GoOffline call.
  EXPECT_EQ(Download(entry, nginx_->Url("/busy/W1"), "tok"), E_ACCESSDENIED);
  EXPECT_TRUE(With("GoOffline").empty());
  EXPECT_EQ(T(file_), "");

  entry.fsid = 78;
  // Without a given address the store asks its own server, and now the failure may take the root
  // offline.
  EXPECT_EQ(Download(entry), E_ACCESSDENIED);
  // Exactly one call in the whole test, so it comes from the second download.
  EXPECT_EQ(With("GoOffline"), std::vector<std::string>{"GoOffline 20"});
}

}  // namespace
