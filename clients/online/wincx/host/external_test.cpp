// The frame's external object as a page of the layer's browser runtime reaches it under "TP": its
// member table in exact case, a member read as a function, the return values a waiter gets, the
// redirected close's refusals, the changed object announced to windows of tools/qivpeer in another
// process, the ribbon configuration handed on, the document members' handlers and the refusal of
// every call once the page shows another site.
#include "clients/online/wincx/host/external.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/wincx/host/documentcall_testing.h"
#include "clients/online/wincx/host/frame.h"
#include "clients/online/wincx/opening/uploader.h"
#include "clients/online/wincx/testing/peerwindows.h"
#include "clients/online/wincx/testing/webviewhost.h"
#include "clients/online/wincx/webapp/appload.h"
#include "qiv/gui/base/values/uri.h"

namespace {

namespace WV = QivPlat::WebView;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;
using QivNatTest::CountTraced;

// Set during static initialization, so the private places are in place before gtest runs a test
// body. The comma discards the call's own result and gives the initializer a value to keep.
const bool g_places = (plattest::PrivatePlaces(), true);

// What reached the Office side.
class RecordingPeers final : public CX::IFrameExternalPeers {
 public:
  // Records "handler action arguments" and succeeds without answering anything, so nothing leaves
  // the process and the page sees success. The last number is the call's own argument field, not
  // the count the page passed: assignProperties with one string is recorded with 3.
  HRESULT RunDocumentAction(const CX::DocumentCall& call) override {
    actions.push_back(std::string(call.handler) + " " + std::to_string(call.action) + " " + std::to_string(call.arguments));
    return S_OK;
  }
  // Keeps both the raw text and the type of the parsed value, since text that does not parse is
  // still handed on: "not json" arrives unchanged with VAL_NIL. The message stays unset because
  // this peer refuses nothing.
  HRESULT UpdateRibbonConfigList(AnsiStr&, const KroBase::ValSource& config, const AnsiStr& dataFolder,
                                 const AnsiStr& wsid, uint32_t kind) override {
    ribbons.push_back(std::to_string(kind) + " " + dataFolder.GetStr() + " " + wsid.GetStr() + " " + config.text.GetStr() +
                      " " + AnsiStr(QivGuiBase::ValType2Str(config.value.GetType())).GetStr());
    return S_OK;
  }
  // In call order. Tests compare the whole list, so a surplus or missing call fails as well as a
  // wrong one.
  std::vector<std::string> actions;
  std::vector<std::string> ribbons;
};

// Holds one frame per test. Open must come first, because External, the page's views and the close
// in TearDown all depend on the frame it stores.
class ExternalTest : public cxtest::HostFixture {
 protected:
  static constexpr const char* kPage = "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?mx=QOZ.1.2.3.4";

  void TearDown() override {
    // Comes first because a RecordingPeers is a local of the test body and is already destroyed
    // here; closing the frame must not reach it through the stored pointer.
    CX::SetFrameExternalPeers(nullptr);
    if (frame_ != nullptr) {
      // The close runs before the reference is dropped. Tests whose script has already closed the
      // window pass through here too, so the command also goes to a frame that is closed.
      frame_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
      frame_->Release();
    }
    // Removed only after the frame that was opened from this key has been closed and released.
    key_.RemoveKey();
    cxtest::HostFixture::TearDown();
  }
  // A frame whose window key names the page; the page's view.
  unsigned Open(const CX::VAppValues& given = CX::VAppValues()) {
    MakeContainer();
    WaitForEnvironment(1);
    // The caller's values are the base, but the four fields set below win, so a test cannot change
    // the page, user, data folder or source document through the argument.
    CX::VAppValues values = given;
    values.url = kPage;
    values.userId = "tester";
    values.dataLocation = "C:\\data\\ribbons";
    values.source = "C:\\Users\\tester\\report.docx";
    key_ = Registry(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\external"));
    // Clears what an interrupted earlier run may have left, so the page opens from exactly the
    // values written next.
    key_.RemoveKey();
    EXPECT_TRUE(CX::RegWriteVApp(key_, values));
    frame_ = OpenPage(key_.GetPath().GetStr());
    const std::vector<WV::ViewInfo> views = cxtest::OpenViews(kPage);
    // An EXPECT and not an ASSERT, since ASSERT returns without a value and this function returns
    // an id. With no view the id is 0 and the test goes on to fail at its page calls.
    EXPECT_EQ(views.size(), 1u);
    return views.empty() ? 0 : views[0].id;
  }
  // QueryInterface adds a reference, which the caller must release; it counts on the frame itself,
  // so a forgotten one keeps the frame alive past TearDown. Null when there is no frame or it
  // refuses the interface.
  IDispatchEx* External() const {
    IDispatchEx* external = nullptr;
    if (frame_ != nullptr) frame_->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&external));
    return external;
  }

