// Watched locks: the long-hold report against the thresholds on the hand-moved clock, re-entry, the
// statistics per lock and per site, contention as telemetry sees it, and the timing-data list.

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/diagnostics/lockwait_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/eventsink.h"

using namespace QivGuiBase;

namespace {

using Field = QivTest::RecordedField;
using Event = QivTest::RecordedEvent;

// Reports are raised on whichever thread leaves a lock, so the mutex guards the event list against
// several threads at once.
class Sink final : public Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                   ReportEventType type, const Internal::EventField* fields, unsigned count) override {
    Event e = QivTest::RecordEvent(component, id, message, category, type, fields, count);
    std::lock_guard<std::mutex> hold(lock);
    events.push_back(e);
    return true;
  }
  // The long-hold reports of one lock.
  std::vector<Event> Reports(const std::string& lockName) {
    // The sink catches events of other locks and of other kinds as well; matching id 500 and the
    // lock's name leaves just the reports a test asks about, which is why the tests give their
    // locks distinct names.
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Event> found;
    for (const Event& e : events) {
      const Field* name = e.Find("lockname");
      if (e.id == 500 && name != nullptr && name->text == lockName) found.push_back(e);
    }
    return found;
  }
  std::mutex lock;
  std::vector<Event> events;
};

// Each test runs on the hand-moved clock with the events caught.
class LockWatch : public ::testing::Test {
 protected:
  // Runs before the test body creates its locks, so both ends of each hold there are read from the
  // hand-moved clock and durations come out exact.
  void SetUp() override {
    QivPlat::ManualClock::Install();
    previous_ = Internal::SetEventSink(&sink_);
  }
  void TearDown() override {
    // The sink is a member of the fixture, so the previous one must be back in place before this
    // object is destroyed.
    Internal::SetEventSink(previous_);
    QivPlat::ManualClock::Uninstall();
  }
  Sink sink_;

 private:
  Internal::IEventSink* previous_ = nullptr;
};

TEST_F(LockWatch, AHoldAboveTheShortThresholdIsReportedOnceAndOneAtItIsNot) {
  // The cases below are built around the default of 300. Another value in force would make them
  // meaningless, so the test stops here.
  ASSERT_EQ(LockInfo::GetShortCriticalSectionThreshold(), 300u);
  struct Case {
    unsigned holdMs;
    bool reported;
  } cases[] = {{299, false}, {300, false}, {301, true}, {1000, true}};
  // A new lock with its own name for each case, so the count of reports covers a single hold.
  for (const Case& c : cases) {
    const std::string name = "HoldLock" + std::to_string(c.holdMs);
    TimedCriticalSection lock(AnsiStr(name.c_str()), true);
    lock.Enter("Site A", CriticalSectionShort);
    QivPlat::ManualClock::AdvanceMilliseconds(c.holdMs);
    lock.Leave();
    std::vector<Event> reports = sink_.Reports(name);
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u) << c.holdMs;
    // The duration is recorded whether or not the hold was reported.
    EXPECT_EQ(lock.GetLastHoldDuration(), static_cast<long long>(c.holdMs));
    if (!c.reported) continue;
    const Event& e = reports[0];
    EXPECT_EQ(e.component, "QIVGUI");
    EXPECT_EQ(e.message, "Lock duration exceeded threshold");
    EXPECT_EQ(e.category, ReportCategoryPerformance);
    EXPECT_EQ(e.type, ReportEventInformation);
    ASSERT_EQ(e.fields.size(), 4u);
    EXPECT_EQ(e.fields[0].name, "lockname");
    EXPECT_EQ(e.fields[1].name, "locksite");
    EXPECT_EQ(e.fields[1].text, "Site A");
    EXPECT_EQ(e.fields[2].name, "calltime_ms");
    EXPECT_FALSE(e.fields[2].isText);
    EXPECT_EQ(e.fields[2].value, static_cast<long long>(c.holdMs));
    EXPECT_EQ(e.fields[3].name, "threshold_ms");
    EXPECT_EQ(e.fields[3].value, 300);
  }
}

