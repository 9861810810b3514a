// The user context's side of the HTTP operations: see httpoperation.h.
#include "clients/online/wincx/server/httpoperation.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

std::atomic<HttpOperationWatch> g_watch{nullptr};
std::atomic<bool> g_startFails{false};
std::atomic<bool> g_track{false};
std::mutex g_threadsLock;
std::vector<HANDLE> g_threads;

}  // namespace

void SetHttpOperationWatch(HttpOperationWatch watch) { g_watch.store(watch, std::memory_order_release); }

void WatchHttpOperation(const HttpOperation& operation) {
  if (const HttpOperationWatch watch = g_watch.load(std::memory_order_acquire)) watch(operation);
}

void SetHttpOperationStartFails(bool fails) { g_startFails.store(fails, std::memory_order_release); }
bool HttpOperationStartFails() { return g_startFails.load(std::memory_order_acquire); }

void TrackHttpOperationThreads(bool track) { g_track.store(track, std::memory_order_release); }

void NoteHttpOperationThread(HANDLE thread) {
  if (!g_track.load(std::memory_order_acquire) || thread == nullptr) return;
  HANDLE kept = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
  std::lock_guard<std::mutex> hold(g_threadsLock);
  g_threads.push_back(kept);
}

void WaitForHttpOperationThreads() {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> hold(g_threadsLock);
    threads.swap(g_threads);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

namespace {

constexpr ULONGLONG kTransferPingMs = 1001;
constexpr UINT kTransferProgressMessage = 1058;

class ContextHost final : public IHttpOperationHost {
 public:
  explicit ContextHost(QrnUserContext* cx) : cx_(cx) { cx_->AddRef(); }
  void HostAddRef() override { count_.fetch_add(1, std::memory_order_relaxed); }
  void HostRelease() override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  uint32_t GetMonitoringNumber() override { return cx_->GetMonitoringNumber(); }
  KroBase::WsContext GetOperationContext() override { return cx_->GetWsContext(); }
  AnsiStr GetLoginHeaders() override { return cx_->GetCredentials().GetRequestHeaders(); }
  AnsiStr GetDefaultHeaders(bool curl) override { return CXHttp::GetDefaultRequestHeaders(curl); }
  HWND GetMainWindow() override { return cx_->GetMainWindow(); }
  bool IsCurlEnabled() override { return CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(cx_->GetUrl(), cx_->GetUser())); }
  void NotifyTransferProgress() override { cx_->NotifyTransferProgress(); }

 private:
  ~ContextHost() { cx_->Release(); }

  std::atomic<LONG> count_{1};
  QrnUserContext* cx_;
};

}  // namespace

void QrnUserContext::NotifyTransferProgress() {
  {
    std::lock_guard<std::mutex> hold(transferPingLock_);
    const ULONGLONG now = GetTickCount64();
    if (transferPinged_ && now - lastTransferPing_ < kTransferPingMs) return;
    transferPinged_ = true;
    lastTransferPing_ = now;
  }
  ZorelInvoker invoker;
  invoker.SetUITarget();
  invoker.PostToTarget(kTransferProgressMessage, 0, 0);
}

IHttpOperationHost* MakeOperationHost(QrnUserContext* cx) { return new (std::nothrow) ContextHost(cx); }

}  // namespace CX
