#include "clients/monitoring/agent/apmlock.h"

#include <chrono>
#include <thread>

#ifndef QIV_APM_MUTEX_LOCK
namespace Monitoring {

// The pause between tries is real time, never the layer's clock: under a test's manual clock, which
// stands still, a thread that found the lock taken would sleep until the test moved the clock, and a
// test thread firing an event while another thread held the lock waited for itself.
void ApmSpinLock::Lock() {
  while (word_.exchange(0xFFFFFFFFu, std::memory_order_acquire) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace Monitoring
#endif
