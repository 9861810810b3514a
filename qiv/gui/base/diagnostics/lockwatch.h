// Watched locks: critical sections that keep wait and hold statistics per lock and per call site,
// report holds longer than their size class allows, and tell telemetry when a caller had to wait.
//
// Every LockInfo of the process is listed in one timing-data list, through which the statistics are
// read, reset and switched on or off together. Times are performance-counter ticks; hold thresholds
// and hold durations are milliseconds.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/sync.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Spin count of the critical sections the library creates: 4000 on machines with more than one
// processor, none otherwise.
QIVGUI_API DWORD DefaultCriticalSectionSpinCount();

// The size class of the work done under a lock; each class has its hold threshold.
enum CriticalSectionSize : int {
  CriticalSectionUnknown = 0,  // THRESHOLD_UNKNOWNCRITICALSECTION, 30,000 ms
  CriticalSectionShort = 1,    // THRESHOLD_SHORTCRITICALSECTION, 300 ms
  CriticalSectionMedium = 2,   // THRESHOLD_MEDIUMCRITICALSECTION, 3,000 ms
  CriticalSectionLong = 3,     // THRESHOLD_LONGCRITICALSECTION, 30,000 ms
};

// The statistics of one name.
class QIVGUI_API TimingData {
 public:
  explicit TimingData(const AnsiStr& name) : name_(name) {}
  void Reset() {
    waits_ = 0;
    waitTime_ = 0;
    holds_ = 0;
    holdTime_ = 0;
  }

  const AnsiStr& GetName() const { return name_; }
  int64_t GetWaits() const { return waits_; }        // acquisitions that had to wait
  int64_t GetWaitTime() const { return waitTime_; }  // their sum, in ticks
  int64_t GetHolds() const { return holds_; }        // measured holds
  int64_t GetHoldTime() const { return holdTime_; }  // their sum, in ticks

 protected:
  friend class TimedCriticalSection;
  AnsiStr name_;
  int64_t waits_ = 0;
  int64_t waitTime_ = 0;
  int64_t holds_ = 0;
  int64_t holdTime_ = 0;
};

// One call site of one lock, named after the site; kept until its lock's LockInfo goes.
class QIVGUI_API LockSiteInfo : public TimingData {
 public:
  explicit LockSiteInfo(const AnsiStr& site) : TimingData(site) {}
};

// A lock's statistics and state, registered in the timing-data list for its whole life.
class QIVGUI_API LockInfo : public TimingData {
 public:
  LockInfo(const AnsiStr& name, bool timing);
  ~LockInfo();
  LockInfo(const LockInfo&) = delete;
  LockInfo& operator=(const LockInfo&) = delete;

  void EnableTiming(bool on) { timing_.store(on, std::memory_order_relaxed); }
  bool IsTiming() const { return timing_.load(std::memory_order_relaxed); }
  // The class's current threshold; a value outside the classes changes nothing.
  void SetCallTimeThreshold(CriticalSectionSize size);
  void SetCallTimeThreshold(unsigned long long milliseconds) { threshold_ = milliseconds; }
  unsigned long long GetCallTimeThreshold() const { return threshold_; }
  // The lock's statistics and those of every site record become 0; the records stay.
  void Reset();

  // The record of the site, created on first use; null when it could not be created.
  LockSiteInfo* GetLockSite(const AnsiStr& site);
  // A new list of the site records, in descending order of their names.
  PtrQueue<LockSiteInfo> GetLockSites() const;

  DWORD GetOwner() const { return owner_.load(std::memory_order_relaxed); }
  unsigned GetRecursionCount() const { return recursion_; }
  // The site of the current or most recent holder.
  const AnsiStr& GetLastSite() const { return lastSite_; }
  // 0 while the lock is held; the length of the finished hold afterwards.
  long long GetLastHoldDuration() const { return lastHoldMs_; }
  LockSiteInfo* GetCurrentSite() const { return currentSite_; }

  // Each reads its option (THRESHOLD_SHORTCRITICALSECTION, THRESHOLD_MEDIUMCRITICALSECTION,
  // THRESHOLD_LONGCRITICALSECTION, THRESHOLD_UNKNOWNCRITICALSECTION) once per process and keeps the
  // value, or its default (300, 3000, 30000, 30000) when the option is missing or not a number.
  static void InitShortCriticalSectionThreshold();
  static void InitMediumCriticalSectionThreshold();
  static void InitLongCriticalSectionThreshold();
  static void InitUnknownCriticalSectionThreshold();
  static void Init();  // the four, in that order

  static uint64_t GetShortCriticalSectionThreshold();
  static uint64_t GetMediumCriticalSectionThreshold();
  static uint64_t GetLongCriticalSectionThreshold();
  static uint64_t GetUnknownCriticalSectionThreshold();
  // The threshold of a class; the unknown class's for a value outside the classes.
  static uint64_t GetThreshold(CriticalSectionSize size);

 protected:
  friend class TimedCriticalSection;
  std::atomic<DWORD> owner_{0};
  unsigned recursion_ = 0;
  int64_t acquisitionTime_ = 0;  // ticks; 0 when the hold is not measured
  unsigned long long threshold_ = 0;
  AnsiStr lastSite_;
  long long lastHoldMs_ = 0;
  LockSiteInfo* currentSite_ = nullptr;
  Map<AnsiStr, LockSiteInfo*> sites_;
  std::atomic<bool> timing_;
};

// A re-entrant critical section with a LockInfo.
class QIVGUI_API TimedCriticalSection : public LockInfo {
 public:
  explicit TimedCriticalSection(const AnsiStr& name, bool timing = true);
  ~TimedCriticalSection();

  // The site names the caller in the statistics and in the report of a long hold; the size class
  // chooses the threshold of the hold that this Enter begins.
  void Enter(const AnsiStr& site, CriticalSectionSize size = CriticalSectionUnknown);
  // A hold longer than its threshold is reported (event 500) after the lock is released.
  void Leave();

  const char* Name() const { return name_.GetStr(); }
  // The thread that holds the lock, 0 when none.
  DWORD Owner() const { return GetOwner(); }

 private:
  CRITICAL_SECTION section_;
};

// The timing-data list.
QIVGUI_API void RegisterTimingData(LockInfo* info);
QIVGUI_API void UnRegisterTimingData(LockInfo* info);
// Held by readers of the list.
QIVGUI_API void EnterTimingData();
QIVGUI_API void LeaveTimingData();
// The list itself; walk it only between EnterTimingData and LeaveTimingData.
QIVGUI_API const PtrQueue<LockInfo>& GetTimingData();
QIVGUI_API void EnableTimingData(bool on);
QIVGUI_API void ResetTimingData();
// Builds the list now; the static initialisation calls it to fix the order of the library's objects.
QIVGUI_API void BuildTimingDataList();

}  // namespace QivGuiBase
