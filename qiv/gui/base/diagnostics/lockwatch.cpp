// Watched locks, their site records, the timing-data list and the hold thresholds.

#include "qiv/gui/base/diagnostics/lockwatch.h"

#include <atomic>
#include <new>

#include "plat/clock.h"
#include "plat/thread.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/diagnostics/lockwait_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/system/system.h"

namespace QivGuiBase {

// On one processor the lock's holder cannot run while a waiter spins, so spinning would only burn
// the waiter's time slice; there the count is 0 and a waiter blocks at once.
DWORD DefaultCriticalSectionSpinCount() { return System::GetProcessorCount() > 1 ? 4000u : 0u; }

// ---------------------------------------------------------------------------------------------------
// Thresholds

namespace {

// One size class's limit. value starts out equal to fallback, so the getters give the default even
// when they run before Init has read the options.
struct Threshold {
  const char* option;
  uint64_t fallback;
  std::atomic<uint64_t> value;
  std::atomic<bool> pending;  // the option is still to be read
};

Threshold g_unknown{"THRESHOLD_UNKNOWNCRITICALSECTION", 30000, {30000}, {true}};
Threshold g_short{"THRESHOLD_SHORTCRITICALSECTION", 300, {300}, {true}};
Threshold g_medium{"THRESHOLD_MEDIUMCRITICALSECTION", 3000, {3000}, {true}};
Threshold g_long{"THRESHOLD_LONGCRITICALSECTION", 30000, {30000}, {true}};

// The exchange lets exactly one caller read the option; later calls return at once. A missing
// option, text that does not fit the 64-byte buffer and text that does not parse all end in the
// fallback: without THRESHOLD_SHORTCRITICALSECTION the short class stays at 300. A stored 0
// switches off long-hold reports for the class, because Leave skips a threshold of 0.
void ReadThreshold(Threshold& threshold) {
  if (!threshold.pending.exchange(false, std::memory_order_acq_rel)) return;
  char text[64];
  uint64_t value = 0;
  const size_t length = GetEnvValue(threshold.option, text, sizeof(text));
  if (length == 0 || length >= sizeof(text) || Str2UHyper(text, nullptr, &value, false, 20) != 0)
    value = threshold.fallback;
  threshold.value.store(value, std::memory_order_relaxed);
}

}  // namespace

void LockInfo::InitShortCriticalSectionThreshold() { ReadThreshold(g_short); }
void LockInfo::InitMediumCriticalSectionThreshold() { ReadThreshold(g_medium); }
void LockInfo::InitLongCriticalSectionThreshold() { ReadThreshold(g_long); }
void LockInfo::InitUnknownCriticalSectionThreshold() { ReadThreshold(g_unknown); }

void LockInfo::Init() {
  InitShortCriticalSectionThreshold();
  InitMediumCriticalSectionThreshold();
  InitLongCriticalSectionThreshold();
  InitUnknownCriticalSectionThreshold();
}

uint64_t LockInfo::GetShortCriticalSectionThreshold() { return g_short.value.load(std::memory_order_relaxed); }
uint64_t LockInfo::GetMediumCriticalSectionThreshold() { return g_medium.value.load(std::memory_order_relaxed); }
uint64_t LockInfo::GetLongCriticalSectionThreshold() { return g_long.value.load(std::memory_order_relaxed); }
uint64_t LockInfo::GetUnknownCriticalSectionThreshold() { return g_unknown.value.load(std::memory_order_relaxed); }

uint64_t LockInfo::GetThreshold(CriticalSectionSize size) {
  switch (size) {
    case CriticalSectionShort: return GetShortCriticalSectionThreshold();
    case CriticalSectionMedium: return GetMediumCriticalSectionThreshold();
    case CriticalSectionLong: return GetLongCriticalSectionThreshold();
    // CriticalSectionUnknown has no case of its own and lands here together with values outside
    // the enumeration.
    default: return GetUnknownCriticalSectionThreshold();
  }
}

// ---------------------------------------------------------------------------------------------------
// The timing-data list

namespace {

// The list is guarded by a plain CRITICAL_SECTION, not a TimedCriticalSection: a watched lock
// registers itself in this very list when it is constructed, so building the list would need the
// list.
struct TimingDataList {
  TimingDataList() { InitializeCriticalSectionAndSpinCount(&lock, DefaultCriticalSectionSpinCount()); }
  ~TimingDataList() { DeleteCriticalSection(&lock); }
  TimingDataList(const TimingDataList&) = delete;
  TimingDataList& operator=(const TimingDataList&) = delete;
  CRITICAL_SECTION lock;
  PtrQueue<LockInfo> list;
};

// constinit rules out dynamic initialisation, so a watched lock constructed by another file's
// static initialiser can already register here.
constinit LazyStatic<TimingDataList> g_timingData;

// Null once the list is gone at process end (or when it could not be built).
TimingDataList* TimingList() { return g_timingData.IsDestroyed() ? nullptr : g_timingData.Get(); }

}  // namespace

void BuildTimingDataList() { g_timingData.Get(); }

void RegisterTimingData(LockInfo* info) {
  TimingDataList* data = TimingList();
  if (data == nullptr || info == nullptr) return;
  EnterCriticalSection(&data->lock);
  data->list.PushFront(info);
  LeaveCriticalSection(&data->lock);
}

// Takes the list's lock itself. A caller may already hold it, as ~LockInfo does, because a
// critical section may be entered again by its owner.
void UnRegisterTimingData(LockInfo* info) {
  TimingDataList* data = TimingList();
  if (data == nullptr) return;
  EnterCriticalSection(&data->lock);
  data->list.Remove(info);
  LeaveCriticalSection(&data->lock);
}

// Pairs with LeaveTimingData on the same thread. Once the list is gone both do nothing, so late
// destructors can still call them.
void EnterTimingData() {
  if (TimingDataList* data = TimingList()) EnterCriticalSection(&data->lock);
}

void LeaveTimingData() {
  if (TimingDataList* data = TimingList()) LeaveCriticalSection(&data->lock);
}

const PtrQueue<LockInfo>& GetTimingData() {
  static const PtrQueue<LockInfo>* const empty = new (std::nothrow) PtrQueue<LockInfo>();
  TimingDataList* data = TimingList();
  return data != nullptr ? data->list : *empty;
}

// The flag may change while a lock is held. Enter and Leave each test it for themselves, so a hold
// that began untimed can still be counted when it ends.
void EnableTimingData(bool on) {
  TimingDataList* data = TimingList();
  if (data == nullptr) return;
  EnterCriticalSection(&data->lock);
  for (PtrNode<LockInfo>* node = data->list.GetFirst(); node != nullptr; node = node->next)
    node->value->EnableTiming(on);
  LeaveCriticalSection(&data->lock);
}

void ResetTimingData() {
  TimingDataList* data = TimingList();
  if (data == nullptr) return;
  EnterCriticalSection(&data->lock);
  for (PtrNode<LockInfo>* node = data->list.GetFirst(); node != nullptr; node = node->next) node->value->Reset();
  LeaveCriticalSection(&data->lock);
}

// ---------------------------------------------------------------------------------------------------
// LockInfo

LockInfo::LockInfo(const AnsiStr& name, bool timing) : TimingData(name), timing_(timing) { RegisterTimingData(this); }

// The list's lock is held from before the removal until the last record is deleted, so a reader of
// the list sees this lock either with its records intact or not at all. UnRegisterTimingData
// enters the same lock a second time, which its owner may do. With the list already gone the
// records are still deleted.
LockInfo::~LockInfo() {
  EnterTimingData();
  UnRegisterTimingData(this);
  for (MapNode<AnsiStr, LockSiteInfo*>* node = sites_.GetFirst(); node != nullptr; node = node->next) {
    delete node->value;
    node->value = nullptr;
  }
  LeaveTimingData();
}

void LockInfo::SetCallTimeThreshold(CriticalSectionSize size) {
  if (size < CriticalSectionUnknown || size > CriticalSectionLong) return;
  threshold_ = GetThreshold(size);
}

// Zeroes the site records in place instead of deleting them, because currentSite_ and callers of
// GetLockSite keep pointers to them.
void LockInfo::Reset() {
  TimingData::Reset();
  for (MapNode<AnsiStr, LockSiteInfo*>* node = sites_.GetFirst(); node != nullptr; node = node->next)
    if (node->value != nullptr) node->value->Reset();
}

LockSiteInfo* LockInfo::GetLockSite(const AnsiStr& site) {
  // Looked up and inserted under the list's lock: an insert moves the map's nodes, so a look
  // without the lock could read a node while another thread moves it. Each site gets one record.
  EnterTimingData();
  MapNode<AnsiStr, LockSiteInfo*>* node = sites_.Find(site);
  LockSiteInfo* record = node != nullptr ? node->value : nullptr;
  if (record == nullptr) {
    record = new (std::nothrow) LockSiteInfo(site);
    // A record that the map did not take would have no owner, so it is deleted. The caller then
    // gets null, and Enter goes on without site statistics.
    if (record != nullptr && sites_.InsertInternal(site, record, false) == nullptr) {
      delete record;
      record = nullptr;
    }
  }
  LeaveTimingData();
  return record;
}

// The map is walked in ascending order and each record is put in front, which turns sites A, B
// into B, A. The records still belong to this LockInfo, so the result must not be used after it is
// destroyed.
PtrQueue<LockSiteInfo> LockInfo::GetLockSites() const {
  PtrQueue<LockSiteInfo> result;
  for (MapNode<AnsiStr, LockSiteInfo*>* node = sites_.GetFirst(); node != nullptr; node = node->next)
    if (node->value != nullptr) result.PushFront(node->value);
  return result;
}

// ---------------------------------------------------------------------------------------------------
// TimedCriticalSection

namespace {

std::atomic<Internal::LockWaitTelemetry> g_lockWaitTelemetry{&Internal::FireLockWaitTelemetry};

int64_t ReadCounter() { return static_cast<int64_t>(GetHighResolutionClockTicks()); }

long long TicksToMilliseconds(int64_t ticks) {
  // Zero and negative spans become 0 before the cast to unsigned, which would turn a negative one
  // into a huge duration.
  return ticks <= 0 ? 0 : static_cast<long long>(GetHighResolutionTime(static_cast<uint64_t>(ticks), 1000));
}

void FireWait(unsigned flags, const char* lock, const char* site, const char* lastSite, long long lastHoldMs) {
  // Loaded once into a local, so a concurrent SetLockWaitTelemetry(nullptr) cannot slip in between
  // the test and the call.
  Internal::LockWaitTelemetry fire = g_lockWaitTelemetry.load(std::memory_order_acquire);
  if (fire == nullptr) return;
  fire(Internal::LockWaitEvent{100, 60, flags, lock, site, lastSite, lastHoldMs});
}

}  // namespace

namespace Internal {

// A thread that loaded the old function before the exchange may still call it after this returns.
LockWaitTelemetry SetLockWaitTelemetry(LockWaitTelemetry fire) {
  return g_lockWaitTelemetry.exchange(fire, std::memory_order_acq_rel);
}

}  // namespace Internal

TimedCriticalSection::TimedCriticalSection(const AnsiStr& name, bool timing) : LockInfo(name, timing) {
  InitializeCriticalSectionAndSpinCount(&section_, DefaultCriticalSectionSpinCount());
}

TimedCriticalSection::~TimedCriticalSection() { DeleteCriticalSection(&section_); }

void TimedCriticalSection::Enter(const AnsiStr& site, CriticalSectionSize size) {
  const DWORD self = GetCurrentThreadId();
  // A relaxed load is enough: only this thread stores its own id, so whatever other value is read,
  // even a stale one, differs from self.
  if (owner_.load(std::memory_order_relaxed) == self) {
    // A re-entry keeps the outer hold's site, threshold and start time; its own site and size
    // arguments are ignored.
    ++recursion_;
    return;
  }
  if (IsTiming()) {
    // Looked up before the section is taken, so this Enter does not acquire the list's lock while
    // holding section_.
    LockSiteInfo* record = site.GetLen() > 0 ? GetLockSite(site) : nullptr;
    if (TryEnterCriticalSection(&section_)) {
      currentSite_ = record;
      acquisitionTime_ = ReadCounter();
      threshold_ = GetThreshold(size);
    } else {
      const int64_t t0 = ReadCounter();
      // lastSite_ and lastHoldMs_ belong to whoever holds the section, so before the wait they
      // cannot be read and null and 0 go out instead.
      FireWait(1, name_.GetStr(), site.GetStr(), nullptr, 0);
      EnterCriticalSection(&section_);
      // Must come before the assignments at the end of Enter, which overwrite both values. After a
      // holder at site "holder" kept the lock for 7 ms, this sends "holder" and 7.
      FireWait(2, name_.GetStr(), site.GetStr(), lastSite_.GetStr(), lastHoldMs_);
      // Read after the second event, so the time spent in both telemetry calls counts as waiting
      // and not as part of the new hold.
      const int64_t t1 = ReadCounter();
      ++waits_;
      waitTime_ += t1 - t0;
      if (record != nullptr) {
        ++record->waits_;
        record->waitTime_ += t1 - t0;
      }
      acquisitionTime_ = t1;
      threshold_ = GetThreshold(size);
      currentSite_ = record;
    }
  } else {
    // Without timing a wait still reaches telemetry but is not counted, and the size class is not
    // applied: threshold_ keeps whatever SetCallTimeThreshold put there.
    if (!TryEnterCriticalSection(&section_)) {
      FireWait(1, name_.GetStr(), site.GetStr(), nullptr, 0);
      EnterCriticalSection(&section_);
      FireWait(2, name_.GetStr(), site.GetStr(), lastSite_.GetStr(), lastHoldMs_);
    }
    // Taken without timing too, since Leave needs it for the last hold's duration and for a
    // threshold set by hand.
    acquisitionTime_ = ReadCounter();
  }
  owner_.store(self, std::memory_order_relaxed);
  lastSite_ = site;
  lastHoldMs_ = 0;
  ++recursion_;
}

void TimedCriticalSection::Leave() {
  // A Leave of a thread that does not hold the lock would release another thread's hold.
  if (owner_.load(std::memory_order_relaxed) != GetCurrentThreadId() || recursion_ == 0) return;
  if (--recursion_ > 0) return;

  bool report = false;
  // Copies for the report, which is raised after the release, when the next holder may already be
  // changing the lock's fields.
  AnsiStr lockName;
  AnsiStr siteName;
  long long heldMs = 0;
  unsigned long long threshold = 0;
  if (acquisitionTime_ != 0) {
    const int64_t held = ReadCounter() - acquisitionTime_;
    heldMs = TicksToMilliseconds(held);
    // Strictly greater: with a threshold of 300 a hold of 300 ms passes and one of 301 ms is
    // reported.
    if (threshold_ != 0 && heldMs > 0 && static_cast<unsigned long long>(heldMs) > threshold_) {
      report = true;
      lockName = name_;
      siteName = currentSite_ != nullptr ? currentSite_->GetName() : AnsiStr("Unknown");
      threshold = threshold_;
      // A report uses the threshold up. With timing on, the next outermost Enter sets it again;
      // with timing off it stays 0 until SetCallTimeThreshold is called.
      threshold_ = 0;
    }
    if (IsTiming()) {
      ++holds_;
      holdTime_ += held;
      if (currentSite_ != nullptr) {
        ++currentSite_->holds_;
        currentSite_->holdTime_ += held;
      }
    }
    acquisitionTime_ = 0;
    lastHoldMs_ = heldMs;
    currentSite_ = nullptr;
  }
  // Cleared before the release. Afterwards another thread may already have stored its id, and a
  // late 0 would wipe that out and make its Leave return without releasing.
  owner_.store(0, std::memory_order_relaxed);
  LeaveCriticalSection(&section_);

  // Raised after the release, so the report's own work neither lengthens the hold nor locks against it.
  if (report) {
    // The text fields point into lockName and siteName, which live until the end of this function.
    const Internal::EventField fields[] = {
        {"lockname", 0, lockName.GetStr()},
        {"locksite", 0, siteName.GetStr()},
        {"calltime_ms", heldMs},
        {"threshold_ms", static_cast<long long>(threshold)},
    };
    Internal::RaiseEvent("QIVGUI", 500, "Lock duration exceeded threshold", ReportCategoryPerformance,
                         ReportEventInformation, fields, 4);
  }
}

}  // namespace QivGuiBase
