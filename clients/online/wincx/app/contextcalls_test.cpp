// The user context's command target, its server version, the application calls, the browser
// extension's login (LogHimIn) and the device session's hand-over, on a real main window in this
// process: requests arrive as WM_COPYDATA, answers go to test windows of this thread.
#include "clients/online/wincx/app/appcalls.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/login/devicesession.h"
#include "clients/online/wincx/login/devicetokenauth.h"
#include "clients/common/invoke/sharedbuffer.h"
#include "clients/online/wincx/base/uiexec.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/host/hostpeers.h"
#include "clients/online/wincx/host/pagehost.h"
#include "qiv/gui/base/values/json.h"
#include "plat/module.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;

const AnsiStr kUrl("http://127.0.0.1:9/");
// Address and user together select the registry key that SetUp empties before each test.
const AnsiStr kUser("caller");

// What a test window received through WM_COPYDATA.
struct Received {
  unsigned code;
  std::string text;
};
// Shared by all test windows, because a window procedure has no object of its own to keep the
// messages in. Tests clear it between their steps.
std::vector<Received>& Inbox() {
  static std::vector<Received> inbox;
  return inbox;
}
LRESULT CALLBACK Receiver(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    // Copies the text at once: the sender's memory is valid only while the message is being
    // handled. The bytes are read up to their terminating null, which the senders here must
    // include.
    Inbox().push_back({static_cast<unsigned>(data->dwData),
                       data->lpData != nullptr ? std::string(static_cast<const char*>(data->lpData)) : std::string()});
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A window of the class given, whose WM_COPYDATA lands in the inbox.
HWND MakeReceiver(const QivGuiBase::WideStr& className) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = &Receiver;
  wc.lpszClassName = className.GetStr();
  // The result is ignored because a second window of the same class name makes the registration
  // fail, while CreateWindowExW still finds the class from the first time.
  RegisterClassW(&wc);
  return CreateWindowExW(0, className.GetStr(), u"receiver", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// The decimal form is what the requests expect for a window, in the application calls as well as
// in LogHimIn.
std::string Handle(HWND window) { return std::to_string(reinterpret_cast<uintptr_t>(window)); }

class ContextCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Collects trace lines so the tests can count them; the lines of the test before are dropped
    // next.
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::TracedLines().clear();
    Inbox().clear();
    // Removes a token or access state stored by an earlier test. The curl value has to be written
    // after this, or it would go with the key.
    KroBase::GetCXRegistry(kUrl, kUser).RemoveKey();
    KroBase::GetCXRegistry(kUrl, kUser).Write(AnsiStr(""), AnsiStr("HttpCurlWorking"), 1u, false);
    // The fixture owns this reference and gives it back in TearDown.
    cx_ = QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
    // What the start-up loads: the sync root's domain and user, in token mode.
    cx_->GetSyncRootContext().LoadFromRegistry(kUrl, kUser);
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    // Creates the main window, which the requests of the tests are sent to. The class registered
    // under this name is unregistered in TearDown so that the next test can start afresh.
    ASSERT_EQ(CX::InitCX(cx_, GetModuleHandleW(nullptr), className, QivGuiBase::WideStr(u"http://127.0.0.1:9/|caller")),
              S_OK);
    window_ = cx_->GetMainWindow();
    cx_->SetLifeState(CX::LifeRunning);
  }
  void TearDown() override {
    // The peers of a test are a local that no longer exists by now, so the pointer is dropped
    // before any further message is dispatched.
    CX::SetAppCallPeers(nullptr);
    CX::UIExecWindow::SetWindow(nullptr);
    // WM_CLOSE goes only to a window whose user data is still set; one that has already lost it is
    // merely destroyed further down.
    if (window_ != nullptr && IsWindow(window_) && GetWindowLongPtrW(window_, GWLP_USERDATA) != 0)
      SendMessageW(window_, WM_CLOSE, 0, 0);
    // Handles what is still queued while the context is alive; the release comes after it.
    Pump();
    if (cx_ != nullptr) cx_->Release();
    if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
    // A class can be unregistered only when no window of it is left, so this follows the
    // destruction.
    UnregisterClassW(QivGuiBase::WideStr(KroBase::GetCXClassName()).GetStr(), GetModuleHandleW(nullptr));
    // Comes last, so lines traced during the shutdown still reach the collecting handler.
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static void Pump() {
    MSG msg{};
    // Does not wait: it returns once the queue is empty. Messages posted by the handlers it runs
    // are dispatched in the same call.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return;
      DispatchMessageA(&msg);
    }
  }
  LRESULT Request(ULONG_PTR code, const std::string& text) {
    // The size counts the terminating null, so the receiver gets a complete C string.
    COPYDATASTRUCT copy{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
    // SendMessageW returns after the window has handled the request. The text therefore outlives
    // its use, and the result is the window's own answer.
    return SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  unsigned StoredAccess() const {
    // The default 99 differs from the states 1 and 10 that the tests expect, so a missing value
    // cannot pass for either.
    return KroBase::GetCXRegistry(kUrl, kUser).Read(AnsiStr(), AnsiStr("UserAccess"), 99u, true);
  }
  AnsiStr Host() const { return QivGuiBase::UriReference(kUrl).GetHost(); }

  QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
};

// A native call as the web view hands it over: it records how the context asked it to run.
class RecordingCall final : public CX::INativeInvocation {
 public:
  explicit RecordingCall(const char* method, const char* version = nullptr) : method_(method) {
    request_.SetEntry(AnsiStr("method"), QivGuiBase::Val(method));
    // Without a version the entry is left out altogether, as opposed to being present and empty.
    if (version != nullptr) request_.SetEntry(AnsiStr("serverversion"), QivGuiBase::Val(version));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // Keeps the COM rules: a successful query adds a reference, a failed one sets the pointer to
    // null.
    if (riid == CX::IID_INativeInvocation || riid == IID_IUnknown) {
      *object = static_cast<CX::INativeInvocation*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Never deletes itself, because the tests keep these objects on the stack. The counter is there
  // to be compared afterwards.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  QivGuiBase::KVMap& GetRequest() override { return request_; }
  AnsiStr& GetMethod() override { return method_; }
  AnsiStr& GetCallId() override { return callId_; }
  AnsiStr& GetMonitoringContext() override { return apm_; }
  QivGuiBase::KVMap& GetInData() override { return in_; }
  QivGuiBase::Val& OutData() override { return out_; }
  QivGuiBase::Val& FailData() override { return fail_; }
  bool Invoke(CX::INativeImplementation*, bool inlineCall, bool, bool, bool synchronous, VARIANT*) override {
    // Notes the two flags that the tests check and runs nothing, so out stays empty.
    runs.push_back({inlineCall, synchronous});
    return true;
  }
  struct Run {
    bool inlineCall;
    bool synchronous;
  };
  std::vector<Run> runs;
  // Starts at 1 for the test's own hold; a value of 1 after a call shows that each reference taken
  // was given back.
  ULONG refs = 1;

 private:
  QivGuiBase::KVMap request_, in_;
  AnsiStr method_, callId_, apm_;
  QivGuiBase::Val out_, fail_;
};

TEST_F(ContextCalls, TheCommandGroupAnswersItsFourCommandsAndNothingElse) {
  const GUID other = {0x11111111u, 0x2222u, 0x3333u, {0, 1, 2, 3, 4, 5, 6, 7}};
  VARIANT in, out;
  VariantInit(&in);
  VariantInit(&out);
  EXPECT_EQ(cx_->Exec(nullptr, 3, 0, nullptr, &out), E_NOTIMPL);
  EXPECT_EQ(cx_->Exec(&other, 3, 0, nullptr, &out), E_NOTIMPL);
  // The neighbours of the numbers in use, 1 to 3 and 11, must be refused just like a foreign
  // group.
  for (DWORD command : {0u, 4u, 10u, 12u}) EXPECT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, command, 0, nullptr, &out), E_NOTIMPL);
  EXPECT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 3, 0, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 11, 0, nullptr, nullptr), E_POINTER);
  in.vt = VT_DISPATCH;
  // The null pointer would give E_POINTER for the right type; the mismatch expected below shows
  // that the type is judged first.
  in.pdispVal = nullptr;
  EXPECT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 11, 0, &in, nullptr), DISP_E_TYPEMISMATCH);

  // Command 3: true only for an offline state of a missing connection.
  struct Case {
    uint32_t offline;
    VARIANT_BOOL expected;
  };
  // The state 10 comes last for a reason: it stays set, and the reconnect of command 2 further
  // down relies on it to do nothing.
  for (const Case& c : {Case{0, VARIANT_FALSE}, Case{20, VARIANT_TRUE}, Case{10, VARIANT_FALSE}}) {
    cx_->GetSyncRootContext().Offline = c.offline;
    ASSERT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 3, 0, nullptr, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BOOL);
    EXPECT_EQ(out.boolVal, c.expected) << c.offline;
  }
  // Command 1 writes a line; command 2 reaches the reconnect.
  in.vt = VT_I4;
  // A number rather than a string, since command 1 converts whatever it is given into text.
  in.lVal = 42;
  EXPECT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 1, 0, &in, nullptr), S_OK);
  EXPECT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 2, 0, nullptr, nullptr), S_OK);
  // The reconnect is built (offline state 10: it does nothing); its own tests are the sync commands'.
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] QrnUserContext::Reconnect"), 0u);
}

