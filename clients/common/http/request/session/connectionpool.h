// The process's pool of libcurl connections: each entry owns one easy handle and the multi handle
// that drives it, so that a request's attempts and later requests to the same place reuse the
// connections libcurl keeps inside them. An idle entry is handed out again for the same key (the
// proxy address through a proxy, else the URL's host and port).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/session/refobject.h"
#include "clients/common/http/request/session/session.h"
#include "plat/sync.h"

namespace CXHttp {

struct PooledConnection {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  RefPtr<HttpRequestCURLShareHandle> share;
  curl_httppost* form = nullptr;
  std::string key;
  uint64_t releasedAt = 0;
};

class CXHTTPREQUEST_API ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Null with *result set on failure; a closed pool answers 0x800704C7.
  PooledConnection* AcquireConnection(const std::string& key, bool proxy, HttpRequestCURLShareHandle* share,
                                      HRESULT* result, std::string* errorText, bool* reused);
  void ReleaseConnection(PooledConnection* connection, bool reusable);
  // For the next attempt of the same request; false when the connection had to be closed.
  bool ResetForReuse(PooledConnection* connection);
  void DiscardConnection(PooledConnection* connection);
  void CloseIdleConnections();
  // Makes later acquisitions fail and tells the running transfers to end: each request's driver sees
  // the flag and takes its own easy handle off on its own thread, since libcurl handles must not be
  // touched by a second thread while a transfer runs on them.
  void Close();
  bool IsClosed() const { return closedFlag_.load(std::memory_order_acquire); }
  size_t IdleCount();

 private:
  static void CloseConnection(PooledConnection* connection);
  static bool Detach(PooledConnection* connection);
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
