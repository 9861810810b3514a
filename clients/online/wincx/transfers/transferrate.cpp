// The shared bandwidth limiter of one transfer direction: see transferrate.h.
#include "clients/online/wincx/transfers/transferrate.h"

#include <algorithm>

#include "clients/online/wincx/base/members.h"
#include "clients/online/wincx/base/lentservices.h"
#include "clients/common/texts/uitexts.h"
#include "clients/sync/filesystem/async/interfaces.h"
#include "plat/clock.h"
#include "plat/sysinfo.h"

namespace CX {
namespace {

// Holds transfers to a byte rate by comparing the time a shared window has lasted with the time
// its bytes should have taken. Enter joins or starts the window, AddSample adds a block and sleeps
// off the difference, and Leave drops out. All threads share the counters under one lock, which is
// given up while a thread sleeps. After each sleep AddSample therefore checks whether the limit or
// the window has changed. Limits are bytes per millisecond, so bytes divided by the limit are
// milliseconds.
constexpr int64_t kMaxSleepMs = 500;
constexpr int64_t kRefreshMs = 1000;
constexpr int32_t kTextCancelled = 333;

// Returns 0 when there is no counter; AddSample then does nothing, as times could not be computed.
int64_t Frequency() {
  LARGE_INTEGER frequency{};
  if (!QueryPerformanceFrequency(&frequency)) return 0;
  return frequency.QuadPart;
}

class LockHold {
 public:
  explicit LockHold(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~LockHold() { LeaveCriticalSection(&lock_); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

// The bandwidth settings: the number of the direction while its switch is on.
class BandwidthSettings final : public ITransferLimits {
 public:
  int64_t ReadTransferLimit(uint8_t direction) override {
    const bool download = direction == 1;
    return IsBandwidthLimited(download) ? static_cast<int64_t>(GetBandwidthLimit(download)) : 0;
  }
};

}  // namespace

ITransferLimits* TransferRate::SettingsLimits() {
  // Holds no state, so all limiters can share it, and being static it outlives the pointers they
  // keep.
  static BandwidthSettings limits;
  return &limits;
}

TransferRate::TransferRate(int direction, bool& unbuilt)
    : direction_(static_cast<uint8_t>(direction)),
      built_(BuildMember(direction == 0 ? "upload limiter" : "download limiter", unbuilt)) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  if (info.dwNumberOfProcessors > 1) {
    InitializeCriticalSectionAndSpinCount(&lock_, 4000);
  } else {
    InitializeCriticalSection(&lock_);
  }
  frequency_ = Frequency();
}

TransferRate::~TransferRate() {
  DeleteCriticalSection(&lock_);
  if (built_) ReleaseMember(direction_ == 0 ? "upload limiter" : "download limiter");
}

int64_t TransferRate::NowTicks() const {
  LARGE_INTEGER now{};
  if (!QueryPerformanceCounter(&now)) return 0;
  return now.QuadPart;
}

int64_t TransferRate::MillisecondsSince(int64_t ticks) const {
  if (frequency_ == 0) return 0;
  // Rounds down to whole milliseconds: at 10000000 ticks a second, 25000000 ticks give 2500.
  return (NowTicks() - ticks) * 1000 / frequency_;
}

void TransferRate::RefreshLimit() {
  LockHold hold(lock_);
  // 0 stands for "never read"; Enter also sets it to force a reading. A reading exactly 1000 ms
  // old is still used.
  if (lastRefresh_ != 0 && MillisecondsSince(lastRefresh_) <= kRefreshMs) return;
  lastRefresh_ = NowTicks();
  limit_ = limits_ != nullptr ? std::max<int64_t>(limits_->ReadTransferLimit(direction_), 0) : 0;
}

void TransferRate::Enter(Tyvo::ISyncRunning* running, ITransferCallback* callback, void* operation) {
  EnterCriticalSection(&lock_);
  // A start of 0 means that no window has begun, so there is nothing to wait for.
  if (windowStart_ == 0) {
    RefreshLimit();
  } else {
    const int64_t before = limit_;
    RefreshLimit();
    if (limit_ == before) {
      // A newcomer first waits until the bytes already moved fit the limit.
      LeaveCriticalSection(&lock_);
      AddSample(0, false, running, callback, operation, 0, 0);
      EnterCriticalSection(&lock_);
    } else {
      // The next sample sees the change and rescales the window.
      limit_ = before;
      lastRefresh_ = 0;
    }
  }
  // With nobody active the old counters are void: idle time would otherwise count as unused budget
  // and let the next transfer burst.
  if (active_ == 0) {
    windowBytes_ = 0;
    elapsed_ = 0;
    samples_ = 0;
    extraWait_ = 0;
    extraSamples_ = 0;
    windowStart_ = NowTicks();
  }
  // Counted only after the newcomer's wait. Each Enter needs one Leave, or the window never
  // restarts and the shares are divided by too many.
  ++active_;
  LeaveCriticalSection(&lock_);
}

void TransferRate::AddSample(int64_t bytes, bool lastBlock, Tyvo::ISyncRunning* running, ITransferCallback* callback,
                             void* operation, int64_t total, int64_t position) {
  if (frequency_ == 0 || Frequency() == 0) return;
  EnterCriticalSection(&lock_);
  if (samples_ == 20 && elapsed_ > 0) {
    // The rate follows the last 10 to 20 blocks.
    samples_ = 10;
    windowBytes_ /= 2;
    extraWait_ /= 2;
    extraSamples_ /= 2;
    const int64_t half = elapsed_ / 2;
    // Moves the start forward by the dropped half, so that time and bytes shrink together: 20000
    // bytes in 200 ms become 10000 in 100 ms, with the start 100 ms later.
    windowStart_ += static_cast<int64_t>(static_cast<double>(elapsed_ - half) * (static_cast<double>(frequency_) / 1000.0));
    elapsed_ = half;
  }
  const int64_t previousBytes = windowBytes_;
  int64_t seenStart = windowStart_;
  int64_t m = MillisecondsSince(windowStart_);
  // The time since the last sample ended, which is what this block itself took.
  const int64_t gap = m - elapsed_;
  elapsed_ = m;
  windowBytes_ += bytes;
  int64_t currentBytes = windowBytes_;
  ++samples_;

  int64_t waited = 0;
  int64_t budgetWait = 0;
  int64_t sleptInCall = 0;
  bool cancelled = false;
  // A last block does not sleep; the wait it would have owed is added to extraWait_ below and
  // spread over the others.
  if (!lastBlock) {
    for (;;) {
      if (running != nullptr) {
        if (FAILED(running->IsAlive())) {
          // A stopped engine leaves at once; the block's bytes stay counted, but no wait is
          // recorded.
          LeaveCriticalSection(&lock_);
          return;
        }
        if (running->IsCancelled()) {
          cancelled = true;
          break;
        }
      }
      const int64_t before = limit_;
      RefreshLimit();
      if (limit_ == 0) break;
      // Halving and rescaling by another thread move the start as well, so the local figures are
      // taken afresh then too.
      if (windowStart_ != seenStart) {
        // Another transfer began a new window.
        waited = 0;
        budgetWait = 0;
        seenStart = windowStart_;
        m = elapsed_;
        currentBytes = windowBytes_;
      }
      // With 50000 earlier bytes, a gap of 20 ms and a new limit of 200, the window is taken to
      // have lasted 250 + 20 = 270 ms.
      if (limit_ != before) {
        // The bytes moved so far count at the new rate.
        m = previousBytes / limit_ + gap;
        elapsed_ = m;
        int64_t start = NowTicks() - (m - sleptInCall) * frequency_ / 1000;
        if (start <= 0) start = 0;
        // The start must differ from the old one, because that is how the other waiting threads
        // notice the rescaling.
        if (start == seenStart) ++start;
        windowStart_ = start;
        seenStart = start;
        currentBytes = windowBytes_;
        waited = 0;
        budgetWait = 0;
        extraWait_ = 0;
        extraSamples_ = 0;
      }
      // 4194304 bytes at 100 should take 41943 ms; after 10 ms the need is 41933, and 41433 after
      // one sleep of 500.
      int64_t need = currentBytes / limit_ - waited - m;
      bool shareWait = false;
      if (need <= 0) {
        // Within the budget; still yields its share to the others.
        if (extraSamples_ <= 0 || active_ <= 1) break;
        // The average wait per sample, split among the active: 600 ms over 3 samples and 2
        // transfers is 100 ms, less the time already passed since this sample.
        const int64_t share = extraWait_ / extraSamples_ / active_;
        const int64_t w = MillisecondsSince(windowStart_) - elapsed_;
        if (share <= w) break;
        need = share - w;
        shareWait = true;
      }
      const int64_t sleep = std::min(need, kMaxSleepMs);
      // The lock must be free here, or one sleeping transfer would block all the others.
      LeaveCriticalSection(&lock_);
      if (total != 0 && callback != nullptr) callback->ReportProgress(operation, total, position, 0);
      Sleep(static_cast<DWORD>(sleep));
      EnterCriticalSection(&lock_);
      waited += sleep;
      sleptInCall += sleep;
      // Share waits stay out, or they would feed the very average they are computed from.
      if (!shareWait) budgetWait += sleep;
      if (sleep == 0) break;
    }
  }
  // Includes the sleeps, so the next gap starts at the end of this call.
  elapsed_ = MillisecondsSince(windowStart_);
  if (lastBlock && limit_ != 0) {
    extraWait_ += currentBytes / limit_ - m;
  } else {
    extraWait_ += budgetWait;
  }
  ++extraSamples_;
  LeaveCriticalSection(&lock_);
  // Reported after unlocking, so the callback does not run under the limiter's lock.
  if (cancelled && callback != nullptr) callback->ReportMessage(operation, GetText(kTextCancelled, "Canceled download"));
}

void TransferRate::Leave() {
  LockHold hold(lock_);
  --active_;
}

int64_t TransferRate::GetLimit() {
  LockHold hold(lock_);
  return limit_;
}

int64_t TransferRate::GetActive() {
  LockHold hold(lock_);
  return active_;
}

TransferRate::Window TransferRate::GetWindow() {
  LockHold hold(lock_);
  return Window{windowStart_, windowBytes_, elapsed_, samples_, extraWait_, extraSamples_};
}

}  // namespace CX
