// The bandwidth limiter on the manual clock: the sleeps, their length and end, the window's
// halving and rescaling, newcomers, stop and cancel.
#include "clients/online/wincx/transfers/transferrate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "clients/sync/filesystem/async/interfaces.h"
#include "clients/kro/base/KroBase.h"
#include "plat/clock.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace CX;

int64_t NowMs() { return static_cast<int64_t>(QivPlat::MonotonicNanoseconds() / 1000000ull); }

// Notes the direction of each reading, so the size of the list is also the number of readings.
struct Limits : ITransferLimits {
  int64_t ReadTransferLimit(uint8_t direction) override {
    directions.push_back(direction);
    return limit.load();
  }
  // Atomic because the test's thread changes it while the worker inside the limiter reads it.
  std::atomic<int64_t> limit{0};
  std::vector<uint8_t> directions;
};

// Stamps each report with the clock's time, from which the length of the single sleeps is checked.
// The lock is there because the calls come from the worker thread.
struct Callback : ITransferCallback {
  void ReportProgress(void* operation, int64_t total, int64_t position, int64_t extra) override {
    std::lock_guard<std::mutex> hold(lock);
    reports.push_back({NowMs(), total, position, extra, operation});
  }
  void ReportMessage(void* operation, const AnsiStr& text) override {
    std::lock_guard<std::mutex> hold(lock);
    messages.emplace_back(operation, std::string(text.GetStr()));
  }
  struct Report {
    int64_t atMs, total, position, extra;
    void* operation;
  };
  std::mutex lock;
  std::vector<Report> reports;
  std::vector<std::pair<void*, std::string>> messages;
};

// Steers the two ways a wait can end early. It lives on the test's stack, so the reference counts
// are constants and nothing is deleted.
struct Running : Tyvo::ISyncRunning {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE IsAlive() override { return alive ? S_OK : E_ABORT; }
  bool STDMETHODCALLTYPE IsCancelled() override { return cancelled; }
  bool alive = true;
  bool cancelled = false;
};

class Limiter : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    rate_.SetLimitSource(&limits_);
  }
  void TearDown() override { QivPlat::ManualClock::Uninstall(); }

  // Runs the call on a thread of its own and moves the clock by stepMs whenever it sleeps; between
  // steps, onStep may change the limit. Returns the number of steps.
  int Drive(const std::function<void()>& call, int64_t stepMs = 100,
            const std::function<void(int)>& onStep = nullptr) {
    // Set by the worker as its last act; the loop below ends on it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
      call();
      done = true;
    });
    int steps = 0;
    while (!done.load()) {
      // The clock moves only once the worker is asleep; the wait is bounded so that a call which
      // never sleeps still lets the loop see done.
      if (QivPlat::ManualClock::WaitForWaiters(1, 20)) {
        QivPlat::ManualClock::AdvanceMilliseconds(static_cast<uint64_t>(stepMs));
        ++steps;
        // Runs on the test's thread after the clock has moved, between two sleeps or within one.
        if (onStep) onStep(steps);
      }
    }
    worker.join();
    return steps;
  }

  // Stands before rate_, whose constructor takes it by reference.
  bool unbuilt_ = false;
  TransferRate rate_{0, unbuilt_};
  Limits limits_;
  Callback callback_;
  int operation_ = 0;
};

TEST_F(Limiter, NoLimitOrALastBlockNeverSleeps) {
  struct Case {
    int64_t limit;
    bool last;
  };
  for (const Case& c : {Case{0, false}, Case{0, true}, Case{100, true}}) {
    bool unbuilt = false;
    // A new limiter for each case, as a used one would keep its last limit for up to a second.
    TransferRate rate(0, unbuilt);
    rate.SetLimitSource(&limits_);
    limits_.limit = c.limit;
    rate.Enter(nullptr, &callback_, &operation_);
    QivPlat::ManualClock::AdvanceMilliseconds(10);
    // At 100 these bytes would be worth 41943 ms of waiting, so 0 steps in the third case shows
    // that a last block is let through.
    const int steps = Drive([&] { rate.AddSample(4194304, c.last, nullptr, &callback_, &operation_, 4194304, 4194304); });
    rate.Leave();
    EXPECT_EQ(steps, 0) << c.limit << " " << c.last;
  }
  EXPECT_TRUE(callback_.reports.empty());
  ASSERT_FALSE(limits_.directions.empty());
  EXPECT_EQ(limits_.directions.front(), 0);
}

