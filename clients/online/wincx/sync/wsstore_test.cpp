// The workspace store over the test engine and a real user context whose requests go to the loopback
// stand-in of the server: its life, its addresses, its judgement of the server's answers (statuses,
// headers, XML), the server side it takes from a CMIS object, and the object-root rule.
#include "clients/online/wincx/sync/wsstore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/base/documents/downloadtexts.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/login/settingsrefresh.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/testengine.h"
#include "plat/urlmon.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/oss/httpclient/testing/servers.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"
#include "qiv/oss/xmlreader/sax/xmlerror.h"

namespace {

using cxtest::TestEngine;
using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

const AnsiStr kUser("wsstoretester");

// Copies by length and not up to the first zero byte, so a comparison covers the whole text. As a
// std::string, both sides are printed readably when a check fails.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Quotes a text for the server's JSON script. Only the quote, the backslash and the newline are
// escaped, so a"b followed by a newline becomes "a\"b\n" in quotes. Other control characters pass
// through raw, which JSON does not allow inside a string, so the input must not hold them.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Each search starts again at the front of the text, so the replacement must not contain the
// searched text, and the searched text must not be empty; otherwise the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// Fills the placeholders of the service document with fixed hosts, so the expected addresses do
// not depend on the port of the loopback server. The value for SELFBASE has no slash at its end
// while the two others have one, and the data file has to place its own slashes accordingly.
std::string ServiceFixture() {
  std::string text = httptest::ReadFile(QIV_SOURCE_DIR "/clients/online/wincx/testing/data/servicedocument.xml");
  text = Replace(text, "@SELFBASE@", "http://self.example");
  text = Replace(text, "@SELF@", "http://self.example/");
  return Replace(text, "@OTHER@", "http://other.example/");
}

// A parsed document of the test's own.
class XmlDoc {
 public:
  // A constructor cannot use the ASSERT macros, since they return from the function. A failed
  // Create is therefore only recorded and the object lives on, which is why the other members
  // check for null.
  XmlDoc() { EXPECT_EQ(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault, QivOssXml::XmlLibEncodingUtf8, &doc_), S_OK); }
  ~XmlDoc() {
    if (doc_ != nullptr) doc_->Release();
  }
  // Lends the pointer without adding a reference: it is good only as long as this object lives,
  // and the caller must not release it.
  QivOssXml::CXmlDocument* Get() const { return doc_; }
  // The document's first child, with a reference of the caller's.
  QivOssXml::CXmlNode* Root() const {
    QivOssXml::CXmlNode* root = nullptr;
    if (doc_ != nullptr && doc_->GetDocumentElement(&root) != S_OK) root = nullptr;
    return root;
  }

 private:
  QivOssXml::CXmlDocument* doc_ = nullptr;
};

// Holds one engine and one store for a test. A test has to call Open before it touches either of
// them; one that only calls free functions can leave it out, and TearDown then finds both pointers
// null.
class WSStoreTest : public cxtest::ServerContextTest<> {
 protected:
  // The loopback server with the script's answers, a context on it, the test engine over the
  // context's sync side and a store of that engine, initialised with the server's address and a root
  // collection below it.
  void Open(const std::string& answers = "") {
    // The argument holds bare JSON members, each a path with its answer, and is wrapped here into
    // the "answers" object. An empty argument gives the server no script at all.
    OpenOnLoopback(answers.empty() ? "" : "{\"answers\": {" + answers + "}}", kUser, true);
    // The reference from new belongs to the test and is given back in TearDown. The store takes
    // one of its own, so the engine outlives whichever of the two lets go first.
    engine_ = new TestEngine(&cx_->GetSyncSide());
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    // The host and port are those of the running server. Tests that compare whole addresses either
    // initialise the store again with a fixed host or build the expected text from the server's
    // address.
    root.texts[0] = AnsiStr(server_->Url("/cmis/F-root/children").c_str());
    // A failed ASSERT leaves only this function; the body of the calling test still runs on.
    ASSERT_EQ(store_->Initialize(AnsiStr(server_->Url("/").c_str()), root), S_OK);
  }
  // The store goes first because its end still writes timing lines through the engine. The engine
  // follows, and the base class comes last because the engine was built over the sync side of the
  // context.
  void TearDown() override {
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    cxtest::ServerContextTest<>::TearDown();
  }
  std::string Base() const { return server_->Url("/"); }
  // Counts the noted calls that begin with the prefix, so "GoOffline" counts "GoOffline 20" and
  // "GoOffline 21" alike. Calls pile up over the whole test; to check a single step, take the
  // count before it and compare the difference.
  size_t Count(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& call : engine_->Calls())
      if (call.rfind(prefix, 0) == 0) ++count;
    return count;
  }
  // Compares whole lines, and over all calls since the engine was made. A line left by an earlier
  // step satisfies it too, so it does not show when the call happened.
  bool Noted(const std::string& call) const {
    for (const std::string& line : engine_->Calls())
      if (line == call) return true;
    return false;
  }

  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
};

