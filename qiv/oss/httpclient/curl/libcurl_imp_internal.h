// The libcurl back end: the client class, its connection pool with the release thread, the shared
// caches, the once-per-process initialisation, the debug trace and the server certificate check.
//
// The receive time-out bounds the whole call, its repetitions included. A failed try on a kept
// connection, or an empty reply, is sent again only when nothing of the request went out or its
// method may be applied twice (GET, HEAD, PUT, DELETE, OPTIONS, TRACE, PROPFIND). A 303 is followed
// with a GET (a HEAD for a HEAD) without the body, whatever the method.
#pragma once

#define CURL_DISABLE_DEPRECATION 1  // the PUT option of the request set-up is deprecated in 7.88
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "plat/sync.h"
#include "qiv/gui/base/system/thread.h"
#include "qiv/oss/httpclient/client/backends_internal.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/curl/headerline.h"

namespace QivOssHttpCli {

// A response body is kept in memory: beyond this many bytes the transfer is broken off, as the
// platform's request objects do.
constexpr unsigned long long kBodyLimit = 1ull << 30;

// libcurl's symbolic name of a result code as libcurl 8.4 defines it; empty for 51 and unknown codes.
const char* CurlCodeName(int code);
// "NAME/code", or "CURLcode: code" without a name.
AnsiStr CurlCodeText(int code);
// The text of a status code ("Invalid Status %ld" for codes without one).
AnsiStr HttpStatusText(LONG status);
// The pool key of a URL: the host and port part after "http://" or "https://" (exact case).
AnsiStr ConnectionKey(const AnsiStr& url);

// The texts handed to libcurl, kept alive as long as the handle that uses them.
struct CurlStringNode {
  CurlStringNode* next;
  AnsiStr text;
};
void FreeStringList(CurlStringNode*& list);

class CURLShareHandle;
namespace CURLShare {
CURLShareHandle* CreateHandle();
}

// Shared cookies, TLS sessions and name lookups, guarded by one reader/writer lock per lock kind.
class CURLShareHandle {
 public:
  static CURLShareHandle* Create();  // count 1, or null (traced)
  void AddRef();
  void Release();
  CURLSH* GetCURLSH() const { return share_; }
  LONG GetReferenceCount() const { return count_; }

  SRWLOCK locks[8] = {};
  unsigned char exclusive[8] = {};

 private:
  friend CURLShareHandle* CURLShare::CreateHandle();
  explicit CURLShareHandle(CURLSH* share) : share_(share) {}
  ~CURLShareHandle();
  LONG volatile count_ = 1;
  CURLSH* share_;
};

// The process's share handle: a new reference to it (made on first use), or null.
CURLShareHandle* TakeSharedHandle();

struct PooledConnection {
  AnsiStr key;
  CURL* easy = nullptr;
  CURLShareHandle* share = nullptr;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE + 1] = {};
  CurlStringNode* strings = nullptr;
  DWORD lastUse = 0;
  PooledConnection* next = nullptr;
};

void FreeConnection(PooledConnection* connection);

class ConnectionReleaseThread final : public QivGuiBase::Thread {
 public:
  ConnectionReleaseThread();
  ~ConnectionReleaseThread();
  void Execute() override;
  HANDLE stopEvent = nullptr;
};

class ConnectionPool {
 public:
  ConnectionPool();
  ~ConnectionPool();
  static ConnectionPool* Get();

  PooledConnection* Acquire(const AnsiStr& url, bool& isNew);
  void Release(PooledConnection* connection, bool succeeded);
  // Frees every idle record idle for more than 100000 ms; the release thread's sweep.
  void Sweep();
  void Shutdown();
  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }

  // For the tests: the number of idle records, and whether a release thread runs.
  unsigned IdleCount();
  bool HasReleaseThread();

  static constexpr DWORD kIdleLimitMs = 100000;
  static constexpr DWORD kSweepPauseMs = 10000;

 private:
  CRITICAL_SECTION lock_;
  PooledConnection* idle_ = nullptr;
  ConnectionReleaseThread* thread_ = nullptr;
};

// The debug switch: read once, on the first request set-up.
bool CurlDebugEnabled();
int CurlDebugCallback(CURL* handle, curl_infotype kind, char* data, size_t size, void* user);

class HttpClientLibCurl : public HttpClientBase {
 public:
  explicit HttpClientLibCurl(bool reuseConnections);

  HRESULT SendStream(IStream* body) override;
  HRESULT OpenWebSocket(IQIVWebSocket** socket) override;
  HRESULT GetLastErrorMessage(AnsiStr& message) override;
  HRESULT IsCertificateError(bool& certificateError) override;
  ~HttpClientLibCurl() override;

  HRESULT SendStreamPers(IStream* body);
  HRESULT ConnectionInit(IStream* body, CURL* easy, curl_slist** headers, char* errorBuffer, CurlStringNode** strings,
                         CURLShareHandle** share);
  // Performs the set-up transfer and, for a named method, follows its redirects (headers: the
  // handle's header list, which a redirect may shorten).
  HRESULT ConnectionPerform(CURL* easy, char* errorBuffer, curl_slist** headers);
  HRESULT CheckResult(int code, const char* errorBuffer);
  int Verify(X509_STORE_CTX* context);

  static size_t readfunction(char* data, size_t size, size_t count, void* user);
  static size_t writefunction(char* data, size_t size, size_t count, void* user);
  static size_t headerfunction(char* data, size_t size, size_t count, void* user);
  static int seekfunction(void* user, curl_off_t offset, int origin);
  static CURLcode ssl_ctx_callback(CURL* easy, void* sslContext, void* user);
  static int VerifyCallback(X509_STORE_CTX* context, void* argument);

  int GetLastCurlResult() const { return lastResult_; }
  unsigned long long GetBodyLimit() const { return bodyLimit_; }
  // For the tests: a smaller limit, so an endless answer reaches it soon.
  void SetBodyLimit(unsigned long long limit) { bodyLimit_ = limit; }
  LONG GetVerifyError() const { return verifyError_; }

 private:
  // Before a try or attempt is repeated: the body goes back to its start. False when the body was
  // read from and cannot go back, so the repetition would send a cut body.
  bool RewindBody();
  // The call's time limit (the receive time-out) starts; RemainingMs is what is left of it (at least
  // 1 ms; 0 without a limit).
  void StartCall();
  long RemainingMs() const;
  // Whether a failed try may be sent again after the pause: never after a time-out or past the
  // limit; when nothing of the request was sent; else only for a method that may be applied twice.
  bool MayRepeat(CURL* easy, int code, DWORD pause) const;
  // One transfer, tried again while a kept connection gives nothing back and MayRepeat allows.
  int PerformTries(CURL* easy, char* errorBuffer);

  int lastResult_ = 0;
  AnsiStr lastError_;
  LONG verifyError_ = 0;
  bool reuseConnections_;
  IStream* body_ = nullptr;
  bool bodyRead_ = false;
  // The size announced for the body (-1: none) and what of it is still to be sent: a body longer
  // than its Content-Length must not put its rest on the connection, where the server would read it
  // as the start of the next request.
  long long uploadLimit_ = -1;
  long long uploadLeft_ = -1;
  ULONGLONG deadline_ = 0;  // GetTickCount64 at which the call's time is up; 0: no limit
  unsigned long long bodyLimit_ = kBodyLimit;
  bool bodyTooLarge_ = false;  // the last transfer was broken off at the body limit
  // Redirects of a named method are followed here, not by libcurl, up to maxRedirects_ (-1: no limit).
  bool followByHand_ = false;
  long maxRedirects_ = -1;
};

}  // namespace QivOssHttpCli
