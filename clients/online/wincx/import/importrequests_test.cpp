// The import's server requests: the URLs they go to, their bodies and header blocks as the server
// receives them, how each answer is taken into the session, the session kept alive by a running
// request, and the requests through the loopback server in front of Apache's WebDAV.
#include "clients/online/wincx/import/importrequests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/online/wincx/import/importcodes.h"
#include "clients/online/wincx/import/requestpeers.h"
#include "clients/online/wincx/server/httpoperation.h"
#include "clients/online/wincx/testing/apachedav.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "platform/testing/privatehome.h"
#include "qiv/etc/davcli/testing/davnginx.h"

namespace {

using QivGuiBase::AnsiStr;

// Checks the import requests from both ends: what the server receives and what the session and the
// next stage get from the answer. The URL tests need only a session and items. The others go
// through the fixture, where Open starts a scripted loopback server and makes the session, Item
// adds an item with a file, and Send runs one request on the test's thread. A recording peers
// object stands in for matching and upload stage, so their calls can be compared as short texts.
// The last tests put the loopback server in front of a real WebDAV server.
const bool g_importRequestPlaces = (plattest::PrivatePlaces(), true);

// S copies by length, so a zero byte inside the text survives; A goes through c_str() and stops at
// the first one.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
AnsiStr A(const std::string& text) { return AnsiStr(text.c_str()); }

// RemoveImport is the sign that a session has ended. The tests expect a count of 1 after a
// failure, however many requests failed, and 0 otherwise. The counter is atomic because an answer
// may be taken on another thread.
class ImportRequestStub : public cxtest::UserContextMainStub {
 public:
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override { ++removed; }
  std::atomic<int> removed{0};
};

// Notes what the requests hand on to the matching and the upload stage.
class RecordingRequestPeers : public CX::IImportRequestPeers {
 public:
  // Registers itself as the process-wide peers and leaves null behind when destroyed, so only one
  // may exist at a time and it must outlive the requests that call it.
  RecordingRequestPeers() { CX::SetImportRequestPeers(this); }
  ~RecordingRequestPeers() override { CX::SetImportRequestPeers(nullptr); }
  // Notes the element's local name and its href, as in "response /qoz/webdav/ws/old/". The href is
  // looked up by namespace, so the server's choice of prefix does not matter. It returns true for
  // each element, so the number of matches equals the number of elements read.
  bool ReadMatch(CX::CommonImport&, QivOssXml::CXmlNode& response, CX::ImportMatch& match) override {
    AnsiStr name, text;
    response.GetLocalName(name);
    QivOssXml::CXmlNode* href = nullptr;
    if (response.GetChildElement("href", "DAV:", &href) == S_OK && href != nullptr) {
      href->GetText(text);
      href->Release();
    }
    std::lock_guard<std::mutex> hold(lock);
    reads.push_back(S(name) + " " + S(text));
    match.address = text;
    return true;
  }
  // Notes depth, status and number of matches: "1 207 2" is a folder listing with two entries, "0
  // 404 0" an item that is not there.
  void EvaluateMatches(CX::CommonImport&, CX::ImportSourceItem*, int depth, uint32_t status,
                       std::vector<CX::ImportMatch>& matches) override {
    std::lock_guard<std::mutex> hold(lock);
    evaluated.push_back(std::to_string(depth) + " " + std::to_string(status) + " " + std::to_string(matches.size()));
  }
  // "C 42 ro new" is a read-only contact with a new object enforced. Without a conflict the
  // address is empty and the text starts with the blank: " rw old".
  void TakeContactResult(CX::CommonImport&, CX::ImportSourceItem&, const AnsiStr& conflict, bool readOnly,
                         bool enforce) override {
    std::lock_guard<std::mutex> hold(lock);
    contacts.push_back(S(conflict) + (readOnly ? " ro" : " rw") + (enforce ? " new" : " old"));
  }
  void MatchingFinished(CX::CommonImport&) override {
    std::lock_guard<std::mutex> hold(lock);
    ++finished;
    done.notify_all();
  }
  void UploadNext(CX::CommonImport&, Monitoring::MonTransaction*) override {
    std::lock_guard<std::mutex> hold(lock);
    ++uploadsNext;
  }
  int GetLockMode(CX::CommonImport&, CX::ImportSourceItem*) override { return 3; }
  void PropagateContainer(CX::ImportSourceItem& item, const AnsiStr& base) override {
    std::lock_guard<std::mutex> hold(lock);
    propagated.push_back(S(item.relativePath) + " " + S(base));
  }
  // The content text is left empty, so the uploader keeps the item's own file. The failure code
  // differs from the E_FAIL the session must end with, which shows that the uploader sets the code
  // itself.
  HRESULT PrepareContent(CX::CommonImport&, CX::ImportSourceItem&, AnsiStr& message, AnsiStr&) override {
    if (prepareFailure.empty()) return S_OK;
    message = A(prepareFailure);
    return E_ACCESSDENIED;
  }
  // Null unless a test sets it; the requests then ask for no method path and go straight to
  // UploadNext.
  CX::ImportSourceItem* NextUploadItem(CX::CommonImport&) override { return next; }
  void CompleteMethodPath(CX::CommonImport&, CX::ImportSourceItem& item) override {
    std::lock_guard<std::mutex> hold(lock);
    completed.push_back(S(item.relativePath));
  }
  uint64_t GetTransferRate(CX::ImportSourceItem&) override { return 77; }
  std::vector<std::string> propagated, completed;
  std::string prepareFailure;
  CX::ImportSourceItem* next = nullptr;
  // The count is tested under the same lock that MatchingFinished takes, so a call that came
  // before the wait is not missed.
  void WaitFinished(int count) {
    std::unique_lock<std::mutex> hold(lock);
    done.wait(hold, [&] { return finished >= count; });
  }
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::string> reads, evaluated, contacts;
  int finished = 0;
  int uploadsNext = 0;
};

// A session on a server root: "<root>qoz/webdav/ws/" in workspace W1, sub id S2.
CX::CommonImport* MakeImportSession(ImportRequestStub& stub, const std::string& root, const char* urlArgs = "") {
  // The new session carries one reference, which the caller has to release. The stub is only
  // pointed to and must outlive the session.
  auto* session = new CX::CommonImport({AnsiStr("42"), AnsiStr("web"), AnsiStr("")});
  session->context = &stub;
  session->callbackName = AnsiStr("app.importDone");
  session->answerId = AnsiStr("42");
  session->davUrl = A(root + "qoz/webdav/ws/");
  session->davBase = A(root + "qoz/webdav/");
  session->davTail = AnsiStr("[W1-S2]");
  session->workspaceId = AnsiStr("W1");
  session->subId = AnsiStr("S2");
  session->urlArgs = AnsiStr(urlArgs);
  return session;
}

// The columns are the session's arguments, the two method paths, the container, the conflict
// address and the URL expected. The row with "C77" and all other texts set shows that the conflict
// address wins over method path and container.
TEST(ImportRequestUrls, EachUrlIsBuiltFromTheSessionTextsAndTheItem) {
  ImportRequestStub stub;
  struct Case {
    const char* args;
    const char* method;
    const char* second;
    const char* container;
    const char* conflict;
    const char* expected;
  } const cases[] = {
      {"", "", "", "", "", "http://h/qoz/webdav/ws/a%20b/c.txt"},
      {"a=1", "", "", "", "", "http://h/qoz/webdav/ws/a%20b/c.txt?vappquerystring=true&a=1"},
      {"&a=1", "", "", "", "", "http://h/qoz/webdav/ws/a%20b/c.txt?vappquerystring=true&a=1"},
      {"a=1", "importcontent?x=2", "", "", "", "http://h/qoz/importcontent?x=2&vappquerystring=true&a=1"},
      {"", "importcontent/O1", "setpdfcontent/O1", "", "", "http://h/qoz/setpdfcontent/O1"},
      {"", "", "", "[OBJ9]", "", "http://h/qoz/webdav/[OBJ9]/a%20b/c.txt"},
      {"a=1", "importmimecontent/O1", "", "[OBJ9]", "C77", "http://h/qoz/qrndav/DAV?OBJ=C77&vappquerystring=true&a=1"},
      {"", "", "", "", "C77", "http://h/qoz/qrndav/DAV?OBJ=C77"},
  };
  for (const Case& c : cases) {
    CX::CommonImport* session = MakeImportSession(stub, "http://h/", c.args);
    CX::ImportSourceItem item(session, AnsiStr("owner"));
    item.relativePath = AnsiStr("a%20b/c.txt");
    // An empty text counts as no method path, so the rows with "" take the way through the WebDAV
    // tree.
    item.SetMethodPath(AnsiStr(c.method));
    item.SetSecondMethodPath(AnsiStr(c.second));
    item.container = AnsiStr(c.container);
    item.conflictObjectAddress = AnsiStr(c.conflict);
    EXPECT_EQ(S(CX::GetImportItemUrl(*session, &item)), c.expected) << c.args << " " << c.method;
    session->Release();
  }
  CX::CommonImport* session = MakeImportSession(stub, "http://h/", "a=1");
  // The arguments "a=1" are set here, but the address without an item does not get them.
  EXPECT_EQ(S(CX::GetImportItemUrl(*session, nullptr)), "http://h/qoz/webdav/ws/");
  // A base without "webdav/" is its own root.
  session->davBase = AnsiStr("http://h/plain/");
  CX::ImportSourceItem other(session, AnsiStr("owner"));
  other.SetMethodPath(AnsiStr("importshare"));
  EXPECT_EQ(S(CX::GetImportItemUrl(*session, &other)), "http://h/plain/importshare?vappquerystring=true&a=1");
  session->Release();
}

TEST(ImportRequestUrls, TheConflictUrlSetsItsMethodPathAndNamesTheWorkspace) {
  ImportRequestStub stub;
  CX::CommonImport* session = MakeImportSession(stub, "http://h/");
  CX::ImportSourceItem item(session, AnsiStr("owner"));
  // Starts from another method path, so that the change made by the call can be seen.
  item.SetMethodPath(AnsiStr("importcontent"));
  EXPECT_EQ(S(CX::GetImportConflictUrl(*session, &item)), "http://h/qoz/importconflict/W1/S2");
  EXPECT_EQ(S(item.methodPath), "importconflict");
  session->subId = AnsiStr();
  EXPECT_EQ(S(CX::GetImportConflictUrl(*session, &item)), "http://h/qoz/importconflict/W1");
  session->workspaceId = AnsiStr();
  // A sub id without a workspace has to vanish from the path.
  session->subId = AnsiStr("S2");
  EXPECT_EQ(S(CX::GetImportConflictUrl(*session, &item)), "http://h/qoz/importconflict");
  // The conflict address replaces the whole path, workspace included, while the session's
  // arguments still follow it.
  item.conflictObjectAddress = AnsiStr("C5");
  session->urlArgs = AnsiStr("z=1");
  EXPECT_EQ(S(CX::GetImportConflictUrl(*session, &item)), "http://h/qoz/qrndav/DAV?OBJ=C5&vappquerystring=true&z=1");
  session->Release();
}

// The row with "TZ=120&b=2" shows that the argument is replaced in its place and not moved to the
// end, and the row with "#frag" that the fragment is dropped. Without arguments the query is
// "?&tz=0", from the single empty parameter.
TEST(ImportRequestUrls, TheMetadataUrlCarriesOneTimeZoneArgumentOfZero) {
  ImportRequestStub stub;
  struct Case {
    const char* args;
    const char* expected;
  } const cases[] = {
      {"", "http://h/qoz/setmailmetadata/M1?&tz=0"},
      {"a=1", "http://h/qoz/setmailmetadata/M1?vappquerystring=true&a=1&tz=0"},
      {"TZ=120&b=2", "http://h/qoz/setmailmetadata/M1?vappquerystring=true&tz=0&b=2"},
      {"a=1&tz=60#frag", "http://h/qoz/setmailmetadata/M1?vappquerystring=true&a=1&tz=0"},
      // Only "tz=" itself is the time zone.
      {"tzx=1", "http://h/qoz/setmailmetadata/M1?vappquerystring=true&tzx=1&tz=0"},
  };
  for (const Case& c : cases) {
    CX::CommonImport* session = MakeImportSession(stub, "http://h/", c.args);
    CX::ImportSourceItem item(session, AnsiStr("owner"));
    item.objectAddress = AnsiStr("M1");
    EXPECT_EQ(S(CX::GetImportMetadataUrl(*session, &item)), c.expected) << c.args;
    session->Release();
  }
  // A metadata item without address takes its parent's.
  CX::CommonImport* session = MakeImportSession(stub, "http://h/");
  CX::ImportSourceItem parent(session, AnsiStr("owner"));
  parent.objectAddress = AnsiStr("P4");
  CX::ImportSourceItem child(session, AnsiStr("owner"));
  // Only the parent has an address, so "P4" ends up in the child's URL.
  child.parent = &parent;
  EXPECT_EQ(S(CX::GetImportMetadataUrl(*session, &child)), "http://h/qoz/setmailmetadata/P4?&tz=0");
  EXPECT_EQ(S(CX::GetImportMetadataUrl(*session, nullptr)), "http://h/qoz/webdav/ws/");
  session->Release();
}

// ---- Against the loopback server ----------------------------------------------------------------

// The request's own lines: the maker's headers and the depth, without the two the HTTP layer adds
// to every request.
std::vector<std::string> ImportHeaderBlock(const cxtest::LoopbackRequest& request) {
  // Names are compared without regard to case, but the lines keep the received spelling and order.
  // A name sent twice gives two lines, so the tests can check order and repetition.
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "X-QRN-ISPLUGINREQUEST") == 0 || strcasecmp(name.c_str(), "X-QRN-USEFBAUTH") == 0) continue;
    if (strncasecmp(name.c_str(), "X-QRN-", 6) == 0 || strcasecmp(name.c_str(), "Depth") == 0) {
      lines.push_back(name + ": " + value);
    }
  }
  return lines;
}

