// The tracked start and attach forms against the stand-in application in a process of its own: what
// each form hands the tracker, what the caller hears and when the synchronous forms return.
#include "qiv/gui/gui/native/natexec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/standin_test.h"
#include "qiv/gui/gui/native/traced_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivNatTest::WaitFor;
using namespace QivGuiGui;

namespace {

const bool g_places = (QivTest::Places(), true);

class NatExecTest : public QivNatTest::TrackedStartTest {
 protected:
  static void Write(const char* path, const char* name, const std::string& value) {
    ASSERT_TRUE(QivGuiBase::RegWriteStr(path, nullptr, name, value.c_str())) << path;
  }
  // The tracker's events (2108 to 2117) in the event log after the first `from` of them, by number.
  static std::vector<unsigned> LoggedTrackerEvents(size_t from = 0) {
    const std::string mark = "\"message\":\"QIVGUI-0";
    const std::vector<std::string> lines = QivNatTest::LoggedEvents(mark);
    std::vector<unsigned> ids;
    for (const std::string& line : lines) {
      const unsigned id = static_cast<unsigned>(std::stoul(line.substr(line.find(mark) + mark.size(), 4)));
      if (id >= 2108 && id <= 2117) ids.push_back(id);
    }
    ids.erase(ids.begin(), ids.begin() + static_cast<long>(from < ids.size() ? from : ids.size()));
    return ids;
  }
  QivNatTest::CommandTarget target_;
};

// Both callback forms: the close is told with the tracking id; saves only to a form that has a save
// callback. The event log holds the application and document windows' events, the saves and the
// close as JSON lines in that order.
TEST_F(NatExecTest, AsynchronousFormsReportTheCloseAndTheSavesTheyHaveCallbacksFor) {
  struct Case {
    const char* name;
    bool withSaved;
    std::vector<unsigned> events;
  } cases[] = {{"close and save callbacks", true, {2113, 2117, 2108, 2108, 2110}},
               {"one callback", false, {2113, 2117, 2110}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed_ = 0;
    saved_ = 0;
    const size_t logged = LoggedTrackerEvents().size();
    unsigned id = 0;
    NatStatus status = 7;
    bool started;
    {
      QivNatTest::EarlyRuntime early;
      started = c.withSaved ? NatExecAsync("", "D:\\Report.qtrk", "", &status, Closed, Saved, &id)
                            : NatExecAsync("", "D:\\Report.qtrk", Closed, &id);
    }
    ASSERT_TRUE(started);
    EXPECT_NE(id, 0u);
    if (c.withSaved) {
      EXPECT_EQ(status, kNatStarted);
    }
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 1; }));
    // Saves are told apart by the second of their modification time.
    Sleep(1100);
    Save("first");
    if (c.withSaved) {
      ASSERT_TRUE(WaitFor([] { return saved_ == 1; }));
    }
    Sleep(1100);
    Save("second");
    if (c.withSaved) {
      ASSERT_TRUE(WaitFor([] { return saved_ == 2; }));
    } else {
      Sleep(2500);  // passes that see both saves
    }
    EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
    ASSERT_TRUE(WaitFor([] { return closed_ != 0; }));
    EXPECT_EQ(closed_, id);
    EXPECT_EQ(saved_, c.withSaved ? 2u : 0u);
    ASSERT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 0; }));
    EXPECT_EQ(LoggedTrackerEvents(logged), c.events);
  }
}

