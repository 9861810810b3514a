// The main window in this process: the request texts cut at cbData, the life states of "CX-Quit"
// around the close-watch tick, user-interface calls that run once, the clipboard listeners, the
// command arguments.
#include "clients/online/wincx/context/cxwindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/base/commandargs.h"
#include "clients/online/wincx/base/selectionpeers.h"
#include "clients/online/wincx/base/uiexec.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/clipboard.h"
#include "plat/module.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    // The client UI process's window, so that the close watch's ticks leave the context running.
    const QivGuiBase::WideStr uiClass(KroBase::GetUIClassName());
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = uiClass.GetStr();
    RegisterClassW(&wc);
    ui_ = CreateWindowExW(0, uiClass.GetStr(), u"ui", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(ui_, nullptr);
    cx_ = QrnUserContext::Create(AnsiStr("http://127.0.0.1:9/"), AnsiStr("tester"));
    ASSERT_NE(cx_, nullptr);
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    ASSERT_EQ(CX::InitCX(cx_, GetModuleHandleW(nullptr), className, QivGuiBase::WideStr(u"http://127.0.0.1:9/|tester")),
              S_OK);
    window_ = cx_->GetMainWindow();
    ASSERT_NE(window_, nullptr);
    cx_->SetLifeState(CX::LifeRunning);
  }
  void TearDown() override {
    if (IsWindow(window_) && GetWindowLongPtrW(window_, GWLP_USERDATA) != 0) SendMessageW(window_, WM_CLOSE, 0, 0);
    Pump();
    cx_->Release();
    DestroyWindow(ui_);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // Runs what is queued, up to WM_QUIT.
  static bool Pump() {
    MSG msg{};
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return true;
      DispatchMessageA(&msg);
    }
    return false;
  }
  LRESULT Request(ULONG_PTR code, const void* data, DWORD size) {
    COPYDATASTRUCT copy{code, size, const_cast<void*>(data)};
    return SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  LRESULT Request(ULONG_PTR code, const std::string& text) { return Request(code, text.c_str(), text.size() + 1); }

  QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
  HWND ui_ = nullptr;
};

TEST_F(MainWindow, CXHasLoginTokenAnswersWhetherTheContextHoldsATokenTheServerConfirmed) {
  const AnsiStr host("127.0.0.1");
  CX::QrnUserCredentials& credentials = cx_->GetCredentials();
  EXPECT_EQ(Request(1103, ""), 0);  // "CX-HasQuendrixLoginToken"
  credentials.SetToken(host, AnsiStr("dG9rZW4="));
  EXPECT_EQ(Request(1103, ""), 0);
  credentials.QrnTokenSetConfirmed(host, cx_->GetWsContext(), AnsiStr("dG9rZW4="));
  EXPECT_EQ(Request(1103, ""), 1);
  credentials.ForgetToken(host);
  EXPECT_EQ(Request(1103, ""), 0);
}

TEST_F(MainWindow, ARequestTextIsReadOnlyAsFarAsCbData) {
  // No NUL among the bytes: the text ends at cbData.
  const char bytes[] = {'a', 'b', '/', 'p', 'i', 'n', 'X', 'Y', 'Z'};
  QivNatTest::TracedLines().clear();
  EXPECT_EQ(Request(3004, bytes, 6), 0);  // "CX-GatherSyncFolderClipboard"
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] GatherSyncFolderClipboard [ab/pin]"), 1u);
  // A NUL inside cbData ends it earlier.
  EXPECT_EQ(Request(3004, "ab/un\0pin", 10), 0);
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] GatherSyncFolderClipboard [ab/un]"), 1u);
  EXPECT_EQ(Request(1503, bytes, 0), 1);  // "CX-Noop"
  EXPECT_EQ(SendMessageW(window_, WM_COPYDATA, 0, 0), 0);
  // Codes outside the table answer 0, among them "CX-OpenCalDav".
  EXPECT_EQ(Request(1111, "x"), 0);
  EXPECT_EQ(Request(99999, "x"), 0);
}

TEST_F(MainWindow, QuitAnswersTheLifeStateAroundTheCloseWatch) {
  EXPECT_EQ(Request(1113, ""), CX::LifeQuitRequested);
  EXPECT_EQ(Request(1113, ""), CX::LifeQuitRequested);  // before the tick
  // The tick that "CX-Quit" posted: it asks for the close.
  QivNatTest::TracedLines().clear();
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, window_, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, CX::kCloseWatchTimer);
  DispatchMessageA(&msg);
  EXPECT_EQ(QivNatTest::CountTraced("[CX][LOOP] context will terminate because of an internal close request"), 1u);
  EXPECT_EQ(Request(1113, ""), CX::LifeTerminating);  // after the tick, before the close
  EXPECT_TRUE(Pump()) << "the close posts WM_QUIT";
  EXPECT_EQ(QivNatTest::CountTraced("[CX][LOOP] context has executed its shutdown code"), 1u);
  EXPECT_EQ(Request(1113, ""), 0);  // shut down: zombie mode
  EXPECT_EQ(cx_->GetCloseWatchTimer(), 0u);
  EXPECT_EQ(cx_->GetLogTimer(), 0u);
}

