// The bypass rules of the static proxies: see bypass.h.
#include "clients/common/http/request/proxy/bypass.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace CXHttp {
namespace {

std::string_view View(const AnsiStr& text) { return std::string_view(text.GetStr(), text.GetLen()); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A signed decimal text as a whole; false for anything else or beyond 32 bits.
bool ParseSigned(std::string_view text, LONG& value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t n = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + (text[i] - '0');
    if (n > (int64_t{1} << 31)) return false;
  }
  n = negative ? -n : n;
  if (n > INT32_MAX || n < INT32_MIN) return false;
  value = static_cast<LONG>(n);
  return true;
}

bool ParseUnsigned(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) return false;
  }
  value = static_cast<uint32_t>(n);
  return true;
}

bool ParseIPv4(const std::string& text, uint32_t& address) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  address = ntohl(a.s_addr);
  return true;
}

bool ParseIPv6(const std::string& text, uint32_t (&words)[4]) {
  in6_addr a{};
  if (inet_pton(AF_INET6, text.c_str(), &a) != 1) return false;
  for (int w = 0; w < 4; ++w)
    words[w] = (uint32_t{a.s6_addr[4 * w]} << 24) | (uint32_t{a.s6_addr[4 * w + 1]} << 16) |
               (uint32_t{a.s6_addr[4 * w + 2]} << 8) | uint32_t{a.s6_addr[4 * w + 3]};
  return true;
}

uint32_t Mask(uint32_t bits) { return bits == 0 ? 0 : bits >= 32 ? 0xFFFFFFFFu : 0xFFFFFFFFu << (32 - bits); }

std::string NormalizeIPv4(std::string_view text) {
  std::string out(text);
  size_t parts = 1;
  for (char c : text)
    if (c == '.') ++parts;
  for (; parts < 4; ++parts) out += ".0";
  return out;
}

std::string StripBrackets(std::string_view text) {
  if (text.size() > 1 && text.front() == '[' && text.back() == ']') return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

constexpr uint16_t kStar = 0x100;
constexpr uint16_t kAny = 0x101;

// The pattern as positions: a literal byte, "?" or "*"; a backslash makes the next byte literal (a
// trailing one stands for itself).
void Tokens(std::string_view pattern, std::vector<uint16_t>& out) {
  out.clear();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      out.push_back(static_cast<unsigned char>(pattern[++i]));
    } else if (c == '*') {
      out.push_back(kStar);
    } else if (c == '?') {
      out.push_back(kAny);
    } else {
      out.push_back(static_cast<unsigned char>(c));
    }
  }
}

// The match of the whole text with one backtracking point, the last star seen: every star can take
// any run, so giving the latest star one more character is the only choice that ever needs
// revisiting. Time is bounded by pattern length times text length, whatever the pattern.
bool Wildcard(std::string_view pattern, std::string_view text) {
  std::vector<uint16_t> t;
  Tokens(pattern, t);
  size_t literals = 0;
  for (uint16_t token : t)
    if (token != kStar) ++literals;
  if (text.size() < literals) return false;
  size_t i = 0, j = 0, star = std::string::npos, mark = 0;
  while (j < text.size()) {
    if (i < t.size() && t[i] != kStar && (t[i] == kAny || t[i] == static_cast<unsigned char>(text[j]))) {
      ++i;
      ++j;
    } else if (i < t.size() && t[i] == kStar) {
      star = i++;
      mark = j;
    } else if (star != std::string::npos) {
      i = star + 1;
      j = ++mark;
    } else {
      return false;
    }
  }
  while (i < t.size() && t[i] == kStar) ++i;
  return i == t.size();
}

bool PlainHost(std::string_view host) { return host.find('.') == std::string_view::npos; }

bool Loopback(std::string_view host) {
  if (host == "localhost" || host == "localhost.") return true;
  if (Wildcard("*.localhost", host)) return true;
  uint32_t v4 = 0;
  if (ParseIPv4(NormalizeIPv4(host), v4) && ((v4 & 0xFFFF0000u) == 0xA9FE0000u || (v4 & 0xFF000000u) == 0x7F000000u))
    return true;
  uint32_t v6[4];
  if (ParseIPv6(StripBrackets(host), v6)) {
    if ((v6[0] & 0xFFC00000u) == 0xFE800000u) return true;
    if (v6[0] == 0 && v6[1] == 0 && v6[2] == 0 && v6[3] == 1) return true;
    if (v6[0] == 0 && v6[1] == 0 && v6[2] == 0x0000FFFFu && (v6[3] & 0xFF000000u) == 0x7F000000u) return true;
  }
  return host == "loopback" || host == "loopback.";
}

