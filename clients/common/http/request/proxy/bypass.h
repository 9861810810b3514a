// Whether a request's host is excepted from the static proxies: the system's bypass list of host
// patterns (wildcards, optional schemes and ports, address ranges) and its two special entries
// "<local>" and "<-loopback>". Free functions without state, for any thread.
#pragma once

#include <vector>

#include "clients/common/http/request/export.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

using QivGuiBase::AnsiStr;

// host: the request's host, URL-unescaped and in lower case; port: the URL's port text (empty when
// it names none). The two lists are of equal length; a scheme is empty when the pattern named none.
CXHTTPREQUEST_API bool IsProxyBypassed(bool bypassLocal, bool loopbackRules, const std::vector<AnsiStr>& hosts,
                                       const std::vector<AnsiStr>& schemes, const AnsiStr& scheme,
                                       const AnsiStr& host, const AnsiStr& port);
// portMismatch: the pattern carries a port other than the request's. An IPv6 pattern carries a port
// only as "[address]:port".
CXHTTPREQUEST_API bool MatchBypassPattern(const AnsiStr& host, LONG port, const AnsiStr& pattern,
                                          bool* portMismatch);
// The host is an address inside the address or range ("10.0.0.0/8", "10/8", "fe80::/10") of the pattern.
CXHTTPREQUEST_API bool MatchAddressRange(const AnsiStr& host, const AnsiStr& pattern);
// Names, loopback and link-local addresses of the local machine.
CXHTTPREQUEST_API bool IsLoopbackHost(const AnsiStr& host);
CXHTTPREQUEST_API bool IsPlainHostName(const AnsiStr& host);
// The whole text against "*" (any run), "?" (one character), "\" (the next one literal); case counts.
CXHTTPREQUEST_API bool MatchWildcard(const AnsiStr& pattern, const AnsiStr& text);
// "10.1" gives "10.1.0.0"; more than four parts stay as they are.
CXHTTPREQUEST_API AnsiStr NormalizeIPv4Text(const AnsiStr& text);
// "[::1]" gives "::1"; anything else stays.
CXHTTPREQUEST_API AnsiStr StripAddressBrackets(const AnsiStr& text);

}  // namespace CXHttp