// Each test has to call Open first: server and session do not exist before it, and Item builds on
// the session.
class ImportRequests : public cxtest::ServerContextTest<> {
 protected:
  // The script is JSON that maps "VERB path" to an answer or to a list of answers. With a dav
  // address the server stands in front of that WebDAV server. The server comes first, because both
  // the context and the session take their addresses from its URL.
  void Open(const std::string& script, const std::string& dav = "") {
    server_ = std::make_unique<cxtest::LoopbackServer>(script, false, dav);
    OpenContext(A(server_->Url("/")), AnsiStr("importer"), true);
    MakeFolder("qiv_import_requests");
    session_ = MakeImportSession(stub_, server_->Url("/"));
  }
  void TearDown() override {
    // The items refer to the session, so they go before its reference, and both go before the base
    // class takes the context down. session_ is null when Open was never called or a test gave the
    // reference away.
    items_.clear();
    if (session_ != nullptr) session_->Release();
    session_ = nullptr;
    cxtest::ServerContextTest<>::TearDown();
  }
  CX::ImportSourceItem& Item(const std::string& relativePath, const std::string& content = "") {
    // Held by pointer, so that the references handed out stay valid when the vector grows.
    items_.push_back(std::make_unique<CX::ImportSourceItem>(session_, AnsiStr("owner")));
    CX::ImportSourceItem& item = *items_.back();
    item.relativePath = A(relativePath);
    // The files are numbered from 1 in the test's folder. Names in the relative path, such as
    // "made/f.txt", therefore need no folder on disk.
    item.path = A(dir_ + "/" + std::to_string(items_.size()) + ".bin");
    httptest::WriteFile(S(item.path), content);
    return item;
  }
  using Verb = HRESULT (STDMETHODCALLTYPE CX::IHttpDAV::*)(const Monitoring::MonTransaction&, const AnsiStr&,
                                                           CX::IHttpRequestProvider*, CX::IHttpResponseProcessor*,
                                                           bool, bool);
  // Sent on this thread; the test's reference goes afterwards. The status the request was answered.
  template <class Request>
  uint32_t Send(Verb verb, Request* request, const AnsiStr& url) {
    // Goes through the interface, because Verb is a pointer to a member of IHttpDAV.
    CX::IHttpDAV* dav = cx_;
    // A second reference beside the creator's, so that the request can still be asked for its
    // answer after the call. The two Unlink calls below drop this one and the creator's.
    request->Link();
    EXPECT_EQ((dav->*verb)(*transaction_, url, request->AsProvider(), request->AsProcessor(), false, false), S_OK);
    // Read before the references go: the last Unlink may destroy the request.
    const uint32_t status = request->Answer().status;
    request->Unlink();
    request->Unlink();
    return status;
  }

