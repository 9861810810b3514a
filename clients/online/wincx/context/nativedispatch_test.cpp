// The dispatch of native calls: the order of its steps ("Init", the login test, the families with
// their transactions and events), the predicates that choose where a call runs, and the doors that
// choose it.
#include "clients/online/wincx/context/nativedispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/testing/threadends.h"
#include "clients/online/wincx/context/usercontext.h"
#include "platform/testing/earlyplaces.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;

const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("tester");

// The outcome of one dispatched call: its output and failure values as JSON.
struct Outcome {
  std::string out, fail;
};

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override { Start(false); }
  void Start(bool cloud) {
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    CX::SetNativePeers(&peers_);
    CX::SetNativeCryptClient(&crypt_);
    KroBase::GetCXRegistry(kUrl, kUser).RemoveKey();
    if (cloud) {
      ASSERT_TRUE(KroBase::GetCXRegistry(kUrl, kUser).Write(AnsiStr(""), AnsiStr("UseLoginToken"), 1ul, false));
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivDispatchMain";
    RegisterClassW(&wc);
    main_ = CreateWindowExW(0, u"QivDispatchMain", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(main_, nullptr);
    cx_ = CX::QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
    cx_->SetMainWindow(main_);
    ASSERT_EQ(cx_->Startup(), S_OK);
    ASSERT_EQ(cx_->GetLoginMode(), cloud ? 1u : 0u);
    app_ = APMRegisterApplication("Native Client", kUrl.GetStr(), "Native Client", "CX", 0);
    cx_->SetMonitoringNumber(app_);
    ownCount_ = cx_->AddRef() - 1;
    cx_->Release();
  }
  void TearDown() override {
    // A call that ran on a thread of its own holds the context until its thread ends; the test's
    // peers, trace handler and the process's statics must outlive it.
    if (cx_ != nullptr) {
      while (cx_->AddRef() > ownCount_ + 1) {
        cx_->Release();
        Sleep(1);
      }
      cx_->Release();
      cx_->Release();
    }
    // The context's count tells only that the call let it go: the call's thread still leaves its
    // apartment and deletes the call, and the process must not end under it.
    threads_.WaitForAll();
    DestroyWindow(main_);
    CX::SetNativePeers(nullptr);
    CX::SetNativeCryptClient(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }

  Outcome Call(const std::string& json) {
    auto* call = new CX::MsgSendExecThread(cxtest::ParseRequest(json));
    cx_->InvokeNative(static_cast<CX::INativeInvocation*>(call));
    Outcome outcome{cxtest::JsonText(call->OutData()), cxtest::JsonText(call->FailData())};
    call->Release();
    return outcome;
  }
  Outcome Init() { return Call("{\"method\":\"Init\",\"indata\":{\"page\":1}}"); }

  // The events of the families' modules in the order fired: module name, event, level, flags, text.
  std::vector<std::string> Events() {
    std::vector<std::string> records;
    Monitoring::ApmAgent::Instance().WithApplication(
        app_, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
    const struct {
      uint32_t id;
      const char* name;
    } modules[] = {{CX::NativeDocModule(), "doc"}, {CX::NativeCryptModule(), "crypt"}, {CX::NativeImportModule(), "import"}};
    std::vector<std::string> events;
    for (const std::string& record : records) {
      size_t p = 0;
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      const std::string tail = record.substr(p);
      for (const auto& m : modules)
        if (tail.rfind(std::to_string(m.id) + ",", 0) == 0) events.push_back(m.name + tail.substr(tail.find(',')));
    }
    return events;
  }

  // The private messages posted to the main window, as "message wParam lParam".
  std::vector<std::string> Posted() {
    std::vector<std::string> posted;
    MSG msg{};
    while (PeekMessageW(&msg, main_, WM_USER, WM_APP - 1, PM_REMOVE))
      posted.push_back(std::to_string(msg.message) + " " + std::to_string(msg.wParam) + " " + std::to_string(msg.lParam));
    return posted;
  }

  cxtest::NewThreads threads_;
  cxtest::RecordingNativePeers peers_;
  cxtest::RecordingCryptClient crypt_;
  CX::QrnUserContext* cx_ = nullptr;
  ULONG ownCount_ = 1;
  HWND main_ = nullptr;
  uint32_t app_ = 0;
};

TEST_F(Dispatch, BeforeInitOnlyLogoutRunsAndTheEmptyMethodIsMissing) {
  struct Case {
    const char* request;
    const char* fail;
  } cases[] = {
      {"{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"a\"}}",
       "{\"code\":2030,\"request\":{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"a\"}}}"},
      {"{\"method\":\"init\"}", "{\"code\":2030,\"request\":{\"method\":\"init\"}}"},
      {"{\"method\":\"\"}", "{\"code\":1005,\"cause\":\"Internal error: method missing\",\"request\":{\"method\":\"\"}}"},
      {"{\"callid\":\"1\"}", "{\"code\":1005,\"cause\":\"Internal error: method missing\",\"request\":{\"callid\":\"1\"}}"},
      {"{\"method\":\"Logout\"}", "[null]"},
  };
  // The logout forgets the token: it ran.
  cx_->GetCredentials().SetToken(AnsiStr("host"), AnsiStr("dG9rZW4="));
  for (const Case& c : cases) {
    const Outcome outcome = Call(c.request);
    EXPECT_EQ(outcome.fail, c.fail) << c.request;
    EXPECT_EQ(outcome.out, "[null]") << c.request;
  }
  EXPECT_EQ(cx_->GetCredentials().GetStoredToken().GetLen(), 0u);
  EXPECT_FALSE(cx_->IsWebAppInitialized());
  EXPECT_TRUE(peers_.Texts().empty());
}

TEST_F(Dispatch, InitOpensTheWayAndPostsItsThreeMessages) {
  const Outcome outcome = Init();
  EXPECT_EQ(outcome.fail, "[null]");
  EXPECT_TRUE(cx_->IsWebAppInitialized());
  EXPECT_EQ(peers_.Texts(), (std::vector<std::string>{"InitializeMonitoring {\"page\":1}", "UiThreadBrowserF5 0 tx", "SwitchToSelf"}));
  // The catch-up boot of the main root is posted last.
  EXPECT_EQ(Posted(), (std::vector<std::string>{"1048 1 0", "1064 1 0", "1053 1 0", "1044 1 1"}));
  // Now the name counts exactly: "init" is another method.
  EXPECT_EQ(Call("{\"method\":\"init\"}").fail,
            "{\"code\":1005,\"cause\":\"Native method [init] not implemented\",\"request\":{\"method\":\"init\"}}");
  EXPECT_EQ(Call("{\"method\":\"GetConfigValue\",\"indata\":{\"key\":\"a\"}}").out, "[\"\"]");
}

// Each method reaches its handler, with its number and a transaction where the dispatcher opens one.
TEST_F(Dispatch, EveryMethodReachesItsHandler) {
  Init();
  struct Case {
    const char* method;
    const char* note;
  } cases[] = {
      {"IsDocumentOpen", "MsgSend_IsDocumentOpen 0"},
      {"DocSetHints", "MsgSend_DocSetHints 0"},
      {"ObjOpen", "MsgSend_ObjOpen 29"},
      {"ObjSync", "MsgSend_ObjSync 31"},
      {"ObjLoad", "MsgSend_ObjLoad 0"},
      {"DocLoadGetContent", "MsgSend_DocLoadGetContent 0"},
      {"CryptContents", "MsgSend_CryptContents 0"},
      {"SyncState", "MsgSend_SyncState 0"},
      {"SyncBoot", "MsgSend_SyncBoot 0"},
      {"ReadFromClipboard", "MsgSend_ReadFromClipboard 0"},
      {"WriteToClipboard", "MsgSend_WriteToClipboard 0"},
      {"GetMailClientInfo", "MsgSend_GetMailClientInfo 0"},
      {"SendMail", "MsgSend_SendMail 0"},
      {"ImportReset", "MsgSend_ImportReset 42 tx"},
      {"ImportDDPrepare", "ImportDDFiles::MsgSend_ImportDDPrepare 45 tx"},
      {"ImportDDAppendFileData", "ImportDDFiles::MsgSend_ImportDDAppendFileData 47 tx"},
      {"ImportDDAddFiles", "MsgSend_ImportDDAddFiles 48 tx"},
      {"Import", "MsgSend_Import 50 tx"},
      {"ImportResolveContact", "MsgSend_ImportResolveContact 55 tx"},
      {"AppLoad", "MsgSend_AppLoad 0"},
      {"TempFileOperation", "MsgSend_TempFileOperation 0"},
      {"CheckOffice365SecZone", "MsgSend_CheckOffice365SecZone 0"},
      {"QueryDeviceTokenAuthSession", "MsgSend_QueryDeviceTokenAuthSession 0"},
  };
  for (const Case& c : cases) {
    peers_.Clear();
    const Outcome outcome = Call(std::string("{\"method\":\"") + c.method + "\"}");
    EXPECT_EQ(peers_.Texts(), std::vector<std::string>{c.note}) << c.method;
    EXPECT_EQ(outcome.fail, "[null]") << c.method;
  }
  // The import family fires around its handler on "KRO Import".
  const std::vector<std::string> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "import,820,0,0,\"ImportReset >>>\""), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "import,820,0,0,\"ImportResolveContact <<<\""), 1);
}

