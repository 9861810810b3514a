// The per-thread queues of completion routines and the alertable sleep that runs them.
#include "kernel/completion.h"

#include <deque>
#include <mutex>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace QivPlat {

class CompletionQueue {
 public:
  CompletionQueue() : wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~CompletionQueue() {
    if (wake_ != nullptr) CloseHandle(wake_);
  }
  CompletionQueue(const CompletionQueue&) = delete;
  CompletionQueue& operator=(const CompletionQueue&) = delete;

  HANDLE Wake() const { return wake_; }

  void Push(std::function<void()> routine) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      routines_.push_back(std::move(routine));
    }
    SetEvent(wake_);
  }

  // Runs what is queued now, one routine at a time, without the lock (a routine may queue again).
  bool RunAll() {
    bool ran = false;
    for (;;) {
      std::function<void()> routine;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (routines_.empty()) return ran;
        routine = std::move(routines_.front());
        routines_.pop_front();
      }
      routine();
      ran = true;
    }
  }

 private:
  HANDLE wake_;
  std::mutex lock_;
  std::deque<std::function<void()>> routines_;
};

std::shared_ptr<CompletionQueue> CurrentCompletionQueue() {
  thread_local std::shared_ptr<CompletionQueue> queue;
  if (!queue) {
    auto made = std::make_shared<CompletionQueue>();
    if (made->Wake() != nullptr) queue = std::move(made);
  }
  return queue;
}

void QueueCompletion(const std::shared_ptr<CompletionQueue>& queue, std::function<void()> routine) {
  if (queue) queue->Push(std::move(routine));
}

}  // namespace QivPlat

using namespace QivPlat;

DWORD WINAPI SleepEx(DWORD milliseconds, BOOL alertable) {
  if (!alertable) {
    Sleep(milliseconds);
    return 0;
  }
  const DWORD error = GetLastError();
  std::shared_ptr<CompletionQueue> queue = CurrentCompletionQueue();
  if (!queue) {
    Sleep(milliseconds);
    return 0;
  }
  for (;;) {
    if (queue->RunAll()) {
      SetLastError(error);
      return WAIT_IO_COMPLETION;
    }
    const DWORD waited = WaitForSingleObject(queue->Wake(), milliseconds);
    if (waited != WAIT_OBJECT_0) {
      SetLastError(error);
      return 0;
    }
    if (queue->RunAll()) {
      SetLastError(error);
      return WAIT_IO_COMPLETION;
    }
    // A wake whose routines an earlier run already took: without a time limit, wait again; with one,
    // the sleep is over (the time it had is not tracked across wakes).
    if (milliseconds != INFINITE) {
      SetLastError(error);
      return 0;
    }
  }
}