  void RunAgainstDav(const std::string& dav);

  ImportRequestStub stub_;
  RecordingRequestPeers peers_;
  CX::CommonImport* session_ = nullptr;
  std::vector<std::unique_ptr<CX::ImportSourceItem>> items_;
};

// Sends one request of each class in turn and then compares what arrived, in the order of sending.
// The session is shared, so the final counters show that each class gave back what it took.
TEST_F(ImportRequests, EachClassSendsItsBodyAndHeaderBlockByteForByte) {
  Open(R"({"answers": {"PROPFIND /qoz/webdav/ws/f": {"status": 404, "reason": "Not Found"},
                       "MKCOL /qoz/webdav/ws/d": {"status": 201, "headers": {"X-QRN-OBJADDRESS": "D1"}},
                       "POST /qoz/importconflict/W1/S2": {"status": 200},
                       "POST /qoz/setmailmetadata/M1": {"status": 200},
                       "PUT /qoz/webdav/ws/p.txt": {"status": 201}}})");
  CX::ImportSourceItem& folder = Item("f");
  Send(&CX::IHttpDAV::PropFind, new CX::ImportMatcherFilesys(session_, &folder, 0), CX::GetImportItemUrl(*session_, &folder));
  CX::ImportSourceItem& created = Item("d");
  Send(&CX::IHttpDAV::MkCol, new CX::ImportCollectionCreator(session_, &created), CX::GetImportItemUrl(*session_, &created));
  CX::ImportSourceItem& contact = Item("c.vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // The contact's URL is built after the matcher; building it sets the item's method path to
  // "importconflict", which the matcher's constructor does not look at.
  Send(&CX::IHttpDAV::Post, new CX::ImportMatcherContact(session_, &contact), CX::GetImportConflictUrl(*session_, &contact));
  CX::ImportSourceItem& mail = Item("m.msg");
  mail.objectAddress = AnsiStr("M1");
  mail.metadata.Set(AnsiStr("subject"), QivGuiBase::Val(AnsiStr("Hi")));
  Send(&CX::IHttpDAV::Post, new CX::ImportMetadataUploader(session_, &mail), CX::GetImportMetadataUrl(*session_, &mail));
  CX::ImportSourceItem& file = Item("p.txt", "plain bytes");
  // The uploader lowers this counter but does not raise it, so the test does the raising and
  // expects 0 at the end.
  session_->runningOperations = 1;
  Send(&CX::IHttpDAV::Put, new CX::ImportFileUploader(session_, &file), CX::GetImportItemUrl(*session_, &file));

  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].method, "PROPFIND");
  EXPECT_EQ(requests[0].body,
            std::string("<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:propfind xmlns:D=\"DAV:\">  <D:prop xmlns:qrn=\"") +
                CX::kQrnDavNamespace +
                "\">    <D:displayname /><qrn:QOZSYSTEM_1_1_objaddress /><D:iscollection /><D:creationdate />"
                "<D:getlastmodified /><D:getcontentlength />  </D:prop></D:propfind>");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/xml");
  EXPECT_EQ(ImportHeaderBlock(requests[0]), (std::vector<std::string>{"X-QRN-ISDRAGDROPIMPORT: true", "Depth: 0"}));
  EXPECT_EQ(requests[1].method, "MKCOL");
  EXPECT_EQ(requests[1].body, "<mkcol />");
  EXPECT_EQ(ImportHeaderBlock(requests[1]), (std::vector<std::string>{"X-QRN-ISDRAGDROPIMPORT: true"}));
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "BEGIN:VCARD\r\nEND:VCARD\r\n");
  // The contact matcher alone sends no import mark.
  EXPECT_TRUE(ImportHeaderBlock(requests[2]).empty());
  EXPECT_EQ(requests[3].method, "POST");
  EXPECT_EQ(requests[3].target, "/qoz/setmailmetadata/M1?&tz=0");
  EXPECT_EQ(requests[3].body, "{\"subject\":\"Hi\"}");
  EXPECT_EQ(requests[3].Header("Content-Type"), "application/json");
  EXPECT_EQ(ImportHeaderBlock(requests[3]), (std::vector<std::string>{"X-QRN-ISDRAGDROPIMPORT: true"}));
  EXPECT_EQ(requests[4].method, "PUT");
  EXPECT_EQ(requests[4].body, "plain bytes");
  EXPECT_EQ(ImportHeaderBlock(requests[4]),
            (std::vector<std::string>{"X-QRN-SETFIELDS: false", "X-QRN-ISDRAGDROPIMPORT: true"}));
  // The answers went on: nothing at the folder, the collection's address, the next upload asked for.
  EXPECT_EQ(peers_.evaluated, (std::vector<std::string>{"0 404 0"}));
  EXPECT_EQ(S(created.objectAddress), "D1");
  EXPECT_EQ(peers_.contacts, (std::vector<std::string>{" rw old"}));
  // Two, because each matcher was the only one outstanding when its answer came, so the count
  // reached zero twice.
  EXPECT_EQ(peers_.finished, 2);
  EXPECT_EQ(session_->pendingMatches.load(), 0);
  EXPECT_EQ(session_->runningOperations.load(), 0);
  // From the collection creator, the metadata uploader and the file uploader. The matchers never
  // ask for the next upload.
  EXPECT_EQ(peers_.uploadsNext, 3);
  EXPECT_FALSE(session_->HasFailed()) << S(session_->result.message);
  EXPECT_EQ(session_->MatcherSlotsInUse(), 0);
}