TEST_F(ContextCalls, BeforeInitEveryNativeCallRunsInlineAndTheFirstVersionIsKept) {
  VARIANT in, out;
  VariantInit(&out);
  RecordingCall first("DocLoad", "23.0.3.4");
  in.vt = VT_UNKNOWN;
  in.punkVal = &first;
  // Goes through command 11, the way a web view hands over its calls, while the Request below
  // enters through the window.
  ASSERT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 11, 0, &in, &out), S_OK);
  ASSERT_EQ(first.runs.size(), 1u);
  EXPECT_TRUE(first.runs[0].inlineCall) << "not initialised yet";
  EXPECT_TRUE(first.runs[0].synchronous);
  // Exec queried the object for its interface, raising the count to 2, and had to release it
  // again.
  EXPECT_EQ(first.refs, 1u) << "the query's reference is given back";
  // A reference to the context's own version and no copy, so the last check sees the state after
  // the later calls.
  const CX::ServerVersion& version = cx_->GetServerVersion();
  EXPECT_EQ(std::vector<int>(version.part, version.part + 4), (std::vector<int>{23, 0, 3, 4}));
  // A later call with another version changes nothing, through either door.
  RecordingCall second("SyncState", "24010002");
  in.punkVal = &second;
  ASSERT_EQ(cx_->Exec(&CX::kUserContextCommandGroup, 11, 0, &in, &out), S_OK);
  EXPECT_TRUE(second.runs.at(0).inlineCall);
  EXPECT_EQ(Request(1801, R"({"method":"SyncState","serverversion":"25.0.0.1"})"), 1);
  EXPECT_EQ(std::vector<int>(version.part, version.part + 4), (std::vector<int>{23, 0, 3, 4}));
}