TEST_F(Dispatch, UpdateLoginTokenHandsTheFilteredCookiesOn) {
  Init();
  peers_.Clear();
  EXPECT_EQ(Call("{\"method\":\"UpdateLoginToken\",\"indata\":{\"cookies\":\"a=1; QRN=2\"}}").fail, "[null]");
  EXPECT_EQ(peers_.Texts(), (std::vector<std::string>{"TokenFilterApply a=1; QRN=2", "ProcessTokenString filtered"}));
}

TEST_F(Dispatch, ADocumentMethodAnswersThatTheClientIsAttachedWhateverItsHandlerWrote) {
  Init();
  peers_.Clear();
  peers_.handlerOutput = "{\"mine\":1}";
  const Outcome loaded = Call("{\"method\":\"DocLoad\",\"indata\":{\"url\":\"u\"}}");
  EXPECT_EQ(loaded.out, "{\"issystrayattached\":true}");
  EXPECT_EQ(loaded.fail, "[null]");
  EXPECT_EQ(peers_.Texts(), (std::vector<std::string>{"LoginStateRefresh", "MsgSend_DocLoad 28 tx", "ResumeDocManagement"}));
  // Without credentials after the refresh the handler does not run.
  peers_.Clear();
  peers_.credentials = false;
  const Outcome refused = Call("{\"method\":\"MergeToNewDocumentSplit\"}");
  EXPECT_EQ(refused.out, "[null]");
  EXPECT_EQ(refused.fail, "{\"code\":2032,\"request\":{\"method\":\"MergeToNewDocumentSplit\"}}");
  EXPECT_EQ(peers_.Texts(), std::vector<std::string>{"LoginStateRefresh"});
  EXPECT_EQ(Events(), (std::vector<std::string>{"doc,500,0,0,\"DocLoad >>>\"", "doc,500,0,0,\"DocLoad <<<\"",
                                                "doc,500,0,0,\"MergeToNewDocumentSplit >>>\"",
                                                "doc,500,0,0,\"MergeToNewDocumentSplit <<< no credentials\""}));
}