// Checks both sides of the medium and unknown limits, 3000 against 3001 and 29999 against 30001,
// and one hold just over the long limit. The threshold carried by the report shows which class was
// applied.
TEST_F(LockWatch, TheSizeClassChoosesTheThreshold) {
  struct Case {
    CriticalSectionSize size;
    unsigned holdMs;
    long long threshold;  // 0: no report
  } cases[] = {{CriticalSectionMedium, 3000, 0},
               {CriticalSectionMedium, 3001, 3000},
               {CriticalSectionLong, 30001, 30000},
               {CriticalSectionUnknown, 29999, 0},
               {CriticalSectionUnknown, 30001, 30000}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "SizeLock" + std::to_string(n++);
    TimedCriticalSection lock(AnsiStr(name.c_str()), true);
    lock.Enter("s", c.size);
    QivPlat::ManualClock::AdvanceMilliseconds(c.holdMs);
    lock.Leave();
    std::vector<Event> reports = sink_.Reports(name);
    ASSERT_EQ(reports.size(), c.threshold != 0 ? 1u : 0u) << name;
    if (c.threshold != 0) {
      EXPECT_EQ(reports[0].Find("threshold_ms")->value, c.threshold);
    }
  }
}

// Each stretch of 200 ms is below the short limit of 300, but together they make 400. A report
// therefore appears only if the hold is measured from the outer Enter to the outer Leave.
TEST_F(LockWatch, AReenteredLockReportsOnceForTheOutermostHold) {
  TimedCriticalSection lock("ReentryLock", true);
  lock.Enter("outer", CriticalSectionShort);
  QivPlat::ManualClock::AdvanceMilliseconds(200);
  lock.Enter("inner", CriticalSectionShort);
  EXPECT_EQ(lock.GetRecursionCount(), 2u);
  QivPlat::ManualClock::AdvanceMilliseconds(200);
  lock.Leave();
  // The inner Leave only lowers the count from 2 to 1, so this thread is still the owner.
  EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
  EXPECT_TRUE(sink_.Reports("ReentryLock").empty()) << "the inner Leave ends no hold";
  lock.Leave();
  EXPECT_EQ(lock.Owner(), 0u);
  std::vector<Event> reports = sink_.Reports("ReentryLock");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Find("calltime_ms")->value, 400);
  EXPECT_EQ(reports[0].Find("locksite")->text, "outer");
  EXPECT_EQ(lock.GetHolds(), 1);
  // The statistics are in ticks, and the hand-moved clock gives 1,000,000 of them per millisecond.
  EXPECT_EQ(lock.GetHoldTime(), 400 * 1000000ll);
  EXPECT_EQ(lock.GetLastSite().GetStr(), std::string("outer")) << "the re-entry is no new holder";
}

// An empty site makes Enter skip GetLockSite, so currentSite_ stays null and Leave puts "Unknown"
// into the report.
TEST_F(LockWatch, AnEmptySiteKeepsNoRecordAndIsReportedAsUnknown) {
  TimedCriticalSection lock("NoSiteLock", true);
  lock.Enter("", CriticalSectionShort);
  QivPlat::ManualClock::AdvanceMilliseconds(301);
  lock.Leave();
  std::vector<Event> reports = sink_.Reports("NoSiteLock");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Find("locksite")->text, "Unknown");
  EXPECT_TRUE(lock.GetLockSites().IsEmpty());
  EXPECT_EQ(lock.GetHolds(), 1) << "the lock's own statistics are kept";
}

