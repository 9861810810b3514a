// The current user's system proxy configuration as it applies to one URL scheme, and the reading of
// the system's texts (auto-detect flag, script address, bypass list, proxy list) into the three
// records of the proxy settings: http URLs, https URLs and the SOCKS proxy.
#pragma once

#include <vector>

#include "clients/common/http/request/export.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

using QivGuiBase::AnsiStr;

struct CXHTTPREQUEST_API ProxySchemeSettings {
  AnsiStr host;  // empty: no static proxy for the scheme
  LONG port = 0;  // 0: none given
  // One exception per index: the pattern as the system gave it and its scheme (empty when none).
  std::vector<AnsiStr> exceptionHosts;
  std::vector<AnsiStr> exceptionSchemes;
  bool bypassLocal = false;    // "<local>"
  bool loopbackRules = false;  // "<-loopback>"
  AnsiStr scriptUrl;
  bool autoDetect = false;

  void Clear();
  // "<name>>" with the flags, script address, host, port and exceptions that are set.
  AnsiStr Describe(const AnsiStr& name) const;
};

// What the system gives; a list that is absent is not the same as an empty one for the settings text.
struct ProxySystemConfig {
  bool autoDetect = false;
  bool hasScriptUrl = false;
  AnsiStr scriptUrl;
  bool hasBypass = false;
  AnsiStr bypass;
  bool hasProxies = false;
  AnsiStr proxies;
};

// Clears the three records and the text, then fills them from the configuration. The text is
// "BYPASS: <list>;" and "PROXIES: <list>;", each when the system gave that list.
CXHTTPREQUEST_API void ApplyProxyConfig(const ProxySystemConfig& config, ProxySchemeSettings& http,
                                        ProxySchemeSettings& https, ProxySchemeSettings& socks,
                                        AnsiStr& settingsText);

}  // namespace CXHttp
