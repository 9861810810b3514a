// The desktop client's callback provider: one per process, in the session slot. It owns the
// authentication pool, the share holder, the proxy settings and the host status cache, and answers
// the request engine's questions from them.
#pragma once

#include <functional>
#include <mutex>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/engine/httprequest.h"
#include "clients/common/http/request/proxy/proxysettings.h"
#include "clients/common/singletons/lazyobjects.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestCallbackProviderSystray final : public HttpRequestCallbackProvider,
                                                                    public CXCommon::IHttpCallbackProvider {
 public:
  // Replaces the slot's provider by a new one; on failure the slot is left empty.
  static HRESULT Create(CXCommon::HttpRequestSystraySession* session);
  // The slot's provider with one more reference, or null.
  static HttpRequestCallbackProviderSystray* LinkCallbackProvider(CXCommon::HttpRequestSystraySession* session);

  // Init makes the process's proxy settings and host status cache, or what a registered factory
  // makes in their place.
  using ProxySettingsFactory = std::function<HttpRequestProxySettings*()>;
  using HostStatusCacheFactory = std::function<HttpRequestHostStatusCache*()>;
  static void SetProxySettingsFactory(ProxySettingsFactory factory);
  static void SetHostStatusCacheFactory(HostStatusCacheFactory factory);

  HttpRequestCallbackProviderSystray();
  HRESULT Init();
  void Clear();
  HRESULT AssignIdentity(const AnsiStr& identity);
  HRESULT AssignContext(const AnsiStr& context);
  AnsiStr GetIdentity();
  AnsiStr GetContext();
  // Null after Clear; no new reference.
  HttpAuthenticationPoolSystray* GetPool() const { return pool_.Get(); }

  HRESULT GetTimeouts(DWORD* connectMs, DWORD* stallMs, DWORD* totalMs) override;
  HttpAuthentication* GetConfirmedCredentials(const AnsiStr& url) override;
  HttpAuthentication* GetConfirmedDeviceToken(const AnsiStr& url) override;
  HttpAuthentication* GetCredentials(HttpRequest* request, bool proxy, DWORD attempt, DWORD supplied,
                                     bool interactive, bool* cancelled, bool* suppliedWithoutAsking,
                                     HRESULT* errorCode, AnsiStr* errorText) override;
  HttpAuthentication* GetAutomaticLogon(HttpRequest* request, bool proxy, HRESULT* errorCode) override;
  HttpAuthentication* GetConfirmedClientCertificate(const AnsiStr& url) override;
  HttpAuthentication* GetClientCertificate(HttpRequest* request, DWORD attempt, DWORD supplied, bool interactive,
                                           const std::vector<AnsiStr>& acceptableIssuers, bool* cancelled,
                                           bool* suppliedWithoutAsking, HRESULT* errorCode,
                                           AnsiStr* errorText) override;
  bool NeedsDeviceToken(HttpRequest* request, DWORD attempt, LONG* kind) override;
  HttpAuthentication* GetDeviceToken(HttpRequest* request, LONG kind, DWORD attempt, HRESULT* errorCode,
                                     AnsiStr* errorText) override;
  HRESULT ApplyDeviceToken(HttpAuthentication* authentication, HttpRequest* request) override;
  void DiscardAuthentication(HttpAuthentication* authentication) override;
  void ConfirmAuthentication(HttpAuthentication* authentication) override;
  HRESULT SelectProxies(HttpRequest* request) override;
  HRESULT AttachShareHandle(HttpRequest* request) override;
  HttpRequestDispatchHandle* CreateDispatchHandle() override;
  HttpRequestDispatchHandle* CreateDetachedDispatchHandle() override;
  bool SkipsDetachedDispatch() override { return false; }
  HRESULT Dispatch(HttpRequest* request, HttpRequestNotificationType code, bool post, IHttpRequestNotification* sink,
                   HttpRequestDispatchHandle* handle) override;
  HttpRequestHostStatusCache* GetHostStatusCache() override;
  AnsiStr DescribeProxies(HttpRequest* request) override;

  // The HTTP abort: running prompts end as cancelled, nothing is handed out after.
  void CancelAllAuthentications() override;
  // The holder of the session's libcurl share (its cookie engine); lives as long as the provider.
  HttpRequestCURLShare* GetShareHolder() const { return share_; }

 private:
  ~HttpRequestCallbackProviderSystray() override;

  RefPtr<HttpAuthenticationPoolSystray> pool_;
  HttpRequestCURLShare* share_ = nullptr;
  RefPtr<HttpRequestProxySettings> proxySettings_;
  // The user context refreshes these while requests read the identity.
  std::mutex identityLock_;
  AnsiStr identity_, context_;
  RefPtr<HttpRequestHostStatusCache> hostStatus_;
};

// The user context's own server, as the "url" and "user" options of the command line name it.
CXHTTPREQUEST_API AnsiStr CommandLineDomainUrl();

// Empties what the requests of the process share: the share holder lets go of its handle and the
// authentication pool forgets every authentication. E_FAIL without a session or provider, else S_OK.
CXHTTPREQUEST_API HRESULT ResetHttpSession(CXCommon::HttpRequestSystraySession* session);

}  // namespace CXHttp
