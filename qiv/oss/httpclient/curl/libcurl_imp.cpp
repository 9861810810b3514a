// The libcurl back end. A request runs on an easy handle from the process's pool; the handle keeps
// its connection, name lookups and TLS session for the next request to the same server. Server
// certificates are judged by the platform's certificate chains unless the caller names a CA file.
#include "qiv/oss/httpclient/curl/libcurl_imp_internal.h"

#include <openssl/err.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/interlocked.h"
#include "plat/process.h"
#include "plat/wincrypt.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/option.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/oss/httpclient/client/backends_internal.h"
#include "qiv/oss/httpclient/curl/headerline.h"

namespace QivOssHttpCli {

namespace {

constexpr unsigned kTraceCategory = 0x1000;
// Bounds both retry loops, the one over pooled handles in SendStreamPers and the one inside
// PerformTries.
constexpr unsigned kMaxTries = 10;

void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first only measures, the second writes into a string of exactly that
// size. The first pass uses up the argument list, so the second needs the copy made beforehand. A
// format error gives a negative length and traces an empty text.
void Trace(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  // The size passed is one more than the string's, because vsnprintf also writes the closing NUL,
  // which lands on the string's own terminator.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  // The trace facility cuts a long text into lines of its own size.
  QivGuiTrace::TraceStr(kTraceCategory, 1, "QIVHTTPCLI", __FILE__, __LINE__, text.c_str());
}

// 100 to 999 ms, spread so that clients that failed together do not retry together.
DWORD RetryPause() {
  // The product may wrap at 32 bits, which does no harm since only its remainder counts. With r =
  // 7 and t = 1000 the product is 7000, the remainder by 900 is 700, and the pause is 800 ms.
  uint32_t r = static_cast<uint32_t>(std::rand());
  uint32_t t = GetTickCount();
  return 100u + (r * t) % 900u;
}

class CurlInitializer {
 public:
  CurlInitializer() { curl_global_init(CURL_GLOBAL_ALL); }
  ~CurlInitializer() { curl_global_cleanup(); }
};

// The client's constructor asks for the initializer before any request can ask for the pool. Keep
// that order: the pool's records hold easy handles, which have to be cleaned up before
// curl_global_cleanup runs.
QivGuiBase::LazyStatic<CurlInitializer> s_curlinitializer;
QivGuiBase::LazyStatic<ConnectionPool> s_connectionPool;

// The process's share handle and the lock that guards its creation.
class CURLShareWatcher {
 public:
  CURLShareWatcher() { InitializeCriticalSectionAndSpinCount(&lock_, 4000); }
  ~CURLShareWatcher() {
    if (handle_ != nullptr) handle_->Release();
    DeleteCriticalSection(&lock_);
  }
  // Makes the share on first use and returns it with a reference added for the caller, who must
  // Release it; the watcher keeps its own until it is destroyed. A failed creation is not
  // remembered, so the next call tries again.
  CURLShareHandle* Take() {
    EnterCriticalSection(&lock_);
    if (handle_ == nullptr) handle_ = CURLShare::CreateHandle();
    CURLShareHandle* taken = handle_;
    // The reference is added inside the lock, together with reading the pointer.
    if (taken != nullptr) taken->AddRef();
    LeaveCriticalSection(&lock_);
    return taken;
  }

 private:
  CRITICAL_SECTION lock_;
  CURLShareHandle* handle_ = nullptr;
};

QivGuiBase::LazyStatic<CURLShareWatcher> s_shareWatcher;

// libcurl calls this before it touches shared data of the given kind; the user pointer is the
// CURLShareHandle set through CURLSHOPT_USERDATA. Each kind has a lock of its own, so a DNS lookup
// does not wait for cookies. The range test must stay the same as in CurlShareUnlock, or a lock
// would be taken and not given back.
void CurlShareLock(CURL*, curl_lock_data kind, curl_lock_access access, void* user) {
  CURLShareHandle* handle = static_cast<CURLShareHandle*>(user);
  if (handle == nullptr || kind < 1 || kind > 7) return;
  if (access == CURL_LOCK_ACCESS_SHARED) {
    AcquireSRWLockShared(&handle->locks[kind]);
  } else if (access == CURL_LOCK_ACCESS_SINGLE) {
    AcquireSRWLockExclusive(&handle->locks[kind]);
    // Written only while the exclusive lock is held. CurlShareUnlock is not told the kind of
    // access and reads it from here.
    handle->exclusive[kind] = 1;
  }
}

void CurlShareUnlock(CURL*, curl_lock_data kind, void* user) {
  CURLShareHandle* handle = static_cast<CURLShareHandle*>(user);
  if (handle == nullptr || kind < 1 || kind > 7) return;
  // A thread that holds the lock shared reads 0 here, since no exclusive holder can exist beside
  // it; so the flag tells the two kinds of release apart without a lock of its own.
  if (handle->exclusive[kind] != 0) {
    // The flag is cleared before the release; afterwards another thread may already have taken the
    // lock and set it again.
    handle->exclusive[kind] = 0;
    ReleaseSRWLockExclusive(&handle->locks[kind]);
  } else {
    ReleaseSRWLockShared(&handle->locks[kind]);
  }
}

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Turns a positive system error into a failure HRESULT, so 5 becomes 0x80070005. Zero and negative
// values, which are HRESULTs already, pass unchanged.
HRESULT AsHResult(LONG error) {
  if (error > 0) return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(error) & 0xFFFFu));
  return static_cast<HRESULT>(error);
}

// The OpenSSL verification error for a chain policy error; 0 for none.
int OpenSslErrorOf(DWORD policyError) {
  // Several policy errors share one OpenSSL code, so the exact cause cannot be read back from the
  // result; Verify keeps it in verifyError_. An error without an entry gives 0, and VerifyCallback
  // then fills in X509_V_ERR_UNSPECIFIED.
  switch (policyError) {
    case 0x800B0100u: return X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE;
    case 0x800B0101u: return X509_V_ERR_CERT_HAS_EXPIRED;
    case 0x800B0103u: return X509_V_ERR_INVALID_PURPOSE;
    case 0x800B0104u: return X509_V_ERR_PATH_LENGTH_EXCEEDED;
    case 0x800B0105u: return X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION;
    case 0x800B0106u: return X509_V_ERR_INVALID_PURPOSE;
    case 0x800B0107u: return X509_V_ERR_SUBJECT_ISSUER_MISMATCH;
    case 0x800B0108u: return X509_V_ERR_CERT_REJECTED;
    case 0x800B0109u: return X509_V_ERR_INVALID_CA;
    case 0x800B010Au: return X509_V_ERR_INVALID_CA;
    case 0x800B010Bu: return X509_V_ERR_CERT_UNTRUSTED;
    case 0x800B010Cu: return X509_V_ERR_CERT_REVOKED;
    case 0x800B010Du: return X509_V_ERR_INVALID_CA;
    case 0x800B010Fu: return X509_V_ERR_HOSTNAME_MISMATCH;
    case 0x800B0110u: return X509_V_ERR_INVALID_PURPOSE;
    case 0x800B0111u: return X509_V_ERR_CERT_UNTRUSTED;
    case 0x800B0112u: return X509_V_ERR_INVALID_CA;
    case 0x800B0113u: return X509_V_ERR_INVALID_POLICY_EXTENSION;
    default: return 0;
  }
}

}  // namespace

// ---- tables ----

