// The tracker against the stand-in application in a process of its own: tracked starts, what the
// caller hears of them in which order, and the tracking thread's life beside racing insertions.
#include "qiv/gui/gui/native/nattable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "plat/clock.h"
#include "plat/com.h"
#include "plat/file.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "plat/variant.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/system/app.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/standin_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using QivNatTest::WaitFor;
using QivNatTest::WithEarlyRuntime;
using namespace QivGuiGui;

namespace {

const bool g_places = (QivTest::Places(), true);
constexpr const char* kParameters = "HKEY_COMPANY\\Process Parameters";
constexpr const char* kKey = "HKEY_CURRENT_USER\\Software\\NatTableTest";

// Events of the tracker as they are raised, in order.
class Events final : public QivGuiBase::Internal::IEventSink {
 public:
  Events() { previous_ = QivGuiBase::Internal::SetEventSink(this); }
  ~Events() { QivGuiBase::Internal::SetEventSink(previous_); }
  bool ReportEvent(const char* component, DWORD id, const char*, QivGuiBase::ReportEventCategory, QivGuiBase::ReportEventType,
                   const QivGuiBase::Internal::EventField* fields, unsigned count) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::string(component) != "QIVGUI" || id < 2108 || id > 2117) return true;
    std::string window;
    for (unsigned i = 0; i < count; ++i)
      if (std::string(fields[i].name) == "window" && fields[i].text != nullptr) window = fields[i].text;
    ids_.push_back(id);
    windows_.push_back(window);
    return true;
  }
  std::vector<DWORD> Ids() {
    std::lock_guard<std::mutex> hold(lock_);
    return ids_;
  }
  std::string Window(DWORD id) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] == id) return windows_[i];
    return "";
  }

 private:
  IEventSink* previous_;
  std::mutex lock_;
  std::vector<DWORD> ids_;
  std::vector<std::string> windows_;
};

// The callers' target, answering with the test's tracking key.
class Target : public QivNatTest::CommandTarget {
 public:
  Target() { key = u"HKEY_CURRENT_USER\\Software\\NatTableTest"; }
};

class NatTableTest : public QivNatTest::TrackedStartTest {
 protected:
  void SetUp() override {
    TrackedStartTest::SetUp();
    Registry(kKey).RemoveKey();
  }
  void TearDown() override {
    if (HWND other = FindWindowW(u"QivOtherFrame", nullptr)) SendMessageW(other, WM_CLOSE, 0, 0);
    QivNatTest::RemoveStandInType(".qoth", "Nat.Other");
    TrackedStartTest::TearDown();
    // An entry leaves the table before the tracking thread tells its target of the end and lets it
    // go: the targets stay until the last entry has released them.
    EXPECT_TRUE(QivNatTest::WaitFor([this] { return target_.refs == 1 && second_.refs == 1; }));
  }
  Target second_;
  Target target_;  // outlives the entries that call it: TearDown waits for them
};

