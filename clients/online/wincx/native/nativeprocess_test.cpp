// Native calls between processes: the desktop client started as a child gets requests as message
// 1801 from this process and answers the requester's window in a third one (tools/qivpeer), inline,
// from a call's own thread, and later when the clipboard changes or the context ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/common/testing/toolprocess.h"
#include "plat/clipboard.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

using QivGuiBase::AnsiStr;

class NativeProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_ = std::make_unique<cxtest::ToolProcess>(QIVUI_TOOL, std::vector<std::string>{});
    ASSERT_NE(ui_->ReadWindow(), nullptr);
    peer_ = std::make_unique<cxtest::ToolProcess>(QIVPEER_TOOL, std::vector<std::string>{"QivNativeRequester=requester"});
    std::string line;
    while (peer_->ReadLine(line) && line != "ready")
      if (line.rfind("window ", 0) == 0) src_ = std::to_string(strtoull(line.c_str() + line.rfind(' ') + 1, nullptr, 16));
    ASSERT_EQ(line, "ready");
    ASSERT_FALSE(src_.empty());
    client_ = std::make_unique<cxtest::ToolProcess>(ZORELCX_PROGRAM,
                                                    std::vector<std::string>{"-url", "http://127.0.0.1:9/", "-user", "alice"});
    ASSERT_GT(client_->Pid(), 0);
    const std::u16string className(QivGuiBase::WideStr(KroBase::GetCXClassName()).GetStr());
    while (window_ == nullptr) {
      for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
        if (w.processId == static_cast<DWORD>(client_->Pid()) && w.className == className &&
            w.title == u"http://127.0.0.1:9/|alice")
          window_ = w.window;
      if (window_ == nullptr) Sleep(5);
    }
    // The clipboard's owner on this side.
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivNativeClipboardOwner";
    RegisterClassW(&wc);
    owner_ = CreateWindowExW(0, u"QivNativeClipboardOwner", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    if (owner_ != nullptr) DestroyWindow(owner_);
    // The client reads no commands: it is asked to quit, and its end is waited for.
    if (client_ != nullptr && client_->Pid() > 0) {
      if (window_ != nullptr) Quit();
      EXPECT_EQ(client_->Wait(), 0);
    }
    client_.reset();
    peer_.reset();
    ui_.reset();
  }

  // "CX-Quit": the client takes it only once it runs (answering 1020); while it still starts its window
  // already handles requests but answers 1000 and forgets the quit, so it is asked again.
  LRESULT Quit() {
    LRESULT state = Send(1113, "");
    for (; state == 1000; state = Send(1113, "")) Sleep(5);
    return state;
  }
  LRESULT Send(UINT code, const std::string& text) {
    COPYDATASTRUCT copy{code, static_cast<DWORD>(text.size() + 1), const_cast<char*>(text.c_str())};
    return SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy));
  }
  // The next coded text the requester received: "CODE TEXT", checked to carry its zero.
  std::string NextReply() {
    std::string line;
    if (!peer_->ReadLine(line)) return "none";
    // "copydata 0 CODE CBDATA TEXT zero"
    const size_t code = line.find(' ', 11);
    const size_t size = line.find(' ', code + 1);
    const std::string text = line.substr(size + 1, line.size() - size - 1 - 5);
    EXPECT_EQ(line.substr(line.size() - 5), " zero") << line;
    EXPECT_EQ(std::stoul(line.substr(code + 1, size - code - 1)), text.size() + 1) << line;
    return line.substr(11, code - 11) + " " + text;
  }
  void SetClipboard(const char* text) {
    ASSERT_TRUE(OpenClipboard(owner_));
    EmptyClipboard();
    const size_t n = strlen(text) + 1;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
    memcpy(GlobalLock(block), text, n);
    GlobalUnlock(block);
    SetClipboardData(CF_TEXT, block);
    ASSERT_TRUE(CloseClipboard());
  }

  std::unique_ptr<cxtest::ToolProcess> ui_, peer_, client_;
  std::string src_;
  HWND window_ = nullptr;
  HWND owner_ = nullptr;
};