// Sets each condition of the uploader's constructor at once. The comparison covers the order too,
// with the key's encryption line before the one for the flag.
TEST_F(ImportRequests, AnUploaderWithEveryFlagSendsTheHeadersInTheirOrder) {
  Open(R"({"answers": {"PUT /qoz/webdav/ws/all.txt": {"status": 201}}})");
  session_->encryptionKey = AnsiStr("0123456789abcdef0123456789abcdef");
  session_->encryption = true;
  CX::ImportSourceItem& file = Item("all.txt", "x");
  file.enforceNewObject = true;
  file.makeUniqueName = true;
  // The item has no match, so the mark is sent although include is left as it is.
  file.doNotShare = true;
  file.modifiedAt = datetime{2026, 12, 24, 18, 30, 5};
  // Leaves out the body only; the header lines must be the same as for an upload with content.
  file.noContent = true;
  session_->runningOperations = 1;
  Send(&CX::IHttpDAV::Put, new CX::ImportFileUploader(session_, &file), CX::GetImportItemUrl(*session_, &file));
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ImportHeaderBlock(requests[0]),
            (std::vector<std::string>{"X-QRN-SETFIELDS: false", "X-QRN-ISDRAGDROPIMPORT: true",
                                      "X-QRN-ENFORCENEWOBJECT: true", "X-QRN-MAKEUNIQUENAME: true",
                                      "X-QRN-DONOTSHARE: true", "X-QRN-MODIFIEDAT: " + S(QivGuiBase::DateTime2ISOStr(file.modifiedAt, nullptr, nullptr)),
                                      "X-QRN-ENCRYPT: 1025601", "X-QRN-ENCRYPT: 7"}));
  // rfind from position 0 is a prefix test: the date and time are fixed, and whatever follows the
  // seconds is left open.
  EXPECT_EQ(S(QivGuiBase::DateTime2ISOStr(file.modifiedAt, nullptr, nullptr)).rfind("2026-12-24T18:30:05", 0), 0u);
}

