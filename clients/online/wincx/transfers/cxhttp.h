// The synchronous server requests of the user context: the request helper that chooses between the
// request engine and the fallback client and reports to the monitoring module "KRO HttpIO", the two
// Perform wrappers, the error texts of engine and fallback-client requests, and the monitoring
// headers in both directions. QrnUserContext::HttpGet is the model of the other request operations.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "qiv/gui/base/QivGuiBase.h"
#include "qiv/gui/base/values/kvmap.h"
#include "qiv/gui/base/values/uri.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

// The monitoring module of server requests; events are base + 3000.
uint32_t HttpIOModule();
inline constexpr LONG kHttpNoStatus = 900;
inline constexpr uint64_t kEventCurlOff = 3998;
inline constexpr HRESULT kHttpCancelled = static_cast<HRESULT>(0x800704C7L);

// For tests: hears every request object a request helper made, before the request is configured
// (null: none). It may keep the request with a reference of its own.
using RequestMadeHook = void (*)(CXHttp::HttpRequest* request);
void SetRequestMadeHook(RequestMadeHook hook);

// The request helper of one operation, on the caller's stack.
class CxHttpRequest {
 public:
  // curlOn: whether libcurl serves the user context.
  CxHttpRequest(LONG eventBase, const AnsiStr& url, bool curlOn);
  ~CxHttpRequest();
  CxHttpRequest(const CxHttpRequest&) = delete;
  CxHttpRequest& operator=(const CxHttpRequest&) = delete;

  // False only when libcurl is off (the caller goes to the fallback client); otherwise hr says
  // whether the request object exists, and error why not.
  bool Create(const Monitoring::MonTransaction& transaction, HRESULT& hr, AnsiStr& error);
  CXHttp::HttpRequest* Request() const { return request_; }
  const AnsiStr& Url() const { return url_; }
  const QivGuiBase::UriReference& Target() const { return target_; }
  uint64_t Event() const { return static_cast<uint64_t>(eventBase_ + 3000); }
  // The event of the operation with the flags: 5 begin, 2 end, 0 plain, 8 traced, 16 error.
  void Fire(const Monitoring::MonTransaction& transaction, uint8_t flags, const AnsiStr& text) const;

 private:
  bool curlOn_;
  CXHttp::HttpRequest* request_ = nullptr;
  LONG eventBase_;
  AnsiStr url_;
  QivGuiBase::UriReference target_;
};

// Synchronous Perform of a text body, request type 3.
HRESULT PerformHttpRequest(CXHttp::HttpRequest* request, const AnsiStr& url, const AnsiStr& method,
                           const KVMap& headers, const AnsiStr& body, KVMap& responseHeaders, AnsiStr& response,
                           LONG& status);
// Synchronous Perform of a text body whose answer goes into the file stream; pull may be null.
HRESULT PerformHttpRequestStream(CXHttp::HttpRequest* request, const AnsiStr& url, const AnsiStr& method,
                                 const KVMap& headers, const AnsiStr& body, KVMap& responseHeaders, IStream* file,
                                 IStream** pull, LONG& status);
// Synchronous Perform of a stream body whose answer is collected into a text.
HRESULT PerformHttpRequestWithResponse(CXHttp::HttpRequest* request, const AnsiStr& url, const AnsiStr& method,
                                       const KVMap& headers, IStream* body, KVMap& responseHeaders, AnsiStr& response,
                                       LONG& status);

// A response header's text, its name without regard to case; empty when there is none.
AnsiStr FindHeader(const KVMap& headers, const AnsiStr& name);

// Whether the engine request failed for lack of a network connection (a cancelled one never did).
bool IsNetworkFailure(CXHttp::HttpRequest* request);

// The text of a failed engine request: the server's detail, the status with its reason, "No network
// connection.", the engine's text or the system's, else "communication error".
AnsiStr GetHttpErrorText(CXHttp::HttpRequest* request);
// The same for a request of the fallback client; empty when hr is a success.
AnsiStr GetHttpClientErrorText(QivOssHttpCli::HttpClient& client, HRESULT hr, LONG status, const AnsiStr& statusText);
// Whether the fallback client's answer says that the login is no longer valid.
bool HttpClientHasErrorId(QivOssHttpCli::HttpClient& client);

// The server's "x-apm-telemetry-syncmark" joined into the transaction.
void JoinMonitoringSyncMark(const Monitoring::MonTransaction& transaction, CXHttp::HttpRequest* request);
void JoinMonitoringSyncMarkFromClient(const Monitoring::MonTransaction& transaction, QivOssHttpCli::HttpClient& client);
// The transaction forked into the fallback client's "x-apm-telemetry-context".
void ForkMonitoringContext(const Monitoring::MonTransaction& transaction, QivOssHttpCli::HttpClient& client);

}  // namespace CX
