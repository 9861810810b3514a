// The process-wide side of the HTTP layer: see session.h.
#include "clients/common/http/request/session/session.h"

#include <atomic>
#include <climits>
#include <new>
#include <vector>

#include "clients/common/http/request/session/connectionpool.h"
#include "qiv/gui/base/system/startup.h"

namespace CXHttp {
namespace {

using QivGuiBase::AnsiStr;

// Constant-initialised, so the lending at load cannot be undone by this file's own start; a caller's
// choice, null too, wins over what was lent.
constinit std::atomic<KeyMethodsRegistration> g_lentKeyMethods{nullptr};
constinit std::atomic<KeyMethodsRegistration> g_keyMethods{nullptr};
constinit std::atomic<bool> g_keyMethodsChosen{false};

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
  const KeyMethodsRegistration registration = g_keyMethodsChosen.load(std::memory_order_acquire)
                                                  ? g_keyMethods.load(std::memory_order_acquire)
                                                  : g_lentKeyMethods.load(std::memory_order_acquire);
  return registration != nullptr ? registration() : started;
}

void SetKeyMethodsRegistration(KeyMethodsRegistration registration) {
  g_keyMethods.store(registration, std::memory_order_release);
  g_keyMethodsChosen.store(true, std::memory_order_release);
}

void LendKeyMethodsRegistration(KeyMethodsRegistration registration) {
  g_lentKeyMethods.store(registration, std::memory_order_release);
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
