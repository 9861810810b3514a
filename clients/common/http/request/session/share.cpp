// The libcurl share of a session: see share.h.
#include "clients/common/http/request/session/share.h"

#include <new>

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"

namespace CXHttp {
namespace {

constexpr unsigned kTraceCategory = 0x1000;

void TraceLine(const char* text) { QivGuiTrace::TraceStr(kTraceCategory, 1, __FILE__, __LINE__, text); }

struct Hold {
  explicit Hold(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Hold() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION& section_;
};

}  // namespace

HttpRequestCURLShareHandle::HttpRequestCURLShareHandle() {
  for (LockRecord& record : locks_) {
    InitializeSRWLock(&record.lock);
    record.exclusive = false;
  }
}

HttpRequestCURLShareHandle::~HttpRequestCURLShareHandle() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

HttpRequestCURLShare::HttpRequestCURLShare() { InitializeCriticalSectionAndSpinCount(&lock_, 4000); }

HttpRequestCURLShare::~HttpRequestCURLShare() {
  if (handle_ != nullptr) handle_->Release();
  DeleteCriticalSection(&lock_);
}

HRESULT HttpRequestCURLShare::CreateHandle(HttpRequestCURLShare*, HttpRequestCURLShareHandle** handle) {
  if (handle == nullptr) return E_POINTER;
  *handle = nullptr;
  static const char kNoMemory[] = "HttpRequestCURLShareHandle: Failed to initialize CURLSH: out of memory";
  CURLSH* share = curl_share_init();
  if (share == nullptr) {
    TraceLine(kNoMemory);
    TraceLine("HttpRequestCURLShareHandle: Failed to initialize CURLSH");
    return E_OUTOFMEMORY;
  }
  auto* made = new (std::nothrow) HttpRequestCURLShareHandle;
  if (made == nullptr) {
    curl_share_cleanup(share);
    TraceLine(kNoMemory);
    TraceLine("HttpRequestCURLShareHandle: Failed to initialize CURLSH");
    return E_OUTOFMEMORY;
  }
  made->share_ = share;
  struct Step {
    CURLSHcode code;
    const char* text;
  };
  const Step steps[] = {
      {curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE),
       "HttpRequestCURLShareHandle: Failed to initialize CURLSH: CURLSHOPT_SHARE/CURL_LOCK_DATA_COOKIE: %d"},
      {curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
       "HttpRequestCURLShareHandle: Failed to initialize CURLSH: CURLSHOPT_SHARE/CURL_LOCK_DATA_SSL_SESSION: %d"},
      {curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
       "HttpRequestCURLShareHandle: Failed to initialize CURLSH: CURLSHOPT_SHARE/CURL_LOCK_DATA_DNS: %d"},
      {curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &LockShareData),
       "HttpRequestCURLShareHandle: Failed to initialize CURLSH: CURLSHOPT_LOCKFUNC: %d"},
      {curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &UnlockShareData),
       "HttpRequestCURLShareHandle: Failed to initialize CURLSH: CURLSHOPT_UNLOCKFUNC: %d"},
      {curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(made)),
       "HttpRequestCURLShareHandle: Failed to initialize CURLSH: CURLSHOPT_USERDATA: %d"},
  };
  for (const Step& step : steps) {
    if (step.code != CURLSHE_OK) {
      TraceLine(QivGuiBase::FmtArgs(step.text, static_cast<int>(step.code)).GetStr());
      TraceLine("HttpRequestCURLShareHandle: Failed to initialize CURLSH");
      made->Release();
      return E_FAIL;
    }
  }
  *handle = made;
  return S_OK;
}

HRESULT HttpRequestCURLShare::GetHandle(HttpRequestCURLShareHandle** handle) {
  if (handle == nullptr) return E_POINTER;
  *handle = nullptr;
  Hold hold(lock_);
  if (handle_ == nullptr) {
    const HRESULT made = CreateHandle(this, &handle_);
    if (FAILED(made)) return made;
  }
  handle_->AddRef();
  *handle = handle_;
  return S_OK;
}

void HttpRequestCURLShare::ReleaseHandle(HttpRequestCURLShare* holder) {
  if (holder == nullptr) return;
  HttpRequestCURLShareHandle* old = nullptr;
  {
    Hold hold(holder->lock_);
    old = holder->handle_;
    holder->handle_ = nullptr;
  }
  if (old != nullptr) old->Release();
}

void LockShareData(CURL*, curl_lock_data kind, curl_lock_access access, void* userData) {
  if (userData == nullptr) return;
  HttpRequestCURLShareHandle::LockRecord* record =
      static_cast<HttpRequestCURLShareHandle*>(userData)->GetLock(static_cast<int>(kind));
  if (record == nullptr) return;
  if (access == CURL_LOCK_ACCESS_SINGLE) {
    AcquireSRWLockExclusive(&record->lock);
    record->exclusive = true;
  } else {
    AcquireSRWLockShared(&record->lock);
  }
}

void UnlockShareData(CURL*, curl_lock_data kind, void* userData) {
  if (userData == nullptr) return;
  HttpRequestCURLShareHandle::LockRecord* record =
      static_cast<HttpRequestCURLShareHandle*>(userData)->GetLock(static_cast<int>(kind));
  if (record == nullptr) return;
  if (record->exclusive) {
    record->exclusive = false;
    ReleaseSRWLockExclusive(&record->lock);
  } else {
    ReleaseSRWLockShared(&record->lock);
  }
}

}  // namespace CXHttp
