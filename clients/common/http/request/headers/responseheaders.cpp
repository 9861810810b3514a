// Response header lines: see responseheaders.h.
#include "clients/common/http/request/headers/responseheaders.h"

#include <string.h>
#include <strings.h>

#include <cstring>

namespace CXHttp {
namespace {

constexpr size_t kMaxStatusLines = 100;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

void TrimView(const char*& begin, const char*& end) {
  while (begin < end && IsSpace(*begin)) ++begin;
  while (end > begin && IsSpace(end[-1])) --end;
}

bool EqualsNoCase(const char* text, size_t length, const char* word) {
  return std::strlen(word) == length && strncasecmp(text, word, length) == 0;
}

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
  const char* begin = line;
  const char* end = line + length;
  TrimView(begin, end);
  if (begin == end) return;
  if (const char* colon = static_cast<const char*>(std::memchr(begin, ':', static_cast<size_t>(end - begin)))) {
    const char* nameBegin = begin;
    const char* nameEnd = colon;
    TrimView(nameBegin, nameEnd);
    if (nameBegin == nameEnd) return;
    const char* valueBegin = colon + 1;
    const char* valueEnd = end;
    TrimView(valueBegin, valueEnd);
    const size_t nameLength = static_cast<size_t>(nameEnd - nameBegin);
    const size_t valueLength = static_cast<size_t>(valueEnd - valueBegin);
    if (EqualsNoCase(nameBegin, nameLength, "Content-Length")) {
      uint64_t parsed = 0;
      state.contentLength = ParseDecimal64(std::string(valueBegin, valueLength), parsed) ? parsed : 0;
      state.contentLengthKnown = true;
    } else if (EqualsNoCase(nameBegin, nameLength, "Proxy-support")) {
      if (EqualsNoCase(valueBegin, valueLength, "Session-Based-Authentication")) state.sessionBasedAuthentication = true;
    } else if (EqualsNoCase(nameBegin, nameLength, "Connection")) {
      if (EqualsNoCase(valueBegin, valueLength, "Keep-Alive")) state.keepAlive = true;
    }
    state.headers.Set(QivGuiBase::AnsiStr(nameBegin, static_cast<unsigned>(nameLength)),
                      QivGuiBase::Val(QivGuiBase::AnsiStr(valueBegin, static_cast<unsigned>(valueLength))));
    return;
  }
  const std::string text(begin, end);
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
