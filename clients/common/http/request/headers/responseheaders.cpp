// Response header lines: see responseheaders.h.
#include "clients/common/http/request/headers/responseheaders.h"

#include <string.h>
#include <strings.h>

namespace CXHttp {
namespace {

constexpr size_t kMaxStatusLines = 100;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const char* begin, const char* end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
  return std::string(begin, end);
}

bool EqualsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The code between the first and the second blank after the "/"; 0 when it is no number.
unsigned StatusCode(const std::string& line, std::string& codeText) {
  size_t slash = line.find('/');
  if (slash == std::string::npos) return 0;
  size_t first = line.find(' ', slash);
  if (first == std::string::npos) return 0;
  size_t second = line.find(' ', first + 1);
  codeText = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (codeText.empty() || codeText.size() > 9) return 0;
  unsigned code = 0;
  for (char c : codeText) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + static_cast<unsigned>(c - '0');
  }
  return code;
}

// Version 1.1 or later: "HTTP/2" and "HTTP/1.1" keep the connection, "HTTP/1.0" does not.
bool KeepsAlive(const std::string& line) {
  size_t slash = line.find('/');
  if (slash == std::string::npos) return false;
  unsigned major = 0, minor = 0;
  size_t at = slash + 1;
  bool digits = false;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
    if (major < 1000) major = major * 10 + static_cast<unsigned>(line[at] - '0');
    ++at;
    digits = true;
  }
  if (!digits) return false;
  if (at < line.size() && line[at] == '.') {
    ++at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
      if (minor < 1000) minor = minor * 10 + static_cast<unsigned>(line[at] - '0');
      ++at;
    }
  }
  return major > 1 || (major == 1 && minor >= 1);
}

}  // namespace

void ResponseHeaderState::Clear() { *this = ResponseHeaderState(); }

bool ParseDecimal64(const std::string& text, uint64_t& value) {
  size_t at = 0, end = text.size();
  while (at < end && IsSpace(text[at])) ++at;
  while (end > at && IsSpace(text[end - 1])) --end;
  if (at == end || end - at > 20) return false;
  uint64_t result = 0;
  for (; at < end; ++at) {
    char c = text[at];
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

void ParseResponseHeaderLine(ResponseHeaderState& state, const char* line, size_t length) {
  if (line == nullptr) return;
  // A line ends at a NUL byte: the texts of the header map hold none.
  length = strnlen(line, length);
  const std::string text = Trim(line, line + length);
  if (text.empty()) return;
  const size_t colon = text.find(':');
  if (colon != std::string::npos) {
    const std::string name = Trim(text.data(), text.data() + colon);
    if (name.empty()) return;
    const std::string value = Trim(text.data() + colon + 1, text.data() + text.size());
    if (EqualsNoCase(name, "Content-Length")) {
      uint64_t parsed = 0;
      state.contentLength = ParseDecimal64(value, parsed) ? parsed : 0;
      state.contentLengthKnown = true;
    } else if (EqualsNoCase(name, "Proxy-support")) {
      if (EqualsNoCase(value, "Session-Based-Authentication")) state.sessionBasedAuthentication = true;
    } else if (EqualsNoCase(name, "Connection")) {
      if (EqualsNoCase(value, "Keep-Alive")) state.keepAlive = true;
    }
    state.headers.Set(QivGuiBase::AnsiStr(name.c_str(), static_cast<unsigned>(name.size())),
                      QivGuiBase::Val(QivGuiBase::AnsiStr(value.c_str(), static_cast<unsigned>(value.size()))));
    return;
  }
  // Interim answers may come in any number: the list keeps its first entries and the latest line.
  if (state.statusLines.size() >= kMaxStatusLines)
    state.statusLines.back() = text;
  else
    state.statusLines.push_back(text);
  std::string codeText;
  state.statusCode = StatusCode(text, codeText);
  state.contentLengthKnown = false;
  state.keepAlive = KeepsAlive(text);
  if (state.keepAlive) state.keepAliveSeen = true;
  if (codeText == "100") state.continueSeen = true;
}

}  // namespace CXHttp