TEST_F(Limiter, FourMebibytesAtOneHundredWaitUntilTheirTimeInHalfSecondSleepsWithProgress) {
  limits_.limit = 100;
  const int64_t start = NowMs();
  rate_.Enter(nullptr, &callback_, &operation_);
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  Drive([&] { rate_.AddSample(4194304, false, nullptr, &callback_, &operation_, 4194304, 4194304); });
  const int64_t took = NowMs() - start;
  // 4194304 / 100 = 41943 ms, counted from Enter, so the 10 ms before the sample are part of it.
  // The clock moves in steps of 100 ms, which allows an overshoot of less than one step.
  EXPECT_GE(took, 41943);
  EXPECT_LT(took, 41943 + 100);
  // The remaining 41933 ms split into 83 full sleeps of 500 ms and a shorter one, with a report
  // before each.
  ASSERT_GE(callback_.reports.size(), 83u);
  // The sample began 10 ms after the start, so the first report is measured from there.
  int64_t before = start + 10;
  for (const auto& report : callback_.reports) {
    EXPECT_LE(report.atMs - before, 500);
    before = report.atMs;
    EXPECT_EQ(report.total, 4194304);
    EXPECT_EQ(report.position, 4194304);
    EXPECT_EQ(report.extra, 0);
    EXPECT_EQ(report.operation, &operation_);
  }
  // The last sleep has no report after it and is checked against the end of the call.
  EXPECT_LE(start + took - before, 500);
  rate_.Leave();
  EXPECT_EQ(rate_.GetActive(), 0);
}

TEST_F(Limiter, RaisingTheLimitDuringAWaitShortensIt) {
  limits_.limit = 100;
  const int64_t start = NowMs();
  rate_.Enter(nullptr, &callback_, &operation_);
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  Drive([&] { rate_.AddSample(4194304, false, nullptr, &callback_, &operation_, 4194304, 4194304); }, 100,
        [&](int steps) {
          // Step 20 is 2000 ms into the wait. The limiter notices the change only at its next
          // reading of the limit, so the total lies above the 4194 ms that the new limit alone
          // would give.
          if (steps == 20) limits_.limit = 1000;
        });
  const int64_t took = NowMs() - start;
  // At 1000 the bytes need 4194 ms; at 100 they needed 41943.
  EXPECT_GE(took, 4194);
  EXPECT_LT(took, 10000);
  EXPECT_EQ(rate_.GetLimit(), 1000);
  rate_.Leave();
}

TEST_F(Limiter, TheTwentyFirstSampleFirstHalvesTheWindow) {
  // The limit is 0 here, so no sample sleeps and the counters show the bookkeeping alone.
  rate_.Enter(nullptr, &callback_, &operation_);
  const int64_t start = rate_.GetWindow().start;
  for (int i = 0; i < 20; ++i) {
    QivPlat::ManualClock::AdvanceMilliseconds(10);
    rate_.AddSample(1000, false, nullptr, &callback_, &operation_, 0, 0);
  }
  TransferRate::Window window = rate_.GetWindow();
  // The twentieth sample itself does not halve; the check comes at the start of the next one.
  EXPECT_EQ(window.samples, 20);
  EXPECT_EQ(window.bytes, 20000);
  EXPECT_EQ(window.elapsed, 200);
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  rate_.AddSample(1000, false, nullptr, &callback_, &operation_, 0, 0);
  window = rate_.GetWindow();
  // 10 samples and 10000 bytes remain after halving, and the new block adds one sample and 1000
  // bytes.
  EXPECT_EQ(window.samples, 11);
  EXPECT_EQ(window.bytes, 11000);
  // 100 ms in ticks, at a million ticks per millisecond on this clock.
  EXPECT_EQ(window.start - start, 100 * 1000000ll);
  // 210 ms have passed since the first start, less the 100 ms by which it moved.
  EXPECT_EQ(window.elapsed, 110);
  rate_.Leave();
}

TEST_F(Limiter, ASecondTransferEnteringKeepsTheWindow) {
  limits_.limit = 1000;
  rate_.Enter(nullptr, &callback_, &operation_);
  const TransferRate::Window first = rate_.GetWindow();
  QivPlat::ManualClock::AdvanceMilliseconds(100);
  rate_.AddSample(1000, false, nullptr, &callback_, &operation_, 0, 0);
  QivPlat::ManualClock::AdvanceMilliseconds(100);
  int other = 0;
  // The newcomer is checked against the window, but 1000 bytes at 1000 need just 1 ms and 200 have
  // passed, so it enters without sleeping.
  EXPECT_EQ(Drive([&] { rate_.Enter(nullptr, &callback_, &other); }), 0);
  const TransferRate::Window window = rate_.GetWindow();
  EXPECT_EQ(window.start, first.start);
  // The newcomer's own sample has 0 bytes and adds nothing.
  EXPECT_EQ(window.bytes, 1000);
  EXPECT_EQ(rate_.GetActive(), 2);
  rate_.Leave();
  rate_.Leave();
  // Once none is active, the next one begins a new window.
  rate_.Enter(nullptr, &callback_, &operation_);
  EXPECT_GT(rate_.GetWindow().start, first.start);
  EXPECT_EQ(rate_.GetWindow().bytes, 0);
  rate_.Leave();
}

