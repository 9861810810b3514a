// Run restrictions in a registry of the test's own, and real processes: exit codes, the code that
// reads as still running, the start events in the event log, and the process and window check.
#include "qiv/gui/gui/native/native.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/traced_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using namespace QivGuiGui;
using QivNatTest::KeepLine;
using QivNatTest::CountTraced;
using QivNatTest::LoggedEvents;

namespace {

const bool g_places = (QivTest::Places(), true);
constexpr const char* kPolicies = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry(kPolicies).RemoveKey();
    QivNatTest::TracedLines().clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
  }
  void TearDown() override {
    QivGuiTrace::TraceSetStrHandler(nullptr);
    Registry(kPolicies).RemoveKey();
  }
};

TEST_F(NativeTest, RunRestrictions) {
  EXPECT_TRUE(NatCheckRestriction("anything"));  // no policy key
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kPolicies, nullptr, "DisallowRun", 1, false));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kPolicies, "DisallowRun", "1", "App.exe"));
  EXPECT_FALSE(NatCheckRestriction("APP"));
  EXPECT_FALSE(NatCheckRestriction("app.EXE"));
  EXPECT_TRUE(NatCheckRestriction("app.com"));
  EXPECT_TRUE(NatCheckRestriction("other"));
  // A list that is not switched on does not count.
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kPolicies, nullptr, "DisallowRun", 0, false));
  EXPECT_TRUE(NatCheckRestriction("APP"));

  // RestrictRun with an empty list refuses every program.
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kPolicies, nullptr, "RestrictRun", 1, false));
  for (const char* name : {"APP", "tool.exe", "x"}) EXPECT_FALSE(NatCheckRestriction(name)) << name;
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kPolicies, "RestrictRun", "1", "Tool.exe"));
  EXPECT_TRUE(NatCheckRestriction("TOOL"));
  EXPECT_FALSE(NatCheckRestriction("x"));
  // DisallowRun wins over an allowed entry.
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kPolicies, nullptr, "DisallowRun", 1, false));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kPolicies, "DisallowRun", "2", "tool.exe"));
  EXPECT_FALSE(NatCheckRestriction("tool"));
}

TEST_F(NativeTest, ExitCodesAndStartEvents) {
  unsigned code = 99;
  ASSERT_TRUE(NatExec("sh -c \"exit 3\"", code));
  EXPECT_EQ(code, 3u);
  code = 99;
  ASSERT_TRUE(NatExec("sh -c \"exit 0\"", false, false, code));
  EXPECT_EQ(code, 0u);
  const std::vector<std::string> started = LoggedEvents("Command start succeeded");
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started.back().front(), '{');
  EXPECT_EQ(started.back().back(), '}');
  EXPECT_NE(started.back().find("QIVGUI-02105"), std::string::npos) << started.back();
  EXPECT_NE(started.back().find("qivgui.command: sh -c \\\"exit 0\\\""), std::string::npos) << started.back();
  EXPECT_NE(started.back().find("qivgui.processid: "), std::string::npos) << started.back();

  code = 99;
  EXPECT_FALSE(NatExec("D:\\no\\such\\program.exe -x", code));
  EXPECT_EQ(code, 99u);
  EXPECT_FALSE(NatExec("D:\\no\\such\\program.exe"));
  EXPECT_FALSE(NatExec(""));
  const std::vector<std::string> failed = LoggedEvents("Command start failed");
  ASSERT_EQ(failed.size(), 2u);  // the empty command line starts nothing and reports nothing
  EXPECT_EQ(failed.back().front(), '{');
  EXPECT_NE(failed.back().find("D:\\\\no\\\\such\\\\program.exe"), std::string::npos) << failed.back();
  EXPECT_NE(failed.back().find("QIVGUI-02106"), std::string::npos) << failed.back();
  EXPECT_NE(failed.back().find("qivgui.error: The system cannot find"), std::string::npos) << failed.back();
}