TEST_F(Dispatch, AnEncryptionMethodReachesTheClientWithoutItsPrefixAndFailsWithAText) {
  Init();
  crypt_.result = "{\"done\":true}";
  const Outcome encrypted = Call("{\"method\":\"CryptEncrypt\",\"indata\":{\"wsid\":\"W\"}}");
  EXPECT_EQ(encrypted.out, "{\"done\":true}");
  EXPECT_EQ(encrypted.fail, "[null]");
  crypt_.failure = "key server refused";
  const Outcome failed = Call("{\"method\":\"CryptSignByKey\"}");
  EXPECT_EQ(failed.fail, "[\"key server refused\"]");
  EXPECT_EQ(crypt_.Calls(), (std::vector<std::string>{"Encrypt http://127.0.0.1:9/ tester {\"wsid\":\"W\"}",
                                                      "SignByKey http://127.0.0.1:9/ tester {}"}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"crypt,4000,0,0,\"CryptEncrypt >>>\"", "crypt,4000,0,0,\"CryptEncrypt <<<\"",
                                                "crypt,4000,0,0,\"CryptSignByKey >>>\"",
                                                "crypt,4000,0,16,\"key server refused\"",
                                                "crypt,4000,0,0,\"CryptSignByKey <<<\""}));
  EXPECT_EQ(cxtest::CountTraceLines("key server refused"), 1u) << "flag 16 traces the error";
}

