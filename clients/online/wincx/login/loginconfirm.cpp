// The token confirmation, forwarding and validation: see loginconfirm.h.
#include "clients/online/wincx/login/loginconfirm.h"

#include <atomic>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/login/loginheaders.h"
#include "clients/common/http/request/login/loginthread.h"
#include "clients/common/http/request/provider/loginrejected.h"
#include "clients/common/http/request/provider/requestfactory.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/base/cxhelpers.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/common/texts/uitexts.h"
#include "qiv/gui/base/time/clocks.h"

namespace CX {
namespace {

using KroBase::DomainUserContext;
using KroBase::WsContext;
using QivGuiBase::KVMap;

std::atomic<FirstTryHook> g_firstTryHook{nullptr};

constexpr uint64_t kSkipWindowMs = 1800000;
constexpr DWORD kBudgetMs = 15000;
constexpr uint64_t kEventSlow = 3997;
constexpr uint64_t kEventFallback = 3998;
constexpr uint64_t kEventDisableCurl = 3999;
constexpr uint64_t kEventForward = 3990;
constexpr HRESULT kNoMoreItems = static_cast<HRESULT>(0x80070103L);  // HRESULT_FROM_WIN32(259)
constexpr unsigned kDescriptionLimit = 750;
constexpr unsigned kDescriptionEvents = 64;

uint32_t ClientModule() {
  static const uint32_t module = APMRegisterModule("Quendrix Zorel Client (Native Code)");
  return module;
}

AnsiStr SystemMessage(HRESULT hr) {
  return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), nullptr, nullptr, false, 0, 1);
}

AnsiStr AddressText(const QivGuiBase::UriReference& address) {
  AnsiStr text = address.GetScheme() + "://" + address.GetAuthority() + address.GetPath();
  if (address.Query().IsPresent()) text += AnsiStr("?") + address.GetQuery();
  return text;
}

// The confirmation's own lines, on the client module's event 3 (traced as well).
void Note(const Monitoring::MonTransaction& transaction, const AnsiStr& text) {
  transaction.Fire(ClientModule(), 3, 0, 8, text);
}

// A login request through libcurl: the settings of the confirmation (verbose, device token) or of
// the validation and the logout.
void Configure(CXHttp::HttpRequest* request, bool confirmation) {
  request->SetChallengeRetry(false, true);
  request->SetCertificateRetry(true);
  request->SetDeviceTokenCheck(confirmation);
  request->SetProviderTimeouts(false);
  request->SetTimeouts(10000, 0, 15000);
  request->SetDebugLevel(confirmation ? 1 : 0);
}

// Whether one of the token cookie names is in the WinINet store for the address.
bool LookUpTokenStore(CXHttp::LoginState& state, const WsContext& context, const AnsiStr& address) {
  const QivGuiBase::UriReference uri(address);
  for (const AnsiStr& name : state.TokenFilterExtend(context)) {
    if (Tools::GetIECookie("test old", uri, QivGuiBase::WideStr(name), nullptr) != kNoMoreItems) return true;
  }
  return false;
}

void Message(uint32_t type, const AnsiStr& text) {
  if (text.GetLen() != 0) LogMessage(nullptr, type, text, false);
}

}  // namespace

TransactionReport::TransactionReport(const Monitoring::MonTransaction& transaction) : transaction_(transaction) {}

void TransactionReport::Report(const AnsiStr& text) const { transaction_.Fire(ClientModule(), 3, 0, 8, text); }

void SetFirstTryHook(FirstTryHook hook) { g_firstTryHook.store(hook); }

void InstallTokenConfirmation() {
  static TokenConfirmation confirmation;
  CXHttp::SetTokenConfirmation(&confirmation);
  CXHttp::SetCookieMarkLogger(&Tools::LogCookieMark);
}

void MakeLoginErrorText(AnsiStr& text, HRESULT hr, LONG status, bool noNetwork) {
  if (noNetwork) {
    text = GetText(553, AnsiStr("No network connection."));
  } else if (status == 401 || status == 407) {
    text = GetText(90, AnsiStr("Authorization failed. Please login again."));
  } else if (status == 409) {
    text = GetText(534, AnsiStr("Authorization failed. Please login again."));
  } else if (status != 0) {
    if (text.GetLen() != 0) text += "\n";
    text += QivGuiBase::FmtArgs("HTTP status %ld", static_cast<long>(status));
  }
  if (text.GetLen() == 0 && FAILED(hr)) text = SystemMessage(hr);
}

