// The store's writes of server objects against the loopback stand-in of the server, which records
// every request with its headers and body: what each operation sends where, what it announces, what
// the entry takes from the answer, and the races and failures the answers make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/testengine.h"
#include "qiv/gui/base/time/datetext.h"

namespace {

using cxtest::TestEngine;
using QivGuiBase::AnsiStr;

// The local name holds this character where the server's name has a plain colon; the creation test
// passes one form in and looks for the other in the request.
const char kFullWidthColon[] = "\xEF\xBC\x9A";
// The tail the tests expect on object addresses. The offline switch uses a service address, which
// goes without it.
const std::string kAspect = "aspect=QOZATTREDIT@1.1:EditOfflineAttributes";

std::string O(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Used for the keys as well as the bodies of the scripted answers; it escapes quotes and
// backslashes, so the texts must be free of control characters.
std::string ObjectsJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string ObjectsProperty(const std::string& id, const std::string& value) {
  return "<cmis:propertyString propertyDefinitionId='" + id + "'><cmis:value>" + value +
         "</cmis:value></cmis:propertyString>";
}

// The server's entry of an object: a document when a file name is given, else a folder.
std::string ObjectEntry(const std::string& id, const std::string& fileName, const std::string& name = "",
                        const std::string& userTags = "", const std::string& changedAt = "2026-12-19T12:00:00Z") {
  std::string properties = ObjectsProperty("qrn:objectId", id);
  // The file name is what makes the object a document: with it the entry ends up as type 100 and
  // takes its name from here, without it as type 200 named by cmis:name.
  if (!fileName.empty()) {
    properties += ObjectsProperty("cmis:contentStreamFileName", fileName);
    properties += ObjectsProperty("cmis:contentStreamChanged", "2026-12-19T12:00:00Z");
    properties += ObjectsProperty("qrn:canSetContentStream", "true");
  }
  if (!name.empty()) properties += ObjectsProperty("cmis:name", name);
  // Passed in so that a test can send a time that does not parse while the rest of the entry stays
  // well formed.
  properties += ObjectsProperty("qrn:objUserChangedAt", changedAt);
  // Written even when empty, so the answer then says that the object has no tags instead of
  // leaving them out.
  properties += ObjectsProperty("qrn:objMacOSUserTags", userTags);
  return "<entry xmlns='http://www.w3.org/2005/Atom' xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
         " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/'><cmisra:object><cmis:properties>" +
         properties + "</cmis:properties></cmisra:object></entry>";
}

// One scripted answer: "KEY": {"status": S, "body": B}.
std::string Answer(const std::string& key, int status, const std::string& body) {
  // Several answers are joined with ", " by the caller; Open adds the braces around them.
  return ObjectsJson(key) + ": {\"status\": " + std::to_string(status) + ", \"body\": " + ObjectsJson(body) + "}";
}

// The store is driven directly with a recording engine in place of the real one. Tests compare two
// views of an operation: the engine's call log for what was announced, and the loopback server for
// what was sent.
class WSObjectsTest : public cxtest::ServerContextTest<> {
 protected:
  // Without answers the server gets an empty script and replies in its own way; the deletion and
  // offline tests count on that reply being a success.
  void Open(const std::string& answers = "") {
    OpenOnLoopback(answers.empty() ? "" : "{\"answers\": {" + answers + "}}", AnsiStr("objectstester"), true);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    // The store derives its object addresses from this one: with the root at
    // /cmis/F-root/children, the parent F1 is reached at /cmis/F1/children.
    root.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    ASSERT_EQ(store_->Initialize(AnsiStr(server_->Url("/").c_str()), root), S_OK);
    parent_.wsid = AnsiStr("F1");
  }
  // The store goes before the engine it was made with. Both pointers keep their values, so a test
  // that calls this itself must set them to null before it opens again, or the final teardown
  // could release them a second time.
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    cxtest::ServerContextTest<>::TearDown();
  }
  // Matches keep the order of the calls, so the front is the first operation of its sort and the
  // back is the latest.
  std::vector<std::string> With(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : engine_->Calls())
      if (call.rfind(prefix, 0) == 0) found.push_back(call);
    return found;
  }
  // Compares the whole line, so a trace with anything added or missing does not count.
  bool Traced(const std::string& line) const {
    for (const std::string& call : engine_->Calls())
      if (call == "SHInformation " + line) return true;
    return false;
  }
  // The fatal ASSERT forms cannot be used in a function that returns a value. A wrong count is
  // therefore recorded as a failure, and an empty list yields an empty request instead of a read
  // past the end.
  cxtest::LoopbackRequest OnlyRequest() const {
    const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? cxtest::LoopbackRequest() : requests.back();
  }
  // Fills in the local side alone. A test that works on an existing server object adds the server
  // id and type itself, as Rename, Move and Delete choose document or folder by the server type.
  static Tyvo::SEntry Local(const std::string& name, uint32_t type) {
    Tyvo::SEntry entry;
    entry.fsname = AnsiStr(name.c_str());
    entry.fstype = type;
    return entry;
  }

  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
  Tyvo::SEntry parent_;
  // Starts as true so that a false after a call shows that the store has written the flag.
  bool race_ = true;
};

