// The browser frame over the layer's browser runtime: the window key's required values, the modal
// wait with the page's return values and the result sent to the sink (a window of tools/qivpeer in
// another process), the shell extension's refresh, the close a page takes over, the invocation port
// written from another thread, the web application's loader finding and navigating an open window
// and the logout's close.
#include "clients/online/wincx/host/frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/host/bits.h"
#include "clients/online/wincx/host/framewindow.h"
#include "clients/online/wincx/host/placement.h"
#include "clients/online/wincx/login/logout.h"
#include "clients/online/wincx/opening/uploader.h"
#include "plat/oledoc.h"
#include "qiv/gui/base/system/app.h"
#include "clients/online/wincx/testing/peerwindows.h"
#include "clients/online/wincx/testing/webviewhost.h"
#include "clients/online/wincx/webapp/appload.h"

namespace {

namespace WV = QivPlat::WebView;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivGuiBase::WideStr;
using QivNatTest::CountTraced;

// The comma expression calls PrivatePlaces while the file's globals are initialised, so it has run
// before a test body touches the registry or folders; the bool itself is never read.
const bool g_places = (plattest::PrivatePlaces(), true);

std::string Decimal(HWND window) { return std::to_string(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window))); }

using Peer = cxtest::PeerWindows;

// Asks the frame for its own interface. A result that is not null carries a reference which the
// caller must release; a null frame or a refused interface gives null, so callers assert before
// they use it.
CX::IBrowserFrame* Own(IOleCommandTarget* frame) {
  CX::IBrowserFrame* own = nullptr;
  if (frame == nullptr || FAILED(frame->QueryInterface(CX::IID_IBrowserFrame, reinterpret_cast<void**>(&own)))) return nullptr;
  return own;
}