// An asynchronous start with callbacks and a target: the document window is tracked, two saves
// are seen one by one, and the close ends the entry; the caller hears it all in order.
TEST_F(NatTableTest, AsynchronousStartReportsSavesAndCloseInOrder) {
  Events events;
  Target& target = target_;
  unsigned id = 0;
  NatStatus status = 7;
  const bool started = WithEarlyRuntime([&] {
    return NatExecAndTrack(0, nullptr, "", "D:\\Report.qtrk", "", &status, nullptr, nullptr, nullptr, Closed, Saved,
                           &target, &id);
  });
  ASSERT_TRUE(started);
  EXPECT_EQ(status, kNatStarted);
  EXPECT_NE(id, 0u);
  ASSERT_TRUE(WaitFor([&] {
    const auto c = target.Commands();
    return !c.empty() && c.back() == kNatCommandInserted;
  }));
  HWND frame = Frame();
  ASSERT_NE(frame, nullptr);
  // Saves are told apart by the second of their modification time.
  Sleep(1100);
  Save("first");
  ASSERT_TRUE(WaitFor([] { return saved_ == 1; })) << ::testing::PrintToString(events.Ids());
  Sleep(1100);
  Save("second");
  ASSERT_TRUE(WaitFor([] { return saved_ == 2; }));
  EXPECT_EQ(SendMessageW(frame, WM_CLOSE, 0, 0), 0);
  ASSERT_TRUE(WaitFor([] { return closed_ != 0; }));
  EXPECT_EQ(closed_, id);
  ASSERT_TRUE(WaitFor([&] { return target.Commands().back() == kNatCommandEnded; }));

  const std::vector<DWORD> ids = events.Ids();
  EXPECT_EQ(ids, (std::vector<DWORD>{2113, 2117, 2108, 2108, 2110}));
  EXPECT_EQ(events.Window(2117), "QivTrackFrame");
  EXPECT_EQ(events.Window(2110), "QivTrackFrame");
  EXPECT_EQ(saved_, 2u);

  const std::vector<DWORD> c = target.Commands();
  std::lock_guard<std::mutex> hold(target.lock);
  ASSERT_GE(c.size(), 6u);
  EXPECT_EQ(c.front(), kNatCommandMaximum);
  size_t i = 1;
  while (i < c.size() && c[i] == kNatCommandProgress) ++i;
  EXPECT_GT(i, 1u);
  EXPECT_EQ(std::vector<DWORD>(c.begin() + static_cast<long>(i), c.end()),
            (std::vector<DWORD>{kNatCommandInserted, kNatCommandSaved, kNatCommandSaved, kNatCommandEnded}));
  // The key is written after command 1 and deleted after command 45.
  EXPECT_FALSE(target.keyed[i]);
  EXPECT_TRUE(target.keyed[i + 1]);
  EXPECT_TRUE(target.keyed.back());
  // The tracking thread deletes the key once command 45 has returned, so it may still be there the
  // moment the command arrives.
  unsigned long pid = 0;
  HWND__* window = nullptr;
  EXPECT_TRUE(WaitFor([&] {
    pid = 0;
    NatReadTrackingKey(kKey, pid, window);
    return pid == 0;
  })) << pid;
  // The thread lets go of its reference to the target after the key, so that too may come a moment
  // after the command.
  EXPECT_TRUE(WaitFor([&] { return target.refs == 1u; })) << target.refs;
}

// A synchronous start returns only once the window was closed; status 4 deletes the document after
// the close and comes back as 0.
TEST_F(NatTableTest, SynchronousStartReturnsAfterTheCloseAndDeletesOnRequest) {
  NatStatus status = kNatExclusive;
  unsigned id = 0;
  bool result = false;
  QivGuiBase::Condition stop;
  EXPECT_TRUE(WaitingStartEndsWithTheClose([&] {
    result = NatExecAndTrack(0, nullptr, "", "D:\\Report.qtrk", "", &status, &stop, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &id);
  }));
  EXPECT_TRUE(result);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(status, kNatStarted);
  // The document goes with the entry, just after the start was told of the close.
  EXPECT_TRUE(WaitFor([this] { return !std::ifstream(host_).good(); }));
}

// Without a tracking thread (thread creation fails) a synchronous start's own wait runs the passes.
TEST_F(NatTableTest, SynchronousStartReturnsWithoutATrackingThread) {
  ASSERT_TRUE(WaitFor([] { return !NatInternal::TrackingThreadRunning(); }));
  const unsigned starts = NatInternal::TrackingThreadStarts();
  QivGuiBase::Condition stop;
  unsigned id = 0;
  bool result = false;
  // The switch goes on once the program runs, just before the table would start its thread; passes
  // of the wait keep the live window.
  auto fail = [](void*, unsigned long, HWND__*) { QivPlat::SetThreadCreationFails(true); };
  EXPECT_TRUE(WaitingStartEndsWithTheClose(
      [&] {
        result = NatExecAndTrack(0, nullptr, "", "D:\\Report.qtrk", "", nullptr, &stop, fail, nullptr, nullptr,
                                 nullptr, nullptr, &id);
      },
      1500));
  QivPlat::SetThreadCreationFails(false);
  EXPECT_TRUE(result);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(NatInternal::TrackingThreadStarts(), starts);
  EXPECT_EQ(NatInternal::TrackedEntryCount(), 0u);
}

