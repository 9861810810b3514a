// The texts libcurl hands the back end from the wire: header lines of responses and the debug blocks
// of the trace. Both come from the server, so they are read as untrusted bytes of any length.
#pragma once

#include <cstddef>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/httpclient/export.h"

namespace QivOssHttpCli {

enum HeaderLineKind : int {
  HeaderLineStatus = 0,  // "HTTP/..." : a new response begins
  HeaderLineField = 1,   // name: value with a non-empty name
  HeaderLineOther = 2,   // the blank line that ends a block, a line without a colon, an empty name
};

// Splits one header line: the name is the text before the first colon, the value the text after it,
// both without white space at either end (the line end included).
QIVHTTPCLI_API HeaderLineKind SplitHeaderLine(const char* data, size_t size, QivGuiBase::AnsiStr& name,
                                              QivGuiBase::AnsiStr& value);

// The text the debug trace shows for a block of libcurl's debug callback (kinds 0 text, 1 header in,
// 2 header out, 3 data in, 4 data out, 5 and 6 TLS data). Header and text lines keep their shape, but
// the values of Authorization, Proxy-Authorization, Cookie and Set-Cookie, the query of request lines
// and of Location values are replaced by "***"; data and TLS blocks show only their kind and size.
QIVHTTPCLI_API QivGuiBase::AnsiStr MaskedTraceText(int kind, const char* data, size_t size);

}  // namespace QivOssHttpCli