  Registry key_;
  // An owned reference, given back in TearDown.
  IOleCommandTarget* frame_ = nullptr;
};

TEST_F(ExternalTest, NamesMatchInExactCaseAndTheOtherOperationsAnswerAsTheHostExpects) {
  Open();
  IDispatchEx* external = External();
  ASSERT_NE(external, nullptr);
  struct Case {
    const char16_t* name;
    DISPID id;  // 0: unknown
  };
  // Several names may share an id: trackedRibbon and objectRibbon are both 10102, externalRibbon
  // and documentRibbon both 10103. The last row holds near misses (other case, a prefix, a longer
  // name, the empty name) that a looser comparison would accept.
  const Case cases[] = {
      {u"visible", 10000}, {u"returnValue", 10001}, {u"redirectClose", 10002}, {u"close", 10003},
      {u"attrChanged", 10004}, {u"openRibbon", 10101}, {u"trackedRibbon", 10102}, {u"objectRibbon", 10102},
      {u"externalRibbon", 10103}, {u"documentRibbon", 10103}, {u"trackedRibbon_Locked", 10104},
      {u"trackedRibbon_Readonly", 10105}, {u"externalRibbon_Editmode", 10106}, {u"externalRibbon_Readonly", 10107},
      {u"legacyFields", 10201}, {u"fields", 10202}, {u"documentCleanPoint", 10300}, {u"documentClean", 10301},
      {u"saveDocument", 10302}, {u"closeDocument", 10303}, {u"documentHasPendingUploads", 10304},
      {u"prepareImport", 10401}, {u"concludeImportTrack", 10402}, {u"concludeImportDrop", 10403},
      {u"beforeImportSelection", 10431}, {u"prepareImportSelection", 10432}, {u"concludeImportSelection", 10433},
      {u"beforeImportRecipient", 10434}, {u"prepareImportRecipient", 10435}, {u"concludeImportRecipients", 10436},
      {u"beforeImportAttachment", 10437}, {u"prepareImportAttachment", 10438}, {u"concludeImportAttachments", 10439},
      {u"linkedObjects", 10440}, {u"modifyPropertiesSelection", 10441}, {u"modifyPropertiesRecipient", 10444},
      {u"modifyPropertiesAttachment", 10447}, {u"embedShape", 10500}, {u"embedPlain", 10501},
      {u"embedFormatted", 10502}, {u"embedBinary", 10503}, {u"linkPlain", 10511}, {u"linkFormatted", 10512},
      {u"attachBinary", 10513}, {u"assignPlain", 10514}, {u"assignFormatted", 10515}, {u"assignBinary", 10516},
      {u"assignProperties", 10517}, {u"assignState", 10518}, {u"plainModules", 10521}, {u"formattedModules", 10522},
      {u"protectableModules", 10523}, {u"topModules", 10524}, {u"nestedModules", 10525},
      {u"dissolveModules", 10531}, {u"removeModule", 10532}, {u"touchModule", 10533},
      {u"documentTreeCreateNode", 10601}, {u"documentTreeModifyNode", 10602}, {u"documentTreeRemoveNode", 10603},
      {u"documentTreeConnectNode", 10604}, {u"documentTreeCreateLeaf", 10611}, {u"documentTreeModifyLeaf", 10612},
      {u"documentTreeRemoveLeaf", 10613},
      {u"SaveDocument", 0}, {u"savedocument", 0}, {u"Visible", 0}, {u"save", 0}, {u"saveDocumentX", 0}, {u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(AnsiStr(WideStr(c.name)).GetStr());
    LPOLESTR names[1] = {const_cast<LPOLESTR>(c.name)};
    // Starts as 77, a value outside the table, so the check shows that an unknown name writes 0
    // and does not merely leave the id alone. It is set again before the second lookup for the
    // same reason.
    DISPID id = 77;
    EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.id != 0 ? S_OK : DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, c.id);
    BSTR name = SysAllocString(c.name);
    id = 77;
    EXPECT_EQ(external->GetDispID(name, 0, &id), c.id != 0 ? S_OK : DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, c.id);
    SysFreeString(name);
  }
  LPOLESTR names[1] = {nullptr};
  DISPID id = 77;
  // With a count of 0 the null name is not looked at and the answer is S_FALSE; with a count of 1
  // a null entry and a null array both give E_POINTER.
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 0, 0, &id), S_FALSE);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_POINTER);
  EXPECT_EQ(external->GetIDsOfNames(IID_NULL, nullptr, 1, 0, &id), E_POINTER);

  UINT count = 9;
  EXPECT_EQ(external->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  // The out pointers below start as non-null junk, so the null checks prove that a refusing call
  // clears them.
  ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
  EXPECT_EQ(external->GetTypeInfo(0, 0, &info), E_UNEXPECTED);
  EXPECT_EQ(info, nullptr);
  IUnknown* parent = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(external->GetNameSpaceParent(&parent), static_cast<HRESULT>(0x80070490L));
  EXPECT_EQ(parent, nullptr);
  DISPID next = 5;
  EXPECT_EQ(external->GetNextDispID(0, 0, &next), E_NOTIMPL);
  EXPECT_EQ(next, 0);
  BSTR member = reinterpret_cast<BSTR>(1);
  // 10000 is a valid id (visible), yet its name is not given back: the table answers name to id
  // only, and the refused GetNextDispID means it cannot be enumerated either.
  EXPECT_EQ(external->GetMemberName(10000, &member), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(member, nullptr);
  EXPECT_EQ(external->DeleteMemberByDispID(10000), DISP_E_UNKNOWNNAME);
  // An unknown id does nothing.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(external->InvokeEx(4711, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // The object is the frame's: the frame's interfaces are found from it.
  CX::IBrowserFrame* own = nullptr;
  EXPECT_EQ(external->QueryInterface(CX::IID_IBrowserFrame, reinterpret_cast<void**>(&own)), S_OK);
  ASSERT_NE(own, nullptr);
  own->Release();
  external->Release();
}

TEST_F(ExternalTest, AMemberReadAsAPropertyIsAFunctionThatReachesTheMembersHandler) {
  RecordingPeers peers;
  CX::SetFrameExternalPeers(&peers);
  WV::Page page(Open());
  // The read itself runs no action. The list below holds 312 twice, once for calling the function
  // object and once for the direct call; a read that acted would add a third.
  const WV::Outcome read = page.Get("TP", "saveDocument");
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.value.kind, WV::Value::Kind::Object);
  EXPECT_TRUE(page.CallValue(read.value).ok);
  EXPECT_TRUE(page.Call("TP", "saveDocument").ok);
  // The document's clean state: read through its own read, assigned through the other action.
  EXPECT_TRUE(page.Get("TP", "documentClean").ok);
  EXPECT_TRUE(page.Put("TP", "documentClean", WV::Value::Bool(true)).ok);
  EXPECT_TRUE(page.Call("TP", "assignProperties", {WV::Value::String("a")}).ok);
  EXPECT_EQ(peers.actions, (std::vector<std::string>{"InvokeRemoteDoc 312 0", "InvokeRemoteDoc 312 0",
                                                     "InvokeRemoteDoc 309 0", "InvokeRemoteDoc 311 0",
                                                     "SendDocumentAction 384 3"}));
  // Pending uploads are only read.
  const WV::Outcome written = page.Put("TP", "documentHasPendingUploads", WV::Value::Bool(true));
  EXPECT_FALSE(written.ok);
  EXPECT_EQ(written.error, "invalid member access");

  // By default the document members reach the Office add-in's windows: the page's assignment with
  // its value, a read of the clean state that the add-in is never asked, and a refusal in the page's
  // terms.
  CX::SetFrameExternalPeers(nullptr);
  {
    // The window carries the class name under which the add-in is looked for and lives until the
    // end of this block, so the notes must be read inside it.
    cxtest::PeerWindows addIn({std::string(KroBase::GetOXClassName().GetStr()) + "=add-in"});
    EXPECT_TRUE(page.Call("TP", "embedPlain", {WV::Value::String("a")}).ok);
    EXPECT_TRUE(page.Put("TP", "documentClean", WV::Value::Bool(true)).ok);
    const WV::Outcome clean = page.Get("TP", "documentClean");
    ASSERT_TRUE(clean.ok) << clean.error;
    // False although true was assigned just before: the assignment is sent on and not remembered
    // for reads. Five page operations leave three notes, as neither this read nor the refused
    // assignment below is sent.
    EXPECT_EQ(clean.value, WV::Value::Bool(false));
    EXPECT_EQ(page.Put("TP", "fields", WV::Value::String("")).error, "parameter -2: string value expected");
    EXPECT_TRUE(page.Put("TP", "fields", WV::Value::String("{}")).ok);
    // A raw string, so the doubled backslashes are really in the text: arguments travel quoted and
    // escaped, back to back without separators. The source document comes first. After it
    // embedPlain's one argument "a" is filled up to eight strings, and the assigned true becomes
    // "1".
    const std::string source = R"("C:\\Users\\tester\\report.docx")";
    EXPECT_EQ(cxtest::SentActions(addIn.Notes()), (std::vector<std::string>{"0 351 " + source + R"("a""""0""""""0""0""")",
                                                                          "0 311 " + source + R"("1")",
                                                                          "0 302 " + source + R"("{}")"}));
  }
  EXPECT_EQ(CountTraced("[CX][WAIT] SendEmbedAction [351]"), 0u);
  EXPECT_EQ(CountTraced("[UIHOST][embedPlain]"), 1u);
}

