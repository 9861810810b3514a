// The process-wide side of the HTTP layer: see session.h.
#include "clients/common/http/request/session/session.h"

#include "clients/common/http/request/certs/keymethods.h"

#include <atomic>
#include <climits>
#include <new>
#include <vector>

#include "clients/common/http/request/session/connectionpool.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/startup.h"

namespace CXHttp {
namespace {

using QivGuiBase::AnsiStr;

constexpr unsigned kTraceCategory = 0x1000;

void TraceLine(const char* text) { QivGuiTrace::TraceStr(kTraceCategory, 1, __FILE__, __LINE__, text); }

std::atomic<KeyMethodsRegistration> g_keyMethods{&RegisterKeyMethods};

struct Process {
  AnsiStr suffix;
  AnsiStr description;
  ConnectionPool* pool = nullptr;
  bool curlStarted = false;
  ~Process() { HttpRequestTerminate(); }
};

Process& TheProcess() {
  static Process process;
  return process;
}

struct Hold {
  explicit Hold(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Hold() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION& section_;
};

// The running requests of one thread. The record is freed when the thread ends; a lookup on that
// thread afterwards (a request released by a later exit handler) sees an empty list.
struct RunningList {
  std::vector<HttpRequestCURL*> requests;
};
thread_local RunningList* t_running = nullptr;
thread_local bool t_runningFinished = false;

void FreeRunningList() {
  delete t_running;
  t_running = nullptr;
  t_runningFinished = true;
}

RunningList* ThreadRunningList(bool create) {
  if (t_running != nullptr || t_runningFinished || !create) return t_running;
  auto* list = new (std::nothrow) RunningList;
  if (list == nullptr) return nullptr;
  if (!QivGuiBase::SetThreadExitHandler(&FreeRunningList, INT_MAX)) {
    delete list;
    return nullptr;
  }
  t_running = list;
  return list;
}

}  // namespace

HRESULT HrFromCurl(CURLcode code, std::string* text) {
  if (code == CURLE_OK) return S_OK;
  if (text != nullptr) *text = curl_easy_strerror(code);
  return E_FAIL;
}

HRESULT HrFromCurlMulti(CURLMcode code, std::string* text) {
  if (code == CURLM_OK) return S_OK;
  if (text != nullptr) *text = curl_multi_strerror(code);
  return E_FAIL;
}

HRESULT HrFromCurlForm(CURLFORMcode code, std::string* text) {
  static const char* const kTexts[] = {
      "Could not add multipart/form-data: Out of memory",
      "Could not add multipart/form-data: Option was passed twice",
      "Could not add multipart/form-data: Option is NULL",
      "Could not add multipart/form-data: Option is unknown",
      "Could not add multipart/form-data: Option incomplete",
      "Could not add multipart/form-data: Option contains illegal array",
      "Could not add multipart/form-data: Not supported by this cURL build",
  };
  if (code == CURL_FORMADD_OK) return S_OK;
  const int index = static_cast<int>(code) - 1;
  if (text != nullptr) *text = index >= 0 && index < 7 ? kTexts[index] : "Could not add multipart/form-data";
  return E_FAIL;
}

HRESULT HttpRequestInitialize(const AnsiStr& clientDescription) {
  Process& process = TheProcess();
  AnsiStr suffix;
  if (clientDescription.GetLen() > 0) {
    suffix = " ";
    suffix += clientDescription;
  }
  suffix += " cURL/";
  suffix += curl_version_info(CURLVERSION_TENTH)->version;
  process.suffix = suffix;
  process.description = clientDescription;
  if (process.pool == nullptr) {
    process.pool = new (std::nothrow) ConnectionPool;
    if (process.pool == nullptr) return E_OUTOFMEMORY;
  }
  if (process.curlStarted) return S_OK;
  const HRESULT started = HrFromCurl(curl_global_init(CURL_GLOBAL_ALL), nullptr);
  process.curlStarted = SUCCEEDED(started);
  if (FAILED(started)) return started;
  // The key methods of the certificate work are the default; null registers nothing.
  const KeyMethodsRegistration registration = g_keyMethods.load(std::memory_order_acquire);
  return registration != nullptr ? registration() : started;
}

void SetKeyMethodsRegistration(KeyMethodsRegistration registration) {
  g_keyMethods.store(registration, std::memory_order_release);
}

void HttpRequestTerminate() {
  Process& process = TheProcess();
  if (process.pool != nullptr) {
    process.pool->CloseIdleConnections();
    delete process.pool;
    process.pool = nullptr;
  }
  process.suffix = AnsiStr();
  if (process.curlStarted) {
    curl_global_cleanup();
    process.curlStarted = false;
  }
}

AnsiStr GetUserAgentSuffix() { return TheProcess().suffix; }
AnsiStr GetInitialClientDescription() { return TheProcess().description; }
ConnectionPool* GetConnectionPool() { return TheProcess().pool; }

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

AnsiStr MakeHeaderLine(const AnsiStr& name, const AnsiStr& value) {
  if (name.GetLen() == 0 || value.GetLen() == 0) return AnsiStr();
  AnsiStr line = name;
  line += ": ";
  line += value;
  line += "\r\n";
  return line;
}

void AppendRunningRequest(HttpRequestCURL* request) {
  if (RunningList* list = ThreadRunningList(true)) list->requests.push_back(request);
}

void RemoveRunningRequestIfLast(HttpRequestCURL* request) {
  RunningList* list = ThreadRunningList(false);
  if (list != nullptr && !list->requests.empty() && list->requests.back() == request) list->requests.pop_back();
}

void RemoveRunningRequest(HttpRequestCURL* request) {
  RunningList* list = ThreadRunningList(false);
  if (list == nullptr) return;
  for (size_t i = list->requests.size(); i-- > 0;) {
    if (list->requests[i] == request) list->requests.erase(list->requests.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

HttpRequestCURL* GetCurrentRequest() {
  RunningList* list = ThreadRunningList(false);
  return list != nullptr && !list->requests.empty() ? list->requests.back() : nullptr;
}

}  // namespace CXHttp