TEST_F(WSObjectsTest, ACreationSendsTheServerNameAndTheEntryTakesTheNameTheServerAnswers) {
  // The server answers with another name than the one sent, as it would when the wanted name is
  // taken; the entry has to end up with the answer's.
  Open(Answer("POST /cmis/F1/children", 201, ObjectEntry("W9", "a:b (1).txt")));
  Tyvo::SEntry child = Local(std::string("a") + kFullWidthColon + "b.txt", 100);
  ASSERT_EQ(store_->CreateObject(transaction_.get(), parent_, child, AnsiStr(""), AnsiStr(""), race_), S_OK);
  EXPECT_FALSE(race_);

  const cxtest::LoopbackRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/cmis/F1/children?dummy=0&tz=0&" + kAspect);
  EXPECT_EQ(request.Header("Content-Type"), "text/xml");
  // A creation does not ask the server to ignore conflicts, whereas a move does; the move test
  // expects this header to be "true".
  EXPECT_FALSE(request.Has("X-QRN-IGNORECONFLICT"));
  EXPECT_FALSE(request.Has("Content-Encoding"));
  EXPECT_NE(request.body.find("a:b.txt"), std::string::npos) << request.body;
  EXPECT_EQ(request.body.find(kFullWidthColon), std::string::npos) << "the local form never reaches the server";

  EXPECT_EQ(O(child.wsname), "a:b (1).txt");
  EXPECT_EQ(O(child.wsid), "W9");
  EXPECT_EQ(child.wstype, 100u);
  // The trace names the server's choice first and the name sent second. It appears because the two
  // differ.
  EXPECT_TRUE(Traced("| WS | server name [a:b (1).txt] for [a:b.txt]"));
  EXPECT_TRUE(Traced("| WS | user tags [] assigned"));
  // Without content only the creation is announced; the bytes sent are the document's.
  const std::vector<std::string> entered = With("EnterWS");
  ASSERT_EQ(entered.size(), 1u);
  // The object has no server id when the creation is announced, hence the gap of two spaces after
  // the kind, and the name shown is still the local one.
  EXPECT_EQ(entered[0].rfind("EnterWS 14  [] [a" + std::string(kFullWidthColon) + "b.txt]", 0), 0u) << entered[0];
  EXPECT_GE(store_->GetOperation().counters[CX::kWSKindCreateDocument], request.body.size());

  // A folder is announced as one, and the server's name of the same text sets no trace of a change.
  TearDown();
  store_ = nullptr;
  engine_ = nullptr;
  // The answer has no file name, so it describes a folder, and its name is the one that was sent
  // once the colon is converted.
  Open(Answer("POST /cmis/F1/children", 201, ObjectEntry("W10", "", "a:b")));
  Tyvo::SEntry folder = Local(std::string("a") + kFullWidthColon + "b", 200);
  ASSERT_EQ(store_->CreateObject(transaction_.get(), parent_, folder, AnsiStr(""), AnsiStr(""), race_), S_OK);
  EXPECT_EQ(O(folder.wsname), "a:b");
  EXPECT_EQ(folder.wstype, 200u);
  ASSERT_EQ(With("EnterWS").size(), 1u);
  EXPECT_EQ(With("EnterWS")[0].rfind("EnterWS 15 ", 0), 0u);
  for (const std::string& call : engine_->Calls()) EXPECT_EQ(call.find("server name ["), std::string::npos) << call;
}