const char* CurlCodeName(int code) {
  // The index is the code itself, so a name added or lost in the middle would shift all that
  // follow. The assertion below checks the number of names, not their order. Code 51 has an empty
  // name, which CurlCodeText shows as a bare number.
  static constexpr const char* kNames[] = {
      "CURLE_OK", "CURLE_UNSUPPORTED_PROTOCOL", "CURLE_FAILED_INIT", "CURLE_URL_MALFORMAT", "CURLE_NOT_BUILT_IN",
      "CURLE_COULDNT_RESOLVE_PROXY", "CURLE_COULDNT_RESOLVE_HOST", "CURLE_COULDNT_CONNECT",
      "CURLE_WEIRD_SERVER_REPLY", "CURLE_REMOTE_ACCESS_DENIED", "CURLE_FTP_ACCEPT_FAILED",
      "CURLE_FTP_WEIRD_PASS_REPLY", "CURLE_FTP_ACCEPT_TIMEOUT", "CURLE_FTP_WEIRD_PASV_REPLY",
      "CURLE_FTP_WEIRD_227_FORMAT", "CURLE_FTP_CANT_GET_HOST", "CURLE_HTTP2", "CURLE_FTP_COULDNT_SET_TYPE",
      "CURLE_PARTIAL_FILE", "CURLE_FTP_COULDNT_RETR_FILE", "CURLE_OBSOLETE20", "CURLE_QUOTE_ERROR",
      "CURLE_HTTP_RETURNED_ERROR", "CURLE_WRITE_ERROR", "CURLE_OBSOLETE24", "CURLE_UPLOAD_FAILED",
      "CURLE_READ_ERROR", "CURLE_OUT_OF_MEMORY", "CURLE_OPERATION_TIMEDOUT", "CURLE_OBSOLETE29",
      "CURLE_FTP_PORT_FAILED", "CURLE_FTP_COULDNT_USE_REST", "CURLE_OBSOLETE32", "CURLE_RANGE_ERROR",
      "CURLE_HTTP_POST_ERROR", "CURLE_SSL_CONNECT_ERROR", "CURLE_BAD_DOWNLOAD_RESUME",
      "CURLE_FILE_COULDNT_READ_FILE", "CURLE_LDAP_CANNOT_BIND", "CURLE_LDAP_SEARCH_FAILED", "CURLE_OBSOLETE40",
      "CURLE_FUNCTION_NOT_FOUND", "CURLE_ABORTED_BY_CALLBACK", "CURLE_BAD_FUNCTION_ARGUMENT", "CURLE_OBSOLETE44",
      "CURLE_INTERFACE_FAILED", "CURLE_OBSOLETE46", "CURLE_TOO_MANY_REDIRECTS", "CURLE_UNKNOWN_OPTION",
      "CURLE_TELNET_OPTION_SYNTAX", "CURLE_OBSOLETE50", "", "CURLE_GOT_NOTHING", "CURLE_SSL_ENGINE_NOTFOUND",
      "CURLE_SSL_ENGINE_SETFAILED", "CURLE_SEND_ERROR", "CURLE_RECV_ERROR", "CURLE_OBSOLETE57",
      "CURLE_SSL_CERTPROBLEM", "CURLE_SSL_CIPHER", "CURLE_PEER_FAILED_VERIFICATION", "CURLE_BAD_CONTENT_ENCODING",
      "CURLE_LDAP_INVALID_URL", "CURLE_FILESIZE_EXCEEDED", "CURLE_USE_SSL_FAILED", "CURLE_SEND_FAIL_REWIND",
      "CURLE_SSL_ENGINE_INITFAILED", "CURLE_LOGIN_DENIED", "CURLE_TFTP_NOTFOUND", "CURLE_TFTP_PERM",
      "CURLE_REMOTE_DISK_FULL", "CURLE_TFTP_ILLEGAL", "CURLE_TFTP_UNKNOWNID", "CURLE_REMOTE_FILE_EXISTS",
      "CURLE_TFTP_NOSUCHUSER", "CURLE_CONV_FAILED", "CURLE_CONV_REQD", "CURLE_SSL_CACERT_BADFILE",
      "CURLE_REMOTE_FILE_NOT_FOUND", "CURLE_SSH", "CURLE_SSL_SHUTDOWN_FAILED", "CURLE_AGAIN",
      "CURLE_SSL_CRL_BADFILE", "CURLE_SSL_ISSUER_ERROR", "CURLE_FTP_PRET_FAILED", "CURLE_RTSP_CSEQ_ERROR",
      "CURLE_RTSP_SESSION_ERROR", "CURLE_FTP_BAD_FILE_LIST", "CURLE_CHUNK_FAILED",
      "CURLE_NO_CONNECTION_AVAILABLE", "CURLE_SSL_PINNEDPUBKEYNOTMATCH", "CURLE_SSL_INVALIDCERTSTATUS",
      "CURLE_HTTP2_STREAM",
  };
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == 93, "names for the codes 0 to 92");
  if (code >= 0 && code <= 92) return kNames[code];
  if (code == 100) return "CURL_LAST";
  return "";
}

// Gives "CURLE_OPERATION_TIMEDOUT/28" for a code with a name and "CURLcode: 51" for one without.
// CheckResult puts this text in brackets at the end of its messages.
AnsiStr CurlCodeText(int code) {
  char text[96];
  const char* name = CurlCodeName(code);
  if (name[0] != 0) {
    std::snprintf(text, sizeof(text), "%s/%d", name, code);
  } else {
    std::snprintf(text, sizeof(text), "CURLcode: %d", code);
  }
  return AnsiStr(text);
}

AnsiStr HttpStatusText(LONG status) {
  struct Range {
    LONG first;
    const char* const* texts;
    LONG count;
  };
  static constexpr const char* k100[] = {"Continue", "Switching Protocols", "Processing"};
  static constexpr const char* k200[] = {"OK", "Created", "Accepted", "Non-authorative Information", "No Content",
                                         "Reset Content", "Partial Content", "MultiStatus"};
  static constexpr const char* k300[] = {"Multiple Choices", "Moved Permanently", "Found", "See Other",
                                         "Not Modified", "Use Proxy", "Unused", "Temporary Redirect"};
  static constexpr const char* k400[] = {"Bad Request", "Unauthorized", "Payment required", "Forbidden",
                                         "Not Found", "Method Not Allowed", "Not Acceptable",
                                         "Proxy Authentication Required", "Request Timeout", "Conflict", "Gone",
                                         "Length Required", "Precondition Failed", "Request Entity Too Large",
                                         "Request URI Too Large", "Unsupported Media Type",
                                         "Requested Range Not Satisfyable", "Expectation Failed"};
  static constexpr const char* k422[] = {"Unprocessable Entity", "Locked", "Method Failure",
                                         "Insufficient Space On Resource"};
  static constexpr const char* k500[] = {"Internal Server Error", "Not Implemented", "Bad Gateway",
                                         "Service Unavailable", "Gateway Timeout", "HTTP Version Not Supported"};
  static constexpr const char* k507[] = {"Insufficient Storage"};
  // Each entry covers count statuses from first on, and gaps between entries are unknown statuses.
  // 404 falls in the range from 400 to 417 and takes text 4, "Not Found"; 418 to 421 lie in no
  // range and give "Invalid Status 418" and so on.
  static constexpr Range kRanges[] = {{100, k100, 3}, {200, k200, 8}, {300, k300, 8}, {400, k400, 18},
                                      {422, k422, 4}, {500, k500, 6}, {507, k507, 1}};
  for (const Range& range : kRanges) {
    if (status >= range.first && status < range.first + range.count) return AnsiStr(range.texts[status - range.first]);
  }
  char text[40];
  std::snprintf(text, sizeof(text), "Invalid Status %ld", static_cast<long>(status));
  return AnsiStr(text);
}

AnsiStr ConnectionKey(const AnsiStr& url) {
  const char* text = url.GetStr();
  if (StartsWith(text, "http://")) {
    text += 7;
  } else if (StartsWith(text, "https://")) {
    text += 8;
  }
  const char* slash = std::strchr(text, '/');
  return slash != nullptr ? AnsiStr(text, static_cast<unsigned>(slash - text)) : AnsiStr(text);
}

// Takes the list by reference and leaves it null, so a second call on the same variable does
// nothing.
void FreeStringList(CurlStringNode*& list) {
  while (list != nullptr) {
    // The link is read before the node is deleted.
    CurlStringNode* next = list->next;
    delete list;
    list = next;
  }
}

// ---- share handle ----

CURLShareHandle* CURLShareHandle::Create() { return CURLShare::CreateHandle(); }

void CURLShareHandle::AddRef() { InterlockedIncrement(&count_); }

// The last reference deletes the object, and the destructor then cleans up the libcurl share. No
// easy handle may still be using the share at that point.
void CURLShareHandle::Release() {
  if (InterlockedDecrement(&count_) == 0) delete this;
}

CURLShareHandle::~CURLShareHandle() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

// Makes the libcurl share and the object that owns it, then sets what is shared and how it is
// locked. Returns null, with a trace, when a step fails, and nothing is left allocated.
CURLShareHandle* CURLShare::CreateHandle() {
  CURLSH* share = curl_share_init();
  if (share == nullptr) {
    Trace("Failed to initialize CURLSH: out of memory");
    Trace("Failed to initialize CURLSH");
    return nullptr;
  }
  CURLShareHandle* handle = new (std::nothrow) CURLShareHandle(share);
  if (handle == nullptr) {
    Trace("Failed to initialize CURLSH: out of memory");
    // No owner exists yet, so the share is freed directly here; from the next step on the handle's
    // destructor does it.
    curl_share_cleanup(share);
    Trace("Failed to initialize CURLSH");
    return nullptr;
  }
  CURLSHcode code;
  const char* failed = nullptr;
  // The chain stops at the first option that fails, and failed keeps its name for the trace.
  // Cookies, TLS sessions and DNS entries are shared; open connections are not, they stay with
  // their easy handle.
  if ((code = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE)) != CURLSHE_OK) {
    failed = "CURLSHOPT_SHARE/CURL_LOCK_DATA_COOKIE";
  } else if ((code = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)) != CURLSHE_OK) {
    failed = "CURLSHOPT_SHARE/CURL_LOCK_DATA_SSL_SESSION";
  } else if ((code = curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS)) != CURLSHE_OK) {
    failed = "CURLSHOPT_SHARE/CURL_LOCK_DATA_DNS";
  } else if ((code = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, CurlShareLock)) != CURLSHE_OK) {
    failed = "CURLSHOPT_LOCKFUNC";
  } else if ((code = curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, CurlShareUnlock)) != CURLSHE_OK) {
    failed = "CURLSHOPT_UNLOCKFUNC";
  } else if ((code = curl_share_setopt(share, CURLSHOPT_USERDATA, handle)) != CURLSHE_OK) {
    failed = "CURLSHOPT_USERDATA";
  }
  if (failed == nullptr) return handle;
  Trace("Failed to initialize CURLSH: %s: %d", failed, static_cast<int>(code));
  handle->Release();
  Trace("Failed to initialize CURLSH");
  return nullptr;
}

