// The add-in's requests as the client UI process receives them: the stand-in qivui captures each
// coded text, answers as the test sets, and is started through "Path" when its window is missing.
#include "clients/office/calls/clientcalls.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/common/testing/closewindow.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/process/processid.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
namespace fs = std::filesystem;

std::vector<std::string>& CallLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool RecordCallLine(const char* line) {
  CallLines().push_back(line);
  return true;
}
bool CallTraced(const std::string& part) {
  for (const std::string& l : CallLines())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// Each request argument as the receiver's split wants it: quoted, with quote and backslash escaped.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Head(const std::string& context) {
  const AnsiStr id = KroBase::ProcessIdentification().ToString();
  return Quoted(context) + " " + Quoted(std::string(id.GetStr(), id.GetLen())) + " " + Quoted("\"\" \"\" \"\"") +
         " \"\"";
}

struct CallPlace {
  fs::path root;
  CallPlace() {
    char pattern[] = "/tmp/qiv-oxcalls-XXXXXX";
    root = mkdtemp(pattern);
  }
  ~CallPlace() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void SetUIProgram(const std::string& path) {
  ASSERT_TRUE(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetUIProcessName())
                  .Write(AnsiStr(), AnsiStr("Path"), AnsiStr(path.c_str())));
}

// The coded texts a started stand-in noted in its log (beside its focus notes).
std::vector<std::string> CopydataLines(const std::string& log) {
  std::vector<std::string> found;
  std::string text = QivTest::ReadHostFile(log);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.rfind("copydata ", 0) == 0) found.push_back(line);
    at = end + 1;
  }
  return found;
}

HWND UIWindowNow() { return FindWindowW(WideStr(KroBase::GetUIClassName()).GetStr(), nullptr); }

class ClientCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    CallLines().clear();
    QivGuiTrace::TraceSetStrHandler(&RecordCallLine);
  }
  void TearDown() override { QivGuiTrace::TraceSetStrHandler(nullptr); }
};

TEST_F(ClientCalls, TheUIProcessReceivesTheExactRequestTexts) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "1504=1", "--answer", "2201=3"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // "|" stays as it is in the context; quote and backslash are escaped inside the quotes.
  const AnsiStr url("http://srv/a|b\"c\\d/");
  const AnsiStr user("al\"ice\\");
  ASSERT_EQ(OxAddIn::StartCX(url, user), S_OK);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 1504 " + Head("http://srv/a|b\"c\\d/|al\"ice\\|||||"));
  EXPECT_TRUE(CallTraced("Native client context: started"));

  OxAddIn::VirtualApplicationArguments more;
  more.number = -1;
  const char* texts[5] = {"t1", "", "with \"quote\"", "back\\slash", "t5"};
  for (int i = 0; i < 5; ++i) more.texts[i] = AnsiStr(texts[i]);
  more.second = 0;
  ASSERT_EQ(OxAddIn::LoadVirtualApplication(AnsiStr("QOZ.1.2.3.4?x=1"), AnsiStr("http://srv/"), AnsiStr("bob"), more),
            S_OK);
  ASSERT_TRUE(ui.ReadLine(line));
  std::string expected = "copydata 2201 " + Head("http://srv/|bob|||||") + " " + Quoted("QOZ.1.2.3.4?x=1") + " \"\" " +
                         "\"-1\"";
  for (const char* t : texts) expected += " " + Quoted(t);
  expected += " \"0\"";
  EXPECT_EQ(line, expected);
  EXPECT_TRUE(CallTraced("Virtual application started"));
}

TEST_F(ClientCalls, AMissingTextIsRefusedAndNothingIsSent) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", "1504=1", "--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  EXPECT_EQ(OxAddIn::StartCX(AnsiStr("http://srv/"), AnsiStr("")), E_INVALIDARG);
  EXPECT_EQ(OxAddIn::StartCX(AnsiStr(""), AnsiStr("alice")), E_INVALIDARG);
  const OxAddIn::VirtualApplicationArguments more;
  // The application is no part of the context text, and still required.
  EXPECT_EQ(OxAddIn::LoadVirtualApplication(AnsiStr(""), AnsiStr("http://srv/"), AnsiStr("alice"), more), E_INVALIDARG);
  EXPECT_EQ(OxAddIn::LoadVirtualApplication(AnsiStr("app"), AnsiStr("http://srv/"), AnsiStr(""), more), E_INVALIDARG);
  EXPECT_TRUE(CallTraced("Context action: insufficient parameters"));
  // The next text the stand-in captured is the one after the refusals.
  ASSERT_EQ(OxAddIn::StartCX(AnsiStr("http://srv/"), AnsiStr("marker")), S_OK);
  std::string line;
  ASSERT_TRUE(ui.ReadLine(line));
  EXPECT_EQ(line, "copydata 1504 " + Head("http://srv/|marker|||||"));
}

TEST_F(ClientCalls, OnlyAnAnswerAboveZeroIsSuccess) {
  for (const char* answer : {"0", "-5"}) {
    CallLines().clear();
    cxtest::ToolProcess ui(QIVUI_TOOL, {"--answer", std::string("1504=") + answer, "--answer",
                                        std::string("2201=") + answer});
    ASSERT_NE(ui.ReadWindow(), nullptr);
    EXPECT_EQ(OxAddIn::StartCX(AnsiStr("http://srv/"), AnsiStr("alice")), E_FAIL) << answer;
    EXPECT_TRUE(CallTraced("Native client context: start failed"));
    const OxAddIn::VirtualApplicationArguments more;
    EXPECT_EQ(OxAddIn::LoadVirtualApplication(AnsiStr("app"), AnsiStr("http://srv/"), AnsiStr("alice"), more), E_FAIL);
    EXPECT_TRUE(CallTraced("Virtual application: invokation failed"));
  }
}

