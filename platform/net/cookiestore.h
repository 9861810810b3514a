// The user's cookie store: one SQLite database in the layer's home (cookies.sqlite), which the layer's
// request objects read before and write after each exchange, and which the WinINet facility is to
// share. Cookies are kept as libcurl's cookie lines (Netscape format), one row each.
#pragma once

#include <string>
#include <vector>

namespace QivPlatNet {

// The desktop session this process runs in, as the store marks the session cookies it saves.
const std::string& CurrentCookieSession();
// Every cookie line of the store; empty when there is no store yet or it cannot be read. A cookie
// without expiry ends with the session that saved it: those of another session are left out.
std::vector<std::string> LoadCookies();
// Replaces the store's cookies by these lines, in one transaction, marking those without expiry with
// the current session; false when it cannot be written.
bool SaveCookies(const std::vector<std::string>& lines);

// The value of the cookie of that name among the lines that a request to the URL would carry
// (domain, path, secure and expiry against nowSeconds since 1970; "#HttpOnly_" lines only with
// httpOnly); false when there is none.
bool FindCookie(const std::vector<std::string>& lines, const std::string& url, const std::string& name, bool httpOnly,
                long long nowSeconds, std::string& value);

}  // namespace QivPlatNet