// Null means only that no caches are shared: ConnectionInit goes on without them.
CURLShareHandle* TakeSharedHandle() {
  CURLShareWatcher* watcher = s_shareWatcher.Get();
  return watcher != nullptr ? watcher->Take() : nullptr;
}

// ---- pool ----

void FreeConnection(PooledConnection* connection) {
  if (connection == nullptr) return;
  // The easy handle goes first: it may still refer to the share, the header list and the error
  // buffer inside the record, so these must outlive it.
  if (connection->easy != nullptr) curl_easy_cleanup(connection->easy);
  if (connection->share != nullptr) connection->share->Release();
  curl_slist_free_all(connection->headers);
  FreeStringList(connection->strings);
  delete connection;
}

ConnectionReleaseThread::ConnectionReleaseThread() : QivGuiBase::Thread(AnsiStr()) {}

ConnectionReleaseThread::~ConnectionReleaseThread() = default;

// Sweeps the idle list at fixed intervals until the stop event is set. The first wait has no
// timeout, so a stop requested before the thread got going ends it without a sweep.
void ConnectionReleaseThread::Execute() {
  for (;;) {
    DWORD state = WaitForSingleObject(stopEvent, 0);
    if (state == WAIT_OBJECT_0 || state == WAIT_ABANDONED) return;
    ConnectionPool* pool = ConnectionPool::Get();
    if (pool == nullptr) return;
    pool->Sweep();
    // The pause is a wait on the stop event, so Shutdown does not have to sit it out. Anything but
    // a timeout, a failed wait included, ends the thread rather than letting it spin.
    if (WaitForSingleObject(stopEvent, ConnectionPool::kSweepPauseMs) != WAIT_TIMEOUT) return;
  }
}

ConnectionPool::ConnectionPool() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // Spinning before a wait pays only when another processor can release the lock meanwhile.
  if (info.dwNumberOfProcessors > 1) {
    InitializeCriticalSectionAndSpinCount(&lock_, 4000);
  } else {
    InitializeCriticalSection(&lock_);
  }
}

ConnectionPool::~ConnectionPool() {
  Shutdown();
  DeleteCriticalSection(&lock_);
}

ConnectionPool* ConnectionPool::Get() { return s_connectionPool.Get(); }

// Hands out an idle record for the same host and port, or a new one. The record leaves the list,
// so one request at a time uses it, and the caller must give it back through Release or free it.
// Null means no memory; a new record whose easy member is null means that libcurl gave no handle,
// which the caller has to check.
PooledConnection* ConnectionPool::Acquire(const AnsiStr& url, bool& isNew) {
  AnsiStr key = ConnectionKey(url);
  Lock();
  // Points at the link that leads to the current record, either the head or the previous record's
  // next, so that unlinking needs no special case for the first one.
  PooledConnection** link = &idle_;
  // Release adds at the front, so the first match is the record of this key that was used last,
  // whose connection is the likeliest to be still open.
  for (PooledConnection* c = idle_; c != nullptr; c = c->next) {
    if (std::strcmp(c->key.GetStr(), key.GetStr()) == 0) {
      *link = c->next;
      c->next = nullptr;
      Unlock();
      isNew = false;
      return c;
    }
    link = &c->next;
  }
  Unlock();
  // Made outside the lock, so other threads need not wait for curl_easy_init.
  PooledConnection* connection = new (std::nothrow) PooledConnection();
  if (connection == nullptr) return nullptr;
  connection->key = key;
  connection->easy = curl_easy_init();
  connection->lastUse = GetTickCount();
  isNew = true;
  return connection;
}

// Takes a record back after a request. Only one whose request succeeded is kept; after a failure
// its connection is in doubt, and the next request should not inherit it.
void ConnectionPool::Release(PooledConnection* connection, bool succeeded) {
  if (connection == nullptr) return;
  if (!succeeded) {
    FreeConnection(connection);
    return;
  }
  Lock();
  // The sweeping thread is started with the first record kept. This happens under the lock, so two
  // threads releasing at once cannot start two.
  if (thread_ == nullptr) {
    ConnectionReleaseThread* thread = new (std::nothrow) ConnectionReleaseThread();
    // A manual-reset event: once set it stays set, so the thread sees it at whichever of its two
    // waits comes next.
    if (thread != nullptr) thread->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (thread == nullptr || thread->stopEvent == nullptr || !thread->Start()) {
      // Without a sweeping thread nothing would ever close idle connections, so the record is
      // freed instead of kept. The request itself is not affected.
      if (thread != nullptr && thread->stopEvent != nullptr) CloseHandle(thread->stopEvent);
      delete thread;
      Unlock();
      FreeConnection(connection);
      return;
    }
    thread_ = thread;
  }
  connection->lastUse = GetTickCount();
  connection->next = idle_;
  idle_ = connection;
  Unlock();
}

void ConnectionPool::Sweep() {
  Lock();
  DWORD now = GetTickCount();
  PooledConnection** link = &idle_;
  while (*link != nullptr) {
    PooledConnection* c = *link;
    // The unsigned difference stays right when the tick count wraps: with lastUse 0xFFFFFF00 and
    // now 0x00000100 it is 0x200, that is 512 ms.
    if (static_cast<DWORD>(now - c->lastUse) > kIdleLimitMs) {
      *link = c->next;
      FreeConnection(c);
    } else {
      link = &c->next;
    }
  }
  Unlock();
}

// Stops the sweeping thread, then frees the idle records. The thread pointer is taken out under
// the lock, so a second call finds nothing to stop.
void ConnectionPool::Shutdown() {
  Lock();
  ConnectionReleaseThread* thread = thread_;
  thread_ = nullptr;
  // The lock must be free during the wait below: the thread may be in Sweep and need it, and
  // waiting with the lock held would never end.
  Unlock();
  if (thread != nullptr) {
    // Wait and delete follow only once the event is set, since a thread that was not told to stop
    // could keep the wait going forever.
    if (SetEvent(thread->stopEvent)) {
      QivGuiBase::Thread* threads[] = {thread};
      QivGuiBase::Wait(1, threads);
      CloseHandle(thread->stopEvent);
      delete thread;
    }
  }
  // The pool goes before libcurl's global clean-up (it was made after it), so the idle records can
  // still be freed; left in place they would only be lost.
  Lock();
  // The list is detached under the lock and freed outside it, as closing connections can take
  // time.
  PooledConnection* idle = idle_;
  idle_ = nullptr;
  Unlock();
  while (idle != nullptr) {
    PooledConnection* next = idle->next;
    FreeConnection(idle);
    idle = next;
  }
}

unsigned ConnectionPool::IdleCount() {
  Lock();
  unsigned n = 0;
  for (PooledConnection* c = idle_; c != nullptr; c = c->next) ++n;
  Unlock();
  return n;
}

bool ConnectionPool::HasReleaseThread() {
  Lock();
  bool has = thread_ != nullptr;
  Unlock();
  return has;
}

// ---- debug trace ----

bool CurlDebugEnabled() {
  // The environment is read once per process, by whichever thread comes first; a later change of
  // the variable has no effect.
  static std::once_flag once;
  static bool enabled = false;
  std::call_once(once, [] {
    AnsiStr value = QivGuiBase::GetEnv(AnsiStr("QIV_OSS_HTTPCLI_DEBUG"));
    enabled = HeaderNameEquals(value.GetStr(), "yes");
  });
  return enabled;
}

