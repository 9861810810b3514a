// What every request of the process shares: the one-time start of the HTTP layer (libcurl, the
// user-agent suffix, the connection pool) and the list of requests each thread is running; the
// libcurl share handle (share.h) and the libcurl result texts (curlresults.h) come with it.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/refobject.h"
#include "clients/common/http/request/session/curlresults.h"
#include "clients/common/http/request/session/share.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class HttpRequestCURL;

// Once per process, before the first request: the suffix (a blank and the description when there is
// one, then " cURL/" and libcurl's version), the connection pool, libcurl itself.
CXHTTPREQUEST_API HRESULT HttpRequestInitialize(const QivGuiBase::AnsiStr& clientDescription);
// Closes the idle connections, empties the suffix and ends libcurl; also run at process exit.
CXHTTPREQUEST_API void HttpRequestTerminate();
CXHTTPREQUEST_API QivGuiBase::AnsiStr GetUserAgentSuffix();
// The registration of the key methods of Windows-held client keys, which comes with the certificates;
// HttpRequestInitialize runs it once libcurl is started. Null registers nothing.
using KeyMethodsRegistration = HRESULT (*)();
CXHTTPREQUEST_API void SetKeyMethodsRegistration(KeyMethodsRegistration registration);
// The default until a caller sets one: the certificate area lends its registration (keymethods.h) when
// the library loads; without it nothing is registered.
CXHTTPREQUEST_API void LendKeyMethodsRegistration(KeyMethodsRegistration registration);
// The description given to HttpRequestInitialize.
CXHTTPREQUEST_API QivGuiBase::AnsiStr GetInitialClientDescription();

// "Name: value\r\n", or empty when either part is.
CXHTTPREQUEST_API QivGuiBase::AnsiStr MakeHeaderLine(const QivGuiBase::AnsiStr& name, const QivGuiBase::AnsiStr& value);

// The requests the calling thread runs, innermost last (no references held).
CXHTTPREQUEST_API void AppendRunningRequest(HttpRequestCURL* request);
CXHTTPREQUEST_API void RemoveRunningRequestIfLast(HttpRequestCURL* request);
CXHTTPREQUEST_API void RemoveRunningRequest(HttpRequestCURL* request);
CXHTTPREQUEST_API HttpRequestCURL* GetCurrentRequest();

}  // namespace CXHttp