TEST_F(LockWatch, StatisticsPerSiteResetKeepsTheRecordsAndSitesListInDescendingOrder) {
  TimedCriticalSection lock("SiteLock", true);
  // Three holds of 10 ms under the long class, far below its limit. A comes twice, so its record
  // must reach 2 holds and 20 ms while the lock itself counts 3.
  for (const char* site : {"A", "B", "A"}) {
    lock.Enter(site, CriticalSectionLong);
    QivPlat::ManualClock::AdvanceMilliseconds(10);
    lock.Leave();
  }
  // The record exists already, so this finds it and creates nothing.
  LockSiteInfo* a = lock.GetLockSite("A");
  LockSiteInfo* b = lock.GetLockSite("B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->GetHolds(), 2);
  EXPECT_EQ(a->GetHoldTime(), 20 * 1000000ll);
  EXPECT_EQ(b->GetHolds(), 1);
  EXPECT_EQ(lock.GetHolds(), 3);

  PtrQueue<LockSiteInfo> sites = lock.GetLockSites();
  ASSERT_EQ(sites.GetCount(), 2u);
  // B stands before A because GetLockSites puts each record in front while it walks the names
  // upwards.
  EXPECT_EQ(sites.GetFirst()->value, b);
  EXPECT_EQ(sites.GetFirst()->next->value, a);

  lock.Reset();
  EXPECT_EQ(lock.GetHolds(), 0);
  EXPECT_EQ(lock.GetHoldTime(), 0);
  EXPECT_EQ(lock.GetLockSite("A"), a) << "the record stays";
  EXPECT_EQ(a->GetHolds(), 0);
  EXPECT_EQ(a->GetHoldTime(), 0);
  EXPECT_EQ(lock.GetLockSites().GetCount(), 2u);
}

TEST_F(LockWatch, WithTimingOffNothingIsCountedAndOnlyASetThresholdIsChecked) {
  TimedCriticalSection lock("UntimedLock", false);
  lock.Enter("x", CriticalSectionShort);
  QivPlat::ManualClock::AdvanceMilliseconds(400);
  lock.Leave();
  // threshold_ starts at 0 and an untimed Enter leaves it alone, so 400 ms under the short class
  // goes unreported.
  EXPECT_TRUE(sink_.Reports("UntimedLock").empty()) << "the size class does not set the threshold";
  EXPECT_EQ(lock.GetHolds(), 0);
  EXPECT_TRUE(lock.GetLockSites().IsEmpty());
  EXPECT_EQ(lock.GetLastHoldDuration(), 400) << "the hold is still measured";

  // With timing off, a threshold set by hand is the one that Leave compares: 150 ms is above 100,
  // and the report carries 100, not the short class's 300.
  lock.SetCallTimeThreshold(100ull);
  lock.Enter("x", CriticalSectionShort);
  QivPlat::ManualClock::AdvanceMilliseconds(150);
  lock.Leave();
  std::vector<Event> reports = sink_.Reports("UntimedLock");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Find("threshold_ms")->value, 100);
  // An untimed Enter sets no current site, so the name "x" does not reach the report.
  EXPECT_EQ(reports[0].Find("locksite")->text, "Unknown");

  lock.SetCallTimeThreshold(CriticalSectionMedium);
  // The report above had reset the threshold to 0, so 3000 can only come from the medium class.
  EXPECT_EQ(lock.GetCallTimeThreshold(), 3000u);
  lock.SetCallTimeThreshold(static_cast<CriticalSectionSize>(7));
  EXPECT_EQ(lock.GetCallTimeThreshold(), 3000u) << "a value outside the classes changes nothing";
}

TEST_F(LockWatch, ALeaveByAThreadThatDoesNotHoldTheLockChangesNothing) {
  TimedCriticalSection lock("ForeignLeaveLock", true);
  // The owner is 0, which is no thread's id, so Leave returns before it touches the section.
  lock.Leave();  // not held at all
  EXPECT_EQ(lock.Owner(), 0u);
  lock.Enter("owner", CriticalSectionShort);
  // Were the foreign Leave accepted, the count would fall from 1 to 0 and the section would be
  // released under its owner.
  std::thread other([&] { lock.Leave(); });
  other.join();
  EXPECT_EQ(lock.Owner(), GetCurrentThreadId());
  EXPECT_EQ(lock.GetRecursionCount(), 1u);
  lock.Leave();
  EXPECT_EQ(lock.Owner(), 0u);
}

// ---- contention -----------------------------------------------------------------------------------

struct SeenWait {
  // The names are copied into strings because the event only points at the lock's own text, and
  // Enter overwrites lastSite_ right after the second event.
  unsigned id, level, flags;
  std::string lock, site, lastSite;
  // Tells a null last site from an empty one, which look the same once copied into a string.
  bool hasLastSite;
  long long lastHoldMs;
};

