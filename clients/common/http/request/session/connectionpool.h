// The process's pool of libcurl connections: each entry owns one easy handle and the multi handle
// that drives it, so that a request's attempts and later requests to the same place reuse the
// connections libcurl keeps inside them. An idle entry is handed out again for the same key (the
// proxy address through a proxy, else the URL's host and port) when the identities match: a
// connection that NTLM or Negotiate authenticated stays with the user who authenticated it, and one
// that carried a client certificate with that certificate. Entries idle for 115 seconds or more are
// closed instead of being handed out.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/refobject.h"
#include "clients/common/http/request/session/share.h"
#include "plat/sync.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

class HttpAuthentication;

// What a client-certificate authentication object tells the pool: the text that names its
// certificate (the same certificate gives the same text).
class CXHTTPREQUEST_API HttpAuthenticationCertificateIdentity {
 public:
  virtual QivGuiBase::AnsiStr GetCertificateIdentity() = 0;

 protected:
  virtual ~HttpAuthenticationCertificateIdentity() = default;
};

// Whether a scheme number authenticates the connection rather than each request (NTLM, Negotiate).
CXHTTPREQUEST_API bool IsConnectionBoundScheme(LONG scheme);

struct PooledConnection {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  RefPtr<HttpRequestCURLShareHandle> share;
  // Whether the handle runs with a share. It keeps to the kind it was made for: libcurl 7.88 drops
  // a handle's own TLS session cache without freeing it when the handle takes a share.
  bool shared = false;
  curl_httppost* form = nullptr;
  std::string key;
  // Of the request that used the connection last; a request keeps them current while it holds it.
  RefPtr<HttpAuthentication> serverAuth, proxyAuth, certificate;
  // Performance-counter ticks of the last release.
  uint64_t releasedAt = 0;
};

class CXHTTPREQUEST_API ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Idle this long (seconds) or longer, an entry is closed rather than handed out.
  static constexpr uint64_t kStaleSeconds = 115;

  // Null with *result set on failure; a closed pool answers 0x800704C7 and makes no connection. The
  // authentication objects (each may be null) are those of the request's attempt.
  PooledConnection* AcquireConnection(const std::string& key, bool proxy, HttpAuthentication* serverAuth,
                                      HttpAuthentication* proxyAuth, HttpAuthentication* certificate,
                                      HttpRequestCURLShareHandle* share, HRESULT* result, std::string* errorText,
                                      bool* reused);
  void ReleaseConnection(PooledConnection* connection, bool reusable);
  // For the next attempt of the same request; false when the connection had to be closed.
  bool ResetForReuse(PooledConnection* connection);
  void DiscardConnection(PooledConnection* connection);
  void CloseIdleConnections();
  // Makes later acquisitions fail and tells the running transfers to end: every busy multi handle is
  // woken (curl_multi_wakeup, the one call libcurl allows from another thread); each request's driver
  // then sees the flag and takes its own easy handle off on its own thread, since libcurl handles must
  // not be touched by a second thread while a transfer runs on them.
  void Close();
  bool IsClosed() const { return closedFlag_.load(std::memory_order_acquire); }
  size_t IdleCount();
  size_t BusyCount();

 private:
  static void CloseConnection(PooledConnection* connection);
  static bool Detach(PooledConnection* connection);
  static bool Matches(PooledConnection* entry, HttpAuthentication* serverAuth, HttpAuthentication* proxyAuth,
                      HttpAuthentication* certificate);
  void RemoveBusy(PooledConnection* connection);

  CRITICAL_SECTION lock_;
  std::vector<PooledConnection*> idle_;
  std::vector<PooledConnection*> busy_;
  bool closed_ = false;
  std::atomic<bool> closedFlag_{false};
};

// The pool made by HttpRequestInitialize; null before.
CXHTTPREQUEST_API ConnectionPool* GetConnectionPool();
// The host and port of a URL joined by ":" (443 for https and 80 otherwise when it has none).
CXHTTPREQUEST_API std::string BuildHostPortKey(const std::string& url);

}  // namespace CXHttp