// libcurl calls this for each piece of debug output; the data has no closing NUL, so only the size
// bounds it. The return value must be 0.
int CurlDebugCallback(CURL*, curl_infotype kind, char* data, size_t size, void*) {
  const char* name;
  switch (kind) {
    case CURLINFO_TEXT: name = "CURLINFO_TEXT"; break;
    case CURLINFO_HEADER_IN: name = "CURLINFO_HEADER_IN"; break;
    case CURLINFO_HEADER_OUT: name = "CURLINFO_HEADER_OUT"; break;
    case CURLINFO_DATA_IN: name = "CURLINFO_DATA_IN"; break;
    case CURLINFO_DATA_OUT: name = "CURLINFO_DATA_OUT"; break;
    default: name = "CURLINFO_???"; break;
  }
  // What the server and the caller send may hold credentials, cookies and query values: the trace
  // shows headers and text with those masked, and data blocks by size only.
  AnsiStr shown = MaskedTraceText(static_cast<int>(kind), data, size);
  Trace("QIVHTTPCLI/CURL %s: %s", name, shown.GetStr());
  return 0;
}

// ---- the client ----

HttpClientBase* CreateLibCurlClient(bool reuseConnections) {
  // Null when memory runs out; the constructor itself reports no failure.
  return new (std::nothrow) HttpClientLibCurl(reuseConnections);
}

HttpClientLibCurl::HttpClientLibCurl(bool reuseConnections) : reuseConnections_(reuseConnections) {
  // Called for its effect alone: libcurl's global set-up must come before the first easy handle.
  s_curlinitializer.Get();
}

HttpClientLibCurl::~HttpClientLibCurl() {
  Clear();
  lastError_.Clear();
}

// The out pointer is cleared even though the call is not supported, so a caller that ignores the
// result does not use a stray pointer.
HRESULT HttpClientLibCurl::OpenWebSocket(IQIVWebSocket** socket) {
  if (socket != nullptr) *socket = nullptr;
  return E_NOTIMPL;
}

HRESULT HttpClientLibCurl::GetLastErrorMessage(AnsiStr& message) {
  message = lastError_;
  return S_OK;
}

HRESULT HttpClientLibCurl::IsCertificateError(bool& certificateError) {
  certificateError = lastResult_ == CURLE_SSL_CONNECT_ERROR || lastResult_ == CURLE_SSL_CERTPROBLEM;
  return S_OK;
}

// Sends the request in one of two ways. With reuse on, SendStreamPers takes a handle from the
// pool; otherwise a handle is made for this call alone and everything tied to it is freed at the
// end. Both go through ConnectionInit, which sets the options, and ConnectionPerform, which runs
// the transfer.
HRESULT HttpClientLibCurl::SendStream(IStream* body) {
  if (reuseConnections_) return SendStreamPers(body);
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return E_FAIL;
  // Lives in this frame, longer than the easy handle that writes to it, which is cleaned up before
  // the return.
  char errorBuffer[CURL_ERROR_SIZE + 1] = {};
  curl_slist* headers = nullptr;
  CurlStringNode* strings = nullptr;
  CURLShareHandle* share = nullptr;
  bodyRead_ = false;
  StartCall();
  HRESULT result = ConnectionInit(body, easy, &headers, errorBuffer, &strings, &share);
  if (SUCCEEDED(result)) result = ConnectionPerform(easy, errorBuffer, &headers);
  // The same order as in FreeConnection: the handle before the lists and the share it refers to.
  // This runs on failure too, since ConnectionInit may stop halfway with some of them already
  // made.
  curl_easy_cleanup(easy);
  curl_slist_free_all(headers);
  if (share != nullptr) share->Release();
  FreeStringList(strings);
  body_ = nullptr;
  return result;
}

// Fixes the moment at which the whole call has to be over, with all its retries, pauses and
// hand-followed redirects. A timeout of 30000 at tick 1000000 gives the deadline 1030000. Zero
// stands for no deadline, which is also what a timeout that is zero or negative as a LONG gives.
void HttpClientLibCurl::StartCall() {
  const LONG limit = static_cast<LONG>(receiveTimeout_);
  deadline_ = timeoutsSet_ && limit >= 1 ? GetTickCount64() + static_cast<ULONGLONG>(limit) : 0;
}

// The time left for the next transfer, in the form CURLOPT_TIMEOUT_MS takes. With the deadline at
// 10000, tick 9000 gives 1000, while 9999 and anything later give 1, so a late call fails quickly
// instead of running without limit.
long HttpClientLibCurl::RemainingMs() const {
  if (deadline_ == 0) return 0;
  const ULONGLONG now = GetTickCount64();
  // At least 1 ms: 0 would mean no limit to libcurl.
  return now + 1 >= deadline_ ? 1L : static_cast<long>(deadline_ - now);
}

// Decides whether a failed transfer may be sent again without the server acting on it twice. It
// asks the easy handle about the last transfer, so it must run before that handle is freed or
// reset.
bool HttpClientLibCurl::MayRepeat(CURL* easy, int code, DWORD pause) const {
  // The caller's time is up, or would be by the end of the pause.
  if (code == CURLE_OPERATION_TIMEDOUT) return false;
  // With 300 ms left and a pause of 450 ms there is no retry: it would only wake up after the
  // deadline.
  if (deadline_ != 0 && GetTickCount64() + pause >= deadline_) return false;
  // Nothing of the request went out: the server cannot have acted on it.
  long sent = 0;
  if (curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent == 0) return true;
  // It may have reached the server: only a method that may be applied twice is sent again.
  static constexpr const char* kIdempotent[] = {"GET", "HEAD", "PUT", "DELETE", "OPTIONS", "TRACE", "PROPFIND"};
  // Without a method set the request counts as a GET. The comparison is exact, so "get" does not
  // match and is not repeated once something was sent.
  const char* method = method_.IsValid() ? method_.GetStr() : "GET";
  for (const char* name : kIdempotent) {
    if (std::strcmp(method, name) == 0) return true;
  }
  return false;
}

