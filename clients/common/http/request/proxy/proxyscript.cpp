// The script step's loader: see proxyscript.h.
#include "clients/common/http/request/proxy/proxyscript.h"

#include <atomic>
#include <string>

#include "qiv/gui/base/diagnostics/trace.h"

namespace CXHttp {
namespace {

class NoScripts final : public ProxyScriptLoader {
 public:
  HttpRequestProxyScriptParser* LoadScript(const std::vector<AnsiStr>& urls, HttpRequest*,
                                           std::vector<AnsiStr>&) override {
    std::string line = "[HTTP][WAIT] LoadScript: no script engine for";
    for (const AnsiStr& url : urls) line += std::string(" [") + url.GetStr() + "]";
    QivGuiTrace::TraceStr(0x1000, 1, __FILE__, __LINE__, line.c_str());
    return nullptr;
  }
};

NoScripts g_none;
std::atomic<ProxyScriptLoader*> g_loader{nullptr};

}  // namespace

void SetProxyScriptLoader(ProxyScriptLoader* loader) { g_loader.store(loader, std::memory_order_release); }

ProxyScriptLoader& GetProxyScriptLoader() {
  ProxyScriptLoader* loader = g_loader.load(std::memory_order_acquire);
  return loader != nullptr ? *loader : g_none;
}

}  // namespace CXHttp
