// The change subscription's four requests against the loopback stand-in of the server: the bodies
// byte for byte as the server receives them, the reading of the changed objects' answer and the
// judgement of the update's answer.
#include "clients/online/wincx/sync/wssubscription.h"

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

// The copy goes by the text's length, so a comparison also covers what stands after a zero byte.
std::string U(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Makes a body into a JSON string that can stand inside the server's script: {"a":1} becomes
// "{\"a\":1}". Quotes and backslashes are the only characters escaped, so a body with line breaks
// or other control characters would make the script malformed.
std::string SubscriptionJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// An unreadable text fails the test at this point but does not stop it; the value returned then
// serves no comparison.
uint64_t Stamp(const char* text) {
  uint64_t stamp = 0;
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(text, stamp), 0) << text;
  return stamp;
}

// Clears first, so one list can serve several requests in a test without carrying over the ids of
// the one before.
void Fill(Tyvo::TextList& list, const std::vector<std::string>& ids) {
  list.Clear();
  for (const std::string& id : ids) list.Add(AnsiStr(id.c_str()));
}

// Used twice: Answer builds the scripted server's keys from it, and the tests build the request
// targets they expect.
const std::string kService = "/wsjson/QRNOWSSTDSERVICES@1.1001:WebService/";

// The store is built over the engine. The fixture holds a reference to both and gives them back in
// TearDown, the store first.
class WSSubscriptionTest : public cxtest::ServerContextTest<> {
 protected:
  // The argument is a run of members for the script's "answers" object, so several results of
  // Answer are joined with ", ". A failed assertion in here leaves only this method; the test
  // itself would go on.
  void Open(const std::string& answers) {
    OpenOnLoopback("{\"answers\": {" + answers + "}}", AnsiStr("subscriptiontester"), true);
    engine_ = new TestEngine(&cx_->GetSyncSide());
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    root.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    ASSERT_EQ(store_->Initialize(AnsiStr(server_->Url("/").c_str()), root), S_OK);
  }
  // The null checks cover a test that ends before Open has made both objects. The pointers keep
  // their old values afterwards, so a test that calls this by itself must set them to null before
  // it opens again.
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    cxtest::ServerContextTest<>::TearDown();
  }
  // The key is the method and the path without a query: the requests arrive with "?dummy=0&tz=0"
  // behind the path and still get this answer.
  std::string Answer(const std::string& path, const std::string& body) {
    return "\"POST " + kService + path + "\": {\"status\": 200, \"body\": " + SubscriptionJson(body) + "}";
  }

  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
};

TEST_F(WSSubscriptionTest, TheBodiesReachTheServerByteForByte) {
  Open(Answer("UpdateChangeSubscriptionObjects", "{\"changedat\": \"2026-03-01T08:00:00Z\", \"errorcount\": 0}") +
       ", " + Answer("GetChangedObjects", "{\"objects\": []}"));
  Tyvo::TextList ids;
  Fill(ids, {"W1", "W2"});
  // Starting above zero shows that the store adds to the counter; a store that assigned the length
  // would lose the 5.
  uint64_t bytes = 5;
  // Date 0 asks for a reset: the body then says "reset":true and has no "changedat". After the
  // call the variable holds the time from the server's answer.
  int64_t date = 0;
  ASSERT_EQ(store_->UpdateChangeSubscriptionObjects(transaction_.get(), AnsiStr("S-1"), date, ids, bytes), S_OK)
      << U(store_->GetOperation().errorTexts[0]);
  EXPECT_EQ(date, static_cast<int64_t>(Stamp("2026-03-01T08:00:00Z")));
  // A date other than 0 turns the reset off and is sent. The half second appears as nine digits,
  // .500000000.
  date = static_cast<int64_t>(Stamp("2026-02-03T04:05:06.5Z"));
  // The empty subscription leaves the member out of the body, so this one begins with "reset". The
  // ids are still W1 and W2.
  ASSERT_EQ(store_->UpdateChangeSubscriptionObjects(transaction_.get(), AnsiStr(""), date, ids, bytes), S_OK);
  Tyvo::TextList changed;
  Tyvo::TimeList changedAt;
  // One id with a quote and one with a backslash would break out of their JSON strings if they
  // were not escaped.
  Fill(ids, {"a\"b", "c\\d"});
  // For a changed-objects request date 0 does not drop the date: the body carries the fixed
  // "refdate" 2000-01-01T12:00:00Z.
  ASSERT_EQ(store_->GetChangedObjects(transaction_.get(), AnsiStr("S-1"), 0, ids, changed, changedAt, bytes), S_OK);
  ASSERT_EQ(store_->GetChangedObjects(transaction_.get(), AnsiStr("S-1"),
                                      static_cast<int64_t>(Stamp("2026-01-01T00:00:00Z")), Tyvo::TextList(), changed,
                                      changedAt, bytes),
            S_OK);

  // In the order of the four calls. The line break and the blank before the list belong to the
  // body and count in its length.
  const std::vector<std::string> expected = {
      "{\"subscription\":\"S-1\",\"reset\":true,\r\n \"add\":[\"W1\",\"W2\"]}",
      "{\"reset\":false,\"changedat\":\"2026-02-03T04:05:06.500000000Z\",\r\n \"add\":[\"W1\",\"W2\"]}",
      "{\"subscription\":\"S-1\",\"refdate\":\"2000-01-01T12:00:00Z\",\r\n \"objects\":[\"a\\\"b\",\"c\\\\d\"]}",
      "{\"subscription\":\"S-1\",\"refdate\":\"2026-01-01T00:00:00Z\",\r\n \"objects\":[]}",
  };
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  // This has to stop the test on a mismatch, because the loop below indexes the requests by the
  // expected bodies.
  ASSERT_EQ(requests.size(), expected.size());
  uint64_t sent = 5;
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].body, expected[i]);
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[i].Has("X-QRN-IGNORECONFLICT"));
    sent += expected[i].size();
  }
  EXPECT_EQ(bytes, sent) << "each body's length is added to the caller's counter";
  EXPECT_EQ(requests[0].target, kService + "UpdateChangeSubscriptionObjects?dummy=0&tz=0");
  EXPECT_EQ(requests[2].target, kService + "GetChangedObjects?dummy=0&tz=0");
  // rfind with position 0 looks at the beginning only, so the result is 0 exactly for a call that
  // starts with "EnterWS".
  for (const std::string& call : engine_->Calls()) EXPECT_NE(call.rfind("EnterWS", 0), 0u) << "no announcement";
}

