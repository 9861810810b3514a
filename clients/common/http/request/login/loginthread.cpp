// The login-state thread: see loginthread.h.
#include "clients/common/http/request/login/loginthread.h"

#include <mutex>
#include <new>
#include <vector>

#include "clients/common/http/request/dispatch/dispatch.h"
#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginheaders.h"
#include "clients/common/http/request/login/loginstate.h"
#include "clients/kro/base/utility/apartment.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "plat/sync.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace CXHttp {
namespace {

std::atomic<bool> g_startFails{false};

// Handles of the threads started: those that ended are closed at the next start or wait.
std::mutex g_threadsLock;
std::vector<HANDLE>& Threads() {
  static auto* threads = new std::vector<HANDLE>;
  return *threads;
}

void KeepThread(HANDLE thread) {
  HANDLE kept = nullptr;
  if (thread == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &kept, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return;
  std::lock_guard<std::mutex> hold(g_threadsLock);
  std::vector<HANDLE>& threads = Threads();
  for (size_t i = 0; i < threads.size();) {
    if (WaitForSingleObject(threads[i], 0) == WAIT_OBJECT_0) {
      CloseHandle(threads[i]);
      threads.erase(threads.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  threads.push_back(kept);
}

void TraceLogin(const char* function, const AnsiStr& text) {
  QivGuiTrace::TraceStr(0x1000, 1, "QuendrixZorelCX23", __FILE__, __LINE__, function, text.GetStr());
}

uint32_t HttpIOModule() {
  static const uint32_t module = APMRegisterModule("KRO HttpIO");
  return module;
}

// The name of a header line: the text before its first colon, without blanks.
bool IsLineNamed(const char* line, size_t length, const char* name) {
  size_t colon = 0;
  while (colon < length && line[colon] != ':') ++colon;
  size_t end = colon;
  while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
  return AnsiStr::Compare(AnsiStr(line, static_cast<unsigned>(end)).GetStr(), name, true) == 0;
}

}  // namespace

void SetLoginThreadStartFails(bool fails) { g_startFails.store(fails); }

void WaitForLoginThreadsToEnd() {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> hold(g_threadsLock);
    threads.swap(Threads());
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

AnsiStr GetDefaultRequestHeadersWithoutOrigin() {
  const AnsiStr all = GetDefaultRequestHeaders(false);
  AnsiStr kept;
  const char* text = all.GetStr();
  const size_t length = all.GetLen();
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    size_t next = end;
    while (next < length && (text[next] == '\r' || text[next] == '\n')) ++next;
    if (end > at && !IsLineNamed(text + at, end - at, "Referer") && !IsLineNamed(text + at, end - at, "Origin"))
      kept += AnsiStr(text + at, static_cast<unsigned>(next - at));
    at = next;
  }
  return kept;
}

LoginStateThread::LoginStateThread() : QivGuiBase::Thread(AnsiStr("LoginStateThread")) {}

LoginStateThread::~LoginStateThread() {
  if (ready_ != nullptr) CloseHandle(ready_);
  if (done_ != nullptr) CloseHandle(done_);
}

LoginStateThread* LoginStateThread::Create(const AnsiStr& method, const AnsiStr& address,
                                           const AnsiStr& body, const AnsiStr& headerText, DWORD requestId,
                                           uint64_t eventNumber, const KroBase::WsContext& context,
                                           const AnsiStr& monitoringContext) {
  auto* thread = new (std::nothrow) LoginStateThread;
  if (thread == nullptr) return nullptr;
  thread->ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  thread->done_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (thread->ready_ == nullptr || thread->done_ == nullptr) {
    delete thread;
    return nullptr;
  }
  thread->requestId_ = requestId;
  thread->eventNumber_ = eventNumber;
  thread->context_ = context;
  thread->monitoringContext_ = monitoringContext;
  thread->method_ = method;
  thread->address_ = address;
  thread->body_ = body;
  thread->headerText_ = headerText;
  return thread;
}

void LoginStateThread::Release() {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

HRESULT LoginStateThread::WaitForStart() {
  const DWORD waited = WaitForSingleObject(ready_, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return E_FAIL;
  return startResult_;
}

HRESULT LoginStateThread::WaitForResult(DWORD timeoutMs, LONG& status, AnsiStr& errorText) {
  const DWORD waited = WaitForSingleObject(done_, timeoutMs);
  if (waited == WAIT_TIMEOUT) {
    SetLastError(ERROR_TIMEOUT);
    return E_FAIL;
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return E_FAIL;
  errorText = errorText_;
  status = status_;
  return requestResult_;
}

void LoginStateThread::Execute() {
  {
    KroBase::SinglethreadedComContext apartment;
    Monitoring::MonTransaction transaction(requestId_, context_,
                                           monitoringContext_.GetLen() != 0 ? monitoringContext_.GetStr() : nullptr);
    const AnsiStr path = QivGuiBase::UriReference(address_).GetPath();
    transaction.Fire(HttpIOModule(), eventNumber_, 0, 5, path);

    QivOssHttpCli::HttpClient client;
    HRESULT hr = client.Init(QivOssHttpCli::HttpClientXmlHttp);
    if (SUCCEEDED(hr)) hr = client.Open(method_, address_, false);
    if (SUCCEEDED(hr)) {
      const HRESULT applied = ApplyHeaderLines(client, GetDefaultRequestHeadersWithoutOrigin());
      if (FAILED(applied)) hr = applied;
    }
    if (SUCCEEDED(hr)) {
      const HRESULT applied = ApplyHeaderLines(client, headerText_);
      if (FAILED(applied)) hr = applied;
    }
    if (SUCCEEDED(hr)) {
      // No window: a prompt of the client would have no owner, and this thread has none to give.
      ParentProvider* site = ParentProvider::Create(nullptr);
      if (site == nullptr) {
        hr = E_OUTOFMEMORY;
      } else {
        hr = client.SetSite(static_cast<IServiceProvider*>(site));
        site->Release();
      }
    }
    startResult_ = hr;
    SetEvent(ready_);

    if (SUCCEEDED(hr)) {
      const AnsiStr fork = transaction.Fork();
      if (fork.GetLen() != 0) client.SetRequestHeader(AnsiStr("x-apm-telemetry-context"), fork);
      hr = client.SendText(body_.GetStr());
      LONG status = 0;
      if (FAILED(client.GetStatus(&status))) status = 0;
      status_ = status;
      AnsiStr mark;
      if (SUCCEEDED(client.GetResponseHeader(AnsiStr("x-apm-telemetry-syncmark"), mark)) && mark.GetLen() != 0)
        transaction.Join(mark);
    }
    transaction.Fire(HttpIOModule(), eventNumber_, 0, 2, path);
    if (FAILED(hr)) {
      requestResult_ = hr;
      errorText_ = client.GetLastErrorMessage();
      if (errorText_.GetLen() == 0) errorText_ = QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), nullptr, nullptr, false, 0, 1);
      transaction.Fire(HttpIOModule(), eventNumber_, 0, 16, errorText_);
    } else {
      transaction.Fire(HttpIOModule(), eventNumber_, 0, 0, AnsiStr("done"));
    }
  }
  SetEvent(done_);
  Release();
}

HRESULT LoginState::StartLoginStateThread(const AnsiStr& method, const AnsiStr& address,
                                          const AnsiStr& body, uint64_t startTicks, uint64_t frequency,
                                          DWORD budgetMs, LONG& status, AnsiStr& errorText, DWORD requestId,
                                          uint64_t eventNumber, const KroBase::WsContext& context,
                                          const AnsiStr& monitoringContext) {
  const AnsiStr host = QivGuiBase::UriReference(address).GetHost();
  // The body is a token: only its length reaches the trace.
  TraceLogin("LoginState::StartLoginStateThread",
             QivGuiBase::FmtArgs("|CC|%s|fork old| body %u", host.GetStr(), body.GetLen()));
  LoginStateThread* thread = LoginStateThread::Create(method, address, body, GetRequestHeaders(), requestId,
                                                      eventNumber, context, monitoringContext);
  if (thread == nullptr) return E_OUTOFMEMORY;
  thread->AddRef();
  HRESULT result = S_OK;
  if (g_startFails.load() || !thread->Start()) {
    // Nobody would set the ready event: the failure is the answer, at once.
    result = HRESULT_FROM_WIN32(g_startFails.load() ? ERROR_NOT_ENOUGH_MEMORY : GetLastError());
    if (SUCCEEDED(result)) result = E_FAIL;
    thread->Release();
  } else {
    KeepThread(thread->GetHandle());
    result = thread->WaitForStart();
    if (SUCCEEDED(result)) {
      const uint64_t now = QivGuiBase::GetHighResolutionClockTicks();
      const uint64_t elapsedMs =
          frequency == 0 || now < startTicks
              ? 0
              : static_cast<uint64_t>(static_cast<unsigned __int128>(now - startTicks) * 1000 / frequency);
      const DWORD left = elapsedMs >= budgetMs ? 0 : static_cast<DWORD>(budgetMs - elapsedMs);
      result = thread->WaitForResult(left, status, errorText);
    }
  }
  thread->Release();
  TraceLogin("LoginState::StartLoginStateThread",
             QivGuiBase::FmtArgs("|CC|%s|fork old| HRESULT %08lX, HTTP %ld", host.GetStr(),
                                 static_cast<unsigned long>(static_cast<uint32_t>(result)), static_cast<long>(status)));
  return result;
}

}  // namespace CXHttp