TEST_F(ExternalTest, TheLastAssignedReturnValuesReachTheWaiterAndTheRedirectedCloseIsABooleanProperty) {
  WV::Page page(Open());
  CX::IBrowserFrame* own = nullptr;
  ASSERT_EQ(frame_->QueryInterface(CX::IID_IBrowserFrame, reinterpret_cast<void**>(&own)), S_OK);
  // Added from the frame's side before the page assigns anything. Neither this nor "single" may
  // reach the waiter, because each assignment replaces the whole list.
  own->AddReturnValue(WideStr("earlier"));
  EXPECT_TRUE(page.Put("TP", "returnValue", WV::Value::String("single")).ok);
  // The quotes and the empty string test the value boundaries: an empty string still counts, so
  // the waiter must get three values, not two.
  const WV::Value three = WV::Value::Array({WV::Value::String("one"), WV::Value::String("two \"2\""), WV::Value::String("")});
  EXPECT_TRUE(page.Put("TP", "returnValue", three).ok);
  EXPECT_EQ(CountTraced("[UIHOST][returnValue] assignment (3 values)"), 1u);

  // The close's refusals reach the page as script errors with their descriptions.
  const WV::Outcome called = page.Call("TP", "redirectClose", {WV::Value::Bool(true)});
  EXPECT_FALSE(called.ok);
  EXPECT_EQ(called.error, "assignment expected");
  const WV::Outcome number = page.Put("TP", "redirectClose", WV::Value::Number(1));
  EXPECT_FALSE(number.ok);
  EXPECT_EQ(number.error, "boolean value assignment expected");
  // Checked after both refusals: neither the method call with true nor the number 1 may have set
  // the flag on the way to its error.
  EXPECT_FALSE(own->GetRedirectClose());
  EXPECT_TRUE(page.Put("TP", "redirectClose", WV::Value::Bool(true)).ok);
  EXPECT_TRUE(own->GetRedirectClose());
  const WV::Outcome flag = page.Get("TP", "redirectClose");
  ASSERT_TRUE(flag.ok);
  EXPECT_EQ(flag.value, WV::Value::Bool(true));
  const WV::Outcome visible = page.Put("TP", "visible", WV::Value::String("yes"));
  EXPECT_EQ(visible.error, "boolean value assignment expected");

  // The page's close while a caller waits for the window (the page's call is served from the
  // waiter's message loop): the waiter gets exactly the three values.
  WV::Outcome closed;
  // A second thread is needed because Exec below blocks this one. The call cannot be served before
  // Exec pumps messages, so starting the thread first is no race, and closed is read only after
  // the join.
  std::thread script([&] { closed = page.Call("TP", "close"); });
  VARIANT out;
  VariantInit(&out);
  const HRESULT waited = frame_->Exec(nullptr, 0, OLECMDEXECOPT_DODEFAULT, nullptr, &out);
  script.join();
  EXPECT_TRUE(closed.ok) << closed.error;
  EXPECT_EQ(CountTraced("[UIHOST][close()]"), 1u);
  ASSERT_EQ(waited, S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  BSTR* texts = nullptr;
  ASSERT_EQ(SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&texts)), S_OK);
  std::vector<std::string> values;
  // The texts belong to the locked array, so they are copied out before it is unlocked and
  // VariantClear frees them.
  for (ULONG i = 0; i < out.parray->rgsabound[0].cElements; ++i) values.push_back(AnsiStr(WideStr(texts[i])).GetStr());
  SafeArrayUnaccessData(out.parray);
  VariantClear(&out);
  EXPECT_EQ(values, (std::vector<std::string>{"one", "two \"2\"", ""}));
  own->Release();
}

