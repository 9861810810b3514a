// HTTP status lines and URI references. See uri.h.
#include "qiv/gui/base/values/uri.h"

#include <cstring>

#include "qiv/gui/base/strings/strutil.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/quote.h"

namespace QivGuiBase {

namespace {

bool IsStatusSeparator(char c) { return c == ' ' || c == '/' || c == '-'; }

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte that an escape in a host must not stand for: it would end the host, begin a port or path,
// or be read as another delimiter by some transport.
bool IsRefusedHostByte(unsigned char b) {
  return b < 0x20 || b == 0x7F || std::strchr(":/?#[]@\\", b) != nullptr;
}

}  // namespace

// ---- HttpStatusLine ----

void HttpStatusLine::Clear() {
  version_.Clear();
  statusCode_ = 0;
  reason_.Clear();
  error_.Clear();
}

bool HttpStatusLine::Fail(const char* message, const AnsiStr& line) {
  Clear();
  error_ = message;
  error_ += ": ";
  if (line.GetLen() >= 51) {
    error_ += AnsiStr(line.GetStr(), 44);
    error_ += " (...)";
  } else {
    error_ += line;
  }
  return false;
}

bool HttpStatusLine::Parse(const AnsiStr& line) {
  Clear();
  const char* text = line.GetStr();
  if (line.GetLen() == 0) {
    error_ = "Missing status line";
    return false;
  }
  const char* p = text;
  while (*p != 0 && !IsStatusSeparator(*p)) ++p;
  if (p - text != 4 || std::strncmp(text, "HTTP", 4) != 0) return Fail("Invalid status line", line);
  if (*p == 0 || p[1] == 0) return Fail("Missing HTTP version", line);
  const char* versionStart = ++p;
  while (*p != 0 && !IsStatusSeparator(*p)) ++p;
  const AnsiStr versionText(versionStart, static_cast<unsigned>(p - versionStart));
  if (*p != 0) ++p;
  unsigned code = 0;
  const char* end = p;
  if (Str2UInt(p, &end, &code, false, 10) != 0 || end == p) return Fail("Missing status code", line);
  if (code < 100 || code >= 600) return Fail("Invalid status code", line);
  Version version;
  if (!version.Parse(versionText)) return Fail("Invalid HTTP version", line);
  version_ = version;
  statusCode_ = code;
  reason_ = CleanStr(AnsiStr(end));
  return true;
}

// ---- UriReference ----

AnsiStr UriReference::Part::Get() const {
  if (text_ == nullptr || len_ == 0) return AnsiStr();
  return AnsiStr(text_, len_);
}

AnsiStr UriReference::Part::GetValue() const { return UnEscapeURL(Get()); }

UriReference::UriReference(const AnsiStr& text) : text_(text) {
  const char* start = text_.GetStr();
  const char* end = start + text_.GetLen();
  const char* pos = start;

  const char* run = start;
  while (run < end && IsSchemeChar(*run)) ++run;
  if (run < end && *run == ':') {
    scheme_.text_ = start;
    scheme_.len_ = static_cast<unsigned>(run - start);
    pos = run + 1;
  }

  const char* authorityStart = nullptr;
  if (end - pos >= 2 && pos[0] == '/' && pos[1] == '/') {
    pos += 2;
    authorityStart = pos;
  }

  const char* hash = static_cast<const char*>(std::memchr(pos, '#', static_cast<size_t>(end - pos)));
  const char* queryEnd = hash != nullptr ? hash : end;
  const char* question = static_cast<const char*>(std::memchr(pos, '?', static_cast<size_t>(queryEnd - pos)));
  const char* pathEnd = question != nullptr ? question : queryEnd;
  if (hash != nullptr) {
    fragment_.text_ = hash + 1;
    fragment_.len_ = static_cast<unsigned>(end - hash - 1);
  }
  if (question != nullptr) {
    query_.text_ = question + 1;
    query_.len_ = static_cast<unsigned>(queryEnd - question - 1);
  }

  // With an authority the path begins at its first "/" (empty when there is none); without one the
  // whole rest up to the query or fragment is the path, so a/b/c keeps its first segment.
  const char* pathStart = pos;
  if (authorityStart != nullptr) {
    const char* slash = static_cast<const char*>(std::memchr(pos, '/', static_cast<size_t>(pathEnd - pos)));
    pathStart = slash != nullptr ? slash : pathEnd;
  }
  path_.text_ = pathStart;
  path_.len_ = static_cast<unsigned>(pathEnd - pathStart);

  if (authorityStart == nullptr) return;
  authority_.text_ = authorityStart;
  authority_.len_ = static_cast<unsigned>(pathStart - authorityStart);

  const char* hostStart = authorityStart;
  unsigned ats = 0;
  for (const char* c = authorityStart; c < pathStart; ++c) {
    if (*c == '@') {
      ++ats;
      hostStart = c + 1;
    }
  }
  if (ats > 1) return;
  const char* hostEnd = pathStart;
  const char* digits = pathStart;
  while (digits > hostStart && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  if (digits > hostStart && digits[-1] == ':') {
    port_.text_ = digits;
    port_.len_ = static_cast<unsigned>(pathStart - digits);
    hostEnd = digits - 1;
  }
  host_.text_ = hostStart;
  host_.len_ = static_cast<unsigned>(hostEnd - hostStart);
}

AnsiStr UriReference::GetHost() const {
  const char* p = host_.text_;
  if (p == nullptr) return AnsiStr();
  // Some readers take a backslash for a slash and end the authority there, before the "@".
  if (std::memchr(authority_.text_, '\\', authority_.len_) != nullptr) return AnsiStr();
  for (unsigned i = 0; i < host_.len_; ++i) {
    if (static_cast<unsigned char>(p[i]) < 0x20 || p[i] == 0x7F) return AnsiStr();
    if (p[i] != '%') continue;
    // A broken escape would be cut or kept by other readers; neither is a host to trust.
    if (i + 2 >= host_.len_ || HexValue(p[i + 1]) < 0 || HexValue(p[i + 2]) < 0) return AnsiStr();
    const unsigned char b = static_cast<unsigned char>(HexValue(p[i + 1]) * 16 + HexValue(p[i + 2]));
    if (IsRefusedHostByte(b)) return AnsiStr();
    i += 2;
  }
  return host_.GetValue();
}

}  // namespace QivGuiBase