void ReportProxyDescription(const Monitoring::MonTransaction& transaction, const AnsiStr& description) {
  std::vector<AnsiStr> lines;
  const char* text = description.GetStr();
  const unsigned length = description.GetLen();
  unsigned at = 0;
  while (at < length) {
    unsigned end = at;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > at) lines.emplace_back(text + at, end - at);
    at = end + 1;
  }
  unsigned fired = 0;
  size_t index = 0;
  AnsiStr gathered;
  unsigned running = 0;
  while (index < lines.size() && running + lines[index].GetLen() + 2 < kDescriptionLimit) {
    running += lines[index].GetLen() + 2;
    gathered += AnsiStr("[") + lines[index] + "]";
    ++index;
  }
  if (index > 0) {
    transaction.Fire(CX::HttpIOModule(), kEventSlow, 0, 8,
                     QivGuiBase::FmtArgs("1..%u %s", static_cast<unsigned>(index), gathered.GetStr()));
    ++fired;
  }
  for (; index < lines.size() && fired < kDescriptionEvents; ++index, ++fired)
    transaction.Fire(CX::HttpIOModule(), kEventSlow, 0, 8,
                     QivGuiBase::FmtArgs("%u [%s]", static_cast<unsigned>(index + 1), lines[index].GetStr()));
}

