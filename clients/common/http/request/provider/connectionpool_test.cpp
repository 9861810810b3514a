// The connection pool against nginx, whose log names the connection of every request: one key for
// https with and without :443, connections bound to the identity NTLM authenticated them for, idle
// connections closed after 115 s on the layer's clock, and the close of the HTTP layer, which makes
// no connection any more and ends a running download on its own thread.
#include "clients/common/http/request/session/connectionpool.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/options/httplayer.h"
#include "plat/clock.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;
using QivGuiBase::AnsiStr;

constexpr uint64_t kGiB = 1ull << 30;

// An address of the loopback net whose port 443 nobody holds, so that URLs without a port reach it.
std::string FreeLoopbackAddressOn443(unsigned seed) {
  for (unsigned n = (static_cast<unsigned>(getpid()) + seed * 7919u) % 50000;; n = (n + 7919) % 65000) {
    const std::string address = "127." + std::to_string(1 + n / 254 % 250) + "." + std::to_string(1 + n % 254) + ".9";
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(443);
    inet_pton(AF_INET, address.c_str(), &where.sin_addr);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    const bool free = bind(s, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0;
    close(s);
    if (free) return address;
  }
}

// nginx on port 443 of its own loopback address and on a free port of 127.0.0.1, logging the
// connection number of each request; /gib is a 1 GiB file sent at 16 MB/s.
class PoolNginx {
 public:
  PoolNginx() {
    char pattern[] = "/tmp/qiv_pool_nginx_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    const std::string& certs = httptest::TestCerts();
    {
      FILE* big = std::fopen((dir_ + "/gib.bin").c_str(), "w");
      if (big == nullptr || ftruncate(fileno(big), static_cast<off_t>(kGiB)) != 0) std::abort();
      std::fclose(big);
      chmod((dir_ + "/gib.bin").c_str(), 0644);
    }
    const std::string locations = "location = /hello { return 200 'hello'; }\n"
                                  "location = /gib { alias " + dir_ + "/gib.bin; limit_rate 16m; }\n";
    // Another process may take the address between the look and nginx's start: then the next one.
    for (unsigned attempt = 0; attempt < 8 && pid_ <= 0; ++attempt) {
      address = FreeLoopbackAddressOn443(attempt);
      // Held until nginx listens on it: a port only free when chosen could meanwhile become another
      // test's server, which would answer in nginx's place.
      httptest::ReservedPort held;
      httpPort = held.port;
      Start(certs, locations);
    }
  }
  ~PoolNginx() {
    httptest::Stop(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool Running() const { return pid_ > 0; }
  std::string Error() const { return httptest::ReadFile(dir_ + "/error.log"); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
  std::string Dir() const { return dir_; }
  // The connection numbers of the requests to the target (path and query), in log order, once there
  // are at least count of them (nginx writes a line after its answer).
  std::vector<std::string> Connections(const std::string& target, size_t count = 1) const {
    std::vector<std::string> found;
    for (int round = 0; round < 15000; ++round) {
      found.clear();
      std::istringstream in(httptest::ReadFile(dir_ + "/access.log"));
      for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string port, connection, uri;
        fields >> port >> connection >> uri;
        if (uri == target) found.push_back(port + "/" + connection);
      }
      if (found.size() >= count) break;
      usleep(2000);
    }
    return found;
  }
  size_t LogLines() const {
    std::istringstream in(httptest::ReadFile(dir_ + "/access.log"));
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  std::string address;
  int httpPort = 0;

 private:
  void Start(const std::string& certs, const std::string& locations) {
    std::ostringstream conf;
    conf << (geteuid() == 0 ? "user root root;\n" : "") << "worker_processes 1;\nevents { worker_connections 64; }\n"
         << "http {\n  log_format pooled '$server_port $connection $request_uri';\n"
         << "  access_log " << dir_ << "/access.log pooled;\n"
         << "  client_body_temp_path " << dir_ << "/body; proxy_temp_path " << dir_ << "/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/fcgi; uwsgi_temp_path " << dir_ << "/uwsgi; scgi_temp_path " << dir_
         << "/scgi;\n  keepalive_timeout 300s; keepalive_requests 10000;\n"
         << "  server { listen 127.0.0.1:" << httpPort << "; server_name localhost;\n" << locations << "  }\n"
         << "  server { listen " << address << ":443 ssl; server_name localhost;\n"
         << "    ssl_certificate " << certs << "/chain.pem; ssl_certificate_key " << certs << "/server.key;\n"
         << locations << "  }\n}\n";
    httptest::WriteFile(dir_ + "/nginx.conf", conf.str());
    pid_ = httptest::Spawn({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log", "-g",
                            "daemon off; master_process on; pid " + dir_ + "/nginx.pid;"});
    // nginx opens every listener before it serves: once the plain one answers, both do.
    while (pid_ > 0 && !httptest::Answers(httpPort)) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }

  std::string dir_;
  pid_t pid_ = -1;
};

PoolNginx& Nginx() {
  static PoolNginx server;
  return server;
}

// Credentials of a scheme for a user, as the authentication pool would hand them out.
class Credentials final : public HttpAuthentication, public HttpAuthenticationCredentials {
 public:
  Credentials(LONG scheme, const char* user, const char* password)
      : HttpAuthentication(0), scheme_(scheme), user_(user), password_(password) {}
  bool Run(DWORD, DWORD, const HttpAuthenticationInputData&, bool& cancelled, bool& withoutAsking) override {
    cancelled = withoutAsking = false;
    return true;
  }
  void Activate(const HttpAuthenticationInputData&) override {}
  void Cancel() override {}
  AnsiStr GetCredentialUser() override { return AnsiStr(user_); }
  AnsiStr GetCredentialPassword() override { return AnsiStr(password_); }
  LONG GetCredentialScheme() override { return scheme_; }
  void SetCredentialScheme(LONG scheme) override { scheme_ = scheme; }

 private:
  ~Credentials() override = default;
  LONG scheme_;
  const char* user_;
  const char* password_;
};

// A client certificate known by its identity text.
class Certificate final : public HttpAuthentication, public HttpAuthenticationCertificateIdentity {
 public:
  explicit Certificate(const char* identity) : HttpAuthentication(1), identity_(identity) {}
  bool Run(DWORD, DWORD, const HttpAuthenticationInputData&, bool&, bool&) override { return true; }
  void Activate(const HttpAuthenticationInputData&) override {}
  void Cancel() override {}
  AnsiStr GetCertificateIdentity() override { return AnsiStr(identity_); }

 private:
  ~Certificate() override = default;
  const char* identity_;
};

template <class T>
RefPtr<HttpAuthentication> Make(T* object) {
  return RefPtr<HttpAuthentication>::Adopt(object);
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One GET on a held connection, driven as the request engine drives it.
CURLcode Fetch(PooledConnection* connection, const std::string& url) {
  curl_easy_setopt(connection->easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(connection->easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(connection->easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(connection->easy, CURLOPT_WRITEFUNCTION, &Discard);
  int running = 1;
  while (running > 0) {
    if (curl_multi_perform(connection->multi, &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running > 0) curl_multi_poll(connection->multi, nullptr, 0, 1000, nullptr);
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(connection->multi, &left))
    if (message->msg == CURLMSG_DONE) return message->data.result;
  return CURLE_FAILED_INIT;
}

struct Taken {
  PooledConnection* connection = nullptr;
  bool reused = false;
  HRESULT result = E_UNEXPECTED;
};

Taken Acquire(ConnectionPool& pool, const std::string& url, HttpAuthentication* server = nullptr,
              HttpAuthentication* proxy = nullptr, HttpAuthentication* certificate = nullptr) {
  Taken taken;
  std::string text;
  taken.connection =
      pool.AcquireConnection(url, false, server, proxy, certificate, nullptr, &taken.result, &text, &taken.reused);
  return taken;
}

// Acquires, fetches the URL and gives the connection back as reusable; the connection used.
PooledConnection* FetchOnce(ConnectionPool& pool, const std::string& url, HttpAuthentication* server = nullptr,
                            HttpAuthentication* certificate = nullptr) {
  const Taken taken = Acquire(pool, url, server, nullptr, certificate);
  EXPECT_NE(taken.connection, nullptr);
  if (taken.connection == nullptr) return nullptr;
  EXPECT_EQ(Fetch(taken.connection, url), CURLE_OK) << url;
  pool.ReleaseConnection(taken.connection, true);
  return taken.connection;
}

void StartLayer() {
  static const HRESULT started = [] {
    CXCommon::SetHttpLayer(GetHttpLayer());
    return HttpRequestInitialize(AnsiStr("QivPoolTest/1.0"));
  }();
  ASSERT_EQ(started, S_OK);
}

TEST(ConnectionPool, HttpsWithoutPortAndWithPort443IsOneKeyAndOneConnection) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  StartLayer();
  const std::string plain = "https://" + Nginx().address + "/hello?first";
  const std::string explicitPort = "https://" + Nginx().address + ":443/hello?second";
  EXPECT_EQ(BuildHostPortKey(plain), BuildHostPortKey(explicitPort));
  for (const std::string& url : {plain, explicitPort}) {
    HttpRequestCURL* request = new HttpRequestCURL;
    request->SetVerifyPeer(false);
    request->SetVerifyHost(false);
    AnsiStr text;
    LONG status = 0;
    EXPECT_EQ(request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &text, nullptr, nullptr, &status, nullptr, nullptr, nullptr, nullptr, nullptr,
                               false, 0),
              S_OK);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(request->GetReusedAttempts(), url == plain ? 0 : 1);
    request->Release();
  }
  const std::vector<std::string> first = Nginx().Connections("/hello?first");
  const std::vector<std::string> second = Nginx().Connections("/hello?second");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].substr(0, 4), "443/");
  EXPECT_EQ(first[0], second[0]);
}

// Which requests an idle connection serves: one that NTLM or Negotiate bound only the same scheme,
// user and password; one of Basic, Digest or scheme 6 anyone of its key; one that carried a client
// certificate only the same certificate.
TEST(ConnectionPool, AnIdentityBoundConnectionServesOnlyItsIdentity) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  ConnectionPool pool;
  const RefPtr<HttpAuthentication> ntlmA = Make(new Credentials(1, "alice", "one"));
  const RefPtr<HttpAuthentication> ntlmAagain = Make(new Credentials(1, "alice", "one"));
  const RefPtr<HttpAuthentication> ntlmB = Make(new Credentials(1, "bob", "two"));
  const RefPtr<HttpAuthentication> negotiateA = Make(new Credentials(4, "alice", "one"));
  const RefPtr<HttpAuthentication> basicA = Make(new Credentials(0, "alice", "one"));
  const RefPtr<HttpAuthentication> basicB = Make(new Credentials(0, "bob", "two"));
  struct Case {
    HttpAuthentication* binding;  // the object of the request that used the connection
    HttpAuthentication* asking;   // the next request's
    bool reused;
  };
  const Case cases[] = {
      {ntlmA.Get(), ntlmAagain.Get(), true},  {ntlmA.Get(), ntlmB.Get(), false},
      {ntlmA.Get(), nullptr, false},          {ntlmA.Get(), negotiateA.Get(), false},
      {ntlmA.Get(), basicA.Get(), false},     {negotiateA.Get(), ntlmA.Get(), false},
      {basicA.Get(), basicB.Get(), true},     {basicA.Get(), nullptr, true},
      {basicA.Get(), ntlmB.Get(), true},      {nullptr, ntlmB.Get(), true},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    const std::string tag = "/hello?case" + std::to_string(n);
    PooledConnection* bound = FetchOnce(pool, Nginx().Url(tag + "a"), c.binding);
    const Taken next = Acquire(pool, Nginx().Url(tag + "b"), c.asking);
    ASSERT_NE(next.connection, nullptr);
    EXPECT_EQ(next.reused, c.reused) << "case " << n;
    EXPECT_EQ(next.connection == bound, c.reused) << "case " << n;
    EXPECT_EQ(Fetch(next.connection, Nginx().Url(tag + "b")), CURLE_OK);
    const std::vector<std::string> first = Nginx().Connections(tag + "a");
    const std::vector<std::string> second = Nginx().Connections(tag + "b");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0] == second[0], c.reused) << "case " << n << ": " << first[0] << " " << second[0];
    // Nothing idle is left for the next case.
    pool.DiscardConnection(next.connection);
    pool.CloseIdleConnections();
  }
  // Proxy identities bind the same way.
  PooledConnection* proxied = nullptr;
  {
    const Taken taken = Acquire(pool, Nginx().Url("/hello?proxied"), nullptr, ntlmA.Get());
    proxied = taken.connection;
    pool.ReleaseConnection(proxied, true);
  }
  const Taken stranger = Acquire(pool, Nginx().Url("/hello"), nullptr, ntlmB.Get());
  EXPECT_FALSE(stranger.reused);
  pool.DiscardConnection(stranger.connection);
  const Taken same = Acquire(pool, Nginx().Url("/hello"), nullptr, ntlmAagain.Get());
  EXPECT_EQ(same.connection, proxied);
  pool.DiscardConnection(same.connection);
}

TEST(ConnectionPool, AClientCertificateConnectionServesOnlyTheSameCertificate) {
  ConnectionPool pool;
  const RefPtr<HttpAuthentication> first = Make(new Certificate("issuer|4711"));
  const RefPtr<HttpAuthentication> sameIdentity = Make(new Certificate("issuer|4711"));
  const RefPtr<HttpAuthentication> other = Make(new Certificate("issuer|4712"));
  struct Case {
    HttpAuthentication* binding;
    HttpAuthentication* asking;
    bool reused;
  } const cases[] = {{first.Get(), sameIdentity.Get(), true},
                     {first.Get(), other.Get(), false},
                     {first.Get(), nullptr, false},
                     {nullptr, other.Get(), true}};
  for (const Case& c : cases) {
    Taken taken = Acquire(pool, "https://h.example/", nullptr, nullptr, c.binding);
    ASSERT_NE(taken.connection, nullptr);
    pool.ReleaseConnection(taken.connection, true);
    const Taken next = Acquire(pool, "https://h.example/", nullptr, nullptr, c.asking);
    EXPECT_EQ(next.reused, c.reused);
    pool.DiscardConnection(next.connection);
    pool.CloseIdleConnections();
  }
}

// The newest matching entry is handed out first.
TEST(ConnectionPool, TheNewestMatchingEntryComesFirst) {
  ConnectionPool pool;
  const Taken older = Acquire(pool, "http://h.example/");
  const Taken newer = Acquire(pool, "http://h.example/");
  pool.ReleaseConnection(older.connection, true);
  pool.ReleaseConnection(newer.connection, true);
  EXPECT_EQ(Acquire(pool, "http://h.example/").connection, newer.connection);
  EXPECT_EQ(Acquire(pool, "http://h.example/").connection, older.connection);
  EXPECT_EQ(pool.BusyCount(), 2u);
  pool.DiscardConnection(older.connection);
  pool.DiscardConnection(newer.connection);
}

// 114 s idle on the layer's clock is still reused (nginx sees the same connection); 116 s idle is
// closed by the next acquisition, which makes a new connection.
TEST(ConnectionPool, AnEntryIdle115SecondsOrMoreIsClosedInsteadOfReused) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  QivPlat::ManualClock::Install();
  ConnectionPool pool;
  PooledConnection* first = FetchOnce(pool, Nginx().Url("/hello?idle0"));
  // An entry of another key, as old: it goes with the first stale search.
  EXPECT_NE(FetchOnce(pool, "https://" + Nginx().address + "/hello?other"), nullptr);
  QivPlat::ManualClock::AdvanceMilliseconds(114000);
  Taken again = Acquire(pool, Nginx().Url("/hello?idle114"));
  EXPECT_TRUE(again.reused);
  EXPECT_EQ(again.connection, first);
  EXPECT_EQ(Fetch(again.connection, Nginx().Url("/hello?idle114")), CURLE_OK);
  pool.ReleaseConnection(again.connection, true);
  EXPECT_EQ(pool.IdleCount(), 2u);
  QivPlat::ManualClock::AdvanceMilliseconds(116000);
  const Taken fresh = Acquire(pool, Nginx().Url("/hello?idle116"));
  EXPECT_FALSE(fresh.reused);
  EXPECT_EQ(pool.IdleCount(), 0u);
  EXPECT_EQ(Fetch(fresh.connection, Nginx().Url("/hello?idle116")), CURLE_OK);
  pool.DiscardConnection(fresh.connection);
  QivPlat::ManualClock::Uninstall();
  const std::string at0 = Nginx().Connections("/hello?idle0").at(0);
  EXPECT_EQ(Nginx().Connections("/hello?idle114").at(0), at0);
  EXPECT_NE(Nginx().Connections("/hello?idle116").at(0), at0);
}

// After the HTTP layer's close (the client's CancelAllHttpActivity) a request fails with 0x800704C7
// and no connection reaches the server; the pool neither hands out an idle entry nor makes one.
TEST(ConnectionPool, AfterTheCloseNoConnectionIsMadeOrHandedOut) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  StartLayer();
  ConnectionPool* pool = GetConnectionPool();
  ASSERT_NE(pool, nullptr);
  HttpRequestCURL* request = new HttpRequestCURL;
  LONG status = 0;
  EXPECT_EQ(request->Perform(AnsiStr(Nginx().Url("/hello?before").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr,
                             nullptr, nullptr, false, 0),
            S_OK);
  ASSERT_EQ(Nginx().Connections("/hello?before").size(), 1u);
  // The request keeps its connection until its next Perform.
  EXPECT_EQ(pool->BusyCount(), 1u);
  CXCommon::AbortHttpActivity();
  EXPECT_TRUE(pool->IsClosed());
  const size_t lines = Nginx().LogLines();
  status = 0;
  EXPECT_EQ(request->Perform(AnsiStr(Nginx().Url("/hello?after").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &status, nullptr, nullptr, nullptr,
                             nullptr, nullptr, false, 0),
            HRESULT_FROM_WIN32(ERROR_CANCELLED));
  request->Release();
  const Taken taken = Acquire(*pool, Nginx().Url("/hello?direct"));
  EXPECT_EQ(taken.connection, nullptr);
  EXPECT_EQ(taken.result, HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_EQ(pool->BusyCount(), 0u);
  EXPECT_EQ(pool->IdleCount(), 0u);
  // A request nginx had not yet logged would have shown up long before the next one is logged.
  ConnectionPool another;
  FetchOnce(another, Nginx().Url("/hello?marker"));
  ASSERT_EQ(Nginx().Connections("/hello?marker").size(), 1u);
  EXPECT_EQ(Nginx().LogLines(), lines + 1);
  EXPECT_TRUE(Nginx().Connections("/hello?after", 0).empty());
}

// A download of 1 GiB running on another thread ends with 0x800704C7 once the layer closes: the
// close wakes the transfer's wait, and the request's own thread takes its handle off.
TEST(ConnectionPoolThreads, ALargeDownloadOnAnotherThreadEndsWithTheClose) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  StartLayer();
  const std::string path = Nginx().Dir() + "/download.bin";
  HRESULT result = E_UNEXPECTED;
  LONG status = 0;
  std::thread download([&] {
    HttpRequestCURL* request = new HttpRequestCURL;
    auto* sink = new HttpRequestFilePushStream(QivGuiBase::File(path.c_str()));
    result = request->Perform(AnsiStr(Nginx().Url("/gib").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, sink, nullptr, &status, nullptr, nullptr, nullptr,
                              nullptr, nullptr, false, 0);
    sink->Release();
    request->Release();
  });
  // The body flows once the file holds its first bytes.
  std::error_code error;
  while (std::filesystem::file_size(path, error) == 0 || error) usleep(2000);
  const auto closed = std::chrono::steady_clock::now();
  CXCommon::AbortHttpActivity();
  download.join();
  const auto took = std::chrono::steady_clock::now() - closed;
  EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_LT(std::filesystem::file_size(path), kGiB);
  EXPECT_EQ(GetConnectionPool()->BusyCount(), 0u);
  std::printf("the download ended %lld ms after the close\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
