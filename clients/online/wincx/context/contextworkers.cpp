// The user context's workers: see contextworkers.h.
#include "clients/online/wincx/context/contextworkers.h"

#include "clients/common/logs/cxtrace.h"
#include "plat/thread.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

UserContextWorker::UserContextWorker(const char* name) : name_(name) {
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

UserContextWorker::~UserContextWorker() {
  if (wake_ != nullptr) CloseHandle(wake_);
  if (done_ != nullptr) CloseHandle(done_);
  if (thread_ != nullptr) CloseHandle(thread_);
}

void UserContextWorker::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void UserContextWorker::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> hold(lock_);
  enabled_ = enabled;
}
bool UserContextWorker::IsEnabled() {
  std::lock_guard<std::mutex> hold(lock_);
  return enabled_;
}
bool UserContextWorker::IsRunning() {
  std::lock_guard<std::mutex> hold(lock_);
  return running_;
}

void UserContextWorker::SignalIfRunningLocked() {
  if (running_) SetEvent(wake_);
}

bool UserContextWorker::WakeOrStartLocked() {
  if (!enabled_) return false;
  if (running_) {
    SetEvent(wake_);
    return false;
  }
  if (wake_ == nullptr || done_ == nullptr || stop_) return false;
  AddRef();
  ResetEvent(done_);
  HANDLE thread = startFails_ ? nullptr : CreateThread(nullptr, 0, &UserContextWorker::Run, this, 0, nullptr);
  if (thread == nullptr) {
    Trace(kTraceError, QivGuiBase::FmtArgs("|%s|           |thread not started|", name_));
    // The count cannot reach 0 here: the caller holds a reference.
    refs_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  // A thread ends only when stopped, and a stopped worker starts none: this is its only one.
  if (thread_ != nullptr) CloseHandle(thread_);
  thread_ = thread;
  running_ = true;
  // The first pass runs at once.
  SetEvent(wake_);
  return true;
}

bool UserContextWorker::WakeOrStartReport() {
  std::lock_guard<std::mutex> hold(lock_);
  return WakeOrStartLocked();
}

bool UserContextWorker::StopReport() {
  bool wasRunning = false;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
    wasRunning = running_;
    if (wake_ != nullptr) SetEvent(wake_);
    thread = thread_;
  }
  if (wasRunning) WaitForSingleObject(done_, INFINITE);
  // Past done_ the thread still lets go of its reference and ends; the caller may free what it
  // touches meanwhile (the process ends after the last stop). A second Stop waits here too.
  if (thread != nullptr) WaitForSingleObject(thread, INFINITE);
  return wasRunning;
}

DWORD WINAPI UserContextWorker::Run(LPVOID self) {
  auto* worker = static_cast<UserContextWorker*>(self);
  worker->ThreadEnter();
  for (;;) {
    WaitForSingleObject(worker->wake_, INFINITE);
    {
      std::lock_guard<std::mutex> hold(worker->lock_);
      if (worker->stop_) {
        worker->running_ = false;
        break;
      }
    }
    worker->Work();
    worker->passes_.fetch_add(1, std::memory_order_acq_rel);
  }
  worker->ThreadLeave();
  SetEvent(worker->done_);
  worker->Release();
  return 0;
}

void UserContextTrackWorker::DropPending() {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = false;
}
bool UserContextTrackWorker::HasPending() {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_;
}
void UserContextTrackWorker::SetPending(bool pending) {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = pending;
}

void UserContextMoveWorker::ClearWait() {
  std::lock_guard<std::mutex> hold(lock_);
  wait_ = 0;
}
bool UserContextMoveWorker::GetWait() {
  std::lock_guard<std::mutex> hold(lock_);
  return wait_ != 0;
}
void UserContextMoveWorker::DropPending() {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = false;
}
bool UserContextMoveWorker::HasPending() {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_;
}
void UserContextMoveWorker::SetPending(bool pending) {
  std::lock_guard<std::mutex> hold(lock_);
  pending_ = pending;
}

}  // namespace CX
