// The thread base of the suite's workers and the waits of one thread for a set of them.
//
// A worker derives from Thread and supplies Execute, the body of its thread. Thread has no stop
// request and no join: a derived class keeps its own stop condition, signals it, waits for the thread
// (Wait below, or the message-dispatching waits of the application object) and only then destroys
// the object, which must outlive the run of Execute.
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The priority scale of Thread::SetPriority and Thread::GetPriority.
enum Priority {
  PriorityIdle = 0,
  PriorityBelowNormal = 1,
  PriorityNormal = 2,
  PriorityAboveNormal = 3,
  PriorityTimeCritical = 4,
};

class Thread;

// Waits until every one of the threads has ended: true for a count of 0; false for a null array, a
// null entry or one never started, on a time-out (the last error then ERROR_TIMEOUT) and on a failed
// wait. Threads are waited for in array order, 64 at a time; the time limit applies to each 64 anew.
// Not to be called by one of the threads it waits for.
QIVGUI_API bool Wait(unsigned count, Thread** threads);
QIVGUI_API bool Wait(unsigned count, Thread** threads, unsigned milliseconds);

// The object runs one thread at a time and may be started again once that thread has ended. Start,
// Suspend, Resume, the priority calls and the destructor belong to the owner, one call at a time.
class QIVGUI_API Thread {
 public:
  explicit Thread(AnsiStr const& name = AnsiStr());
  // Closes the handles; neither waits for nor ends the thread.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // False while an earlier run is still active (nothing changes then), or when the thread cannot be
  // made or released; the last error is that of the failing call.
  bool Start();
  // The same, with the caller's impersonation carried over to the new thread when impersonate is set,
  // and the thread left suspended until Resume when suspended is set. A thread that cannot be fully
  // started is ended before it runs Execute.
  bool Start(bool impersonate, bool suspended);

  // False without a thread, or when the thread cannot be suspended or resumed (a running thread
  // cannot be suspended on this platform).
  bool Suspend();
  bool Resume();

  // Any value other than the five of the scale sets the normal priority.
  bool SetPriority(Priority priority);
  // PriorityNormal without a thread.
  Priority GetPriority();

  // Whether a thread handle is held: from a successful start until the object goes, also once the
  // thread has ended.
  bool IsStarted() const;
  // Whether the held thread has ended; false without one.
  bool IsTerminated() const;
  // The handle of the current or last run; null before the first start and after a failed one.
  HANDLE GetHandle() const { return threadHandle_; }

  virtual void Execute() = 0;

 protected:
  HANDLE startEvent_;   // auto-reset; the new thread runs Execute once it is signalled
  AnsiStr name_;        // shown to debuggers; may be empty
  uint32_t threadId_;   // of the current or last run
  HANDLE threadHandle_;  // of the current or last run; null before the first start and after a failed one

 private:
  friend bool Wait(unsigned count, Thread** threads, unsigned milliseconds);

  static unsigned WINAPI ThreadProc(void* self);
  // What both starts do first: false while the earlier run is active; otherwise its handle is closed.
  bool ReleaseEndedRun();
  // Ends a thread that was made suspended but could not be released, before it runs anything.
  void AbandonSuspendedThread();
};

}  // namespace QivGuiBase