TEST_F(MainWindow, QuitOutsideRunningChangesNothing) {
  cx_->SetLifeState(CX::LifeCreated);
  EXPECT_EQ(Request(1113, ""), CX::LifeCreated);
  EXPECT_EQ(cx_->GetLifeState(), CX::LifeCreated);
}

struct CountingCall : CX::UIExec {
  explicit CountingCall(int& runs) : runs_(runs) {}
  void Run() override { ++runs_; }
  int& runs_;
};

// Keeps the addresses the context would open in a browser.
struct BrowsedAddresses : CX::ISelectionPeers {
  HRESULT OpenInBrowser(const AnsiStr& url) override {
    browsed.emplace_back(url.GetStr());
    return S_OK;
  }
  std::vector<std::string> browsed;
};

TEST_F(MainWindow, APostedCallRunsOnceAndOnlyWhenThisProcessHandedItOut) {
  int runs = 0;
  auto* call = new CountingCall(runs);
  ASSERT_TRUE(CX::UIExec::Post(call));
  // The same value posted again, and one that Post never handed out.
  PostMessageA(window_, CX::kUIExecMessage, 0, reinterpret_cast<LPARAM>(call));
  int strangerRuns = 0;
  CountingCall stranger(strangerRuns);
  PostMessageA(window_, CX::kUIExecMessage, 0, reinterpret_cast<LPARAM>(&stranger));
  Pump();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(strangerRuns, 0);
  // A login text posted here runs once and is freed by the window.
  QivNatTest::TracedLines().clear();
  auto* cell = new CX::LoginTextCell{AnsiStr("the login")};
  ASSERT_TRUE(PostMessageA(window_, CX::kMsgLogHimIn, 0, reinterpret_cast<LPARAM>(cell)));
  Pump();
  EXPECT_EQ(QivNatTest::CountTraced("LogHimIn: request [the login]"), 1u);
  // A command posted here: the number, the command and its arguments; the conflict view opens the web
  // application beside the context's domain.
  BrowsedAddresses browser;
  CX::SetSelectionPeers(&browser);
  ASSERT_TRUE(PostMessageA(window_, CX::kMsgCommand, 0,
                           reinterpret_cast<LPARAM>(new CX::CommandArguments(AnsiStr("7 resconf \"a b\" second")))));
  Pump();
  CX::SetSelectionPeers(nullptr);
  ASSERT_EQ(browser.browsed.size(), 1u);
  EXPECT_NE(browser.browsed[0].find("/qrnasp/content/bin/qrnvext.dll?ax="), std::string::npos) << browser.browsed[0];
  EXPECT_EQ(QivNatTest::CountTraced("|RESCONF|a b| no web application address"), 0u);
}

struct RecordingCall : CX::MsgSendContext {
  RecordingCall(std::vector<std::string>& replies, const char* request) : replies_(replies), request_(request) {}
  AnsiStr GetRequest() const override { return request_; }
  void MarshalResults(const QivGuiBase::Val& out, const QivGuiBase::Val& fail) override {
    replies_.push_back(std::string(QivGuiBase::Val2JSONStr(out, true).GetStr()) + " " +
                       QivGuiBase::Val2JSONStr(fail, true).GetStr());
  }
  std::vector<std::string>& replies_;
  AnsiStr request_;
};

void ChangeClipboard(HWND owner, const char* text) {
  ASSERT_TRUE(OpenClipboard(owner));
  EmptyClipboard();
  const size_t n = strlen(text) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
  memcpy(GlobalLock(block), text, n);
  GlobalUnlock(block);
  SetClipboardData(CF_TEXT, block);
  ASSERT_TRUE(CloseClipboard());
}

TEST_F(MainWindow, OneClipboardChangeAnswersEveryWaitingListenerWithOneNumber) {
  std::vector<std::string> replies;
  ASSERT_TRUE(cx_->AddClipboardListener(new RecordingCall(replies, "first")));
  ASSERT_TRUE(cx_->AddClipboardListener(new RecordingCall(replies, "second")));
  EXPECT_TRUE(cx_->IsClipboardListening());
  ChangeClipboard(window_, "one");
  const DWORD sequence = GetClipboardSequenceNumber();
  EXPECT_GT(sequence, 0u);
  Pump();
  // The messaging's JSON text of each value.
  const std::string expected = "[" + std::to_string(sequence) + "] [null]";
  EXPECT_EQ(replies, (std::vector<std::string>{expected, expected}));
  // Answered once: a later change finds nobody waiting.
  ChangeClipboard(window_, "two");
  Pump();
  EXPECT_EQ(replies.size(), 2u);
  // One that waits at the shutdown hears why it ends.
  ASSERT_TRUE(cx_->AddClipboardListener(new RecordingCall(replies, "third")));
  SendMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[2], "[null] {\"code\":1010,\"cause\":\"ExitClipboardListener\",\"request\":\"third\"}");
  EXPECT_FALSE(cx_->IsClipboardListening());
  EXPECT_FALSE(RemoveClipboardFormatListener(window_)) << "no longer listening";
}