TEST_F(ImportRequests, AMatchedFileIsMarkedNotSharedOnlyWhenItIsNotUpdatedInPlace) {
  Open(R"({"answers": {"PUT /qoz/webdav/ws/s.txt": {"status": 201}}})");
  // Of the three rows with doNotShare, only the one that is both matched and included leaves the
  // mark out.
  struct Case {
    bool doNotShare, hasMatch, include, sent;
  } const cases[] = {
      {true, false, true, true}, {true, true, true, false}, {true, true, false, true}, {false, false, false, false},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    CX::ImportSourceItem& file = Item("s.txt", "s");
    file.doNotShare = c.doNotShare;
    file.hasMatch = c.hasMatch;
    file.include = c.include;
    session_->runningOperations = 1;
    Send(&CX::IHttpDAV::Put, new CX::ImportFileUploader(session_, &file), CX::GetImportItemUrl(*session_, &file));
    const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
    // The server keeps all requests of the test, so the count grows by one per row and the last
    // entry belongs to the current row.
    ASSERT_EQ(requests.size(), ++n);
    EXPECT_EQ(requests.back().Header("X-QRN-DONOTSHARE") == "true", c.sent)
        << c.doNotShare << c.hasMatch << c.include;
  }
}

// The server answers 500 with an error detail, which would end the import for any other content.
// Here the session stays without error and message, and the next upload is asked for.
TEST_F(ImportRequests, AFailedPdfContentLeavesNoErrorAndTheUploadGoesOn) {
  Open(R"({"answers": {"PUT /qoz/setpdfcontent/O1": {"status": 500, "reason": "Server Error",
                                                   "headers": {"X-QRN-ERRORDETAIL": "no pdf"}}}})");
  CX::ImportSourceItem& pdf = Item("p.pdf", "%PDF");
  pdf.SetMethodPath(AnsiStr("setpdfcontent/O1"));
  session_->runningOperations = 1;
  // MayChunk is asked before Send, because Send gives up the test's references and the pointer
  // must not be used after it.
  auto* uploader = new CX::ImportFileUploader(session_, &pdf);
  EXPECT_FALSE(uploader->MayChunk());
  Send(&CX::IHttpDAV::Put, uploader, CX::GetImportItemUrl(*session_, &pdf));
  ASSERT_EQ(server_->Requests().size(), 1u);
  EXPECT_FALSE(session_->HasFailed());
  EXPECT_EQ(S(session_->result.message), "");
  EXPECT_EQ(peers_.uploadsNext, 1);
  EXPECT_EQ(stub_.removed.load(), 0);
  // Any other content fails the import under its name.
  CX::ImportSourceItem& plain = Item("q.txt", "q");
  plain.SetMethodPath(AnsiStr("importcontent/O1"));
  auto* other = new CX::ImportFileUploader(session_, &plain);
  EXPECT_TRUE(other->MayChunk());
  // This one is never sent: dropping the creator's reference is enough, and only its answer about
  // chunking is checked.
  other->Unlink();
}