class FrameTest : public cxtest::HostFixture {
 protected:
  // Removes the test's window keys first, while the fixture they were made under still stands,
  // then lets the base fixture go.
  void TearDown() override {
    for (const Registry& key : keys_) key.RemoveKey();
    cxtest::HostFixture::TearDown();
  }
  // A window key of the test's own with the values the web-application loader writes.
  Registry Key(const std::string& name, const CX::VAppValues& values) {
    const Registry key(AnsiStr(("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\" + name).c_str()));
    // A key left by an aborted run would mix its old values with the new ones, so the key starts
    // from nothing.
    key.RemoveKey();
    EXPECT_TRUE(CX::RegWriteVApp(key, values));
    // Noted even when the write above failed, as EXPECT_TRUE does not stop the function; TearDown
    // therefore removes a half-written key too.
    keys_.push_back(key);
    return key;
  }
  // The one open view of the page and the page itself.
  static unsigned ViewOf(const std::string& page) {
    // With no open view the result is 0 and the expectation has already failed. EXPECT is used
    // because ASSERT would need a function that returns void.
    const std::vector<WV::ViewInfo> views = cxtest::OpenViews(page);
    EXPECT_EQ(views.size(), 1u) << page;
    return views.empty() ? 0 : views[0].id;
  }
  std::vector<Registry> keys_;
};

TEST(FrameKey, AMissingRequiredValueNamesWhereItWasLookedFor) {
  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\required"));
  key.RemoveKey();
  // Just the address is written. The last case reads it back with "url" as subkey and an empty
  // value name, so this two-argument Write stores it as that subkey's unnamed value, and "source"
  // and "target" stay absent.
  ASSERT_TRUE(key.Write(AnsiStr("url"), AnsiStr("https://dms.example/qrn/")));
  const std::string path = key.GetPath().GetStr();
  // One lookup: where to look, and the text that must be added when nothing is there.
  struct Case {
    Registry key;
    const char* subkey;
    const char* name;
    std::string message;  // empty: found
  };
  // The message is built from the parts that are known: the path needs a valid key, and the key
  // and value parts appear just when their names are not empty. With neither name it ends after
  // the path; with an invalid Registry even the path is left out.
  const Case cases[] = {
      {key, "source", "type", "registry information at [" + path + "], key [source], value [type] missing"},
      {key, "", "", "registry information at [" + path + "] missing"},
      {key, "target", "", "registry information at [" + path + "], key [target] missing"},
      {key, "", "missing", "registry information at [" + path + "], value [missing] missing"},
      {Registry(), "", "", "registry information missing"},
      {key, "url", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HRESULT result = S_OK;
    // The text in front shows that the function appends to the caller's message and does not
    // replace it, and that a successful read leaves the message as it was.
    AnsiStr message("before: ");
    const AnsiStr value = CX::ReadRequiredRegistryValue(c.key, AnsiStr(c.subkey), AnsiStr(c.name), result, message);
    if (c.message.empty()) {
      EXPECT_STREQ(value.GetStr(), "https://dms.example/qrn/");
      EXPECT_EQ(result, S_OK);
      EXPECT_STREQ(message.GetStr(), "before: ");
    } else {
      // A missing value gives an empty string, so a caller can tell failure by the result and not
      // by the text alone.
      EXPECT_EQ(value.GetLen(), 0u);
      EXPECT_EQ(result, E_UNEXPECTED);
      EXPECT_EQ(std::string(message.GetStr()), "before: " + c.message);
    }
  }
  key.RemoveKey();
}

TEST(FrameKey, VisibilitySwitchesOnlyBetweenShownAndHidden) {
  AnsiStr message;
  // Hiding needs a key to record it in and fails without one; showing, tested next, succeeds
  // without a key and leaves the message empty.
  EXPECT_EQ(CX::AssignVisibility(false, Registry(), message), E_UNEXPECTED);
  EXPECT_STREQ(message.GetStr(), "registry information missing");
  message = "";
  EXPECT_EQ(CX::AssignVisibility(true, Registry(), message), S_OK);
  EXPECT_EQ(message.GetLen(), 0u);

  const Registry key(AnsiStr("HKEY_CURRENT_USER\\Software\\QivTest\\apps\\visible"));
  // The stored "appmode" before and after one call. Showing writes 0 and hiding writes 1, also
  // where no value existed. A stored 2 is never overwritten: showing accepts it silently, hiding
  // answers E_INVALIDARG with a message.
  struct Case {
    const char* before;  // null: no value
    bool visible;
    HRESULT result;
    const char* after;
  };
  const Case cases[] = {
      {"1", true, S_OK, "0"},  {"0", true, S_OK, "0"},  {nullptr, true, S_OK, "0"}, {"2", true, S_OK, "2"},
      {"0", false, S_OK, "1"}, {"1", false, S_OK, "1"}, {nullptr, false, S_OK, "1"}, {"2", false, E_INVALIDARG, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.before != nullptr ? c.before : "none") + (c.visible ? " visible" : " hidden"));
    // The cases share one key, so it is removed each time; otherwise a case without a value would
    // find what the previous case left.
    key.RemoveKey();
    if (c.before != nullptr) {
      ASSERT_TRUE(key.Write(AnsiStr("pos"), AnsiStr("appmode"), AnsiStr(c.before)));
    }
    // Emptied for each case, since the text of a refused one would otherwise still be there for
    // the next comparison.
    message = "";
    EXPECT_EQ(CX::AssignVisibility(c.visible, key, message), c.result);
    EXPECT_STREQ(key.Read(AnsiStr("pos"), AnsiStr("appmode"), AnsiStr("")).GetStr(), c.after);
    EXPECT_STREQ(message.GetStr(), c.result == E_INVALIDARG ? "switching to headless mode not supported" : "");
  }
  key.RemoveKey();
}

TEST_F(FrameTest, AWaiterGetsBothReturnValuesAndTheSinkTheFirstWithTheSourceOnceAndOnlyAPromptingCloseRefreshes) {
  const std::string sx = AnsiStr(KroBase::GetSXClassName()).GetStr();
  // Three windows in the other process, known later by their index: 0 is the sink, 1 a
  // shell-extension window of this domain and user, 2 one of another domain that must hear
  // nothing.
  Peer peer({"QivSink=sink", sx + "=https://dms.example/qrn/|tester", sx + "=https://other.example/|tester"});
  ASSERT_NE(peer.Window(2), nullptr);
  MakeContainer();
  WaitForEnvironment(1);

  CX::VAppValues values;
  values.displayName = "Import";
  // The object id in the "mx" parameter is what the shell-extension window is expected to receive
  // when the prompting close refreshes it.
  values.url = "https://dms.example/qrn/qrnasp/content/bin/qrnvext.dll?mx=QOZ.1.2.3.4";
  values.source = "C:\\Users\\tester\\report.docx";
  values.type = "Word";
  values.target = "C:\\work";
  values.sink = Decimal(peer.Window(0)).c_str();
  values.userId = "tester";
  // Two keys with equal values, so the two closes below differ in how they are made and in the
  // return values, not in their settings.
  const Registry modal = Key("modal", values);
  const Registry prompting = Key("prompting", values);

  // A modal window: the page assigns two values and closes itself (1096, as its "close" does).
  const size_t before = ControllerCompletions();
  IOleCommandTarget* frame = NewFrame();
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(ShowPage(frame, modal.GetPath().GetStr()), S_OK);
  cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
  CX::IBrowserFrame* own = Own(frame);
  ASSERT_NE(own, nullptr);
  HWND window = own->GetFrameWindow();
  EXPECT_STREQ(modal.Read(AnsiStr("window"), AnsiStr("handle"), AnsiStr("")).GetStr(), Decimal(window).c_str());
  // Added directly on the frame, in the order in which they must come out. The quotation marks in
  // the first one show that the waiter gets the plain text while the sink gets an escaped one.
  own->AddReturnValue(WideStr("first \"value\""));
  own->AddReturnValue(WideStr("second"));
  // Posted and not sent: the message has to be still in the queue when the wait below starts,
  // because it is the wait's own dispatching that closes the frame and ends it.
  ASSERT_TRUE(PostMessageW(window, CX::kMsgFrameTear, 0, 0));
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(frame->Exec(nullptr, 0, OLECMDEXECOPT_DODEFAULT, nullptr, &out), S_OK);
  // The values come as one array of strings owned by the VARIANT, with lower bound 0 and one
  // element for each value added.
  ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  BSTR* texts = nullptr;
  ASSERT_EQ(SafeArrayAccessData(out.parray, reinterpret_cast<void**>(&texts)), S_OK);
  ASSERT_EQ(out.parray->rgsabound[0].cElements, 2u);
  EXPECT_EQ(out.parray->rgsabound[0].lLbound, 0);
  EXPECT_STREQ(AnsiStr(WideStr(texts[0])).GetStr(), "first \"value\"");
  EXPECT_STREQ(AnsiStr(WideStr(texts[1])).GetStr(), "second");
  // The array must be unlocked before VariantClear, which cannot destroy an array that is still
  // locked.
  SafeArrayUnaccessData(out.parray);
  VariantClear(&out);
  // The trace line marks a close that went through, so its count tells whether a further close did
  // anything.
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 1u);
  // A second close reaches neither the container nor the sink.
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 1u);
  // Both references have to go before the key is looked at again, as the window's record is
  // removed with the frame itself.
  own->Release();
  frame->Release();
  // The window's record goes with the frame.
  EXPECT_FALSE(modal.IsKey(AnsiStr("window")));

  // A close that may prompt also refreshes the shell extension's views of the object, for the
  // window's domain and user only.
  frame = OpenPage(prompting.GetPath().GetStr());
  ASSERT_NE(frame, nullptr);
  // OLECMDEXECOPT_DODEFAULT is the difference from a close with DONTPROMPTUSER. No return value
  // was added to this frame, so its sink message ends in an empty pair of quotes.
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_OK);
  frame->Release();

