// The device sessions of the device-token manager: see devicesession.h.
#include "clients/online/wincx/login/devicesession.h"

#include <atomic>
#include <vector>

#include "clients/common/http/request/provider/loginrejected.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/http/request/session/cookies.h"
#include "clients/common/identity/machineid.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/online/wincx/login/devicerequest.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/transfers/responsehead.h"
#include "clients/scope/kt/scope.h"
#include "qiv/oss/sec/digest/digest.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

std::atomic<SeizeTokenHandler> g_seize{nullptr};

}  // namespace

void SetSeizeTokenHandler(SeizeTokenHandler handler) { g_seize.store(handler, std::memory_order_release); }

HRESULT SeizeToken(CXCommon::IDeviceAuthentication* context, const AnsiStr& session) {
  if (context == nullptr) return E_POINTER;
  SeizeTokenHandler handler = g_seize.load(std::memory_order_acquire);
  if (handler != nullptr) return handler(context, session);
  return context->SetDeviceToken(session);
}

AnsiStr GetDeviceTokenClaimArc() {
  return CXCommon::RegReadConfigValue(AnsiStr("DeviceTokenClaimArc"), AnsiStr(kDefaultClaimArc));
}


}  // namespace CX

namespace CXCommon {

using CX::DeviceTrace;
using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

namespace {

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~Locked() { LeaveCriticalSection(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

// The request's reference, released at the end of the scope.
class RequestRef {
 public:
  RequestRef() = default;
  ~RequestRef() { Reset(); }
  RequestRef(const RequestRef&) = delete;
  RequestRef& operator=(const RequestRef&) = delete;
  CXHttp::HttpRequest** Out() { return &request_; }
  CXHttp::HttpRequest* Get() const { return request_; }
  void Reset() {
    if (request_ != nullptr) request_->Release();
    request_ = nullptr;
  }

 private:
  CXHttp::HttpRequest* request_ = nullptr;
};

KVMap Headers(std::initializer_list<std::pair<const char*, AnsiStr>> entries) {
  KVMap map;
  for (const auto& [name, value] : entries) map.Set(AnsiStr(name), Val(value));
  return map;
}

}  // namespace

void DeviceTokenAuthMgr::ReportBindingError(const AnsiStr& errorText, bool withOrganization) {
  AnsiStr organization;
  AnsiStr primary;
  AnsiStr user;
  {
    Locked locked(&lock_);
    if (!contexts_.empty()) primary = contexts_[0];
    user = userId_;
  }
  if (withOrganization && primary.GetLen() > 0) {
    const KroBase::WsContext workspace(primary, user);
    organization = workspace.GetKey().Read(AnsiStr::GetEmpty(), AnsiStr("OrganizationName"), AnsiStr());
  }
  AnsiStr text;
  if (withOrganization && organization.GetLen() > 0) {
    text = CX::FillText(CX::GetText(616, AnsiStr()), {organization, AnsiStr(scope_dispname_full)}) + " " + errorText;
  } else {
    text = errorText;
  }
  if (text.GetLen() == 0 || text.GetStr()[text.GetLen() - 1] != '.') text += ".";
  text = CX::GetText(617, AnsiStr()) + " " + text;
  CX::LogMessage(nullptr, 10, text, true);
}

AnsiStr DeviceTokenAuthMgr::GetRequestErrorText(CXHttp::HttpRequest* request) {
  AnsiStr text;
  if (request == nullptr) return text;
  const LONG status = request->GetStatus();
  if (status < 1 || status > 999) text = CX::GetText(208, AnsiStr());
  if (text.GetLen() == 0) {
    CX::WellknownResponseHeaders headers;
    headers.InitFromResponse(nullptr, request->GetResponseHeaderText());
    text = headers.errorText;
  }
  if (text.GetLen() == 0) text = request->GetErrorDetail();
  if (text.GetLen() == 0 && FAILED(request->GetResult())) text = CX::CleanMessage(request->GetResult());
  return text;
}

void DeviceTokenAuthMgr::CheckAndAuthenticate(const IBindingReport* transaction, bool showErrors, bool& offline,
                                              bool& authenticated, bool& available) {
  DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate"));
  offline = false;
  authenticated = false;
  available = false;
  AnsiStr errorText;
  bool withOrganization = false;
  HRESULT result = S_OK;
  const AnsiStr primary = GetDomainHref();
  if (!IsCurlEnabled()) {
    DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: no cURL, skip device binding"));
  } else if (primary.GetLen() == 0) {
    DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: no domainhref"));
    result = E_UNEXPECTED;
  } else if (!CheckAvailable(transaction, primary, offline, errorText, withOrganization)) {
    DeviceTrace(transaction,
                AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: not available on server, skip device binding"));
    result = E_FAIL;
  } else {
    available = true;
    bool revoked = false;
    bool noBinding = false;
    result = CreateSession(transaction, &revoked, &noBinding, nullptr, errorText);
    if (SUCCEEDED(result)) {
      authenticated = true;
      DeviceTrace(transaction,
                  AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: device binding authentication succeeded"));
    } else if (revoked) {
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: device binding revoked"));
    } else if (noBinding) {
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: no finalized device binding"));
    } else {
      available = false;
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: device binding authentication failed"));
    }
  }
  if (offline) DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CheckAndAuthenticate: network error"));
  if (FAILED(result) && errorText.GetLen() > 0 && (showErrors || available)) ReportBindingError(errorText, withOrganization);
  DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::CheckAndAuthenticate -> offline %d, authenticated %d, available %d",
                                               offline ? 1 : 0, authenticated ? 1 : 0, available ? 1 : 0));
}

bool DeviceTokenAuthMgr::CheckAvailable(const IBindingReport* transaction, const AnsiStr& domainHref, bool& offline,
                                        AnsiStr& errorText, bool& withOrganization) {
  bool answer = false;
  RequestRef request;
  HRESULT hr = CX::CreateDeviceRequest(request.Out());
  if (FAILED(hr)) {
    offline = true;
  } else {
    LONG status = 0;
    AnsiStr body;
    hr = CX::PerformDeviceExchange(request.Get(), "GET", domainHref + "login/time",
                                   Headers({{"Host", GetServerHost(domainHref)}, {"X-QRN-USEFBAUTH", AnsiStr("noredirect")}}),
                                   nullptr, status, body);
    if (FAILED(hr)) {
      errorText = GetRequestErrorText(request.Get());
    } else if (CX::IsSuccessStatus(status) && body.GetLen() > 0) {
      std::vector<AnsiStr> issuers;
      LoadIssuerCNs(issuers, transaction, domainHref, AnsiStr());
      if (GetValidComputerCertificateX509DERB64(transaction, issuers, errorText, true).GetLen() > 0) {
        answer = true;
      } else {
        DeviceTrace(transaction,
                    AnsiStr("DeviceTokenAuthMgr::CheckAvailable: could not get computer certificate -> not available"));
        if (errorText.GetLen() > 0) withOrganization = true;
      }
    } else if (!CXHttp::IsLoginRejected(request.Get(), true, true)) {
      errorText = GetRequestErrorText(request.Get());
    }
    offline = FAILED(hr);
  }
  DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::CheckAvailable hr->0x%08x, offline %d, result %d",
                                               static_cast<unsigned>(hr), offline ? 1 : 0, answer ? 1 : 0));
  return answer;
}

HRESULT DeviceTokenAuthMgr::CreateSession(const IBindingReport* transaction, bool* revoked, bool* noBinding,
                                          AnsiStr* sessionCookie, AnsiStr& errorText) {
  Locked locked(&lock_);
  DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateSession: load binding"));
  HRESULT result = LoadBinding(transaction);
  if (SUCCEEDED(result)) {
    if (!key_.IsLoaded() || state_ == kStatePreparing) {
      DeviceTrace(transaction,
                  AnsiStr("DeviceTokenAuthMgr::CreateSession: no existing binding or in prepare mode, skip"));
      if (noBinding != nullptr) *noBinding = true;
      result = E_FAIL;
    } else {
      DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateSession: loaded binding, create new session"));
      bool wasRevoked = false;
      result = CreateNewSession(transaction, wasRevoked, errorText);
      if (revoked != nullptr) *revoked = wasRevoked;
      IDeviceAuthentication* context = GetUserContext();
      if (FAILED(result)) {
        if (state_ == kStateNoCertificate) {
          DeviceTrace(transaction,
                      AnsiStr("DeviceTokenAuthMgr::CreateSession: create new session failed (no certificate)"));
          if (noBinding != nullptr) *noBinding = true;
        } else {
          DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateSession: create new session failed"));
        }
        if (wasRevoked && context != nullptr) CX::SeizeToken(context, AnsiStr(""));
      } else {
        const AnsiStr primary = contexts_.empty() ? AnsiStr() : contexts_[0];
        DeviceTrace(transaction, QivGuiBase::FmtArgs(
                                     "DeviceTokenAuthMgr::CreateSession: create new session succeeded, fetch QRN cookie for %s",
                                     primary.GetStr()));
        CXHttp::HttpRequestCallbackProviderSystray* provider =
            CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(GetGlobalHttpRequestSystraySession());
        AnsiStr cookie;
        if (provider == nullptr) {
          result = E_FAIL;
        } else {
          std::vector<CXHttp::RefPtr<CXHttp::HttpRequestCookie>> cookies;
          // A failed look-up leaves the list empty or partial; what it holds still counts.
          if (provider->GetShareHolder() != nullptr) provider->GetShareHolder()->GetCookies(primary, cookies);
          provider->Release();
          result = S_OK;
          for (const auto& entry : cookies) {
            if (strcmp(entry->name.GetStr(), "QRN") != 0) continue;
            cookie = entry->value;
            DeviceTrace(transaction, QivGuiBase::FmtArgs("DeviceTokenAuthMgr::CreateSession: found QRN cookie, length %u",
                                                         cookie.GetLen()));
            break;
          }
          if (cookie.GetLen() > 0) {
            if (sessionCookie != nullptr) *sessionCookie = cookie;
            if (context != nullptr) {
              DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateSession: notify CX / login state"));
              result = CX::SeizeToken(context, cookie);
            }
          } else {
            // A session the user context never receives is no session: the caller must not count
            // it as a login. The binding stays.
            DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateSession: no QRN cookie"));
            result = E_FAIL;
          }
        }
        if (FAILED(result)) errorText = CX::CleanMessage(result);
      }
    }
  }
  DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateSession: unload binding"));
  UnloadBinding(transaction);
  if (FAILED(result) && errorText.GetLen() > 0) ReportBindingError(errorText, false);
  TraceResult(transaction, "CreateSession", result, state_);
  return result;
}

HRESULT DeviceTokenAuthMgr::CreateNewSession(const IBindingReport* transaction, bool& revoked, AnsiStr& errorText) {
  Locked locked(&lock_);
  const AnsiStr primary = contexts_.empty() ? AnsiStr() : contexts_[0];
  std::vector<AnsiStr> issuers;
  LoadIssuerCNs(issuers, transaction, primary, userId_);
  const AnsiStr certificate = GetValidComputerCertificateX509DERB64(transaction, issuers, errorText, false);
  HRESULT result = S_OK;
  if (certificate.GetLen() == 0) {
    DeviceTrace(transaction,
                AnsiStr("DeviceTokenAuthMgr::CreateNewSession: could not get computer certificate, remove current binding"));
    revoked = true;
    RemoveBinding(transaction, false);
    result = E_FAIL;
  } else if (state_ != kStateLoaded) {
    DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: no certificate loaded, skip"));
    result = E_FAIL;
  } else {
    DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: certificate loaded, query time"));
    RequestRef request;
    result = CX::CreateDeviceRequest(request.Out());
    if (SUCCEEDED(result)) {
      LONG status = 0;
      AnsiStr time;
      const HRESULT fetched = CX::PerformDeviceExchange(
          request.Get(), "GET", primary + "login/time",
          Headers({{"Host", host_}, {"X-QRN-USEFBAUTH", AnsiStr("noredirect")}}), nullptr, status, time);
      if (FAILED(fetched)) {
        DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: error while fetching time"));
        errorText = CX::CleanMessage(fetched);
        result = fetched;
      } else if (!CX::IsSuccessStatus(status) || time.GetLen() == 0) {
        DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: failed fetching time"));
        errorText = GetRequestErrorText(request.Get());
        result = E_FAIL;
      } else {
        DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: got time, create JWT"));
        AnsiStr token;
        result = CreateJWTAuthToken(transaction, time, token);
        if (FAILED(result)) {
          DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: creating JWT auth token failed"));
          errorText = CX::CleanMessage(result);
        } else {
          DeviceTrace(transaction,
                      AnsiStr("DeviceTokenAuthMgr::CreateNewSession: got time, created JWT, query new session"));
          const AnsiStr body = AnsiStr("devicecert=") + QivGuiBase::EscapeURL(certificate);
          AnsiStr answer;
          const HRESULT performed = CX::PerformDeviceExchange(
              request.Get(), "POST", primary + "login/session",
              Headers({{"Host", host_},
                       {"X-QRN-AUTHZTOKEN", token},
                       {"QrnMAC", deviceText_},
                       {"Content-Type", AnsiStr("application/x-www-form-urlencoded")},
                       {"X-QRN-USEFBAUTH", AnsiStr("noredirect")}}),
              &body, status, answer);
          if (!CX::IsSuccessStatus(status)) {
            errorText = GetRequestErrorText(request.Get());
            result = FAILED(performed) ? performed : E_FAIL;
            if (CXHttp::IsLoginRejected(request.Get(), true, true)) {
              DeviceTrace(transaction,
                          AnsiStr("DeviceTokenAuthMgr::CreateNewSession: session revoked, remove current binding"));
              revoked = true;
              RemoveBinding(transaction, false);
            } else {
              DeviceTrace(transaction, AnsiStr("DeviceTokenAuthMgr::CreateNewSession: query session failed, unknown "
                                               "revocation status"));
            }
          } else if (FAILED(performed)) {
            DeviceTrace(transaction,
                        AnsiStr("DeviceTokenAuthMgr::CreateNewSession: unexpected error while creating new session"));
            errorText = CX::CleanMessage(performed);
            result = performed;
          } else {
            result = performed;
          }
        }
      }
      request.Reset();
    }
    if (FAILED(result)) state_ = kStateFatalError;
  }
  TraceResult(transaction, "CreateNewSession", result, state_);
  return result;
}

HRESULT DeviceTokenAuthMgr::CreateJWTAuthToken(const IBindingReport* transaction, const AnsiStr& serverTime,
                                               AnsiStr& token) {
  Locked locked(&lock_);
  token = AnsiStr("");
  AnsiStr audience = contexts_.empty() ? AnsiStr() : contexts_[0];
  if (audience.GetLen() > 0 && audience.GetStr()[audience.GetLen() - 1] == '/')
    audience = AnsiStr(audience.GetStr(), audience.GetLen() - 1);
  HRESULT result = S_OK;
  unsigned char random[16];
  if (!QivOssSec::GetRandomBytes(random, sizeof random)) {
    result = KroBase::HrFromSystem();
  } else {
    const AnsiStr arc = CX::GetDeviceTokenClaimArc();
    KVMap header;
    header.Set(AnsiStr("typ"), Val(AnsiStr("JWT")));
    header.Set(AnsiStr("alg"), Val(AnsiStr("RS512")));
    KVMap payload;
    payload.Set(arc + ".1.2.1", Val(serverTime));
    payload.Set(AnsiStr("aud"), Val(audience));
    payload.Set(AnsiStr("sub"), Val(userId_));
    payload.Set(AnsiStr("jti"), Val(QivGuiBase::Binary2B64Str(random, sizeof random)));
    payload.Set(arc + ".1.2.2", Val(AnsiStr("false")));
    payload.Set(arc + ".1.2.3", Val(macAddress_));
    const AnsiStr headerJson = QivGuiBase::Val2JSONStr(Val(header), true);
    const AnsiStr payloadJson = QivGuiBase::Val2JSONStr(Val(payload), true);
    const AnsiStr input = QivGuiBase::Binary2B64UrlStr(headerJson.GetStr(), headerJson.GetLen()) + "." +
                          QivGuiBase::Binary2B64UrlStr(payloadJson.GetStr(), payloadJson.GetLen());
    AnsiStr signature;
    result = key_.Sign(transaction, input, signature);
    if (SUCCEEDED(result)) {
      if (signature.GetLen() == 0) {
        result = KroBase::HrFromSystem();
      } else {
        token = input + "." + signature;
      }
    }
  }
  TraceResult(transaction, "CreateJWTAuthToken", result, state_);
  return result;
}

}  // namespace CXCommon
