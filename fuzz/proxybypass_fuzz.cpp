// The proxy texts of the system configuration and of URLs: the bytes are split at the first NUL
// into a bypass list and a proxy list, read into the three scheme records as the proxy settings do,
// and at the second NUL a host and port that the bypass rules judge against those records. The
// exceptions go into every record alike, a record's host never carries a separator, a port is at
// most 32 bits, and the wildcard matcher agrees with itself on a pattern of its own text.
#include <cstdint>
#include <cstring>
#include <string>

#include "clients/common/http/request/proxy/bypass.h"
#include "clients/common/http/request/proxy/proxyconfig.h"
#include "fuzz/fuzzcheck.h"

using namespace CXHttp;

namespace {

std::string Take(const std::string& input, size_t& at) {
  const size_t end = input.find('\0', at);
  const std::string piece = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? input.size() : end + 1;
  return piece;
}

bool HasSeparator(const AnsiStr& text) {
  for (const char* p = text.GetStr(); *p != '\0'; ++p)
    if (*p == ';' || *p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') return true;
  return false;
}

// The text with every "*", "?" and "\" escaped.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '*' || c == '?' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  ProxySystemConfig config;
  config.hasBypass = true;
  config.bypass = AnsiStr(Take(input, at).c_str());
  config.hasProxies = true;
  config.proxies = AnsiStr(Take(input, at).c_str());
  config.autoDetect = size % 2 == 1;
  const std::string host = Take(input, at);
  const std::string port = Take(input, at);
  ProxySchemeSettings http, https, socks;
  AnsiStr text;
  ApplyProxyConfig(config, http, https, socks, text);
  FUZZ_CHECK(http.exceptionHosts.size() == http.exceptionSchemes.size());
  FUZZ_CHECK(http.exceptionHosts.size() == https.exceptionHosts.size());
  FUZZ_CHECK(http.exceptionHosts.size() == socks.exceptionHosts.size());
  FUZZ_CHECK(http.exceptionHosts.size() <= config.bypass.GetLen());
  for (const ProxySchemeSettings* record : {&http, &https, &socks}) {
    FUZZ_CHECK(!HasSeparator(record->host));
    FUZZ_CHECK(record->autoDetect == config.autoDetect);
  }
  for (const char* scheme : {"http", "https", "ftp"}) {
    IsProxyBypassed(http.bypassLocal, http.loopbackRules, http.exceptionHosts, http.exceptionSchemes,
                    AnsiStr(scheme), AnsiStr(host.c_str()), AnsiStr(port.c_str()));
  }
  MatchAddressRange(AnsiStr(host.c_str()), AnsiStr(port.c_str()));
  IsLoopbackHost(AnsiStr(host.c_str()));
  FUZZ_CHECK(MatchWildcard(AnsiStr(Literal(host).c_str()), AnsiStr(host.c_str())));
  FUZZ_CHECK(MatchWildcard(AnsiStr((Literal(host) + "*").c_str()), AnsiStr((host + port).c_str())));
  {
    const AnsiStr described = https.Describe(AnsiStr("HTTPS"));
    FUZZ_CHECK(std::strncmp(described.GetStr(), "HTTPS>", 6) == 0);
  }
  return 0;
}