TEST_F(ClientCalls, WithoutItsWindowTheProgramOfPathIsStartedAndThenAsked) {
  CallPlace place;
  const fs::path program = place.root / "QuendrixZorelUI23.exe";
  fs::create_symlink(QIVUI_TOOL, program);
  SetUIProgram(program.string());
  const std::string log = (place.root / "ui.log").string();
  setenv("QIVUI_LOG", log.c_str(), 1);
  setenv("QIVUI_ANSWERS", "1504=1", 1);
  ASSERT_EQ(UIWindowNow(), nullptr);
  const HRESULT started = OxAddIn::StartCX(AnsiStr("http://srv/"), AnsiStr("alice"));
  unsetenv("QIVUI_LOG");
  unsetenv("QIVUI_ANSWERS");
  EXPECT_EQ(started, S_OK);
  HWND window = UIWindowNow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(CopydataLines(log), std::vector<std::string>{"copydata 1504 " + Head("http://srv/|alice|||||")});
  EXPECT_TRUE(cxtest::CloseWindowAndWaitForItsProcess(window));
}

// A UI program that never becomes ready: the start waits for it no longer than its limit, and the
// request then finds no window.
TEST_F(ClientCalls, AStartedProgramThatNeverShowsItsWindowEndsTheCallAsFailed) {
  CallPlace place;
  const fs::path program = place.root / "QuendrixZorelUI23.exe";
  fs::create_symlink(QIVUI_TOOL, program);
  SetUIProgram(program.string());
  const std::string log = (place.root / "ui.log").string();
  // The stand-in holds while the mark exists; removing the place ends it.
  const std::string mark = (place.root / "hold").string();
  std::ofstream(mark) << "";
  setenv("QIVUI_LOG", log.c_str(), 1);
  setenv("QIVUI_HOLD", mark.c_str(), 1);
  const HRESULT result = OxAddIn::StartCX(AnsiStr("http://srv/"), AnsiStr("alice"));
  unsetenv("QIVUI_LOG");
  unsetenv("QIVUI_HOLD");
  EXPECT_EQ(result, E_FAIL);
  EXPECT_TRUE(CallTraced("Native client context: start failed"));
  EXPECT_EQ(QivTest::ReadHostFile(log), "hold\n") << "the program of Path was started, and asked nothing";
  fs::remove(mark);
}

// The UI process is found by its class alone; the window layer refuses a peer of another user, so
// such a window never sees a request, its paths or its context.
TEST_F(ClientCalls, AUIWindowOfAnotherUserGetsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  cxtest::ToolProcess ui(QIVUI_TOOL, {"--foreign", "--answer", "1504=1", "--answer", "2201=1"});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  EXPECT_EQ(OxAddIn::StartCX(AnsiStr("http://srv/"), AnsiStr("alice")), E_FAIL);
  EXPECT_TRUE(CallTraced("Native client context: start failed"));
  const OxAddIn::VirtualApplicationArguments more;
  EXPECT_EQ(OxAddIn::LoadVirtualApplication(AnsiStr("app"), AnsiStr("http://srv/"), AnsiStr("alice"), more), E_FAIL);
  // Each attempt reached the other user's listener and carried no byte.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string line;
    do {
      ASSERT_TRUE(ui.ReadLine(line));
    } while (line.rfind("focus ", 0) == 0);
    EXPECT_EQ(line, "foreign 0") << attempt;
  }
}

TEST_F(ClientCalls, AProgramThatCannotBeStartedFailsThePreparation) {
  CallPlace place;
  SetUIProgram((place.root / "missing.exe").string());
  CX::ZorelInvoker invoker;
  AnsiStr context("untouched");
  EXPECT_TRUE(FAILED(OxAddIn::PrepareContextAction(KroBase::kUI_StartCX, AnsiStr("a"), AnsiStr("b"), AnsiStr("c"),
                                                   invoker, context)));
  EXPECT_STREQ(context.GetStr(), "untouched");
  EXPECT_TRUE(CallTraced("Context action: native client startup failed ("));
}

// ---- the desktop client's window of a url and user ----

std::vector<UINT>& Received() {
  static std::vector<UINT> received;
  return received;
}

LRESULT CALLBACK ClientWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < WM_APP) Received().push_back(message);
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeClientWindow(const char* title) {
  static const WideStr cls(KroBase::GetCXClassName());
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ClientWindowProc;
    wc.lpszClassName = cls.GetStr();
    return RegisterClassW(&wc) != 0;
  }();
  if (!registered) return nullptr;
  return CreateWindowExW(0, cls.GetStr(), WideStr(AnsiStr(title)).GetStr(), WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                         nullptr, nullptr, nullptr);
}

void PumpClientWindows() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(NotifyWindow, OnlyTheClientOfTheSameUrlAndUserGetsThePost) {
  HWND other = MakeClientWindow("http://srv/|bob");
  ASSERT_NE(other, nullptr);
  CX::ZorelInvoker alice{AnsiStr("http://srv/"), AnsiStr("alice")};
  EXPECT_FALSE(alice.NotifyWindow(1042, 0, 0)) << "only another user's client runs";
  PumpClientWindows();
  EXPECT_TRUE(Received().empty());
  HWND own = MakeClientWindow("http://srv/|alice");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(alice.NotifyWindow(1042, 0, 0));
  PumpClientWindows();
  EXPECT_EQ(Received(), std::vector<UINT>{1042});
  DestroyWindow(own);
  DestroyWindow(other);
}

}  // namespace
