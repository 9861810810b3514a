// The request interface of the desktop client's HTTP layer, the proxy entries a request goes
// through, the notification sink of a request and the callback provider it asks.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/refobject.h"
#include "clients/common/http/request/session/session.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/kvmap.h"

namespace CXHttp {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;

class HttpRequest;

enum HttpRequestNotificationType : LONG {
  HttpRequestNotificationUploadProgress = 1,
  HttpRequestNotificationHeadersReceived = 2,
  HttpRequestNotificationDownloadProgress = 3,
  HttpRequestNotificationFinished = 4,
};

// Error kinds of a finished request.
enum HttpRequestErrorKind : LONG {
  HttpErrorNone = 0,
  HttpErrorTransport = 1,           // no HTTP answer
  HttpErrorClientCertificate = 2,   // TLS handshake with a client certificate
  HttpErrorServerCertificate = 3,   // server certificate not trusted
  HttpErrorTimeout = 4,
  HttpErrorOther = 5,
};

struct IHttpRequestNotification : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnHttpRequestNotification(HttpRequest* request, HttpRequestNotificationType type) = 0;

 protected:
  ~IHttpRequestNotification() = default;
};

// How to talk to a proxy.
enum ProxyType : LONG {
  ProxyTypeHttp = 0,
  ProxyTypeHttps = 1,
  ProxyTypeSocks4 = 2,
  ProxyTypeSocks4A = 3,
  ProxyTypeSocks5 = 4,
  ProxyTypeSocks5Hostname = 5,
};

// One proxy entry; an entry without an address is a direct connection.
class CXHTTPREQUEST_API HttpRequestProxyServer : public HttpRequestRefObject {
 public:
  HttpRequestProxyServer() = default;
  bool libcurlDefault = false;  // leave libcurl's proxy option unset
  AnsiStr address;              // host:port
  AnsiStr user;
  AnsiStr password;
  LONG scheme = 0;
  std::vector<AnsiStr> scriptHosts;
  LONG type = ProxyTypeHttp;

 protected:
  ~HttpRequestProxyServer() override = default;
};

using HttpRequestProxyList = std::vector<RefPtr<HttpRequestProxyServer>>;

class HttpAuthentication;

// Binds a request's notifications to the thread that is to receive them; the dispatch window
// behind it comes with the dispatch work, until then no provider makes one.
class CXHTTPREQUEST_API HttpRequestDispatchHandle : public HttpRequestRefObject {
 protected:
  ~HttpRequestDispatchHandle() override = default;
};

// What the process knows of hosts that did not answer (proxies above all).
class CXHTTPREQUEST_API HttpRequestHostStatusCache : public HttpRequestRefObject {
 public:
  virtual bool IsHostUnreachable(const AnsiStr& host) = 0;
  // True when the host is now recorded as unreachable for the given milliseconds; false when the
  // probe request (may be null) reached it.
  virtual bool HostWasUnreachable(const AnsiStr& host, DWORD milliseconds, const AnsiStr& url,
                                  HttpRequest* probe) = 0;
  virtual void ForgetHost(const AnsiStr& host) = 0;
  // Proxy auto-config script addresses loaded recently (the URL as given, case counts).
  virtual bool IsUrlFresh(const AnsiStr& url) = 0;
  virtual void MarkUrlFresh(const AnsiStr& url, DWORD milliseconds) = 0;
  // Forgets the fresh addresses and when errors were last reported.
  virtual void ResetUrlStates() = 0;
  // 0 unknown, 1 secure, 2 revocation list not checked, above 2 not secure.
  virtual LONG GetSecurityState(const AnsiStr& host) = 0;
  virtual void SetSecurityState(const AnsiStr& host, LONG state) = 0;
  // An error event; when throttled, at most once an hour per key.
  virtual void ReportError(const AnsiStr& key, const AnsiStr& message, bool throttled) = 0;

 protected:
  ~HttpRequestHostStatusCache() override = default;
};

