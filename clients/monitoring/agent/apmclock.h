// The time stamps of monitoring records: the performance counter while it works, else the tick
// count widened to 64 bits by counting its wraps.
#pragma once

#include "clients/monitoring/export.h"

#include <cstdint>

namespace Monitoring {

class MONITORING_API ApmClock {
 public:
  // Asks for the frequency once, so that a machine without a performance counter uses the tick
  // count from the start.
  ApmClock();
  // Not thread-safe: the agent calls it under its lock.
  uint64_t Now();
  uint64_t Frequency() const;
  bool UsesTickCount() const { return fallback_; }

 private:
  uint64_t TickNow();

  bool fallback_ = false;
  uint64_t frequency_ = 1000;
  uint32_t lastTick_ = 0;
  uint32_t wraps_ = 0;
};

}  // namespace Monitoring
