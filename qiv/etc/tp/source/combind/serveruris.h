// Addresses on the server rebuilt from one it already knows: scheme, authority and the part of the
// base path in front of the first service segment are kept, a new path goes behind it, and the query
// arguments are carried over, replaced, renamed or dropped as the records say.
#pragma once

#include <cstdint>

#include "qiv/etc/tp/export.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/values/uri.h"

namespace QivTP {

// One query-argument instruction. Used records turn into drops (mode 2) and a used set loses its
// value, so an array that is used again must be filled again.
struct UriArgTransfer {
  enum : int32_t { Set = 0, Rename = 1, Drop = 2 };
  int32_t mode;
  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr value;  // the value to set, or the new name of a rename
};

// Appends separator (unless NUL), name, "=" and value, both URL-escaped, and makes the separator "&";
// nothing when the name or the value is empty.
QIVTP_API void AddQueryArgument(QivGuiBase::AnsiStr& address, char& separator, const QivGuiBase::AnsiStr& name,
                                const QivGuiBase::AnsiStr& value);
// Empty when the base has no scheme or no authority. segments: texts that end the kept base path
// (compared without case); extraQuery joins the base's query (a leading "&" or "?" dropped).
QIVTP_API QivGuiBase::AnsiStr TransformUri(const QivGuiBase::UriReference& base, const char* const* segments,
                                          uint32_t segmentCount, const char* path, UriArgTransfer* records,
                                          uint32_t recordCount, const char* extraQuery);
// TransformUri behind the server's service segments ("qrndav", "qrnasp", "mx").
QIVTP_API QivGuiBase::AnsiStr GetRelatedUri(const QivGuiBase::UriReference& base, UriArgTransfer* records,
                                           uint32_t recordCount, const char* path);
// The login binding "/login/bind".
QIVTP_API QivGuiBase::AnsiStr GetBindUri(const QivGuiBase::UriReference& base, UriArgTransfer* records,
                                        uint32_t recordCount);
// The web-application entry "/qrnasp/content/bin/qrnvext.dll".
QIVTP_API QivGuiBase::AnsiStr GetVappUri(const QivGuiBase::UriReference& base, UriArgTransfer* records,
                                        uint32_t recordCount);

}  // namespace QivTP