// What a request asks its callback provider: time-outs, authentications, proxies, its share handle,
// where its notifications run and the host states. Objects handed out carry a new reference.
class CXHTTPREQUEST_API HttpRequestCallbackProvider : public HttpRequestRefObject {
 public:
  // Milliseconds; 0 total means no limit.
  virtual HRESULT GetTimeouts(DWORD* connectMs, DWORD* stallMs, DWORD* totalMs) = 0;
  virtual HttpAuthentication* GetConfirmedCredentials(const AnsiStr& url) = 0;
  virtual HttpAuthentication* GetConfirmedDeviceToken(const AnsiStr& url) = 0;
  virtual HttpAuthentication* GetCredentials(HttpRequest* request, bool proxy, DWORD attempt, DWORD supplied,
                                             bool interactive, bool* cancelled, bool* suppliedWithoutAsking,
                                             HRESULT* errorCode, AnsiStr* errorText) = 0;
  virtual HttpAuthentication* GetAutomaticLogon(HttpRequest* request, bool proxy, HRESULT* errorCode) = 0;
  virtual HttpAuthentication* GetConfirmedClientCertificate(const AnsiStr& url) = 0;
  virtual HttpAuthentication* GetClientCertificate(HttpRequest* request, DWORD attempt, DWORD supplied,
                                                   bool interactive, const std::vector<AnsiStr>& acceptableIssuers,
                                                   bool* cancelled, bool* suppliedWithoutAsking, HRESULT* errorCode,
                                                   AnsiStr* errorText) = 0;
  virtual bool NeedsDeviceToken(HttpRequest* request, DWORD attempt, LONG* kind) = 0;
  virtual HttpAuthentication* GetDeviceToken(HttpRequest* request, LONG kind, DWORD attempt, HRESULT* errorCode,
                                             AnsiStr* errorText) = 0;
  virtual HRESULT ApplyDeviceToken(HttpAuthentication* authentication, HttpRequest* request) = 0;
  virtual void DiscardAuthentication(HttpAuthentication* authentication) = 0;
  virtual void ConfirmAuthentication(HttpAuthentication* authentication) = 0;
  // Fills the request's proxy list (SetProxies).
  virtual HRESULT SelectProxies(HttpRequest* request) = 0;
  // Gives the request its share handle (SetShareHandle).
  virtual HRESULT AttachShareHandle(HttpRequest* request) = 0;
  virtual HttpRequestDispatchHandle* CreateDispatchHandle() = 0;
  virtual HttpRequestDispatchHandle* CreateDetachedDispatchHandle() = 0;
  virtual bool SkipsDetachedDispatch() = 0;
  // Runs the sink's notification on the handle's thread, queued when post is set.
  virtual HRESULT Dispatch(HttpRequest* request, HttpRequestNotificationType code, bool post,
                           IHttpRequestNotification* sink, HttpRequestDispatchHandle* handle) = 0;
  // Null while the process keeps no host states.
  virtual HttpRequestHostStatusCache* GetHostStatusCache() = 0;
  virtual AnsiStr DescribeProxies(HttpRequest* request) = 0;

 protected:
  ~HttpRequestCallbackProvider() override = default;
};

