// An import session's answers: the short result byte for byte, the message that the client's own
// web-view page gets (and what is dropped), the script callback otherwise, and the session's end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/doccalls/securetoken.h"
#include "clients/online/wincx/testing/usercontextmain.h"
#include "clients/online/wincx/webapp/appload.h"
#include "plat/winuser.h"
#include "platform/testing/privatehome.h"

namespace {

using QivGuiBase::AnsiStr;

const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Notes every script call and every removal from the table.
class Recorder : public cxtest::UserContextMainStub {
 public:
  HRESULT STDMETHODCALLTYPE ExecJS(const AnsiStr& window, const AnsiStr& callback, const AnsiStr& function,
                                   const AnsiStr& argument) override {
    calls.push_back(S(window) + " " + S(callback) + " " + S(function) + " " + S(argument));
    return S_OK;
  }
  void STDMETHODCALLTYPE RemoveImport(CX::CommonImport*) override { ++removed; }
  std::vector<std::string> calls;
  int removed = 0;
};

CX::CommonImport* MakeSession(Recorder& recorder, const char* source) {
  auto* session = new CX::CommonImport({AnsiStr("42"), AnsiStr(source), AnsiStr("")});
  session->context = &recorder;
  session->source = AnsiStr(source);
  session->callbackName = AnsiStr("app.importDone");
  session->secureId = AnsiStr("s3cr3t");
  session->answerId = AnsiStr("42");
  return session;
}

HWND MakeWindow() {
  static const ATOM registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivImportViewWindow";
    return RegisterClassW(&wc);
  }();
  EXPECT_NE(registered, 0);
  return CreateWindowExW(0, u"QivImportViewWindow", u"view", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

size_t Drain(HWND window, UINT message) {
  size_t n = 0;
  MSG msg{};
  while (PeekMessageW(&msg, window, message, message, PM_REMOVE)) ++n;
  return n;
}

TEST(ImportSession, TheShortResultsAreWrittenByteForByte) {
  Recorder recorder;
  CX::CommonImport* session = MakeSession(recorder, "7");
  EXPECT_EQ(S(session->ResultJson()), "{ \"_\":\"CB\",\r\n \"retok\":true}");
  session->result.result = E_FAIL;
  session->result.kind = CX::kDocResultWarning;
  session->result.message = AnsiStr("Careful");
  EXPECT_EQ(S(session->ResultJson()),
            "{ \"_\":\"CB\",\r\n \"retok\":false,\r\n \"retcaption\":\"Warning\",\r\n \"retmsg\":\"Careful\"}");
  session->result.kind = 99;
  EXPECT_EQ(S(session->ResultJson()),
            "{ \"_\":\"CB\",\r\n \"retok\":false,\r\n \"retcaption\":\"\",\r\n \"retmsg\":\"Careful\"}");
  session->Release();
}

TEST(ImportSession, AWebViewSourceGetsTheHostMessageAndMessage1099) {
  Recorder recorder;
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(CX::BrowserInvocationPort::Attach(window));
  const std::string source = "wv" + std::to_string(reinterpret_cast<uintptr_t>(window));
  CX::CommonImport* session = MakeSession(recorder, source.c_str());
  ASSERT_TRUE(CX::BrowserInvocationPort::Post(window, AnsiStr("earlier"), CX::kMsgAppPost));
  EXPECT_EQ(Drain(window, CX::kMsgAppPost), 1u);
  {
    std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
    session->Respond(AnsiStr("{\"a\":1}"));
  }
  AnsiStr pending;
  ASSERT_TRUE(CX::BrowserInvocationPort::Pending(window, CX::kMsgAppPost, pending));
  EXPECT_EQ(S(pending), std::string("{\"method\":\"ExecJS\",\r\n \"type\":\"") + CX::kImportCallbackType +
                            "\",\r\n \"outdata\":\"app.importDone({\\\"a\\\":1})\"}");
  EXPECT_EQ(Drain(window, CX::kMsgAppPost), 1u);
  EXPECT_TRUE(recorder.calls.empty());

  // A page's callback name that is no function name never becomes script.
  session->callbackName = AnsiStr("x);alert(1");
  session->Respond(AnsiStr("{\"a\":2}"));
  ASSERT_TRUE(CX::BrowserInvocationPort::Pending(window, CX::kMsgAppPost, pending));
  EXPECT_EQ(S(pending).find("alert"), std::string::npos);
  EXPECT_EQ(Drain(window, CX::kMsgAppPost), 0u);
  session->Release();
  EXPECT_TRUE(CX::BrowserInvocationPort::Detach(window));
  DestroyWindow(window);
}

TEST(ImportSession, AWebViewHandleThatIsNoWindowOrHasNoPortDropsTheAnswer) {
  Recorder recorder;
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  for (const std::string& source : {std::string("wv") + std::to_string(reinterpret_cast<uintptr_t>(window)),
                                   std::string("wv987654"), std::string("wv12x"), std::string("wv")}) {
    CX::CommonImport* session = MakeSession(recorder, source.c_str());
    session->Respond(AnsiStr("{}"));
    session->Release();
  }
  EXPECT_EQ(Drain(window, CX::kMsgAppPost), 0u);
  EXPECT_TRUE(recorder.calls.empty());
  DestroyWindow(window);
}

TEST(ImportSession, OtherSourcesGoThroughTheScriptCallbackAndAnAbortedEndSendsNothing) {
  Recorder recorder;
  CX::CommonImport* session = MakeSession(recorder, "4711");
  session->sourceId = AnsiStr("call9");
  session->AnswerAndEnd();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0], "4711 call9 app.importDone { \"_\":\"CB\",\r\n \"retok\":true}");
  EXPECT_TRUE(session->answered);
  EXPECT_EQ(recorder.removed, 1);