TEST_F(ExternalTest, AWaiterOfAFrameThatTheScriptClosedBeforeIsAnsweredAtOnce) {
  WV::Page page(Open());
  EXPECT_TRUE(page.Put("TP", "returnValue", WV::Value::String("done")).ok);
  // The page's call pumps this thread's messages until it is done, the close among them.
  EXPECT_TRUE(page.Call("TP", "close").ok);
  // The call may return before the window is gone; waiting for the trace makes sure that Exec
  // below meets a closed frame.
  cxtest::PumpUntil([] { return CountTraced("[UIHOST] <<F<< closed") != 0; });
  VARIANT out;
  VariantInit(&out);
  // The return value outlives the window as long as the frame is referenced. A single string also
  // arrives as an array, of one element.
  ASSERT_EQ(frame_->Exec(nullptr, 0, OLECMDEXECOPT_DODEFAULT, nullptr, &out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(out.parray->rgsabound[0].cElements, 1u);
  VariantClear(&out);
}

TEST_F(ExternalTest, AChangedObjectWithOnlyARootReachesTheExtensionsOfTheWindowsDomainAndUser) {
  const std::string bx = AnsiStr(KroBase::GetBXClassName()).GetStr();
  const std::string sx = AnsiStr(KroBase::GetSXClassName()).GetStr();
  // Titles are site and user. Window 1 differs only in the user and must stay silent; since all
  // notes are compared, a message to it would fail the test.
  cxtest::PeerWindows peer({bx + "=https://dms.example/qrn/|tester", bx + "=https://dms.example/qrn/|other",
                            sx + "=https://dms.example/qrn/|tester"});
  ASSERT_NE(peer.Window(2), nullptr);
  WV::Page page(Open());
  EXPECT_TRUE(page.Call("TP", "attrChanged", {WV::Value::String("QOZ.9.9.9.9")}).ok);

  AnsiStr tail, content;
  const AnsiStr head = KroBase::WsidHeadFromUri(QivGuiBase::UriReference(AnsiStr(kPage)), nullptr, &tail, '/', &content);
  EXPECT_STREQ(head.GetStr(), "QOZ.1.2.3.4");
  // Built with the client's own formatter, so this test checks who receives the event and with
  // which ids, not the event's layout.
  const std::string text = std::string("QrnPluginCB(") +
                           CX::FormatAttrChangedEvent(AnsiStr("QOZ.9.9.9.9"), tail, content).GetStr() + ")";
  std::vector<std::string> expected;
  const std::string note = "copydata 0 101 " + std::to_string(text.size() + 1) + " " + text + " zero";
  // A note holding line breaks comes back as several entries, so the expected text is cut at each
  // CR LF too: "a\r\nb" gives "a" and "b", and text without a break gives one entry.
  for (size_t at = 0;;) {
    const size_t end = note.find("\r\n", at);
    expected.push_back(note.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  // The other extension gets the page's own workspace id, not the changed root. Its 11 characters
  // and the closing zero make the length 12.
  expected.push_back("copydata 2 4200 12 QOZ.1.2.3.4 zero");
  EXPECT_EQ(peer.Notes(), expected);
}

TEST_F(ExternalTest, ARibbonConfigurationGoesOnWithItsKindAndAnEmptyOneIsRefused) {
  RecordingPeers peers;
  CX::SetFrameExternalPeers(&peers);
  WV::Page page(Open());
  // The kind follows from the member: here 10103 gives 3 and 10107 gives 7.
  EXPECT_TRUE(page.Put("TP", "documentRibbon", WV::Value::String(R"([{"id":"a"}])")).ok);
  EXPECT_TRUE(page.Put("TP", "externalRibbon_Readonly", WV::Value::String("not json")).ok);
  EXPECT_EQ(CountTraced("[UIHOST][externalRibbon] assignment"), 1u);
  EXPECT_EQ(peers.ribbons, (std::vector<std::string>{R"(3 C:\data\ribbons QOZ.1.2.3.4 [{"id":"a"}] VAL_VEC)",
                                                     "7 C:\\data\\ribbons QOZ.1.2.3.4 not json VAL_NIL"}));
  // The recording peer refuses nothing, so this error comes from the external object before any
  // peer is asked. "[]" further down passes that check and is refused by the default peer, with
  // another message.
  const WV::Outcome empty = page.Put("TP", "openRibbon", WV::Value::String(""));
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.error, "invalid config entry list assignment");
  EXPECT_EQ(CountTraced("[UIHOST] source [C:\\Users\\tester\\report.docx]"), 1u);
  // The default writes the configuration files, and refuses an empty list.
  CX::SetFrameExternalPeers(nullptr);
  const WV::Outcome blank = page.Put("TP", "openRibbon", WV::Value::String("[]"));
  EXPECT_FALSE(blank.ok);
  EXPECT_EQ(blank.error, "empty config entry list");
  EXPECT_EQ(CountTraced("[CX][WAIT] UpdateRibbonConfigList"), 0u);
}

TEST_F(ExternalTest, AfterThePageLeavesForAnotherSiteNoMemberServesIt) {
  RecordingPeers peers;
  CX::SetFrameExternalPeers(&peers);
  WV::Page page(Open());
  EXPECT_TRUE(page.Call("TP", "saveDocument").ok);
  // Fetched while the page is still on its server and called later from other sites, which shows
  // that the origin is checked at each call and not just when the member is read.
  const WV::Outcome kept = page.Get("TP", "saveDocument");
  ASSERT_TRUE(kept.ok);
  // A link within the server keeps the members.
  ASSERT_TRUE(page.NavigateSelf("https://DMS.example:443/qrn/other"));
  EXPECT_TRUE(page.Call("TP", "saveDocument").ok);
  // Each address differs from the page's origin in one part: host, scheme, port.
  for (const char* address : {"https://evil.example/qrn/", "http://dms.example/qrn/", "https://dms.example:8443/qrn/"}) {
    SCOPED_TRACE(address);
    ASSERT_TRUE(page.NavigateSelf(address));
    const WV::Outcome called = page.Call("TP", "saveDocument");
    EXPECT_FALSE(called.ok);
    EXPECT_EQ(called.error, "page origin not allowed");
    EXPECT_EQ(page.CallValue(kept.value).error, "page origin not allowed");
    EXPECT_EQ(page.Put("TP", "returnValue", WV::Value::String("x")).error, "page origin not allowed");
  }
  // The call on the first page and the one after the link within the server; the six attempts from
  // other sites add none.
  EXPECT_EQ(peers.actions.size(), 2u);
}

}  // namespace

namespace {

// A classic browser's events, in the caller's order: arguments are stored last first.
struct EventArguments {
  // Slots start empty, so a test fills only the arguments it cares about and the destructor can
  // clear all of them.
  explicit EventArguments(size_t count) : slots(count) {
    for (VARIANT& slot : slots) VariantInit(&slot);
  }
  ~EventArguments() {
    // Frees the strings stored in the slots. A by-reference slot is only reset; the variable it
    // points to stays the test's.
    for (VARIANT& slot : slots) VariantClear(&slot);
  }
  // With five arguments At(1) is slots[3] and At(4) is slots[0]. The index must be below the
  // count, or the subtraction wraps.
  VARIANT& At(size_t n) { return slots[slots.size() - 1 - n]; }
  // Points into the slots without copying, so the result is valid only while this object lives.
  DISPPARAMS Params() { return DISPPARAMS{slots.data(), nullptr, static_cast<UINT>(slots.size()), 0}; }
  std::vector<VARIANT> slots;
};

TEST_F(ExternalTest, AClassicPagesPopUpIsCancelledAndOnlyAFullAddressOpensInANewFrame) {
  Open();
  IDispatchEx* external = External();
  ASSERT_NE(external, nullptr);
  const char* const opened = "https://dms.example/qrn/popup";
  for (const char* address : {"popup.html", opened}) {
    SCOPED_TRACE(address);
    EventArguments args(5);
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // The handler answers through this pointer, as the browser reads its cancel flag from the
    // caller's variable.
    args.At(1).vt = VT_BYREF | VT_BOOL;
    args.At(1).pboolVal = &cancel;
    args.At(4).vt = VT_BSTR;
    args.At(4).bstrVal = SysAllocString(WideStr(AnsiStr(address)).GetStr());
    DISPPARAMS params = args.Params();
    // Browser events enter through the same Invoke as the page's members and are told apart by id
    // alone.
    EXPECT_EQ(external->Invoke(273, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    // Cancelled for the full address as well: the browser must not open a window of its own, since
    // the client opens the frame.
    EXPECT_EQ(cancel, VARIANT_TRUE);
  }
  EXPECT_EQ(CountTraced("[POP-UP] cancelled"), 2u);
  EXPECT_EQ(CountTraced("[POP-UP] target host [dms.example]"), 1u);
  // The new frame's view appears only after messages are pumped, so the count is taken once it is
  // there.
  cxtest::PumpUntil([&] { return !cxtest::OpenViews(opened).empty(); });
  EXPECT_EQ(cxtest::OpenViews(opened).size(), 1u);

  // A title change reaches the frame's caption.
  EventArguments title(1);
  title.At(0).vt = VT_BSTR;
  title.At(0).bstrVal = SysAllocString(u"Documents");
  DISPPARAMS params = title.Params();
  EXPECT_EQ(external->Invoke(113, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  CX::IBrowserFrame* own = nullptr;
  ASSERT_EQ(frame_->QueryInterface(CX::IID_IBrowserFrame, reinterpret_cast<void**>(&own)), S_OK);
  HWND window = own->GetFrameWindow();
  own->Release();
  char16_t caption[64] = {};
  // The title is expected on the top-level window, which need not be the frame's own window. The
  // handle stays usable after the release above because the fixture still holds the frame.
  GetWindowTextW(GetAncestor(window, GA_ROOT), caption, 64);
  EXPECT_STREQ(AnsiStr(WideStr(caption)).GetStr(), "Documents");
  external->Release();
}

}  // namespace