TEST_F(WSStoreTest, OnlyIUnknownIsAnsweredAndTheStoreHoldsItsEngineUntilItsEnd) {
  Open();
  // At this point the count includes the store's reference, which is the one expected to be gone
  // at the end.
  const LONG held = engine_->RefCount();
  void* object = nullptr;
  EXPECT_EQ(store_->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // The returned pointer carries a reference of its own, which the Release below gives back. Its
  // result of 1 shows that the refused query above added nothing.
  ASSERT_EQ(store_->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, static_cast<IUnknown*>(store_));
  EXPECT_EQ(store_->Release(), 1u) << "QueryInterface of IUnknown added one reference, the other did not";
  EXPECT_EQ(store_->Reserved(nullptr), S_OK);

  // The end writes one timing line per kind through the engine, then lets the engine go.
  const size_t before = Count("SHInformation");
  // Index 22 is the number of the children kind. It alone gets bytes and a timer run, so it is the
  // one kind with something to report when the store ends.
  store_->GetOperation().counters[22] = 7;
  store_->GetOperation().timers[22].Start();
  store_->GetOperation().timers[22].Stop(1);
  store_->Release();
  // Cleared so that TearDown does not release the store a second time.
  store_ = nullptr;
  // The engine is called 34 times whether or not a timer ran; the loop below then looks for the
  // one call that carries the text of the children kind.
  EXPECT_EQ(Count("SHInformation") - before, 34u);
  EXPECT_EQ(engine_->RefCount(), held - 1);
  size_t shown = 0;
  for (const std::string& call : engine_->Calls())
    if (call.rfind("SHInformation |", 0) == 0 && call.find("CHIL>>") != std::string::npos) ++shown;
  EXPECT_EQ(shown, 1u) << "only the kind whose timer ran has a line";
}

TEST_F(WSStoreTest, TheEngineStartsTheStoreFromTheDomainAddressAndTheRootCollection) {
  Open();
  Tyvo::IWSStore* made = nullptr;
  // This is a second store, made by the sync side over the same engine. The one from Open stays
  // untouched beside it, and its counter and addresses play no part here.
  ASSERT_EQ(cx_->GetSyncSide().CreateWSStore(&made, engine_, 0), S_OK);
  Tyvo::WSInformation root;
  root.texts[0] = AnsiStr("https://srv/cmis/R1/children");
  made->Initialize(AnsiStr("https://srv/"), root);
  // The cast is unchecked and relies on CreateWSStore making this very class. It is needed to read
  // the bases and the counter, which are compared below.
  auto* store = static_cast<CX::WSStore*>(made);
  EXPECT_EQ(S(store->GetServiceBase()), "https://srv/");
  EXPECT_EQ(S(store->GetObjectBase()), "https://srv/cmis/R1/children");
  EXPECT_EQ(store->GetListingCounter(), 0u);
  EXPECT_EQ(S(store->GetJsonContentType()), "application/json");
  // TearDown knows only the store from Open, so this one has to be released here.
  made->Release();
}

TEST_F(WSStoreTest, AddressesFollowTheirTable) {
  Open();
  Tyvo::WSInformation root;
  struct ObjectCase {
    const char* base;
    const char* expected;
  } objects[] = {
      // A folder segment followed by "/children" goes with it; the id takes the folder's place.
      {"https://srv/cmis/F-root/children", "https://srv/cmis/W1/entry?dummy=0&tz=0&aspect="},
      {"https://srv/cmis/F-root/children?x=1/children", "https://srv/cmis/W1/entry?dummy=0&tz=0&aspect="},
      // Without "/children" the base is cut after its last slash only.
      {"https://srv/cmis/F-root", "https://srv/cmis/W1/entry?dummy=0&tz=0&aspect="},
      {"https://srv/cmis/", "https://srv/cmis/W1/entry?dummy=0&tz=0&aspect="},
      {"", "W1/entry?dummy=0&tz=0&aspect="},
  };
  // Initialize may be called again on a living store and replaces both bases. No listing has run
  // yet, so the dummy value is 0 in each row.
  for (const ObjectCase& c : objects) {
    root.texts[0] = AnsiStr(c.base);
    store_->Initialize(AnsiStr("https://srv/"), root);
    EXPECT_EQ(S(store_->MakeObjectUrl(AnsiStr("W1"), "entry")),
              std::string(c.expected) + "QOZATTREDIT@1.1:EditOfflineAttributes")
        << c.base;
  }

  // The listing counter is the dummy value: 0 before the first listing, increased before each.
  root.texts[0] = AnsiStr("https://srv/cmis/F-root/children");
  store_->Initialize(AnsiStr("https://srv/"), root);
  Tyvo::SEntry folder;
  Tyvo::EntryList children;
  bool absent = true, changed = true;
  // The result is left unchecked on purpose of the counter: it goes up before the request is made,
  // so it is 1 afterwards whatever the listing answers.
  store_->ListChildren(nullptr, folder, children, absent, changed);
  EXPECT_EQ(store_->GetListingCounter(), 1u);
  EXPECT_EQ(S(store_->MakeObjectUrl(AnsiStr("W2"), "children")),
            "https://srv/cmis/W2/children?dummy=1&tz=0&aspect=QOZATTREDIT@1.1:EditOfflineAttributes");

  // The listing counter shows only in object addresses. The service address keeps dummy=0 after a
  // listing, and the content address has no dummy value.
  EXPECT_EQ(S(store_->MakeServiceUrl(AnsiStr("cmis/service"))), "https://srv/cmis/service?dummy=0&tz=0");
  // An empty given address makes the store build its own below the service base, with the object
  // id as a query value.
  EXPECT_EQ(S(store_->MakeContentUrl(AnsiStr("W3"), AnsiStr(""))), "https://srv/qrndav/DAV?OBJ=W3&tz=0");
  EXPECT_EQ(S(store_->MakeContentUrl(AnsiStr("W3"), AnsiStr("https://lan/get?x"))), "https://lan/get?x")
      << "a given address is used as it is while the root has no format";

  // An object root's role query goes into every address, its format into the content address only.
  engine_->SetRoleQuery("&role=reader");
  engine_->SetSyncObjectText("pdf");
  EXPECT_EQ(S(store_->MakeServiceUrl(AnsiStr("cmis/service"))), "https://srv/cmis/service?dummy=0&tz=0&role=reader");
  EXPECT_EQ(S(store_->MakeObjectUrl(AnsiStr("W2"), "query")),
            "https://srv/cmis/W2/query?dummy=1&tz=0&role=reader&aspect=QOZATTREDIT@1.1:EditOfflineAttributes");
  // Once the root has a format, the given address is passed over and the store's own is used,
  // since that is the one that carries FORMAT.
  EXPECT_EQ(S(store_->MakeContentUrl(AnsiStr("W3"), AnsiStr("https://lan/get?x"))),
            "https://srv/qrndav/DAV?OBJ=W3&tz=0&role=reader&FORMAT=pdf");
}

TEST_F(WSStoreTest, ObjectIdsThatWouldChangeTheAddressAreEncodedAndOrdinaryOnesKeepTheirBytes) {
  Open();
  engine_->SetRoleQuery("&r=1");
  // The "&" would end the OBJ value of a content address, and the "/" would add a path segment to
  // an object address. Encoded they are %26 and %2F, which gives a%26b%2Fc in all three addresses.
  const AnsiStr hostile("a&b/c");
  const std::string addresses[] = {S(store_->MakeObjectUrl(hostile, "entry")),
                                   S(store_->MakeObjectUrl(hostile, "children")),
                                   S(store_->MakeContentUrl(hostile, AnsiStr("")))};
  for (const std::string& url : addresses) {
    EXPECT_NE(url.find("a%26b%2Fc"), std::string::npos) << url;
    EXPECT_EQ(url.find("a&b"), std::string::npos) << url;
  }
  // The percent sign is encoded as well, so an id that already looks encoded survives one decoding
  // unchanged: %20 in the id becomes %2520, while the real blank after it becomes %20.
  EXPECT_EQ(S(store_->MakeContentUrl(AnsiStr("x?y#z%20 w"), AnsiStr(""))),
            Base() + "qrndav/DAV?OBJ=x%3Fy%23z%2520%20w&tz=0&r=1");
  // The bytes an ordinary server id gave before its encoding was narrowed.
  const AnsiStr ordinary("W1$2:x=y+z~_-.");
  EXPECT_EQ(S(store_->MakeObjectUrl(ordinary, "entry")),
            server_->Url("/cmis/") + "W1$2:x=y+z~_-./entry?dummy=0&tz=0&r=1&aspect=QOZATTREDIT@1.1:EditOfflineAttributes");
  EXPECT_EQ(S(store_->MakeContentUrl(ordinary, AnsiStr(""))), Base() + "qrndav/DAV?OBJ=W1$2:x=y+z~_-.&tz=0&r=1");
}

TEST_F(WSStoreTest, OnAnObjectRootEveryWritingOperationAnswersSFalseWithoutRequestOrAnnouncement) {
  Open();
  engine_->SetObjectRoot(true);
  Tyvo::SEntry parent, entry;
  entry.wsid = AnsiStr("W1");
  // Starts as true, so the false expected after the calls has to come from the store.
  bool flag = true;
  EXPECT_EQ(store_->SetOffline(nullptr, entry, true, flag), S_FALSE);
  EXPECT_EQ(store_->CreateObject(nullptr, parent, entry, AnsiStr("QUJD"), AnsiStr(""), flag), S_FALSE);
  EXPECT_EQ(store_->Delete(nullptr, AnsiStr("P"), entry, flag), S_FALSE);
  EXPECT_EQ(store_->Move(nullptr, AnsiStr("P"), entry, AnsiStr("Q"), true, flag), S_FALSE);
  EXPECT_EQ(store_->Rename(nullptr, entry, flag), S_FALSE);
  EXPECT_EQ(store_->Upload(nullptr, AnsiStr("f"), AnsiStr(""), AnsiStr(""), entry, flag, nullptr), S_FALSE);
  EXPECT_EQ(store_->UpdateMetadata(nullptr, entry, flag), S_FALSE);
  EXPECT_FALSE(flag);
  // The seven operations ask the engine once each whether it is an object root. The answer comes
  // before the announcement and the request, which is why the counts below stay at zero.
  EXPECT_EQ(Count("IsObjectRoot"), 7u);
  EXPECT_EQ(Count("EnterWS"), 0u);
  EXPECT_EQ(Count("LeaveWS"), 0u);
  EXPECT_EQ(Count("Http"), 0u);
  // Checked at the server too, so a request that the engine did not note would still show.
  EXPECT_TRUE(server_->Requests().empty());
}

// The counterpart of the object-root test: with the rule off, the same call is announced once and
// reaches the server once. The server has no script for it, so the result of the call is not
// looked at.
TEST_F(WSStoreTest, TheWritingSlotsAnnounceAndSendOffAnObjectRoot) {
  Open();
  Tyvo::SEntry parent, entry;
  bool flag = true;
  store_->CreateObject(nullptr, parent, entry, AnsiStr(""), AnsiStr(""), flag);
  EXPECT_EQ(Count("EnterWS"), 1u);
  EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(WSStoreTest, EnteringAnnouncesThePredicatesAndTheSizeAndTracesTheStart) {
  Open();
  Tyvo::SEntry entry;
  entry.wsid = AnsiStr("W7");
  entry.wsname = AnsiStr("report.docx");
  entry.wstype = 100;
  // The two sizes differ so that the announcement shows which one was taken: a download announces
  // the server's 123456 bytes, an upload the local 2000, and a listing an empty size.
  entry.wsblobsize = 123456;
  entry.fsblobsize = 2000;
  entry.SetVornholdWS(true);
  store_->EnterOperation(CX::kWSKindDownload, transaction_.get(), AnsiStr("report.docx"), entry, true);
  // The size is written with the store's own formatter, so the check does not depend on how byte
  // counts are worded.
  const std::string size = S(CX::MakeByteCountText(123456));
  EXPECT_TRUE(Noted("EnterWS 25 W7 [" + size + "] [report.docx] 40000008/40000008 1")) << engine_->Calls().back();
  EXPECT_EQ(store_->GetOperation().kind, 25u);
  EXPECT_TRUE(Noted("SHInformation | WS |doc BLOB>> " + S(entry.GetNameLogStr())));

  entry.SetVornholdWS(false);
  store_->EnterOperation(CX::kWSKindUpload, nullptr, AnsiStr("n"), entry, true);
  EXPECT_TRUE(Noted("EnterWS 30 W7 [" + S(CX::MakeByteCountText(2000)) + "] [n] 40000000/00000000 1"));
  store_->EnterOperation(CX::kWSKindChildren, nullptr, AnsiStr("n"), entry, true);
  EXPECT_TRUE(Noted("EnterWS 22 W7 [] [n] 40000000/00000000 1"));

  // The result is noted as hexadecimal digits without a prefix; 80070005 is E_ACCESSDENIED.
  store_->LeaveOperation(E_ACCESSDENIED);
  EXPECT_TRUE(Noted("LeaveWS 80070005 00000000/00000000 0"));
}

TEST_F(WSStoreTest, FailureStatusesGiveRacesOfflineStatesAndTexts) {
  Open();
  // The expected texts are looked up by number and not spelled out, so the rows hold whatever
  // their wording is.
  const AnsiStr credentials = CX::GetText(207, AnsiStr());
  const AnsiStr connection = CX::GetText(208, AnsiStr());
  struct Case {
    // Status 900 is what the engine reports when the server drops the connection, as the test with
    // the scripted answers shows. It is judged like 503: connection text and offline request 20.
    LONG status;
    // Lets a 400 count as a race in the way a 404 does. It touches no other status: the row with
    // 500 sets it and still gives E_FAIL.
    bool raceOn400;
    // Holds back the offline request only. The rows with 409 and 900 appear with and without it,
    // and their answer and text stay the same.
    bool keepOnline;
    HRESULT answer;
    bool race;
    const char* offline;  // the engine's offline request, or null
    const AnsiStr* text0;  // null: the request's own text stays
  } cases[] = {
      {404, false, false, S_FALSE, true, nullptr, nullptr},
      {400, true, false, S_FALSE, true, nullptr, nullptr},
      {400, false, false, E_FAIL, false, nullptr, nullptr},
      {401, false, false, E_ACCESSDENIED, false, "GoOffline 21", &credentials},
      {407, false, false, E_ACCESSDENIED, false, "GoOffline 21", &credentials},
      {409, false, false, E_ACCESSDENIED, false, "GoOffline 21", &credentials},
      {409, false, true, E_ACCESSDENIED, false, nullptr, &credentials},
      {503, false, false, E_ACCESSDENIED, false, "GoOffline 20", &connection},
      {900, false, false, E_ACCESSDENIED, false, "GoOffline 20", &connection},
      {900, false, true, E_ACCESSDENIED, false, nullptr, &connection},
      {500, true, false, E_FAIL, false, nullptr, nullptr},
      {403, false, false, E_FAIL, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    CX::CurrentOperationWS& record = store_->GetOperation();
    // The record is filled afresh for each row because a race empties both texts, and the next row
    // would otherwise start from what the last one left.
    record.kind = CX::kWSKindMoveDocument;
    record.errorTexts[0] = AnsiStr("Server said no");
    record.errorTexts[1] = AnsiStr("detail");
    // Several rows expect the same offline line, so finding it is not enough. The count taken
    // before the call shows that this row, and no earlier one, made or withheld the request.
    const size_t offline = Count("GoOffline");
    bool race = false;
    EXPECT_EQ(store_->HandleHttpFailure(E_FAIL, c.status, AnsiStr("https://srv/x"), c.raceOn400, c.keepOnline, race),
              c.answer);
    EXPECT_EQ(race, c.race);
    EXPECT_EQ(Count("GoOffline"), offline + (c.offline != nullptr ? 1 : 0));
    if (c.offline != nullptr) {
      EXPECT_TRUE(Noted(c.offline));
    }
    // A race is no failure to show to the user, so neither text may remain. For the other statuses
    // only the first text is replaced, and only where the table names one.
    if (c.race) {
      EXPECT_EQ(S(record.errorTexts[0]), "");
      EXPECT_EQ(S(record.errorTexts[1]), "");
      EXPECT_TRUE(Noted("SHInformation | WS |           handled as race condition"));
    } else if (c.text0 != nullptr) {
      EXPECT_EQ(S(record.errorTexts[0]), S(*c.text0));
    } else {
      EXPECT_EQ(S(record.errorTexts[0]), "Server said no");
    }
  }
  // The trace names the kind set in the record, here the move, and the address that was passed in.
  EXPECT_TRUE(Noted("SHInformation | WS |doc   MOVE [https://srv/x]"));
}

TEST_F(WSStoreTest, TheLastRedIsAlwaysBlockingAndCarriesTheFailureTexts) {
  Open();
  int32_t red = 0;
  AnsiStr text;
  EXPECT_EQ(store_->GetLastRed(red, text), S_OK);
  // The value is the same without any failure as with one below; only the text differs.
  EXPECT_EQ(red, 0x10000);
  const std::string bare = S(text);
  EXPECT_EQ(bare.find(". "), std::string::npos) << "no failure: only the kind's text, " << bare;

  store_->GetOperation().kind = CX::kWSKindChildren;
  // The mark at the end matters: punctuation is cleaned off before the texts are joined with ". ",
  // so "No answer!" turns into "No answer." followed by the text of the kind.
  store_->GetOperation().errorTexts[0] = AnsiStr("No answer!");
  EXPECT_EQ(store_->GetLastRed(red, text), S_OK);
  EXPECT_EQ(red, 0x10000);
  const std::string failure = S(QivGuiBase::CleanStrPunct(CX::FailureTextWS(store_->GetOperation())));
  const std::string composed = S(CX::ComposeErrorText(store_->GetOperation()));
  // An empty failure text must not leave a leading ". ", so the composed text then stands alone.
  EXPECT_EQ(S(text), failure.empty() ? composed : failure + ". " + composed);
  EXPECT_NE(S(text).find("No answer."), std::string::npos) << S(text);
}

// Works on a map of its own and needs neither store nor server, so Open is not called.
TEST_F(WSStoreTest, AResponseHeaderIsFoundExactlyFirstThenWithoutRegardToCase) {
  KVMap headers;
  // The key that differs only in case is set before the exact one. The exact one still has to win,
  // so the search without regard to case may only start once the exact search has failed.
  headers.Set(AnsiStr("x-qrn-errorid"), QivGuiBase::Val(AnsiStr("lower")));
  headers.Set(AnsiStr("X-QRN-ERRORID"), QivGuiBase::Val(AnsiStr("exact")));
  headers.Set(AnsiStr("x-Qrn-Encrypt"), QivGuiBase::Val(AnsiStr("yes")));
  // A number is not turned into text: the header counts as missing and gives an empty text, not
  // "12".
  headers.Set(AnsiStr("X-QRN-SETFIELDS"), QivGuiBase::Val(12));
  EXPECT_EQ(S(CX::GetResponseHeader(headers, "X-QRN-ERRORID")), "exact");
  EXPECT_EQ(S(CX::GetResponseHeader(headers, "X-QRN-ENCRYPT")), "yes");
  EXPECT_EQ(S(CX::GetResponseHeader(headers, "X-QRN-SETFIELDS")), "") << "a value that is not a text";
  EXPECT_EQ(S(CX::GetResponseHeader(headers, "X-QRN-MISSING")), "");
}

TEST_F(WSStoreTest, TextAnswersCountTheirBytesAndMalformedXmlGivesTheDefectText) {
  Open();
  CX::CurrentOperationWS& record = store_->GetOperation();
  record.kind = CX::kWSKindChildren;
  bool race = false;
  EXPECT_EQ(store_->CheckTextResponse(S_OK, 200, AnsiStr("https://srv/t"), false, 40, AnsiStr(""), race), S_OK);
  EXPECT_EQ(record.counters[CX::kWSKindChildren], 40u) << "an empty body adds only the bytes sent";
  EXPECT_TRUE(Noted("SHInformation | WS |fol CHIL>> [https://srv/t]: 200 []"));
  // Sent and received bytes are added to the same counter of the current kind: 40 from the call
  // before, 1 sent and 3 for "abc" make 44.
  EXPECT_EQ(store_->CheckTextResponse(S_OK, 200, AnsiStr("https://srv/t"), false, 1, AnsiStr("abc"), race), S_OK);
  EXPECT_EQ(record.counters[CX::kWSKindChildren], 44u);

  XmlDoc good;
  EXPECT_EQ(store_->CheckXmlResponse(S_OK, 200, AnsiStr("https://srv/x"), false, 0, AnsiStr("<feed/>"), good.Get(), race),
            S_OK);
  XmlDoc bad;
  // The entry element is never closed, so the parser refuses the body although the request itself
  // succeeded with 200. The first error text is the general defect text with XML filled in, the
  // second the parser's own message.
  const HRESULT hr =
      store_->CheckXmlResponse(S_OK, 200, AnsiStr("https://srv/x"), false, 0, AnsiStr("<feed><entry></feed>"), bad.Get(), race);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(S(record.errorTexts[0]), S(CX::GetTextFormatted(206, AnsiStr("XML"))));
  EXPECT_NE(S(record.errorTexts[0]).find("(XML)"), std::string::npos) << S(record.errorTexts[0]);
  EXPECT_EQ(S(record.errorTexts[1]), S(QivOssXml::CXmlGetLastErrorText()));
  EXPECT_NE(S(record.errorTexts[1]), "");
  // An unreadable body is a failure and not a race, so the caller must not go on as if the object
  // had merely disappeared.
  EXPECT_FALSE(race);
}

TEST_F(WSStoreTest, TheServersStatusAndHeadersReachTheJudgementThroughTheEngine) {
  // The script names paths only, while the store's addresses also carry a query; the server finds
  // its answer by the path. The paths begin with /cmis/ because the root collection loses its last
  // two segments.
  Open("\"/cmis/W1/entry\": {\"status\": 404, \"reason\": \"Not Found\", \"headers\": {\"x-qrn-errorid\": \"E-404\"}},"
       "\"/cmis/W2/entry\": {\"status\": 401, \"reason\": \"Unauthorized\"},"
       "\"/cmis/W3/entry\": {\"drop\": true},"
       "\"/cmis/W4/entry\": {\"status\": 200, \"headers\": {\"X-QRN-ENCRYPT\": \"true\"}, \"body\": \"<entry/>\"}");
  struct Case {
    const char* id;
    LONG status;
    HRESULT answer;
    bool race;
    const char* offline;
  } cases[] = {
      {"W1", 404, S_FALSE, true, nullptr},
      {"W2", 401, E_ACCESSDENIED, false, "GoOffline 21"},
      {"W3", 900, E_ACCESSDENIED, false, "GoOffline 20"},
      {"W4", 200, S_OK, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const AnsiStr url = store_->MakeObjectUrl(AnsiStr(c.id), "entry");
    AnsiStr response;
    KVMap headers;
    LONG status = 0;
    CX::CurrentOperationWS& record = store_->GetOperation();
    record.kind = CX::kWSKindRenameDocument;
    // The engine may write its own message into the first error text, which is why the record's
    // text is handed over directly. The judgement below then keeps or replaces it.
    const HRESULT hr = engine_->HttpGetText(transaction_.get(), record.errorTexts[0], url, response, headers, status);
    EXPECT_EQ(status, c.status);
    bool race = false;
    // Each row gets a fresh document, so nothing parsed for one id can be seen by the next.
    XmlDoc document;
    EXPECT_EQ(store_->CheckXmlResponse(hr, status, url, false, 0, response, document.Get(), race), c.answer);
    EXPECT_EQ(race, c.race);
    if (c.offline != nullptr) {
      EXPECT_TRUE(Noted(c.offline));
    }
    if (c.status == 404) {
      // The script sends this header in lower case and the one of W4 in upper case, and each is
      // asked for in the other spelling. The header names may therefore travel in either case.
      EXPECT_EQ(S(CX::GetResponseHeader(headers, "X-QRN-ERRORID")), "E-404");
    }
    if (c.status == 200) {
      EXPECT_EQ(S(CX::GetResponseHeader(headers, "x-qrn-encrypt")), "true");
    }
  }
  // One request each for the 401 and the dropped connection; the 404 and the 200 leave the engine
  // online.
  EXPECT_EQ(Count("GoOffline"), 2u);
}

TEST_F(WSStoreTest, TheServiceDocumentServedByTheLoopbackServerGivesTheReadersRecord) {
  // The same text is read in two ways: served over HTTP and read into a single record, and loaded
  // directly and read as a list. The single record has to equal the first workspace of the list.
  const std::string fixture = ServiceFixture();
  // The document becomes a string value inside the JSON script, so its quotes and line breaks have
  // to be escaped first.
  Open("\"/cmis/service\": {\"status\": 200, \"body\": " + JsonText(fixture) + "}");
  store_->GetOperation().kind = CX::kWSKindRoot;
  const AnsiStr url = store_->MakeServiceUrl(AnsiStr("cmis/service"));
  AnsiStr response;
  KVMap headers;
  LONG status = 0;
  const HRESULT hr = engine_->HttpGetText(transaction_.get(), store_->GetOperation().errorTexts[0], url, response,
                                         headers, status);
  ASSERT_EQ(hr, S_OK) << S(store_->GetOperation().errorTexts[0]);
  EXPECT_EQ(status, 200);
  bool race = false;
  XmlDoc served;
  ASSERT_EQ(store_->CheckXmlResponse(hr, status, url, false, 0, response, served.Get(), race), S_OK);
  CX::ServiceWorkspace workspace;
  CX::ReadServiceDocument(served.Get(), workspace);

  XmlDoc local;
  ASSERT_EQ(local.Get()->LoadFromStr(fixture.c_str(), QivOssXml::XmlLibEncodingUtf8), S_OK);
  CX::ServiceWorkspaceList list;
  ASSERT_EQ(CX::ReadServiceDocumentWorkspaces(list, local.Get()), S_OK);
  ASSERT_FALSE(list.empty());
  const CX::ServiceWorkspace& expected = *list[0];
  // A fixed value, like the name and the quota further down. Comparing the two readings alone
  // would also succeed if both came back empty.
  EXPECT_EQ(S(workspace.rootCollectionHref), "http://self.example/cmis/root/children");
  EXPECT_EQ(S(workspace.rootCollectionHref), S(expected.rootCollectionHref));
  EXPECT_EQ(S(workspace.synchronizeCollectionHref), S(expected.synchronizeCollectionHref));
  const Tyvo::CMIS_RepositoryInfo& a = workspace.repositoryInfo;
  const Tyvo::CMIS_RepositoryInfo& b = expected.repositoryInfo;
  // Pointers to the text members let one loop compare them all. A text member added to the record
  // is only compared once it is listed here; the numbers are compared one by one below.
  const AnsiStr Tyvo::CMIS_RepositoryInfo::*texts[] = {
      &Tyvo::CMIS_RepositoryInfo::repositoryName,  &Tyvo::CMIS_RepositoryInfo::rootFolderId,
      &Tyvo::CMIS_RepositoryInfo::domainName,      &Tyvo::CMIS_RepositoryInfo::productName,
      &Tyvo::CMIS_RepositoryInfo::baseUrl,         &Tyvo::CMIS_RepositoryInfo::publicAccessBaseUrl,
      &Tyvo::CMIS_RepositoryInfo::supportTeamName, &Tyvo::CMIS_RepositoryInfo::supportSource,
      &Tyvo::CMIS_RepositoryInfo::usePerformanceMonitoring, &Tyvo::CMIS_RepositoryInfo::performanceMonitoringUrl,
      &Tyvo::CMIS_RepositoryInfo::domainId,        &Tyvo::CMIS_RepositoryInfo::userName,
      &Tyvo::CMIS_RepositoryInfo::userAddress,     &Tyvo::CMIS_RepositoryInfo::userLogName,
  };
  for (const auto member : texts) EXPECT_EQ(S(a.*member), S(b.*member));
  EXPECT_EQ(S(a.repositoryName), "Team");
  EXPECT_EQ(a.maxQuota, b.maxQuota);
  EXPECT_EQ(a.curQuota, b.curQuota);
  EXPECT_EQ(a.maxObjectCount, b.maxObjectCount);
  EXPECT_EQ(a.curObjectCount, b.curObjectCount);
  EXPECT_EQ(a.maxContentSize, b.maxContentSize);
  EXPECT_EQ(a.maxQuota, 1073741824u);

  // An empty document and one without a workspace leave the record as it is.
  CX::ServiceWorkspace untouched;
  // A null document is accepted and changes nothing.
  CX::ReadServiceDocument(nullptr, untouched);
  XmlDoc none;
  ASSERT_EQ(none.Get()->LoadFromStr("<service><other/></service>", QivOssXml::XmlLibEncodingUtf8), S_OK);
  CX::ReadServiceDocument(none.Get(), untouched);
  EXPECT_EQ(S(untouched.rootCollectionHref), "");
}

// ---- The server side of an entry from a CMIS object ----

int64_t Stamp(const char* iso) {
  uint64_t nanoseconds = 0;
  // The conversion answers 0 on success, so a mistyped time in a test is reported here and not as
  // a wrong expectation later.
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(iso, nanoseconds), 0) << iso;
  return static_cast<int64_t>(nanoseconds);
}

// Builds a document object with the given members and fixed names. The file name a.txt differs
// from the name a, so a test can see that the entry takes the file name.
CX::CmisObject Document(const char* canSet, const char* length, const char* encrypted = "") {
  CX::CmisObject object;
  object.contentFileName = AnsiStr("a.txt");
  object.name = AnsiStr("a");
  object.canSetContent = AnsiStr(canSet);
  object.contentLength = AnsiStr(length);
  object.encrypted = AnsiStr(encrypted);
  object.serverObjectId = AnsiStr("W9");
  return object;
}

TEST_F(WSStoreTest, ApplyingAnObjectFollowsItsTable) {
  Open();
  struct Case {
    const char* canSet;
    const char* length;
    const char* encrypted;
    bool readOnly;
    int64_t size;
    bool vornhold;
  } cases[] = {
      {"False", "12", "", false, 12, false},  {"false", "12", "", true, 12, false},
      {"", "12", "", true, 12, false},        {"true", "", "", false, 1, false},
      {"true", "twelve", "", false, 0, false}, {"true", "5", "TRUE", false, 5, true},
      {"true", "5", "yes", false, 5, false},
  };
  // The rows pin edge cases. Only "false" in lower case and an empty value make the entry
  // read-only. An empty length gives size 1, while one that is not a number gives 0. "TRUE" sets
  // the encrypted state regardless of case, and "yes" does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.canSet) + "/" + c.length + "/" + c.encrypted);
    Tyvo::SEntry entry;
    entry.wsflags = 0x1000;  // an id map required before
    ASSERT_EQ(store_->ApplyObject(entry, Document(c.canSet, c.length, c.encrypted)), S_OK);
    EXPECT_EQ(entry.wstype, 100u);
    EXPECT_EQ(entry.IsReadonlyWS(), c.readOnly);
    EXPECT_EQ(entry.wsblobsize, c.size);
    EXPECT_EQ(entry.IsVornholdWS(), c.vornhold);
    // The flag was set before the call and the object has no mapChildNames, so applying it has to
    // clear the flag and not merely leave it alone.
    EXPECT_FALSE(entry.IsIdMapRequired());
    EXPECT_EQ(S(entry.wsname), "a.txt");
    EXPECT_EQ(S(entry.wsid), "W9");
  }

  CX::CmisObject folder;
  folder.name = AnsiStr("Team");
  folder.mapChildNames = AnsiStr("True");
  folder.userTags = AnsiStr("[\"red\"]");
  folder.serverObjectId = AnsiStr("F1");
  Tyvo::SEntry entry;
  // The entry starts with the hash, size and read-only state of a document. Applying a folder has
  // to reset all three, so an entry can be used again without leftovers from its former type.
  entry.wsblobhash = AnsiStr("old");
  entry.wsblobsize = 9;
  entry.SetReadonlyWS(true);
  ASSERT_EQ(store_->ApplyObject(entry, folder), S_OK);
  EXPECT_EQ(entry.wstype, 200u);
  EXPECT_FALSE(entry.IsReadonlyWS());
  EXPECT_TRUE(entry.IsIdMapRequired());
  EXPECT_EQ(entry.wsblobsize, 0);
  EXPECT_EQ(S(entry.wsblobhash), "");
  EXPECT_EQ(S(entry.wsname), "Team");
  EXPECT_EQ(S(entry.wsmeta1), "[\"red\"]");
  EXPECT_EQ(entry.wschangedat, 0) << "no user change time";
  EXPECT_EQ(entry.wsdispat, 0) << "and no last modification date";
}

TEST_F(WSStoreTest, TimesComeFromTheirMembersAndAMalformedOneIsASyntaxError) {
  Open();
  CX::CmisObject object = Document("true", "3");
  // Each time has its own target: the user's change goes to wschangedat and the content's change
  // to wsblobchangedat. With no last modification date, wsdispat takes the user's change time. The
  // days differ, so a mix-up would show.
  object.userChangedAt = AnsiStr("2026-12-19T12:00:00Z");
  object.contentChanged = AnsiStr("2026-12-18T12:00:00Z");
  Tyvo::SEntry entry;
  ASSERT_EQ(store_->ApplyObject(entry, object), S_OK);
  EXPECT_EQ(entry.wschangedat, Stamp("2026-12-19T12:00:00Z"));
  EXPECT_EQ(entry.wsdispat, entry.wschangedat) << "without a last modification date";
  EXPECT_EQ(entry.wsblobchangedat, Stamp("2026-12-18T12:00:00Z"));
  // The end of the line is written by the entry's own log methods, so the check covers that the
  // line appears and what it is built from, not its exact layout.
  EXPECT_TRUE(Noted("SHInformation | WS | complex   |" + [&] {
    AnsiStr tail;
    entry.LogTimeWS(tail);
    entry.LogNameWS(tail);
    return S(tail);
  }()));

  object.lastModified = AnsiStr("2026-12-17T08:00:00.5Z");
  // The content time now equals the user's time and only the last modification differs. One
  // differing time is enough for another trace line, hence the count plus one.
  object.contentChanged = AnsiStr("2026-12-19T12:00:00Z");
  const size_t complex = Count("SHInformation | WS | complex");
  ASSERT_EQ(store_->ApplyObject(entry, object), S_OK);
  EXPECT_EQ(entry.wsdispat, Stamp("2026-12-17T08:00:00.5Z"));
  EXPECT_EQ(Count("SHInformation | WS | complex"), complex + 1);

  object.lastModified = AnsiStr("2026-12-19T12:00:00Z");
  ASSERT_EQ(store_->ApplyObject(entry, object), S_OK);
  EXPECT_EQ(Count("SHInformation | WS | complex"), complex + 1) << "all three times agree";

  for (AnsiStr CX::CmisObject::*member :
       {&CX::CmisObject::userChangedAt, &CX::CmisObject::lastModified, &CX::CmisObject::contentChanged}) {
    // Works on a copy in which the two other times are valid, so the syntax error can only come
    // from the member under test. Month 13, day 45 and hour 99 make the time unreadable.
    CX::CmisObject broken = object;
    broken.*member = AnsiStr("2026-13-45T99:00:00Z");
    Tyvo::SEntry target;
    EXPECT_EQ(store_->ApplyObject(target, broken), MK_E_SYNTAX);
  }
}

}  // namespace
