// Calls run on the main window's thread: see uiexec.h.
#include "clients/online/wincx/base/uiexec.h"

#include <map>
#include <mutex>
#include <new>
#include <unordered_set>

#include "clients/common/logs/cxtrace.h"

namespace CX {
namespace {

std::atomic<HWND> g_window{nullptr};

// The calls Post handed out that have not run.
struct Outstanding {
  std::mutex lock;
  std::unordered_set<UIExec*> calls;
};

// Never destroyed: a post or a tick while the process ends finds them intact.
Outstanding& TheOutstanding() {
  static Outstanding* outstanding = new Outstanding;
  return *outstanding;
}

// The lock covers the map. A record holds one reference to its handle, and whoever takes the
// record out takes over that reference.
struct Pending {
  CRITICAL_SECTION lock;
  std::map<UINT_PTR, UIExecAsyncHandle*> calls;
  Pending() { InitializeCriticalSection(&lock); }
};

Pending& ThePending() {
  static Pending* pending = new Pending;
  return *pending;
}

// The last id that may be used, hence the minus one.
constexpr UINT_PTR kLastUITimerId = kFirstUITimerId + kUITimerIdCount - 1;

// 10000 when nothing is pending, else one above the largest pending id while that stays in range,
// else the first free id from 10000; 0 when every id is taken.
UINT_PTR PickTimerId(const std::map<UINT_PTR, UIExecAsyncHandle*>& calls) {
  if (calls.empty()) return kFirstUITimerId;
  if (calls.size() >= kUITimerIdCount) return 0;
  // The map is sorted by id, so its last entry is the largest. With 10000 and 10002 pending the
  // next id is 10003; the gap at 10001 waits until the end of the range is in use.
  const UINT_PTR largest = calls.rbegin()->first;
  if (largest < kLastUITimerId) return largest + 1;
  UINT_PTR id = kFirstUITimerId;
  // Counts along with the sorted ids until they part: 10000, 10001, 10003 gives 10002.
  for (const auto& entry : calls) {
    if (entry.first != id) return id;
    ++id;
  }
  return id <= kLastUITimerId ? id : 0;
}

// Takes the record of the id out; null when there is none (or it is another handle's). The
// record's reference goes with it.
UIExecAsyncHandle* Unrecord(UINT_PTR id, UIExecAsyncHandle* expected) {
  Pending& p = ThePending();
  EnterCriticalSection(&p.lock);
  UIExecAsyncHandle* handle = nullptr;
  const auto found = p.calls.find(id);
  // Ids are used again, so a handle that names itself cannot take out a record that now belongs to
  // another one.
  if (found != p.calls.end() && (expected == nullptr || found->second == expected)) {
    handle = found->second;
    p.calls.erase(found);
  }
  LeaveCriticalSection(&p.lock);
  return handle;
}

}  // namespace

void UIExecWindow::SetWindow(HWND window) { g_window.store(window, std::memory_order_release); }
HWND UIExecWindow::GetWindow() { return g_window.load(std::memory_order_acquire); }

bool UIExec::Post(UIExec* call, UINT delayMs, UIExecAsyncHandle** handle) {
  if (handle != nullptr) *handle = nullptr;
  // From here on Post owns the call: on every failure it is disposed of, and the caller must not
  // touch it again.
  if (call == nullptr) return false;
  UIExec* posted = call;
  UIExecAsyncHandle* wrapper = nullptr;
  // Only a delay or a handle for the caller needs the wrapper; otherwise the call itself is
  // posted.
  if (delayMs != 0 || handle != nullptr) {
    wrapper = UIExecAsyncHandle::Create(call, delayMs, handle != nullptr);
    if (wrapper == nullptr) {
      call->Dispose();
      return false;
    }
    posted = wrapper;
  }
  const HWND window = UIExecWindow::GetWindow();
  Outstanding& o = TheOutstanding();
  {
    // Entered before the post: the window may take the message before PostMessageA returns.
    std::lock_guard<std::mutex> hold(o.lock);
    o.calls.insert(posted);
  }
  if (window != nullptr && PostMessageA(window, kUIExecMessage, 0, reinterpret_cast<LPARAM>(posted)) != FALSE) {
    if (handle != nullptr) {
      wrapper->AddRef();
      *handle = wrapper;
    }
    return true;
  }
  {
    std::lock_guard<std::mutex> hold(o.lock);
    // Taken out before the object goes, or a later object at the same address could be claimed by
    // mistake.
    o.calls.erase(posted);
  }
  // The wrapper's destructor disposes of the call, so it is not disposed of a second time here.
  if (wrapper != nullptr) wrapper->Release();
  else call->Dispose();
  return false;
}

bool UIExec::Claim(LPARAM lParam) {
  Outstanding& o = TheOutstanding();
  std::lock_guard<std::mutex> hold(o.lock);
  // The value serves only as a key and is not dereferenced. Erasing it makes a claim succeed once
  // per post, so a repeated message is dropped.
  return o.calls.erase(reinterpret_cast<UIExec*>(lParam)) == 1;
}

void UIExec::RunPosted(LPARAM lParam, bool postedHere) {
  if (lParam == 0) return;
  if (!postedHere || !Claim(lParam)) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][LOOP] window-thread call [%p] dropped: not posted by this process",
                                          reinterpret_cast<void*>(lParam)));
    return;
  }
  reinterpret_cast<UIExec*>(lParam)->Deliver();
}