// A start that left neither process nor window follows its document's use: it ends only once the
// program holding the document lets it go, not at the first look at a process it never had.
TEST_F(NatTableTest, AnEntryWithoutProcessOrWindowEndsWhenTheDocumentIsFree) {
  struct Case {
    bool held;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    closedCount_ = 0;
    // The application that a shell start reached, in a process of its own, holding the document open
    // for writing.
    std::optional<QivNatTest::StandIn> holder;
    if (c.held) {
      holder.emplace("--document 'D:\\Report.qtrk' 'QivHolderFrame=Holder'");
      ASSERT_EQ(holder->Windows(1).size(), 1u);
      ASSERT_TRUE(holder->Command("lock"));
    }
    // No window patterns and short searches: the application shows no window for it.
    Registry(kParameters).RemoveKey();
    for (const char* name : {"WaitCount", "MainWaitCount", "SecureWaitCount"})
      ASSERT_TRUE(Registry(kParameters).Write("qivapp", name, AnsiStr("1")));
    QivGuiBase::PtrQueue<HWND__> before;
    NatNotify notify;
    unsigned long pid = 0;
    HWND__* none = nullptr;
    notify.ReadParameters(pid, none, "qivapp");
    NatInitProcessTableEntry(NatNewTrackingId(), 0, nullptr, "qivapp", "D:\\Report.qtrk", "", "", nullptr, before,
                             notify, nullptr, nullptr, nullptr, Closed, nullptr, nullptr, false, true, true, false);
    if (c.held) {
      Sleep(4000);  // several passes with in-use checks
      EXPECT_EQ(closedCount_, 0u);
      ASSERT_TRUE(holder->Command("unlock"));
    }
    EXPECT_TRUE(WaitFor([] { return closedCount_ == 1; })) << c.held;
  }
}

// A cancel answered to the progress ends the window searches; the entry is still inserted and
// follows the process alone.
TEST_F(NatTableTest, ACancelledPreparationStillInsertsTheEntry) {
  Events events;
  target_.cancelAt = kNatCommandProgress;
  unsigned id = 0;
  ASSERT_TRUE(WithEarlyRuntime([&] {
    return NatExecAndTrack(0, nullptr, "", "D:\\Report.qtrk", "", nullptr, nullptr, nullptr, nullptr, Closed, nullptr,
                           &target_, &id);
  }));
  ASSERT_TRUE(WaitFor([&] { return target_.Commands().back() == kNatCommandInserted; }));
  const std::vector<DWORD> commands = target_.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), kNatCommandProgress), 1);
  EXPECT_EQ(events.Ids(), (std::vector<DWORD>{2116}));
  HWND frame = Frame();
  ASSERT_NE(frame, nullptr);
  SendMessageW(frame, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitFor([&] { return closed_ == id; }));
  EXPECT_EQ(events.Ids(), (std::vector<DWORD>{2116, 2110}));
}

// Two asynchronous starts with a target: the second program starts only once the first
// preparation has left the window-snapshot gate.
TEST_F(NatTableTest, ASecondStartWaitsAtTheGateUntilTheFirstPreparationEnds) {
  std::ofstream(QivTest::Places().disk + "/Other.qoth") << "other\n";
  ASSERT_TRUE(QivNatTest::RegisterStandInType(".qoth", "Nat.Other", "qivother", "QivOtherFrame"));
  // Without a tracking key of its own: the first start's key would make it attach to that program.
  Target& second = second_;
  second.key.clear();
  target_.holdProgress = true;
  unsigned first = 0, next = 0;
  ASSERT_TRUE(WithEarlyRuntime([&] {
    return NatExecAndTrack(0, nullptr, "", "D:\\Report.qtrk", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &target_, &first);
  }));
  ASSERT_NE(Frame(), nullptr);
  std::atomic<bool> returned{false};
  std::optional<QivNatTest::EarlyRuntime> early(std::in_place);
  std::thread starter([&] {
    NatExecAndTrack(0, nullptr, "", "D:\\Other.qoth", "", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &second,
                    &next);
    returned = true;
  });
  Sleep(1500);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(second.Commands().empty());  // not even its command 25: the program did not start
  EXPECT_EQ(FindWindowW(u"QivOtherFrame", nullptr), nullptr);
  target_.holdProgress = false;
  starter.join();
  early.reset();
  EXPECT_TRUE(returned);
  EXPECT_NE(next, 0u);
  HWND other = nullptr;
  EXPECT_TRUE(WaitFor([&] { return (other = FindWindowW(u"QivOtherFrame", nullptr)) != nullptr; }));
  ASSERT_TRUE(WaitFor([&] { return second.Commands().back() == kNatCommandInserted; }));
  for (HWND frame : {FindWindowW(u"QivTrackFrame", nullptr), other})
    if (frame != nullptr) SendMessageW(frame, WM_CLOSE, 0, 0);
  EXPECT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 0; }));
}

