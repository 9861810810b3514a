// The connection pool: see connectionpool.h.
#include "clients/common/http/request/session/connectionpool.h"

#include <strings.h>

#include <new>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/session/curlresults.h"
#include "plat/clock.h"
#include "qiv/gui/base/values/uri.h"

namespace CXHttp {
namespace {

struct Hold {
  explicit Hold(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  ~Hold() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION& section_;
};

// Makes a held easy handle fresh for the next transfer. libcurl 7.88 loses the list of cookie files
// on a reset (it is neither freed nor kept), so the list is cleared first and the cookie engine
// turned on again after.
void ResetEasy(PooledConnection* connection) {
  curl_multi_remove_handle(connection->multi, connection->easy);
  curl_easy_setopt(connection->easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  curl_easy_reset(connection->easy);
  curl_easy_setopt(connection->easy, CURLOPT_COOKIEFILE, "");
  curl_multi_add_handle(connection->multi, connection->easy);
}

uint64_t Ticks() {
  LARGE_INTEGER now;
  return QueryPerformanceCounter(&now) ? static_cast<uint64_t>(now.QuadPart) : GetTickCount64() * 1000000ull;
}

uint64_t TicksPerSecond() {
  LARGE_INTEGER frequency;
  return QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? static_cast<uint64_t>(frequency.QuadPart)
                                                                          : 1000000000ull;
}

// A connection's authentication against the request's: a connection that none or a per-request
// scheme authenticated serves anyone; a connection-bound one only the same scheme, user and password.
bool AuthenticationMatches(HttpAuthentication* entry, HttpAuthentication* request) {
  if (entry == nullptr) return true;
  auto* bound = dynamic_cast<HttpAuthenticationCredentials*>(entry);
  if (bound == nullptr || !IsConnectionBoundScheme(bound->GetCredentialScheme())) return true;
  auto* asked = request != nullptr ? dynamic_cast<HttpAuthenticationCredentials*>(request) : nullptr;
  if (asked == nullptr) return false;
  return asked->GetCredentialScheme() == bound->GetCredentialScheme() &&
         asked->GetCredentialUser() == bound->GetCredentialUser() &&
         asked->GetCredentialPassword() == bound->GetCredentialPassword();
}

AnsiStr CertificateIdentity(HttpAuthentication* certificate) {
  auto* identity = dynamic_cast<HttpAuthenticationCertificateIdentity*>(certificate);
  return identity != nullptr ? identity->GetCertificateIdentity() : AnsiStr("");
}

}  // namespace

bool IsConnectionBoundScheme(LONG scheme) { return scheme == 1 || scheme == 2 || scheme == 4 || scheme == 5; }

std::string BuildHostPortKey(const std::string& url) {
  const QivGuiBase::UriReference uri(QivGuiBase::AnsiStr(url.c_str(), static_cast<unsigned>(url.size())));
  std::string key = uri.GetHost().GetStr();
  key += ':';
  const QivGuiBase::AnsiStr port = uri.Port().Get();
  if (port.GetLen() > 0)
    key += port.GetStr();
  else
    key += strcasecmp(uri.GetScheme().GetStr(), "https") == 0 ? "443" : "80";
  return key;
}

ConnectionPool::ConnectionPool() { InitializeCriticalSectionAndSpinCount(&lock_, 4000); }

ConnectionPool::~ConnectionPool() {
  CloseIdleConnections();
  DeleteCriticalSection(&lock_);
}

void ConnectionPool::CloseConnection(PooledConnection* connection) {
  if (connection == nullptr) return;
  if (connection->easy != nullptr) {
    if (connection->form != nullptr) curl_easy_setopt(connection->easy, CURLOPT_HTTPPOST, nullptr);
    if (connection->multi != nullptr) curl_multi_remove_handle(connection->multi, connection->easy);
    curl_easy_cleanup(connection->easy);
  }
  if (connection->form != nullptr) curl_formfree(connection->form);
  if (connection->multi != nullptr) curl_multi_cleanup(connection->multi);
  delete connection;
}

bool ConnectionPool::Matches(PooledConnection* entry, HttpAuthentication* serverAuth, HttpAuthentication* proxyAuth,
                             HttpAuthentication* certificate) {
  if (!AuthenticationMatches(entry->serverAuth.Get(), serverAuth)) return false;
  if (!AuthenticationMatches(entry->proxyAuth.Get(), proxyAuth)) return false;
  if (!entry->certificate) return true;
  return certificate != nullptr && CertificateIdentity(entry->certificate.Get()) == CertificateIdentity(certificate);
}

bool ConnectionPool::Detach(PooledConnection* connection) {
  bool ok = true;
  if (connection->form != nullptr) {
    ok = curl_easy_setopt(connection->easy, CURLOPT_HTTPPOST, nullptr) == CURLE_OK;
    curl_formfree(connection->form);
    connection->form = nullptr;
  }
  if (curl_easy_setopt(connection->easy, CURLOPT_SHARE, nullptr) != CURLE_OK) ok = false;
  return ok;
}

void ConnectionPool::RemoveBusy(PooledConnection* connection) {
  for (size_t i = 0; i < busy_.size(); ++i) {
    if (busy_[i] == connection) {
      busy_.erase(busy_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

PooledConnection* ConnectionPool::AcquireConnection(const std::string& key, bool proxy, HttpAuthentication* serverAuth,
                                                    HttpAuthentication* proxyAuth, HttpAuthentication* certificate,
                                                    HttpRequestCURLShareHandle* share, HRESULT* result,
                                                    std::string* errorText, bool* reused) {
  const std::string wanted = proxy ? key : BuildHostPortKey(key);
  *result = S_OK;
  *reused = false;
  Hold hold(lock_);
  // From the newest entry to the oldest; stale entries are closed on the way, whatever their key,
  // and never handed out: the server has most likely dropped their connections.
  const uint64_t now = Ticks();
  const uint64_t perSecond = TicksPerSecond();
  PooledConnection* found = nullptr;
  for (size_t i = idle_.size(); i-- > 0;) {
    PooledConnection* entry = idle_[i];
    if (now >= entry->releasedAt && (now - entry->releasedAt) / perSecond >= kStaleSeconds) {
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      CloseConnection(entry);
      continue;
    }
    if (found == nullptr && entry->key == wanted && entry->shared == (share != nullptr) &&
        Matches(entry, serverAuth, proxyAuth, certificate)) {
      found = entry;
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // A closed pool hands out nothing and makes nothing: the layer is going away.
  if (closed_) {
    *result = HRESULT_FROM_WIN32(ERROR_CANCELLED);
    if (found != nullptr) CloseConnection(found);
    return nullptr;
  }
  if (found != nullptr) {
    ResetEasy(found);
    found->share.Reset(share);
    found->serverAuth.Reset(serverAuth);
    found->proxyAuth.Reset(proxyAuth);
    found->certificate.Reset(certificate);
    *reused = true;
    busy_.push_back(found);
    return found;
  }
  auto* made = new (std::nothrow) PooledConnection;
  if (made == nullptr) {
    *result = E_OUTOFMEMORY;
    return nullptr;
  }
  made->easy = curl_easy_init();
  if (made->easy == nullptr) *result = E_OUTOFMEMORY;
  // An empty cookie file turns libcurl's cookie engine on; the cookies live in the share.
  if (SUCCEEDED(*result)) *result = HrFromCurl(curl_easy_setopt(made->easy, CURLOPT_COOKIEFILE, ""), errorText);
  if (SUCCEEDED(*result)) {
    made->multi = curl_multi_init();
    if (made->multi == nullptr) *result = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(*result))
    *result = HrFromCurlMulti(curl_multi_setopt(made->multi, CURLMOPT_MAXCONNECTS, 5L), errorText);
  if (SUCCEEDED(*result)) *result = HrFromCurlMulti(curl_multi_add_handle(made->multi, made->easy), errorText);
  if (FAILED(*result)) {
    CloseConnection(made);
    return nullptr;
  }
  made->key = wanted;
  made->shared = share != nullptr;
  made->share.Reset(share);
  made->serverAuth.Reset(serverAuth);
  made->proxyAuth.Reset(proxyAuth);
  made->certificate.Reset(certificate);
  busy_.push_back(made);
  return made;
}

void ConnectionPool::ReleaseConnection(PooledConnection* connection, bool reusable) {
  if (connection == nullptr) return;
  if (reusable && !Detach(connection)) reusable = false;
  Hold hold(lock_);
  RemoveBusy(connection);
  if (reusable && !closed_) {
    connection->releasedAt = Ticks();
    connection->share.Reset(nullptr);
    idle_.push_back(connection);
  } else {
    CloseConnection(connection);
  }
}

bool ConnectionPool::ResetForReuse(PooledConnection* connection) {
  if (Detach(connection)) {
    ResetEasy(connection);
    return true;
  }
  Hold hold(lock_);
  RemoveBusy(connection);
  CloseConnection(connection);
  return false;
}

void ConnectionPool::DiscardConnection(PooledConnection* connection) {
  if (connection == nullptr) return;
  Hold hold(lock_);
  RemoveBusy(connection);
  CloseConnection(connection);
}

void ConnectionPool::CloseIdleConnections() {
  Hold hold(lock_);
  for (PooledConnection* connection : idle_) CloseConnection(connection);
  idle_.clear();
}

void ConnectionPool::Close() {
  Hold hold(lock_);
  closed_ = true;
  closedFlag_.store(true, std::memory_order_release);
  // A busy entry is closed only under this lock, so its multi handle lives while it is woken.
  for (PooledConnection* connection : busy_) curl_multi_wakeup(connection->multi);
}

size_t ConnectionPool::IdleCount() {
  Hold hold(lock_);
  return idle_.size();
}

size_t ConnectionPool::BusyCount() {
  Hold hold(lock_);
  return busy_.size();
}

}  // namespace CXHttp