bool TokenConfirmation::QrnTokenConfirm(CXHttp::LoginState& state, DWORD requestId,
                                        Monitoring::MonTransaction* given, const QivGuiBase::UriReference& address,
                                        const WsContext& context, DomainUserContext& domain, bool& offline,
                                        bool quiet) {
  // 1
  const AnsiStr host = address.GetHost();
  const AnsiStr path = address.GetPath();
  const AnsiStr url = AddressText(address);
  offline = false;
  const bool curl = CXCommon::IsCurlEnabled(context.GetKey());
  Monitoring::MonTransaction own(requestId, context, nullptr);
  const Monitoring::MonTransaction& transaction = given != nullptr ? *given : own;

  // 2
  KroBase::TimeThresholdContext& threshold = state.GetConfirmThreshold();
  const uint64_t startTicks = threshold.NotifyOperationStarted();
  uint64_t elapsed = 0;
  if (!state.GetMustCheck() && !threshold.OperationNeedsPerformed(kSkipWindowMs, &elapsed)) {
    Note(transaction, QivGuiBase::FmtArgs("token handling skipped (last success %llu milliseconds ago)",
                                          static_cast<unsigned long long>(elapsed)));
    return true;
  }
  const AnsiStr token = state.GetStoredToken();

  HRESULT hr = S_OK;
  LONG status = 0;
  AnsiStr errorText, warningText, proxyDescription;
  bool noNetwork = false;
  bool fallback = !curl;

  // 3, 4
  if (curl) {
    transaction.Fire(ClientModule(), 3, 0, 5, path);
    CXHttp::HttpRequest* request = nullptr;
    hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request);
    if (SUCCEEDED(hr) && request != nullptr) {
      KVMap headers = CXHttp::ParseHeaderLines(CXHttp::GetDefaultRequestHeaders(false) + state.GetRequestHeaders());
      CXHttp::AddTelemetryContextHeader(&transaction, headers);
      Configure(request, true);
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|%s|fork new| token %u", host.GetStr(), token.GetLen()));
      const uint64_t began = QivGuiBase::GetHighResolutionClockTicks();
      KVMap responseHeaders;
      LONG errorKind = 0;
      AnsiStr detail;
      hr = request->Perform(url, AnsiStr("POST"), &headers, nullptr, &token, nullptr, &responseHeaders, nullptr,
                            nullptr, nullptr, nullptr, &status, &errorText, &errorKind, &detail, &warningText,
                            nullptr, false, 0);
      const uint64_t tookMs = QivGuiBase::GetHighResolutionTime(QivGuiBase::GetHighResolutionClockTicks() - began, 1000);
      Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|%s|fork new| HRESULT %08lX, HTTP %ld", host.GetStr(),
                                            static_cast<unsigned long>(static_cast<uint32_t>(hr)),
                                            static_cast<long>(status)));
      const AnsiStr mark = FindHeader(responseHeaders, AnsiStr("x-apm-telemetry-syncmark"));
      if (mark.GetLen() != 0) transaction.Join(mark);
      noNetwork = request->IsNetworkFailure();
      if (tookMs >= CXCommon::ReadConfigValue(AnsiStr("HTTP_SLOW"), 800)) {
        std::vector<AnsiStr> lines;
        request->GetEventLog(lines);
        const size_t first = lines.size() > 64 ? lines.size() - 64 : 0;
        for (size_t i = first; i < lines.size(); ++i) transaction.Fire(CX::HttpIOModule(), kEventSlow, 0, 8, lines[i]);
        Trace(kTraceInfo, QivGuiBase::FmtArgs("|CC|slow|%6llu  |", static_cast<unsigned long long>(tookMs)));
      }
      // 5
      if (FAILED(hr) || status == 401 || status == 407 || status == 409) {
        if (CXHttp::HttpRequestCallbackProvider* provider = request->GetCallbackProvider()) {
          proxyDescription = provider->DescribeProxies(request);
          provider->Release();
        }
        fallback = true;
      }
      request->Release();
    } else {
      if (SUCCEEDED(hr)) hr = E_FAIL;
      errorText = SystemMessage(hr);
      fallback = true;
    }
    transaction.Fire(ClientModule(), 3, 0, 2, path);
    if (warningText.GetLen() != 0) transaction.Fire(ClientModule(), 3, 0, 8, warningText);
    if (errorText.GetLen() != 0 || FAILED(hr))
      transaction.Fire(ClientModule(), 3, path, errorText.GetLen() != 0 ? errorText : SystemMessage(hr));
    else
      transaction.Fire(ClientModule(), 3, 0, 0, QivGuiBase::FmtArgs("HTTP %ld", static_cast<long>(status)));
    if (FirstTryHook hook = g_firstTryHook.load()) hook();
  }

  if (fallback) {
    const AnsiStr firstError = errorText, firstWarning = warningText;
    const LONG firstStatus = status;
    const bool firstNoNetwork = noNetwork;
    const HRESULT firstResult = hr;
    // 6
    transaction.Fire(CX::HttpIOModule(), kEventFallback, 0, 5, AnsiStr("starting fallback thread"));
    LONG fallbackStatus = 0;
    AnsiStr fallbackError;
    hr = state.StartLoginStateThread(AnsiStr("POST"), url, token, startTicks,
                                     QivGuiBase::GetHighResolutionClockFrequency(), kBudgetMs, fallbackStatus,
                                     fallbackError, requestId, kEventFallback, context, transaction.Fork());
    transaction.Fire(CX::HttpIOModule(), kEventFallback, 0, 2, AnsiStr("started fallback thread"));
    if (fallbackStatus == 0) {
      transaction.Fire(CX::HttpIOModule(), kEventFallback, 0, 16, AnsiStr("fallback offline"));
      offline = true;
    }
    status = fallbackStatus;
    errorText = fallbackError;
    noNetwork = false;
    // 7
    if (curl) {
      if (FAILED(hr) || fallbackStatus != 200) {
        transaction.Fire(CX::HttpIOModule(), kEventFallback, AnsiStr("Fallback failed"),
                         fallbackError.GetLen() != 0 ? fallbackError : SystemMessage(FAILED(hr) ? hr : E_FAIL));
        errorText = firstError;
        status = firstStatus;
        noNetwork = firstNoNetwork;
      } else {
        const AnsiStr cause =
            firstError.GetLen() != 0 ? firstError : QivGuiBase::FmtArgs("HTTP %ld", static_cast<long>(firstStatus));
        Monitoring::MonTransaction report(requestId, context, nullptr);
        report.Fire(CX::HttpIOModule(), kEventDisableCurl, AnsiStr("Disable cURL"), cause);
        if (firstWarning.GetLen() != 0) report.Fire(CX::HttpIOModule(), kEventFallback, AnsiStr("Warning"), firstWarning);
        ReportProxyDescription(report, proxyDescription);
        // Later requests of this user context take the outside client.
        CXCommon::WriteHttpCurlWorking(false, context.GetKey());
        if (!quiet) {
          Message(10, firstError.GetLen() != 0 ? firstError : (FAILED(firstResult) ? SystemMessage(firstResult) : cause));
          Message(20, firstWarning);
          Message(30, proxyDescription);
        }
        errorText = AnsiStr();
      }
    }
    // 9
    if (FAILED(hr) || domain.GetUseLoginToken() != 1) {
      Note(transaction, AnsiStr("skip token-store lookup"));
    } else {
      Note(transaction, AnsiStr("lookup token-store"));
      if (!LookUpTokenStore(state, context, url)) {
        if (status == 200 && !quiet) {
          Message(10, GetText(334, AnsiStr("No log-in cookie could be determined.")));
          errorText = AnsiStr();
        }
        hr = E_FAIL;
      }
    }
    // 10
    if (FAILED(hr)) {
      MakeLoginErrorText(errorText, hr, status, noNetwork);
      if (!quiet) Message(10, errorText);
      transaction.Fire(CX::HttpIOModule(), kEventFallback, 0, 16, errorText);
      return false;
    }
    Note(transaction, AnsiStr("fallback handling done"));
  }

  // 11
  if (status == 200) {
    threshold.NotifyOperationPerformed();
    Note(transaction, AnsiStr("token handling succeeded"));
    if (!fallback) {
      Note(transaction, AnsiStr("forward token to browser hosting infrastructure"));
      ForwardToken(state, requestId, given, context, domain, token);
    }
    return true;
  }
  // 12
  MakeLoginErrorText(errorText, hr, status, noNetwork);
  if (status == 0) {
    transaction.Fire(ClientModule(), 3, 0, 16, AnsiStr("offline"));
    offline = true;
  }
  if (!quiet) Message(10, errorText);
  transaction.Fire(ClientModule(), 3, 0, 16, errorText);
  return false;
}

