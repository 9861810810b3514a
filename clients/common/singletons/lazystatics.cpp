// The watched accessors: see lazystatics.h.
#include "clients/common/singletons/lazystatics.h"

#include <cstdlib>
#include <new>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/watched_internal.h"
#include "plat/process.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CXCommon {

ConversionPool::ConversionPool() : ConversionPool(0) {}

// A threadLimit of 0 keeps the processor count as the capacity, with 1 as the floor; any other
// value replaces it, even one above the number of processors.
ConversionPool::ConversionPool(DWORD threadLimit) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  capacity_ = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  // Spinning before blocking pays only when the lock's owner can run on another processor
  // meanwhile, so a single processor gets a spin count of 0.
  const DWORD spin = info.dwNumberOfProcessors > 1 ? 4000 : 0;
  if (threadLimit != 0) capacity_ = threadLimit;
  InitializeCriticalSectionAndSpinCount(&queueLock_, spin);
  InitializeCriticalSectionAndSpinCount(&workLock_, spin);
  InitializeCriticalSectionAndSpinCount(&powerPointLock_, spin);
}

// Gives back the references that the lists and the queue still hold. No lock is taken here, so no
// other thread may be using the pool any more.
ConversionPool::~ConversionPool() {
  for (auto& list : lists_)
    for (PoolConversion* conversion : list) conversion->Release();
  for (ConversionPoolHandle* handle : queue_) handle->Release();
  DeleteCriticalSection(&powerPointLock_);
  DeleteCriticalSection(&workLock_);
  DeleteCriticalSection(&queueLock_);
}

// On true the pool holds a reference of its own; on false it took none. stopping_ is tested under
// the lock that Stop holds while setting it, so nothing enters a list once Stop has begun.
bool ConversionPool::Add(PoolConversion* conversion, int kind) {
  if (conversion == nullptr || kind < 0 || kind > 2) return false;
  EnterCriticalSection(&queueLock_);
  const bool taken = !stopping_;
  if (taken) {
    conversion->AddRef();
    lists_[kind].push_back(conversion);
  }
  LeaveCriticalSection(&queueLock_);
  return taken;
}

size_t ConversionPool::Count(int kind) {
  if (kind < 0 || kind > 2) return 0;
  EnterCriticalSection(&queueLock_);
  const size_t count = lists_[kind].size();
  LeaveCriticalSection(&queueLock_);
  return count;
}

bool ConversionPool::IsStopping() {
  EnterCriticalSection(&queueLock_);
  const bool stopping = stopping_;
  LeaveCriticalSection(&queueLock_);
  return stopping;
}

void ConversionPool::Stop() {
  EnterCriticalSection(&queueLock_);
  stopping_ = true;
  ShutdownScheduled();
  // Kind 0 is cancelled in place and stays listed, its references untouched; the other two kinds
  // are taken out one by one.
  for (PoolConversion* conversion : lists_[0]) conversion->Cancel();
  // The lock is released within each round, so an iterator could go stale. Taking the front anew
  // and testing empty() again does not depend on what happened in between.
  while (!lists_[1].empty()) {
    PoolConversion* running = lists_[1].front();
    // Erasing drops only the pointer. The list's reference passes to running and keeps the object
    // and its thread handle alive until the Release after the wait.
    lists_[1].erase(lists_[1].begin());
    running->Cancel();
    // The conversion's thread may need the lock to end.
    LeaveCriticalSection(&queueLock_);
    if (running->thread != nullptr) WaitForSingleObject(running->thread, INFINITE);
    EnterCriticalSection(&queueLock_);
    running->Release();
  }
  while (!lists_[2].empty()) {
    PoolConversion* queued = lists_[2].front();
    lists_[2].erase(lists_[2].begin());
    LeaveCriticalSection(&queueLock_);
    queued->Cancel();
    queued->Release();
    EnterCriticalSection(&queueLock_);
  }
  LeaveCriticalSection(&queueLock_);
}

CXShowBalloon* GetCXShowBalloon() { return WatchedLazyStatic<CXShowBalloon>("CXShowBalloonWatcher CXShowBalloonwatcher"); }

ConversionPool* GetConversionPool() {
  return WatchedLazyStatic<ConversionPool>("ConversionPoolWatcher ConversionPoolwatcher");
}

DeviceTokenAuthMgr* GetDeviceTokenAuthMgr() {
  return WatchedLazyStatic<DeviceTokenAuthMgr>("DeviceTokenAuthMgrWatcher DeviceTokenAuthMgrwatcher");
}

HttpRequestSystraySession* GetGlobalHttpRequestSystraySession() {
  return WatchedLazyStatic<HttpRequestSystraySession>(
      "GlobalHttpRequestSystraySessionWatcher GlobalHttpRequestSystraySessionwatcher");
}

HttpRequestSystray* GetHttpRequestSystray() {
  return WatchedLazyStatic<HttpRequestSystray>("HttpRequestSystrayWatcher HttpRequestSystraywatcher");
}

}  // namespace CXCommon