  session->aborted = true;
  session->AnswerAndEnd();
  EXPECT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.removed, 2);
  session->Release();
}

TEST(ImportSession, AWrongIdFailsTheSessionWithText16AndEndsIt) {
  Recorder recorder;
  CX::CommonImport* session = MakeSession(recorder, "4711");
  EXPECT_TRUE(session->CheckImportId(nullptr, AnsiStr("s3cr3t")));
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_FALSE(session->CheckImportId(nullptr, AnsiStr("s3cr3")));
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_NE(recorder.calls[0].find("\"retmsg\":\"Incorrect upload ID.\""), std::string::npos) << recorder.calls[0];
  EXPECT_EQ(recorder.removed, 1);
  // A failed session does nothing more, even for the right id.
  EXPECT_FALSE(session->CheckImportId(nullptr, AnsiStr("s3cr3t")));
  EXPECT_EQ(recorder.calls.size(), 1u);
  session->Release();
}

TEST(ImportSession, TheFinalAnswerHasNoCurrentFile) {
  Recorder recorder;
  CX::CommonImport* session = MakeSession(recorder, "4711");
  session->progress.currentFile = AnsiStr("a.txt");
  session->ImportDone();
  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_NE(recorder.calls[0].find("\"impComplete\":{ \"_\":\"Prg\",\r\n \"file\":\"\""), std::string::npos) << recorder.calls[0];
  EXPECT_NE(recorder.calls[0].find("\"currentfile\":\"\""), std::string::npos);
  EXPECT_NE(recorder.calls[0].find("\"id\":\"42\""), std::string::npos);
  EXPECT_TRUE(session->answered);
  session->Release();
}

TEST(ImportSession, TheMatcherGateLetsFiveThroughAndTheSixthWaitsForAFreedSlot) {
  Recorder recorder;
  CX::CommonImport* session = MakeSession(recorder, "4711");
  EXPECT_TRUE(session->IsMatcherGateOpen());
  for (int i = 0; i < 5; ++i) session->AcquireMatcherSlot();
  EXPECT_EQ(session->MatcherSlotsInUse(), 5);
  EXPECT_FALSE(session->IsMatcherGateOpen()) << "the fifth closes the gate";

  // The sixth blocks its caller, here with the session lock held as the scans hold it; an answer
  // frees it without that lock.
  std::atomic<bool> passed{false};
  std::thread sixth([&] {
    const std::lock_guard<std::recursive_mutex> hold(session->SessionLock());
    session->AcquireMatcherSlot();
    passed = true;
  });
  // Nothing but a release opens the gate, so the sixth cannot have passed yet.
  EXPECT_FALSE(passed.load());
  EXPECT_EQ(session->MatcherSlotsInUse(), 5);
  session->ReleaseMatcherSlot();
  sixth.join();
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(session->MatcherSlotsInUse(), 5);
  EXPECT_FALSE(session->IsMatcherGateOpen());

  for (int i = 0; i < 5; ++i) session->ReleaseMatcherSlot();
  EXPECT_EQ(session->MatcherSlotsInUse(), 0);
  EXPECT_TRUE(session->IsMatcherGateOpen());
  session->Release();
}

}  // namespace