// Folder "a" gets the address D1 from the server, so its children's base is "[D1]". Folder "b"
// gets none and falls back to the session's "[W1-S2]".
TEST_F(ImportRequests, ANotSharedFolderRebasesItsChildrenAndTheNextItemIsReadied) {
  Open(R"({"answers": {"MKCOL /qoz/webdav/ws/a": {"status": 201, "headers": {"X-QRN-OBJADDRESS": "D1"}},
                       "MKCOL /qoz/webdav/ws/b": {"status": 201},
                       "PUT /qoz/webdav/ws/n.txt": {"status": 201, "headers": {"X-QRN-OBJADDRESS": "F1"}}}})");
  CX::ImportSourceItem& a = Item("a");
  a.doNotShare = true;
  CX::ImportSourceItem& b = Item("b");
  b.doNotShare = true;
  CX::ImportSourceItem& following = Item("following");
  // The same item is returned each time, which is why its name appears three times in the
  // completed list, once for each request.
  peers_.next = &following;
  Send(&CX::IHttpDAV::MkCol, new CX::ImportCollectionCreator(session_, &a), CX::GetImportItemUrl(*session_, &a));
  Send(&CX::IHttpDAV::MkCol, new CX::ImportCollectionCreator(session_, &b), CX::GetImportItemUrl(*session_, &b));
  EXPECT_EQ(peers_.propagated, (std::vector<std::string>{"a [D1]", "b [W1-S2]"}));
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("X-QRN-DONOTSHARE"), "true");
  CX::ImportSourceItem& file = Item("n.txt", "n");
  session_->runningOperations = 1;
  Send(&CX::IHttpDAV::Put, new CX::ImportFileUploader(session_, &file), CX::GetImportItemUrl(*session_, &file));
  EXPECT_EQ(S(file.objectAddress), "F1");
  // The value of the peers' GetTransferRate. The two collection creators before it do not set a
  // rate; the file uploader does.
  EXPECT_EQ(following.transferRate, 77u);
  EXPECT_EQ(peers_.completed, (std::vector<std::string>{"following", "following", "following"}));
  EXPECT_EQ(peers_.uploadsNext, 3);
  EXPECT_FALSE(session_->HasFailed());
}

// The peers refuse with E_ACCESSDENIED. ResponseLeave is still called, so the failure reaches the
// session, as E_FAIL with the peers' message, and no next upload is started.
TEST_F(ImportRequests, AFailedContentPreparationFailsTheImportWithItsMessage) {
  Open(R"({"answers": {"PUT /qoz/webdav/ws/e.txt": {"status": 201}}})");
  peers_.prepareFailure = "Import target lost encryption state while importing";
  CX::ImportSourceItem& file = Item("e.txt", "e");
  session_->runningOperations = 1;
  Send(&CX::IHttpDAV::Put, new CX::ImportFileUploader(session_, &file), CX::GetImportItemUrl(*session_, &file));
  EXPECT_TRUE(session_->HasFailed());
  EXPECT_EQ(session_->result.result, E_FAIL);
  EXPECT_EQ(S(session_->result.message), peers_.prepareFailure);
  EXPECT_EQ(stub_.removed.load(), 1);
  EXPECT_EQ(peers_.uploadsNext, 0);
  // Nothing was sent for content that could not be made ready.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(ImportRequests, ADepthZeroConflictWithTheServersReasonFailsTheImportOnce) {
  Open(R"({"answers": {"PROPFIND /qoz/webdav/ws/x": {"status": 409, "reason": "Conflict",
                                                   "headers": {"X-QRN-ERRORDETAIL": "Name not allowed"}},
                       "PROPFIND /qoz/webdav/ws/y": {"status": 409, "reason": "Conflict",
                                                   "headers": {"X-QRN-ERRORDETAIL": "Name not allowed"}}}})");
  CX::ImportSourceItem& x = Item("x");
  CX::ImportSourceItem& y = Item("y");
  Send(&CX::IHttpDAV::PropFind, new CX::ImportMatcherFilesys(session_, &x, 0), CX::GetImportItemUrl(*session_, &x));
  // The session has already failed when this answer arrives. The second failure must neither
  // replace the first result nor end the session again.
  Send(&CX::IHttpDAV::PropFind, new CX::ImportMatcherFilesys(session_, &y, 0), CX::GetImportItemUrl(*session_, &y));
  EXPECT_TRUE(session_->HasFailed());
  EXPECT_EQ(session_->result.httpStatus, 409);
  EXPECT_EQ(S(session_->result.message), "Name not allowed");
  EXPECT_EQ(stub_.removed.load(), 1);
  EXPECT_TRUE(peers_.evaluated.empty());
  // A failed answer gives its slot back as well, since the gate is released before the status is
  // looked at.
  EXPECT_EQ(session_->MatcherSlotsInUse(), 0);
}