TEST_F(NativeProcess, RequestsAreAnsweredInTheRequestersWindowWhereverTheyRan) {
  EXPECT_EQ(Send(1801, "{\"method\":"), 0) << "no JSON";
  // Before the page's "Init" every call but "Logout" fails, inline.
  const std::string early = "{\"method\":\"GetConfigValue\",\"callid\":\"1\",\"src\":\"" + src_ + "\",\"srcid\":\"s\"}";
  EXPECT_EQ(Send(1801, early), 1);
  EXPECT_EQ(NextReply(), "103 {\"method\":\"GetConfigValue\",\"callid\":\"1\",\"srcid\":\"s\",\"outdata\":null,\"faildata\":{\"code\":2030,\"request\":" + early + "}}");
  // Without a call id, and to a web-view page's "src", nothing is sent.
  EXPECT_EQ(Send(1801, "{\"method\":\"Init\",\"src\":\"" + src_ + "\"}"), 1);
  EXPECT_EQ(Send(1801, "{\"method\":\"GetLangString\",\"callid\":\"2\",\"src\":\"wv3\",\"indata\":{\"key\":\"x\"}}"), 1);
  // An unknown method runs on a thread of its own, which answers.
  const std::string unknown = "{\"method\":\"init\",\"callid\":\"3\",\"src\":\"" + src_ + "\"}";
  EXPECT_EQ(Send(1801, unknown), 1);
  EXPECT_EQ(NextReply(), "103 {\"method\":\"init\",\"callid\":\"3\",\"srcid\":\"\",\"outdata\":null,\"faildata\":{\"code\":1005,\"cause\":\"Native method [init] not implemented\",\"request\":" + unknown + "}}");
  // The device-token session's answer travels as a fork.
  EXPECT_EQ(Send(1801, "{\"method\":\"QueryDeviceTokenAuthSession\",\"callid\":\"4\",\"src\":\"" + src_ + "\"}"), 1);
  const std::string fork = NextReply();
  EXPECT_EQ(fork.rfind("109 {\"method\":\"QueryDeviceTokenAuthSession\",\"callid\":\"4\"", 0), 0u) << fork;
  EXPECT_EQ(fork.substr(fork.size() - 13), ",\"fork\":true}") << fork;
}

TEST_F(NativeProcess, AClipboardWaiterHearsOfAChangeByAnotherProcessAndOfTheEnd) {
  ASSERT_EQ(Send(1801, "{\"method\":\"Init\"}"), 1);
  auto wait = [&](const char* callId, long long last) {
    return "{\"method\":\"WaitForClipboardEvent\",\"callid\":\"" + std::string(callId) + "\",\"src\":\"" + src_ +
           "\",\"indata\":{\"lastsequencenr\":" + std::to_string(last) + "}}";
  };
  auto answer = [](const char* callId, DWORD number) {
    return "103 {\"method\":\"WaitForClipboardEvent\",\"callid\":\"" + std::string(callId) +
           "\",\"srcid\":\"\",\"outdata\":" + std::to_string(number) + ",\"faildata\":null}";
  };
  // 0 always waits: the answer is the number after this process set the clipboard.
  ASSERT_EQ(Send(1801, wait("a", 0)), 1);
  SetClipboard("from another process");
  const DWORD number = GetClipboardSequenceNumber();
  EXPECT_EQ(NextReply(), answer("a", number));
  // A stale number is answered at once with the current one.
  ASSERT_EQ(Send(1801, wait("b", static_cast<long long>(number) + 7)), 1);
  EXPECT_EQ(NextReply(), answer("b", number));
  // The current number waits, and hears at the end why it ends.
  const std::string last = wait("c", number);
  ASSERT_EQ(Send(1801, last), 1);
  EXPECT_EQ(Quit(), 1020);
  EXPECT_EQ(NextReply(), "103 {\"method\":\"WaitForClipboardEvent\",\"callid\":\"c\",\"srcid\":\"\",\"outdata\":null,\"faildata\":{\"code\":1010,\"cause\":\"ExitClipboardListener\",\"request\":" + last + "}}");
  EXPECT_EQ(client_->Wait(), 0);
}

// A document method asks the user context whether its credentials are usable: a user of a plain
// (not cloud) login has them, so "DocLoad" is not refused with the no-credentials answer 2032.
TEST_F(NativeProcess, ADocumentMethodOfAPlainLoginIsNotRefusedForCredentials) {
  ASSERT_EQ(Send(1801, "{\"method\":\"Init\"}"), 1);
  const std::string load = "{\"method\":\"DocLoad\",\"callid\":\"d\",\"src\":\"" + src_ + "\",\"indata\":{}}";
  ASSERT_EQ(Send(1801, load), 1);
  const std::string reply = NextReply();
  EXPECT_EQ(reply.rfind("103 {\"method\":\"DocLoad\",\"callid\":\"d\"", 0), 0u) << reply;
  EXPECT_EQ(reply.find("\"code\":2032"), std::string::npos) << reply;
}

}  // namespace
