// The agent's lock: one word taken by exchange, with a 1 ms sleep between tries. Not re-entrant.
#pragma once

#include "clients/monitoring/export.h"

#include <atomic>
#include <cstdint>

namespace Monitoring {

class MONITORING_API ApmSpinLock {
 public:
  void Lock();
  void Unlock() { word_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint32_t> word_{0};
};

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
