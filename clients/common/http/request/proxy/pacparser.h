// A loaded proxy auto-config script and the loader that fetches one for the proxy selection.
//
// The loader tries the script addresses in order (the automatic detection address first), keeps a
// downloaded script for 30 minutes, skips script servers that did not answer for as long, and reports
// failures of configured addresses through the host status cache. Scripts are always fetched without
// a proxy; a script above 1 MiB is refused.
#pragma once

#include "clients/common/http/request/proxy/pacscript.h"
#include "clients/common/http/request/proxy/proxyscript.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestProxySettingsSystrayPACParser final : public HttpRequestProxyScriptParser {
 public:
  // How long a script stays fresh and a script server that did not answer is skipped.
  static constexpr DWORD kFreshMs = 1800000;
  // The largest script taken, in bytes.
  static constexpr size_t kScriptLimit = QivPlat::kScriptTextLimit;

  explicit HttpRequestProxySettingsSystrayPACParser(HttpRequestHostStatusCache* cache);

  void SetScript(const AnsiStr& text, const AnsiStr& url);
  // Appends the script's entries for the URL; result gets the script's answer, callTrace the host
  // functions' trace.
  HRESULT FindProxyForUrl(const AnsiStr& url, HttpRequestProxyList& servers, AnsiStr& result, AnsiStr& callTrace);
  bool EvaluateScript(const AnsiStr& url, HttpRequestProxyList& servers, HttpRequest* request, AnsiStr& result,
                      AnsiStr& diagnostics) override;

  const AnsiStr& GetScriptSource() const { return scriptSource_; }
  bool IsLocalTestSource() const { return localTestSource_; }
  // For tests: the script thread (no reference), null before the first script.
  HttpRequestPACScriptThread* GetThread() const { return thread_; }

 protected:
  ~HttpRequestProxySettingsSystrayPACParser() override;

 private:
  HttpRequestPACScriptThread* thread_ = nullptr;
  HttpRequestHostStatusCache* cache_;
  AnsiStr scriptSource_;
  bool localTestSource_ = false;
};

// Turns a script's answer (up to a NUL) into proxy entries (appended to servers); the URL's scheme
// gives the port of an entry without one.
CXHTTPREQUEST_API void AppendScriptResult(const AnsiStr& url, const std::string& text, HttpRequestProxyList& servers);

class CXHTTPREQUEST_API PacScriptLoader final : public ProxyScriptLoader {
 public:
  HttpRequestProxyScriptParser* LoadScript(const std::vector<AnsiStr>& urls, HttpRequest* request,
                                           std::vector<AnsiStr>& unanswered,
                                           HttpRequestProxyScriptParser* current) override;
};

}  // namespace CXHttp
