// The header texts of the login code: Basic credentials, authorization values, header lines into a
// header map, and header lines set on a request of the outside HTTP client library.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"
#include "clients/common/http/request/export.h"

namespace QivOssHttpCli {
class HttpClient;
}

namespace CXHttp {

// The Base64 (standard alphabet, padding, no line breaks) of user, ":" and password; empty when either
// is empty. A colon in the user stays as it is: the server splits at the first one.
CXHTTPREQUEST_API AnsiStr MakeBasicCredentials(const AnsiStr& user, const AnsiStr& password);
// scheme, one blank, credentials; empty when either is empty.
CXHTTPREQUEST_API AnsiStr MakeAuthorizationValue(const AnsiStr& scheme, const AnsiStr& credentials);
// Lines split at CR LF; each non-empty line at its first colon into name and value, the value without
// one blank directly after the colon; a later line replaces an earlier one of the same name. A line
// without colon gives a name with an empty value.
CXHTTPREQUEST_API KVMap ParseHeaderLines(const AnsiStr& text);
// For every line (ended by CR, LF or CR LF), the parts before and after its first colon without
// surrounding blanks; when both are non-empty, that request header is set on the client. The first
// failure ends it with its HRESULT; else the last header's result, or S_FALSE when there was none.
CXHTTPREQUEST_API HRESULT ApplyHeaderLines(QivOssHttpCli::HttpClient& client, const AnsiStr& text);

}  // namespace CXHttp
