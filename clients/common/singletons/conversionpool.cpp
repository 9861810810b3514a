// The scheduled conversions of the pool: handles, their threads, the source locks, and the pool's
// operations over them.
#include <algorithm>
#include <new>

#include "clients/common/singletons/conversionjobs.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/text/texthelpers.h"
#include "plat/com.h"
#include "plat/error.h"
#include "plat/process.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

namespace {

// Spinning pays only when the lock's holder can run on another processor at the same time, so a
// machine with a single processor gets a spin count of 0 and waits at once.
void InitConversionLock(CRITICAL_SECTION* lock) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  InitializeCriticalSectionAndSpinCount(lock, info.dwNumberOfProcessors > 1 ? 4000 : 0);
}

}  // namespace

// An empty path means that nothing was produced. The path is cleared even when the removal fails,
// so a second call does nothing.
void ConversionJob::DiscardResult(ConversionOutcome& outcome) {
  if (outcome.path.GetLen() != 0) {
    if (outcome.kind == ConversionOutcome::kFolder)
      QivGuiBase::Directory(outcome.path).Remove(true, true);
    else
      QivGuiBase::File(outcome.path).Remove(true);
  }
  outcome.path = QivGuiBase::AnsiStr();
}

ConversionPoolHandle::ConversionPoolHandle(ConversionJob* job) : job_(job) {
  if (job_ != nullptr) job_->AddRef();
  // Manual reset, so the event stays set and a later Wait passes as well.
  started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// A thread that has been started holds a reference of its handle until its end, so this runs only
// after Execute has let go of it.
ConversionPoolHandle::~ConversionPoolHandle() {
  if (thread_ != nullptr) thread_->Release();
  if (job_ != nullptr) job_->Release();
  if (started_ != nullptr) CloseHandle(started_);
}

ConversionOutcome ConversionPoolHandle::Wait() {
  ConversionOutcome outcome;
  if (started_ == nullptr) {
    outcome.result = E_OUTOFMEMORY;
    return outcome;
  }
  // thread_ may be read only after this wait: SubmitLocked sets it and clears it again when the
  // thread cannot start, and signals the event after that.
  WaitForSingleObject(started_, INFINITE);
  if (thread_ != nullptr) {
    WaitForSingleObject(thread_->GetHandle(), INFINITE);
    return thread_->GetResult();
  }
  // Reached when no thread ran. A handle taken back from the queue still has its first status
  // S_FALSE; a failed start left its error code here.
  outcome.result = status_;
  outcome.message = KroBase::GetCleanErrorMessage(status_, 0);
  return outcome;
}

ConversionSourceFileLock::ConversionSourceFileLock(const QivGuiBase::AnsiStr& name) : name_(name) {
  InitConversionLock(&lock_);
}

ConversionSourceFileLock::~ConversionSourceFileLock() { DeleteCriticalSection(&lock_); }

// The handle's job is used already in the initialisers, so the handle must have one. The job gets
// its own reference because it is needed after the handle is released.
ConversionThread::ConversionThread(ConversionPool& pool, ConversionPoolHandle* handle)
    : QivGuiBase::Thread(QivGuiBase::AnsiStr("Conversion Thread")),
      pool_(pool),
      handle_(handle),
      job_(handle->job_),
      powerPoint_(handle->job_->IsPowerPoint()) {
  handle_->AddRef();
  job_->AddRef();
  InitConversionLock(&lock_);
}

ConversionThread::~ConversionThread() {
  // Set only when the thread never ran.
  if (handle_ != nullptr) handle_->Release();
  job_->Release();
  DeleteCriticalSection(&lock_);
}

// Needs the pool lock and a thread still in the running list. Execute clears handle_ only after
// OnThreadEnded has taken the thread off that list, so the pointer cannot change during this call.
void ConversionThread::CloseForShutdown() {
  if (handle_ != nullptr) handle_->closed_.store(true, std::memory_order_release);
  DiscardWhenFinished();
}

void ConversionThread::Execute() {
  // 1
  SetEvent(handle_->started_);
  ConversionJob* job = job_;
  ConversionOutcome outcome;
  // 2
  const bool apartment = job->IsPowerPoint();
  HRESULT com = S_OK;
  // S_FALSE, for an apartment that already exists, counts as success and still needs its
  // CoUninitialize; after a failure there must be none.
  if (apartment) com = CoInitialize(nullptr);
  if (FAILED(com)) {
    outcome.result = com;
  } else {
    // 3
    ConversionSourceFileLock* source = pool_.AcquireSourceLock(job->GetSourceLockName());
    if (source == nullptr) {
      outcome.result = E_OUTOFMEMORY;
    } else {
      // 4
      source->Enter();
      // Checked only once the source lock is held, because the wait for another conversion of this
      // source can be long and the caller may have closed the handle meanwhile.
      if (handle_->closed_.load(std::memory_order_acquire))
        outcome.result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
      else
        outcome.result = job->Convert(outcome);
      source->Leave();
      pool_.ReleaseSourceLock(source);
    }
    if (apartment) CoUninitialize();
  }
  // 5
  EnterCriticalSection(&lock_);
  result_ = outcome;
  if (discard_)
    job->DiscardResult(result_);
  else
    finished_ = true;
  LeaveCriticalSection(&lock_);
  // 6: the pool's reference may be the last but one; ours goes last.
  pool_.OnThreadEnded(this);
  // handle_ is cleared first so that the destructor does not release it again. Releasing the
  // handle can in turn drop its reference of this thread, so the thread's own reference must still
  // be held.
  ConversionPoolHandle* handle = handle_;
  handle_ = nullptr;
  handle->Release();
  Release();
}

ConversionOutcome ConversionThread::GetResult() {
  EnterCriticalSection(&lock_);
  ConversionOutcome outcome = result_;
  LeaveCriticalSection(&lock_);
  return outcome;
}

void ConversionThread::DiscardWhenFinished() {
  EnterCriticalSection(&lock_);
  if (finished_)
    job_->DiscardResult(result_);
  else
    discard_ = true;
  LeaveCriticalSection(&lock_);
}

HRESULT ConversionPool::ScheduleConversion(ConversionJob* job, ConversionPoolHandle** handle) {
  if (handle == nullptr) return E_POINTER;
  *handle = nullptr;
  if (job == nullptr) return E_POINTER;
  // S_FALSE is a success code, and the handle stays null with it, so a caller must tell it from
  // S_OK before using the handle.
  if (job->Check() == S_FALSE) return S_FALSE;
  auto* made = new (std::nothrow) ConversionPoolHandle(job);
  if (made == nullptr) return E_OUTOFMEMORY;
  if (!made->IsValid()) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  // Submit also succeeds when the thread could not be started; that error reaches the caller
  // through Wait.
  const HRESULT submitted = Submit(made);
  if (FAILED(submitted)) {
    made->Release();
    return submitted;
  }
  *handle = made;
  return S_OK;
}

// Walks the running list, so the caller must hold queueLock_.
bool ConversionPool::IsPowerPointRunning() const {
  return std::any_of(running_.begin(), running_.end(), [](ConversionThread* thread) { return thread->IsPowerPoint(); });
}

HRESULT ConversionPool::Submit(ConversionPoolHandle* handle) {
  if (handle == nullptr) return E_POINTER;
  EnterCriticalSection(&queueLock_);
  const HRESULT submitted = SubmitLocked(handle);
  LeaveCriticalSection(&queueLock_);
  return submitted;
}

// Needs queueLock_. Either starts a thread for the handle or queues it with a reference of its
// own; the caller keeps its reference in both cases.
HRESULT ConversionPool::SubmitLocked(ConversionPoolHandle* handle) {
  // 1
  if (stopping_) return E_FAIL;
  // 2
  const bool powerPoint = handle->job_->IsPowerPoint();
  // With a capacity of 2 and one PowerPoint conversion running, a second PowerPoint job is queued
  // although a place is free, while a job of another kind starts at once.
  if (running_.size() < capacity_ && !(powerPoint && IsPowerPointRunning())) {
    // 3
    auto* thread = new (std::nothrow) ConversionThread(*this, handle);
    HRESULT failed = E_OUTOFMEMORY;
    if (thread != nullptr) {
      handle->thread_ = thread;
      thread->AddRef();
      handle->status_ = S_OK;
      // The thread's own reference and the running list's: one each.
      thread->AddRef();
      running_.push_back(thread);
      // The lock is held across the start, so even a conversion that ends at once waits in
      // OnThreadEnded until its submission is complete, and after a failure the last entry is
      // still this thread.
      if (thread->Start()) return S_OK;
      failed = HRESULT_FROM_WIN32(GetLastError());
      running_.pop_back();
      handle->thread_ = nullptr;
      thread->Release();
      thread->Release();
      // Its own reference: the handle's goes with it.
      thread->Release();
    }
    handle->status_ = failed;
    SetEvent(handle->started_);
    return S_OK;
  }
  // 4
  handle->AddRef();
  queue_.push_back(handle);
  return S_OK;
}

// A queued handle is taken back and never runs. For a running one the flag stops a conversion that
// has not begun yet, and whatever is produced is discarded. The caller's own reference stays with
// the caller in both cases.
void ConversionPool::Close(ConversionPoolHandle* handle) {
  if (handle == nullptr) return;
  EnterCriticalSection(&queueLock_);
  auto queued = std::find(queue_.begin(), queue_.end(), handle);
  if (queued != queue_.end()) {
    queue_.erase(queued);
    SetEvent(handle->started_);
    LeaveCriticalSection(&queueLock_);
    handle->Release();
    return;
  }
  handle->closed_.store(true, std::memory_order_release);
  if (handle->thread_ != nullptr) handle->thread_->DiscardWhenFinished();
  LeaveCriticalSection(&queueLock_);
}

void ConversionPool::OnThreadEnded(ConversionThread* thread) {
  EnterCriticalSection(&queueLock_);
  // 1
  auto found = std::find(running_.begin(), running_.end(), thread);
  ConversionThread* ended = nullptr;
  if (found != running_.end()) {
    running_.erase(found);
    ended = thread;
  }
  // 2
  if (running_.empty() && queue_.empty()) StopOfficeThreads();
  // 3: the first queued handle, or for a PowerPoint one behind a running PowerPoint conversion, the
  // first that is not PowerPoint.
  if (!queue_.empty()) {
    // The ended thread is already off the list. With a queue of PowerPoint, PowerPoint, Word and a
    // PowerPoint conversion still running, Word is chosen; otherwise the first entry is.
    const bool powerPointRuns = IsPowerPointRunning();
    auto chosen = queue_.begin();
    if ((*chosen)->job_->IsPowerPoint() && powerPointRuns)
      chosen = std::find_if(queue_.begin(), queue_.end(),
                            [](ConversionPoolHandle* queuedHandle) { return !queuedHandle->job_->IsPowerPoint(); });
    if (chosen != queue_.end()) {
      ConversionPoolHandle* next = *chosen;
      queue_.erase(chosen);
      const HRESULT submitted = SubmitLocked(next);
      if (FAILED(submitted)) {
        // The handle is no longer in the queue, so nothing else would signal it, and its caller
        // would wait for ever.
        next->status_ = submitted;
        SetEvent(next->started_);
      }
      next->Release();
    }
  }
  LeaveCriticalSection(&queueLock_);
  if (ended != nullptr) ended->Release();
}

// The first user makes the lock and the map keeps its first reference. users_ counts holders and
// waiters alike, so the entry stays while a conversion still waits to enter.
ConversionSourceFileLock* ConversionPool::AcquireSourceLock(const QivGuiBase::AnsiStr& name) {
  const std::string key(name.GetStr() != nullptr ? name.GetStr() : "");
  EnterCriticalSection(&queueLock_);
  ConversionSourceFileLock* lock = nullptr;
  auto found = sourceLocks_.find(key);
  if (found != sourceLocks_.end()) {
    lock = found->second;
  } else {
    lock = new (std::nothrow) ConversionSourceFileLock(name);
    if (lock != nullptr) sourceLocks_.emplace(key, lock);
  }
  if (lock != nullptr) ++lock->users_;
  LeaveCriticalSection(&queueLock_);
  return lock;
}

void ConversionPool::ReleaseSourceLock(ConversionSourceFileLock* lock) {
  if (lock == nullptr) return;
  EnterCriticalSection(&queueLock_);
  // Counting and erasing happen under one hold of the pool lock, so no other conversion can find
  // the entry between the two steps.
  const bool last = --lock->users_ == 0;
  if (last) {
    const std::string key(lock->name_.GetStr() != nullptr ? lock->name_.GetStr() : "");
    sourceLocks_.erase(key);
  }
  LeaveCriticalSection(&queueLock_);
  if (last) lock->Release();
}

size_t ConversionPool::GetQueuedCount() {
  EnterCriticalSection(&queueLock_);
  const size_t count = queue_.size();
  LeaveCriticalSection(&queueLock_);
  return count;
}

size_t ConversionPool::GetRunningCount() {
  EnterCriticalSection(&queueLock_);
  const size_t count = running_.size();
  LeaveCriticalSection(&queueLock_);
  return count;
}

// Enter with queueLock_ held. It is let go during each Stop, so the lists may have changed on
// return and the caller must look at them again.
void ConversionPool::StopOfficeThreads() {
  for (auto& idle : idle_) {
    for (ConversionOfficeToolThread* thread : idle) thread->Release();
    idle.clear();
  }
  while (!officeThreads_.empty()) {
    ConversionOfficeToolThread* thread = officeThreads_.front();
    officeThreads_.erase(officeThreads_.begin());
    // An ending thread needs this lock in RemoveOfficeThread; waiting for it with the lock held
    // would block both. Taking the entry off first passes the list's reference to this loop.
    LeaveCriticalSection(&queueLock_);
    thread->Stop();
    thread->Release();
    EnterCriticalSection(&queueLock_);
  }
}

void ConversionPool::SetOfficeThreadMaker(IOfficeThreadMaker* maker) {
  EnterCriticalSection(&queueLock_);
  // The pool keeps the bare pointer and does not own the maker, which must outlive its use. With
  // null, idle threads still serve but no new ones are made.
  officeMaker_ = maker;
  LeaveCriticalSection(&queueLock_);
}

HRESULT ConversionPool::ConvertWithOffice(uint32_t index, const QivGuiBase::AnsiStr& source,
                                          const QivGuiBase::AnsiStr& target, LONG first, LONG second) {
  if (index >= kOfficeApplications) return E_INVALIDARG;
  // 1
  ConversionOfficeToolThread* thread = nullptr;
  EnterCriticalSection(&queueLock_);
  if (!idle_[index].empty()) {
    // The idle list's reference passes to this call, so none is added here; the Release after the
    // request gives it back.
    thread = idle_[index].front();
    idle_[index].erase(idle_[index].begin());
  } else if (!stopping_ && officeMaker_ != nullptr) {
    thread = officeMaker_->MakeOfficeThread(*this, index);
    if (thread != nullptr && (!thread->IsValid() || !thread->Start())) {
      thread->Release();
      thread = nullptr;
    }
    if (thread != nullptr) {
      // The caller's reference and the list's, beside the thread's own.
      thread->AddRef();
      thread->AddRef();
      officeThreads_.push_back(thread);
    }
  }
  LeaveCriticalSection(&queueLock_);
  // 2
  if (thread == nullptr) return E_OUTOFMEMORY;
  const HRESULT exported = thread->Request(source, target, first, second);
  thread->Release();
  return exported;
}

bool ConversionPool::ReturnIdleThread(uint32_t index, ConversionOfficeToolThread* thread) {
  if (index >= kOfficeApplications) return false;
  EnterCriticalSection(&queueLock_);
  const bool taken = !stopping_;
  if (taken) {
    // The idle list holds its own reference, which passes to the next ConvertWithOffice that takes
    // the thread.
    thread->AddRef();
    idle_[index].push_back(thread);
  }
  LeaveCriticalSection(&queueLock_);
  return taken;
}

void ConversionPool::RemoveOfficeThread(ConversionOfficeToolThread* thread) {
  EnterCriticalSection(&queueLock_);
  ConversionOfficeToolThread* removed = nullptr;
  auto found = std::find(officeThreads_.begin(), officeThreads_.end(), thread);
  // Not found when StopOfficeThreads has already taken the entry and its reference; releasing here
  // as well would count one too many.
  if (found != officeThreads_.end()) {
    officeThreads_.erase(found);
    removed = thread;
  }
  // An idle entry of an ending thread would hand it out again.
  for (auto& idle : idle_) {
    auto stale = std::find(idle.begin(), idle.end(), thread);
    if (stale != idle.end()) {
      idle.erase(stale);
      thread->Release();
    }
  }
  LeaveCriticalSection(&queueLock_);
  if (removed != nullptr) removed->Release();
}

size_t ConversionPool::GetOfficeThreadCount() {
  EnterCriticalSection(&queueLock_);
  const size_t count = officeThreads_.size();
  LeaveCriticalSection(&queueLock_);
  return count;
}

ConversionOfficeToolThread::ConversionOfficeToolThread(ConversionPool& pool, const char* application, uint32_t index)
    : QivGuiBase::Thread(QivGuiBase::AnsiStr("Conversion Office Tool Thread for ") + QivGuiBase::AnsiStr(application)),
      pool_(pool),
      index_(index) {
  InitConversionLock(&lock_);
  // Auto reset: a signal given before the thread waits is kept for its next wait. done_ below is
  // manual reset, so Stop also returns at once for a thread that has already ended.
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

ConversionOfficeToolThread::~ConversionOfficeToolThread() {
  if (wake_ != nullptr) CloseHandle(wake_);
  if (done_ != nullptr) CloseHandle(done_);
  DeleteCriticalSection(&lock_);
}

HRESULT ConversionOfficeToolThread::Request(const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target,
                                            LONG first, LONG second) {
  OfficeConversionRequest request;
  request.source = source;
  request.target = target;
  request.first = first;
  request.second = second;
  request.done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (request.done == nullptr) return E_OUTOFMEMORY;
  EnterCriticalSection(&lock_);
  if (stopping_) {
    LeaveCriticalSection(&lock_);
    CloseHandle(request.done);
    return E_FAIL;
  }
  // The request lives on this stack and the thread writes into it, so this call must not return
  // before the done event is set.
  current_ = &request;
  LeaveCriticalSection(&lock_);
  SetEvent(wake_);
  WaitForSingleObject(request.done, INFINITE);
  CloseHandle(request.done);
  return request.result;
}

void ConversionOfficeToolThread::Stop() {
  EnterCriticalSection(&lock_);
  stopping_ = true;
  LeaveCriticalSection(&lock_);
  SetEvent(wake_);
  WaitForSingleObject(done_, INFINITE);
}

// Runs on the thread: the application is begun, used and ended inside this one COM apartment. If
// it cannot begin, the thread still waits for one request, so that the asker gets the error code.
void ConversionOfficeToolThread::Execute() {
  // 1
  HRESULT started = CoInitialize(nullptr);
  const bool apartment = SUCCEEDED(started);
  if (apartment) started = StartApplication();
  if (SUCCEEDED(started)) {
    // 2
    for (;;) {
      EnterCriticalSection(&lock_);
      bool stopping = stopping_;
      LeaveCriticalSection(&lock_);
      if (stopping) break;
      WaitForSingleObject(wake_, INFINITE);
      EnterCriticalSection(&lock_);
      OfficeConversionRequest* request = current_;
      // Cleared before the export, since the thread can be handed out again before this round ends
      // and a new request must not be wiped.
      current_ = nullptr;
      stopping = stopping_;
      LeaveCriticalSection(&lock_);
      if (!stopping && request != nullptr) {
        request->result = ExportDocument(*request);
        // The 100th export still gives its asker a result, but the thread does not go back on the
        // idle list and ends after it.
        if (++exports_ >= kExportLimit) stopping = true;
      }
      // Back on the idle list before the asker learns of the result, so that its next export finds it.
      if (!stopping && request != nullptr && !pool_.ReturnIdleThread(index_, this)) stopping = true;
      if (stopping) {
        EnterCriticalSection(&lock_);
        stopping_ = true;
        LeaveCriticalSection(&lock_);
      }
      // The last use of the request: once the event is set, the asker may return and its request
      // is gone. When the thread was stopped before the export, the result is still E_FAIL.
      if (request != nullptr) SetEvent(request->done);
    }
    EndApplication();
  } else {
    // 3
    WaitForSingleObject(wake_, INFINITE);
    EnterCriticalSection(&lock_);
    stopping_ = true;
    OfficeConversionRequest* request = current_;
    current_ = nullptr;
    LeaveCriticalSection(&lock_);
    if (request != nullptr) {
      request->result = started;
      SetEvent(request->done);
    }
  }
  if (apartment) CoUninitialize();
  // 4
  pool_.RemoveOfficeThread(this);
  SetEvent(done_);
  Release();
}

void ConversionPool::ShutdownScheduled() {
  // Under the pool lock, stopping already set.
  while (!queue_.empty()) {
    // The queue's reference is released after the event is set. The status is still S_FALSE, so
    // Wait reports a conversion that never ran.
    ConversionPoolHandle* queued = queue_.front();
    queue_.erase(queue_.begin());
    SetEvent(queued->started_);
    queued->Release();
  }
  while (!running_.empty()) {
    ConversionThread* running = running_.front();
    // The extra reference keeps the thread and its system handle in being during the wait, because
    // OnThreadEnded drops the running list's reference meanwhile.
    running->AddRef();
    running->CloseForShutdown();
    const HANDLE handle = running->GetHandle();
    // The ending thread needs this lock to take itself off the running list, and that is also what
    // brings this loop to its end.
    LeaveCriticalSection(&queueLock_);
    if (handle != nullptr) WaitForSingleObject(handle, INFINITE);
    EnterCriticalSection(&queueLock_);
    running->Release();
  }
  // Comes last because running conversions may still be waiting for exports from these threads.
  StopOfficeThreads();
}

}  // namespace CXCommon