bool AddressRange(std::string_view host, std::string_view pattern) {
  const size_t slash = pattern.find('/');
  const std::string_view address = pattern.substr(0, slash);
  const std::string_view prefixText = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash + 1);
  uint32_t prefix = 0;
  const bool hasPrefix = !prefixText.empty();
  if (hasPrefix && !ParseUnsigned(prefixText, prefix)) return false;
  uint32_t h4 = 0;
  if (ParseIPv4(std::string(host), h4)) {
    uint32_t p4 = 0;
    if (!ParseIPv4(NormalizeIPv4(address), p4)) return false;
    if (hasPrefix && prefix < 32) {
      h4 &= Mask(prefix);
      p4 &= Mask(prefix);
    }
    return h4 == p4;
  }
  uint32_t h6[4], p6[4];
  if (ParseIPv6(StripBrackets(host), h6) && ParseIPv6(std::string(address), p6)) {
    if (hasPrefix && prefix < 128) {
      for (uint32_t w = 0; w < 4; ++w) {
        const uint32_t bits = prefix > 32 * w ? prefix - 32 * w : 0;
        h6[w] &= Mask(bits);
        p6[w] &= Mask(bits);
      }
    }
    return std::memcmp(h6, p6, sizeof h6) == 0;
  }
  return false;
}

// Where a pattern's port begins, or npos: after the last ":", except that a pattern with more than
// one colon (an IPv6 address) carries a port only written "[address]:port".
size_t PortColon(std::string_view pattern) {
  const size_t last = pattern.rfind(':');
  if (last == std::string_view::npos) return last;
  if (pattern.find(':') == last) return last;
  if (!pattern.empty() && pattern.front() == '[' && last > 0 && pattern[last - 1] == ']') return last;
  return std::string_view::npos;
}

bool Pattern(std::string_view host, LONG port, std::string_view pattern, bool& portMismatch) {
  portMismatch = false;
  if (SameNoCase(pattern, "<local>")) return PlainHost(host);
  if (SameNoCase(pattern, "<-loopback>")) return Loopback(host);
  const size_t colon = PortColon(pattern);
  std::string_view hostPattern = pattern.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view portText = pattern.substr(colon + 1);
    if (!portText.empty() && portText != std::to_string(port)) {
      portMismatch = true;
      return false;
    }
  }
  // The host is lower case; the pattern is compared the same way, so that a pattern written with
  // capitals still names its hosts.
  std::string lowered;
  lowered.reserve(hostPattern.size() + 1);
  if (!hostPattern.empty() && hostPattern.front() == '.') lowered += '*';
  for (char c : hostPattern) lowered += Lower(c);
  return Wildcard(lowered, host);
}

}  // namespace

bool IsProxyBypassed(bool bypassLocal, bool loopbackRules, const std::vector<AnsiStr>& hosts,
                     const std::vector<AnsiStr>& schemes, const AnsiStr& scheme, const AnsiStr& host,
                     const AnsiStr& port) {
  const std::string_view h = View(host);
  if (bypassLocal) {
    if (PlainHost(h)) return true;
  } else if (loopbackRules && Loopback(h)) {
    return true;
  }
  LONG number = -1;
  if (port.GetLen() != 0) {
    if (!ParseSigned(View(port), number)) number = -1;
  } else if (SameNoCase(View(scheme), "http")) {
    number = 80;
  } else if (SameNoCase(View(scheme), "https")) {
    number = 443;
  }
  const size_t count = hosts.size() < schemes.size() ? hosts.size() : schemes.size();
  for (size_t i = 0; i < count; ++i) {
    const std::string_view s = View(schemes[i]);
    if (!s.empty() && !SameNoCase(s, View(scheme))) continue;
    bool portMismatch = false;
    if (Pattern(h, number, View(hosts[i]), portMismatch)) return true;
    if (!portMismatch && AddressRange(h, View(hosts[i]))) return true;
  }
  return false;
}

bool MatchBypassPattern(const AnsiStr& host, LONG port, const AnsiStr& pattern, bool* portMismatch) {
  bool mismatch = false;
  const bool matched = Pattern(View(host), port, View(pattern), mismatch);
  if (portMismatch != nullptr) *portMismatch = mismatch;
  return matched;
}

bool MatchAddressRange(const AnsiStr& host, const AnsiStr& pattern) { return AddressRange(View(host), View(pattern)); }
bool IsLoopbackHost(const AnsiStr& host) { return Loopback(View(host)); }
bool IsPlainHostName(const AnsiStr& host) { return PlainHost(View(host)); }
bool MatchWildcard(const AnsiStr& pattern, const AnsiStr& text) { return Wildcard(View(pattern), View(text)); }

AnsiStr NormalizeIPv4Text(const AnsiStr& text) {
  const std::string out = NormalizeIPv4(View(text));
  return AnsiStr(out.c_str());
}

AnsiStr StripAddressBrackets(const AnsiStr& text) {
  const std::string out = StripBrackets(View(text));
  return AnsiStr(out.c_str());
}

}  // namespace CXHttp