// The requester of "WaitForClipboardEvent": a window of this process that keeps the replies.
std::vector<std::string> g_clipboardReplies;
LRESULT CALLBACK ClipboardReplyProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    g_clipboardReplies.emplace_back(static_cast<const char*>(data->lpData), data->cbData - 1);
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(MainWindow, WaitForClipboardEventWaitsForAChangeAndAnswersAStaleNumberAtOnce) {
  g_clipboardReplies.clear();
  WNDCLASSW wc{};
  wc.lpfnWndProc = ClipboardReplyProc;
  wc.lpszClassName = u"QivClipboardRequester";
  RegisterClassW(&wc);
  HWND requester = CreateWindowExW(0, u"QivClipboardRequester", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(requester, nullptr);
  const std::string src = std::to_string(reinterpret_cast<uintptr_t>(requester));
  auto call = [&](long long last) {
    QivGuiBase::KVMap indata, request;
    indata.SetEntry(AnsiStr("lastsequencenr"), QivGuiBase::Val(last));
    request.SetEntry(AnsiStr("method"), QivGuiBase::Val("WaitForClipboardEvent"));
    request.SetEntry(AnsiStr("callid"), QivGuiBase::Val("c"));
    request.SetEntry(AnsiStr("src"), QivGuiBase::Val(AnsiStr(src.c_str())));
    request.SetEntry(AnsiStr("indata"), QivGuiBase::Val(indata));
    auto* object = new CX::MsgSendExecThread(request);
    cx_->MsgSend_WaitForClipboardEvent(object);
    // No value is set on waiting: the reply of the call itself sends nothing.
    EXPECT_TRUE(CX::RespondNativeCall(object, false, nullptr));
    object->Release();
  };
  auto reply = [&](long long number) {
    return "{\"method\":\"WaitForClipboardEvent\",\"callid\":\"c\",\"srcid\":\"\",\"outdata\":" + std::to_string(number) +
           ",\"faildata\":null}";
  };
  call(0);
  EXPECT_EQ(cx_->CountClipboardListeners(), 1u);
  EXPECT_TRUE(g_clipboardReplies.empty());
  ChangeClipboard(window_, "one");
  Pump();
  const DWORD sequence = GetClipboardSequenceNumber();
  EXPECT_EQ(g_clipboardReplies, std::vector<std::string>{reply(sequence)});
  // The page's number is stale: the answer comes at once.
  call(static_cast<long long>(sequence) + 7);
  EXPECT_EQ(g_clipboardReplies.size(), 2u);
  EXPECT_EQ(g_clipboardReplies.back(), reply(sequence));
  EXPECT_EQ(cx_->CountClipboardListeners(), 0u);
  // The current number waits, and at the shutdown hears why it ends, with its request.
  call(static_cast<long long>(sequence));
  EXPECT_EQ(cx_->CountClipboardListeners(), 1u);
  SendMessageW(window_, WM_CLOSE, 0, 0);
  ASSERT_EQ(g_clipboardReplies.size(), 3u);
  EXPECT_NE(g_clipboardReplies.back().find("\"faildata\":{\"code\":1010,\"cause\":\"ExitClipboardListener\",\"request\":{\"method\":\"WaitForClipboardEvent\""),
            std::string::npos) << g_clipboardReplies.back();
  DestroyWindow(requester);
}

TEST(CommandArguments, TakesQuotedArgumentsOneByOne) {
  struct Case {
    const char* text;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"12 resconf first second", {"12", "resconf", "first", "second"}},
      {"  1   \"two words\"  'three'", {"1", "two words", "three"}},
      {"", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    CX::CommandArguments args{AnsiStr(c.text)};
    std::vector<std::string> got;
    AnsiStr text("unchanged");
    while (args.GetNext(text)) got.emplace_back(text.GetStr());
    EXPECT_EQ(got, c.arguments) << c.text;
    EXPECT_EQ(std::string(text.GetStr()), c.arguments.empty() ? "unchanged" : c.arguments.back()) << c.text;
  }
  CX::CommandArguments numbers{AnsiStr("42 x -1")};
  unsigned n = 0;
  EXPECT_TRUE(numbers.GetNextUInt(n));
  EXPECT_EQ(n, 42u);
  EXPECT_FALSE(numbers.GetNextUInt(n));
  EXPECT_FALSE(numbers.GetNextUInt(n));
  EXPECT_FALSE(numbers.GetNextUInt(n));
  EXPECT_EQ(n, 42u);
}

}  // namespace
