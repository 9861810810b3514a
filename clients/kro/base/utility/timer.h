// An accumulating stopwatch on the high-resolution clock and the fixed-format timing texts that the
// sync engine and the desktop client write into their traces and performance reports; and the pacing
// of an operation that should run at most every so many milliseconds.
#pragma once

#include <cstdint>

#include "clients/kro/base/export.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {

using QivGuiBase::AnsiStr;

class KROBASE_API Timer {
 public:
  Timer() = default;

  // Stops a running interval first, counting one item.
  void Start();
  // Adds the running interval, if any, with n items; the timer no longer runs either way.
  void Stop(uint64_t n);

  // Each text is empty while no interval was measured.
  AnsiStr GetInfoDB(const char* label) const;
  AnsiStr GetInfoFS(const char* label) const;
  // The items count the failures.
  AnsiStr GetInfoOP(const char* label, int64_t size) const;
  // The items count the successful transfers; a positive direction is a download loader.
  AnsiStr GetInfoLD(int32_t direction, int64_t size) const;
  AnsiStr GetScanDB() const;
  AnsiStr GetScanWS(uint32_t requestSize) const;

  uint64_t GetTotal() const { return total_; }
  uint64_t GetItems() const { return items_; }
  uint64_t GetCount() const { return count_; }
  bool IsRunning() const { return start_ != 0; }

 private:
  uint64_t Microseconds() const;
  uint64_t Seconds() const;

  uint64_t total_ = 0;
  uint64_t items_ = 0;
  uint64_t count_ = 0;
  uint64_t start_ = 0;
};

// Measures between the starts of the last performed and of the latest operation: the caller notes the
// start, asks whether the work is due, performs it when told so and then notes that it was performed.
class KROBASE_API TimeThresholdContext {
 public:
  TimeThresholdContext();

  uint64_t NotifyOperationStarted();
  void NotifyOperationPerformed();
  // True when nothing was performed yet, when minimum is 0 or when the clock cannot be used;
  // elapsed (when given) gets the milliseconds between the two starts whenever they are compared.
  bool OperationNeedsPerformed(uint64_t minimum, uint64_t* elapsed) const;
  bool OperationWasEverStarted() const { return lastStarted_ != 0; }
  // Makes the first check after the start already made count from that start.
  void SetSkipFirstNeedPerform();

 private:
  uint64_t frequency_;
  uint64_t lastPerformed_ = 0;
  uint64_t lastStarted_ = 0;
};

}  // namespace KroBase
