// Activation, closing and validation against the stand-in application in a process of its own, named
// by process id and window, by tracking key and by the tracking id of a tracked entry.
#include "qiv/gui/gui/native/natselect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plat/file.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/nattable.h"
#include "qiv/gui/gui/native/nattrack.h"
#include "qiv/gui/gui/native/standin_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivNatTest::StandIn;
using QivNatTest::WaitFor;
using namespace QivGuiGui;

namespace {

const bool g_places = (QivTest::Places(), true);
constexpr const char* kParameters = "HKEY_COMPANY\\Process Parameters";
constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\NatSelectTest";

std::string Text(HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(window));
  return text;
}

class NatSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry(kParameters).RemoveKey();
    Registry(kKey).RemoveKey();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"QivSelectOwn";
    RegisterClassW(&wc);
    // A window of the test's own holds the foreground, so that taking it is a change.
    own_ = CreateWindowExW(0, u"QivSelectOwn", u"Own", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                           nullptr);
    ASSERT_NE(own_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(own_);
    Registry(kParameters).RemoveKey();
    Registry(kKey).RemoveKey();
    // Nothing may stay tracked into the next test, and the tracker's threads, which live on a little
    // after the last entry left, end with the test.
    if (WaitFor([] { return NatInternal::TrackedEntryCount() == 0; })) NatInternal::AwaitTrackerThreads();
  }
  void TakeForeground() {
    SetForegroundWindow(own_);
    ASSERT_EQ(GetForegroundWindow(), own_);
  }
  HWND own_ = nullptr;
};

// The window is brought to the front (restored from minimised, topmost in z-order, the foreground
// window) before it is asked to close; the answer decides the result.
TEST_F(NatSelectTest, CloseBringsTheWindowToTheFrontAndReportsTheAnswer) {
  struct Case {
    const char* answer;
    bool closed;
  } cases[] = {{"0", true}, {"1", false}};
  for (const Case& c : cases) {
    StandIn app(std::string("--close-answer ") + c.answer + " 'QivSelectFrame=Report - Stand-in'");
    const HWND frame = app.Window();
    ASSERT_NE(frame, nullptr) << c.answer;
    const DWORD pid = app.ProcessId(frame);
    ASSERT_NE(pid, 0u);
    ShowWindow(frame, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(frame));
    TakeForeground();
    EXPECT_EQ(NatClose(pid, frame), c.closed) << c.answer;
    EXPECT_TRUE(WaitFor([&] { return app.Has("close " + Text(frame) + " foreground 1 iconic 0"); }))
        << c.answer << ": " << ::testing::PrintToString(app.Lines());
    if (c.closed) {
      EXPECT_EQ(app.Wait(), 0);
      EXPECT_FALSE(NatValidate(pid, frame));
    } else {
      EXPECT_EQ(GetForegroundWindow(), frame);
      EXPECT_FALSE(IsIconic(frame));
      EXPECT_EQ(GetTopWindow(nullptr), frame);
      EXPECT_TRUE(NatValidate(pid, frame));
    }
  }
}

// A window that cannot take the foreground gives way to the first visible, enabled top-level window
// of its process in z-order, which is also the one a close goes to.
TEST_F(NatSelectTest, AHiddenOrDisabledWindowGivesWayToTheProcesssFirstWindow) {
  for (const char* command : {"hide", "disable"}) {
    StandIn app("--close-answer 1 'QivSelectOne=One' 'QivSelectTwo=Two' 'QivSelectThree=Three'");
    const std::vector<HWND> windows = app.Windows(3);
    ASSERT_EQ(windows.size(), 3u) << command;
    const DWORD pid = app.ProcessId(windows[0]);
    ASSERT_TRUE(app.Command(command)) << command;
    // In z-order: one (which cannot take the foreground), two, three.
    BringWindowToTop(windows[1]);
    BringWindowToTop(windows[0]);
    TakeForeground();
    EXPECT_FALSE(NatActivate(0ul, windows[0])) << command;  // no process to look in
    EXPECT_EQ(GetForegroundWindow(), own_) << command;
    EXPECT_TRUE(NatActivate(pid, windows[0])) << command;
    EXPECT_EQ(GetForegroundWindow(), windows[1]) << command;
    EXPECT_EQ(IsWindowVisible(windows[0]) != FALSE, std::string(command) == "disable") << command;
    TakeForeground();
    EXPECT_FALSE(NatClose(pid, windows[0])) << command;  // the stand-in refuses
    EXPECT_TRUE(app.Has("close " + Text(windows[1]) + " foreground 1 iconic 0")) << command;
    EXPECT_FALSE(app.Has("close " + Text(windows[0]) + " foreground 1 iconic 0")) << command;
  }
}