// The blank after the colon in the created answer shows that the text is handed back as received
// and not written anew. The delete request carries the caller's text as its whole body.
TEST_F(WSSubscriptionTest, CreateGivesTheAnswerUnchangedAndDeletePostsTheEnginesText) {
  Open(Answer("CreateChangeSubscription", "{\"subscription\": \"S-9\"}") + ", " +
       Answer("DeleteChangeSubscription", "{}"));
  AnsiStr answer;
  EXPECT_EQ(store_->CreateChangeSubscription(transaction_.get(), answer), S_OK);
  EXPECT_EQ(U(answer), "{\"subscription\": \"S-9\"}");
  EXPECT_EQ(store_->DeleteChangeSubscription(transaction_.get(), AnsiStr("{\"subscription\":\"S-9\"}")), S_OK);
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].body, "{\"subscription\":\"S-9\"}");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
}

// The first case has a readable date and still fails, so the count is looked at before the date. A
// count given as the text "2" is not taken as an error, and a missing count leaves the date to
// decide.
TEST_F(WSSubscriptionTest, TheUpdatesAnswerIsJudgedByItsErrorCountThenItsDate) {
  struct Case {
    const char* answer;
    HRESULT result;
    const char* text0;  // null: not looked at
  } cases[] = {
      {"{\"changedat\": \"2026-03-01T08:00:00Z\", \"errorcount\": 2}", E_FAIL, "error count = 2"},
      {"{\"changedat\": \"yesterday\", \"errorcount\": 0}", MK_E_SYNTAX, nullptr},
      {"{\"changedat\": \"\"}", MK_E_SYNTAX, nullptr},
      {"{\"changedat\": \"2026-03-01T08:00:00Z\", \"errorcount\": \"2\"}", S_OK, nullptr},
      {"{\"changedat\": ", MK_E_SYNTAX, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each case needs a server with its own script, so the fixture is taken down and opened again
    // in every round. The last round is cleaned up by the test framework's own call.
    TearDown();
    store_ = nullptr;
    engine_ = nullptr;
    Open(Answer("UpdateChangeSubscriptionObjects", c.answer));
    // A value other than 0, so that the 0 expected after a failure must come from the call.
    int64_t date = 7;
    uint64_t bytes = 0;
    EXPECT_EQ(store_->UpdateChangeSubscriptionObjects(transaction_.get(), AnsiStr("S"), date, Tyvo::TextList(), bytes),
              c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(date, 0);
    }
    if (c.text0 != nullptr) {
      EXPECT_EQ(U(store_->GetOperation().errorTexts[0]), c.text0);
    }
  }
}

TEST_F(WSSubscriptionTest, AMalformedChangedObjectsAnswerNamesItsTokenAndKeepsWhatWasRead) {
  Open(Answer("GetChangedObjects", "{\"objects\": [\"A\", \"B\"], \"changedates\": [\"2026-01-01T00:00:00Z\", 7]}"));
  Tyvo::TextList changed;
  Tyvo::TimeList changedAt;
  uint64_t bytes = 0;
  EXPECT_EQ(store_->GetChangedObjects(transaction_.get(), AnsiStr("S"), 0, Tyvo::TextList(), changed, changedAt, bytes),
            MK_E_SYNTAX);
  // Both ids were complete before the dates began, and the first date before the 7, so they stay
  // in the lists although the call fails.
  EXPECT_EQ(changed.GetCount(), 2u);
  EXPECT_EQ(changedAt.GetCount(), 1u);
  // The 7 is skipped as a value; the bracket after it ends nothing.
  EXPECT_EQ(U(store_->GetOperation().errorTexts[0]), U(CX::GetTextFormatted(206, AnsiStr("OP []]"))));
}

// The ids are compared for failed readings too, as the reader keeps what it had read by then. Of
// the dates only the number is compared.
struct ReaderCase {
  const char* answer;
  bool read;
  std::vector<std::string> ids;
  unsigned dates;
};

// An object as the value of "objects" is skipped and the reading succeeds without ids. The comma
// before the closing bracket fails after W1 was taken. Text behind the closing brace is not looked
// at.
TEST(ChangedObjectsReader, ReadsTextsOrArraysAndSkipsEveryOtherMember) {
  const ReaderCase cases[] = {
      {"{\"objects\": \"W1\"}", true, {"W1"}, 0},
      {"{\"objects\": [\"W1\", \"W2\"], \"changedates\": []}", true, {"W1", "W2"}, 0},
      {"{\"changedates\": \"2026-01-01T00:00:00Z\", \"objects\": []}", true, {}, 1},
      {"{\"other\": {\"a\": [1, {\"b\": null}, []], \"c\": true, \"d\": {}}, \"objects\": [\"W1\"], \"n\": -2.5}", true,
       {"W1"}, 0},
      {"{\"objects\": {\"x\": 1}}", true, {}, 0},
      {"{\"\": 1}", false, {}, 0},
      {"{\"changedates\": [\"soon\"]}", false, {}, 0},
      {"[\"objects\"]", false, {}, 0},
      {"{\"objects\": [\"W1\",]}", false, {"W1"}, 0},
      {"{\"objects\": [\"W1\"] \"x\": 1}", false, {"W1"}, 0},
      {"{\"objects\": [\"W1\"]} trailing", true, {"W1"}, 0},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.answer);
    Tyvo::TextList ids;
    Tyvo::TimeList dates;
    QivGuiBase::JSONParser parser{AnsiStr(c.answer)};
    CX::ChangedObjectsReader reader(ids, dates);
    EXPECT_EQ(reader.Read(parser), c.read);
    std::vector<std::string> got;
    for (const AnsiStr& id : ids) got.push_back(U(id));
    EXPECT_EQ(got, c.ids);
    EXPECT_EQ(dates.GetCount(), c.dates);
  }
}