// Puts the body back to its start for another sending. When nothing has been read there is nothing
// to do, so even a stream that cannot seek allows a retry in that case. False means the body
// cannot be sent whole again, and callers must then give up.
bool HttpClientLibCurl::RewindBody() {
  if (body_ == nullptr || !bodyRead_) return true;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (FAILED(body_->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  bodyRead_ = false;
  // The count of bytes still to send starts over with the position, or readfunction would cut the
  // second sending short.
  uploadLeft_ = uploadLimit_;
  return true;
}

// Sends over pooled handles and goes on to another one when a kept connection turns out to be
// dead. A failed record is freed, so each round takes a different one; a failure on a new handle
// ends the loop, because no stale connection can then be the cause.
HRESULT HttpClientLibCurl::SendStreamPers(IStream* body) {
  ConnectionPool* pool = ConnectionPool::Get();
  if (pool == nullptr) return E_OUTOFMEMORY;
  bodyRead_ = false;
  StartCall();
  HRESULT result = E_FAIL;
  for (unsigned attempt = 0; attempt < kMaxTries; ++attempt) {
    bool isNew = false;
    PooledConnection* connection = pool->Acquire(url_, isNew);
    if (connection == nullptr) return E_OUTOFMEMORY;
    // The record never got a handle, so it is freed here and does not go back to the pool.
    if (connection->easy == nullptr) {
      FreeConnection(connection);
      return E_FAIL;
    }
    CURLShareHandle* share = nullptr;
    result = ConnectionInit(body, connection->easy, &connection->headers, connection->errorBuffer,
                            &connection->strings, &share);
    const bool performed = SUCCEEDED(result);
    if (performed) result = ConnectionPerform(connection->easy, connection->errorBuffer, &connection->headers);
    // The record takes over the share reference that ConnectionInit got in this round and gives
    // back the one from its previous request.
    if (connection->share != nullptr) connection->share->Release();
    connection->share = share;
    const bool succeeded = SUCCEEDED(result);
    // A kept connection the server had given up on fails the request: it goes again on a new one,
    // within the caller's time, when the server cannot be made to act on it twice.
    const DWORD pause = RetryPause();
    // Has to be worked out before Release, which frees the record and its easy handle after a
    // failure. A failure in ConnectionInit is not repeated: nothing was sent, and the same options
    // would fail again.
    const bool repeat = !succeeded && !isNew && performed && MayRepeat(connection->easy, lastResult_, pause);
    pool->Release(connection, succeeded);
    if (!repeat) break;
    // Leaves before the pause and before the response is cleared when no further round would
    // follow.
    if (attempt + 1 >= kMaxTries) break;
    // A repetition must send the whole body again, or not at all.
    if (!RewindBody()) break;
    // The failed try's partial response must not be mixed into the next one's.
    ClearResponse();
    Trace("HttpClientLibCurl::SendStreamPers: Retry %u after %u ms", attempt, static_cast<unsigned>(pause));
    Sleep(pause);
  }
  body_ = nullptr;
  return result;
}

// Sets every option the request needs on a handle that may have served another one. It also stores
// what the callbacks and ConnectionPerform rely on: the body, the upload limit and the way
// redirects are followed. On failure it returns at once; the lists and the share built so far
// belong to the caller, who frees them.
HRESULT HttpClientLibCurl::ConnectionInit(IStream* body, CURL* easy, curl_slist** headers, char* errorBuffer,
                                          CurlStringNode** strings, CURLShareHandle** share) {
  // 1
  if (easy == nullptr) return E_FAIL;
  // Puts the options back to their defaults, so nothing set for the last request carries over,
  // while open connections and the handle's caches stay.
  curl_easy_reset(easy);
  verifyError_ = 0;
  HRESULT result;
// Sets one option and leaves ConnectionInit when libcurl refuses it, with the reason stored by
// CheckResult. Plain curl_easy_setopt calls are used where a failure is not to stop the request.
#define QIV_SET(option, value)                                               \
  do {                                                                       \
    result = CheckResult(curl_easy_setopt(easy, option, value), errorBuffer); \
    if (FAILED(result)) return result;                                       \
  } while (0)
  // Keeps the text alive as long as the handle and gives its address to libcurl.
  auto keep = [&](const AnsiStr& text) -> const char* {
    // The new node goes to the front of the list. Nodes do not move afterwards, so the address
    // handed to libcurl holds until FreeStringList runs.
    CurlStringNode* node = new (std::nothrow) CurlStringNode{*strings, text};
    if (node == nullptr) return nullptr;
    *strings = node;
    return node->text.GetStr();
  };
#define QIV_SET_TEXT(option, text)                  \
  do {                                              \
    const char* kept = keep(text);                  \
    if (kept == nullptr) return E_OUTOFMEMORY;      \
    QIV_SET(option, kept);                          \
  } while (0)
  // 2
  if (CurlDebugEnabled()) {
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(easy, CURLOPT_DEBUGFUNCTION, CurlDebugCallback);
  }
  // 3
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  body_ = body;
  // The texts of the previous request can go only now, after the reset has taken the options that
  // named them off the handle.
  FreeStringList(*strings);
  // Only the web's own protocols, also on redirects: a URL or a Location must not reach file:, ftp:
  // or any other scheme libcurl knows.
  QIV_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  QIV_SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // 4
  QIV_SET(CURLOPT_URL, url_.GetStr());
  // 5
  curl_slist_free_all(*headers);
  *headers = nullptr;
  // -1 means that the caller gave no size. A Content-Length header is not passed on as a line; its
  // number becomes the announced size, so the header and the amount sent cannot differ.
  long long uploadSize = -1;
  for (const HttpHeader* h = requestHeaders_; h != nullptr; h = h->next) {
    if (HeaderNameEquals(h->name, "Content-Length")) {
      // 64 bits: bodies of 2 GiB and more keep their size.
      char* end = nullptr;
      const char* digits = h->value.GetStr();
      long long size = std::strtoll(digits, &end, 10);
      // strtoll also takes leading blanks and signs, hence the test of the first character. "12"
      // gives 12, while "+12", " 12", "12 kB" and an empty value give 0, which announces an empty
      // body.
      bool number = end != digits && *end == 0 && size >= 0 && digits[0] >= '0' && digits[0] <= '9' &&
                    std::strlen(digits) <= 19;
      uploadSize = number ? size : 0;
      continue;
    }
    AnsiStr line(h->name);
    line.Append(": ").Append(h->value);
    // curl_slist_append copies the line and returns null on failure without freeing the list, so
    // *headers is replaced only after the check and the caller can still free it.
    curl_slist* grown = curl_slist_append(*headers, line.GetStr());
    if (grown == nullptr) return E_OUTOFMEMORY;
    *headers = grown;
  }
  // 6: Basic sends the password in clear, so over plain http only the schemes that do not are offered.
  if (user_.IsValid()) {
    AnsiStr userpwd(user_);
    userpwd.Append(":").Append(password_);
    QIV_SET_TEXT(CURLOPT_USERPWD, userpwd);
    // With several schemes offered libcurl first has to see which one the server asks for, so a
    // request with a body may be sent twice; the rewind goes through seekfunction.
    if (!StartsWith(url_.GetStr(), "https://")) QIV_SET(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANYSAFE));
  } else {
    curl_easy_setopt(easy, CURLOPT_USERPWD, static_cast<char*>(nullptr));
  }
  // 7
  if (proxyMode_ == HttpClientProxyNamed && proxyUser_.IsValid()) {
    AnsiStr userpwd(proxyUser_);
    userpwd.Append(":").Append(proxyPassword_);
    QIV_SET_TEXT(CURLOPT_PROXYUSERPWD, userpwd);
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, static_cast<char*>(nullptr));
  }
  // 8
  if (proxyMode_ == HttpClientProxyNamed && proxyServer_.IsValid()) {
    QIV_SET_TEXT(CURLOPT_PROXY, proxyServer_);
  } else if (proxyMode_ == HttpClientProxyNone) {
    // An empty name turns proxies off altogether, while the null below lets libcurl look at the
    // proxy variables of the environment. The two must not be swapped.
    QIV_SET(CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(easy, CURLOPT_PROXY, static_cast<char*>(nullptr));
  }
  // 9
  if (proxyMode_ == HttpClientProxyNamed && proxyBypass_.IsValid()) {
    QIV_SET_TEXT(CURLOPT_NOPROXY, proxyBypass_);
  } else {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, static_cast<char*>(nullptr));
  }
  // 10
  if (timeoutsSet_) {
    // A value below 1, seen as a signed number, is passed as 0, which means libcurl's built-in
    // connect timeout and not an endless wait.
    QIV_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(static_cast<LONG>(connectTimeout_) < 1 ? 0 : connectTimeout_));
    // The whole call is bounded: a repetition gets what is left of the time.
    QIV_SET(CURLOPT_TIMEOUT_MS, RemainingMs());
  }
  // 11
  bool passEmpty = false;
  // The result is not looked at, so the variable has to start with its default.
  GetOption(HttpOptionPassEmptyCertificate, passEmpty);
  AnsiStr certificate;
  if (FAILED(GetOption(HttpOptionClientCertificate, certificate))) {
    curl_easy_setopt(easy, CURLOPT_SSLCERT, static_cast<char*>(nullptr));
  } else if (passEmpty || certificate.IsValid()) {
    QIV_SET_TEXT(CURLOPT_SSLCERT, certificate);
  } else {
    curl_easy_setopt(easy, CURLOPT_SSLCERT, static_cast<char*>(nullptr));
  }
  // 12
  LONG certType = 0;
  if (SUCCEEDED(GetOption(HttpOptionCertificateType, certType))) {
    // Any number other than 2 and 3 means PEM.
    const char* type = certType == 2 ? "DER" : certType == 3 ? "P12" : "PEM";
    QIV_SET_TEXT(CURLOPT_SSLCERTTYPE, AnsiStr(type));
  }
  // 13, 14
  AnsiStr text;
  GetOption(HttpOptionPrivateKey, text);
  if (text.IsValid()) {
    QIV_SET_TEXT(CURLOPT_SSLKEY, text);
  } else {
    curl_easy_setopt(easy, CURLOPT_SSLKEY, static_cast<char*>(nullptr));
  }
  GetOption(HttpOptionKeyPassPhrase, text);
  if (text.IsValid()) {
    QIV_SET_TEXT(CURLOPT_SSLKEYPASSWD, text);
  } else {
    curl_easy_setopt(easy, CURLOPT_SSLKEYPASSWD, static_cast<char*>(nullptr));
  }
  // 15, 16
  bool flag = true;
  // Checking is on unless the option is present and false; a missing option or a failed query
  // leaves it on. For the host name 2 is libcurl's value for a full match with the certificate.
  bool verifyHost = !(SUCCEEDED(GetOption(HttpOptionVerifyHost, flag)) && !flag);
  QIV_SET(CURLOPT_SSL_VERIFYHOST, verifyHost ? 2L : 0L);
  // Set back to true, so the answer about the host cannot pass for the one about the peer.
  flag = true;
  bool verifyPeer = !(SUCCEEDED(GetOption(HttpOptionVerifyPeer, flag)) && !flag);
  QIV_SET(CURLOPT_SSL_VERIFYPEER, verifyPeer ? 1L : 0L);
  // 17
  AnsiStr caFile;
  GetOption(HttpOptionCaFile, caFile);
  if (caFile.IsValid()) QIV_SET_TEXT(CURLOPT_CAINFO, caFile);
  // 18
  if (verifyPeer && !caFile.IsValid()) {
    // The platform's check replaces OpenSSL's own only here. With a CA file OpenSSL verifies
    // against that file, and with peer checking off no callback is installed.
    QIV_SET(CURLOPT_SSL_CTX_FUNCTION, ssl_ctx_callback);
    QIV_SET(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
  }
  // 19: libcurl's own methods are asked as such, not named: a named method survives every redirect
  // libcurl follows, so a PUT answered by 303 went to the new place as a PUT without its body, where
  // the follow-up of a 303 is a GET (HEAD for HEAD). The other methods, and GET or HEAD with a body,
  // are named, and their redirects are followed by ConnectionPerform.
  const char* method = method_.IsValid() ? method_.GetStr() : "";
  const bool post = std::strcmp(method, "POST") == 0;
  const bool put = std::strcmp(method, "PUT") == 0;
  // Which methods libcurl handles itself: POST and PUT, and GET or HEAD without a body. PROPFIND,
  // DELETE or a GET with a body are named instead. With no method set both this and named are
  // false, and libcurl picks the method.
  const bool plain =
      post || put || (body == nullptr && (std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0));
  const bool named = method_.IsValid() && !plain;
  if (named) {
    QIV_SET(CURLOPT_CUSTOMREQUEST, method);
    if (HeaderNameEquals(method_, "PUT")) QIV_SET(CURLOPT_PUT, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
  }
  // A POST stays a POST on 301 and 302 as a named one did; on 303 libcurl turns it into a GET.
  if (post) QIV_SET(CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_301 | CURL_REDIR_POST_302));
  // 20: the body comes through the read function, its size announced (-1: sent in chunks). A POST
  // or PUT without one announces an empty body.
  if (body != nullptr || post || put) {
    // The size comes from the first source that has one: 0 without a body, then the caller's
    // Content-Length, then the stream's own Stat. If Stat fails or reports 4 GiB or more it stays
    // -1, and the body goes out in chunks.
    long long size = body != nullptr ? uploadSize : 0;
    if (size < 0) {
      STATSTG stat{};
      if (SUCCEEDED(body->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart < (1ull << 32)) {
        size = static_cast<long long>(stat.cbSize.QuadPart);
      }
    }
    if (post) {
      QIV_SET(CURLOPT_POST, 1L);
      QIV_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    } else {
      QIV_SET(CURLOPT_UPLOAD, 1L);
      QIV_SET(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    }
    // uploadLimit_ keeps the announced size for rewinds, uploadLeft_ counts down from it in
    // readfunction; -1 means no cap. With 10 announced and a stream of 100 bytes, only 10 are
    // sent.
    uploadLimit_ = uploadLeft_ = body != nullptr ? size : -1;
    // libcurl announces an empty POST itself; a header of the caller's would also go with the GET
    // that follows a 303.
    if (size == 0 && !post) {
      // For a named method that is answered by 303, ConnectionPerform takes this line out again,
      // as the GET that follows has no body.
      curl_slist* grown = curl_slist_append(*headers, "Content-Length: 0");
      if (grown == nullptr) return E_OUTOFMEMORY;
      *headers = grown;
    }
  } else {
    QIV_SET(CURLOPT_UPLOAD, 0L);
    QIV_SET(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(0));
    uploadLimit_ = uploadLeft_ = -1;
  }
  // Set after the last line was appended. libcurl keeps the pointer and makes no copy, so the list
  // must live until the handle is cleaned up or given another list. A null list means no extra
  // headers.
  QIV_SET(CURLOPT_HTTPHEADER, *headers);
  // 21
  if (HeaderNameEquals(method_, "HEAD")) QIV_SET(CURLOPT_NOBODY, 1L);
  // 22
  QIV_SET(CURLOPT_READFUNCTION, readfunction);
  // The callbacks are static and find their client through this pointer. It is set anew for each
  // request because a pooled handle may have served a different client before.
  QIV_SET(CURLOPT_READDATA, static_cast<void*>(this));
  QIV_SET(CURLOPT_WRITEFUNCTION, writefunction);
  QIV_SET(CURLOPT_WRITEDATA, static_cast<void*>(this));
  QIV_SET(CURLOPT_HEADERFUNCTION, headerfunction);
  QIV_SET(CURLOPT_WRITEHEADER, static_cast<void*>(this));
  // libcurl resends a body itself (a redirect, an authentication round): it rewinds through here.
  QIV_SET(CURLOPT_SEEKFUNCTION, seekfunction);
  QIV_SET(CURLOPT_SEEKDATA, static_cast<void*>(this));
  // 23
  bool follow = false;
  LONG maxRedirects = -1;
  HRESULT hasFollow = GetOption(HttpOptionFollowRedirects, follow);
  HRESULT hasMax = GetOption(HttpOptionMaxRedirects, maxRedirects);
  followByHand_ = false;
  maxRedirects_ = -1;
  // Redirects are followed only when both options can be read; otherwise libcurl's default stays
  // and the 3xx answer is the result.
  if (SUCCEEDED(hasFollow) && SUCCEEDED(hasMax)) {
    // Either libcurl follows or ConnectionPerform does, never both. A plain GET is left to
    // libcurl, a PROPFIND is followed by hand.
    followByHand_ = follow && named;
    QIV_SET(CURLOPT_FOLLOWLOCATION, follow && !named ? 1L : 0L);
    QIV_SET(CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects));
    maxRedirects_ = static_cast<long>(maxRedirects);
  }
  // 24
  bool shareCaches = false;
  if (SUCCEEDED(GetOption(HttpOptionShareCaches, shareCaches)) && shareCaches) {
    // The reference is stored in *share before the option is set, so the caller releases it even
    // when setting the option fails.
    CURLShareHandle* taken = TakeSharedHandle();
    if (taken != nullptr) {
      *share = taken;
      QIV_SET(CURLOPT_SHARE, taken->GetCURLSH());
      // libcurl keeps and sends cookies only with its cookie engine on (an empty file name reads no
      // file); without it the shared store would stay empty.
      QIV_SET(CURLOPT_COOKIEFILE, "");
    }
  }
  // 25
  bool keepAlive = false;
  if (SUCCEEDED(GetOption(HttpOptionTcpKeepAlive, keepAlive)) && keepAlive) QIV_SET(CURLOPT_TCP_KEEPALIVE, 1L);
  LONG ignored = 0;
  GetOption(HttpOptionAutoLogon, ignored);
#undef QIV_SET_TEXT
#undef QIV_SET
  return S_OK;
}

namespace {

// Whether two URLs have the same scheme, host and port (the port filled in from the scheme); false
// when either does not parse.
bool SameOrigin(const char* a, const char* b) {
  static constexpr CURLUPart kParts[] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  char* parts[2][3] = {};
  bool parsed = true;
  const char* urls[2] = {a, b};
  for (int u = 0; u < 2; ++u) {
    CURLU* handle = curl_url();
    if (handle == nullptr || curl_url_set(handle, CURLUPART_URL, urls[u], 0) != CURLUE_OK) parsed = false;
    // Stops at the first part that cannot be read; the entries not reached stay null, which
    // curl_free accepts.
    for (int p = 0; p < 3 && parsed; ++p) {
      if (curl_url_get(handle, kParts[p], &parts[u][p], p == 2 ? CURLU_DEFAULT_PORT : 0) != CURLUE_OK) parsed = false;
    }
    curl_url_cleanup(handle);
  }
  bool same = parsed;
  // Goes through all three parts even after a difference, because each one has to be freed.
  for (int p = 0; p < 3; ++p) {
    if (same && !HeaderNameEquals(parts[0][p], parts[1][p])) same = false;
    curl_free(parts[0][p]);
    curl_free(parts[1][p]);
  }
  return same;
}

// Whether a header line ("Name: value") has the name, in any case.
bool LineHasName(const char* line, const char* name) {
  // A line shorter than the name fails at its closing NUL, so nothing is read past its end. The
  // colon must follow directly: "Cookie2: x" does not have the name "Cookie".
  for (; *name != 0; ++name, ++line) {
    if (std::tolower(static_cast<unsigned char>(*line)) != std::tolower(static_cast<unsigned char>(*name))) return false;
  }
  return *line == ':';
}

// Takes the header lines of the given names (a list ending in null) out of the list; false, the list
// unchanged, when memory runs out.
bool DropHeaders(curl_slist** headers, const char* const* names) {
  // The lines to keep are copied into a second list, and the old one is freed only when the copy
  // is complete; that is what leaves the list unchanged on failure.
  curl_slist* kept = nullptr;
  for (const curl_slist* line = *headers; line != nullptr; line = line->next) {
    bool drop = false;
    for (const char* const* name = names; *name != nullptr && !drop; ++name) {
      drop = LineHasName(line->data, *name);
    }
    if (drop) continue;
    curl_slist* grown = curl_slist_append(kept, line->data);
    if (grown == nullptr) {
      curl_slist_free_all(kept);
      return false;
    }
    kept = grown;
  }
  // The easy handle may still point at the list freed here, so the caller must set
  // CURLOPT_HTTPHEADER again before the next transfer.
  curl_slist_free_all(*headers);
  *headers = kept;
  return true;
}

}  // namespace

// Runs the transfer, follows the redirects of named methods by hand, and stores the final status.
// Failures found here are put into the same code that libcurl's own errors use, so CheckResult
// turns both into a message and a result.
HRESULT HttpClientLibCurl::ConnectionPerform(CURL* easy, char* errorBuffer, curl_slist** headers) {
  int code = PerformTries(easy, errorBuffer);
  // A named method's redirect goes again with the method and the body, as libcurl's own follow does,
  // but a 303 becomes a GET (HEAD for HEAD) without body, which libcurl follows further within what
  // is left of the count. As libcurl does, credentials and cookies of the caller's go to no other
  // host, port or scheme.
  bool byHand = followByHand_;
  // Goes to false at the first step to another origin and stays there: a later redirect back to
  // the first host does not bring the credentials back.
  bool credentials = true;
  for (long followed = 0; byHand && code == CURLE_OK; ++followed) {
    long status = 0;
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 300 || status > 399) break;
    // libcurl gives the target as an absolute URL, also when the Location was relative. A 3xx
    // answer without a target, such as 304, ends the loop and is the result.
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr) break;
    // With a maximum of 2 the third redirect fails, with 0 the first one does; a negative maximum
    // sets no limit.
    if (maxRedirects_ >= 0 && followed >= maxRedirects_) {
      std::snprintf(errorBuffer, CURL_ERROR_SIZE, "Maximum (%ld) redirects followed", maxRedirects_);
      code = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    // Copied because the text belongs to the easy handle and need not survive its next transfer.
    const AnsiStr next(location);
    const bool seeOther = status == 303;
    // Comparing with the first URL is enough, since the credentials are gone for good once a step
    // has left that origin.
    const bool elsewhere = credentials && !SameOrigin(url_.GetStr(), next.GetStr());
    if (elsewhere) credentials = false;
    static constexpr const char* kLength[] = {"Content-Length", nullptr};
    static constexpr const char* kCredentials[] = {"Authorization", "Cookie", nullptr};
    if ((seeOther && !DropHeaders(headers, kLength)) || (elsewhere && !DropHeaders(headers, kCredentials))) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    // Needed on every round: DropHeaders may have freed the list that the handle points to.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, *headers);
    if (elsewhere) curl_easy_setopt(easy, CURLOPT_USERPWD, static_cast<char*>(nullptr));
    if (seeOther) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
      // Also takes back the upload settings, so no body is sent. It turns a HEAD into a GET as
      // well, hence NOBODY is set again below.
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      if (HeaderNameEquals(method_, "HEAD")) curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
      // What is left after this redirect: with a maximum of 5 and one followed before, 5 - 1 - 1 =
      // 3 remain for libcurl.
      curl_easy_setopt(easy, CURLOPT_MAXREDIRS, maxRedirects_ < 0 ? -1L : maxRedirects_ - followed - 1);
      // libcurl follows from here on, so the loop ends after the next transfer.
      byHand = false;
    } else if (!RewindBody()) {
      // The body has to go to the new place as a whole; when it cannot be rewound the call fails
      // rather than sending a part.
      code = CURLE_SEND_FAIL_REWIND;
      break;
    }
    // libcurl copies the URL, so next may go at the end of the round.
    if (curl_easy_setopt(easy, CURLOPT_URL, next.GetStr()) != CURLE_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    // The redirect's own answer is no part of the result.
    ClearResponse();
    // libcurl starts its timeout afresh with each transfer, so the remaining time has to be set
    // again.
    if (deadline_ != 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, RemainingMs());
    code = PerformTries(easy, errorBuffer);
  }
  HRESULT result = CheckResult(code, errorBuffer);
  if (FAILED(result)) return result;
  long status = 0;
  result = CheckResult(curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), errorBuffer);
  if (FAILED(result)) return result;
  // Set only after success. PerformTries puts it to 0 before each transfer, so a failed call
  // leaves no status of an earlier one.
  status_ = static_cast<LONG>(status);
  statusText_ = HttpStatusText(status_);
  return S_OK;
}