  // The sink gets the quoted source and the quoted first value, the matching shell-extension window
  // (and not the other domain's) the object.
  const std::vector<std::string> expected{
      R"(copydata 0 4300 50 "C:\\Users\\tester\\report.docx""first \"value\"" zero)",
      "copydata 1 4200 12 QOZ.1.2.3.4 zero",
      R"(copydata 0 4300 35 "C:\\Users\\tester\\report.docx""" zero)",
  };
  // The notes are compared in order and as a whole, so an extra message fails as well. The sizes
  // count the closing zero: QOZ.1.2.3.4 has 11 characters and is sent as 12. The quoted source
  // takes 32 with its doubled backslashes, the quoted first value 17, which with the zero makes
  // 50; with the empty value it is 32 + 2 + 1 = 35. The second return value appears nowhere, and
  // neither does window 2.
  EXPECT_EQ(peer.Notes(), expected);
}

TEST_F(FrameTest, AUsersCloseGoesToAPageThatAskedForItUnlessThePageRefusesTheMessage) {
  MakeContainer();
  WaitForEnvironment(1);
  const std::string page = "https://dms.example/qrn/redirected";
  IOleCommandTarget* frame = OpenPage(page);
  ASSERT_NE(frame, nullptr);
  CX::IBrowserFrame* own = Own(frame);
  ASSERT_NE(own, nullptr);
  HWND window = own->GetFrameWindow();
  const unsigned view = ViewOf(page);
  // From here on WM_CLOSE becomes a message to the page, which then has to close the window
  // itself.
  own->SetRedirectClose(true);
  // Sent, so the handler has finished when the call returns and the page's messages can be read
  // without pumping.
  SendMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(WV::Page(view).Messages(), std::vector<std::string>{R"({"method":"Close","type":"com.quendrix.zorel.callback"})"});
  EXPECT_EQ(cxtest::OpenViews(page).size(), 1u);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 0u);

  // The page refuses the message: the window closes all the same.
  WV::Faults refused;
  // Makes the runtime's posting of a message to a page fail, while the page's request for the
  // close is still set. Without the fallback a page that cannot be reached would keep its window
  // open for good.
  refused.post = E_ACCESSDENIED;
  WV::SetFaults(refused);
  SendMessageW(window, WM_CLOSE, 0, 0);
  // The faults belong to the runtime and not to this page, so they are cleared before the next
  // frame is opened.
  WV::SetFaults({});
  EXPECT_TRUE(cxtest::OpenViews(page).empty());
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 1u);
  own->Release();
  frame->Release();
  // The close has already removed the view; the window itself is checked after the last reference
  // is gone.
  EXPECT_FALSE(IsWindow(window));

  // Without the page's request a close closes.
  frame = OpenPage(page);
  ASSERT_NE(frame, nullptr);
  own = Own(frame);
  ASSERT_NE(own, nullptr);
  SendMessageW(own->GetFrameWindow(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(cxtest::OpenViews(page).empty());
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 2u);
  // The request was set for two of the three closes, yet the trace has this line once.
  EXPECT_EQ(CountTraced("|VAPP|   web view|redirected close|"), 1u);
  own->Release();
  frame->Release();
}

TEST_F(FrameTest, AnotherThreadsAddressAndMessageReachThePageAndAFrameWithoutViewIgnoresThem) {
  MakeContainer();
  WaitForEnvironment(1);
  const std::string page = "https://dms.example/qrn/ported";
  IOleCommandTarget* frame = OpenPage(page);
  ASSERT_NE(frame, nullptr);
  CX::IBrowserFrame* own = Own(frame);
  ASSERT_NE(own, nullptr);
  HWND window = own->GetFrameWindow();
  const unsigned view = ViewOf(page);
  // The thread is given the window handle and no interface pointer, so no COM call crosses
  // threads; the port needs just the handle, the text and the message number.
  std::thread writer([window] {
    EXPECT_TRUE(CX::BrowserInvocationPort::Post(window, AnsiStr(R"({"answer":42})"), CX::kMsgAppPost));
    EXPECT_TRUE(CX::BrowserInvocationPort::Post(window, AnsiStr("https://dms.example/qrn/next"), CX::kMsgAppNavigate));
  });
  // While this thread waits here it dispatches nothing, so Post must return without waiting for
  // the window to handle the message; otherwise the two threads would block each other.
  writer.join();
  const WV::Page driver(view);
  // The message to the page was posted before the address. Once the navigation is seen the message
  // has been handled too, and it is checked below without a wait of its own.
  cxtest::PumpUntil([&] {
    for (const WV::PageEvent& event : driver.Events())
      if (event.kind == WV::PageEvent::Kind::Navigated && event.text == "https://dms.example/qrn/next") return true;
    return false;
  });
  EXPECT_EQ(driver.Messages(), std::vector<std::string>{R"({"answer":42})"});
  frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
  own->Release();
  frame->Release();

  // A frame whose site has no view (here: made without container) consumes both without effect.
  IOleCommandTarget* loader = nullptr;
  ASSERT_EQ(CX::CreateBits(&loader), S_OK);
  IOleCommandTarget* bare = nullptr;
  ASSERT_EQ(CX::CreateBrowserFrame(7, context_, nullptr, loader, &bare), S_OK);
  loader->Release();
  // Without a container the frame answers S_FALSE, not an error: its window exists, but there is
  // no view to show the page in.
  EXPECT_EQ(ShowPage(bare, "https://dms.example/qrn/bare"), S_FALSE);
  own = Own(bare);
  ASSERT_NE(own, nullptr);
  window = own->GetFrameWindow();
  // Drops what opening the frame has traced, so the zero counts below speak for the two posted
  // messages alone.
  QivNatTest::ClearTraced();
  EXPECT_TRUE(CX::BrowserInvocationPort::Post(window, AnsiStr(R"({"x":1})"), CX::kMsgAppPost));
  EXPECT_TRUE(CX::BrowserInvocationPort::Post(window, AnsiStr("https://dms.example/qrn/elsewhere"), CX::kMsgAppNavigate));
  MSG msg;
  size_t dispatched = 0;
  // The filter takes a closed range of message numbers, here 1098 to 1099, for this window only.
  // It relies on the navigation having the lower number, and it leaves other messages in the
  // queue, so the count of 2 is exact.
  while (PeekMessageW(&msg, window, CX::kMsgAppNavigate, CX::kMsgAppPost, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++dispatched;
  }
  EXPECT_EQ(dispatched, 2u);
  EXPECT_EQ(CountTraced("|VAPP|   web view|https://dms.example/qrn/elsewhere|"), 0u);
  EXPECT_EQ(CountTraced("|VAPP|   navigate|"), 0u);
  EXPECT_TRUE(cxtest::OpenViews("https://dms.example/qrn/bare").empty());
  own->Release();
  bare->Release();
}

TEST_F(FrameTest, TheFramesCommandsAndInterfacesAnswerAsTheClassicHostingExpectsThem) {
  MakeContainer();
  WaitForEnvironment(1);
  const std::string page = "https://dms.example/qrn/commands";
  IOleCommandTarget* frame = OpenPage(page);
  ASSERT_NE(frame, nullptr);
  CX::IBrowserFrame* own = Own(frame);
  ASSERT_NE(own, nullptr);
  HWND window = own->GetFrameWindow();

  // Commands: the caption, a reload that neither loader nor site serves, a script without classic
  // page, and what the frame does not know.
  VARIANT title;
  VariantInit(&title);
  title.vt = VT_BSTR;
  // The VARIANT owns the string; the frame just reads it, and VariantClear below frees it.
  title.bstrVal = SysAllocString(u"Kapitel 1");
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_SETTITLE, OLECMDEXECOPT_DODEFAULT, &title, nullptr), S_OK);
  VariantClear(&title);
  char16_t caption[32] = {};
  GetWindowTextW(window, caption, 32);
  EXPECT_EQ(std::u16string(caption), u"Kapitel 1");
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_I4;
  // A title that is not a string is ignored with S_FALSE, and the caption set before stays.
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_SETTITLE, OLECMDEXECOPT_DODEFAULT, &number, nullptr), S_FALSE);
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_REFRESH, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_FALSE);
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_PRINT, OLECMDEXECOPT_DODEFAULT, nullptr, &out), S_FALSE);
  EXPECT_EQ(frame->Exec(nullptr, OLECMDID_SAVE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), OLECMDERR_E_NOTSUPPORTED);
  // The same command number under a group means another command, so this must not close the frame;
  // the checks that follow still need it open.
  EXPECT_EQ(frame->Exec(&CX::kHostCommandGroup, OLECMDID_CLOSE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr),
            OLECMDERR_E_NOTSUPPORTED);
  // Focus elsewhere: the command changes nothing.
  HWND other = CreateWindowExW(0, u"QivTestMain", u"other", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  // The focus command acts just when the focus is in the frame's window. It still answers S_OK
  // here, so the missing trace line is the evidence that nothing happened.
  SetFocus(other);
  QivNatTest::ClearTraced();
  EXPECT_EQ(frame->Exec(nullptr, CX::kCmdFocus, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr), S_OK);
  EXPECT_EQ(CountTraced("frame handler installed"), 0u);
  DestroyWindow(other);

  // Services: the frame's own interfaces; the container's only through the container.
  IOleCommandTarget* target = nullptr;
  IServiceProvider* services = nullptr;
  ASSERT_EQ(frame->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services)), S_OK);
  EXPECT_EQ(services->QueryService(IID_IOleCommandTarget, IID_IOleCommandTarget, reinterpret_cast<void**>(&target)), S_OK);
  EXPECT_TRUE(IsSameObject(target, frame));
  target->Release();
  // The pointer starts as its own address, a value that is not null. Finding null afterwards
  // proves that the failing call cleared its out parameter; the shell view and the stream below
  // start from the same marker.
  void* none = &none;
  // The frame does implement IOleInPlaceFrame, as the query further down shows, but not as a part
  // of this service, so the pair is refused.
  EXPECT_EQ(services->QueryService(IID_IOleCommandTarget, IID_IOleInPlaceFrame, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  IOleContainer* items = nullptr;
  ASSERT_EQ(services->QueryService(IID_IOleContainer, IID_IOleContainer, reinterpret_cast<void**>(&items)), S_OK);
  ASSERT_NE(items, nullptr);
  EXPECT_FALSE(IsSameObject(items, frame)) << "the container's, not the frame's";
  items->Release();
  services->Release();
  // The page's external object is the frame's own.
  IDispatch* external = nullptr;
  ASSERT_EQ(frame->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&external)), S_OK);
  EXPECT_TRUE(IsSameObject(external, frame));
  external->Release();

  // The in-place frame and the shell browser, slot by slot.
  IOleInPlaceFrame* inPlace = nullptr;
  ASSERT_EQ(frame->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&inPlace)), S_OK);
  HWND got = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&got), S_OK);
  EXPECT_EQ(got, window);
  RECT border{}, client{};
  // The whole client area is offered as border: the frame has no tool space of its own, which is
  // also why the two requests for space are refused.
  EXPECT_EQ(inPlace->GetBorder(&border), S_OK);
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(border.right, client.right);
  EXPECT_EQ(border.bottom, client.bottom);
  EXPECT_EQ(inPlace->RequestBorderSpace(&border), INPLACE_E_NOTOOLSPACE);
  EXPECT_EQ(inPlace->SetBorderSpace(&border), INPLACE_E_NOTOOLSPACE);
  OLEMENUGROUPWIDTHS widths{{7, 7, 7, 7, 7, 7}};
  // In OLE menu merging the groups 0, 2 and 4 belong to the frame and 1, 3 and 5 to the object.
  // The frame adds no menus, so it sets its own three to 0 and leaves the object's, 3 times 7 =
  // 21, even though the null menu makes the call fail.
  EXPECT_EQ(inPlace->InsertMenus(nullptr, &widths), E_INVALIDARG);
  EXPECT_EQ(widths.width[0] + widths.width[2] + widths.width[4], 0);
  EXPECT_EQ(widths.width[1] + widths.width[3] + widths.width[5], 21);
  EXPECT_EQ(inPlace->InsertMenus(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(inPlace->SetMenu(nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(inPlace->TranslateAccelerator(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(inPlace->SetActiveObject(nullptr, nullptr), S_OK);
  inPlace->Release();
  IShellBrowser* shell = nullptr;
  ASSERT_EQ(frame->QueryInterface(IID_IShellBrowser, reinterpret_cast<void**>(&shell)), S_OK);
  IShellView* view = reinterpret_cast<IShellView*>(&none);
  EXPECT_EQ(shell->QueryActiveShellView(&view), E_FAIL);
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(shell->BrowseObject(nullptr, 0), E_NOTIMPL);
  IStream* stream = reinterpret_cast<IStream*>(&none);
  EXPECT_EQ(shell->GetViewStateStream(0, &stream), E_NOTIMPL);
  EXPECT_EQ(stream, nullptr);
  // Starts at 5 so that the 0 below is known to come from the call, which clears the result
  // although it is not implemented.
  LRESULT result = 5;
  EXPECT_EQ(shell->SendControlMsg(0, 0, 0, 0, &result), E_NOTIMPL);
  EXPECT_EQ(result, 0);
  got = nullptr;
  EXPECT_EQ(shell->GetWindow(&got), S_OK);
  EXPECT_EQ(got, window);
  shell->Release();

  frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
  own->Release();
  frame->Release();
}

// A classic in-place object with its document view: what the frame asks of it is noted.
class ClassicObject final : public IOleInPlaceActiveObject, public IOleDocumentView {
 public:
  // Both bases bring their own IUnknown. IUnknown is answered through the in-place object in every
  // case, because COM compares objects by that pointer and it must not vary.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IOleInPlaceActiveObject) {
      *object = static_cast<IOleInPlaceActiveObject*>(this);
    } else if (riid == IID_IOleDocumentView) {
      *object = static_cast<IOleDocumentView*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // Counts without ever deleting: the object lives on the test's stack, so the frame has to let go
  // of it before the test ends.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = nullptr;
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return S_OK; }
  // Takes the key A and declines others with S_FALSE, so that the test can see both answers come
  // back through the frame's handler. The key is noted as its number, 65 for A.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override {
    calls.push_back("accelerator " + std::to_string(message->wParam));
    return message->wParam == 'A' ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL active) override {
    calls.push_back(std::string("frame ") + (active ? "active" : "inactive"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  // The word "frame" is added just when a window is passed and the flag is set, so the expected
  // text checks both arguments along with the size.
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override {
    calls.push_back("border " + std::to_string(border->right) + "x" + std::to_string(border->bottom) +
                    (window != nullptr && frame ? " frame" : ""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetInPlaceSite(IOleInPlaceSite*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetInPlaceSite(IOleInPlaceSite** site) override {
    *site = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDocument(IUnknown** document) override {
    *document = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetRect(LPRECT view) override {
    calls.push_back("view " + std::to_string(view->right) + "x" + std::to_string(view->bottom));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRect(LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRectComplex(LPRECT, LPRECT, LPRECT, LPRECT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Show(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UIActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Open() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CloseView(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SaveViewState(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ApplyViewState(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IOleInPlaceSite*, IOleDocumentView** view) override {
    *view = nullptr;
    return E_NOTIMPL;
  }
  // Starts at 1 for the test's own reference; what lies above that is held by the frame.
  ULONG refs = 1;
  std::vector<std::string> calls;
};

TEST_F(FrameTest, AClassicActiveObjectIsSizedActivatedAndGivenTheKeysFirstUntilItIsDropped) {
  MakeContainer();
  WaitForEnvironment(1);
  IOleCommandTarget* frame = OpenPage("https://dms.example/qrn/classic");
  ASSERT_NE(frame, nullptr);
  CX::IBrowserFrame* own = Own(frame);
  ASSERT_NE(own, nullptr);
  HWND window = own->GetFrameWindow();
  IOleInPlaceFrame* inPlace = nullptr;
  ASSERT_EQ(frame->QueryInterface(IID_IOleInPlaceFrame, reinterpret_cast<void**>(&inPlace)), S_OK);
  ClassicObject object;
  ASSERT_EQ(inPlace->SetActiveObject(&object, u"ignored"), S_OK);
  // The test's own reference, one for the active object and one for the document view that the
  // frame asked it for.
  EXPECT_EQ(object.refs, 3u) << "the object and its document view are held";

  // Resizing delivers WM_SIZE before the call returns, so border and view are noted ahead of the
  // activation. 640 by 480 is the outer size, hence the expected text is taken from the client
  // area.
  ASSERT_TRUE(SetWindowPos(window, nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER));
  RECT client{};
  ASSERT_TRUE(GetClientRect(window, &client));
  const std::string size = std::to_string(client.right) + "x" + std::to_string(client.bottom);
  // Sent by hand, so the test does not depend on whether the desktop really lets the window become
  // active.
  SendMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
  const QivGuiBase::MessageHandler handler = QivGuiBase::App::GetMessageHandler();
  ASSERT_NE(handler, nullptr);
  MSG key{window, WM_KEYDOWN, 'A', 0, 0, {}};
  EXPECT_TRUE(handler(true, &key));
  // The object is asked about B as well but declines it, so the handler returns false and the key
  // goes on to normal dispatching.
  MSG other{window, WM_KEYDOWN, 'B', 0, 0, {}};
  EXPECT_FALSE(handler(true, &other));
  // A mouse message is not offered to the object at all: the expected calls hold two accelerator
  // entries and no third.
  MSG mouse{window, WM_MOUSEMOVE, 0, 0, 0, {}};
  EXPECT_FALSE(handler(true, &mouse));
  SendMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
  // The handler belongs to the application and not to the window, so an inactive frame must take
  // it away or it would go on getting keys meant for others.
  EXPECT_EQ(QivGuiBase::App::GetMessageHandler(), nullptr);
  const std::vector<std::string> expected{"border " + size + " frame", "view " + size, "frame active",
                                          "accelerator 65", "accelerator 66", "frame inactive"};
  EXPECT_EQ(object.calls, expected);

  // Dropping the object lets go of both; the next size reaches neither.
  ASSERT_EQ(inPlace->SetActiveObject(nullptr, nullptr), S_OK);
  // The count falls from 3 to 2, as just the active object's reference is given up here.
  EXPECT_EQ(object.refs, 2u) << "the document view stays until another object brings its own";
  inPlace->Release();
  frame->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
  own->Release();
  frame->Release();
  // The document view's reference has gone with the closed and released frame, which leaves the
  // test's own.
  EXPECT_EQ(object.refs, 1u);
}

TEST(ExtensionRefresh, BrowserExtensionsOfTheDomainAndUserHearOfTheChangedObject) {
  const std::string bx = AnsiStr(KroBase::GetBXClassName()).GetStr();
  const std::string sx = AnsiStr(KroBase::GetSXClassName()).GetStr();
  // Window 0 matches in domain and user, window 1 has another user, and window 2 is a
  // shell-extension window that would match but is called with an empty root.
  Peer peer({bx + "=https://dms.example/qrn/|tester", bx + "=https://dms.example/qrn/|other", sx + "=https://dms.example/qrn/|tester"});
  ASSERT_NE(peer.Window(2), nullptr);
  CX::RefreshBrowserExtensions(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"), AnsiStr("QOZ.1.2.3.4"),
                               AnsiStr("Projects/Plan"), AnsiStr("Plan.docx"));
  // Without a root the shell extension is not told.
  CX::RefreshShellExtensions(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"), AnsiStr(""));
  // The browser extension receives the event wrapped as a call, so the expected text is built with
  // the same formatter and not written out.
  const std::string text = std::string("QrnPluginCB(") +
                           CX::FormatAttrChangedEvent(AnsiStr("QOZ.1.2.3.4"), AnsiStr("Projects/Plan"), AnsiStr("Plan.docx")).GetStr() + ")";
  EXPECT_NE(text.find(R"("root")"), std::string::npos);
  // The event's lines end in CR LF; the tool notes each line of the text on a line of its own.
  std::vector<std::string> expected;
  const std::string note = "copydata 0 101 " + std::to_string(text.size() + 1) + " " + text + " zero";
  // Cuts the note at each CR LF. The piece is stored before the end is tested, so the last line,
  // which has no CR LF after it, is kept too; adding 2 steps over both characters.
  for (size_t at = 0;;) {
    const size_t end = note.find("\r\n", at);
    expected.push_back(note.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  // Four lines mean three line ends in the event; this fails if the formatter stops breaking its
  // lines, which the comparison alone would not show.
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(peer.Notes(), expected);
}

// The context's own web-application loader and logout, with the container the context starts.
class FrameOfContextTest : public FrameTest {
 protected:
  // Declines each login, so that the loader works in these tests without a login being carried
  // out.
  class NoLogin : public CX::IAppLoadPeers {
   public:
    bool EnsureLoggedIn(CX::QrnUserContext&, Monitoring::MonTransaction&) override { return false; }
  };
  void SetUp() override {
    FrameTest::SetUp();
    // Set before the context is created, and taken back in TearDown, because the loader keeps
    // pointing to a member of this fixture.
    CX::SetAppLoadPeers(&login_);
    cx_ = CX::QrnUserContext::Create(AnsiStr("https://dms.example/qrn/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    // Window records from an earlier run would make the loader look for windows that are long
    // gone.
    cx_->GetSyncContext().GetRegistry().RemoveKey(AnsiStr("apps"));
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp has failed, and then there is no context to
    // clean up.
    if (cx_ != nullptr) {
      if (IOleCommandTarget* host = cx_->GetWebViewHost()) {
        // The container is closed and deleted before the context forgets it, and the context is
        // released last, since the host and the registry are reached through it.
        host->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
        host->Exec(nullptr, OLECMDID_DELETE, OLECMDEXECOPT_DODEFAULT, nullptr, nullptr);
      }
      cx_->SetWebViewHost(nullptr);
      cx_->GetSyncContext().GetRegistry().RemoveKey(AnsiStr("apps"));
      cx_->Release();
    }
    CX::SetAppLoadPeers(nullptr);
    FrameTest::TearDown();
  }
  NoLogin login_;
  CX::QrnUserContext* cx_ = nullptr;
};

TEST_F(FrameOfContextTest, TheLoaderFindsAnOpenWindowAndNavigatesItAndTheLogoutClosesIt) {
  CX::SetStartupPeers(nullptr);
  const std::string vapp = cxtest::WindowsPath(cxtest::HostFolder("cx/vapp"));
  ASSERT_TRUE(CX::GetStartupPeers().CreateContainer(*cx_, QivGuiBase::Directory(AnsiStr(vapp.c_str()))));
  WaitForEnvironment(1);
  // The two addresses share the "ax" id and differ in "step". The window key is made from the id,
  // so the second call leads to the first one's window.
  const std::string first = "https://dms.example/qrn/app?ax=QOZ.1.2.3.4&step=1";
  const size_t before = ControllerCompletions();
  // S_OK stands for a newly opened window; the second call below answers 1, which says that an
  // open one was found and used.
  ASSERT_EQ(cx_->App2020(QivGuiBase::UriReference(AnsiStr(first.c_str())), 0, AnsiStr(""), AnsiStr(""), AnsiStr(""),
                         AnsiStr(""), AnsiStr(""), 0, true),
            S_OK);
  cxtest::PumpUntil([&] { return ControllerCompletions() > before; });
  const unsigned view = ViewOf(first);
  const Registry key = CX::MakeVAppRegistryKey(cx_->GetSyncContext().GetRegistry(), AnsiStr("QOZ.1.2.3.4"));
  HWND window = nullptr;
  // The loader finds the window through this record, so it must be there once the page is open.
  ASSERT_TRUE(CX::RegReadAppWindow(key, window));
  EXPECT_TRUE(IsWindowVisible(window));

  const std::string second = "https://dms.example/qrn/app?ax=QOZ.1.2.3.4&step=2";
  EXPECT_EQ(cx_->App2020(QivGuiBase::UriReference(AnsiStr(second.c_str())), 0, AnsiStr(""), AnsiStr(""), AnsiStr(""),
                         AnsiStr(""), AnsiStr(""), 0, true),
            1);
  // The view's number comes from the first call, so seeing the second address here proves that the
  // same view was navigated.
  const WV::Page page(view);
  cxtest::PumpUntil([&] {
    for (const WV::PageEvent& event : page.Events())
      if (event.kind == WV::PageEvent::Kind::Navigated && event.text == second) return true;
    return false;
  });
  EXPECT_EQ(CountTraced("[UIHOST] ++I++"), 1u) << "no second window";

  // The logout closes the application's window with 1096.
  EXPECT_TRUE(CX::CloseAppWindow(key, true));
  // The logout's message, then the frame's own as it goes.
  EXPECT_EQ(CountTraced("frame teared"), 2u);
  EXPECT_TRUE(cxtest::OpenViews(second).empty());
  EXPECT_EQ(CountTraced("[UIHOST] --I--"), 1u);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(key.IsKey(AnsiStr("window")));
}

}  // namespace
