// The agent's lock: one word taken by exchange, with a 1 ms sleep between tries. Not re-entrant.
#pragma once

#include "clients/monitoring/export.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Monitoring {

#ifdef QIV_APM_MUTEX_LOCK
// The benchmark's comparison build: the same agent over a plain mutex.
class ApmSpinLock {
 public:
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
#else
class MONITORING_API ApmSpinLock {
 public:
  void Lock();
  void Unlock() { word_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};
};
#endif

class ApmLockHold {
 public:
  explicit ApmLockHold(ApmSpinLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ApmLockHold() { lock_.Unlock(); }
  ApmLockHold(const ApmLockHold&) = delete;
  ApmLockHold& operator=(const ApmLockHold&) = delete;

 private:
  ApmSpinLock& lock_;
};

}  // namespace Monitoring
