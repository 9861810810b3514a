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
// A cookie's record is its name, domain (without a leading dot, any case) and path: the key of a line.
std::string CookieKey(const std::string& line);
// Writes one cookie's record: the rows of the line's key are replaced by the line.
bool SetCookieLine(const std::string& line);
// Removes the rows of the line's key.
bool RemoveCookieLine(const std::string& line);
// Ends the browser session: every cookie without expiry goes, whichever session saved it.
bool RemoveSessionCookies();
// What one exchange changed: loaded are the store's rows it read, before the engine's lines after
// loading them, after its lines at the end. A line that is new or changed replaces its record; a
// record the exchange dropped (expired) goes when its row is still one it loaded. Rows that others
// wrote meanwhile stay.
bool SaveCookieChanges(const std::vector<std::string>& loaded, const std::vector<std::string>& before,
                       const std::vector<std::string>& after);

}  // namespace QivPlatNet