// The tracker's threads live on a little after they last told their caller: the wait for them
// outlasts their ends. Each thread that tells the target gets an end handler that holds its end up
// (real time, which the layer's clock does not drive).
std::atomic<unsigned> g_trackerEnds{0};
void SlowTrackerEnd() {
  usleep(200000);
  ++g_trackerEnds;
}

class EndHoldingTarget final : public Target {
 public:
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD option, VARIANT* in, VARIANT* out) override {
    {
      std::lock_guard<std::mutex> hold(threadsLock_);
      const DWORD self = GetCurrentThreadId();
      if (self != owner_ && std::find(threads_.begin(), threads_.end(), self) == threads_.end()) {
        threads_.push_back(self);
        QivGuiBase::SetThreadExitHandler(&SlowTrackerEnd);
      }
    }
    return Target::Exec(group, command, option, in, out);
  }
  size_t Threads() {
    std::lock_guard<std::mutex> hold(threadsLock_);
    return threads_.size();
  }

 private:
  const DWORD owner_ = GetCurrentThreadId();
  std::mutex threadsLock_;
  std::vector<DWORD> threads_;
};

TEST_F(NatTableTest, TheWaitForTheTrackersThreadsOutlastsTheirEnds) {
  g_trackerEnds = 0;
  EndHoldingTarget target;
  {
    QivGuiBase::PtrQueue<HWND__> before;
    NatNotify notify(&target);
    // A preparation thread inserts the entry (no configuration id, no process); the tracking thread
    // ends it in its first pass.
    NatInitProcessTableEntry(NatNewTrackingId(), 0, nullptr, "", "", "", "", nullptr, before, notify, nullptr,
                             nullptr, nullptr, nullptr, nullptr, &target, false, false, false, false);
  }
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<DWORD> commands = target.Commands();
    return !commands.empty() && commands.back() == kNatCommandEnded;
  }));
  ASSERT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 0; }));
  NatInternal::AwaitTrackerThreads();
  EXPECT_EQ(target.Threads(), 2u);  // the preparation thread and the tracking thread
  EXPECT_EQ(g_trackerEnds.load(), 2u);
  EXPECT_EQ(target.refs, 1u);
}

// Insertions racing the pass that removes the last entry never leave two tracking threads running.
TEST_F(NatTableTest, RacingInsertionsNeverMakeTwoTrackingThreads) {
  std::vector<std::thread> inserters;
  for (unsigned t = 0; t < 6; ++t) {
    inserters.emplace_back([t] {
      for (unsigned round = 0; round < 12; ++round) {
        QivGuiBase::PtrQueue<HWND__> before;
        NatNotify notify;
        // No configuration id and no process: the entry ends in the first pass.
        NatInitProcessTableEntry(NatNewTrackingId(), 0, nullptr, "", "", "", "", nullptr, before, notify, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, false, true, true, false);
        Sleep(150 + 37 * t + 11 * round);
      }
    });
  }
  for (std::thread& t : inserters) t.join();
  EXPECT_TRUE(WaitFor([] { return NatInternal::TrackedEntryCount() == 0 && !NatInternal::TrackingThreadRunning(); }));
  EXPECT_EQ(NatInternal::TrackingThreadPeak(), 1u);
}

}  // namespace