TEST_F(Dispatch, TheAuditLogIsShownInExplorerOnlyWhenAsked) {
  Init();
  crypt_.result = "{\"filename\":\"C:\\\\logs\\\\audit.csv\"}";
  Call("{\"method\":\"CryptGetAuditLog\",\"indata\":{\"selectfile\":false}}");
  Call("{\"method\":\"CryptGetAuditLog\",\"indata\":{\"selectfile\":\"true\"}}");
  EXPECT_TRUE(peers_.Texts().size() == 3u) << "Init's three notes only";
  Call("{\"method\":\"CryptGetAuditLog\",\"indata\":{\"selectfile\":true}}");
  EXPECT_EQ(peers_.Texts().back(), "OpenFolderAndSelectItems C:\\logs C:\\logs\\audit.csv");
  crypt_.result = "{\"filename\":\"\"}";
  Call("{\"method\":\"CryptGetAuditLog\",\"indata\":{\"selectfile\":true}}");
  EXPECT_EQ(peers_.Texts().size(), 4u) << "no file, no Explorer";
}

class CloudDispatch : public Dispatch {
 protected:
  void SetUp() override { Start(true); }
};

TEST_F(CloudDispatch, WithoutALoginOnlyTheLoginFreeMethodsRun) {
  Init();
  peers_.Clear();
  struct Case {
    const char* method;
    bool runs;
  } cases[] = {{"IsDocumentOpen", true}, {"ImportBreak", true}, {"CheckOffice365SecZone", true},
               {"DocSetHints", false},  {"ImportAdd", false},  {"CryptEncrypt", false},
               {"DocLoad", false},      {"SendMail", false},   {"unknown", false}};
  for (const Case& c : cases) {
    peers_.Clear();
    const Outcome outcome = Call(std::string("{\"method\":\"") + c.method + "\"}");
    EXPECT_EQ(peers_.Texts().size(), c.runs ? 1u : 0u) << c.method;
    EXPECT_EQ(outcome.fail, c.runs ? "[null]" : std::string("{\"code\":2031,\"request\":{\"method\":\"") + c.method + "\"}}")
        << c.method;
  }
  EXPECT_TRUE(crypt_.Calls().empty());
  // With a valid login everything runs again.
  peers_.validLogin = true;
  peers_.Clear();
  EXPECT_EQ(Call("{\"method\":\"DocSetHints\"}").fail, "[null]");
  EXPECT_EQ(peers_.Texts(), std::vector<std::string>{"MsgSend_DocSetHints 0"});
}

TEST(NativeMethods, WhereACallRunsAndWhetherItNeedsALogin) {
  struct Case {
    const char* method;
    bool inlineAsync, inlineSync, loginFree;
  } cases[] = {
      {"Init", true, true, false},
      {"Logout", true, true, false},
      {"UpdateLoginToken", true, true, false},
      {"UpdateDomainHrefArgs", true, true, true},
      {"GetConfigValue", true, true, true},
      {"SetConfigValues", true, true, true},
      {"SetTPConfigValues", true, true, true},
      {"GetLangString", true, true, true},
      {"SetLangStrings", true, true, true},
      {"DocLoad", true, true, false},
      {"CompareDocuments", true, true, false},
      {"MergeToNewDocument", true, true, false},
      {"MergeToNewDocumentSplit", true, true, false},
      {"CryptConfigGroup", false, true, false},
      {"CryptEncrypt", false, true, false},
      {"CryptSignByKey", false, true, false},
      {"IsDocumentOpen", true, true, true},
      {"DocSetHints", true, true, false},
      {"ObjOpen", true, true, false},
      {"ObjSync", true, true, false},
      {"ObjLoad", true, true, false},
      {"DocLoadGetContent", false, false, false},
      {"CryptContents", true, true, false},
      {"SyncState", true, true, false},
      {"SyncBoot", true, true, false},
      {"ReadFromClipboard", false, true, true},
      {"WriteToClipboard", true, true, true},
      {"WaitForClipboardEvent", true, true, true},
      {"GetMailClientInfo", true, true, true},
      {"SendMail", false, false, false},
      {"ImportReset", true, true, false},
      {"ImportDDDelete", true, true, false},
      {"Import", false, false, false},
      {"ImportBreak", true, true, true},
      {"ImportResolveContact", true, true, false},
      {"AppLoad", true, true, false},
      {"TempFileOperation", false, false, false},
      {"CheckOffice365SecZone", false, false, true},
      {"QueryDeviceTokenAuthSession", false, false, true},
      {"init", false, false, false},
      {"", false, false, false},
      {"GetConfigValue ", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CX::IsInlineNativeMethod(AnsiStr(c.method), false), c.inlineAsync) << c.method;
    EXPECT_EQ(CX::IsInlineNativeMethod(AnsiStr(c.method), true), c.inlineSync) << c.method;
    EXPECT_EQ(CX::IsLoginFreeNativeMethod(AnsiStr(c.method)), c.loginFree) << c.method;
  }
}

