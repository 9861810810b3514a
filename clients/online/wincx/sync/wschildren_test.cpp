// The store's listing of a folder's children against the loopback stand-in of the server: paging,
// absence, a folder that changes while it is read, filtering and de-duplication, a server that
// ignores the skip, the folder's own refreshed values and the query root's posted object list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/testengine.h"
#include "qiv/gui/base/time/datetext.h"

namespace {

using cxtest::TestEngine;
using QivGuiBase::AnsiStr;

// Copies GetLen() bytes rather than stopping at the first zero byte, so a comparison sees the
// whole text.
std::string C(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Makes a quoted JSON string. Only the quote and the backslash are escaped, so a text such as a"b
// becomes "a\"b", while a raw line break would make the answer invalid JSON: callers keep their
// texts on one line.
std::string ChildrenJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The attributes use single quotes, so the head passes through ChildrenJson without escapes. The
// feed element stays open here: Fixed closes it in the body and Paged hands the closing tag over
// as the tail.
const char kFeedHead[] =
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
    " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/'>";

// Id and value go into the XML unescaped, so they must not hold markup characters such as < or &.
std::string ChildProperty(const std::string& id, const std::string& value) {
  return "<cmis:propertyString propertyDefinitionId='" + id + "'><cmis:value>" + value +
         "</cmis:value></cmis:propertyString>";
}

// A folder entry with the id and name (an empty id: none).
std::string Child(const std::string& id, const std::string& name = "") {
  std::string properties;
  // With an empty id the property is left out altogether, not written empty. That gives the store
  // a child without an object id, which the test of dropped children relies on.
  if (!id.empty()) properties += ChildProperty("qrn:objectId", id);
  // Child("A") is therefore named "n-A", so a test that cares only about ids still gets a name for
  // each child.
  properties += ChildProperty("cmis:name", name.empty() ? "n-" + id : name);
  return "<entry><cmisra:object><cmis:properties>" + properties + "</cmis:properties></cmisra:object></entry>";
}

// The ids are padded to five digits so that their text order is their number order: Children(250)
// gives K00000 to K00249. Another prefix gives ids that cannot clash with these.
std::vector<std::string> Children(unsigned count, const std::string& prefix = "K") {
  std::vector<std::string> entries;
  for (unsigned i = 0; i < count; ++i) {
    char id[32];
    // The buffer takes a prefix of up to 26 characters, five digits and the closing zero; a longer
    // one would be cut and could make ids equal.
    std::snprintf(id, sizeof(id), "%s%05u", prefix.c_str(), i);
    entries.push_back(Child(id));
  }
  return entries;
}

std::string JsonList(const std::vector<std::string>& entries) {
  std::string list = "[";
  // The list starts as "[", so its size exceeds 1 only after the first entry; that keeps a comma
  // from appearing before it.
  for (const std::string& entry : entries) list += (list.size() > 1 ? ", " : "") + ChildrenJson(entry);
  return list + "]";
}

// The answer that pages the entries as the server does.
std::string Paged(const std::vector<std::string>& entries, const std::string& head = "") {
  return "{\"pages\": {\"head\": " + ChildrenJson(kFeedHead + head) + ", \"tail\": \"</feed>\", \"entries\": " +
         JsonList(entries) + "}}";
}

// One fixed page, whatever the query asks.
std::string Fixed(const std::vector<std::string>& entries, const std::string& head = "") {
  // The entries are joined into one finished feed here, so maxItems and skipCount in the query
  // cannot change what comes back.
  std::string body = kFeedHead + head;
  for (const std::string& entry : entries) body += entry;
  return "{\"status\": 200, \"body\": " + ChildrenJson(body + "</feed>") + "}";
}

class WSChildrenTest : public cxtest::ServerContextTest<> {
 protected:
  // The argument is the inside of the JSON "answers" object: one or more pairs of "METHOD path"
  // and an answer, joined by commas. The context must be open before the engine is made, because
  // the engine is built on its sync side and the store on the engine.
  void Open(const std::string& answers) {
    OpenOnLoopback("{\"answers\": {" + answers + "}}", AnsiStr("childrentester"), true);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    root.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    ASSERT_EQ(store_->Initialize(AnsiStr(server_->Url("/").c_str()), root), S_OK);
    folder_.wsid = AnsiStr("F1");
    folder_.wsname = AnsiStr("Folder");
  }
  // The store goes before the engine it was built on, and both before the base class takes the
  // context down. The pointers are not reset here, so a test that calls this itself must null them
  // before the next Open, or the fixture's own call could release them a second time.
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    cxtest::ServerContextTest<>::TearDown();
  }
  HRESULT List() {
    // Emptied first, so that the counts a test checks come from this call alone.
    children_.Clear();
    return store_->ListChildren(transaction_.get(), folder_, children_, absent_, changed_);
  }
  std::vector<std::string> Targets() const {
    std::vector<std::string> targets;
    for (const cxtest::LoopbackRequest& request : server_->Requests()) targets.push_back(request.target);
    return targets;
  }
  std::vector<std::string> Ids() const {
    std::vector<std::string> ids;
    for (const Tyvo::SEntry& child : children_) ids.push_back(C(child.wsid));
    return ids;
  }
  bool Traced(const std::string& line) const {
    // The whole line must match, spaces included, so the expected texts below repeat the padding
    // of the trace exactly.
    for (const std::string& call : engine_->Calls())
      if (call == "SHInformation " + line) return true;
    return false;
  }

  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
  Tyvo::SEntry folder_;
  Tyvo::EntryList children_;
  // Both start as true, so that a false after List() shows the store has written them.
  bool absent_ = true, changed_ = true;
};

const std::string kAspect = "&aspect=QOZATTREDIT@1.1:EditOfflineAttributes";

// A full page cannot tell whether more follows. 100 children at page size 100 thus cost a second
// request with skipCount=100, while 99 end the listing at once. 250 come as 100, 100 and 50, and
// the short third page ends it. Page size 0 leaves maxItems out and takes everything in one
// request.
TEST_F(WSChildrenTest, PagesFollowThePageSizeAndTheSkip) {
  struct Case {
    unsigned count;
    int32_t pageSize;
    std::vector<std::string> targets;
  } cases[] = {
      {100, 100, {"/cmis/F1/children?dummy=1&tz=0" + kAspect + "&maxItems=100",
                  "/cmis/F1/children?dummy=1&tz=0" + kAspect + "&maxItems=100&skipCount=100"}},
      {99, 100, {"/cmis/F1/children?dummy=1&tz=0" + kAspect + "&maxItems=100"}},
      {250, 100, {"/cmis/F1/children?dummy=1&tz=0" + kAspect + "&maxItems=100",
                  "/cmis/F1/children?dummy=1&tz=0" + kAspect + "&maxItems=100&skipCount=100",
                  "/cmis/F1/children?dummy=1&tz=0" + kAspect + "&maxItems=100&skipCount=200"}},
      {150, 0, {"/cmis/F1/children?dummy=1&tz=0" + kAspect}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " children, page " + std::to_string(c.pageSize));
    // Each case needs its own server, since Targets() returns all requests the server has seen. In
    // the first round the pointers are still null and nothing is released.
    TearDown();
    store_ = nullptr;
    engine_ = nullptr;
    Open("\"GET /cmis/F1/children\": " + Paged(Children(c.count)));
    // The second value is the page size that the store puts into maxItems.
    engine_->SetProgressRange(0, c.pageSize);
    EXPECT_EQ(List(), S_OK) << C(store_->GetOperation().errorTexts[0]);
    EXPECT_EQ(Targets(), c.targets);
    EXPECT_EQ(children_.GetCount(), c.count);
    EXPECT_FALSE(absent_);
    EXPECT_FALSE(changed_);
  }
}

// No progress range is set here, so the default shows: 120 children arrive as 100 and 20, in two
// requests, and none is cut off.
TEST_F(WSChildrenTest, TheClientsPageSizeIsAHundredAndItsLimitNone) {
  Open("\"GET /cmis/F1/children\": " + Paged(Children(120), "<title>Renamed</title>"));
  EXPECT_EQ(List(), S_OK);
  EXPECT_EQ(children_.GetCount(), 120u);
  EXPECT_EQ(Targets().size(), 2u);
  EXPECT_NE(Targets()[0].find("&maxItems=100"), std::string::npos);
}

TEST_F(WSChildrenTest, AFolderThatChangesBetweenPagesGivesNothing) {
  const std::vector<std::string> page = Children(100);
  // The first page is full, 100 of 100, which forces a second request. The second answer carries a
  // stamp five minutes later, and that difference is what marks the folder as changed.
  Open("\"GET /cmis/F1/children\": [" + Fixed(page, "<objUserChangedAt>2026-01-01T10:00:00Z</objUserChangedAt>") +
       ", " + Fixed(Children(3, "L"), "<objUserChangedAt>2026-01-01T10:05:00Z</objUserChangedAt>") + "]");
  engine_->SetProgressRange(0, 100);
  const AnsiStr name = folder_.wsname;
  // A change during reading is no error: the result is S_OK, the flag carries the news and the 100
  // children already read are thrown away.
  EXPECT_EQ(List(), S_OK);
  EXPECT_TRUE(changed_);
  EXPECT_FALSE(absent_);
  EXPECT_EQ(children_.GetCount(), 0u);
  EXPECT_EQ(folder_.wschangedat, 0) << "the parent stays as it was";
  EXPECT_TRUE(Traced("| WS |           parent has changed while reading children"));
}

// The error id is compared with case: "QOZ.1.1.1.505" on a 500 means absent, while the same id
// with a lower-case "qoz" stays an ordinary failure.
TEST_F(WSChildrenTest, AbsenceIsA404OrTheExactErrorIdAndAnythingElseAFailure) {
  struct Case {
    std::string answer;
    bool absent;
  } cases[] = {
      {"{\"status\": 404, \"reason\": \"Not Found\"}", true},
      {"{\"status\": 500, \"reason\": \"Gone\", \"headers\": {\"X-QRN-ERRORID\": \"QOZ.1.1.1.505\"}}", true},
      {"{\"status\": 500, \"reason\": \"Gone\", \"headers\": {\"X-QRN-ERRORID\": \"qoz.1.1.1.505\"}}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TearDown();
    store_ = nullptr;
    engine_ = nullptr;
    Open("\"GET /cmis/F1/children\": " + c.answer);
    const HRESULT hr = List();
    EXPECT_EQ(absent_, c.absent);
    EXPECT_EQ(children_.GetCount(), 0u);
    if (c.absent) {
      // Absence is told by the flag together with a success code, so a caller that looks only at
      // the result would take it for an empty folder.
      EXPECT_FALSE(FAILED(hr));
      EXPECT_EQ(C(store_->GetOperation().errorTexts[0]), "") << "the texts are emptied";
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
  }
}

TEST_F(WSChildrenTest, DuplicatesAndUnusableChildrenAreDroppedAndTheRestSorted) {
  Open("\"GET /cmis/F1/children\": " + Fixed({Child("B", "first b"), Child("A"), Child("B", "second b"), Child(""),
                                              Child("C")}));
  EXPECT_EQ(List(), S_OK);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(C(children_[1].wsname), "first b") << "the earlier of two equal ids stays";
  // Five entries came in and two were dropped, the second B and the one without an id; the 3 in
  // the trace agrees with the children that are left.
  EXPECT_TRUE(Traced("| WS |   filtered!00003|"));
}

TEST_F(WSChildrenTest, AServerThatIgnoresTheSkipEndsTheListingAsAFailure) {
  // The first answer holds 250 children although 100 were asked for. The next skip counts the
  // children received, so it is 250, not 100. The same page then comes again, and the store stops
  // after two requests instead of looping.
  Open("\"GET /cmis/F1/children\": " + Fixed(Children(250)));
  EXPECT_EQ(List(), E_UNEXPECTED);
  EXPECT_EQ(children_.GetCount(), 0u);
  EXPECT_EQ(server_->Requests().size(), 2u);
  const std::string text = C(store_->GetOperation().errorTexts[0]);
  EXPECT_NE(text.find("skipCount=250"), std::string::npos) << text;
  EXPECT_EQ(folder_.wsname, AnsiStr("Folder"));
}

TEST_F(WSChildrenTest, ACompleteListingRefreshesTheFolder) {
  // One child is less than a page, so the listing is complete after one request, and only then are
  // the feed's own values taken over into folder_.
  Open("\"GET /cmis/F1/children\": " +
       Fixed({Child("A")}, "<title>Renamed</title><objUserChangedAt>2026-01-01T10:00:00Z</objUserChangedAt>"
                           "<objMacOSUserTags>red</objMacOSUserTags><objTrEncrypted>TRUE</objTrEncrypted>"
                           "<mapChildObjectNames>true</mapChildObjectNames>"));
  EXPECT_EQ(List(), S_OK);
  EXPECT_EQ(C(folder_.wsname), "Renamed");
  uint64_t stamp = 0;
  ASSERT_EQ(QivGuiBase::ISOStr2TimeStamp("2026-01-01T10:00:00Z", stamp), 0);
  EXPECT_EQ(folder_.wschangedat, static_cast<int64_t>(stamp));
  EXPECT_EQ(C(folder_.wsmeta1), "red");
  // The two flags come in different case, TRUE and true, and both count as set.
  EXPECT_TRUE(folder_.IsVornholdWS());
  EXPECT_TRUE(folder_.IsIdMapRequired());
  // The loop has no break, so the last LeaveWS call is the one compared.
  std::string left;
  for (const std::string& call : engine_->Calls())
    if (call.rfind("LeaveWS", 0) == 0) left = call;
  EXPECT_EQ(left, "LeaveWS 00000000 C0000000/40000000 0");
}

// With a query path set on the engine, the store sends one POST to that path in place of the GET
// for F1. The object list goes out as the body unchanged, one id a line, and the answer is sorted
// like any listing.
TEST_F(WSChildrenTest, AQueryRootPostsItsObjectList) {
  Open("\"POST /cmis/Q-path/query\": " + Fixed({Child("B"), Child("A")}));
  engine_->SetSyncObjectPath("Q-path", "A\nB");
  EXPECT_EQ(List(), S_OK);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"A", "B"}));
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "A\nB");
  EXPECT_EQ(requests[0].Header("Content-Type"), "x-quendrix-zorel/objlist");
}

}  // namespace
