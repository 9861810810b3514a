// Calls that run on the main window's thread after a delay, through window timers: the process-wide
// record of pending calls by timer id (10000 to 19999) and the timer callback that runs one. A call
// runs at most once, at the first tick after its delay; one cancelled before cannot run.
#pragma once

#include <atomic>

#include "plat/sync.h"
#include "plat/winuser.h"

namespace CX {

inline constexpr UINT_PTR kFirstUITimerId = 10000;
inline constexpr UINT_PTR kUITimerIdCount = 10000;

// What a timer call runs; destroyed once it ran or was cancelled.
class IUICallable {
 public:
  virtual ~IUICallable() = default;
  virtual void Run() = 0;
};

// A reference-counted timer call. The scheduling work makes them; the record below holds one
// reference while the call is pending.
class UITimerHandle {
 public:
  // Takes the callable; with locked, taking it out is guarded by a lock of the handle's own.
  static UITimerHandle* Create(IUICallable* callable, UINT delayMs, bool locked);
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The references left; the last one destroys the handle.
  LONG Release();
  // The callable, taken out once: the second caller gets null.
  IUICallable* TakeCallable();
  UINT GetDelay() const { return delayMs_; }
  UINT_PTR GetTimerId() const { return timerId_.load(std::memory_order_acquire); }
  void SetTimerId(UINT_PTR id) { timerId_.store(id, std::memory_order_release); }

 private:
  UITimerHandle(IUICallable* callable, UINT delayMs, bool locked);
  ~UITimerHandle();
  std::atomic<LONG> refs_{1};
  CRITICAL_SECTION lock_;
  bool locked_;
  std::atomic<IUICallable*> callable_;
  UINT delayMs_;
  std::atomic<UINT_PTR> timerId_{0};
};

namespace UIExec {
// Sets a timer on the window of UIExecWindow for the handle under the next free id; false when
// there is no window, 10000 calls are pending or the timer cannot be set.
bool Schedule(UITimerHandle* handle);
// Takes the call out before it ran; false when it already ran or was cancelled.
bool Cancel(UITimerHandle* handle);
size_t CountPending();
// The timer callback: runs the call of that id once, then ends its timer and drops the record.
void CALLBACK OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
}  // namespace UIExec

}  // namespace CX