TEST(NativeMethods, TheFamiliesKnowTheirNumbers) {
  struct Case {
    const char* method;
    int doc, crypt, import;
  } cases[] = {
      {"DocLoad", 28, 0, 0},           {"CompareDocuments", 33, 0, 0}, {"MergeToNewDocument", 35, 0, 0},
      {"MergeToNewDocumentSplit", 36, 0, 0}, {"CryptConfigGroup", 0, 17, 0}, {"CryptReencrypt", 0, 18, 0},
      {"CryptGetAuditLog", 0, 19, 0},  {"CryptEncrypt", 0, 20, 0},     {"CryptUpdate", 0, 21, 0},
      {"CryptDecrypt", 0, 22, 0},      {"CryptImportKey", 0, 23, 0},   {"CryptDeleteKey", 0, 24, 0},
      {"CryptSignByKey", 0, 25, 0},    {"ImportReset", 0, 0, 42},      {"ImportAddDDInfo", 0, 0, 44},
      {"ImportDDCreateDirectory", 0, 0, 46}, {"ImportDDDelete", 0, 0, 49}, {"Import", 0, 0, 50},
      {"ImportBreak", 0, 0, 51},       {"ImportConfirmed", 0, 0, 52},  {"ImportResolveConflict", 0, 0, 53},
      {"ImportResolveMailsplit", 0, 0, 54}, {"ImportResolveContact", 0, 0, 55},
      {"ObjOpen", 0, 0, 0},            {"ObjSync", 0, 0, 0},           {"CryptContents", 0, 0, 0},
      {"docload", 0, 0, 0},            {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    CX::NativeMethodIdentifier id = CX::kImport;
    EXPECT_EQ(CX::IsNativeDocMethod(AnsiStr(c.method), id), c.doc != 0) << c.method;
    EXPECT_EQ(id, c.doc) << c.method;
    EXPECT_EQ(CX::IsNativeCryptMethod(AnsiStr(c.method), id), c.crypt != 0) << c.method;
    EXPECT_EQ(id, c.crypt) << c.method;
    EXPECT_EQ(CX::IsNativeImportMethod(AnsiStr(c.method), id), c.import != 0) << c.method;
    EXPECT_EQ(id, c.import) << c.method;
  }
}

// The doors: a web-view page's call of a method that is inline only when synchronous runs on the
// calling thread and is answered in the VARIANT; a browser extension's runs on a thread of its own.
TEST_F(Dispatch, ReadFromClipboardRunsInlineOnlyForAWebViewPage) {
  Init();
  peers_.Clear();
  peers_.handlerOutput = "{\"text\":\"x\"}";
  auto* page = new CX::MsgSendExecThread(cxtest::ParseRequest("{\"method\":\"ReadFromClipboard\",\"callid\":\"1\",\"src\":\"wv3\"}"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_TRUE(cx_->InvokeNative(page, true, &result));
  page->Release();
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_NE(std::u16string(result.bstrVal).find(u"\"text\""), std::u16string::npos);
  VariantClear(&result);
  // The door's reference keeps the object, and with it the thread's handle, until the thread ended.
  auto* extension =
      new CX::MsgSendExecThread(cxtest::ParseRequest("{\"method\":\"ReadFromClipboard\",\"callid\":\"2\",\"src\":\"wv9\"}"));
  EXPECT_TRUE(cx_->InvokeNative(extension, false, nullptr));
  ASSERT_NE(extension->GetHandle(), nullptr);
  ASSERT_EQ(WaitForSingleObject(extension->GetHandle(), INFINITE), WAIT_OBJECT_0);
  extension->Release();
  const std::vector<cxtest::RecordingNativePeers::Note> notes = peers_.Notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].thread, std::this_thread::get_id());
  EXPECT_NE(notes[1].thread, std::this_thread::get_id());
}

TEST_F(Dispatch, BeforeInitEveryCallRunsInline) {
  // "Import" never runs inline once the page is loaded; before it is refused at once on this thread.
  auto* call = new CX::MsgSendExecThread(cxtest::ParseRequest("{\"method\":\"Import\",\"callid\":\"1\",\"src\":\"wv1\"}"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_TRUE(cx_->InvokeNative(call, true, &result));
  call->Release();
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_NE(std::u16string(result.bstrVal).find(u"2030"), std::u16string::npos);
  VariantClear(&result);
  EXPECT_TRUE(peers_.Texts().empty());
}

TEST_F(CloudDispatch, DocLoadGetContentWithoutATokenIsRefusedWithoutRunning) {
  Init();
  peers_.Clear();
  peers_.validLogin = true;  // no login is required, but there is no token
  auto* call = new CX::MsgSendExecThread(cxtest::ParseRequest("{\"method\":\"DocLoadGetContent\",\"src\":\"wv2\"}"));
  VARIANT result;
  VariantInit(&result);
  EXPECT_TRUE(cx_->InvokeNative(call, true, &result));
  call->Release();
  ASSERT_EQ(result.vt, VT_BSTR);
  std::u16string text(result.bstrVal);
  std::erase_if(text, [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; });
  EXPECT_EQ(text, u"{\"faildata\":{\"code\":2031,\"request\":{\"method\":\"DocLoadGetContent\",\"src\":\"wv2\"}}}");
  VariantClear(&result);
  EXPECT_TRUE(peers_.Texts().empty());
  // With a token it runs, on a thread of its own.
  peers_.token = true;
  auto* again = new CX::MsgSendExecThread(cxtest::ParseRequest("{\"method\":\"DocLoadGetContent\",\"src\":\"wv2\"}"));
  EXPECT_TRUE(cx_->InvokeNative(again, false, nullptr));
  ASSERT_NE(again->GetHandle(), nullptr);
  ASSERT_EQ(WaitForSingleObject(again->GetHandle(), INFINITE), WAIT_OBJECT_0);
  again->Release();
  EXPECT_EQ(peers_.Texts(), std::vector<std::string>{"MsgSend_DocLoadGetContent 0"});
}

// The client's own peers answer the login test and the token test from the context's login state:
// only a token the server confirmed counts, so the methods that need the login run once it is there.
TEST_F(CloudDispatch, TheClientsOwnPeersTakeTheLoginAndTheTokenFromTheConfirmedLoginState) {
  CX::INativePeers own;
  CX::SetNativePeers(&own);
  const AnsiStr host = QivGuiBase::UriReference(kUrl).GetHost();
  CX::QrnUserCredentials& credentials = cx_->GetCredentials();
  struct Step {
    const char* what;
    bool valid;
  };
  auto check = [&](const Step& step) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(own.HasValidLogin(*cx_), step.valid);
    EXPECT_EQ(own.HasToken(*cx_), step.valid);
    EXPECT_EQ(cx_->LoginRequired(AnsiStr("DocSetHints")), !step.valid);
    EXPECT_EQ(cx_->RefusesWithoutCredentials(AnsiStr("DocLoadGetContent")), !step.valid);
    EXPECT_FALSE(cx_->LoginRequired(AnsiStr("IsDocumentOpen")));
  };
  check({"no token", false});
  credentials.SetToken(host, AnsiStr("dG9rZW4="));
  check({"handed over, not confirmed", false});
  credentials.QrnTokenSetConfirmed(host, cx_->GetWsContext(), AnsiStr("dG9rZW4="));
  check({"confirmed", true});
  credentials.DenyToken(host);
  check({"refused by the server", false});
  CX::SetNativePeers(&peers_);
  EXPECT_EQ(cxtest::CountTraceLines("[CX][WAIT] LoginState::"), 0u);
}

// The door of message 1801: a JSON text becomes a call; anything else is answered 0.
TEST_F(Dispatch, TheDoorOfOtherProcessesTakesOnlyJson) {
  EXPECT_EQ(cx_->InvokeNative(AnsiStr("{\"method\":\"Init\"}")), 1);
  EXPECT_TRUE(cx_->IsWebAppInitialized());
  EXPECT_EQ(cx_->InvokeNative(AnsiStr("{\"method\":")), 0);
  // A value that is no object is an empty request: the method is missing.
  peers_.Clear();
  EXPECT_EQ(cx_->InvokeNative(AnsiStr("[1,2]")), 1);
  EXPECT_TRUE(peers_.Texts().empty());
}

}  // namespace