bool ForwardToken(CXHttp::LoginState& state, DWORD requestId, Monitoring::MonTransaction* given,
                  const WsContext& context, DomainUserContext& domain, const AnsiStr& token) {
  // 1
  if (domain.GetUseLoginToken() != 1) return true;
  Monitoring::MonTransaction own(requestId, context, nullptr);
  const Monitoring::MonTransaction& transaction = given != nullptr ? *given : own;
  // 2, 3
  const AnsiStr address = domain.GetDomainHref() + "login/fork";
  const AnsiStr path = QivGuiBase::UriReference(address).GetPath();
  transaction.Fire(CX::HttpIOModule(), kEventForward, 0, 5, path);
  LONG status = 0;
  AnsiStr errorText;
  HRESULT hr = state.StartLoginStateThread(AnsiStr("POST"), address, token, QivGuiBase::GetHighResolutionClockTicks(),
                                           QivGuiBase::GetHighResolutionClockFrequency(), kBudgetMs, status,
                                           errorText, requestId, kEventForward, context, transaction.Fork());
  transaction.Fire(CX::HttpIOModule(), kEventForward, 0, 2, path);
  // 4
  if (SUCCEEDED(hr) && !LookUpTokenStore(state, context, address)) {
    LogMessage(nullptr, 10, GetText(334, AnsiStr("No log-in cookie could be determined.")), false);
    hr = E_FAIL;
  }
  // 5
  if (FAILED(hr)) {
    transaction.Fire(CX::HttpIOModule(), kEventForward, 0, 16, errorText.GetLen() != 0 ? errorText : SystemMessage(hr));
    return false;
  }
  transaction.Fire(CX::HttpIOModule(), kEventForward, 0, 0, AnsiStr("forwarded token to browser hosting infrastructure"));
  return status == 200;
}

bool ValidateToken(CXHttp::LoginState& state, Monitoring::MonTransaction* transaction, DomainUserContext& domain,
                   AnsiStr* token, bool useToken) {
  // 1
  if (!CXCommon::IsCurlEnabled()) return true;
  // 2
  if (useToken && state.HasToken()) {
    CXHttp::HttpRequest* request = nullptr;
    HRESULT hr = CXHttp::CreateHttpRequest(CXCommon::GetGlobalHttpRequestSystraySession(), &request);
    bool demand = false;
    bool valid = false;
    if (SUCCEEDED(hr) && request != nullptr) {
      KVMap headers = CXHttp::ParseHeaderLines(CXHttp::GetDefaultRequestHeaders(false) + state.GetRequestHeaders());
      Configure(request, false);
      const AnsiStr body = state.GetToken();
      LONG status = 0;
      hr = request->Perform(domain.GetDomainHref() + "login/fork", AnsiStr("POST"), &headers, nullptr, &body, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                            nullptr, false, 0);
      if (SUCCEEDED(hr)) {
        valid = status >= 200 && status <= 299;
        demand = !valid && CXHttp::IsLoginRejected(request, false, false);
      }
      request->Release();
    }
    if (!demand) {
      if (token != nullptr) *token = state.GetToken();
      return valid;
    }
  }
  // 3
  Monitoring::MonTransaction own(0, KroBase::WsContext(domain.GetDomainHref(), domain.GetUserId()), nullptr);
  const TransactionReport report(transaction != nullptr ? *transaction : own);
  CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
  AnsiStr error;
  if (manager != nullptr && SUCCEEDED(manager->CreateSession(&report, nullptr, nullptr, token, error))) return true;
  domain.SaveValueUserAccess("validate", state.HasToken() ? 21 : 10);
  return false;
}

}  // namespace CX
