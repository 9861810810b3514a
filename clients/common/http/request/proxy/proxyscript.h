// The proxy auto-config step of the proxy selection: a loaded script that answers the proxies of a
// URL, and the loader that fetches one from the script addresses. The default loader is the script
// engine's (pacparser.h, whose source also defines the two functions below); tests may put another in
// its place.
#pragma once

#include <vector>

#include "clients/common/http/request/engine/httprequest.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestProxyScriptParser : public HttpRequestRefObject {
 public:
  // Appends the script's entries for the URL; false when the script gave no usable answer. result
  // gets the script's answer text, diagnostics its call trace when the request's debug level asks.
  virtual bool EvaluateScript(const AnsiStr& url, HttpRequestProxyList& servers, HttpRequest* request,
                              AnsiStr& result, AnsiStr& diagnostics) = 0;

 protected:
  ~HttpRequestProxyScriptParser() override = default;
};

class ProxyScriptLoader {
 public:
  virtual ~ProxyScriptLoader() = default;
  // Tries the addresses in order until one gives a script; null when none does, else the parser to
  // keep (a reference for the caller: current again while its script is fresh, or current with a new
  // script). current is the parser the settings keep (may be null). unanswered gets the host keys of
  // script servers that did not answer.
  virtual HttpRequestProxyScriptParser* LoadScript(const std::vector<AnsiStr>& urls, HttpRequest* request,
                                                   std::vector<AnsiStr>& unanswered,
                                                   HttpRequestProxyScriptParser* current) = 0;
};

// Null goes back to the default, the script engine's loader.
CXHTTPREQUEST_API void SetProxyScriptLoader(ProxyScriptLoader* loader);
CXHTTPREQUEST_API ProxyScriptLoader& GetProxyScriptLoader();

}  // namespace CXHttp
