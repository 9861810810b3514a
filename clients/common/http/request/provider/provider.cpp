// The desktop client's callback provider: see provider.h.
#include "clients/common/http/request/provider/provider.h"

#include <new>
#include <set>

#include "clients/common/http/request/dispatch/dispatch.h"
#include "clients/common/http/request/provider/loginrejected.h"
#include "clients/common/http/request/proxy/hoststatus.h"
#include "clients/common/http/request/proxy/proxysettings.h"
#include "clients/kro/base/context/domaincontext.h"
#include "qiv/gui/base/system/app.h"

namespace CXHttp {
namespace {

std::mutex g_factoryLock;
HttpRequestCallbackProviderSystray::ProxySettingsFactory g_proxySettingsFactory;
HttpRequestCallbackProviderSystray::HostStatusCacheFactory g_hostStatusFactory;

// The providers alive in this process: a slot may hold another implementation of its interface.
std::mutex g_liveLock;
std::set<const CXCommon::IHttpCallbackProvider*> g_live;

HttpRequestCallbackProviderSystray* InSlot(CXCommon::HttpRequestSystraySession* session) {
  if (session == nullptr) return nullptr;
  CXCommon::IHttpCallbackProvider* held = session->GetProvider();
  std::lock_guard<std::mutex> hold(g_liveLock);
  return g_live.count(held) != 0 ? static_cast<HttpRequestCallbackProviderSystray*>(held) : nullptr;
}

// The user context's domain as its own start-up names it.
struct OwnDomain : KroBase::DomainUserContext {
  OwnDomain(const AnsiStr& href, const AnsiStr& user) : DomainUserContext(href, user) {}
};

}  // namespace

void HttpRequestCallbackProviderSystray::SetProxySettingsFactory(ProxySettingsFactory factory) {
  std::lock_guard<std::mutex> hold(g_factoryLock);
  g_proxySettingsFactory = std::move(factory);
}

void HttpRequestCallbackProviderSystray::SetHostStatusCacheFactory(HostStatusCacheFactory factory) {
  std::lock_guard<std::mutex> hold(g_factoryLock);
  g_hostStatusFactory = std::move(factory);
}

HRESULT HttpRequestCallbackProviderSystray::Create(CXCommon::HttpRequestSystraySession* session) {
  if (session == nullptr) return E_INVALIDARG;
  if (HttpRequestCallbackProviderSystray* old = InSlot(session)) {
    session->SetProvider(nullptr);
    old->Release();
  }
  auto* provider = new (std::nothrow) HttpRequestCallbackProviderSystray;
  if (provider == nullptr) return E_OUTOFMEMORY;
  const HRESULT started = provider->Init();
  if (FAILED(started)) {
    provider->Release();
    return started;
  }
  session->SetProvider(provider);
  return S_OK;
}

HttpRequestCallbackProviderSystray* HttpRequestCallbackProviderSystray::LinkCallbackProvider(
    CXCommon::HttpRequestSystraySession* session) {
  HttpRequestCallbackProviderSystray* provider = InSlot(session);
  if (provider != nullptr) provider->AddRef();
  return provider;
}

HRESULT HttpRequestCallbackProviderSystray::Init() {
  Clear();
  ProxySettingsFactory makeSettings;
  HostStatusCacheFactory makeCache;
  {
    std::lock_guard<std::mutex> hold(g_factoryLock);
    makeSettings = g_proxySettingsFactory;
    makeCache = g_hostStatusFactory;
  }
  pool_ = RefPtr<HttpAuthenticationPoolSystray>::Adopt(new (std::nothrow) HttpAuthenticationPoolSystray);
  if (pool_) share_ = new (std::nothrow) HttpRequestCURLShare;
  if (!pool_ || share_ == nullptr) {
    Clear();
    return E_OUTOFMEMORY;
  }
  // A registered factory stands in for the process's own settings or cache (tests of the engine).
  proxySettings_ = RefPtr<HttpRequestProxySettings>::Adopt(
      makeSettings ? makeSettings() : new (std::nothrow) HttpRequestProxySettingsSystray);
  hostStatus_ = RefPtr<HttpRequestHostStatusCache>::Adopt(
      makeCache ? makeCache() : new (std::nothrow) HttpRequestHostStatusCacheSystray);
  if (!proxySettings_ || !hostStatus_) {
    Clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void HttpRequestCallbackProviderSystray::Clear() {
  pool_.Reset(nullptr);
  delete share_;
  share_ = nullptr;
  proxySettings_.Reset(nullptr);
  hostStatus_.Reset(nullptr);
}

HttpRequestCallbackProviderSystray::HttpRequestCallbackProviderSystray() {
  std::lock_guard<std::mutex> hold(g_liveLock);
  g_live.insert(this);
}

HttpRequestCallbackProviderSystray::~HttpRequestCallbackProviderSystray() {
  {
    std::lock_guard<std::mutex> hold(g_liveLock);
    g_live.erase(this);
  }
  Clear();
}

HRESULT HttpRequestCallbackProviderSystray::AssignIdentity(const AnsiStr& identity) {
  std::lock_guard<std::mutex> hold(identityLock_);
  identity_ = identity;
  return S_OK;
}

HRESULT HttpRequestCallbackProviderSystray::AssignContext(const AnsiStr& context) {
  std::lock_guard<std::mutex> hold(identityLock_);
  context_ = context;
  return S_OK;
}

AnsiStr HttpRequestCallbackProviderSystray::GetIdentity() {
  std::lock_guard<std::mutex> hold(identityLock_);
  return identity_;
}

AnsiStr HttpRequestCallbackProviderSystray::GetContext() {
  std::lock_guard<std::mutex> hold(identityLock_);
  return context_;
}

HRESULT HttpRequestCallbackProviderSystray::GetTimeouts(DWORD* connectMs, DWORD* stallMs, DWORD* totalMs) {
  if (connectMs != nullptr) *connectMs = 10000;
  if (stallMs != nullptr) *stallMs = 670000;
  if (totalMs != nullptr) *totalMs = 0;
  return S_OK;
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetConfirmedCredentials(const AnsiStr& url) {
  return pool_ ? pool_->FindConfirmed(BuildHostKey(url), HttpAuthenticationKindCredentials) : nullptr;
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetConfirmedDeviceToken(const AnsiStr& url) {
  return pool_ ? pool_->FindConfirmed(BuildHostKey(url), HttpAuthenticationKindDeviceToken) : nullptr;
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetConfirmedClientCertificate(const AnsiStr& url) {
  return pool_ ? pool_->FindConfirmed(BuildHostKey(url), HttpAuthenticationKindClientCertificate) : nullptr;
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetCredentials(HttpRequest* request, bool proxy,
                                                                       DWORD attempt, DWORD supplied,
                                                                       bool interactive, bool* cancelled,
                                                                       bool* suppliedWithoutAsking,
                                                                       HRESULT* errorCode, AnsiStr* errorText) {
  if (!pool_ || request == nullptr || !PoolMayAsk(attempt, supplied)) return nullptr;
  HttpAuthenticationInputData input;
  input.interactive = interactive;
  input.url = proxy ? request->GetProxyUrl() : request->GetUrl();
  input.realm = proxy ? request->GetProxyRealm() : request->GetServerRealm();
  input.scheme = proxy ? request->GetProxyAuthScheme() : request->GetServerAuthScheme();
  input.proxy = proxy;
  input.identity = GetIdentity();
  return pool_->GetAuthentication(BuildHostKey(input.url), input.realm.GetStr(), HttpAuthenticationKindCredentials,
                                  attempt, supplied, input, cancelled, suppliedWithoutAsking, errorCode, errorText);
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetAutomaticLogon(HttpRequest* request, bool proxy,
                                                                          HRESULT* errorCode) {
  HttpAuthentication* object = nullptr;
  if (pool_ && request != nullptr)
    object = pool_->CreateAutomaticLogon(BuildHostKey(proxy ? request->GetProxyUrl() : request->GetUrl()),
                                         HttpAuthenticationKindCredentials);
  if (object == nullptr && errorCode != nullptr) *errorCode = E_OUTOFMEMORY;
  return object;
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetClientCertificate(
    HttpRequest* request, DWORD attempt, DWORD supplied, bool interactive,
    const std::vector<AnsiStr>& acceptableIssuers, bool* cancelled, bool* suppliedWithoutAsking, HRESULT* errorCode,
    AnsiStr* errorText) {
  if (!pool_ || request == nullptr || !PoolMayAsk(attempt, supplied)) return nullptr;
  HttpAuthenticationInputData input;
  input.url = request->GetUrl();
  input.interactive = interactive;
  input.acceptableIssuers = acceptableIssuers;
  input.identity = GetIdentity();
  return pool_->GetAuthentication(BuildHostKey(input.url), std::string(), HttpAuthenticationKindClientCertificate,
                                  attempt, supplied, input, cancelled, suppliedWithoutAsking, errorCode, errorText);
}

AnsiStr CommandLineDomainUrl() {
  const OwnDomain domain(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                          QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
  return domain.GetDomainHref();
}

bool HttpRequestCallbackProviderSystray::NeedsDeviceToken(HttpRequest* request, DWORD, LONG* kind) {
  return request != nullptr && CXHttp::NeedsDeviceToken(request, CommandLineDomainUrl(), kind);
}

HttpAuthentication* HttpRequestCallbackProviderSystray::GetDeviceToken(HttpRequest* request, LONG kind,
                                                                       DWORD attempt, HRESULT* errorCode,
                                                                       AnsiStr* errorText) {
  if (kind != HttpAuthenticationKindDeviceToken || !pool_ || request == nullptr || attempt > 1) return nullptr;
  HttpAuthenticationInputData input;
  input.url = request->GetUrl();
  return pool_->GetAuthentication(BuildHostKey(input.url), std::string(), HttpAuthenticationKindDeviceToken, attempt,
                                  attempt, input, nullptr, nullptr, errorCode, errorText);
}

HRESULT HttpRequestCallbackProviderSystray::ApplyDeviceToken(HttpAuthentication*, HttpRequest*) { return S_OK; }

void HttpRequestCallbackProviderSystray::DiscardAuthentication(HttpAuthentication* authentication) {
  if (pool_ && authentication != nullptr) pool_->Remove(authentication);
}

void HttpRequestCallbackProviderSystray::ConfirmAuthentication(HttpAuthentication* authentication) {
  if (pool_ && authentication != nullptr) pool_->Confirm(authentication);
}

HRESULT HttpRequestCallbackProviderSystray::SelectProxies(HttpRequest* request) {
  if (request == nullptr) return E_INVALIDARG;
  HttpRequestProxyList servers;
  if (proxySettings_) proxySettings_->GetProxyServersForUrl(request->GetUrl(), servers, request);
  request->SetProxies(servers);
  return S_OK;
}

HRESULT HttpRequestCallbackProviderSystray::AttachShareHandle(HttpRequest* request) {
  if (share_ == nullptr) return E_UNEXPECTED;
  HttpRequestCURLShareHandle* handle = nullptr;
  const HRESULT got = share_->GetHandle(&handle);
  if (SUCCEEDED(got) && handle != nullptr) {
    if (request != nullptr) request->SetShareHandle(handle);
    handle->Release();
  }
  return got;
}

HttpRequestDispatchHandle* HttpRequestCallbackProviderSystray::CreateDispatchHandle() {
  return HttpRequestDispatchHandleSystray::CreateBound();
}

HttpRequestDispatchHandle* HttpRequestCallbackProviderSystray::CreateDetachedDispatchHandle() {
  return HttpRequestDispatchHandleSystray::CreateDetached();
}

HRESULT HttpRequestCallbackProviderSystray::Dispatch(HttpRequest* request, HttpRequestNotificationType code, bool post,
                                                     IHttpRequestNotification* sink, HttpRequestDispatchHandle* handle) {
  return DispatchRequestNotification(request, code, post, sink, handle);
}

HttpRequestHostStatusCache* HttpRequestCallbackProviderSystray::GetHostStatusCache() {
  HttpRequestHostStatusCache* cache = hostStatus_.Get();
  if (cache != nullptr) cache->AddRef();
  return cache;
}

AnsiStr HttpRequestCallbackProviderSystray::DescribeProxies(HttpRequest* request) {
  std::string text;
  if (request != nullptr) text = std::string("USEDPROXY[") + request->GetProxyUrl().GetStr() + "];";
  if (proxySettings_) text += proxySettings_->Describe().GetStr();
  return AnsiStr(text.c_str());
}

void HttpRequestCallbackProviderSystray::CancelAllAuthentications() {
  if (pool_) pool_->Close();
}

HRESULT ResetHttpSession(CXCommon::HttpRequestSystraySession* session) {
  if (session == nullptr) return E_FAIL;
  HttpRequestCallbackProviderSystray* provider = HttpRequestCallbackProviderSystray::LinkCallbackProvider(session);
  if (provider == nullptr) return E_FAIL;
  HttpRequestCURLShare::ReleaseHandle(provider->GetShareHolder());
  if (HttpAuthenticationPoolSystray* pool = provider->GetPool()) pool->Clear();
  provider->Release();
  return S_OK;
}

}  // namespace CXHttp
