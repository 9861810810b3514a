// The transfer of one WebDAV or HTTP request: see httpoperation.h.
#include "clients/online/wincx/httpoperation.h"

#include <mutex>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/cxhttp.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

namespace {

// Carries out one HTTP request and hands its outcome to a response processor. Execute opens a
// monitoring transaction and calls Run, which asks the provider for headers and body, sends
// through the request engine when curl is on for the context or through the user context's
// fallback otherwise, and reports at its end. The object is reference counted and holds provider,
// processor and user context until it is destroyed. The globals are process-wide hooks for tests:
// the watch and the flags are atomics, while the list of kept thread handles needs its mutex.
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
  // The duplicate stays valid after the starter closes its own handle. The list owns it, and
  // WaitForHttpOperationThreads closes it.
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS)) return;
  std::lock_guard<std::mutex> hold(g_threadsLock);
  g_threads.push_back(kept);
}

void WaitForHttpOperationThreads() {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> hold(g_threadsLock);
    // Taking the list out under the lock leaves the lock free during the waits, so another thread
    // can still be noted meanwhile. Such a late one stays for the next call.
    threads.swap(g_threads);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

HttpOperation::HttpOperation(const AnsiStr& url, const AnsiStr& method, bool withBody, bool secondFlag,
                             const AnsiStr& contextText, IHttpRequestProvider* provider,
                             IHttpResponseProcessor* processor, QrnUserContext* cx)
    : QivGuiBase::Thread(AnsiStr("HttpOperation")),
      url_(url),
      method_(method),
      withBody_(withBody),
      secondFlag_(secondFlag),
      contextText_(contextText),
      provider_(provider),
      processor_(processor),
      cx_(cx),
      curlOn_(CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(cx->GetUrl(), cx->GetUser()))) {
  // Provider and processor may be null, but the user context may not: the initializer of curlOn_
  // has already used it. That choice between engine and fallback is made once, here, and holds for
  // later runs.
  if (provider_ != nullptr) provider_->AddRef();
  if (processor_ != nullptr) processor_->AddRef();
  cx_->AddRef();
}

HttpOperation::~HttpOperation() {
  if (provider_ != nullptr) provider_->Release();
  if (processor_ != nullptr) processor_->Release();
  cx_->Release();
}

void HttpOperation::Release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void HttpOperation::Execute() {
  {
    // The inner block ends the transaction before Release, because it was built from cx_ and
    // contextText_, which can go with the object.
    const Monitoring::MonTransaction transaction(cx_->GetMonitoringNumber(), cx_->GetWsContext(),
                                                 contextText_.GetLen() > 0 ? contextText_.GetStr() : nullptr);
    Run(transaction);
  }
  // The thread's reference; nothing of the object is touched after it.
  Release();
}

void HttpOperation::Run(const Monitoring::MonTransaction& transaction) {
  const AnsiStr method = method_.GetLen() > 0 ? method_ : AnsiStr(withBody_ ? "POST" : "GET");
  KVMap headers, responseHeaders;
  AnsiStr body, response, error;
  LONG status = 0;
  HRESULT hr = provider_ != nullptr ? provider_->ProvideHeaders(url_, method, headers) : S_OK;
  if (SUCCEEDED(hr) && withBody_ && provider_ != nullptr) hr = provider_->ProvideBody(body);
  if (FAILED(hr)) {
    error = KroBase::GetCleanErrorMessage(hr, '.');
    status = kHttpNoStatus;
  } else if (curlOn_) {
    CXHttp::HttpRequest* engine = nullptr;
    hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &engine);
    if (FAILED(hr) || engine == nullptr) {
      // A success that brings no engine becomes a failure here, so the processor never gets S_OK
      // for a request that was not sent.
      if (SUCCEEDED(hr)) hr = E_POINTER;
      error = KroBase::GetCleanErrorMessage(hr, '.');
      status = kHttpNoStatus;
    } else {
      CXHttp::LoginStateHeaders login(cx_->GetCredentials());
      KVMap defaults, completed;
      CXHttp::MakeRequestHeaders(defaults, &login);
      CXHttp::AddStandardRequestHeaders(completed, &transaction, engine, headers, defaults);
      const HRESULT performed =
          PerformHttpRequest(engine, url_, method, completed, body, responseHeaders, response, status);
      // An answer code outside 1 to 999, such as the 0 status starts with, is reported as no
      // answer.
      if (status < 1 || status > 999) status = kHttpNoStatus;
      if (status >= 200 && status <= 299) {
        // A 2xx status does not hide a failed transfer: the engine's own failure wins over the
        // status.
        hr = FAILED(performed) ? performed : S_OK;
      } else {
        error = GetHttpErrorText(engine);
        // The engine can succeed in fetching a 404 page; E_FAIL makes that a failed request. The
        // error text is taken before the engine is released below.
        hr = FAILED(performed) ? performed : E_FAIL;
      }
    }
    if (engine != nullptr) engine->Release();
  } else {
    HttpFallbackCall call{&error,      &transaction, method.GetStr(), url_,     AnsiStr(""),
                          body,        AnsiStr(""),  AnsiStr(""),     {false, false, false, false, withBody_},
                          &headers,    &response,    &responseHeaders, &status, nullptr};
    hr = cx_->HttpFallback(call);
  }
  if (processor_ != nullptr) processor_->ResponseLeave(hr, error, status, responseHeaders, response);
}

}  // namespace CX