TEST_F(WSObjectsTest, ContentGoesWithTheCreationAndIsAnnouncedAfterItUnlessTheCreationFailed) {
  // The content has no request of its own, so its announcement depends entirely on how the
  // creation ended.
  struct Case {
    int status;
    HRESULT expected;
    bool announcesContent;
  } cases[] = {
      {201, S_OK, true},
      {500, E_FAIL, false},
      // A folder that is gone is a race, and a race created nothing either.
      {404, S_FALSE, false},
      // Unlike a move, a creation the server refuses with 400 fails.
      {400, E_FAIL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    TearDown();
    store_ = nullptr;
    engine_ = nullptr;
    // The body "no" is not XML, so in the failing cases the outcome has to come from the status
    // and not from parsing.
    Open(Answer("POST /cmis/F1/children", c.status, c.status == 201 ? ObjectEntry("W9", "report.txt") : "no"));
    Tyvo::SEntry child = Local("report.txt", 100);
    child.wsblobhash = AnsiStr("old");
    // The first text is the content, which goes into the request's body as it is; the second is
    // the hash the entry receives once the creation has succeeded.
    const HRESULT hr = store_->CreateObject(transaction_.get(), parent_, child, AnsiStr("QUJD"), AnsiStr("c0ffee"), race_);
    // E_FAIL in the table stands for any failure; the exact code is left open.
    if (c.expected == E_FAIL) {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    } else {
      EXPECT_EQ(hr, c.expected);
    }
    EXPECT_EQ(race_, c.status == 404);
    EXPECT_NE(OnlyRequest().body.find("QUJD"), std::string::npos);
    const std::vector<std::string> entered = With("EnterWS");
    ASSERT_EQ(entered.size(), c.announcesContent ? 2u : 1u);
    EXPECT_EQ(entered[0].rfind("EnterWS 14 ", 0), 0u);
    if (c.announcesContent) {
      // The upload is announced after the answer was applied, so it already carries the id W9,
      // which the creation's announcement could not.
      EXPECT_EQ(entered[1].rfind("EnterWS 30 W9 [", 0), 0u) << entered[1];
      EXPECT_NE(entered[1].find("[report.txt]"), std::string::npos) << "announced with the server's name";
      EXPECT_EQ(O(child.wsblobhash), "c0ffee");
      // Both announcements end with the same result.
      const std::vector<std::string> left = With("LeaveWS");
      // CreateObject ends both operations with the result of applying the answer, so the two lines
      // must be identical although a single request was sent.
      ASSERT_EQ(left.size(), 2u);
      EXPECT_EQ(left[0], left[1]);
    } else {
      EXPECT_EQ(O(child.wsblobhash), "old");
      EXPECT_EQ(O(child.wsid), "") << "the entry stays as it was";
    }
  }
}

// Two objects with two answers: the first is renamed to something other than asked, the second is
// answered with a letter X where the time needs its T.
TEST_F(WSObjectsTest, ARenameKeepsTheServersNameAndAMalformedTimeIsASyntaxError) {
  Open(Answer("PUT /cmis/W1/entry", 200, ObjectEntry("W1", "Plan (2).docx")) + ", " +
       Answer("PUT /cmis/W2/entry", 200, ObjectEntry("W2", "x.txt", "", "", "2026-12-19X12:00:00Z")));
  Tyvo::SEntry child = Local("Plan.docx", 100);
  child.wsid = AnsiStr("W1");
  child.wstype = 100;
  ASSERT_EQ(store_->Rename(transaction_.get(), child, race_), S_OK);
  EXPECT_FALSE(race_);
  const cxtest::LoopbackRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/cmis/W1/entry?dummy=0&tz=0&" + kAspect);
  EXPECT_EQ(request.Header("Content-Type"), "text/xml");
  EXPECT_NE(request.body.find("Plan"), std::string::npos);
  EXPECT_EQ(O(child.wsname), "Plan (2).docx");
  ASSERT_EQ(With("EnterWS").size(), 1u);
  EXPECT_EQ(With("EnterWS")[0].rfind("EnterWS 28 W1 ", 0), 0u);
  ASSERT_EQ(With("LeaveWS").size(), 1u);
  // The two numbers are the mask and the value of the update that Rename hands to the engine. The
  // value is zero because this entry is not one for which IsVornholdWS holds; it would be 40000000
  // otherwise.
  EXPECT_EQ(With("LeaveWS")[0], "LeaveWS 00000000 C0000000/00000000 0");

  Tyvo::SEntry bad = Local("x.txt", 200);
  bad.wsid = AnsiStr("W2");
  bad.wstype = 200;
  // The request succeeds and the XML parses; the error arises when the answer is applied to the
  // entry, and Rename returns it unchanged.
  EXPECT_EQ(store_->Rename(transaction_.get(), bad, race_), MK_E_SYNTAX);
  // The kind was chosen from the type the entry had before the request, 200, although the answer
  // describes a document.
  EXPECT_EQ(With("EnterWS").back().rfind("EnterWS 29 W2 ", 0), 0u);
}

TEST_F(WSObjectsTest, UserTagsTheServerKeptOtherwiseTraceBothLines) {
  // Both entries below send "red"; W1 is answered with the same tag and W2 with "blue".
  Open(Answer("PUT /cmis/W1/entry", 200, ObjectEntry("W1", "a.txt", "", "red")) + ", " +
       Answer("PUT /cmis/W2/entry", 200, ObjectEntry("W2", "b.txt", "", "blue")));
  Tyvo::SEntry same = Local("a.txt", 100);
  same.wsid = AnsiStr("W1");
  same.wsmeta1 = AnsiStr("red");
  ASSERT_EQ(store_->UpdateMetadata(transaction_.get(), same, race_), S_OK);
  EXPECT_TRUE(Traced("| WS | user tags [red] assigned"));
  // When the answer agrees with what was sent, the single "assigned" line is all that is traced.
  EXPECT_FALSE(Traced("| WS | user tags [red] returned"));
  const cxtest::LoopbackRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/cmis/W1/entry?dummy=0&tz=0&" + kAspect);
  EXPECT_NE(request.body.find("red"), std::string::npos);
  EXPECT_EQ(With("EnterWS")[0].rfind("EnterWS 33 W1 [] [a.txt]", 0), 0u) << With("EnterWS")[0];

  Tyvo::SEntry other = Local("b.txt", 100);
  other.wsid = AnsiStr("W2");
  other.wsmeta1 = AnsiStr("red");
  ASSERT_EQ(store_->UpdateMetadata(transaction_.get(), other, race_), S_OK);
  EXPECT_TRUE(Traced("| WS | user tags [red] assigned"));
  EXPECT_TRUE(Traced("| WS | user tags [blue] returned"));
  // The server's value replaces the one sent, so the next comparison starts from what the server
  // really holds.
  EXPECT_EQ(O(other.wsmeta1), "blue");
}

TEST_F(WSObjectsTest, AMoveTheServerCannotPlaceIsARaceAndAnyMissingObjectLeavesTheEntryAsItWas) {
  // The same kind of request gets three answers by target: T1 refuses with 400, T2 is gone and T3
  // accepts. For a move both refusals are races, while the creation test above treats 400 as a
  // failure.
  Open(Answer("POST /cmis/T1/children", 400, "cannot place") + ", " + Answer("POST /cmis/T2/children", 404, "gone") +
       ", " + Answer("POST /cmis/T3/children", 201, ObjectEntry("W1", "a.txt")) + ", " +
       Answer("PUT /cmis/W1/entry", 404, "gone") + ", " + Answer("DELETE /cmis/W1/entry", 404, "gone"));
  Tyvo::SEntry entry = Local("a.txt", 100);
  entry.wsid = AnsiStr("W1");
  entry.wstype = 100;
  entry.wsname = AnsiStr("a.txt");
  // Kept for the comparison at the end, after all the operations have run on the same entry.
  const Tyvo::SEntry before = entry;

  EXPECT_EQ(store_->Move(transaction_.get(), AnsiStr("S1"), entry, AnsiStr("T1"), false, race_), S_FALSE);
  EXPECT_TRUE(race_);
  std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The source folder travels in the address and the moved object's id in the body; the path
  // itself names the target.
  EXPECT_EQ(requests[0].target, "/cmis/T1/children?dummy=0&tz=0&" + kAspect + "&sourceFolderId=S1");
  EXPECT_EQ(requests[0].Header("X-QRN-IGNORECONFLICT"), "true");
  EXPECT_FALSE(requests[0].Has("Content-Encoding"));
  EXPECT_NE(requests[0].body.find("W1"), std::string::npos);
  EXPECT_EQ(With("EnterWS")[0].rfind("EnterWS 20 W1 [] [a.txt]", 0), 0u) << With("EnterWS")[0];

  // The flag is set to the opposite of the expected value before the call, so a stale value cannot
  // pass for an answer.
  race_ = false;
  EXPECT_EQ(store_->Move(transaction_.get(), AnsiStr("S1"), entry, AnsiStr("T2"), false, race_), S_FALSE);
  EXPECT_TRUE(race_);
  // A move that succeeds changes nothing in the entry either; the remove flag only names it a removal.
  race_ = true;
  // The remove flag changes the announced kind from 20 to 16; the request is the same POST to the
  // target folder.
  EXPECT_EQ(store_->Move(transaction_.get(), AnsiStr("S1"), entry, AnsiStr("T3"), true, race_), S_OK);
  EXPECT_FALSE(race_);
  EXPECT_EQ(With("EnterWS").back().rfind("EnterWS 16 W1 ", 0), 0u);

  race_ = false;
  EXPECT_EQ(store_->Rename(transaction_.get(), entry, race_), S_FALSE);
  EXPECT_TRUE(race_);
  race_ = false;
  EXPECT_EQ(store_->UpdateMetadata(transaction_.get(), entry, race_), S_FALSE);
  EXPECT_TRUE(race_);
  race_ = false;
  EXPECT_EQ(store_->Delete(transaction_.get(), AnsiStr("S1"), entry, race_), S_FALSE);
  EXPECT_TRUE(race_);
  // The accepted move returned an entry as well, but Move reads nothing from it, so the name, id,
  // time and tags must be those from before.
  EXPECT_EQ(O(entry.wsname), O(before.wsname));
  EXPECT_EQ(O(entry.wsid), O(before.wsid));
  EXPECT_EQ(entry.wschangedat, before.wschangedat);
  EXPECT_EQ(O(entry.wsmeta1), O(before.wsmeta1));
  // A race is no failure: the error texts are empty afterwards.
  EXPECT_EQ(O(store_->GetOperation().errorTexts[0]), "");
}

TEST_F(WSObjectsTest, ADeleteNamesItsParentAlsoWhenThatIsEmpty) {
  Open();
  Tyvo::SEntry entry = Local("f", 200);
  entry.wsid = AnsiStr("W7");
  entry.wstype = 200;
  entry.wsname = AnsiStr("f");
  ASSERT_EQ(store_->Delete(transaction_.get(), AnsiStr("P1"), entry, race_), S_OK);
  EXPECT_FALSE(race_);
  const cxtest::LoopbackRequest request = OnlyRequest();
  EXPECT_EQ(request.method, "DELETE");
  EXPECT_EQ(request.target, "/cmis/W7/entry?dummy=0&tz=0&" + kAspect);
  EXPECT_EQ(request.Header("X-QRN-UNSHARE"), "true");
  EXPECT_EQ(request.Header("X-QRN-PARENT"), "P1");
  EXPECT_EQ(With("EnterWS")[0].rfind("EnterWS 17 W7 [] [f]", 0), 0u) << With("EnterWS")[0];

  // An empty parent id reaches the context's DELETE too, which puts it into the request's headers
  // (the request engine leaves a header of empty value off the wire).
  auto* http = new cxtest::RecordingHttpSync;
  auto* engine = new TestEngine(&cx_->GetSyncSide(), http);
  auto* store = new CX::WSStore(engine);
  Tyvo::WSInformation root;
  root.texts[0] = AnsiStr("https://srv/cmis/F-root/children");
  store->Initialize(AnsiStr("https://srv/"), root);
  EXPECT_EQ(store->Delete(transaction_.get(), AnsiStr(""), entry, race_), S_OK);
  std::vector<std::string> deletes;
  for (const std::string& call : http->Calls())
    if (call.rfind("HttpDelete ", 0) == 0) deletes.push_back(call);
  // After the address come the unshare flag as 1 and then the parent; the parent is empty, which
  // leaves two spaces before the braces.
  EXPECT_EQ(deletes, std::vector<std::string>{"HttpDelete https://srv/cmis/W7/entry?dummy=0&tz=0&" + kAspect + " 1  {}"});
  // Released by hand in the order store, engine, HTTP side, since the fixture's teardown knows
  // nothing of this second set.
  store->Release();
  engine->Release();
  http->Release();
}

TEST_F(WSObjectsTest, TheOfflineSwitchAsksTheServicePathOfItsDirection) {
  Open();
  Tyvo::SEntry folder = Local("f", 200);
  // The space in the id shows that it is escaped before it enters the path: "W 5" must arrive as
  // W%205.
  folder.wsid = AnsiStr("W 5");
  folder.wsname = AnsiStr("f");
  ASSERT_EQ(store_->SetOffline(transaction_.get(), folder, true, race_), S_OK);
  ASSERT_EQ(store_->SetOffline(transaction_.get(), folder, false, race_), S_OK);
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  // The last path segment is the direction: 1 takes the folder offline and 0 ends that. They are
  // announced as kinds 5 and 6.
  EXPECT_EQ(requests[0].target, "/setoffline/W%205/1?dummy=0&tz=0");
  EXPECT_EQ(requests[1].target, "/setoffline/W%205/0?dummy=0&tz=0");
  const std::vector<std::string> entered = With("EnterWS");
  ASSERT_EQ(entered.size(), 2u);
  EXPECT_EQ(entered[0].rfind("EnterWS 5 ", 0), 0u);
  EXPECT_EQ(entered[1].rfind("EnterWS 6 ", 0), 0u);
}

TEST_F(WSObjectsTest, OnAnObjectRootTheWritesSendNothingButADownloadStillGoes) {
  Open();
  // From here on each write has to return S_FALSE before it announces or sends anything, which is
  // also why a null transaction will do.
  engine_->SetObjectRoot(true);
  Tyvo::SEntry entry = Local("a.txt", 100);
  entry.wsid = AnsiStr("W1");
  EXPECT_EQ(store_->CreateObject(nullptr, parent_, entry, AnsiStr("QUJD"), AnsiStr("h"), race_), S_FALSE);
  EXPECT_EQ(store_->Rename(nullptr, entry, race_), S_FALSE);
  EXPECT_EQ(store_->UpdateMetadata(nullptr, entry, race_), S_FALSE);
  EXPECT_EQ(store_->Move(nullptr, AnsiStr("S"), entry, AnsiStr("T"), false, race_), S_FALSE);
  EXPECT_EQ(store_->Delete(nullptr, AnsiStr("S"), entry, race_), S_FALSE);
  EXPECT_EQ(store_->SetOffline(nullptr, entry, true, race_), S_FALSE);
  EXPECT_EQ(store_->Upload(nullptr, AnsiStr("/tmp/none"), AnsiStr(""), AnsiStr(""), entry, race_, nullptr), S_FALSE);
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(With("EnterWS").empty());

  AnsiStr file;
  // The result is ignored because no content was scripted; the checks below ask whether the
  // download was announced and requested.
  store_->Download(nullptr, AnsiStr(""), AnsiStr(""), file, entry, race_, nullptr);
  ASSERT_EQ(With("EnterWS").size(), 1u);
  EXPECT_EQ(With("EnterWS")[0].rfind("EnterWS 25 W1 ", 0), 0u);
  EXPECT_EQ(With("HttpGetBlob").size(), 1u);
  ASSERT_FALSE(server_->Requests().empty());
  EXPECT_EQ(server_->Requests()[0].target.rfind("/qrndav/DAV?OBJ=W1&tz=0", 0), 0u) << server_->Requests()[0].target;
}

}  // namespace