std::mutex g_waitLock;
std::vector<SeenWait> g_waits;
// Set by the test before its waiter starts, and fulfilled by the first event with flags 1.
std::promise<void>* g_waiting = nullptr;

void RecordWait(const Internal::LockWaitEvent& e) {
  std::lock_guard<std::mutex> hold(g_waitLock);
  g_waits.push_back({e.id, e.level, e.flags, e.lockName, e.siteName, e.lastHolderSite ? e.lastHolderSite : "",
                     e.lastHolderSite != nullptr, e.lastHoldMs});
  if (e.flags == 1 && g_waiting != nullptr) {
    g_waiting->set_value();
    // Cleared after use, since setting the value of a promise a second time throws.
    g_waiting = nullptr;
  }
}

TEST_F(LockWatch, AWaitReachesTelemetryWithItsFlagsAndIsCounted) {
  // Both branches of Enter must send the same two events; only the timed one may count the wait.
  for (bool timing : {true, false}) {
    const std::string name = timing ? "ContendedTimed" : "ContendedUntimed";
    TimedCriticalSection lock(AnsiStr(name.c_str()), timing);
    g_waits.clear();
    std::promise<void> waiting;
    g_waiting = &waiting;
    Internal::LockWaitTelemetry before = Internal::SetLockWaitTelemetry(&RecordWait);

    lock.Enter("holder", CriticalSectionShort);
    std::thread waiter([&] {
      lock.Enter("waiter", CriticalSectionShort);
      lock.Leave();
    });
    // The first event is fired after the waiter's attempt has failed and, with timing on, after it
    // has read its start time. Moving the clock only now makes the wait exactly 7 ms.
    waiting.get_future().wait();  // the waiter has found the lock held
    QivPlat::ManualClock::AdvanceMilliseconds(7);
    lock.Leave();
    waiter.join();
    // Restored only after the join, so the waiter's second event still goes to RecordWait.
    Internal::SetLockWaitTelemetry(before);

    std::lock_guard<std::mutex> hold(g_waitLock);
    ASSERT_EQ(g_waits.size(), 2u) << name;
    const SeenWait& first = g_waits[0];
    EXPECT_EQ(first.id, 100u);
    EXPECT_EQ(first.level, 60u);
    EXPECT_EQ(first.flags, 1u);
    EXPECT_EQ(first.lock, name);
    EXPECT_EQ(first.site, "waiter");
    EXPECT_FALSE(first.hasLastSite);
    const SeenWait& second = g_waits[1];
    EXPECT_EQ(second.flags, 2u);
    EXPECT_EQ(second.site, "waiter");
    EXPECT_EQ(second.lastSite, "holder");
    // The clock moved only once during the hold, so the holder's time and the waiter's time are
    // both 7 ms.
    EXPECT_EQ(second.lastHoldMs, 7);
    if (timing) {
      EXPECT_EQ(lock.GetWaits(), 1);
      EXPECT_EQ(lock.GetWaitTime(), 7 * 1000000ll);
      EXPECT_EQ(lock.GetLockSite("waiter")->GetWaits(), 1);
      // The holder got the lock at its first attempt, so its record exists but counts no wait.
      EXPECT_EQ(lock.GetLockSite("holder")->GetWaits(), 0);
    } else {
      EXPECT_EQ(lock.GetWaits(), 0);
    }
  }
}

TEST_F(LockWatch, WithoutTelemetryAWaitIsOnlyCounted) {
  TimedCriticalSection lock("QuietLock", true);
  lock.Enter("holder", CriticalSectionShort);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    lock.Enter("waiter", CriticalSectionShort);
    lock.Leave();
    done = true;
  });
  // The waiter may or may not have reached the lock yet; either way it must get through.
  lock.Leave();
  waiter.join();
  EXPECT_TRUE(done);
  // 1 if the waiter arrived before the Leave, 0 if it came later; the scheduler decides.
  EXPECT_LE(lock.GetWaits(), 1);
}

