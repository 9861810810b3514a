// Timer calls on the window's thread: see uitimer.h.
#include "clients/online/wincx/uitimer.h"

#include <map>
#include <new>

#include "clients/online/wincx/uiexec.h"

namespace CX {
namespace {

struct Pending {
  CRITICAL_SECTION lock;
  std::map<UINT_PTR, UITimerHandle*> calls;
  UINT_PTR next = kFirstUITimerId;
  Pending() { InitializeCriticalSection(&lock); }
};

// Never destroyed: a tick or a cancel while the process ends finds it intact.
Pending& ThePending() {
  static Pending* pending = new Pending;
  return *pending;
}

// Takes the record of the id out; null when there is none. The record's reference goes with it.
UITimerHandle* Unrecord(UINT_PTR id, UITimerHandle* expected) {
  Pending& p = ThePending();
  EnterCriticalSection(&p.lock);
  UITimerHandle* handle = nullptr;
  const auto found = p.calls.find(id);
  if (found != p.calls.end() && (expected == nullptr || found->second == expected)) {
    handle = found->second;
    p.calls.erase(found);
  }
  LeaveCriticalSection(&p.lock);
  return handle;
}

}  // namespace

UITimerHandle* UITimerHandle::Create(IUICallable* callable, UINT delayMs, bool locked) {
  return new (std::nothrow) UITimerHandle(callable, delayMs, locked);
}

UITimerHandle::UITimerHandle(IUICallable* callable, UINT delayMs, bool locked)
    : locked_(locked), callable_(callable), delayMs_(delayMs) {
  if (locked_) InitializeCriticalSection(&lock_);
}

UITimerHandle::~UITimerHandle() {
  delete callable_.load(std::memory_order_acquire);
  if (locked_) DeleteCriticalSection(&lock_);
}

LONG UITimerHandle::Release() {
  const LONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

IUICallable* UITimerHandle::TakeCallable() {
  if (locked_) EnterCriticalSection(&lock_);
  IUICallable* callable = callable_.exchange(nullptr, std::memory_order_acq_rel);
  if (locked_) LeaveCriticalSection(&lock_);
  return callable;
}

bool UIExec::Schedule(UITimerHandle* handle) {
  const HWND window = UIExecWindow::GetWindow();
  if (handle == nullptr || window == nullptr) return false;
  Pending& p = ThePending();
  EnterCriticalSection(&p.lock);
  bool scheduled = false;
  if (p.calls.size() < kUITimerIdCount) {
    UINT_PTR id = p.next;
    while (p.calls.count(id) != 0) id = id + 1 < kFirstUITimerId + kUITimerIdCount ? id + 1 : kFirstUITimerId;
    p.next = id + 1 < kFirstUITimerId + kUITimerIdCount ? id + 1 : kFirstUITimerId;
    handle->AddRef();
    handle->SetTimerId(id);
    p.calls[id] = handle;
    // Set under the lock: a tick can find the record only once it is complete.
    if (SetTimer(window, id, handle->GetDelay(), &UIExec::OnTimer) != 0) {
      scheduled = true;
    } else {
      p.calls.erase(id);
      handle->SetTimerId(0);
      handle->Release();
    }
  }
  LeaveCriticalSection(&p.lock);
  return scheduled;
}

bool UIExec::Cancel(UITimerHandle* handle) {
  if (handle == nullptr) return false;
  IUICallable* callable = handle->TakeCallable();
  delete callable;
  const UINT_PTR id = handle->GetTimerId();
  if (id != 0 && Unrecord(id, handle) != nullptr) {
    KillTimer(UIExecWindow::GetWindow(), id);
    handle->SetTimerId(0);
    handle->Release();
  }
  return callable != nullptr;
}

size_t UIExec::CountPending() {
  Pending& p = ThePending();
  EnterCriticalSection(&p.lock);
  const size_t count = p.calls.size();
  LeaveCriticalSection(&p.lock);
  return count;
}

void CALLBACK UIExec::OnTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  UITimerHandle* handle = Unrecord(id, nullptr);
  if (handle == nullptr) return;
  KillTimer(window, id);
  handle->SetTimerId(0);
  if (IUICallable* callable = handle->TakeCallable()) {
    callable->Run();
    delete callable;
  }
  handle->Release();
}

}  // namespace CX
