// Calls that other threads of the process hand to the main window's thread. A call is posted as
// message 33769 with the call as lParam and runs there once. A call runs only when this process's
// Post handed it out and it has not run yet: lParam is a pointer, and a message of another process
// (or a second post of the same value) must not make the window call into whatever it points at.
//
// A call with a delay, or one its poster wants to cancel, travels in a reference-counted handle whose
// run on the window thread sets a window timer (ids 10000 to 19999); the timer callback then runs the
// call. The process-wide record maps each pending timer id to its handle.
#pragma once

#include <atomic>

#include "plat/sync.h"
#include "plat/winuser.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

constexpr UINT kUIExecMessage = WM_APP + 1001;  // 33769
inline constexpr UINT_PTR kFirstUITimerId = 10000;
inline constexpr UINT_PTR kUITimerIdCount = 10000;

class UIExecAsyncHandle;

// One call run on the window thread. Whoever ran it (or drops it) disposes of it: a plain call is
// deleted, a handle gives up the reference it travelled with.
class UIExec {
 public:
  virtual ~UIExec() = default;
  virtual void Run() = 0;
  virtual void Dispose() { delete this; }
  // The window's run of a posted call: Run, then Dispose (a handle's run has given up its reference
  // itself).
  virtual void Deliver() {
    Run();
    Dispose();
  }

  // Posts the call to the window of UIExecWindow. With a delay, or with handle not null, the call
  // travels in a new handle; handle then gets the handle with a reference of the caller's own. False
  // when nothing was posted: the call (and its handle) is then disposed of here and handle is null.
  static bool Post(UIExec* call, UINT delayMs = 0, UIExecAsyncHandle** handle = nullptr);
  // Whether lParam is a call that Post handed out and that has not run; takes it out of the set, so
  // that it runs once.
  static bool Claim(LPARAM lParam);
  // The window's message 33769: runs and disposes of the call when Claim takes it, else traces the
  // message as dropped.
  static void RunPosted(LPARAM lParam, bool postedHere);

  // The timer callback: runs the call of that id once, then ends its timer and drops the record.
  static void CALLBACK OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
  static size_t CountPending();

  // The handle's run on the window thread, for callers that made a handle themselves: adds a
  // reference for the record and sets the timer; false when there is no window, 10000 calls are
  // pending, no id is free or the timer cannot be set.
  static bool Schedule(UIExecAsyncHandle* handle);
  // Takes the call out before it ran (it is disposed of, never run) and ends its timer; false when it
  // already ran or was cancelled. The caller keeps its reference.
  static bool Cancel(UIExecAsyncHandle* handle);
};

class UIExecAsyncHandle final : public UIExec, public QivGuiBase::Reference {
 public:
  // One reference, which the posting carries. With useLock, taking the target out is guarded by a
  // lock of the handle's own (the creator keeps a handle and may cancel from another thread).
  UIExecAsyncHandle(UIExec* target, UINT delayMs, bool useLock);
  static UIExecAsyncHandle* Create(UIExec* target, UINT delayMs, bool useLock);

  void AddRef() { Link(); }
  // The references left; the last one destroys the handle (and a target that never ran).
  LONG Release();
  // On the window thread: with a target, sets its timer and keeps the reference it came with in the
  // record; cancelled, ends a timer it still has. Whatever was not scheduled gives up that reference.
  void Run() override;
  void Dispose() override {}
  void Deliver() override { Run(); }
  // The holder's cancel: the target is taken out (disposed of, never run) and the run follows, which
  // gives up the holder's reference.
  void Cancel();

  // The target, taken out once: the second caller gets null.
  UIExec* TakeTarget();
  UINT GetDelay() const { return delayMs_; }
  UINT_PTR GetTimerId() const { return timerId_.load(std::memory_order_acquire); }
  void SetTimerId(UINT_PTR id) { timerId_.store(id, std::memory_order_release); }

 private:
  ~UIExecAsyncHandle() override;
  bool HasTarget();
  // Enters the handle into the record under a free id and sets its timer; the record keeps the
  // reference the caller gave.
  bool Enter();

  CRITICAL_SECTION lock_;
  const bool useLock_;
  std::atomic<UIExec*> target_;
  const UINT delayMs_;
  std::atomic<UINT_PTR> timerId_{0};
};

class UIExecWindow {
 public:
  // The window on whose thread the calls run; null stops posting.
  static void SetWindow(HWND window);
  static HWND GetWindow();
};

}  // namespace CX
