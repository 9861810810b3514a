// Cookie records and the shared cookie engine: see cookies.h.
#include "clients/common/http/request/session/cookies.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {
namespace {

using QivGuiBase::AnsiStr;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t kEpochShift = 11644473600ull;
// The largest seconds whose milliseconds since 1601 fit a signed 64-bit number.
constexpr uint64_t kLargestSeconds = 9223360392381175ull;
// The date conversion counts 100-ns ticks since 1601 in 64 bits: beyond these seconds they wrap.
constexpr uint64_t kLargestTickSeconds = UINT64_MAX / 10000000ull - kEpochShift;

std::string_view View(const AnsiStr& text) { return std::string_view(text.GetStr(), text.GetLen()); }
AnsiStr Text(std::string_view text) { return AnsiStr(text.data(), static_cast<unsigned>(text.size())); }

bool IsTrue(std::string_view text) { return text.size() == 4 && strncasecmp(text.data(), "TRUE", 4) == 0; }
bool IsFlag(std::string_view text) {
  return IsTrue(text) || (text.size() == 5 && strncasecmp(text.data(), "FALSE", 5) == 0);
}

// Up to 20 leading digits; a text without digits counts as 0.
bool IsZeroNumber(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && digits < 20 && text[digits] >= '0' && text[digits] <= '9') {
    if (text[digits] != '0') return false;
    ++digits;
  }
  return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Binds a door handle to the share for one walk; unbinding gives the last result.
class Door {
 public:
  explicit Door(HttpRequestCURLShare* holder) {
    result_ = holder->GetHandle(&handle_);
    if (FAILED(result_)) return;
    curl_ = curl_easy_init();
    if (curl_ == nullptr) {
      result_ = E_OUTOFMEMORY;
      return;
    }
    result_ = HrFromCurl(curl_easy_setopt(curl_, CURLOPT_SHARE, handle_->GetShare()), nullptr);
  }
  ~Door() {
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
    if (handle_ != nullptr) handle_->Release();
  }
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;
  HRESULT Result() const { return result_; }
  CURL* Curl() const { return curl_; }
  HRESULT Unbind() {
    const HRESULT hr = HrFromCurl(curl_easy_setopt(curl_, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr)), nullptr);
    curl_easy_cleanup(curl_);
    curl_ = nullptr;
    return hr;
  }

 private:
  HttpRequestCURLShareHandle* handle_ = nullptr;
  CURL* curl_ = nullptr;
  HRESULT result_ = S_OK;
};

}  // namespace

AnsiStr HttpRequestCURLShare::FormatCookieDate(int64_t seconds) {
  if (seconds < 0 || static_cast<uint64_t>(seconds) > kLargestSeconds) return AnsiStr("");
  if (static_cast<uint64_t>(seconds) > kLargestTickSeconds) return AnsiStr("");
  const uint64_t milliseconds = (static_cast<uint64_t>(seconds) + kEpochShift) * 1000u;
  const ::datetime when = QivGuiBase::Milliseconds2DateTime(milliseconds, nullptr);
  return QivGuiBase::UniversalDateTime2RFC1123Str(when);
}

HRESULT MakeCookieLine(const HttpRequestCookie& cookie, AnsiStr& line) {
  if (cookie.domain.Contains('\t') || cookie.name.Contains('\t') || cookie.value.Contains('\t') ||
      cookie.name.Contains('='))
    return E_INVALIDARG;
  std::string text;
  if (cookie.domain.GetLen() > 0) {
    if (cookie.httpOnly) text += "#HttpOnly_";
    text += View(cookie.domain);
    text += cookie.includeSubdomains ? "\tTRUE\t" : "\tFALSE\t";
    text += cookie.path.GetLen() > 0 ? View(cookie.path) : std::string_view("/");
    text += cookie.secure ? "\tTRUE\t" : "\tFALSE\t";
    text += cookie.expiry < 0 ? std::string("1") : std::to_string(cookie.expiry);
    text += '\t';
    text += View(cookie.name);
    text += '\t';
    text += View(cookie.value);
  } else {
    text = "Set-Cookie: ";
    text += View(cookie.name);
    text += '=';
    text += View(cookie.value);
    if (cookie.path.GetLen() > 0) {
      text += "; Path=";
      text += View(cookie.path);
    }
    if (cookie.expiry != 0) {
      const AnsiStr date = HttpRequestCURLShare::FormatCookieDate(cookie.expiry < 0 ? 0 : cookie.expiry);
      if (date.GetLen() == 0) return E_INVALIDARG;
      text += "; Expires=";
      text += View(date);
    }
    if (cookie.secure) text += "; Secure";
    if (cookie.httpOnly) text += "; HttpOnly";
  }
  line = Text(text);
  return S_OK;
}

HRESULT HttpRequestCURLShare::InjectCookies(HttpRequestCURLShare* holder, const std::vector<RefPtr<HttpRequestCookie>>& cookies) {
  if (holder == nullptr) return E_POINTER;
  Door door(holder);
  if (FAILED(door.Result())) return door.Result();
  HRESULT failure = S_OK;
  for (const RefPtr<HttpRequestCookie>& cookie : cookies) {
    if (!cookie) continue;
    AnsiStr line;
    failure = MakeCookieLine(*cookie.Get(), line);
    if (SUCCEEDED(failure)) failure = HrFromCurl(curl_easy_setopt(door.Curl(), CURLOPT_COOKIELIST, line.GetStr()), nullptr);
    if (FAILED(failure)) break;
  }
  const HRESULT unbound = door.Unbind();
  return FAILED(failure) ? failure : unbound;
}

