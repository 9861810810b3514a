// The store's root discovery and device registration against the loopback stand-in of the server:
// the service document's root and user, the pinning feed's lists, the root comparison, the user
// check, the origin rule of the service document's addresses, and the device id file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <functional>
#include <vector>

#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/sync/wsstore.h"
#include "clients/online/wincx/testing/servercontext.h"
#include "clients/online/wincx/testing/testengine.h"

namespace {

using cxtest::TestEngine;
using QivGuiBase::AnsiStr;

const AnsiStr kDiscoveryUser("discoverytester");

std::string D(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Escapes just quotes, backslashes and newlines, so a body with a tab or another control character
// would leave the script invalid JSON. The newline branch skips the append below it, since the raw
// character must not follow its escape.
std::string DiscoveryJson(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Starts with a space so that it can follow an element name directly. The attributes use single
// quotes, which need no escape in the JSON script.
const char kDiscoveryNamespaces[] =
    " xmlns='http://www.w3.org/2005/Atom' xmlns:app='http://www.w3.org/2007/app'"
    " xmlns:cmisra='http://docs.oasis-open.org/ns/cmis/restatom/200908/'"
    " xmlns:cmis='http://docs.oasis-open.org/ns/cmis/core/200908/'";

// Both arguments go into the XML as they are, so neither may hold a quote, an ampersand or an
// angle bracket.
std::string DiscoveryProperty(const std::string& id, const std::string& value) {
  return "<cmis:propertyString propertyDefinitionId='" + id + "'><cmis:value>" + value +
         "</cmis:value></cmis:propertyString>";
}

// A service document whose first workspace has the collections (an empty address: none) and the user.
std::string ServiceDocument(const std::string& root, const std::string& sync, const std::string& userAddress) {
  std::string text = std::string("<app:service") + kDiscoveryNamespaces + "><app:workspace>";
  if (!root.empty())
    text += "<app:collection href='" + root + "'><cmisra:collectionType>root</cmisra:collectionType></app:collection>";
  if (!sync.empty())
    text += "<app:collection href='" + sync +
            "'><cmisra:collectionType>synchronize</cmisra:collectionType></app:collection>";
  // The root id stays F-root and the name Team whatever root address is passed. A test that needs
  // another root id has to bring it in through the pinning feed.
  text += "<cmisra:repositoryInfo><cmis:repositoryName>Team</cmis:repositoryName>"
          "<cmis:rootFolderId>F-root</cmis:rootFolderId><cmis:properties>" +
          DiscoveryProperty("qrn:userName", "Ada Team") + DiscoveryProperty("qrn:userAddress", userAddress) +
          DiscoveryProperty("qrn:maxquota", "1000") + DiscoveryProperty("qrn:curquota", "10") +
          "</cmis:properties></cmisra:repositoryInfo></app:workspace></app:service>";
  return text;
}

// One entry of the pinning feed. The word in synchronize decides its effect: included, excluded or
// root in the tests, the first two also in other letter cases.
struct Pin {
  std::string id;  // empty: no object id
  std::string synchronize;
  std::string name;
};

std::string PinningFeed(const std::vector<Pin>& pins) {
  std::string text = std::string("<feed") + kDiscoveryNamespaces + ">";
  for (const Pin& pin : pins) {
    text += "<entry><cmisra:object><cmis:properties>";
    // Without an id the property is left out altogether rather than written with an empty value,
    // which is the case the root entry without id needs.
    if (!pin.id.empty()) text += DiscoveryProperty("qrn:objectId", pin.id);
    text += DiscoveryProperty("qrn:synchronize", pin.synchronize) + DiscoveryProperty("cmis:name", pin.name);
    text += "</cmis:properties></cmisra:object></entry>";
  }
  return text + "</feed>";
}

// Builds the value of one member of the "answers" object. The body is escaped here, so callers
// pass plain XML; escaping it earlier would double the backslashes.
std::string Answer(int status, const std::string& body) {
  return "{\"status\": " + std::to_string(status) + ", \"body\": " + DiscoveryJson(body) + "}";
}

// Keeps order and duplicates, so comparing the result with a vector also shows that no id was
// added twice.
std::vector<std::string> Ids(const Tyvo::TextList& list) {
  std::vector<std::string> ids;
  for (const AnsiStr& id : list) ids.push_back(D(id));
  return ids;
}

class WSDiscoveryTest : public cxtest::ServerContextTest<> {
 protected:
  // The loopback server with the answers (members of its "answers" object; "@ORIGIN@" in a body is the
  // server's own origin), a context on it and a store of the test engine whose service base is the
  // server and whose object base is an old root collection there.
  void Open(const std::string& answers) {
    // The answers are members without outer braces, joined by commas. The context's user here is
    // not the user Discover checks: that one is passed to Reconnect.
    OpenOnLoopback("{\"answers\": {" + answers + "}}", kDiscoveryUser, true);
    Start();
  }
  void Start() {
    engine_ = new TestEngine(&cx_->GetSyncSide());
    store_ = new CX::WSStore(engine_);
    Tyvo::WSInformation root;
    root.texts[0] = AnsiStr(server_->Url("/cmis/F-old/children").c_str());
    // A failed assertion leaves just this helper and the calling test goes on. By then store_ and
    // engine_ are set, so TearDown still releases them.
    ASSERT_EQ(store_->Initialize(AnsiStr(server_->Url("/").c_str()), root), S_OK);
  }
  void TearDown() override {
    // Releases run from the user to the used: the store was made on the engine, and the engine on
    // the sync side of the context the base class holds. The pointers are not cleared, so a test
    // that calls this itself has to null them.
    if (store_ != nullptr) store_->Release();
    if (engine_ != nullptr) engine_->Release();
    cxtest::ServerContextTest<>::TearDown();
  }
  // Passes a known root of which just the id is set. The default equals the service document's
  // root id, meaning an unchanged root; an empty id means that no root is known yet. Results land
  // in the fixture's members, where the tests read them.
  HRESULT Discover(const std::string& knownId = "F-root", const AnsiStr& user = AnsiStr("ada@example.org")) {
    Tyvo::WSInformation known;
    known.texts[4] = AnsiStr(knownId.c_str());
    return store_->Reconnect(transaction_.get(), user, AnsiStr("Ada Local"), known, found_, newRootId_, inclusions_,
                             exclusions_);
  }
  // Needs the whole recorded line to match, whereas Count is content with its beginning.
  bool Traced(const std::string& line) const {
    for (const std::string& call : engine_->Calls())
      if (call == "SHInformation " + line) return true;
    return false;
  }
  // Matches at position 0 only. Callers therefore end a step number with a space: "EnterWS 3 "
  // does not count a line starting with "EnterWS 30".
  size_t Count(const std::string& prefix) const {
    size_t count = 0;
    for (const std::string& call : engine_->Calls())
      if (call.rfind(prefix, 0) == 0) ++count;
    return count;
  }

  TestEngine* engine_ = nullptr;
  CX::WSStore* store_ = nullptr;
  // Slots the tests read: texts 0 and 1 are the root and synchronize addresses, 3 and 4 the root's
  // name and id, 5 and 6 the user's name and address; values 0 and 1 are the maximum and current
  // quota.
  Tyvo::WSInformation found_;
  AnsiStr newRootId_;
  Tyvo::TextList inclusions_, exclusions_;
};


// Gives one member without a trailing comma, so a caller adding the synchronize answer starts with
// a comma. The argument is the address the server reports, not the one the client checks it
// against.
std::string StandardService(const std::string& userAddress = "ada@example.org") {
  return "\"GET /cmis\": " +
         Answer(200, ServiceDocument("@ORIGIN@/cmis/F-root/children", "@ORIGIN@/cmis/sync", userAddress));
}

// Six entries shrink to three ids: the second P1 and X1 are dropped as duplicates, INCLUDED and
// Excluded count despite their case, and Z1 falls out because its word is unknown.
TEST_F(WSDiscoveryTest, ThePinningFeedFillsTheListsOnceEachAndTheRootAndUserComeFromTheServiceDocument) {
  Open(StandardService() + ", \"GET /cmis/sync\": " +
       Answer(200, PinningFeed({{"P1", "included", "One"},
                                {"P2", "INCLUDED", "Two"},
                                {"P1", "included", "One again"},
                                {"X1", "excluded", "Ex"},
                                {"X1", "Excluded", "Ex again"},
                                {"Z1", "sometimes", "Ignored"}})));
  ASSERT_EQ(Discover("F-root"), S_OK) << D(store_->GetOperation().errorTexts[0]);
  EXPECT_EQ(Ids(inclusions_), (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(Ids(exclusions_), (std::vector<std::string>{"X1"}));
  EXPECT_EQ(D(found_.texts[0]), server_->Url("/cmis/F-root/children"));
  EXPECT_EQ(D(found_.texts[1]), server_->Url("/cmis/sync"));
  EXPECT_EQ(D(found_.texts[3]), "Team");
  EXPECT_EQ(D(found_.texts[4]), "F-root");
  EXPECT_EQ(D(found_.texts[5]), "Ada Team");
  EXPECT_EQ(D(found_.texts[6]), "ada@example.org");
  EXPECT_EQ(found_.values[0], 1000u);
  EXPECT_EQ(found_.values[1], 10u);
  // The found root id equals the known one, so no new root is reported.
  EXPECT_EQ(D(newRootId_), "");
  EXPECT_EQ(D(store_->GetObjectBase()), server_->Url("/cmis/F-root/children")) << "a confirmed user moves the base";
  // Step 2 and step 4 are each entered once, the latter with the root's id and name. Step 3 is the
  // one a refused user produces, as the refusal test shows.
  EXPECT_EQ(Count("EnterWS 2 "), 1u);
  EXPECT_EQ(Count("EnterWS 4 F-root [] [Team]"), 1u);
  EXPECT_EQ(Count("EnterWS 3 "), 0u);
  EXPECT_EQ(Count("GoOffline"), 0u);
  EXPECT_TRUE(Traced("| WS | known root|F-root|{F-root}"));
  EXPECT_TRUE(Traced("|PINS| inclusion |P2|{Two}"));
  EXPECT_TRUE(Traced("|PINS| exclusion |X1|{Ex}"));
  EXPECT_EQ(Count("SHInformation | WS |           |new root seen|"), 0u);
  EXPECT_EQ(Count("SHInformation | WS |           |initial root seen|"), 0u);
  // The synchronize collection is fetched exactly as the service document gave it.
  std::vector<std::string> targets;
  for (const cxtest::LoopbackRequest& request : server_->Requests()) targets.push_back(request.target);
  // Must stop the test on a mismatch, since the next lines index both elements.
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0], "/cmis?dummy=0&tz=0");
  EXPECT_EQ(targets[1], "/cmis/sync");
}

// The feed's root entry replaces the service document's F-root and Team by C9 and Mine. Known
// F-root makes C9 a new root, no known root makes it the initial one, and known C9 is no change,
// so nothing is traced.
TEST_F(WSDiscoveryTest, ACustomRootIsANewRootUnderAKnownOneAndAnInitialOneWithout) {
  struct Case {
    const char* known;
    const char* newRootId;
    const char* traced;
  } cases[] = {
      {"F-root", "C9", "| WS |           |new root seen|"},
      {"", "", "| WS |           |initial root seen|"},
      {"C9", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.known);
    // Each round needs a fresh server and store, so the fixture is taken down by hand and its
    // pointers cleared against a second release. The result members are not reset: the empty new
    // id expected in the second round also requires Reconnect to clear the C9 of the first.
    TearDown();
    store_ = nullptr;
    engine_ = nullptr;
    Open(StandardService() + ", \"GET /cmis/sync\": " + Answer(200, PinningFeed({{"C9", "root", "Mine"}})));
    ASSERT_EQ(Discover(c.known), S_OK);
    EXPECT_EQ(D(found_.texts[4]), "C9");
    EXPECT_EQ(D(found_.texts[3]), "Mine");
    EXPECT_EQ(D(newRootId_), c.newRootId);
    // The sum shows that at most one of the two lines appears; the check after it tells which.
    EXPECT_EQ(Count("SHInformation | WS |           |new root seen|") +
                  Count("SHInformation | WS |           |initial root seen|"),
              c.traced != nullptr ? 1u : 0u);
    if (c.traced != nullptr) {
      EXPECT_TRUE(Traced(c.traced));
    }
    EXPECT_TRUE(Traced("| WS |custom root|C9|{Mine}"));
    EXPECT_TRUE(Traced("| WS |           |no pinning definitions|"));
  }
}

// Discovery still succeeds and the root id stays that of the service document; the sole effect is
// one GoOffline call.
TEST_F(WSDiscoveryTest, ARootEntryWithoutIdTakesTheRootOfflineAndAddsNothing) {
  Open(StandardService() + ", \"GET /cmis/sync\": " + Answer(200, PinningFeed({{"", "root", "Gone"}})));
  ASSERT_EQ(Discover("F-root"), S_OK);
  EXPECT_EQ(Count("GoOffline 24"), 1u);
  EXPECT_EQ(inclusions_.GetCount() + exclusions_.GetCount(), 0u);
  EXPECT_EQ(D(found_.texts[4]), "F-root");
}

TEST_F(WSDiscoveryTest, AnotherUserEvenByCaseIsRefusedWithBothTextsAndTheBaseStays) {
  Open(StandardService("Ada@example.org") + ", \"GET /cmis/sync\": " + Answer(200, PinningFeed({})));
  EXPECT_EQ(Discover("F-root", AnsiStr("ada@example.org")), DISP_E_TYPEMISMATCH);
  // The expected texts come from the same text functions, so the test holds for any wording. The
  // search for the address guards against an empty or unfilled text matching itself.
  const std::string connected =
      D(CX::FillText(CX::GetText(445, AnsiStr("")), {AnsiStr("Ada Team"), AnsiStr("Ada@example.org")}));
  EXPECT_NE(connected.find("Ada@example.org"), std::string::npos) << connected;
  EXPECT_EQ(Count("EnterWS 3 F-root [] [" + connected + "]"), 1u) << connected;
  EXPECT_EQ(D(store_->GetOperation().errorTexts[0]),
            D(CX::FillText(CX::GetText(447, AnsiStr("")), {AnsiStr("Ada Local"), AnsiStr("ada@example.org")})));
  EXPECT_NE(D(store_->GetOperation().errorTexts[0]).find("ada@example.org"), std::string::npos);
  EXPECT_EQ(D(store_->GetObjectBase()), server_->Url("/cmis/F-old/children"));
  // 80020005 is the hexadecimal value of DISP_E_TYPEMISMATCH, the result returned above.
  EXPECT_EQ(Count("LeaveWS " + std::string("80020005")), 1u);
}

TEST_F(WSDiscoveryTest, AnObjectRootIncludesItselfAndReadsNoSynchronizeCollection) {
  Open(StandardService() + ", \"GET /cmis/sync\": " + Answer(200, PinningFeed({{"P1", "included", "One"}})));
  // Has to be set before Discover. The scripted feed would add P1 if it were read, so the list
  // holding O-7 alone shows that it was not.
  engine_->SetFlagAnswer("GetSyncObject", true);
  engine_->SetSyncObject("O-7", "Report");
  ASSERT_EQ(Discover("F-root"), S_OK);
  EXPECT_EQ(Ids(inclusions_), (std::vector<std::string>{"O-7"}));
  EXPECT_TRUE(Traced("|PINS| inclusion |O-7|{Report}"));
  for (const cxtest::LoopbackRequest& request : server_->Requests()) EXPECT_NE(request.target, "/cmis/sync");
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(Count("EnterWS 4 "), 0u);
}

// The 404 becomes OLE_E_BLANK, and the single request shows that it is neither retried nor
// followed by a fetch of the pinning feed.
TEST_F(WSDiscoveryTest, AMissingServiceDocumentIsARaceWithoutPinningOrUserCheck) {
  Open("\"GET /cmis\": {\"status\": 404, \"reason\": \"Not Found\"}");
  EXPECT_EQ(Discover("F-root"), OLE_E_BLANK);
  EXPECT_EQ(server_->Requests().size(), 1u);
  EXPECT_EQ(Count("EnterWS 3 "), 0u);
  EXPECT_EQ(Count("EnterWS 4 "), 0u);
}

TEST_F(WSDiscoveryTest, AddressesOffTheServiceOriginAreNeitherFetchedNorUsed) {
  // Another port of the same host, another host, and an address that hides a host behind user data.
  const std::string foreign[] = {"http://127.0.0.1:1/cmis/sync", "http://elsewhere.example/cmis/sync",
                                 "@ORIGIN@@elsewhere.example/cmis/sync"};
  for (const std::string& sync : foreign) {
    SCOPED_TRACE(sync);
    TearDown();
    store_ = nullptr;
    engine_ = nullptr;
    Open("\"GET /cmis\": " + Answer(200, ServiceDocument("@ORIGIN@/cmis/F-root/children", sync, "ada@example.org")));
    EXPECT_EQ(Discover("F-root"), E_ACCESSDENIED);
    EXPECT_EQ(server_->Requests().size(), 1u) << "only the service document";
    // The loopback server cannot see a request sent to another host, so the engine's own record
    // has to show that just one fetch was made.
    EXPECT_EQ(Count("HttpGetText"), 1u);
    const std::string text = D(store_->GetOperation().errorTexts[0]);
    EXPECT_EQ(text, D(CX::GetTextFormatted(206, found_.texts[1])));
    EXPECT_NE(text.find("/cmis/sync"), std::string::npos) << text;
    EXPECT_EQ(D(store_->GetObjectBase()), server_->Url("/cmis/F-old/children"));
  }
  // A root collection elsewhere is refused the same way.
  TearDown();
  store_ = nullptr;
  engine_ = nullptr;
  // The synchronize address is empty here, so the refusal can come from the root address alone.
  Open("\"GET /cmis\": " +
       Answer(200, ServiceDocument("https://elsewhere.example/cmis/R/children", "", "ada@example.org")));
  EXPECT_EQ(Discover("F-root"), E_ACCESSDENIED);
  EXPECT_EQ(D(store_->GetObjectBase()), server_->Url("/cmis/F-old/children"));
}

class WSDeviceTest : public WSDiscoveryTest {
 protected:
  std::string DeviceFile() const { return dir_ + "/data/deviceid"; }
  // A missing file reads as empty text too, so an empty result does not prove that the file
  // exists.
  std::string ReadDevice() const {
    std::ifstream in(DeviceFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(WSDeviceTest, AnEmptyIdFileGetsANewIdWrittenOnlyAfterTheServersOk) {
  // Two answers serve four registrations: the first is refused, the second accepted, and the later
  // ones rely on the last answer being repeated.
  Open("\"POST /wsjson/QRNCMISCLIENT_1_1001_DeviceWebService/DeviceSetId\": [{\"status\": 500, \"reason\": \"No\"},"
       " {\"status\": 200, \"body\": \"{}\"}]");
  MakeFolder("qiv_wsdevice");
  std::filesystem::create_directories(dir_ + "/data");
  // Leaves a file of zero bytes, which has to count as having no id yet.
  std::ofstream(DeviceFile()).close();
  const AnsiStr location((dir_ + "/data").c_str());

  EXPECT_EQ(store_->RegisterDevice(transaction_.get(), location), E_FAIL);
  EXPECT_EQ(ReadDevice(), "") << "a refused id is not kept";
  EXPECT_EQ(store_->RegisterDevice(transaction_.get(), location), S_OK);
  const std::string id = ReadDevice();
  ASSERT_FALSE(id.empty());

  // A copy taken at this point; the registrations further down need a fresh call to Requests.
  const std::vector<cxtest::LoopbackRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body, requests[1].body) << "the refused id is made again";
  EXPECT_EQ(requests[1].body, "{\"device\":\"" + id + "\"}");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/json");
  EXPECT_FALSE(requests[1].Has("X-QRN-IGNORECONFLICT"));
  EXPECT_EQ(requests[1].target, "/wsjson/QRNCMISCLIENT_1_1001_DeviceWebService/DeviceSetId?dummy=0&tz=0");
  EXPECT_EQ(Count("EnterWS"), 0u) << "registration announces nothing";
  EXPECT_EQ(Count("GoOffline"), 0u);

  // A kept id is sent as it is and the file stays; a missing directory is made for a new one.
  EXPECT_EQ(store_->RegisterDevice(transaction_.get(), location), S_OK);
  EXPECT_EQ(server_->Requests().back().body, "{\"device\":\"" + id + "\"}");
  EXPECT_EQ(ReadDevice(), id);
  const AnsiStr deeper((dir_ + "/new/deeper").c_str());
  // Neither folder of this path exists yet, so registration has to create both before it can write
  // the id.
  EXPECT_EQ(store_->RegisterDevice(transaction_.get(), deeper), S_OK);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/new/deeper/deviceid"));
}

}  // namespace
