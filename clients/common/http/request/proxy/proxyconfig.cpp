// The system proxy configuration in three records: see proxyconfig.h.
#include "clients/common/http/request/proxy/proxyconfig.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace CXHttp {
namespace {

bool Separator(char c) { return c == ';' || c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Calls take(piece) for each non-empty piece between separators, trimmed.
template <class Take>
void Pieces(const AnsiStr& list, Take take) {
  const std::string_view text(list.GetStr(), list.GetLen());
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !Separator(text[end])) ++end;
    std::string_view piece = text.substr(start, end - start);
    while (!piece.empty() && Blank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && Blank(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) take(piece);
    start = end + 1;
  }
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

AnsiStr Text(std::string_view view) { return AnsiStr(std::string(view).c_str()); }

// An unsigned decimal text as a whole; 0 for anything else.
LONG Port(std::string_view text) {
  if (text.empty() || text.size() > 10) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n > UINT32_MAX ? 0 : static_cast<LONG>(static_cast<uint32_t>(n));
}

}  // namespace

void ProxySchemeSettings::Clear() {
  host = AnsiStr();
  port = 0;
  exceptionHosts.clear();
  exceptionSchemes.clear();
  bypassLocal = loopbackRules = false;
  scriptUrl = AnsiStr();
  autoDetect = false;
}

AnsiStr ProxySchemeSettings::Describe(const AnsiStr& name) const {
  std::string out(name.GetStr());
  out += ">";
  if (autoDetect) out += "AUTO:true;";
  if (scriptUrl.GetLen() != 0) out += std::string("PACURL[") + scriptUrl.GetStr() + "];";
  if (host.GetLen() != 0) {
    out += std::string("HOST:") + host.GetStr() + ":" + std::to_string(static_cast<uint32_t>(port)) + ";";
    out += std::string(";BYPASSLOCAL:") + (bypassLocal ? "true" : "false");
    out += std::string(";BYPASSIMPLICIT:") + (loopbackRules ? "true" : "false");
    out += ";EXCEPTIONS[";
    for (size_t i = 0; i < exceptionHosts.size() && i < exceptionSchemes.size(); ++i)
      out += std::string("[") + exceptionSchemes[i].GetStr() + ":" + exceptionHosts[i].GetStr() + "]";
    out += "]";
  }
  return AnsiStr(out.c_str());
}

void ApplyProxyConfig(const ProxySystemConfig& config, ProxySchemeSettings& http, ProxySchemeSettings& https,
                      ProxySchemeSettings& socks, AnsiStr& settingsText) {
  ProxySchemeSettings* const all[] = {&http, &https, &socks};
  for (ProxySchemeSettings* record : all) record->Clear();
  std::string text;
  for (ProxySchemeSettings* record : all) record->autoDetect = config.autoDetect;
  if (config.hasScriptUrl && config.scriptUrl.GetLen() != 0)
    for (ProxySchemeSettings* record : all) record->scriptUrl = config.scriptUrl;
  if (config.hasBypass) {
    text += std::string("BYPASS: ") + config.bypass.GetStr() + ";";
    Pieces(config.bypass, [&](std::string_view piece) {
      std::string_view scheme, pattern = piece;
      const size_t marker = piece.find("://");
      if (marker != std::string_view::npos) {
        scheme = piece.substr(0, marker);
        pattern = piece.substr(marker + 3);
      }
      if (pattern.empty()) return;
      if (SameNoCase(pattern, "<local>")) {
        for (ProxySchemeSettings* record : all) record->bypassLocal = true;
      } else if (pattern == "<-loopback>") {
        for (ProxySchemeSettings* record : all) record->loopbackRules = true;
      } else {
        const AnsiStr p = Text(pattern), s = Text(scheme);
        for (ProxySchemeSettings* record : all) {
          record->exceptionHosts.push_back(p);
          record->exceptionSchemes.push_back(s);
        }
      }
    });
  }
  if (config.hasProxies) {
    text += std::string("PROXIES: ") + config.proxies.GetStr() + ";";
    Pieces(config.proxies, [&](std::string_view piece) {
      std::string_view selector, address = piece;
      bool withEquals = false, hasSelector = false;
      const size_t equals = piece.find('=');
      const size_t marker = piece.find("://");
      if (equals != std::string_view::npos) {
        selector = piece.substr(0, equals);
        address = piece.substr(equals + 1);
        withEquals = hasSelector = true;
      } else if (marker != std::string_view::npos) {
        selector = piece.substr(0, marker);
        address = piece.substr(marker + 3);
        hasSelector = true;
      }
      bool toHttp = false, toHttps = false, toSocks = false;
      if (!hasSelector) {
        toHttp = toHttps = true;
      } else if (SameNoCase(selector, "http")) {
        toHttp = true;
        toHttps = !withEquals;
      } else if (SameNoCase(selector, "https")) {
        toHttps = true;
        toHttp = !withEquals;
      } else if (SameNoCase(selector, "socks")) {
        toSocks = true;
      } else {
        return;
      }
      const size_t colon = address.find(':');
      const AnsiStr host = Text(address.substr(0, colon));
      const LONG port = colon == std::string_view::npos ? 0 : Port(address.substr(colon + 1));
      for (ProxySchemeSettings* record : {toHttp ? &http : nullptr, toHttps ? &https : nullptr, toSocks ? &socks : nullptr}) {
        if (record == nullptr) continue;
        record->host = host;
        record->port = port;
      }
    });
  }
  settingsText = AnsiStr(text.c_str());
}

}  // namespace CXHttp
