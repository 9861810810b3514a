// The module as Office and the desktop client meet it: registered for the user, loaded by its class
// into the stand-in Word, connected, and reached from another process through the notification
// window by class name alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "clients/kro/base/names/clientnames.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/seams/later.h"
#include "clients/office/server/module.h"
#include "plat/addin.h"
#include "plat/office.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;

namespace {

// Runs during static initialisation, ahead of any SetUp that registers the module; the comma makes
// the value true whatever the call returns.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

// Guards g_lines, which the trace handler fills from whichever thread traces. The lines are kept
// from test to test, so Traced also finds those of earlier tests.
std::mutex g_lock;
std::vector<std::string> g_lines;

bool Record(const char* line) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_lines.push_back(line);
  return true;
}

bool Traced(const std::string& part) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (const std::string& l : g_lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The document operations of one open document "/tmp/open.docx": done, or failed with two causes
// when the request's second value is "fail".
class OneDocument final : public Later {
 public:
  // Can be fulfilled only once: a second set_value throws, so a test may cause one persist at
  // most.
  std::promise<void> switched;
  // Atomic because the request is handled on another thread while the test's own thread is blocked
  // reading the tool's output.
  std::atomic<int> operations{0};

  bool DocumentOperation(OfficeExtension&, uint32_t, const AnsiStr& text, AnsiStr& answer) override {
    // Counted before the path is looked at, so a refused request counts too and an unchanged
    // number proves that nothing arrived.
    ++operations;
    const std::string request(text.GetStr(), text.GetLen());
    // Searching backwards from position 0 can match only at the start. The closing quote is part
    // of the pattern, so "/tmp/open.docx.bak" does not match.
    if (request.rfind("\"/tmp/open.docx\"", 0) != 0) return false;
    if (request.find("\"fail\"") != std::string::npos) answer = AnsiStr("\"Failed to save.\" \"disk \\\"D\\\" full\"");
    return true;
  }
  void ToplevelContextSwitchPersist(OfficeExtension&) override { switched.set_value(); }
};

// The arguments go through the shell, so the caller does the quoting. Error output is merged into
// the result, and the status is the raw one of pclose, of which only 0 is meaningful here; -1 also
// stands for a pipe that did not open.
std::string RunTool(const std::string& arguments, int& status) {
  std::string out;
  FILE* pipe = popen((std::string(QIVWIN_TOOL) + " " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  status = pclose(pipe);
  return out;
}

// The answer of the only line "HWND ANSWER"; empty when there is not exactly one.
std::string OnlyAnswer(const std::string& out) {
  // For "0xA1 2\n" the blank is at 4 and the size is 7, so one character from position 5 is taken:
  // "2". With two lines the first line break is not the last character, and the result is empty.
  const size_t blank = out.find(' ');
  if (blank == std::string::npos || out.find('\n') != out.size() - 1) return "";
  return out.substr(blank + 1, out.size() - blank - 2);
}

class InTheHost : public ::testing::Test {
 protected:
  // The recorder and the replacement are installed before the module is loaded, so its first calls
  // already reach them. Registration has to come before Load, which finds the add-in by its class
  // identifier.
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&Record);
    SetLater(&later_);
    ASSERT_EQ(DllInstall(TRUE, u"user"), S_OK);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    std::string error;
    hosts_ = QivPlat::Office::Hosts::Start(error);
    ASSERT_NE(hosts_, nullptr) << error;
    harness_ = QivPlat::Office::AddInHarness::Load(*hosts_, QivPlat::Office::Host::Word,
                                                   u"{F4D1BDB3-11FF-4288-A7D5-43723E19AEDF}", error);
    ASSERT_NE(harness_, nullptr) << error;
    ASSERT_EQ(harness_->Connect(ext_cm_AfterStartup), S_OK);
    className_ = std::string(KroBase::GetOXClassName().GetStr());
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so the harness may be null here.
    if (harness_ != nullptr) {
      EXPECT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
    }
    // The harness goes before the hosts it was loaded into, and both before COM is closed.
    // SetLater(nullptr) follows the disconnect, since later_ dies with the fixture and the global
    // pointer must not outlast it.
    harness_.reset();
    hosts_.reset();
    CoUninitialize();
    SetLater(nullptr);
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  // The text is put in single quotes for the shell, which keeps its double quotes intact; it must
  // not contain a single quote itself.
  std::string Request(const std::string& text) {
    int status = 0;
    const std::string out = RunTool("copydata --class " + className_ + " 12 '" + text + "'", status);
    EXPECT_EQ(status, 0) << out;
    return OnlyAnswer(out);
  }

  OneDocument later_;
  std::unique_ptr<QivPlat::Office::Hosts> hosts_;
  std::unique_ptr<QivPlat::Office::AddInHarness> harness_;
  std::string className_;
};

// A false from DocumentOperation comes back as 1, true with an empty answer as 2, and true with
// causes as -1. The causes are traced one by one with their escapes undone, so \"D\" appears as
// "D".
TEST_F(InTheHost, ASenderFindsTheWindowByClassAndReadsNotTakenDoneOrFailed) {
  EXPECT_EQ(Request("\"/tmp/other.docx\""), "1");
  EXPECT_EQ(Request("\"/tmp/open.docx\""), "2");
  EXPECT_EQ(Request("\"/tmp/open.docx\" \"fail\""), "-1");
  EXPECT_TRUE(Traced("| OX |Failed to save.|"));
  EXPECT_TRUE(Traced("| OX |disk \"D\" full|"));
}

TEST_F(InTheHost, EveryAddInWindowOfTheClassAnswersOnItsOwnLine) {
  std::string error;
  auto excel = QivPlat::Office::AddInHarness::Load(*hosts_, QivPlat::Office::Host::Excel,
                                                   u"{0C416242-F70A-4838-B7EA-9D33CDD27EC8}", error);
  ASSERT_NE(excel, nullptr) << error;
  ASSERT_EQ(excel->Connect(ext_cm_AfterStartup), S_OK);
  int status = 0;
  const std::string out = RunTool("copydata --class " + className_ + " 12 '\"/tmp/other.docx\"'", status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> answers;
  // In "0xA1 1\n0xB2 1\n" the first pass has its line break at 6 and takes position 5; the next
  // starts at 7, finds its blank at 11 and takes position 12.
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
    answers.push_back(out.substr(out.find(' ', at) + 1, end - out.find(' ', at) - 1));
  EXPECT_EQ(answers, (std::vector<std::string>{"1", "1"})) << out;
  // TearDown disconnects only harness_, so the second add-in has to be disconnected here, while
  // the hosts still exist.
  EXPECT_EQ(excel->Disconnect(ext_dm_UserClosed), S_OK);
}

TEST_F(InTheHost, APostedContextSwitchReachesTheAddIn) {
  const HWND window = FindWindowW(QivGuiBase::WideStr(KroBase::GetOXClassName()).GetStr(), nullptr);
  ASSERT_NE(window, nullptr);
  char handle[32];
  // Window handles carry 32 significant bits, so the narrowing loses nothing.
  snprintf(handle, sizeof handle, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  int status = 0;
  const std::string out = RunTool(std::string("post ") + handle + " 1042", status);
  EXPECT_EQ(status, 0) << out;
  // A post returns before the message is handled; the wait keeps later_ alive until the add-in has
  // made its call.
  later_.switched.get_future().wait();
}

// Senders find the windows by class alone and the requests name paths: a sender of another user must
// not get through, which the window manager sees to.
TEST_F(InTheHost, ASenderOfAnotherUserIsNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  int status = 0;
  const std::string own = RunTool("copydata --class " + className_ + " 12 '\"/tmp/open.docx\"'", status);
  ASSERT_EQ(status, 0) << own;  // the same user is served
  // Taken after the request that was served, so the final comparison covers the foreign senders
  // alone.
  const int before = later_.operations.load();
  const HWND window = FindWindowW(QivGuiBase::WideStr(KroBase::GetOXClassName()).GetStr(), nullptr);
  ASSERT_NE(window, nullptr);
  char handle[32];
  snprintf(handle, sizeof handle, "0x%08lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  // By class, as the desktop client sends, and straight to the window's handle.
  for (const std::string& target : {"--class " + className_, std::string(handle)}) {
    // The leak check is switched off because its own non-zero exit would look like the refusal
    // expected below.
    const std::string foreign = std::string("ASAN_OPTIONS=detect_leaks=0 setpriv --euid=65534 ") + QIVWIN_TOOL +
                                " copydata " + target + " 12 '\"/tmp/open.docx\"' 2>&1";
    FILE* pipe = popen(foreign.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string answer;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) answer += buffer;
    EXPECT_NE(pclose(pipe), 0) << target << ": " << answer;
    // Success would show as 2, either behind a window handle or alone at the start of the output,
    // so both forms are ruled out.
    EXPECT_EQ(answer.find(" 2\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.rfind("2\n", 0), std::string::npos) << answer;
  }
  EXPECT_EQ(later_.operations.load(), before);
}

TEST_F(InTheHost, DisconnectingRemovesTheWindow) {
  ASSERT_EQ(harness_->Disconnect(ext_dm_UserClosed), S_OK);
  // With the harness gone, TearDown does not disconnect a second time.
  harness_.reset();
  int status = 0;
  const std::string out = RunTool("copydata --class " + className_ + " 12 x", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("no window of class"), std::string::npos) << out;
}

}  // namespace
