// The client's cookie records and their way into and out of the cookie engine that every libcurl
// request of the process shares: Netscape cookie-file lines (or a "Set-Cookie: " header line for a
// record without domain) written through a door handle bound to the share, the engine's list read
// back with the domain and path rules of RFC 6265.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/refobject.h"
#include "clients/common/http/request/session/session.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class CXHTTPREQUEST_API HttpRequestCookie : public HttpRequestRefObject {
 public:
  HttpRequestCookie() = default;

  QivGuiBase::AnsiStr name;
  QivGuiBase::AnsiStr value;
  // Without a leading dot; empty selects the header form when writing.
  QivGuiBase::AnsiStr domain;
  bool includeSubdomains = true;
  // Empty means "/" when writing.
  QivGuiBase::AnsiStr path;
  bool secure = false;
  bool httpOnly = false;
  // Seconds since 1970 UTC; 0 a session cookie, negative asks for removal.
  int64_t expiry = 0;
};

using CookieList = std::vector<RefPtr<HttpRequestCookie>>;

// The line InjectCookies gives libcurl for one record: E_INVALIDARG for a TAB in domain, name or
// value, an "=" in the name, or an expiry without a date text.
CXHTTPREQUEST_API HRESULT MakeCookieLine(const HttpRequestCookie& cookie, QivGuiBase::AnsiStr& line);

// The rules of the lookup, by themselves for the tests.
CXHTTPREQUEST_API bool IsIpAddress(const char* host);
CXHTTPREQUEST_API bool CookieDomainMatches(const QivGuiBase::AnsiStr& domain, const QivGuiBase::AnsiStr& host);
CXHTTPREQUEST_API bool CookiePathMatches(const QivGuiBase::AnsiStr& cookiePath, const QivGuiBase::AnsiStr& requestPath);

}  // namespace CXHttp
