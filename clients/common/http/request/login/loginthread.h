// One request of the outside HTTP client library (its XMLHTTP client, which reads and writes the
// WinINet cookie store) on a thread of its own, and the wait for it within a time budget. The login
// code sends its token to the server this way, so that the store gets the login cookie, and logs out
// this way when libcurl is off.
//
// The creator and the thread each hold one reference; whoever lets go last deletes the object. So a
// creator whose time budget ran out returns at once, while the thread ends its request and its
// results go with the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "clients/common/http/request/export.h"
#include "clients/kro/base/context/domaincontext.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {

using QivGuiBase::AnsiStr;

class CXHTTPREQUEST_API LoginStateThread final : public QivGuiBase::Thread {
 public:
  // Null when memory or an event runs out. The new object holds the creator's reference.
  static LoginStateThread* Create(const AnsiStr& method, const AnsiStr& address, const AnsiStr& body,
                                  const AnsiStr& headerText, DWORD requestId, uint64_t eventNumber,
                                  const KroBase::WsContext& context, const AnsiStr& monitoringContext);

  void AddRef() { references_.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  // Waits for the ready event (set once the client is prepared) and gives the start result.
  HRESULT WaitForStart();
  // Waits for the end of the request: on a time-out E_FAIL with ERROR_TIMEOUT; once ended, the status
  // and the error text, and the request's result.
  HRESULT WaitForResult(DWORD timeoutMs, LONG& status, AnsiStr& errorText);

  void Execute() override;

 private:
  LoginStateThread();
  ~LoginStateThread();
  LoginStateThread(const LoginStateThread&) = delete;
  LoginStateThread& operator=(const LoginStateThread&) = delete;

  std::atomic<LONG> references_{1};
  DWORD requestId_ = 0;
  uint64_t eventNumber_ = 0;
  KroBase::WsContext context_;
  AnsiStr monitoringContext_;
  AnsiStr method_;
  AnsiStr address_;
  AnsiStr body_;
  AnsiStr headerText_;
  HRESULT startResult_ = E_FAIL;
  HRESULT requestResult_ = S_OK;
  LONG status_ = 0;
  AnsiStr errorText_;
  HANDLE ready_ = nullptr;
  HANDLE done_ = nullptr;
};

// The default header lines of the process without "Referer" and "Origin".
CXHTTPREQUEST_API AnsiStr GetDefaultRequestHeadersWithoutOrigin();

// Waits until every login-state thread of the process has ended, those whose creator stopped
// waiting for them included (the end of the process and the tests must not leave one running).
CXHTTPREQUEST_API void WaitForLoginThreadsToEnd();

// Tests: while set, the login-state thread does not start (as when the system has no thread left).
CXHTTPREQUEST_API void SetLoginThreadStartFails(bool fails);

}  // namespace CXHttp