TEST_F(ImportRequests, ADepthZeroAnswerOtherThanAMultistatusCountsAsNothingThere) {
  Open(R"({"answers": {"PROPFIND /qoz/webdav/ws/ok": {"status": 200, "body": "fine"},
                       "PROPFIND /qoz/webdav/ws/bare": {"status": 409, "reason": "Conflict"}}})");
  CX::ImportSourceItem& ok = Item("ok");
  CX::ImportSourceItem& bare = Item("bare");
  // Both matchers exist before the first is sent, so the count stands at 2 and the first answer
  // must not end the matching.
  auto* first = new CX::ImportMatcherFilesys(session_, &ok, 0);
  auto* second = new CX::ImportMatcherFilesys(session_, &bare, 0);
  EXPECT_EQ(session_->pendingMatches.load(), 2);
  Send(&CX::IHttpDAV::PropFind, first, CX::GetImportItemUrl(*session_, &ok));
  EXPECT_EQ(session_->pendingMatches.load(), 1);
  EXPECT_EQ(peers_.finished, 0);
  Send(&CX::IHttpDAV::PropFind, second, CX::GetImportItemUrl(*session_, &bare));
  EXPECT_EQ(session_->pendingMatches.load(), 0);
  EXPECT_EQ(peers_.finished, 1);
  // The peers get the server's own status: the 409 without a reason is turned into success for the
  // session, but still arrives here as 409.
  EXPECT_EQ(peers_.evaluated, (std::vector<std::string>{"0 200 0", "0 409 0"}));
  EXPECT_FALSE(session_->HasFailed()) << S(session_->result.message);
}

TEST_F(ImportRequests, TheContactAnswerNamesTheExistingContactAndItsFlags) {
  // The three answers for the one path are given out in turn, one to each round of the loop.
  Open(R"({"answers": {"POST /qoz/importconflict/W1/S2": [
             {"status": 200, "headers": {"X-QRN-CONFLICTOBJ": "C%2042", "X-QRN-CONFLICTOBJ-READONLY": "TRUE",
                                         "X-QRN-ENFORCENEWOBJECT": "true"}},
             {"status": 200, "headers": {"X-QRN-CONFLICTOBJ": "C43", "X-QRN-CONFLICTOBJ-READONLY": "yes"}},
             {"status": 403, "reason": "Forbidden", "headers": {"X-QRN-ERRORDETAIL": "No contacts here"}}]}})");
  for (int n = 0; n < 3; ++n) {
    CX::ImportSourceItem& contact = Item("c" + std::to_string(n) + ".vcf", "BEGIN:VCARD\r\nEND:VCARD\r\n");
    Send(&CX::IHttpDAV::Post, new CX::ImportMatcherContact(session_, &contact), CX::GetImportConflictUrl(*session_, &contact));
  }
  // The address arrives decoded, "C%2042" as "C 42". "TRUE" counts in any case, "yes" does not.
  // The third answer is missing because the 403 ended the import before the result was handed on.
  EXPECT_EQ(peers_.contacts, (std::vector<std::string>{"C 42 ro new", "C43 rw old"}));
  EXPECT_TRUE(session_->HasFailed());
  // The item's relative path, not the numbered file on disk.
  EXPECT_EQ(S(session_->result.file), "c2.vcf");
  EXPECT_EQ(stub_.removed.load(), 1);
}

// Runs the request on a thread of its own, and the test drops its references to request and
// session while it may still be running. The answer must still reach the peers.
TEST_F(ImportRequests, ARunningRequestKeepsItsSessionAfterTheTableDroppedIt) {
  Open(R"({"answers": {"PROPFIND /qoz/webdav/ws/slow": {"status": 404, "reason": "Not Found"}}})");
  CX::ImportSourceItem& slow = Item("slow");
  auto* matcher = new CX::ImportMatcherFilesys(session_, &slow, 0);
  const AnsiStr url = CX::GetImportItemUrl(*session_, &slow);
  // The table's reference goes; the request's own holds the session.
  CX::CommonImport* session = session_;
  // Cleared so that TearDown does not release a reference the test gives up itself.
  session_ = nullptr;
  CX::TrackHttpOperationThreads(true);
  CX::IHttpDAV* dav = cx_;
  // The first flag is true here, unlike in Send: the call returns while the request runs on its
  // own thread.
  EXPECT_EQ(dav->PropFind(*transaction_, url, matcher->AsProvider(), matcher->AsProcessor(), true, false), S_OK);
  matcher->Unlink();
  session->Release();
  peers_.WaitFinished(1);
  // WaitFinished returns once the answer has been handed on, but the thread is then still inside
  // the request. Waiting for the thread itself keeps stub and peers alive until it has let go of
  // both.
  CX::WaitForHttpOperationThreads();
  CX::TrackHttpOperationThreads(false);
  EXPECT_EQ(peers_.evaluated, (std::vector<std::string>{"0 404 0"}));
  items_.clear();
}

// No request is sent here. The first half calls the uploader's methods directly, the second
// destroys a matcher that never got an answer.
TEST_F(ImportRequests, AnAbortedSessionRefusesTheUploadsDataAndAnUnansweredMatcherGivesItsSlotBack) {
  Open("");
  CX::ImportSourceItem& file = Item("a.txt", "abc");
  auto* uploader = new CX::ImportFileUploader(session_, &file);
  char buffer[8];
  int64_t length = 0;
  AnsiStr type, headers;
  // The upload is begun properly first, so that the E_ABORT below comes from the session's flag
  // and not from a missing file.
  ASSERT_EQ(uploader->RequestEnter(transaction_.get(), length, type, headers), S_OK);
  session_->aborted = true;
  EXPECT_TRUE(uploader->IsCancelled());
  EXPECT_EQ(uploader->ProvideData(3, buffer), E_ABORT);
  uploader->Unlink();
  session_->aborted = false;
  CX::ImportSourceItem& folder = Item("f");
  auto* matcher = new CX::ImportMatcherFilesys(session_, &folder, 1);
  EXPECT_EQ(session_->MatcherSlotsInUse(), 1);
  EXPECT_EQ(session_->pendingMatches.load(), 1);
  // Drops the only reference, so the destructor runs and has to give back the slot and lower the
  // count.
  matcher->Unlink();
  EXPECT_EQ(session_->MatcherSlotsInUse(), 0);
  EXPECT_EQ(session_->pendingMatches.load(), 0);
}