TEST(ServerVersions, TheDottedAndTheNumberFormsGiveTheSameFourNumbers) {
  struct Case {
    const char* text;
    bool parses;
    std::vector<int> parts;
  };
  // In 99950123 major is 99, the next two digits give minor 9 and patch 5, and 0123 is build 123.
  // The last text has only digits but exceeds 64 bits.
  const Case cases[] = {
      {"23.0.3.4", true, {23, 0, 3, 4}},
      {"23030004", true, {23, 0, 3, 4}},
      {"2300030004", true, {23, 0, 3, 4}},
      {"2301120004", true, {23, 1, 12, 4}},
      {"99950123", true, {99, 9, 5, 123}},
      {"", false, {0, 0, 0, 0}},
      {"23x", false, {0, 0, 0, 0}},
      {"99999999999999999999", false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // A fresh version starts with four zeros, so the zeros expected for the failing texts show
    // that nothing was written.
    CX::ServerVersion version;
    EXPECT_EQ(CX::ParseServerVersion(AnsiStr(c.text), version), c.parses) << c.text;
    EXPECT_EQ(std::vector<int>(version.part, version.part + 4), c.parts) << c.text;
  }
}

TEST_F(ContextCalls, AVersionThatDoesNotParseLeavesItForTheNextCall) {
  // The request itself is still answered with 1; a bad version does not make the call fail.
  EXPECT_EQ(Request(1801, R"({"method":"SyncState","serverversion":"soon"})"), 1);
  // With all parts zero the context counts as having no version, which is why the next request may
  // set one.
  EXPECT_FALSE(cx_->HasServerVersion());
  EXPECT_EQ(Request(1801, R"({"method":"SyncState","serverversion":"23030004"})"), 1);
  const CX::ServerVersion& version = cx_->GetServerVersion();
  EXPECT_EQ(std::vector<int>(version.part, version.part + 4), (std::vector<int>{23, 0, 3, 4}));
}

// The web-view host's answers to the application call.
struct AppPeers final : CX::IAppCallPeers {
  HRESULT PrepareAppKey(QrnUserContext&, const AnsiStr& uri, AnsiStr& keyPath) override {
    // Keeps the URIs so a test can see how many calls arrived and how each address was split from
    // its command line.
    uris.emplace_back(uri.GetStr());
    keyPath = AnsiStr("apps\\key");
    return S_OK;
  }
  HRESULT ExecAppCommand(QrnUserContext&, const AnsiStr&, const AnsiStr&, std::vector<AnsiStr>& results) override {
    // Fills the results even when result is a failure. The failed call in the shared-buffer test
    // depends on this to show that they are not passed on.
    results = {AnsiStr("first"), AnsiStr("two words")};
    return result;
  }
  std::vector<std::string> uris;
  HRESULT result = S_OK;
};

TEST_F(ContextCalls, APostedApplicationCallAnswersItsCallersWindowWithCode106) {
  AppPeers peers;
  CX::SetAppCallPeers(&peers);
  const HWND caller = MakeReceiver(QivGuiBase::WideStr(u"AppCaller"));
  ASSERT_NE(caller, nullptr);
  const std::string process = "1234";
  // Four leading arguments, of which the second is the process, then the URI and the window to
  // answer. The 1 means that the call was posted.
  ASSERT_EQ(Request(1402, "a " + process + " c d https://srv/obj " + Handle(caller)), 1);
  // The request is held in the context until its message is dispatched, so it can be read here
  // before Pump.
  EXPECT_EQ(cx_->GetPendingCallUri(), "https://srv/obj");
  EXPECT_EQ(cx_->GetPendingCallWindow(), caller);
  EXPECT_TRUE(Inbox().empty()) << "the answer follows the posted message";
  // Dispatches the posted message. Only now do the peers run and the caller's window receive its
  // copy data.
  Pump();
  EXPECT_EQ(peers.uris, std::vector<std::string>{"https://srv/obj"});
  ASSERT_EQ(Inbox().size(), 1u);
  EXPECT_EQ(Inbox()[0].code, 106u);
  EXPECT_EQ(Inbox()[0].text, "\"first\" \"two words\"");
  EXPECT_EQ(QivNatTest::CountTraced("App2017: uri [https://srv/obj], call succeeded"), 1u);

  // A window token that does not parse: the call runs, nobody is answered.
  Inbox().clear();
  ASSERT_EQ(Request(1402, "a 1 c d https://srv/other 12x"), 1);
  EXPECT_EQ(cx_->GetPendingCallWindow(), nullptr);
  Pump();
  // The second URI was recorded, so the call ran although there was no window to answer.
  EXPECT_EQ(peers.uris.size(), 2u);
  EXPECT_TRUE(Inbox().empty());
  // Without a URI nothing is kept or posted.
  EXPECT_EQ(Request(1402, "a 1 c d"), 0);
  // The URI of the previous request is gone too: pending values are cleared before the new text is
  // parsed.
  EXPECT_EQ(cx_->GetPendingCallUri(), "");
  DestroyWindow(caller);
}

TEST_F(ContextCalls, TheSharedBufferFormWritesTheResultsAsOneCommandLine) {
  AppPeers peers;
  CX::SetAppCallPeers(&peers);
  CX::ZorelSharedBuffer sender;
  ASSERT_EQ(sender.InitBuffer(), S_OK);
  ASSERT_EQ(sender.Reset(), S_OK);
  // The URI is quoted because it contains a blank; it has to reach the peers as one argument,
  // without the quotes.
  ASSERT_EQ(sender.Write(AnsiStr("a 1 c d \"https://srv/buffer x\"")), S_OK);
  // The path behind the "!" lets the context open the same buffer. The results are already in it
  // when the request returns.
  ASSERT_EQ(Request(1402, std::string("!") + sender.GetPath().GetStr()), 1);
  AnsiStr answer;
  // The answer was written through another buffer object, so the sender resets and refreshes its
  // own before reading.
  ASSERT_EQ(sender.Reset(), S_OK);
  ASSERT_EQ(sender.Refresh(), S_OK);
  ASSERT_EQ(sender.Read(answer), S_OK);
  EXPECT_EQ(answer, "\"first\" \"two words\"");
  EXPECT_EQ(peers.uris, std::vector<std::string>{"https://srv/buffer x"});
  // A failed call writes nothing and answers 0.
  peers.result = E_FAIL;
  ASSERT_EQ(sender.Reset(), S_OK);
  ASSERT_EQ(sender.Write(AnsiStr("a 1 c d https://srv/y")), S_OK);
  EXPECT_EQ(Request(1402, std::string("!") + sender.GetPath().GetStr()), 0);
}

TEST_F(ContextCalls, LogHimInSendsTheConfirmedLoginOnlyToANativeMessagingWindow) {
  // With libcurl off the validation asks nothing of the server.
  CXCommon::RecordHttpCurlWorking(false);
  // Takes its class name from GetBXClassName, the class LogHimIn accepts; the other two windows
  // differ from it by class.
  const HWND host = MakeReceiver(QivGuiBase::WideStr(KroBase::GetBXClassName()));
  const HWND stranger = MakeReceiver(QivGuiBase::WideStr(u"SomeOtherWindow"));
  const HWND gone = MakeReceiver(QivGuiBase::WideStr(u"SomeOtherWindow"));
  ASSERT_TRUE(host != nullptr && stranger != nullptr && gone != nullptr);
  // Destroyed at once, to have a handle that was valid and now names no window.
  DestroyWindow(gone);
  CXHttp::QrnUserCredentials& login = cx_->GetCredentials();
  // A stored token the server has not confirmed: nothing goes out.
  login.SetToken(Host(), AnsiStr("the-token"));
  EXPECT_EQ(Request(1104, R"({"src":")" + Handle(host) + R"(","srcid":"ext-1"})"), 0);
  login.QrnTokenSetConfirmed(Host(), cx_->GetWsContext(), AnsiStr("the-token"));
  Inbox().clear();  // the confirmation's own notification

  // The additional entry "other" is ignored and does not appear in the answer.
  EXPECT_EQ(Request(1104, R"({"src":")" + Handle(host) + R"(","srcid":"ext-1","other":3})"), 1);
  ASSERT_EQ(Inbox().size(), 1u);
  EXPECT_EQ(Inbox()[0].code, 102u);
  EXPECT_EQ(Inbox()[0].text, R"({"srcid":"ext-1","domainhref":"http://127.0.0.1:9/","token":"the-token","externaltokens":{}})");
  // The plain form: only the first bar separates.
  Inbox().clear();
  EXPECT_EQ(Request(1104, "ext|2|" + Handle(host)), 0) << "\"2|<handle>\" is no number";
  // With a single bar the text in front of it is the id and the rest is the handle in decimal.
  EXPECT_EQ(Request(1104, "ext-2|" + Handle(host)), 1);
  ASSERT_EQ(Inbox().size(), 1u);
  EXPECT_NE(Inbox()[0].text.find(R"("srcid":"ext-2")"), std::string::npos);

  // A dead window, an array, a request without window, a window of another class: nothing.
  Inbox().clear();
  QivNatTest::TracedLines().clear();
  EXPECT_EQ(Request(1104, R"({"src":")" + Handle(gone) + R"(","srcid":"x"})"), 0);
  // The same object that would be accepted on its own is refused inside an array.
  EXPECT_EQ(Request(1104, R"([{"src":")" + Handle(host) + R"(","srcid":"x"}])"), 0);
  EXPECT_EQ(Request(1104, R"({"src":)" + Handle(host) + R"(,"srcid":"x"})"), 0) << "src must be a string";
  EXPECT_EQ(Request(1104, "only-an-id"), 0);
  EXPECT_EQ(Request(1104, R"({"src":")" + Handle(stranger) + R"(","srcid":"x"})"), 0);
  EXPECT_TRUE(Inbox().empty());
  // Both the window of a foreign class and the dead one are traced with their handles. The lines
  // collected so far were dropped above, so each count belongs to these requests.
  EXPECT_EQ(QivNatTest::CountTraced(("LogHimIn: invalid window [" + Handle(stranger) + "]").c_str()), 1u);
  EXPECT_EQ(QivNatTest::CountTraced(("LogHimIn: invalid window [" + Handle(gone) + "]").c_str()), 1u);
  // The legacy door posts the text and runs it when the window gets to it.
  EXPECT_EQ(Request(1105, "ext-3|" + Handle(host)), 1);
  EXPECT_TRUE(Inbox().empty());
  Pump();
  EXPECT_EQ(Inbox().size(), 1u);
  // Undoes the switch made at the start, so later tests in this process find libcurl recorded as
  // working.
  CXCommon::RecordHttpCurlWorking(true);
  DestroyWindow(host);
  DestroyWindow(stranger);
}

TEST_F(ContextCalls, ADeviceTokenConfirmsTheLoginAndAnEmptyOneForgetsIt) {
  EXPECT_EQ(cx_->SetDeviceToken(AnsiStr("device-session")), S_OK);
  EXPECT_EQ(cx_->GetCredentials().GetToken(), "device-session");
  EXPECT_TRUE(cx_->GetCredentials().IsTokenProvided());
  // The access state is stored with the login: 1 once the device token is confirmed, 10 after the
  // empty token has forgotten it.
  EXPECT_EQ(StoredAccess(), 1u);
  // The token itself must never show up in the trace.
  EXPECT_EQ(QivNatTest::CountTraced("device-session"), 0u);
  EXPECT_EQ(cx_->SetDeviceToken(AnsiStr("")), S_OK);
  EXPECT_EQ(cx_->GetCredentials().GetToken(), "");
  EXPECT_EQ(cx_->GetCredentials().GetStoredToken(), "");
  EXPECT_EQ(StoredAccess(), 10u);
}

TEST_F(ContextCalls, ASessionFromAnotherThreadReachesTheContextOnlyThroughTheWindow) {
  // On the window's thread it runs at once.
  EXPECT_EQ(CX::SeizeDeviceToken(cx_, AnsiStr("first")), S_OK);
  EXPECT_EQ(cx_->GetCredentials().GetToken(), "first");
  HRESULT result = E_UNEXPECTED;
  // The thread works on the test's variables by reference; the join makes sure that it is finished
  // before they are read.
  std::thread other([&] { result = CX::SeizeDeviceToken(cx_, AnsiStr("second")); });
  // This thread dispatches nothing while it waits. A call that needed the window's answer would
  // block here for good, so the hand-over has to be posted.
  other.join();
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(cx_->GetCredentials().GetToken(), "first") << "not before the window took 33769";
  Pump();
  // The window has run the posted call on its own thread, and only then does the token change.
  EXPECT_EQ(cx_->GetCredentials().GetToken(), "second");
}

TEST_F(ContextCalls, ASessionThatCannotBePostedFailsAndLetsTheContextGo) {
  // AddRef returns the count after adding, so one less is the count before. The extra reference is
  // given back right away.
  const ULONG before = cx_->AddRef() - 1;
  cx_->Release();
  // Takes away the window that calls from other threads are posted to, so the hand-over below has
  // nowhere to go.
  CX::UIExecWindow::SetWindow(nullptr);
  HRESULT result = S_OK;
  std::thread other([&] { result = CX::SeizeDeviceToken(cx_, AnsiStr("lost")); });
  other.join();
  EXPECT_TRUE(FAILED(result));
  EXPECT_EQ(cx_->AddRef() - 1, before) << "the call object's reference is released";
  cx_->Release();
  Pump();
  // The token of the failed call was not stored, not even after the remaining messages were
  // handled.
  EXPECT_EQ(cx_->GetCredentials().GetStoredToken(), "");
}

TEST_F(ContextCalls, AWindowThreadCallThatThisProcessDidNotPostIsTracedAndDropped) {
  struct Never final : CX::UIExec {
    // Fails the test if the window runs an object just because a message carries its address.
    void Run() override { ADD_FAILURE() << "ran"; }
    void Dispose() override {}
  } never;
  // Posted directly instead of through the process's own way of queuing such calls, so the window
  // does not know this pointer.
  ASSERT_TRUE(PostMessageA(window_, CX::kUIExecMessage, 0, reinterpret_cast<LPARAM>(&never)));
  Pump();
  EXPECT_EQ(QivNatTest::CountTraced("not posted by this process"), 1u);
}

TEST(DeviceTokenObject, IsKindTwoOfEveryPoolAndTriesOncePerRequest) {
  // Registers a factory for the whole process; the two resets at the end take it and the token
  // handler back out for the tests that follow.
  CX::InstallDeviceTokenAuthentication();
  auto* pool = new CXHttp::HttpAuthenticationPoolSystray;
  CXHttp::HttpAuthentication* made = pool->CreateAuthentication(CXHttp::HttpAuthenticationKindDeviceToken);
  ASSERT_NE(made, nullptr);
  EXPECT_NE(dynamic_cast<CX::HttpAuthenticationDeviceTokenSystray*>(made), nullptr);
  EXPECT_EQ(made->GetMethodClass(), 0);
  // The same object must also serve as a source of credentials, here with no user and scheme 0.
  auto* credentials = dynamic_cast<CXHttp::HttpAuthenticationCredentials*>(made);
  ASSERT_NE(credentials, nullptr);
  EXPECT_EQ(credentials->GetCredentialUser(), "");
  EXPECT_EQ(credentials->GetCredentialScheme(), 0);
  // Both start with the opposite of what is expected, so Run has to write them for the checks to
  // pass.
  bool cancelled = true, withoutAsking = false;
  EXPECT_FALSE(made->Run(2, 0, CXHttp::HttpAuthenticationInputData{}, cancelled, withoutAsking));
  EXPECT_FALSE(cancelled);
  EXPECT_TRUE(withoutAsking);
  made->Release();
  pool->Release();
  CXHttp::HttpAuthenticationPoolSystray::SetProcessFactory(CXHttp::HttpAuthenticationKindDeviceToken, nullptr);
  CX::SetSeizeTokenHandler(nullptr);
}

}  // namespace

namespace {

// A page's call of the page host object with the context as its host: the context runs the native
// call inline and its answer is the value of the page's call.
TEST_F(ContextCalls, APageHostObjectsCallRunsInTheContextAndItsAnswerIsTheCallsValue) {
  IDispatch* model = nullptr;
  // The context is the host and the command group is the one for its calls, so the object's calls
  // arrive in the context's Exec.
  ASSERT_EQ(CX::CreatePageHostObject(cx_, CX::kHostCommandGroup, nullptr, nullptr, QivGuiBase::WideStr("about:blank"), &model),
            S_OK);
  VARIANT argument, result;
  VariantInit(&result);
  argument.vt = VT_BSTR;
  // The test owns this string: Invoke reads the argument, and the VariantClear below frees it.
  argument.bstrVal = SysAllocString(u"{\"method\":\"SyncState\",\"callid\":\"c-1\",\"indata\":{}}");
  // One positional argument and no named ones.
  DISPPARAMS params{&argument, nullptr, 1, 0};
  EXCEPINFO exception{};
  // Dispatch id 0 is the object's default member, the one a script reaches by calling the object
  // itself.
  ASSERT_EQ(model->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &params, &result, &exception, nullptr), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  // Before the page's "Init" the context refuses the method (2030), naming the request it got: its
  // source is the page of a frame without window.
  const AnsiStr answer(QivGuiBase::WideStr(result.bstrVal));
  QivGuiBase::Val value;
  AnsiStr error;
  // The answer is JSON text inside a string, so it has to parse before the failure data can be
  // looked up.
  ASSERT_TRUE(QivGuiBase::JSON2Val(answer, value, error)) << answer.GetStr();
  const QivGuiBase::KVMap fail = value.GetDic().Get(AnsiStr("faildata")).GetDic();
  EXPECT_EQ(fail.Get(AnsiStr("code")).GetInt(), 2030) << answer.GetStr();
  EXPECT_STREQ(fail.Get(AnsiStr("request")).GetDic().Get(AnsiStr("src")).GetStr().GetStr(), "wv0");
  // This line is traced by command 11 of the context, which shows that the page's call took that
  // way and kept its call id.
  EXPECT_GE(QivNatTest::CountTraced("|VAPP|   web view|SyncState|c-1|"), 1u);
  VariantClear(&result);
  VariantClear(&argument);
  model->Release();
}

}  // namespace