TEST_F(NativeTest, ExitCode259ReadsAsStillRunning) {
  HANDLE process = nullptr;
  const unsigned long id = NatCreateProcess("sleep 30", nullptr, false, false, &process);
  ASSERT_NE(id, 0u);
  ASSERT_NE(process, nullptr);
  ASSERT_TRUE(TerminateProcess(process, STILL_ACTIVE));
  unsigned code = 7;
  EXPECT_FALSE(NatInternal::WaitForExitCode(process, "sleep 30", true, code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(CountTraced("NatExec: Invalid exit code for process [sleep 30]"), 1u);
  CloseHandle(process);

  // Any other code of an ended process is read.
  ASSERT_NE(NatCreateProcess("sleep 30", nullptr, true, false, &process), 0u);
  ASSERT_TRUE(TerminateProcess(process, 258));
  EXPECT_TRUE(NatInternal::WaitForExitCode(process, "sleep 30", false, code));
  EXPECT_EQ(code, 258u);
  CloseHandle(process);
}

TEST_F(NativeTest, ValidateProcess) {
  HANDLE process = nullptr;
  const unsigned long id = NatCreateProcess("sleep 30", nullptr, false, false, &process);
  ASSERT_NE(id, 0u);
  HANDLE checked = nullptr;
  EXPECT_EQ(NatValidateProcess(id, nullptr, &checked), id);
  EXPECT_NE(checked, nullptr);
  CloseHandle(checked);
  EXPECT_EQ(NatValidateProcess(0, nullptr, nullptr), 0u);
  // A window of this process: the id 0 takes its owner, another id is refused.
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"NatValidateTest";
  ASSERT_NE(RegisterClassW(&wc), 0);
  const HWND window = CreateWindowExW(0, u"NatValidateTest", u"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                      nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(NatValidateProcess(0, window, nullptr), static_cast<unsigned long>(getpid()));
  EXPECT_EQ(CountTraced("NatValidateProcess: Using window process id"), 1u);
  EXPECT_EQ(NatValidateProcess(id, window, nullptr), 0u);
  EXPECT_EQ(CountTraced("does not own window"), 1u);
  DestroyWindow(window);
  EXPECT_EQ(NatValidateProcess(id, window, nullptr), 0u);
  EXPECT_EQ(CountTraced("does not exist"), 1u);
  TerminateProcess(process, 1);
  CloseHandle(process);
}

// A document of a type of the test's own on the test drive; its open command writes the path it gets.
class NatShellExecuteTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    QivTest::EmptyDirectories({QivTest::Places().disk});
    QivTest::WriteHostFile(QivTest::Places().disk + "/report.natse", "text");
    marker_ = QivTest::Places().disk + "/opened";
  }
  void TearDown() override {
    for (const char* key : {"HKEY_CLASSES_ROOT\\.natse", "HKEY_CLASSES_ROOT\\Nat.SE"}) Registry(key).RemoveKey();
    NativeTest::TearDown();
  }
  std::string marker_;
};

TEST_F(NatShellExecuteTest, OpensThroughTheTypesCommand) {
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.natse", nullptr, nullptr, "Nat.SE"));
  const std::string command = "sh -c \"printf '%s' \\\"$0\\\" > '" + marker_ + "'\" \"%1\"";
  ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Nat.SE\\shell\\open\\command", nullptr, nullptr, command.c_str()));
  NatStatus status = 9;
  unsigned long id = 0;
  HANDLE process = nullptr;
  ASSERT_TRUE(NatShellExecute("D:\\report.natse", "", &status, &id, &process));
  EXPECT_EQ(status, kNatStarted);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(GetProcessId(process), id);
  EXPECT_EQ(WaitForSingleObject(process, INFINITE), WAIT_OBJECT_0);
  CloseHandle(process);
  std::ifstream in(marker_);
  std::string opened;
  std::getline(in, opened);
  EXPECT_EQ(opened, "D:\\report.natse");
  EXPECT_TRUE(LoggedEvents("Shell execution failed").empty());
}

TEST_F(NatShellExecuteTest, FailuresReportTheShellsCause) {
  struct Case {
    const char* setUp;  // the open command, or null for no association at all
    const char* document;
    const char* verb;
    const char* shellError;  // null: the field is left out
  } cases[] = {
      {nullptr, "D:\\report.natse", "", "association missing"},
      {"", "D:\\report.natse", "open", "association incomplete"},
      {nullptr, "D:\\missing.natse", "open", nullptr},
  };
  size_t reported = 0;
  for (const Case& c : cases) {
    if (c.setUp != nullptr) {
      ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\.natse", nullptr, nullptr, "Nat.SE"));
      ASSERT_TRUE(QivGuiBase::RegWriteStr("HKEY_CLASSES_ROOT\\Nat.SE\\shell\\open", nullptr, nullptr, "Open"));
    }
    NatStatus status = 9;
    unsigned long id = 5;
    HANDLE process = reinterpret_cast<HANDLE>(1);
    EXPECT_FALSE(NatShellExecute(c.document, c.verb, &status, &id, &process)) << c.document;
    EXPECT_EQ(status, kNatStartFailed);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(process, nullptr);
    const std::vector<std::string> events = LoggedEvents("Shell execution failed");
    ASSERT_EQ(events.size(), ++reported);
    const std::string& event = events.back();
    EXPECT_EQ(event.front(), '{');
    EXPECT_NE(event.find("QIVGUI-02118"), std::string::npos) << event;
    EXPECT_NE(event.find("qivgui.verb: " + std::string(c.verb)), std::string::npos) << event;
    if (c.shellError != nullptr) {
      EXPECT_NE(event.find("qivgui.shellerror: " + std::string(c.shellError)), std::string::npos) << event;
    } else {
      EXPECT_EQ(event.find("shellerror"), std::string::npos) << event;
    }
    EXPECT_NE(event.find("qivgui.error: "), std::string::npos) << event;
  }
  // An empty document is refused before the shell is asked, and nothing is reported.
  NatStatus status = 9;
  EXPECT_FALSE(NatShellExecute("", "open", &status, nullptr, nullptr));
  EXPECT_EQ(status, kNatStartFailed);
  EXPECT_EQ(LoggedEvents("Shell execution failed").size(), reported);
}

TEST_F(NativeTest, ProcessParameters) {
  constexpr const char* kParameters = "HKEY_COMPANY\\Process Parameters";
  Registry(kParameters).RemoveKey();
  // NoDDE defaults on for four services, in any case, and a DWORD of 0 switches it off.
  for (const char* service : {"msaccess", "WINPROJ", "IExplore", "folders"}) EXPECT_TRUE(NatInternal::ReadNoDde(service));
  EXPECT_FALSE(NatInternal::ReadNoDde("winword"));
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kParameters, "iexplore", "NoDDE", 0, true));
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kParameters, "winword", "NoDDE", 1, true));
  EXPECT_FALSE(NatInternal::ReadNoDde("iexplore"));
  EXPECT_TRUE(NatInternal::ReadNoDde("WinWord"));
  // A DWORD value stored as text is not a DWORD.
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "excel", "DDEExecuteTimeout", "900"));
  EXPECT_EQ(NatInternal::ReadProcessDword("excel", "DDEExecuteTimeout", 200), 200u);
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kParameters, "excel", "DDEExecuteTimeout", 900, true));
  EXPECT_EQ(NatInternal::ReadProcessDword("excel", "DDEExecuteTimeout", 200), 900u);
  // Counts are decimal text; anything else gives the default.
  struct Case {
    const char* text;
    unsigned expected;
  } cases[] = {{"500", 500}, {"0", 0}, {"", 1000}, {"12x", 1000}, {"-5", 1000}, {" 5", 1000}, {"4294967296", 1000}};
  for (const Case& c : cases) {
    ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "excel", "WaitCount", c.text));
    EXPECT_EQ(NatInternal::ReadProcessCount("excel", "WaitCount", 1000), c.expected) << c.text;
  }
  ASSERT_TRUE(QivGuiBase::RegWriteUInt(kParameters, "excel", "WaitCount", 7, true));
  EXPECT_EQ(NatInternal::ReadProcessCount("excel", "WaitCount", 1000), 1000u);
  EXPECT_EQ(NatInternal::ReadProcessCount("nosuchapp", "WaitCount", 1000), 1000u);
  Registry(kParameters).RemoveKey();
}

}  // namespace