// Runs the transfer and repeats it only when the server closed the connection without an answer;
// any other outcome goes straight back to the caller. It uses the same easy handle each time,
// unlike SendStreamPers, which changes handles.
int HttpClientLibCurl::PerformTries(CURL* easy, char* errorBuffer) {
  int code = CURLE_OK;
  for (unsigned attempt = 0; attempt < kMaxTries; ++attempt) {
    status_ = 0;
    lastError_.Clear();
    verifyError_ = 0;
    // If the body cannot be sent again, the code and the message of the previous try stand as the
    // result; that is why the error buffer is cleared only after this test.
    if (attempt > 0 && !RewindBody()) break;
    errorBuffer[0] = 0;
    bodyTooLarge_ = false;
    if (attempt > 0 && deadline_ != 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, RemainingMs());
    code = curl_easy_perform(easy);
    if (code != CURLE_GOT_NOTHING) break;
    DWORD pause = RetryPause();
    if (!MayRepeat(easy, code, pause)) break;
    Trace("HttpClientLibCurl::ConnectionPerform: Retry %u after %u ms (%s)", attempt, static_cast<unsigned>(pause),
          errorBuffer);
    Sleep(pause);
  }
  return code;
}

// Stores the code and builds the message for GetLastErrorMessage. The most telling text wins: the
// platform's certificate error or the size limit, then libcurl's error buffer, then its general
// text for the code. A success clears what was stored before.
HRESULT HttpClientLibCurl::CheckResult(int code, const char* errorBuffer) {
  lastResult_ = code;
  lastError_.Clear();
  if (code == CURLE_OK) {
    SetLastError(0);
    return S_OK;
  }
  AnsiStr text;
  // libcurl only knows that the check failed; the real reason was left in verifyError_ by Verify.
  if (code == CURLE_PEER_FAILED_VERIFICATION && verifyError_ != 0) {
    HRESULT error = AsHResult(verifyError_);
    if (FAILED(error)) {
      text = "SSL certificate problem: ";
      text.Append(QivGuiBase::GetErrorMessage(static_cast<DWORD>(error), 0, 1));
    }
  }
  if (code == CURLE_WRITE_ERROR && bodyTooLarge_) {
    char limit[96];
    std::snprintf(limit, sizeof(limit), "The response body is larger than %llu bytes", bodyLimit_);
    text = limit;
  }
  if (!text.IsValid() && errorBuffer != nullptr) text = errorBuffer;
  if (!text.IsValid()) text = curl_easy_strerror(static_cast<CURLcode>(code));
  // Exactly one blank is put before the bracket if the text does not end with one, as in "Timeout
  // was reached [CURLE_OPERATION_TIMEDOUT/28]".
  if (text.GetLen() == 0 || text[text.GetLen() - 1] != ' ') text.Append(" ");
  text.Append("[").Append(CurlCodeText(code)).Append("]");
  lastError_ = text;
  QivGuiBase::SetErrorMessage(text);
  // Takes the low 16 bits of the thread's last error, so no call that may change it should come in
  // between. The top bit is always set: even a last error of 0 gives a failure.
  return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFFu));
}