// A window inside another is shown through its outermost ancestor, which takes the foreground.
TEST_F(NatSelectTest, AnInnerWindowBringsItsOutermostAncestorToTheFront) {
  StandIn app("'QivSelectFrame/QivSelectInner=Report - Stand-in'");
  const HWND inner = app.Window();
  ASSERT_NE(inner, nullptr);
  const HWND frame = GetAncestor(inner, GA_ROOTOWNER);
  ASSERT_NE(frame, nullptr);
  ASSERT_NE(frame, inner);
  ShowWindow(frame, SW_MINIMIZE);
  TakeForeground();
  EXPECT_TRUE(NatActivate(app.ProcessId(frame), inner));
  EXPECT_EQ(GetForegroundWindow(), frame);
  EXPECT_FALSE(IsIconic(frame));
}

TEST_F(NatSelectTest, TrackingIdsOfNoEntryActivateNothing) {
  for (unsigned id : {0u, 0xFFFFFFF0u}) {
    EXPECT_FALSE(NatActivate(id)) << id;
    EXPECT_FALSE(NatClose(id)) << id;
  }
}

// An entry tracked by its window is activated through its tracking id; once the tracker follows the
// entry by its file's use instead (the window stopped showing the document while the file stays
// writable and open), the id activates nothing although process and window still run.
TEST_F(NatSelectTest, ATrackedWindowIsActivatedByIdUntilItsEntryFollowsTheLockedFile) {
  QivTest::EmptyDirectories({QivTest::Places().disk});
  ASSERT_TRUE(Registry(kParameters).Write("qivapp", "Class-0-0", AnsiStr("QivSelectFrame")));
  const HANDLE holder =
      CreateFileW(u"D:\\Report.qtrk", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  StandIn app("--close-answer 1 'QivSelectFrame=Report.qtrk'");
  const HWND frame = app.Window();
  ASSERT_NE(frame, nullptr);
  const DWORD pid = app.ProcessId(frame);
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  const unsigned id = NatNewTrackingId();
  QivGuiBase::PtrQueue<HWND__> before;
  NatNotify notify;
  NatInitProcessTableEntry(id, pid, process, "qivapp", "D:\\Report.qtrk", "", "", frame, before, notify, nullptr,
                           nullptr, nullptr, nullptr, nullptr, nullptr, false, true, true, false);
  auto lockedFileMode = [id] {
    bool locked = false;
    NatInternal::WithTrackedEntry(
        id, [](ProcessTableEntry& e, void* context) { *static_cast<bool*>(context) = e.lockedFileMode; }, &locked);
    return locked;
  };
  ASSERT_EQ(NatInternal::TrackedEntryCount(), 1u);
  ASSERT_FALSE(lockedFileMode());
  TakeForeground();
  EXPECT_TRUE(NatActivate(id));
  EXPECT_EQ(GetForegroundWindow(), frame);

  ASSERT_TRUE(app.Command("caption Other - Stand-in"));
  ASSERT_TRUE(WaitFor(lockedFileMode));
  TakeForeground();
  EXPECT_FALSE(NatActivate(id));
  EXPECT_FALSE(NatClose(id));
  EXPECT_EQ(GetForegroundWindow(), own_);
  EXPECT_FALSE(app.Has("close " + Text(frame) + " foreground 1 iconic 0"));
  EXPECT_TRUE(NatActivate(pid, frame));  // the application itself is still there

  CloseHandle(holder);
  EXPECT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 0; }));
}