TEST_F(Limiter, ACancelEndsTheWaitWithText333AndAStopEndsItSilently) {
  limits_.limit = 100;
  Running running;
  running.cancelled = true;
  // The first Enter on a limiter takes no sample, so the cancel is first seen in AddSample and
  // gives a single message.
  rate_.Enter(&running, &callback_, &operation_);
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  EXPECT_EQ(Drive([&] { rate_.AddSample(4194304, false, &running, &callback_, &operation_, 4194304, 4194304); }), 0);
  ASSERT_EQ(callback_.messages.size(), 1u);
  EXPECT_EQ(callback_.messages[0].first, &operation_);
  EXPECT_EQ(callback_.messages[0].second, "Canceled download");
  // A cancelled sample is still accounted, unlike the stopped one below.
  EXPECT_EQ(rate_.GetWindow().extraSamples, 1);

  running.cancelled = false;
  running.alive = false;
  EXPECT_EQ(Drive([&] { rate_.AddSample(4194304, false, &running, &callback_, &operation_, 4194304, 4194304); }), 0);
  EXPECT_EQ(callback_.messages.size(), 1u);
  // A stopped engine ends the sample without accounting it.
  EXPECT_EQ(rate_.GetWindow().extraSamples, 1);
  rate_.Leave();
}

TEST_F(Limiter, TheLimitIsReadAtMostOnceASecond) {
  limits_.limit = 100;
  rate_.Enter(nullptr, &callback_, &operation_);
  // Ten samples end 500 ms after the reading made by Enter, so that one must serve them all. A
  // single byte at 100 needs no wait, which keeps the clock under the test's control.
  for (int i = 0; i < 10; ++i) {
    QivPlat::ManualClock::AdvanceMilliseconds(50);
    rate_.AddSample(1, false, nullptr, &callback_, &operation_, 0, 0);
  }
  EXPECT_EQ(limits_.directions.size(), 1u);
  // Brings the age of the reading to 1100 ms, past the limit of 1000.
  QivPlat::ManualClock::AdvanceMilliseconds(600);
  rate_.AddSample(1, false, nullptr, &callback_, &operation_, 0, 0);
  EXPECT_EQ(limits_.directions.size(), 2u);
  rate_.Leave();
}

}  // namespace

namespace {

// Without a source of its own a limiter follows the user's bandwidth settings of its direction.
TEST(LimiterSettings, TheLegacySwitchAndNumberGiveTheLimitOfTheirDirection) {
  QivGuiBase::Registry legacy = KroBase::ScopedKeyLegacy();
  struct Case {
    uint32_t limited, limit;
    int64_t upload;
  };
  // A limit counts only while its switch is on, and a number of 0 with the switch on means no
  // limit as well.
  for (const Case& c : {Case{1, 250, 250}, Case{0, 250, 0}, Case{1, 0, 0}}) {
    ASSERT_TRUE(legacy.Write(AnsiStr(""), AnsiStr("BandwidthLimitedUpload"), c.limited, true));
    ASSERT_TRUE(legacy.Write(AnsiStr(""), AnsiStr("BandwidthLimitUpload"), c.limit, true));
    bool unbuilt = false;
    // Built anew for each case: an earlier limiter would still hold a reading less than a second
    // old.
    TransferRate upload(0, unbuilt), download(1, unbuilt);
    upload.RefreshLimit();
    download.RefreshLimit();
    EXPECT_EQ(upload.GetLimit(), c.upload) << c.limited << " " << c.limit;
    // Only the upload values were written, so the download side must stay unlimited.
    EXPECT_EQ(download.GetLimit(), 0);
  }
  // The values are stored outside the test, so they are removed to keep them from other tests.
  legacy.Delete(AnsiStr(""), AnsiStr("BandwidthLimitedUpload"));
  legacy.Delete(AnsiStr(""), AnsiStr("BandwidthLimitUpload"));
}

}  // namespace
