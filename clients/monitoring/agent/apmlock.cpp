#include "clients/monitoring/agent/apmlock.h"

#include "plat/clock.h"

#ifndef QIV_APM_MUTEX_LOCK
namespace Monitoring {

void ApmSpinLock::Lock() {
  while (word_.exchange(0xFFFFFFFFu, std::memory_order_acquire) != 0) Sleep(1);
}

}  // namespace Monitoring
#endif
