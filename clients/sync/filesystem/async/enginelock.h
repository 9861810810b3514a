// The engine's locks: a critical section given a spin count only where another processor can release
// it meanwhile, and the scope that holds it.
#pragma once

#include "plat/process.h"
#include "plat/sync.h"

namespace Tyvo {

class EngineLock {
 public:
  EngineLock() {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors > 1)
      InitializeCriticalSectionAndSpinCount(&section_, 4000);
    else
      InitializeCriticalSection(&section_);
  }
  ~EngineLock() { DeleteCriticalSection(&section_); }
  EngineLock(const EngineLock&) = delete;
  EngineLock& operator=(const EngineLock&) = delete;
  void Enter() { EnterCriticalSection(&section_); }
  void Leave() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};

class EngineHold {
 public:
  explicit EngineHold(EngineLock& lock) : lock_(lock) { lock_.Enter(); }
  ~EngineHold() { lock_.Leave(); }
  EngineHold(const EngineHold&) = delete;
  EngineHold& operator=(const EngineHold&) = delete;

 private:
  EngineLock& lock_;
};

}  // namespace Tyvo
