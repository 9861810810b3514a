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
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using namespace QivGuiGui;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);
constexpr const char* kPolicies = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}
size_t CountTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& line : g_lines)
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

// Every line of the event logs that holds the text.
std::vector<std::string> LoggedEvents(const std::string& part) {
  std::vector<std::string> found;
  const fs::path logs = fs::path(plattest::PrivatePlaces().home) / "eventlog";
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(logs, ignored)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.find(part) != std::string::npos) found.push_back(line);
  }
  return found;
}

class NativeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry(kPolicies).RemoveKey();
    g_lines.clear();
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

}  // namespace
