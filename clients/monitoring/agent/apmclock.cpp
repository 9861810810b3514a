#include "clients/monitoring/agent/apmclock.h"

#include "plat/clock.h"

namespace Monitoring {

ApmClock::ApmClock() {
  LARGE_INTEGER frequency{};
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
    frequency_ = static_cast<uint64_t>(frequency.QuadPart);
  } else {
    fallback_ = true;
    lastTick_ = GetTickCount();
  }
}

uint64_t ApmClock::TickNow() {
  uint32_t tick = GetTickCount();
  if (tick < lastTick_) ++wraps_;
  lastTick_ = tick;
  return (static_cast<uint64_t>(wraps_) << 32) | tick;
}

uint64_t ApmClock::Now() {
  if (!fallback_) {
    LARGE_INTEGER count{};
    if (QueryPerformanceCounter(&count)) return static_cast<uint64_t>(count.QuadPart);
    // Once the counter failed, stamps stay on the tick count so that they never mix two scales.
    fallback_ = true;
    lastTick_ = GetTickCount();
  }
  return TickNow();
}

uint64_t ApmClock::Frequency() const { return fallback_ ? 1000 : frequency_; }

}  // namespace Monitoring
