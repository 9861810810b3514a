// Loading and evaluating proxy auto-config scripts: see pacparser.h.
#include "clients/common/http/request/proxy/pacparser.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <new>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/proxy/bypass.h"
#include "clients/kro/base/text/texthelpers.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {
namespace {

constexpr const char* kDetectionUrl = "http://wpad/wpad.dat";
constexpr const char* kLocalTestSource = "https://127.0.0.1:9000";

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void AppendEntry(HttpRequestProxyList& servers, const std::string& address, LONG type, const std::string& user,
                 const std::string& password) {
  auto* entry = new (std::nothrow) HttpRequestProxyServer;
  if (entry == nullptr) return;
  entry->address = AnsiStr(address.c_str());
  entry->type = type;
  entry->user = AnsiStr(user.c_str());
  entry->password = AnsiStr(password.c_str());
  servers.push_back(RefPtr<HttpRequestProxyServer>::Adopt(entry));
}

// The cache of the request's provider (a reference), or null.
HttpRequestHostStatusCache* CacheOf(HttpRequest* request) {
  HttpRequestCallbackProvider* provider = request != nullptr ? request->GetCallbackProvider() : nullptr;
  if (provider == nullptr) return nullptr;
  HttpRequestHostStatusCache* cache = provider->GetHostStatusCache();
  provider->Release();
  return cache;
}

}  // namespace