// A tracking key names the application by the "[pid]" and "[win]" the tracker wrote there; without
// them nothing is touched.
TEST_F(NatSelectTest, ATrackingKeyNamesTheApplicationByWhatTheTrackerWrote) {
  StandIn app("'QivSelectFrame=Report - Stand-in'");
  const HWND frame = app.Window();
  ASSERT_NE(frame, nullptr);
  const DWORD pid = app.ProcessId(frame);
  ASSERT_TRUE(Registry(kKey).CreateKey());
  TakeForeground();
  EXPECT_FALSE(NatActivate(Registry(kKey)));
  EXPECT_FALSE(NatClose(Registry(kKey)));  // the stand-in would close
  EXPECT_FALSE(NatValidate(Registry(kKey)));
  EXPECT_EQ(GetForegroundWindow(), own_);
  EXPECT_TRUE(IsWindow(frame));
  for (const std::string& line : app.Lines()) EXPECT_NE(line.rfind("close ", 0), 0u) << line;

  NatWriteTrackingKey(kKey, pid, frame);
  EXPECT_TRUE(NatValidate(Registry(kKey)));
  EXPECT_TRUE(NatActivate(Registry(kKey)));
  EXPECT_EQ(GetForegroundWindow(), frame);
  EXPECT_TRUE(NatClose(Registry(kKey)));
  EXPECT_EQ(app.Wait(), 0);
  EXPECT_FALSE(NatValidate(Registry(kKey)));
}

TEST_F(NatSelectTest, ValidationChecksTheProcessAgainstTheWindow) {
  StandIn app("'QivSelectFrame=Report - Stand-in'");
  const HWND frame = app.Window();
  ASSERT_NE(frame, nullptr);
  const DWORD pid = app.ProcessId(frame);
  struct Case {
    unsigned long processId;
    HWND window;
    bool valid;
  } cases[] = {
      {0, frame, true},                     // the window's own process
      {pid, frame, true},
      {GetCurrentProcessId(), frame, false},  // a running process that does not own it
      {pid, nullptr, true},
      {0, nullptr, false},
      {GetCurrentProcessId(), own_, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NatValidate(c.processId, c.window), c.valid) << c.processId << " " << Text(c.window);
  ASSERT_TRUE(app.Command("quit", false));
  EXPECT_EQ(app.Wait(), 0);
  EXPECT_FALSE(NatValidate(0, frame));
  EXPECT_FALSE(NatValidate(pid, nullptr));
}

TEST_F(NatSelectTest, AllowingTheForegroundNeedsAProcessThatRuns) {
  StandIn app("'QivSelectFrame=Report - Stand-in'");
  const HWND window = app.Window();
  ASSERT_NE(window, nullptr);
  const DWORD pid = app.ProcessId(window);
  EXPECT_TRUE(NatAllowActivate(pid));
  EXPECT_TRUE(NatAllowActivate(window));
  EXPECT_TRUE(NatAllowActivate(GetCurrentProcessId()));
  EXPECT_FALSE(NatAllowActivate(0));
  EXPECT_FALSE(NatAllowActivate(nullptr));
  // An id beyond 32 bits names no process, not the one its low half names.
  EXPECT_FALSE(NatAllowActivate(0x100000000ul + GetCurrentProcessId()));
  HWND gone = CreateWindowExW(0, u"QivSelectOwn", u"Gone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(NatAllowActivate(gone));
  ASSERT_TRUE(app.Command("quit", false));
  EXPECT_EQ(app.Wait(), 0);
  EXPECT_FALSE(NatAllowActivate(window));
}

}  // namespace
