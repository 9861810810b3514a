// WinINet's cookies over the user's cookie store: see plat/wininet.h.
#include "plat/wininet.h"

#include <curl/curl.h>
#include <strings.h>

#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "net/cookiestore.h"

namespace {

// Turns a URL and a cookie string in Set-Cookie form into one tab-separated cookie line and hands
// it to the cookie store, to be written or, if it has expired, removed. InternetSetCookieExA first
// has ReadUrl check the URL and give the default domain and path, then lets the attributes change
// them one by one, and builds the line only when all of them have been accepted. A refused call
// therefore leaves the store as it was. Errors go out through Fail, which pairs the last error
// with COOKIE_STATE_UNKNOWN. InternetSetOptionW serves the one option that drops the session
// cookies.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lengths are compared first because a view has no terminator and strncasecmp alone would
// accept a mere prefix.
bool IsName(std::string_view text, const char* name) {
  return text.size() == strlen(name) && strncasecmp(text.data(), name, text.size()) == 0;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 0x7F.
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The parts of the URL the cookie needs; false for anything but http or https with a host.
bool ReadUrl(const char* url, std::string& host, std::string& path) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  // Each step runs only if those before it succeeded. Pointers not reached stay null, which
  // curl_free accepts, so one clean-up serves every outcome.
  bool ok = curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK;
  char* scheme = nullptr;
  char* hostPart = nullptr;
  char* pathPart = nullptr;
  ok = ok && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
       (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0);
  ok = ok && curl_url_get(parsed, CURLUPART_HOST, &hostPart, 0) == CURLUE_OK && *hostPart != '\0';
  ok = ok && curl_url_get(parsed, CURLUPART_PATH, &pathPart, 0) == CURLUE_OK;
  if (ok) {
    // Domain attributes are lowered too, so the later comparison with the host can be exact.
    host = Lower(hostPart);
    path = pathPart;
  }
  curl_free(scheme);
  curl_free(hostPart);
  curl_free(pathPart);
  curl_url_cleanup(parsed);
  return ok;
}

DWORD Fail(LONG error) {
  SetLastError(static_cast<DWORD>(error));
  return COOKIE_STATE_UNKNOWN;
}

}  // namespace

extern "C" BOOL WINAPI InternetSetOptionW(void* internet, DWORD option, void*, DWORD) {
  // Only the process-wide form is taken, without a handle; the buffer and its length are not
  // looked at.
  if (internet != nullptr || option != INTERNET_OPTION_END_BROWSER_SESSION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!QivPlatNet::RemoveSessionCookies()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

extern "C" DWORD WINAPI InternetSetCookieExA(LPCSTR url, LPCSTR cookieName, LPCSTR cookieData, DWORD flags,
                                             DWORD_PTR) {
  if (url == nullptr || cookieData == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::string host, urlPath;
  if (!ReadUrl(url, host, urlPath)) return Fail(ERROR_INVALID_PARAMETER);
  // With a name, "n" and "v" become "n=v"; without one, the data must hold the whole "name=value;
  // attributes" text.
  std::string text = cookieName != nullptr && *cookieName != '\0' ? std::string(cookieName) + "=" + cookieData
                                                                   : std::string(cookieData);
  // Tabs part the fields of the cookie line and line breaks end it, so one inside the text would
  // shift or split the record.
  if (text.find_first_of("\t\r\n") != std::string::npos) return Fail(ERROR_INVALID_PARAMETER);

  std::string_view rest(text);
  const size_t first = rest.find(';');
  const std::string_view pair = rest.substr(0, first);
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first + 1);
  const size_t equals = pair.find('=');
  if (equals == std::string_view::npos) return Fail(ERROR_INVALID_PARAMETER);
  const std::string_view name = Trim(pair.substr(0, equals));
  // Only the first equals sign divides: "a=b=c" has the value "b=c".
  const std::string_view value = Trim(pair.substr(equals + 1));
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER);

  std::string domain = host;
  bool subdomains = false;
  // RFC 6265's default path: the URL's path up to its last slash.
  std::string path = urlPath.empty() || urlPath[0] != '/' || urlPath.rfind('/') == 0
                         ? std::string("/")
                         : urlPath.substr(0, urlPath.rfind('/'));
  bool secure = false;
  bool httpOnly = false;
  bool expired = false;
  // 0 marks a session cookie, so an expired one gets 1 below.
  long long expiry = 0;
  bool maxAge = false;
  const time_t now = time(nullptr);
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    const std::string_view attribute = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t eq = attribute.find('=');
    const std::string_view key = Trim(attribute.substr(0, eq));
    const std::string argument(eq == std::string_view::npos ? std::string_view() : Trim(attribute.substr(eq + 1)));
    if (IsName(key, "secure")) {
      secure = true;
    } else if (IsName(key, "httponly")) {
      httpOnly = true;
    } else if (IsName(key, "path")) {
      if (!argument.empty() && argument[0] == '/') path = argument;
    } else if (IsName(key, "domain")) {
      std::string wanted = Lower(argument);
      if (!wanted.empty() && wanted[0] == '.') wanted.erase(0, 1);
      if (wanted.empty()) continue;
      // A cookie only for the URL's host or a domain above it.
      const bool below = host.size() > wanted.size() && host.compare(host.size() - wanted.size(), wanted.size(), wanted) == 0 &&
                         host[host.size() - wanted.size() - 1] == '.';
      // For badhost.example and Domain=host.example the ending matches, but the character before
      // it is "d" and not a dot, so the cookie is refused.
      if (host != wanted && !below) return Fail(ERROR_INVALID_OPERATION);
      domain = wanted;
      subdomains = true;
    } else if (IsName(key, "max-age")) {
      char* stop = nullptr;
      const long long seconds = strtoll(argument.c_str(), &stop, 10);
      // A value that is not wholly a number, such as "10x", is passed over as if the attribute
      // were missing.
      if (stop == argument.c_str() || *stop != '\0') continue;
      // Max-Age wins over Expires in either order: it overwrites an earlier date and bars a later
      // one.
      maxAge = true;
      expired = seconds <= 0;
      expiry = expired ? 1 : static_cast<long long>(now) + seconds;
    } else if (IsName(key, "expires") && !maxAge) {
      const time_t when = curl_getdate(argument.c_str(), nullptr);
      if (when == static_cast<time_t>(-1)) continue;
      expired = when <= now;
      expiry = expired ? 1 : static_cast<long long>(when);
    }
  }
  if (httpOnly && (flags & INTERNET_COOKIE_HTTPONLY) == 0) return Fail(ERROR_INVALID_OPERATION);

  std::string line = httpOnly ? "#HttpOnly_" : "";
  line += subdomains ? "." + domain : domain;
  line += subdomains ? "\tTRUE\t" : "\tFALSE\t";
  line += path;
  line += secure ? "\tTRUE\t" : "\tFALSE\t";
  line += std::to_string(expiry);
  line += '\t';
  line.append(name.data(), name.size());
  line += '\t';
  line.append(value.data(), value.size());
  const bool written = expired ? QivPlatNet::RemoveCookieLine(line) : QivPlatNet::SetCookieLine(line);
  if (!written) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  return COOKIE_STATE_ACCEPT;
}