// Gives libcurl the next piece of the body. Returning 0 means that the body is complete, and a
// failed read aborts the transfer, so a broken stream does not look like a short body.
size_t HttpClientLibCurl::readfunction(char* data, size_t size, size_t count, void* user) {
  HttpClientLibCurl* self = static_cast<HttpClientLibCurl*>(user);
  if (data == nullptr || size == 0 || count == 0 || self == nullptr || self->body_ == nullptr) return 0;
  size_t wanted = size * count;
  if (self->uploadLeft_ >= 0 && wanted > static_cast<unsigned long long>(self->uploadLeft_))
    wanted = static_cast<size_t>(self->uploadLeft_);
  if (wanted == 0) return 0;
  // IStream::Read takes a 32-bit count; a smaller piece than asked for is allowed, as libcurl
  // calls again for the rest.
  ULONG ask = wanted > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ULONG>(wanted);
  ULONG read = 0;
  if (FAILED(self->body_->Read(data, ask, &read))) return CURL_READFUNC_ABORT;
  // From now on a retry needs a seek; RewindBody skips it while this is false.
  if (read > 0) self->bodyRead_ = true;
  if (self->uploadLeft_ >= 0) self->uploadLeft_ -= static_cast<long long>(read);
  return read;
}

// Adds a piece of the response to the body. A return value other than the size received makes
// libcurl end the transfer with CURLE_WRITE_ERROR, which is how the refusals below work.
size_t HttpClientLibCurl::writefunction(char* data, size_t size, size_t count, void* user) {
  HttpClientLibCurl* self = static_cast<HttpClientLibCurl*>(user);
  size_t total = size * count;
  if (data == nullptr || self == nullptr || total == 0) return total;
  // The chunk's length is passed on as a LONG, which holds no more than this.
  if (total > 0x7FFFFFFFu) return 0;
  // An answer without end must not take all memory: beyond the limit the transfer ends.
  if (self->GetBodySize() + total > self->bodyLimit_) {
    // Lets CheckResult name the size limit instead of a general write error.
    self->bodyTooLarge_ = true;
    return 0;
  }
  // A piece that cannot be kept ends the transfer, so a cut body is reported as a failure.
  if (!self->AppendBodyChunk(data, static_cast<LONG>(total))) return 0;
  return total;
}