// ---- Through the adapter in front of a WebDAV server ------------------------------------------

std::string ImportRequestFetch(const std::string& url) {
  std::string out;
  FILE* pipe = popen(("curl -s " + url).c_str(), "r");
  if (pipe == nullptr) return out;
  char block[4096];
  size_t n = 0;
  while ((n = fread(block, 1, sizeof block, pipe)) > 0) out.append(block, n);
  pclose(pipe);
  return out;
}

// The requests of a folder import against a WebDAV server whose tree holds "qoz/webdav/ws/old/sub/".
void ImportRequests::RunAgainstDav(const std::string& dav) {
  Open("", dav);
  // MKCOL on an existing collection: 405, success.
  CX::ImportSourceItem& old = Item("old");
  EXPECT_EQ(Send(&CX::IHttpDAV::MkCol, new CX::ImportCollectionCreator(session_, &old),
                 CX::GetImportItemUrl(*session_, &old)), 405u);
  EXPECT_FALSE(session_->HasFailed()) << S(session_->result.message);
  // A new one is made.
  CX::ImportSourceItem& made = Item("made");
  EXPECT_EQ(Send(&CX::IHttpDAV::MkCol, new CX::ImportCollectionCreator(session_, &made),
                 CX::GetImportItemUrl(*session_, &made)), 201u);
  EXPECT_FALSE(session_->HasFailed()) << S(session_->result.message);
  // A missing path: 404, nothing matched.
  CX::ImportSourceItem& missing = Item("missing");
  EXPECT_EQ(Send(&CX::IHttpDAV::PropFind, new CX::ImportMatcherFilesys(session_, &missing, 0),
                 CX::GetImportItemUrl(*session_, &missing)), 404u);
  // The existing folder at depth 1: itself and its folder, one record each.
  CX::ImportSourceItem& listed = Item("old/");
  EXPECT_EQ(Send(&CX::IHttpDAV::PropFind, new CX::ImportMatcherFilesys(session_, &listed, 1),
                 CX::GetImportItemUrl(*session_, &listed)), 207u);
  EXPECT_FALSE(session_->HasFailed()) << S(session_->result.message);
  EXPECT_EQ(peers_.evaluated, (std::vector<std::string>{"0 404 0", "1 207 2"}));
  ASSERT_EQ(peers_.reads.size(), 2u);
  std::vector<std::string> reads = peers_.reads;
  // The servers may list the entries in any order. Sorted, "old/" comes before "old/sub", being
  // the shorter text with the same start.
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(reads[0], "response /qoz/webdav/ws/old/");
  // Only the start is compared, so the href may end with a slash or without.
  EXPECT_EQ(reads[1].rfind("response /qoz/webdav/ws/old/sub", 0), 0u) << reads[1];
  // A PUT stores the file's bytes.
  CX::ImportSourceItem& file = Item("made/f.txt", "stored bytes\n");
  session_->runningOperations = 1;
  EXPECT_EQ(Send(&CX::IHttpDAV::Put, new CX::ImportFileUploader(session_, &file), CX::GetImportItemUrl(*session_, &file)),
            201u);
  EXPECT_FALSE(session_->HasFailed()) << S(session_->result.message);
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  // Two MKCOL, two PROPFIND and one PUT.
  ASSERT_EQ(requests.size(), 5u);
  // Each request reaches the loopback server as a POST, whatever its verb; method holds the verb
  // that was meant, transport the one that was used.
  for (const cxtest::LoopbackRequest& request : requests) EXPECT_EQ(request.transport, "POST") << request.method;
}

TEST_F(ImportRequests, AgainstApacheTheStatusesOfExistingAndMissingPathsCountAsSuccess) {
  cxtest::ApacheDavServer apache;
  ASSERT_TRUE(apache.Running()) << apache.Error();
  // The folders have to be there before the run, since its first step expects a 405 for "old".
  apache.MakeFolder("qoz/webdav/ws/old/sub");
  RunAgainstDav(apache.Url("/"));
  EXPECT_EQ(ImportRequestFetch(apache.Url("/qoz/webdav/ws/made/f.txt")), "stored bytes\n");
}

TEST_F(ImportRequests, AgainstNginxTheStatusesOfExistingAndMissingPathsCountAsSuccess) {
  // A path ending in a slash stands for a folder, so it has no content.
  const std::vector<std::pair<std::string, std::string>> tree = {{"qoz/webdav/ws/old/sub/", ""}};
  QivDavCli::Testing::DavNginx nginx(tree);
  ASSERT_TRUE(nginx.Running());
  RunAgainstDav(nginx.Url("/"));
  EXPECT_EQ(ImportRequestFetch(nginx.Url("/qoz/webdav/ws/made/f.txt")), "stored bytes\n");
}

}  // namespace
