// The request's trace and event texts: see requesttrace.h.
#include "clients/common/http/request/engine/requesttrace.h"

#include <strings.h>

#include <cstring>

#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/strutil.h"

namespace CXHttp {
namespace {

std::string Std(const QivGuiBase::AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

bool Is(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }

std::string Unsigned(uint64_t value) { return std::to_string(static_cast<unsigned long long>(value)); }

}  // namespace

// Appended piece by piece: GCC 12 at -O3 takes the insert of "[" + text for an overlapping copy.
std::string MaskLength(const std::string& value) {
  std::string masked("[");
  masked += Unsigned(value.size());
  masked += " characters]";
  return masked;
}

std::string MaskCookie(const std::string& value) {
  std::string masked;
  size_t at = 0;
  for (;;) {
    const size_t end = value.find(';', at);
    const std::string piece = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t equals = piece.find('=');
    if (!masked.empty() || at != 0) masked += "; ";
    if (equals == std::string::npos)
      masked += piece + "[0 characters]";
    else
      masked += piece.substr(0, equals + 1) + MaskLength(piece.substr(equals + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return masked;
}

std::string MaskSetCookie(const std::string& value) {
  const size_t equals = value.find('=');
  if (equals == std::string::npos) return value + "[0 characters]";
  const std::string rest = value.substr(equals + 1);
  const size_t semicolon = rest.find(';');
  std::string masked = value.substr(0, equals + 1) + MaskLength(rest.substr(0, semicolon));
  if (semicolon != std::string::npos) masked += rest.substr(semicolon);
  return masked;
}

std::string MaskUrl(const std::string& url) {
  const size_t query = url.find('?');
  if (query == std::string::npos) return url;
  const size_t fragment = url.find('#', query);
  const size_t end = fragment == std::string::npos ? url.size() : fragment;
  std::string masked = url.substr(0, query + 1);
  size_t at = query + 1;
  while (at <= end) {
    size_t next = url.find('&', at);
    if (next == std::string::npos || next > end) next = end;
    const std::string argument = url.substr(at, next - at);
    const size_t equals = argument.find('=');
    if (equals != std::string::npos && Is(argument.substr(0, equals), "bindtoken")) {
      masked += argument.substr(0, equals + 1);
      masked += MaskLength(argument.substr(equals + 1));
    } else {
      masked += argument;
    }
    if (next < end) masked += '&';
    at = next + 1;
  }
  masked += url.substr(end);
  return masked;
}

std::string MaskRequestHeader(const std::string& name, const std::string& value) {
  if (Is(name, "cookie")) return MaskCookie(value);
  // The token and, beyond it, every header that carries a credential: the login's Basic
  // credentials, the proxy's and the LAN peers' token would otherwise reach the trace in clear.
  if (Is(name, "x-qrn-authztoken") || Is(name, "authorization") || Is(name, "proxy-authorization") ||
      Is(name, "x-qrn-lantoken"))
    return MaskLength(value);
  return value;
}

std::vector<std::string> RequestTraceLines(long mode, const std::string& method, const std::string& url,
                                           const QivGuiBase::KVMap& sentHeaders, uint64_t contentLength) {
  std::vector<std::string> lines;
  if (mode == 1) {
    lines.push_back("HttpRequestCURL::Request [" + method + "] [" + MaskUrl(url) + "] [send " + Unsigned(contentLength) +
                    " bytes]");
  } else if (mode == 2) {
    lines.push_back("HttpRequestCURL::Request [" + method + "] [" + MaskUrl(url) + "]");
    QivGuiBase::Array<QivGuiBase::AnsiStr> keys = sentHeaders.GetKeys();
    QivGuiBase::Array<QivGuiBase::Val> values = sentHeaders.GetValues();
    for (unsigned i = 0; i < keys.GetCount(); ++i) {
      const std::string name = Std(keys[static_cast<int>(i)]);
      lines.push_back("HttpRequestCURL::Request " + name + ": " +
                      MaskRequestHeader(name, Std(values[static_cast<int>(i)].GetStr())));
    }
    lines.push_back("HttpRequestCURL::Request send " + Unsigned(contentLength) + " bytes");
  }
  return lines;
}

std::vector<std::string> ResponseTraceLines(long mode, long status, const std::string& errorText,
                                            const QivGuiBase::KVMap& responseHeaders) {
  std::vector<std::string> lines;
  if (mode != 2) return lines;
  lines.push_back("HttpRequestCURL::Response status " + std::to_string(status) + " " + errorText);
  QivGuiBase::Array<QivGuiBase::AnsiStr> keys = responseHeaders.GetKeys();
  QivGuiBase::Array<QivGuiBase::Val> values = responseHeaders.GetValues();
  for (unsigned i = 0; i < keys.GetCount(); ++i) {
    const std::string name = Std(keys[static_cast<int>(i)]);
    const std::string value = Std(values[static_cast<int>(i)].GetStr());
    lines.push_back("HttpRequestCURL::Response " + name + ": " + (Is(name, "set-cookie") ? MaskSetCookie(value) : value));
  }
  return lines;
}

std::vector<std::string> FinalTraceLines(long mode, long status, const std::string& errorText, uint64_t received,
                                         const uint64_t* downloaded, const uint64_t* expected) {
  std::vector<std::string> lines;
  if (mode == 1) {
    lines.push_back("HttpRequestCURL::Response status " + std::to_string(status) + " " + errorText + ", processed " +
                    Unsigned(received) + " bytes");
  } else if (mode == 2) {
    std::string text = "processed " + Unsigned(received) + " bytes";
    if (downloaded != nullptr) text += ", downloaded " + Unsigned(*downloaded) + " bytes";
    if (expected != nullptr) text += ", expected " + Unsigned(*expected) + " bytes";
    lines.push_back("HttpRequestCURL::Response " + text);
  }
  return lines;
}

void HttpRequestEventRing::Clear() {
  next = 0;
  std::memset(entries, 0, sizeof(entries));
}

void HttpRequestEventRing::Add(uint64_t ms, const char* text, size_t length) {
  Entry& entry = entries[next];
  next = next + 1 >= kEntries ? 0 : next + 1;
  if (text == nullptr) length = 0;
  if (length > kTextBytes) length = kTextBytes;
  entry.ms = ms;
  entry.length = length;
  if (length > 0) std::memcpy(entry.text, text, length);
}

std::vector<QivGuiBase::AnsiStr> HttpRequestEventRing::Lines() const {
  std::vector<QivGuiBase::AnsiStr> lines;
  uint64_t previous = 0;
  bool havePrevious = false;
  for (unsigned n = 0; n < kEntries; ++n) {
    const Entry& entry = entries[(next + n) % kEntries];
    if (entry.length == 0) continue;
    const uint64_t gap = havePrevious && entry.ms >= previous ? entry.ms - previous : 0;
    previous = entry.ms;
    havePrevious = true;
    const std::string text(entry.text, static_cast<size_t>(entry.length));
    if (text.find("cookie") != std::string::npos) continue;
    std::string number = gap > 10 ? Unsigned(gap) : std::string();
    if (number.size() < 6) number.insert(0, 6 - number.size(), '_');
    const QivGuiBase::AnsiStr cleaned =
        QivGuiBase::CleanStr(QivGuiBase::AnsiStr(text.data(), static_cast<unsigned>(text.size())));
    const std::string line = number + "__" + Std(cleaned);
    lines.push_back(QivGuiBase::AnsiStr(line.data(), static_cast<unsigned>(line.size())));
  }
  return lines;
}

}  // namespace CXHttp
