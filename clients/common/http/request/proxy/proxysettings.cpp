// The proxy settings and the proxy selection: see proxysettings.h.
#include "clients/common/http/request/proxy/proxysettings.h"

#include <new>
#include <string>
#include <string_view>

#include "clients/common/http/request/proxy/bypass.h"
#include "clients/common/http/request/session/clientmessages.h"
#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/utility/policy.h"
#include "plat/winhttp.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {
namespace {

constexpr const char* kSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const char* kPoliciesKey = "Software\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr DWORD kWatchFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES | REG_NOTIFY_CHANGE_LAST_SET |
                               REG_NOTIFY_CHANGE_SECURITY;
constexpr const char* kDetectionUrl = "http://wpad/wpad.dat";
constexpr LONG kDefaultSocksPort = 1080;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(const AnsiStr& text) {
  std::string out(text.GetStr(), text.GetLen());
  for (char& c : out) c = Lower(c);
  return out;
}

AnsiStr Utf8(LPCWSTR text) {
  if (text == nullptr) return AnsiStr();
  return AnsiStr(QivGuiBase::WideStr(text));
}

void Append(HttpRequestProxyList& servers, const std::string& address, LONG type) {
  auto* entry = new (std::nothrow) HttpRequestProxyServer;
  if (entry == nullptr) return;
  entry->address = AnsiStr(address.c_str());
  entry->type = type;
  servers.push_back(RefPtr<HttpRequestProxyServer>::Adopt(entry));
}

// A script answer without the credentials of its entries ("PROXY user:pw@host:port" gives
// "PROXY host:port").
std::string WithoutCredentials(const AnsiStr& result) {
  const std::string_view text(result.GetStr(), result.GetLen());
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(start, end - start);
    const size_t at = entry.rfind('@');
    if (at != std::string_view::npos) {
      const size_t blank = entry.find_first_of(" \t");
      const size_t from = blank == std::string_view::npos || blank > at ? 0 : entry.find_first_not_of(" \t", blank);
      out.append(entry.substr(0, from));
      out.append(entry.substr(at + 1));
    } else {
      out.append(entry);
    }
    if (end == text.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

}  // namespace

const std::vector<AnsiStr>& DefaultProxyPortSuffixes() {
  static const std::vector<AnsiStr>* suffixes =
      new std::vector<AnsiStr>{AnsiStr(":8080"), AnsiStr(":3128"), AnsiStr(":80")};
  return *suffixes;
}

HttpRequestProxySettingsSystray::HttpRequestProxySettingsSystray() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  OpenWatch();
}

HttpRequestProxySettingsSystray::~HttpRequestProxySettingsSystray() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CloseWatch();
  parser_.Reset(nullptr);
}

void HttpRequestProxySettingsSystray::CloseWatch() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (changed_ != nullptr) CloseHandle(changed_);
  changed_ = nullptr;
  for (HKEY* key : {&machineKey_, &userKey_, &policiesKey_}) {
    if (*key != nullptr) RegCloseKey(*key);
    *key = nullptr;
  }
}

void HttpRequestProxySettingsSystray::OpenWatch() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  CloseWatch();
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_NOTIFY, &machineKey_) != ERROR_SUCCESS) machineKey_ = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_NOTIFY, &userKey_) != ERROR_SUCCESS) userKey_ = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kPoliciesKey, 0, KEY_NOTIFY, &policiesKey_) != ERROR_SUCCESS)
    policiesKey_ = nullptr;
  // Without all three a change could go unseen: no event, so every selection reads the settings.
  if (machineKey_ == nullptr || userKey_ == nullptr || policiesKey_ == nullptr) return;
  changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (changed_ == nullptr) return;
  if (FAILED(ArmWatch())) {
    CloseWatch();
    return;
  }
  // The first selection reads the settings.
  SetEvent(changed_);
}

HRESULT HttpRequestProxySettingsSystray::ArmWatch() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (HKEY key : {machineKey_, policiesKey_, userKey_}) {
    const LSTATUS armed = RegNotifyChangeKeyValue(key, TRUE, kWatchFilter, changed_, TRUE);
    if (armed != ERROR_SUCCESS) return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(armed) & 0xFFFFu));
  }
  return S_OK;
}

bool HttpRequestProxySettingsSystray::HasChanged() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (changed_ == nullptr) return true;
  if (WaitForSingleObject(changed_, 0) != WAIT_OBJECT_0) return false;
  if (FAILED(ArmWatch())) OpenWatch();
  return true;
}

bool HttpRequestProxySettingsSystray::IsWatching() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return changed_ != nullptr;
}

void HttpRequestProxySettingsSystray::Load() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  ProxySystemConfig config;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG system{};
  if (WinHttpGetIEProxyConfigForCurrentUser(&system)) {
    config.autoDetect = system.fAutoDetect == 1;
    for (LPWSTR* text : {&system.lpszAutoConfigUrl, &system.lpszProxyBypass, &system.lpszProxy}) {
      if (*text == nullptr) continue;
      const AnsiStr value = Utf8(*text);
      if (text == &system.lpszAutoConfigUrl) {
        config.hasScriptUrl = true;
        config.scriptUrl = value;
      } else if (text == &system.lpszProxyBypass) {
        config.hasBypass = true;
        config.bypass = value;
      } else {
        config.hasProxies = true;
        config.proxies = value;
      }
      GlobalFree(*text);
      *text = nullptr;
    }
  }
  ApplyProxyConfig(config, http_, https_, socks_, settingsText_);
}