TEST_F(LockWatch, EachSiteGetsOneRecordWhenThreadsRace) {
  TimedCriticalSection lock("RaceLock", true);
  // Each thread writes its own slot, so the array needs no lock; the joins make the results
  // visible to this thread.
  LockSiteInfo* seen[8] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = lock.GetLockSite("shared"); });
  for (std::thread& t : threads) t.join();
  for (LockSiteInfo* s : seen) EXPECT_EQ(s, seen[0]);
  // Whichever thread takes the list's lock first creates the record, and the other seven find it.
  EXPECT_EQ(lock.GetLockSites().GetCount(), 1u);
}

// ---- the timing-data list -------------------------------------------------------------------------

bool Listed(const LockInfo* info) {
  // Only addresses are compared and the argument is never dereferenced, so the function can be
  // asked about a lock that has already been destroyed.
  EnterTimingData();
  bool found = false;
  for (PtrNode<LockInfo>* node = GetTimingData().GetFirst(); node != nullptr; node = node->next)
    if (node->value == info) found = true;
  LeaveTimingData();
  return found;
}

TEST_F(LockWatch, EveryLockIsListedForItsLifeAndTheListSwitchesAndResetsThemAll) {
  const LockInfo* gone = nullptr;
  {
    TimedCriticalSection lock("ListedLock", true);
    gone = &lock;
    EXPECT_TRUE(Listed(&lock));
    lock.Enter("site", CriticalSectionShort);
    lock.Leave();
    EXPECT_EQ(lock.GetHolds(), 1);

    ResetTimingData();
    EXPECT_EQ(lock.GetHolds(), 0);
    EXPECT_EQ(lock.GetLockSite("site")->GetHolds(), 0);

    EnableTimingData(false);
    EXPECT_FALSE(lock.IsTiming());
    // A lock that this test did not create shows that the switch reaches the whole list.
    EXPECT_FALSE(GetLazyStaticLock().IsTiming());
    // The switch covers the whole process, so timing has to be on again for locks that outlive
    // this test.
    EnableTimingData(true);
    EXPECT_TRUE(lock.IsTiming());
  }
  EXPECT_FALSE(Listed(gone));
}

TEST_F(LockWatch, TheLazyStaticLockIsWatched) {
  TimedCriticalSection& lock = GetLazyStaticLock();
  EXPECT_TRUE(Listed(&lock));
  EXPECT_STREQ(lock.Name(), "LazyStatic");
  EXPECT_TRUE(lock.IsTiming());
  lock.Enter("LockWatchTest", CriticalSectionShort);
  // 301 ms is just above the short limit, so this hold yields one report, caught by this test's
  // own sink.
  QivPlat::ManualClock::AdvanceMilliseconds(301);
  lock.Leave();
  std::vector<Event> reports = sink_.Reports("LazyStatic");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].Find("locksite")->text, "LockWatchTest");
  // At least 1 and not exactly 1, because this lock and its site records outlive a single test.
  EXPECT_GE(lock.GetLockSite("LockWatchTest")->GetHolds(), 1);
}

// ---- the pointer list of the timing data ------------------------------------------------------------

TEST(PtrQueue, PutsInFrontRemovesTheFirstMatchAndMovesWhole) {
  int a = 1, b = 2;
  PtrQueue<int> list;
  EXPECT_TRUE(list.IsEmpty());
  ASSERT_TRUE(list.PushFront(&a));
  ASSERT_TRUE(list.PushFront(&b));
  // The same pointer may be listed twice; the order is now a, b, a.
  ASSERT_TRUE(list.PushFront(&a));
  EXPECT_EQ(list.GetCount(), 3u);
  EXPECT_EQ(list.GetFirst()->value, &a);
  // Takes the front a and leaves b, a.
  EXPECT_TRUE(list.Remove(&a));
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(list.GetFirst()->value, &b) << "only the first node that names it goes";
  EXPECT_EQ(list.GetFirst()->next->value, &a);
  EXPECT_FALSE(list.Remove(nullptr));
  // The move hands over both remaining nodes and leaves the source empty but still usable.
  PtrQueue<int> moved(std::move(list));
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(moved.GetCount(), 2u);
  moved.Clear();
  EXPECT_TRUE(moved.IsEmpty());
}

}  // namespace
