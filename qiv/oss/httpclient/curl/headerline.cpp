#include "qiv/oss/httpclient/curl/headerline.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "qiv/oss/httpclient/client/httpclient.h"

namespace QivOssHttpCli {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

AnsiStr Text(std::string_view text) {
  // Header bytes may hold a NUL; the text ends there, as a C string would.
  return AnsiStr(text.data(), static_cast<unsigned>(text.size() > 0xFFFFFFFEu ? 0xFFFFFFFEu : text.size()));
}

bool IsSecretHeader(std::string_view name) {
  static constexpr const char* kSecret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
  std::string n(name);
  for (const char* secret : kSecret) {
    if (HeaderNameEquals(n.c_str(), secret)) return true;
  }
  return false;
}

bool EndsQuery(char c) { return IsBlank(c) || c == '\'' || c == '"' || c == '>'; }

// Every query (from a '?' to the next blank or quote) replaced: request targets, Location values and
// URLs that libcurl names in its text lines.
void AppendWithoutQueries(std::string& out, std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t query = text.find('?', at);
    if (query == std::string_view::npos) {
      out.append(text.substr(at));
      return;
    }
    out.append(text.substr(at, query + 1 - at));
    size_t stop = query + 1;
    while (stop < text.size() && !EndsQuery(text[stop])) ++stop;
    if (stop > query + 1) out.append("***");
    at = stop;
  }
}

bool IsToken(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (IsBlank(c)) return false;
  }
  return true;
}

// One line of a header or text block, its line end kept.
void AppendMaskedLine(std::string& out, std::string_view line) {
  size_t body = line.size();
  while (body > 0 && (line[body - 1] == '\r' || line[body - 1] == '\n')) --body;
  std::string_view content = line.substr(0, body);
  std::string_view end = line.substr(body);
  size_t colon = content.find(':');
  std::string_view name = colon != std::string_view::npos ? content.substr(0, colon) : std::string_view();
  if (colon != std::string_view::npos && IsToken(name) && IsSecretHeader(name)) {
    out.append(content.substr(0, colon + 1));
    out.append(" ***");
  } else if (colon != std::string_view::npos && IsToken(name)) {
    out.append(content.substr(0, colon + 1));
    AppendWithoutQueries(out, content.substr(colon + 1));
  } else {
    AppendWithoutQueries(out, content);
  }
  out.append(end);
}

}  // namespace

HeaderLineKind SplitHeaderLine(const char* data, size_t size, AnsiStr& name, AnsiStr& value) {
  name.Clear();
  value.Clear();
  if (data == nullptr || size == 0) return HeaderLineOther;
  std::string_view line(data, size);
  // A text ends at a NUL byte: cut there first, so that trimming sees the ends the texts will have.
  line = line.substr(0, line.find('\0'));
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") return HeaderLineStatus;
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderLineOther;
  std::string_view n = Trim(line.substr(0, colon));
  if (n.empty()) return HeaderLineOther;
  name = Text(n);
  value = Text(Trim(line.substr(colon + 1)));
  return HeaderLineField;
}

AnsiStr MaskedTraceText(int kind, const char* data, size_t size) {
  if (data == nullptr) size = 0;
  if (kind == 0 || kind == 1 || kind == 2) {
    std::string out;
    std::string_view block(data != nullptr ? data : "", size);
    while (!block.empty()) {
      size_t lf = block.find('\n');
      size_t take = lf == std::string_view::npos ? block.size() : lf + 1;
      AppendMaskedLine(out, block.substr(0, take));
      block.remove_prefix(take);
    }
    return Text(out);
  }
  char text[64];
  std::snprintf(text, sizeof(text), "[%zu bytes]", size);
  return AnsiStr(text);
}

}  // namespace QivOssHttpCli