void AppendScriptResult(const AnsiStr& url, const std::string& text, HttpRequestProxyList& servers) {
  // The entries' texts end at a NUL, so the answer does.
  const std::string answer = text.substr(0, text.find('\0'));
  const QivGuiBase::UriReference uri(url);
  const bool https = strcasecmp(uri.GetScheme().GetStr(), "https") == 0;
  bool direct = false;
  size_t appended = 0;
  size_t start = 0;
  while (start <= answer.size()) {
    size_t end = answer.find(';', start);
    if (end == std::string::npos) end = answer.size();
    const std::string piece = Trim(answer.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    if (strcasecmp(piece.c_str(), "DIRECT") == 0) {
      AppendEntry(servers, std::string(), ProxyTypeHttp, std::string(), std::string());
      direct = true;
      ++appended;
      continue;
    }
    std::string keyword = "PROXY", address = piece;
    const size_t blank = piece.find(' ');
    if (blank != std::string::npos) {
      keyword = piece.substr(0, blank);
      address = Trim(piece.substr(blank + 1));
    }
    LONG type;
    const char* k = keyword.c_str();
    if (strcasecmp(k, "PROXY") == 0 || strcasecmp(k, "HTTP") == 0)
      type = ProxyTypeHttp;
    else if (strcasecmp(k, "HTTPS") == 0)
      type = ProxyTypeHttps;
    else if (strcasecmp(k, "SOCKS") == 0 || strcasecmp(k, "SOCKS4") == 0)
      type = ProxyTypeSocks4;
    else if (strcasecmp(k, "SOCKS5") == 0)
      type = ProxyTypeSocks5;
    else
      continue;
    std::string user, password;
    const size_t at = address.find('@');
    if (at != std::string::npos) {
      const std::string credentials = address.substr(0, at);
      address = address.substr(at + 1);
      const size_t colon = credentials.find(':');
      user = credentials.substr(0, colon);
      if (colon != std::string::npos) password = credentials.substr(colon + 1);
    }
    if (address.find(':') == std::string::npos) address += https ? ":443" : ":80";
    AppendEntry(servers, address, type, user, password);
    ++appended;
  }
  if (!direct && appended != 0) AppendEntry(servers, std::string(), ProxyTypeHttp, std::string(), std::string());
}

HttpRequestProxySettingsSystrayPACParser::HttpRequestProxySettingsSystrayPACParser(HttpRequestHostStatusCache* cache)
    : cache_(cache) {
  if (cache_ != nullptr) cache_->AddRef();
}

HttpRequestProxySettingsSystrayPACParser::~HttpRequestProxySettingsSystrayPACParser() {
  if (thread_ != nullptr) {
    thread_->RequestStop();
    thread_->Release();
  }
  if (cache_ != nullptr) cache_->Release();
}

void HttpRequestProxySettingsSystrayPACParser::SetScript(const AnsiStr& text, const AnsiStr& url) {
  if (thread_ == nullptr) {
    thread_ = new (std::nothrow) HttpRequestPACScriptThread(cache_);
    if (thread_ != nullptr) {
      thread_->AddRef();  // the running thread's own
      if (!thread_->Start()) {
        thread_->Release();
        thread_->Release();
        thread_ = nullptr;
      }
    }
  }
  if (thread_ != nullptr) thread_->SetScript(text, url);
  scriptSource_ = AnsiStr((std::string("PACSRC[") + url.GetStr() + "][" + text.GetStr() + "]").c_str());
  localTestSource_ = url.GetLen() >= 22 && std::memcmp(url.GetStr(), kLocalTestSource, 22) == 0;
}

HRESULT HttpRequestProxySettingsSystrayPACParser::FindProxyForUrl(const AnsiStr& url, HttpRequestProxyList& servers,
                                                                  AnsiStr& result, AnsiStr& callTrace) {
  const QivGuiBase::UriReference uri(url);
  const AnsiStr host = StripAddressBrackets(uri.GetHost());
  result = AnsiStr();
  callTrace = AnsiStr();
  if (thread_ == nullptr) return E_FAIL;
  const HRESULT evaluated = thread_->Evaluate(url, host, result, callTrace);
  if (FAILED(evaluated)) return evaluated;
  AppendScriptResult(url, std::string(result.GetStr(), result.GetLen()), servers);
  return S_OK;
}

bool HttpRequestProxySettingsSystrayPACParser::EvaluateScript(const AnsiStr& url, HttpRequestProxyList& servers,
                                                              HttpRequest* request, AnsiStr& result,
                                                              AnsiStr& diagnostics) {
  const LONG level = request != nullptr ? request->GetDebugLevel() : 0;
  diagnostics = level == 2 || (level == 1 && localTestSource_) ? scriptSource_ : AnsiStr();
  AnsiStr callTrace;
  const HRESULT found = FindProxyForUrl(url, servers, result, callTrace);
  if (level == 1 || level == 2)
    diagnostics = AnsiStr((std::string(callTrace.GetStr(), callTrace.GetLen()) + diagnostics.GetStr()).c_str());
  return SUCCEEDED(found);
}

HttpRequestProxyScriptParser* PacScriptLoader::LoadScript(const std::vector<AnsiStr>& urls, HttpRequest* request,
                                                          std::vector<AnsiStr>& unanswered,
                                                          HttpRequestProxyScriptParser* current) {
  // Only this loader's parsers are kept here; another's is dropped.
  RefPtr<HttpRequestProxySettingsSystrayPACParser> parser(dynamic_cast<HttpRequestProxySettingsSystrayPACParser*>(current));
  if (request == nullptr) return nullptr;
  RefPtr<HttpRequestHostStatusCache> cache = RefPtr<HttpRequestHostStatusCache>::Adopt(CacheOf(request));
  // The script requests are made from the request being served; another kind of request lends a
  // fresh one its provider.
  RefPtr<HttpRequestCURL> asking(dynamic_cast<HttpRequestCURL*>(request));
  if (!asking) {
    auto* fresh = new (std::nothrow) HttpRequestCURL;
    if (fresh == nullptr) return nullptr;
    asking = RefPtr<HttpRequestCURL>::Adopt(fresh);
    HttpRequestCallbackProvider* provider = request->GetCallbackProvider();
    asking->SetCallbackProvider(provider);
    if (provider != nullptr) provider->Release();
  }
  for (const AnsiStr& url : urls) {
    const AnsiStr key = PacHostKey(url);
    if (cache && cache->IsHostUnreachable(key)) {
      parser.Reset(nullptr);
      continue;
    }
    if (cache && parser && cache->IsUrlFresh(url)) {
      HttpRequestProxySettingsSystrayPACParser* kept = parser.Get();
      kept->AddRef();
      return kept;
    }
    const bool detection = std::strcmp(url.GetStr(), kDetectionUrl) == 0;
    HttpRequestCURL* made = nullptr;
    const HRESULT created = detection ? asking->CreatePlainScriptRequest(&made) : asking->CreateScriptRequest(&made);
    if (FAILED(created) || made == nullptr) continue;
    RefPtr<HttpRequestCURL> download = RefPtr<HttpRequestCURL>::Adopt(made);
    download->SetProxySelection(false);
    download->SetProxies(HttpRequestProxyList());
    AnsiStr body, errorText, errorDetail;
    LONG status = 0, errorKind = 0;
    const HRESULT performed = download->Perform(url, AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, &body, nullptr, nullptr, &status, &errorText, &errorKind,
                                                &errorDetail, nullptr, nullptr, false, 3);
    const bool tooLarge = body.GetLen() > HttpRequestProxySettingsSystrayPACParser::kScriptLimit;
    if (SUCCEEDED(performed) && status == 200 && body.GetLen() != 0 && !tooLarge) {
      if (!parser) {
        auto* made_parser = new (std::nothrow) HttpRequestProxySettingsSystrayPACParser(cache.Get());
        if (made_parser == nullptr) return nullptr;
        parser = RefPtr<HttpRequestProxySettingsSystrayPACParser>::Adopt(made_parser);
      }
      parser->SetScript(body, url);
      if (cache) cache->MarkUrlFresh(url, HttpRequestProxySettingsSystrayPACParser::kFreshMs);
      HttpRequestProxySettingsSystrayPACParser* kept = parser.Get();
      kept->AddRef();
      return kept;
    }
    if (FAILED(performed) && status == 0 && (errorKind == HttpErrorTransport || errorKind == HttpErrorTimeout) && cache) {
      cache->HostWasUnreachable(key, HttpRequestProxySettingsSystrayPACParser::kFreshMs, AnsiStr(), nullptr);
      unanswered.push_back(key);
    }
    if (cache) {
      std::string detail(errorDetail.GetStr(), errorDetail.GetLen());
      if (tooLarge) {
        detail = "script larger than 1 MiB";
      } else if (detail.empty() && FAILED(performed)) {
        const AnsiStr message = KroBase::GetCleanErrorMessage(performed, '.');
        detail.assign(message.GetStr(), message.GetLen());
      }
      if (!detection) {
        const std::string message = std::string("Load PAC script: ") + url.GetStr() +
                                    ": Error while fetching PAC script: HTTP " + std::to_string(status) +
                                    (detail.empty() ? std::string() : " (" + detail + ")");
        cache->ReportError(key, AnsiStr(message.c_str()), true);
      }
    }
  }
  return nullptr;
}

// The script step's loader (proxyscript.h): the script engine's unless a test sets another.
namespace {

PacScriptLoader g_pac;
std::atomic<ProxyScriptLoader*> g_loader{nullptr};

}  // namespace

void SetProxyScriptLoader(ProxyScriptLoader* loader) { g_loader.store(loader, std::memory_order_release); }

ProxyScriptLoader& GetProxyScriptLoader() {
  ProxyScriptLoader* loader = g_loader.load(std::memory_order_acquire);
  return loader != nullptr ? *loader : g_pac;
}

}  // namespace CXHttp