bool HttpRequestCURLShare::ParseCookieLine(const char* line, HttpRequestCookie& cookie) {
  if (line == nullptr) return false;
  std::string_view text(line);
  if (text.size() > 9 && text.substr(0, 10) == "#HttpOnly_") {
    text.remove_prefix(10);
    cookie.httpOnly = true;
  }
  if (!text.empty() && text[0] == '#') return false;
  text = text.substr(0, text.find('\r'));
  text = text.substr(0, text.find('\n'));

  std::string_view columns[8];
  size_t count = 0;
  while (count < 8) {
    const size_t tab = text.find('\t');
    columns[count++] = text.substr(0, tab);
    if (tab == std::string_view::npos) break;
    text.remove_prefix(tab + 1);
  }
  if (count == 8) return false;  // more columns than a cookie has
  size_t at = 0;
  std::string_view domain = columns[at++];
  if (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
  if (domain.empty()) return false;
  cookie.domain = Text(domain);
  if (at >= count) return false;
  cookie.includeSubdomains = IsTrue(columns[at++]);
  if (at >= count) return false;
  if (IsFlag(columns[at])) {
    cookie.path = AnsiStr("/");
  } else {
    if (columns[at].empty()) return false;
    cookie.path = Text(columns[at++]);
  }
  if (at >= count) return false;
  cookie.secure = IsTrue(columns[at++]);
  if (at >= count) return false;
  // Only session cookies: an expiry of their own belongs to the server's record, not ours.
  if (!IsZeroNumber(columns[at++])) return false;
  if (at >= count || columns[at].empty()) return false;
  cookie.name = Text(columns[at++]);
  if (at < count) {
    if (columns[at].empty()) return false;
    cookie.value = Text(columns[at++]);
  }
  if (at != count) return false;
  const std::string_view name = View(cookie.name);
  if (name.size() >= 9 && name.substr(0, 9) == "__Secure-" && !cookie.secure) return false;
  if (name.size() >= 7 && name.substr(0, 7) == "__Host-" &&
      (!cookie.secure || View(cookie.path) != "/" || cookie.includeSubdomains))
    return false;
  return true;
}

bool IsIpAddress(const char* host) {
  if (host == nullptr) return false;
  unsigned char address[16];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

bool CookieDomainMatches(const AnsiStr& domain, const AnsiStr& host) {
  const std::string_view d = View(domain);
  const std::string_view h = View(host);
  if (h.size() < d.size()) return false;
  if (!EqualNoCase(h.substr(h.size() - d.size()), d)) return false;
  return h.size() == d.size() || h[h.size() - d.size() - 1] == '.';
}

bool CookiePathMatches(const AnsiStr& cookiePath, const AnsiStr& requestPath) {
  const std::string_view cookie = View(cookiePath);
  if (cookie.size() == 1) return true;
  std::string_view request = View(requestPath);
  request = request.substr(0, request.find('?'));
  if (request.empty() || request[0] != '/') request = "/";
  if (request.size() < cookie.size() || request.substr(0, cookie.size()) != cookie) return false;
  return request.size() == cookie.size() || request[cookie.size()] == '/';
}

HRESULT HttpRequestCURLShare::GetCookies(const AnsiStr& url, std::vector<RefPtr<HttpRequestCookie>>& cookies) {
  Door door(this);
  if (FAILED(door.Result())) return door.Result();
  curl_slist* list = nullptr;
  HRESULT failure = HrFromCurl(curl_easy_getinfo(door.Curl(), CURLINFO_COOKIELIST, &list), nullptr);
  if (SUCCEEDED(failure) && list != nullptr) {
    const QivGuiBase::UriReference uri(url);
    const AnsiStr host = uri.GetHost();
    const AnsiStr path = uri.GetPath();
    const bool ip = IsIpAddress(host.GetStr());
    for (curl_slist* entry = list; entry != nullptr && SUCCEEDED(failure); entry = entry->next) {
      HttpRequestCookie read;
      if (!ParseCookieLine(entry->data, read)) continue;
      bool domainMatches = read.domain.GetLen() == 0;
      if (!domainMatches)
        domainMatches = !read.includeSubdomains || ip ? host.IsEqual(read.domain, true) : CookieDomainMatches(read.domain, host);
      const bool pathMatches = read.path.GetLen() == 0 || CookiePathMatches(read.path, path);
      if (!domainMatches || !pathMatches) continue;
      auto* copy = new (std::nothrow) HttpRequestCookie;
      if (copy == nullptr) {
        failure = E_OUTOFMEMORY;
        break;
      }
      copy->name = read.name;
      copy->value = read.value;
      copy->domain = read.domain;
      copy->includeSubdomains = read.includeSubdomains;
      copy->path = read.path;
      copy->secure = read.secure;
      copy->httpOnly = read.httpOnly;
      copy->expiry = read.expiry;
      cookies.push_back(RefPtr<HttpRequestCookie>::Adopt(copy));
    }
  }
  curl_slist_free_all(list);
  const HRESULT unbound = door.Unbind();
  return FAILED(failure) ? failure : unbound;
}

}  // namespace CXHttp
