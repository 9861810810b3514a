// The script step's loader: see proxyscript.h.
#include "clients/common/http/request/proxy/proxyscript.h"

#include <atomic>

#include "clients/common/http/request/proxy/pacparser.h"

namespace CXHttp {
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