// The synchronous forms return only after the close: with status 4 the document goes after it, and
// with thread creation failing the wait runs the passes itself.
TEST_F(NatExecTest, SynchronousFormsReturnOnlyAfterTheClose) {
  struct Case {
    const char* name;
    bool failThreads;
  } cases[] = {{"exclusive start", false}, {"no tracking thread", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(host_) << "draft\n";
    NatStatus status = kNatExclusive;
    bool result = false;
    // Thread creation fails from the moment the program runs, before the table starts its thread.
    auto fail = [](void*, unsigned long, HWND__*) { QivPlat::SetThreadCreationFails(true); };
    EXPECT_TRUE(WaitingStartEndsWithTheClose([&] {
      result = c.failThreads ? NatExecSync("", "D:\\Report.qtrk", "", &status, fail, nullptr)
                             : NatExecSync("", "D:\\Report.qtrk", "", &status);
    }));
    QivPlat::SetThreadCreationFails(false);
    EXPECT_TRUE(result);
    EXPECT_EQ(status, kNatStarted);
    EXPECT_TRUE(WaitFor([this] { return !std::ifstream(host_).good(); }));
  }
}

// The 8-bit form reads its texts in the ANSI code page: "\xe4" is the "ä" of the document's name.
TEST_F(NatExecTest, TheAnsiFormOpensTheDocumentItsCodePageNames) {
  const std::string name = QivTest::Places().disk + "/Bericht-\xc3\xa4.qtrk";
  std::ofstream(name) << "draft\n";
  int result = 0;
  std::optional<QivNatTest::EarlyRuntime> early(std::in_place);
  std::thread starter([&] { result = NatExecSyncA(nullptr, "D:\\Bericht-\xe4.qtrk", nullptr); });
  HWND frame = Frame();
  early.reset();
  // The window is found as soon as it exists, before its caption is set and before the start has
  // tracked it: a close sent then ends the program while the start still looks for its window.
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 1; }));
  char16_t caption[128] = {};
  GetWindowTextW(frame, caption, 128);
  EXPECT_EQ(std::u16string(caption), u"D:\\Bericht-\u00e4.qtrk - Stand-in");
  SendMessageW(frame, WM_CLOSE, 0, 0);
  starter.join();
  EXPECT_EQ(result, 1);
}

// With a title, the stand-in's window is found by the title it shows, which names no file.
TEST_F(NatExecTest, ATitledTrackFindsTheWindowThatShowsTheTitle) {
  Write("HKEY_CLASSES_ROOT\\Nat.Track\\shell\\open\\command", nullptr,
        "D:\\qivapp.exe --document \"%1\" \"QivTrackFrame=Quarterly figures\"");
  const size_t logged = LoggedTrackerEvents().size();
  bool started;
  {
    QivNatTest::EarlyRuntime early;
    started = NatTrack("D:\\Report.qtrk", "Quarterly figures", "", &target_);
  }
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitFor([this] {
    const auto c = target_.Commands();
    return !c.empty() && c.back() == kNatCommandInserted;
  })) << ::testing::PrintToString(target_.Commands()) << ::testing::PrintToString(LoggedTrackerEvents(logged));
  HWND frame = Frame();
  ASSERT_NE(frame, nullptr);
  SendMessageW(frame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([this] { return target_.Commands().back() == kNatCommandEnded; }));
  EXPECT_EQ(LoggedTrackerEvents(logged), (std::vector<unsigned>{2113, 2117, 2110}));
}

// Attaching to a stand-in that already runs starts nothing and ends with that program's window.
TEST_F(NatExecTest, AttachingFollowsTheRunningProgramWithoutStartingOne) {
  struct Case {
    const char* name;
    bool sync;
  } cases[] = {{"waiting", true}, {"with a callback", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed_ = 0;
    PROCESS_INFORMATION info{};
    {
      QivNatTest::EarlyRuntime early;
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      std::u16string line = u"D:\\qivapp.exe --document D:\\Report.qtrk \"QivTrackFrame=D:\\Report.qtrk - Stand-in\"";
      ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    }
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    std::atomic<bool> returned{false};
    bool result = false;
    unsigned id = 0;
    std::thread tracker([&] {
      result = c.sync ? NatAttachSync(info.dwProcessId, frame, "", "D:\\Report.qtrk")
                      : NatAttachAsync(info.dwProcessId, frame, "", "D:\\Report.qtrk", Closed, &id);
      returned = true;
    });
    ASSERT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 1; }));
    if (c.sync) {
      Sleep(1500);
      EXPECT_FALSE(returned);
    } else {
      tracker.join();
    }
    EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
    if (c.sync) tracker.join();
    EXPECT_TRUE(result);
    if (!c.sync) {
      EXPECT_TRUE(WaitFor([&] { return closed_ == id && id != 0; }));
    }
    EXPECT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 0; }));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(FindWindowW(u"QivTrackFrame", nullptr), nullptr);  // no second instance was started
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
}

}  // namespace
