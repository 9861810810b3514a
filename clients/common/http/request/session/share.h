// The libcurl share that the requests of one session use together (cookies, DNS answers, TLS
// sessions) with its seven read-write locks, and the holder that makes it on first use.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/refobject.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class HttpRequestCookie;

// The libcurl share of cookies, DNS answers and TLS sessions; one lock per libcurl lock kind 1..7.
class CXHTTPREQUEST_API HttpRequestCURLShareHandle : public HttpRequestRefObject {
 public:
  static constexpr int kKinds = 7;
  CURLSH* GetShare() const { return share_; }
  // For the lock callbacks: the record of kind 1..7, null for any other.
  struct LockRecord {
    SRWLOCK lock;
    bool exclusive;
  };
  LockRecord* GetLock(int kind) { return kind >= 1 && kind <= kKinds ? &locks_[kind - 1] : nullptr; }

 private:
  friend class HttpRequestCURLShare;
  HttpRequestCURLShareHandle();
  ~HttpRequestCURLShareHandle() override;
  CURLSH* share_ = nullptr;
  LockRecord locks_[kKinds];
};

// The holder of one share handle, made on first use.
class CXHTTPREQUEST_API HttpRequestCURLShare {
 public:
  HttpRequestCURLShare();
  ~HttpRequestCURLShare();
  HttpRequestCURLShare(const HttpRequestCURLShare&) = delete;
  HttpRequestCURLShare& operator=(const HttpRequestCURLShare&) = delete;
  static HRESULT CreateHandle(HttpRequestCURLShare* holder, HttpRequestCURLShareHandle** handle);
  // A new reference to the holder's handle.
  HRESULT GetHandle(HttpRequestCURLShareHandle** handle);
  // Lets go of the holder's handle: requests that hold it keep it until they end, and the next
  // GetHandle makes a new one with empty cookies, DNS cache and TLS sessions.
  static void ReleaseHandle(HttpRequestCURLShare* holder);

  // Cookie records into and out of the shared engine (cookies.cpp, cookies.h). InjectCookies writes
  // the records in order and stops at the first failure; GetCookies appends the session cookies a
  // request to url would send.
  static HRESULT InjectCookies(HttpRequestCURLShare* holder, const std::vector<RefPtr<HttpRequestCookie>>& cookies);
  static bool ParseCookieLine(const char* line, HttpRequestCookie& cookie);
  static QivGuiBase::AnsiStr FormatCookieDate(int64_t seconds);
  HRESULT GetCookies(const QivGuiBase::AnsiStr& url, std::vector<RefPtr<HttpRequestCookie>>& cookies);

 private:
  CRITICAL_SECTION lock_;
  HttpRequestCURLShareHandle* handle_ = nullptr;
};

// libcurl's lock and unlock callbacks; userData is the share handle object.
CXHTTPREQUEST_API void LockShareData(CURL* handle, curl_lock_data kind, curl_lock_access access, void* userData);
CXHTTPREQUEST_API void UnlockShareData(CURL* handle, curl_lock_data kind, void* userData);

}  // namespace CXHttp
