// Server addresses rebuilt from a base: see serveruris.h.
#include "qiv/etc/tp/source/combind/serveruris.h"

#include <strings.h>

#include <string>

#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"

namespace QivTP {
namespace {

using QivGuiBase::AnsiStr;

bool UriSameNoCase(const std::string& a, const AnsiStr& b) { return strcasecmp(a.c_str(), b.GetStr()) == 0; }

std::string UriUnescaped(const std::string& text) {
  const AnsiStr plain = QivGuiBase::UnEscapeURL(AnsiStr(text.c_str()));
  return std::string(plain.GetStr(), plain.GetLen());
}

}  // namespace

void AddQueryArgument(AnsiStr& address, char& separator, const AnsiStr& name, const AnsiStr& value) {
  if (!name.IsValid() || !value.IsValid()) return;
  if (separator != 0) address += separator;
  address += QivGuiBase::EscapeURL(name);
  address += "=";
  address += QivGuiBase::EscapeURL(value);
  separator = '&';
}

AnsiStr TransformUri(const QivGuiBase::UriReference& base, const char* const* segments, uint32_t segmentCount,
                     const char* path, UriArgTransfer* records, uint32_t recordCount, const char* extraQuery) {
  AnsiStr result;
  const AnsiStr scheme = base.GetScheme();
  const AnsiStr authority = base.GetAuthority();
  if (!scheme.IsValid() || !authority.IsValid()) return result;
  result += scheme;
  result += "://";
  result += authority;

  const std::string basePath = base.GetPath().GetStr();
  size_t at = 0;
  bool cut = false;
  while (!cut && at <= basePath.size()) {
    size_t end = basePath.find('/', at);
    if (end == std::string::npos) end = basePath.size();
    const std::string slice = UriUnescaped(basePath.substr(at, end - at));
    at = end + 1;
    if (slice.empty()) continue;
    for (uint32_t i = 0; segments && i < segmentCount && !cut; ++i)
      cut = segments[i] && strcasecmp(slice.c_str(), segments[i]) == 0;
    if (cut) break;
    result += "/";
    result += QivGuiBase::EscapeURL(AnsiStr(slice.c_str()));
  }
  if (path && path[0] != 0) {
    if (path[0] != '/') result += "/";
    result += path;
  }

  std::string query = base.GetQuery().GetStr();
  if (extraQuery && extraQuery[0] != 0) {
    std::string rest = extraQuery;
    if (rest[0] == '&' || rest[0] == '?') rest.erase(0, 1);
    if (!query.empty() && !rest.empty()) query += '&';
    query += rest;
  }

  char separator = '?';
  at = 0;
  while (!query.empty() && at <= query.size()) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    const std::string slice = query.substr(at, end - at);
    at = end + 1;
    const size_t equals = slice.find('=');
    const std::string name = UriUnescaped(slice.substr(0, equals));
    const std::string value = equals == std::string::npos ? std::string() : UriUnescaped(slice.substr(equals + 1));
    bool handled = false;
    for (uint32_t i = 0; records && i < recordCount; ++i) {
      UriArgTransfer& record = records[i];
      switch (record.mode) {
        case UriArgTransfer::Set:
          if (UriSameNoCase(name, record.name)) {
            AddQueryArgument(result, separator, record.name, record.value);
            record.mode = UriArgTransfer::Drop;
            record.value.Clear();
            handled = true;
          }
          break;
        case UriArgTransfer::Rename:
          if (UriSameNoCase(name, record.name)) {
            AddQueryArgument(result, separator, record.value, AnsiStr(value.c_str()));
            record.mode = UriArgTransfer::Drop;
            handled = true;
          }
          if (UriSameNoCase(name, record.value)) handled = true;
          break;
        case UriArgTransfer::Drop:
          if (UriSameNoCase(name, record.name) || UriSameNoCase(name, record.value)) handled = true;
          break;
        default:
          break;
      }
    }
    if (!handled) AddQueryArgument(result, separator, AnsiStr(name.c_str()), AnsiStr(value.c_str()));
  }
  for (uint32_t i = 0; records && i < recordCount; ++i)
    if (records[i].mode == UriArgTransfer::Set) AddQueryArgument(result, separator, records[i].name, records[i].value);
  return result;
}

AnsiStr GetRelatedUri(const QivGuiBase::UriReference& base, UriArgTransfer* records, uint32_t recordCount,
                      const char* path) {
  static const char* const kServiceSegments[] = {"qrndav", "qrnasp", "mx"};
  return TransformUri(base, kServiceSegments, 3, path, records, recordCount, nullptr);
}

AnsiStr GetBindUri(const QivGuiBase::UriReference& base, UriArgTransfer* records, uint32_t recordCount) {
  return GetRelatedUri(base, records, recordCount, "/login/bind");
}

AnsiStr GetVappUri(const QivGuiBase::UriReference& base, UriArgTransfer* records, uint32_t recordCount) {
  return GetRelatedUri(base, records, recordCount, "/qrnasp/content/bin/qrnvext.dll");
}

}  // namespace QivTP