bool UIExec::Schedule(UIExecAsyncHandle* handle) {
  if (handle == nullptr) return false;
  // Run uses up one reference, either by releasing it or by leaving it to the timer record. This
  // one is for Run, so the caller keeps its own.
  handle->AddRef();
  handle->Run();
  return handle->GetTimerId() != 0;
}

bool UIExec::Cancel(UIExecAsyncHandle* handle) {
  if (handle == nullptr) return false;
  // Whoever takes the target runs or disposes of it. Null means that a tick or another cancel was
  // first, and the answer is false.
  UIExec* target = handle->TakeTarget();
  if (target != nullptr) target->Dispose();
  handle->AddRef();
  handle->Run();
  return target != nullptr;
}

size_t UIExec::CountPending() {
  Pending& p = ThePending();
  EnterCriticalSection(&p.lock);
  const size_t count = p.calls.size();
  LeaveCriticalSection(&p.lock);
  return count;
}

void CALLBACK UIExec::OnTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  // A tick that arrives after its record was taken out finds nothing and does nothing.
  UIExecAsyncHandle* handle = Unrecord(id, nullptr);
  if (handle == nullptr) return;
  if (UIExec* target = handle->TakeTarget()) {
    target->Run();
    target->Dispose();
  }
  KillTimer(window, id);
  handle->SetTimerId(0);
  handle->Release();
}

UIExecAsyncHandle* UIExecAsyncHandle::Create(UIExec* target, UINT delayMs, bool useLock) {
  return new (std::nothrow) UIExecAsyncHandle(target, delayMs, useLock);
}

UIExecAsyncHandle::UIExecAsyncHandle(UIExec* target, UINT delayMs, bool useLock)
    : useLock_(useLock), target_(target), delayMs_(delayMs) {
  if (useLock_) InitializeCriticalSection(&lock_);
}

UIExecAsyncHandle::~UIExecAsyncHandle() {
  // Covers a handle that goes away with its call never run.
  if (UIExec* target = target_.exchange(nullptr, std::memory_order_acq_rel)) target->Dispose();
  if (useLock_) DeleteCriticalSection(&lock_);
}

LONG UIExecAsyncHandle::Release() {
  // The object may be gone after this, so only the local count is returned.
  const LONG left = UnlinkGet();
  if (left == 0) delete this;
  return left;
}

UIExec* UIExecAsyncHandle::TakeTarget() {
  if (useLock_) EnterCriticalSection(&lock_);
  UIExec* target = target_.exchange(nullptr, std::memory_order_acq_rel);
  if (useLock_) LeaveCriticalSection(&lock_);
  return target;
}

bool UIExecAsyncHandle::HasTarget() {
  if (useLock_) EnterCriticalSection(&lock_);
  const bool has = target_.load(std::memory_order_acquire) != nullptr;
  if (useLock_) LeaveCriticalSection(&lock_);
  return has;
}

bool UIExecAsyncHandle::Enter() {
  const HWND window = UIExecWindow::GetWindow();
  if (window == nullptr) return false;
  Pending& p = ThePending();
  EnterCriticalSection(&p.lock);
  bool scheduled = false;
  const UINT_PTR id = PickTimerId(p.calls);
  if (id != 0) {
    // Id and record are in place before the timer starts; if it cannot be started, both are undone
    // and the caller keeps the reference.
    SetTimerId(id);
    p.calls[id] = this;
    // Set under the lock: a tick can find the record only once it is complete.
    if (SetTimer(window, id, delayMs_, &UIExec::OnTimer) != 0) {
      scheduled = true;
    } else {
      p.calls.erase(id);
      SetTimerId(0);
    }
  }
  LeaveCriticalSection(&p.lock);
  return scheduled;
}

void UIExecAsyncHandle::Run() {
  bool scheduled = false;
  // With a target the handle is put on a timer; without one, Run clears away what a cancelled
  // handle still has pending.
  if (HasTarget()) {
    scheduled = Enter();
    if (!scheduled)
      Trace(kTraceError, QivGuiBase::FmtArgs("[CX][LOOP] delayed call dropped: no timer for it (%u pending)",
                                             static_cast<unsigned>(CountPending())));
  } else if (const UINT_PTR id = GetTimerId(); id != 0) {
    // Cancelled while its timer runs: the callback takes the record out and ends the timer.
    if (Unrecord(id, this) != nullptr) {
      KillTimer(UIExecWindow::GetWindow(), id);
      SetTimerId(0);
      // This is the record's reference, the one at the end of Run is the caller's. In
      // UIExec::Cancel a count of 2, owner and record, rises to 3 and falls back to 1, the
      // owner's.
      Release();
    }
  }
  if (!scheduled) Release();
}

// Unlike UIExec::Cancel this adds no reference, so Run uses up the caller's own and the handle may
// be gone afterwards.
void UIExecAsyncHandle::Cancel() {
  if (UIExec* target = TakeTarget()) target->Dispose();
  Run();
}

}  // namespace CX
