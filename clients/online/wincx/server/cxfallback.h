// The fallback client of server requests, for a user context that libcurl does not serve: requests
// go through the outside HTTP client library, its MSXML back end for the server and its libcurl back
// end, without proxy, for peer clients on the local network.
#pragma once

#include "qiv/gui/base/values/kvmap.h"
#include "qiv/oss/httpclient/client/httpclient.h"

namespace CX {

// The local client of one fallback request. Tests may put a back end of their own into it.
class FallbackClient final : public QivOssHttpCli::HttpClientIO {
 public:
  // Init with the back end, or the tests' back end for it when one is installed.
  HRESULT Start(QivOssHttpCli::_HttpClientType type);
};

// For tests only: makes the back end of a type (a new reference), or null for the library's own.
// WinINet keeps answers that the server later confirms with 304; no back end here keeps them, so the
// 304 rules are shown with a back end that answers as that cache does.
using FallbackBackEnd = QivOssHttpCli::IQIVHttpClient* (*)(QivOssHttpCli::_HttpClientType type);
void SetFallbackBackEnd(FallbackBackEnd backEnd);

// The fallback client's header block into the map: per line, a non-empty name up to the first colon,
// the value after it without surrounding blanks; a later line of a name replaces an earlier one.
void ParseFallbackResponseHeaders(const QivGuiBase::AnsiStr& text, QivGuiBase::KVMap& headers);

// The default header lines of the process with the client description as user agent, each with a
// name and value set on the client; the first failure ends it.
HRESULT SetStandardRequestHeaders(QivOssHttpCli::HttpClient& client);

}  // namespace CX
