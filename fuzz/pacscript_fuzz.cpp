// What proxy auto-config scripts hand back, and what the script engine's helper sends: the first
// byte picks the URL's scheme and which reader runs; the rest is a script's answer (turned into proxy
// entries), an address list for sortIpAddressList, or the helper's message payload. Every entry is a
// direct one or carries a port, its type is one the answer's keywords give, a direct entry ends any
// list without one; a sorted list sorts to itself; the message reader never reads past its bytes.
#include <cstdint>
#include <string>

#include "clients/common/http/request/proxy/pacparser.h"
#include "clients/common/http/request/proxy/pacscript.h"
#include "fuzz/fuzzcheck.h"
#include "scripthost/wire.h"

using namespace CXHttp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (mode % 3) {
    case 0: {
      HttpRequestProxyList servers;
      AppendScriptResult(AnsiStr((mode & 4) != 0 ? "https://h/" : "http://h/"), text, servers);
      bool direct = false;
      for (const auto& entry : servers) {
        const std::string address(entry->address.GetStr(), entry->address.GetLen());
        FUZZ_CHECK(address.empty() || address.find(':') != std::string::npos);
        FUZZ_CHECK(entry->type == ProxyTypeHttp || entry->type == ProxyTypeHttps || entry->type == ProxyTypeSocks4 ||
                   entry->type == ProxyTypeSocks5);
        if (address.empty()) direct = true;
      }
      FUZZ_CHECK(servers.empty() || direct);
      break;
    }
    case 1: {
      std::string sorted;
      if (SUCCEEDED(HttpRequestPACScriptSite::SortIpAddressList(text, sorted))) {
        std::string again;
        FUZZ_CHECK(SUCCEEDED(HttpRequestPACScriptSite::SortIpAddressList(sorted, again)));
        FUZZ_CHECK(again == sorted);
      }
      break;
    }
    default: {
      QivPlatScript::Reader reader(data + 1, size - 1);
      size_t taken = 0;
      while (reader.Ok() && taken++ < size) {
        const QivPlatScript::Value v = reader.Get();
        FUZZ_CHECK(v.text.size() <= size);
      }
      break;
    }
  }
  return 0;
}
