// Test helper: the worker's parts as they are, that also keep a handle of every thread a run of the
// worker starts (the worker's own, its transfer threads and its periodic workspace rescan), so that a
// test ends only once they have ended. The engine is gone before its threads are: each lets go of it,
// then still leaves its apartment and runs its thread's end, and one still running into the test's
// teardown or the process's exit would touch what they free.
#pragma once

#include <mutex>
#include <vector>

#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/rescan/rescan.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/thread.h"

namespace TyvoTest {

class KeptThreadsParts : public Tyvo::WorkerParts {
 public:
  ~KeptThreadsParts() override {
    for (HANDLE thread : threads_) CloseHandle(thread);
  }

  HRESULT StartThreads(Tyvo::ContextWorkerSync& worker) override {
    const HRESULT hr = WorkerParts::StartThreads(worker);
    KeepCallingThread();
    Tyvo::TransferThreads& transfers = worker.GetTransfers();
    for (unsigned i = 0; i < Tyvo::TransferThreads::kPerKind; ++i) {
      Keep(transfers.Uploader(i));
      Keep(transfers.Downloader(i));
    }
    return hr;
  }
  HRESULT StartWsRescan(Tyvo::ContextWorkerSync& worker) override {
    const HRESULT hr = WorkerParts::StartWsRescan(worker);
    KeepCallingThread();
    Keep(dynamic_cast<Tyvo::WSRescan*>(worker.GetScans().periodic));
    return hr;
  }

  // A thread the test knows of otherwise (the worker's, before its run reached the transfer threads).
  void Keep(const QivGuiBase::Thread* thread) {
    if (thread == nullptr || thread->GetHandle() == nullptr) return;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), thread->GetHandle(), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return;
    std::lock_guard<std::mutex> hold(lock_);
    threads_.push_back(copy);
  }

  // Waits until every kept thread has ended; false when a wait failed. The caller has stopped the
  // engine: every one of them ends by itself then.
  bool AwaitThreads() {
    std::vector<HANDLE> threads;
    {
      std::lock_guard<std::mutex> hold(lock_);
      threads.swap(threads_);
    }
    bool ended = true;
    for (HANDLE thread : threads) {
      ended = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0 && ended;
      CloseHandle(thread);
    }
    return ended;
  }

 private:
  // The worker runs its parts on its own thread, or on a caller's (the test's) when it runs in step:
  // only its own is kept.
  void KeepCallingThread() {
    if (GetCurrentThreadId() == owner_) return;
    HANDLE self = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    if (self == nullptr) return;
    std::lock_guard<std::mutex> hold(lock_);
    threads_.push_back(self);
  }

  const DWORD owner_ = GetCurrentThreadId();
  std::mutex lock_;
  std::vector<HANDLE> threads_;
};

}  // namespace TyvoTest
