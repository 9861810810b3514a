// Critical sections that keep timing per call site, and the hold thresholds above which a hold is
// worth reporting.
//
// Waiting for the lock-watch work: the wait and hold statistics per call site, the timing-data list and
// the report of holds beyond the thresholds. Until then Enter and Leave only lock, and the thresholds
// are read and kept so that the start-up already fixes them.
#pragma once

#include <cstdint>

#include "plat/sync.h"
#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

// Spin count of the critical sections the library creates: 4000 on machines with more than one
// processor, none otherwise.
QIVGUI_API DWORD DefaultCriticalSectionSpinCount();

class QIVGUI_API TimedCriticalSection {
 public:
  // The name identifies the lock in timing reports; it must outlive the object.
  explicit TimedCriticalSection(const char* name, bool timing = true);
  ~TimedCriticalSection();
  TimedCriticalSection(const TimedCriticalSection&) = delete;
  TimedCriticalSection& operator=(const TimedCriticalSection&) = delete;

  // Re-entrant for the owning thread. The site names the caller for the statistics.
  void Enter(const char* site);
  void Leave();

  const char* Name() const { return name_; }
  bool IsTiming() const { return timing_; }
  // The thread that holds the lock, 0 when none.
  DWORD Owner() const;

 private:
  CRITICAL_SECTION section_;
  const char* name_;
  bool timing_;
};

// Hold thresholds in milliseconds per size class of critical section.
class QIVGUI_API LockInfo {
 public:
  // Each reads its option (THRESHOLD_SHORTCRITICALSECTION, THRESHOLD_MEDIUMCRITICALSECTION,
  // THRESHOLD_LONGCRITICALSECTION, THRESHOLD_UNKNOWNCRITICALSECTION) and keeps the value, or its
  // default (300, 3000, 30000, 30000) when the option is missing or not a number.
  static void InitShortCriticalSectionThreshold();
  static void InitMediumCriticalSectionThreshold();
  static void InitLongCriticalSectionThreshold();
  static void InitUnknownCriticalSectionThreshold();

  static uint64_t GetShortCriticalSectionThreshold();
  static uint64_t GetMediumCriticalSectionThreshold();
  static uint64_t GetLongCriticalSectionThreshold();
  static uint64_t GetUnknownCriticalSectionThreshold();
};

}  // namespace QivGuiBase