bool HttpRequestProxySettingsSystray::ProxyServerFromPolicy(HttpRequestProxyList& servers) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (!policyRead_) {
    const KroBase::PolicyValue policy("PROXYSERVER");
    AnsiStr text;
    if (policy.Read(text)) policyProxy_ = text;
    if (policyProxy_.GetLen() != 0) {
      const std::string line = std::string("HttpRequestProxySettingsSystray: ProxyServerFromPolicy: PROXYSERVER -> [") +
                               policyProxy_.GetStr() + "]";
      QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, line.c_str());
      QivGuiBase::ReportEventA(GetClientMessages().GetProductDisplayName(), AnsiStr(line.c_str()),
                               QivGuiBase::ReportModeBare, QivGuiBase::ReportEventInformation,
                               QivGuiBase::ReportCategoryNone, true);
    }
    policyRead_ = true;
  }
  if (policyProxy_.GetLen() == 0) return false;
  const std::string text(policyProxy_.GetStr(), policyProxy_.GetLen());
  if (text.find(':') != std::string::npos) {
    Append(servers, text, ProxyTypeHttp);
    return true;
  }
  for (const AnsiStr& suffix : DefaultProxyPortSuffixes()) Append(servers, text + suffix.GetStr(), ProxyTypeHttp);
  return true;
}

void HttpRequestProxySettingsSystray::GetProxyServersForUrl(const AnsiStr& url, HttpRequestProxyList& servers,
                                                            HttpRequest* request) {
  // Held through script downloads and evaluation: selections and descriptions wait for each other.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (ProxyServerFromPolicy(servers)) return;
  if (HasChanged()) {
    const std::string scriptBefore = LowerText(http_.scriptUrl);
    Load();
    parser_.Reset(nullptr);
    // A new script is fetched at once, and its errors are reported at once.
    if (LowerText(http_.scriptUrl) != scriptBefore && request != nullptr) {
      if (HttpRequestCallbackProvider* provider = request->GetCallbackProvider()) {
        RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(provider->GetHostStatusCache());
        if (cache) cache->ResetUrlStates();
        provider->Release();
      }
    }
  }
  const QivGuiBase::UriReference uri(url);
  const std::string scheme = LowerText(uri.GetScheme());
  ProxySchemeSettings* chosen = scheme == "https" ? &https_ : scheme == "http" ? &http_ : nullptr;
  if (chosen == nullptr) return;

  std::vector<AnsiStr> scriptUrls;
  if (chosen->autoDetect) scriptUrls.emplace_back(kDetectionUrl);
  if (chosen->scriptUrl.GetLen() != 0) scriptUrls.push_back(chosen->scriptUrl);
  if (!scriptUrls.empty()) {
    std::vector<AnsiStr> unanswered;
    parser_ = RefPtr<HttpRequestProxyScriptParser>::Adopt(
        GetProxyScriptLoader().LoadScript(scriptUrls, request, unanswered, parser_.Get()));
    if (parser_) {
      if (parser_->EvaluateScript(url, servers, request, lastScriptResult_, scriptDiagnostics_)) return;
    } else if (!unanswered.empty()) {
      auto* direct = new (std::nothrow) HttpRequestProxyServer;
      if (direct != nullptr) {
        direct->scriptHosts = unanswered;
        servers.push_back(RefPtr<HttpRequestProxyServer>::Adopt(direct));
      }
    }
  }

  if (chosen->host.GetLen() == 0 && socks_.host.GetLen() == 0) return;
  const AnsiStr host(LowerText(uri.GetHost()).c_str());
  const AnsiStr port = uri.Port().IsPresent() ? uri.Port().GetValue() : AnsiStr();
  if (IsProxyBypassed(chosen->bypassLocal, chosen->loopbackRules, chosen->exceptionHosts, chosen->exceptionSchemes,
                      uri.GetScheme(), host, port))
    return;
  if (chosen->host.GetLen() != 0) {
    const std::string proxyHost(chosen->host.GetStr(), chosen->host.GetLen());
    if (chosen->port != 0) {
      Append(servers, proxyHost + ":" + std::to_string(static_cast<uint32_t>(chosen->port)), ProxyTypeHttp);
    } else {
      for (const AnsiStr& suffix : DefaultProxyPortSuffixes()) Append(servers, proxyHost + suffix.GetStr(), ProxyTypeHttp);
    }
  }
  if (socks_.host.GetLen() != 0) {
    const LONG socksPort = socks_.port != 0 ? socks_.port : kDefaultSocksPort;
    Append(servers, std::string(socks_.host.GetStr()) + ":" + std::to_string(static_cast<uint32_t>(socksPort)),
           ProxyTypeSocks5);
  }
}

AnsiStr HttpRequestProxySettingsSystray::Describe() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  std::string out = "Proxy settings: ";
  if (lastScriptResult_.GetLen() != 0) out += "PACRES[" + WithoutCredentials(lastScriptResult_) + "];";
  if (scriptDiagnostics_.GetLen() != 0) out += std::string("\n") + scriptDiagnostics_.GetStr();
  out += https_.Describe(AnsiStr("HTTPS")).GetStr();
  if (settingsText_.GetLen() != 0) out += std::string(";") + settingsText_.GetStr();
  return AnsiStr(out.c_str());
}

ProxySchemeSettings HttpRequestProxySettingsSystray::GetHttp() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return http_;
}

ProxySchemeSettings HttpRequestProxySettingsSystray::GetHttps() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return https_;
}

ProxySchemeSettings HttpRequestProxySettingsSystray::GetSocks() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return socks_;
}

AnsiStr HttpRequestProxySettingsSystray::GetSettingsText() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return settingsText_;
}

}  // namespace CXHttp