// The brackets are never closed, so the answer is malformed at any depth; what counts is that Read
// comes back with false after 100000 of them and does not recurse once for each.
TEST(ChangedObjectsReader, DeepNestingFailsInsteadOfExhaustingTheStack) {
  std::string answer = "{\"x\": ";
  for (int i = 0; i < 100000; ++i) answer += "[";
  Tyvo::TextList ids;
  Tyvo::TimeList dates;
  QivGuiBase::JSONParser parser{AnsiStr(answer.c_str())};
  CX::ChangedObjectsReader reader(ids, dates);
  EXPECT_FALSE(reader.Read(parser));
}

TEST(ChangedObjectsReader, TokensAreDescribedByTheirKind) {
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"", "[end of JSON string]"}, {",", "OP [,]"},           {"\"ab\"", "STRING [ab]"},
      {"42", "INTEGER [42]"},       {"true", "BOOLEAN [true]"}, {"false", "BOOLEAN [false]"},
      {"null", "[null]"},
  };
  for (const Case& c : cases) {
    QivGuiBase::JSONParser parser{AnsiStr(c.text)};
    // A new parser has no current token yet; this reads the first one, or finds the end for the
    // empty text.
    parser.ToNext();
    EXPECT_EQ(U(CX::DescribeToken(parser)), c.description) << c.text;
  }
  QivGuiBase::JSONParser bad{AnsiStr("@")};
  bad.ToNext();
  // Only the beginning is compared, which leaves the wording inside the brackets open.
  EXPECT_EQ(U(CX::DescribeToken(bad)).rfind("ERROR [", 0), 0u) << U(CX::DescribeToken(bad));
}

}  // namespace