class CXHTTPREQUEST_API HttpRequest : public HttpRequestRefObject {
 public:
  // 2-12
  virtual void SetTimeouts(uint64_t connectMs, uint64_t lowSpeedMs, uint64_t totalMs) = 0;
  virtual LONG SetCredentials(const AnsiStr& user, const AnsiStr& password, LONG scheme) = 0;
  virtual void SetNote(const AnsiStr& note) = 0;
  virtual void SetProxies(const HttpRequestProxyList& proxies) = 0;
  virtual void SetShareHandle(HttpRequestCURLShareHandle* handle) = 0;
  virtual void SetVerifyHost(bool verify) = 0;
  virtual void SetVerifyPeer(bool verify) = 0;
  virtual void SetInterface(const AnsiStr& name) = 0;
  virtual void SetTraceMode(LONG mode) = 0;
  virtual void SetDebugLevel(LONG level) = 0;
  virtual LONG GetDebugLevel() = 0;
  // 13: pointers may be null; see the request object.
  virtual HRESULT Perform(const AnsiStr& url, const AnsiStr& method, const KVMap* requestHeaders,
                          const AnsiStr* requestHeaderText, const AnsiStr* requestBody, IStream* bodyStream,
                          KVMap* responseHeaders, AnsiStr* responseHeaderText, AnsiStr* responseText, IStream* sink,
                          IStream** pullStream, LONG* status, AnsiStr* errorText, LONG* errorKind, AnsiStr* errorDetail,
                          AnsiStr* secondDetail, IHttpRequestNotification* notification, bool asynchronous,
                          LONG dispatchType) = 0;
  // 14
  virtual HRESULT Reserved() = 0;
  // 15-17
  virtual HRESULT AddFormFile(const AnsiStr& name, const AnsiStr& path) = 0;
  virtual HRESULT AddFormField(const AnsiStr& name, const AnsiStr& text) = 0;
  virtual DWORD GetBufferSize() = 0;
  // 18-43
  virtual AnsiStr GetUrl() = 0;
  virtual AnsiStr GetMethod() = 0;
  virtual AnsiStr GetRequestHeaderText() = 0;
  virtual KVMap GetRequestHeaders() = 0;
  virtual AnsiStr GetRequestBody() = 0;
  virtual uint64_t GetRequestBodySize() = 0;
  virtual uint64_t GetBytesUploaded() = 0;
  virtual uint64_t GetBytesSent() = 0;
  virtual AnsiStr GetResponseText() = 0;
  virtual AnsiStr GetResponseHeaderText() = 0;
  virtual KVMap GetResponseHeaders() = 0;
  virtual AnsiStr GetServerRealm() = 0;
  virtual AnsiStr GetProxyRealm() = 0;
  virtual AnsiStr GetProxyUrl() = 0;
  virtual LONG GetServerAuthScheme() = 0;
  virtual LONG GetProxyAuthScheme() = 0;
  virtual LONG GetStatus() = 0;
  virtual AnsiStr GetErrorText() = 0;
  virtual uint64_t GetExpectedResponseSize() = 0;
  virtual uint64_t GetBytesDownloaded() = 0;
  virtual uint64_t GetBytesReceived() = 0;
  virtual LONG GetErrorKind() = 0;
  virtual AnsiStr GetErrorDetail() = 0;
  virtual AnsiStr GetSecondErrorDetail() = 0;
  virtual HRESULT GetResult() = 0;
  virtual bool IsNetworkFailure() = 0;
  // 44-55
  virtual void GetEventLog(std::vector<AnsiStr>& lines) = 0;
  virtual void SetInteractive(bool server, bool proxy, bool certificate) = 0;
  virtual void SetCallbackProvider(HttpRequestCallbackProvider* provider) = 0;
  virtual HttpRequestCallbackProvider* GetCallbackProvider() = 0;
  virtual void SetChallengeRetry(bool server, bool proxy) = 0;
  virtual void SetAutomaticLogonRetry(bool server, bool proxy) = 0;
  virtual void SetCertificateRetry(bool retry) = 0;
  virtual void SetDeviceTokenCheck(bool check) = 0;
  virtual void SetProxySelection(bool select) = 0;
  virtual void SetShareAttachment(bool attach) = 0;
  virtual void SetProviderTimeouts(bool use) = 0;
  virtual void SetHostStatusCheck(bool check) = 0;

 protected:
  ~HttpRequest() override = default;
};

// libcurl's authentication mask of a scheme number: 1 and 2 NTLM, 3 Digest, 4 and 5 Negotiate,
// anything else Basic.
CXHTTPREQUEST_API LONG AuthMaskFromScheme(LONG scheme);
// The scheme number of scheme bits, tested Basic, NTLM, Digest, Negotiate in this order.
CXHTTPREQUEST_API LONG SchemeFromAuthBits(LONG bits);

}  // namespace CXHttp