// Called by libcurl with one complete header line at a time, without a closing NUL. The full size
// is returned whatever the line holds, so an odd line is passed over and does not end the
// transfer.
size_t HttpClientLibCurl::headerfunction(char* data, size_t size, size_t count, void* user) {
  HttpClientLibCurl* self = static_cast<HttpClientLibCurl*>(user);
  size_t total = size * count;
  if (data == nullptr || self == nullptr || total == 0) return total;
  AnsiStr name;
  AnsiStr value;
  switch (SplitHeaderLine(data, total, name, value)) {
    case HeaderLineStatus:
      // Each status line starts a response: interim responses and followed redirects leave nothing
      // behind, so the first match of a name is the final response's own header.
      self->ClearResponseHeaders();
      break;
    case HeaderLineField:
      self->AppendResponseHeader(name, value);
      break;
    default:
      break;
  }
  return total;
}

// Moves the body when libcurl itself has to send it again. CANTSEEK leaves libcurl free to find
// another way, FAIL ends the transfer. bodyRead_ is left alone, so a later RewindBody still seeks.
int HttpClientLibCurl::seekfunction(void* user, curl_off_t offset, int origin) {
  HttpClientLibCurl* self = static_cast<HttpClientLibCurl*>(user);
  if (self == nullptr || self->body_ == nullptr) return CURL_SEEKFUNC_CANTSEEK;
  LARGE_INTEGER move;
  move.QuadPart = offset;
  DWORD from = origin == SEEK_CUR ? STREAM_SEEK_CUR : origin == SEEK_END ? STREAM_SEEK_END : STREAM_SEEK_SET;
  ULARGE_INTEGER position{};
  HRESULT result = self->body_->Seek(move, from, &position);
  if (result == E_NOTIMPL) return CURL_SEEKFUNC_CANTSEEK;
  if (SUCCEEDED(result) && self->uploadLimit_ >= 0) {
    // The bytes left follow from the new position: with a limit of 10, position 4 leaves 6, and
    // position 12 leaves 0.
    const unsigned long long at = position.QuadPart;
    const unsigned long long limit = static_cast<unsigned long long>(self->uploadLimit_);
    self->uploadLeft_ = at >= limit ? 0 : static_cast<long long>(limit - at);
  }
  return SUCCEEDED(result) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// ---- server certificate ----

namespace {

// A memory store of the certificates the peer sent in the handshake (null with the last error set
// when it cannot be made); a certificate that does not encode is left out.
HCERTSTORE SentCertificates(X509_STORE_CTX* context) {
  // The caller owns the store and has to close it.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  if (store == nullptr) return nullptr;
  STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(context);
  // When the peer sent no further certificates the stack may be null; its count is then -1 and the
  // loop does not run.
  for (int i = 0; i < sk_X509_num(untrusted); ++i) {
    // Null makes i2d_X509 allocate the buffer itself; it is freed in each round, also when the
    // encoding failed and it is still null.
    unsigned char* der = nullptr;
    int length = i2d_X509(sk_X509_value(untrusted, i), &der);
    if (length > 0) {
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, static_cast<DWORD>(length),
                                       CERT_STORE_ADD_USE_EXISTING, nullptr);
    }
    OPENSSL_free(der);
  }
  // A certificate that did not encode leaves entries in OpenSSL's error queue for this thread,
  // which would otherwise be taken for errors of the handshake.
  ERR_clear_error();
  return store;
}

}  // namespace

// Called by libcurl when it has set up a TLS context. It puts VerifyCallback in the place of
// OpenSSL's whole chain check, with the client as its argument.
CURLcode HttpClientLibCurl::ssl_ctx_callback(CURL*, void* sslContext, void* user) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), VerifyCallback, user);
  return CURLE_OK;
}

// OpenSSL's entry into the check: 1 accepts the certificate, 0 refuses it.
int HttpClientLibCurl::VerifyCallback(X509_STORE_CTX* context, void* argument) {
  if (context == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HttpClientLibCurl* self = static_cast<HttpClientLibCurl*>(argument);
  if (self == nullptr) {
    X509_STORE_CTX_set_error(context, X509_V_ERR_INVALID_CALL);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int accepted = self->Verify(context);
  // A refusal must carry an error, since X509_V_OK beside it would read as a successful check.
  // This covers the ways out of Verify that set none.
  if (accepted == 0 && X509_STORE_CTX_get_error(context) == X509_V_OK) {
    X509_STORE_CTX_set_error(context, X509_V_ERR_UNSPECIFIED);
  }
  return accepted;
}

// Encodes the server's certificate, has the platform build a chain for it, and checks that chain
// against the platform's TLS policy. accepted starts at 0 and turns to 1 in one place only, so
// every step that fails refuses the certificate. The cause goes into verifyError_ for CheckResult.
int HttpClientLibCurl::Verify(X509_STORE_CTX* context) {
  PCCERT_CONTEXT certificate = nullptr;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  HCERTSTORE sent = nullptr;
  int accepted = 0;
  bool opensslText = false;
  X509* leaf = X509_STORE_CTX_get0_cert(context);
  if (leaf == nullptr) {
    ERR_raise(ERR_LIB_X509, X509_R_NO_CERT_SET_FOR_US_TO_VERIFY);
    X509_STORE_CTX_set_error(context, X509_V_ERR_INVALID_CALL);
    opensslText = true;
  } else {
    // The first call only asks for the length, the second one writes.
    int length = i2d_X509(leaf, nullptr);
    unsigned char* der = length > 0 ? static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(length))) : nullptr;
    if (length > 0 && der == nullptr) {
      verifyError_ = static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      // Nothing has been allocated at this point, so leaving early skips no clean-up.
      return 0;
    }
    // i2d_X509 moves the pointer it is given past the written bytes; der keeps the start for the
    // steps below and for the free.
    unsigned char* cursor = der;
    if (length <= 0 || i2d_X509(leaf, &cursor) != length) {
      opensslText = true;
    } else {
      certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der, static_cast<DWORD>(length));
      if (certificate == nullptr) {
        verifyError_ = static_cast<LONG>(GetLastError());
      } else {
        CERT_CHAIN_PARA parameters{};
        parameters.cbSize = sizeof(parameters);
        // A server sends its intermediates beside its own certificate; the platform may use them to
        // reach a root it trusts, never as a root.
        sent = SentCertificates(context);
        if (sent == nullptr) {
          verifyError_ = static_cast<LONG>(GetLastError());
        } else if (!CertGetCertificateChain(nullptr, certificate, nullptr, sent, &parameters, 0, nullptr, &chain)) {
          verifyError_ = static_cast<LONG>(GetLastError());
        } else {
          CERT_CHAIN_POLICY_PARA policy{};
          policy.cbSize = sizeof(policy);
          CERT_CHAIN_POLICY_STATUS status{};
          status.cbSize = sizeof(status);
          // The return value only says whether the policy could be evaluated; the verdict itself
          // is in status.dwError. Both have to be good.
          if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
            verifyError_ = static_cast<LONG>(GetLastError());
          } else {
            verifyError_ = static_cast<LONG>(status.dwError);
            if (status.dwError == 0) {
              accepted = 1;
            } else {
              // The platform's code is kept as the last error, and OpenSSL gets the nearest code
              // of its own when there is one.
              SetLastError(status.dwError);
              int mapped = OpenSslErrorOf(status.dwError);
              if (mapped != 0) X509_STORE_CTX_set_error(context, mapped);
            }
          }
        }
      }
    }
    // Reached by all the branches above; der may be null here, which OPENSSL_free accepts.
    OPENSSL_free(der);
  }
  if (opensslText) {
    char text[256] = {};
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    QivGuiBase::SetErrorMessage(AnsiStr(text));
    // Marks that the reason is the text stored by SetErrorMessage, since OpenSSL's error has no
    // system code.
    verifyError_ = static_cast<LONG>(QivGuiBase::kErrorMessageCode);
    SetLastError(QivGuiBase::kErrorMessageCode);
    accepted = 0;
  }
  if (chain != nullptr) CertFreeCertificateChain(chain);
  if (sent != nullptr) CertCloseStore(sent, 0);
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  return accepted;
}

}  // namespace QivOssHttpCli
