// The proxy settings of the process: which proxies a request goes through. The machine policy
// "PROXYSERVER" decides alone when set; else a proxy auto-config script for http and https URLs;
// else the current user's static proxies per scheme and the SOCKS proxy, unless the bypass list
// excepts the host. The system configuration is read again only when a registry change notification
// on the three "Internet Settings" keys says it may have changed (every time without a watch).
#pragma once

#include <mutex>

#include "clients/common/http/request/proxy/proxyconfig.h"
#include "clients/common/http/request/proxy/proxyscript.h"
#include "plat/registry.h"

namespace CXHttp {

// The proxy entries of a URL and a description of where they came from.
class CXHTTPREQUEST_API HttpRequestProxySettings : public HttpRequestRefObject {
 public:
  virtual void GetProxyServersForUrl(const AnsiStr& url, HttpRequestProxyList& servers, HttpRequest* request) = 0;
  virtual AnsiStr Describe() = 0;

 protected:
  ~HttpRequestProxySettings() override = default;
};

class CXHTTPREQUEST_API HttpRequestProxySettingsSystray final : public HttpRequestProxySettings {
 public:
  // Sets up the change watch; the configuration is read by the first selection.
  HttpRequestProxySettingsSystray();

  // Appends the request's entries: an entry without an address is a direct connection.
  void GetProxyServersForUrl(const AnsiStr& url, HttpRequestProxyList& servers, HttpRequest* request) override;
  AnsiStr Describe() override;

  // True when the machine policy names a proxy (read once, at the first call); servers then has it.
  bool ProxyServerFromPolicy(HttpRequestProxyList& servers);

  // The system configuration into the three records and the settings text.
  void Load();
  void OpenWatch();
  HRESULT ArmWatch();
  void CloseWatch();
  // Whether the configuration has to be read again; consumes one notification and re-arms.
  bool HasChanged();

  // Copies under the lock, for tests.
  ProxySchemeSettings GetHttp();
  ProxySchemeSettings GetHttps();
  ProxySchemeSettings GetSocks();
  AnsiStr GetSettingsText();
  bool IsWatching();

 private:
  ~HttpRequestProxySettingsSystray() override;

  std::recursive_mutex lock_;
  ProxySchemeSettings http_, https_, socks_;
  AnsiStr lastScriptResult_;
  AnsiStr settingsText_;
  AnsiStr scriptDiagnostics_;
  bool policyRead_ = false;
  AnsiStr policyProxy_;
  HANDLE changed_ = nullptr;
  HKEY machineKey_ = nullptr, userKey_ = nullptr, policiesKey_ = nullptr;
  RefPtr<HttpRequestProxyScriptParser> parser_;
};

// ":8080", ":3128", ":80": the ports tried for a proxy host given without one.
CXHTTPREQUEST_API const std::vector<AnsiStr>& DefaultProxyPortSuffixes();

}  // namespace CXHttp
