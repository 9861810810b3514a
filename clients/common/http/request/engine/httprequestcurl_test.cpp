#include "clients/common/http/request/engine/httprequestcurl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

const char* const kLocations = R"(
    location = /hello { add_header X-Test one; add_header X-Other two; return 200 "hello"; }
    location = /echo { client_max_body_size 1k; echo_read_request_body;
                       echo "[$request_method $request_body] ua=[$http_user_agent] cl=[$http_content_length] lan=[$http_x_qrn_lanversion]"; }
    location = /big { echo_duplicate 200000 "a"; }
    location = /missing { return 404 "none"; }
    location = /setcookie { add_header Set-Cookie "shared=yes; Path=/"; return 200 "set"; }
    location = /showcookie { echo "[$http_cookie]"; }
    location = /tohttp { return 302 http://127.0.0.1:$arg_port/hello; }
    location = /form { client_max_body_size 64k; echo_read_request_body; echo "[$http_content_type] $request_body"; }
)";

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(kLocations);
  return server;
}

const std::string kAnswerScript = QIV_SOURCE_DIR "/clients/common/http/request/testing/answer_server.py";

// The layer is started once per test process with a client description of its own.
void Start() {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  ASSERT_EQ(started, S_OK);
}

struct Outcome {
  HRESULT result = E_UNEXPECTED;
  LONG status = -1;
  LONG kind = -1;
  std::string body, errorText, errorDetail, headerText;
  KVMap headers;
};

Outcome Send(HttpRequestCURL* request, const std::string& url, const std::string& method, const KVMap* headers = nullptr,
            const AnsiStr* body = nullptr, const AnsiStr* headerText = nullptr,
            IHttpRequestNotification* sink = nullptr) {
  Outcome o;
  AnsiStr text, errorText, errorDetail, responseHeaderText, second;
  o.result = request->Perform(AnsiStr(url.c_str()), AnsiStr(method.c_str()), headers, headerText, body, nullptr,
                              &o.headers, &responseHeaderText, &text, nullptr, nullptr, &o.status, &errorText, &o.kind,
                              &errorDetail, &second, sink, false, 0);
  o.body = text.GetStr();
  o.errorText = errorText.GetStr();
  o.errorDetail = errorDetail.GetStr();
  o.headerText = responseHeaderText.GetStr();
  EXPECT_EQ(second.GetLen(), 0u);
  return o;
}

struct Request {
  Request() {
    Start();
    object = new HttpRequestCURL;
  }
  ~Request() { object->Release(); }
  HttpRequestCURL* operator->() const { return object; }
  HttpRequestCURL* object;
};

std::string CurlVersion() { return curl_version_info(CURLVERSION_NOW)->version; }

TEST(HttpRequestCURL, AnswersOfNginxOverHttpAndHttps) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  struct Case {
    bool secure;
    const char* method;
    const char* body;
  };
  const Case cases[] = {{false, "GET", "hello"}, {false, "POST", "hello"}, {false, "HEAD", ""},
                        {true, "GET", "hello"},  {true, "POST", "hello"},  {true, "HEAD", ""}};
  for (const Case& c : cases) {
    Request request;
    // The server's chain is the tests' own; the check of its name stays on.
    request->SetVerifyPeer(false);
    const std::string url = c.secure ? Nginx().SecureUrl("/hello") : Nginx().Url("/hello");
    const Outcome o = Send(request.object, url, c.method);
    SCOPED_TRACE(url + " " + c.method);
    EXPECT_EQ(o.result, S_OK) << o.errorText << " / " << o.errorDetail;
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.errorText, "OK");
    EXPECT_EQ(o.kind, 0);
    EXPECT_EQ(o.headers.Get(AnsiStr("X-Test")).GetStr(), AnsiStr("one"));
    QivGuiBase::Array<AnsiStr> keys = o.headers.GetKeys();
    int test = -1, other = -1;
    for (unsigned i = 0; i < keys.GetCount(); ++i) {
      if (std::string(keys[static_cast<int>(i)].GetStr()) == "X-Test") test = static_cast<int>(i);
      if (std::string(keys[static_cast<int>(i)].GetStr()) == "X-Other") other = static_cast<int>(i);
    }
    EXPECT_GE(test, 0);
    EXPECT_EQ(other, test + 1);
    EXPECT_EQ(o.headerText.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << o.headerText;
    EXPECT_NE(o.headerText.find("\r\nX-Test: one\r\nX-Other: two\r\n"), std::string::npos) << o.headerText;
  }
}

// Requests one after the other share one kept-alive connection through the pool: nginx logs the
// connection number of each.
TEST(HttpRequestCURL, LaterRequestsReuseThePooledConnection) {
  for (const bool secure : {false, true}) {
    const std::string path = secure ? "/hello?secure" : "/hello?plain";
    for (int i = 0; i < 3; ++i) {
      Request request;
      request->SetVerifyPeer(false);
      const Outcome o = Send(request.object, secure ? Nginx().SecureUrl(path) : Nginx().Url(path), "GET");
      EXPECT_EQ(o.body, "hello");
      EXPECT_EQ(request->GetReusedAttempts(), i == 0 ? 0 : 1) << secure << " " << i;
    }
    const std::vector<std::string> lines = Nginx().LogLinesWhen([&](const std::vector<std::string>& l) {
      return std::count_if(l.begin(), l.end(), [&](const std::string& line) { return line.find(path) != std::string::npos; }) == 3;
    });
    std::vector<std::string> connections;
    for (const std::string& line : lines) {
      if (line.find(path) == std::string::npos) continue;
      connections.push_back(line.substr(0, line.find(" GET ")));
    }
    ASSERT_EQ(connections.size(), 3u);
    EXPECT_EQ(connections[0], connections[1]);
    EXPECT_EQ(connections[1], connections[2]);
  }
}

TEST(HttpRequestCURL, BodilessPostSendsLengthZeroAndAnEmptyMethodIsGet) {
  Request post;
  EXPECT_EQ(Send(post.object, Nginx().Url("/echo"), "POST").body.find("[POST ] "), 0u);
  EXPECT_NE(Send(post.object, Nginx().Url("/echo"), "POST").body.find("cl=[0]"), std::string::npos);
  Request withBody;
  const AnsiStr body("abc");
  const Outcome sent = Send(withBody.object, Nginx().Url("/echo"), "POST", nullptr, &body);
  EXPECT_EQ(sent.result, S_OK) << sent.errorDetail;
  EXPECT_NE(sent.body.find("[POST abc] "), std::string::npos) << sent.body;
  EXPECT_NE(sent.body.find("cl=[3]"), std::string::npos) << sent.body;
  EXPECT_EQ(withBody->GetBytesSent(), 3u);
  Request get;
  const Outcome o = Send(get.object, Nginx().Url("/echo"), "");
  EXPECT_EQ(o.body.find("[GET ] "), 0u) << o.body;
  EXPECT_STREQ(get->GetMethod().GetStr(), "GET");
}

TEST(HttpRequestCURL, UserAgentCarriesTheSuffix) {
  Start();
  const std::string suffix = " QivTest/1.0 cURL/" + CurlVersion();
  EXPECT_EQ(std::string(GetUserAgentSuffix().GetStr()), suffix);
  struct Case {
    const char* mapValue;
    const char* textLine;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, suffix.substr(1)},
      {"Caller/2", nullptr, "Caller/2" + suffix},
      {nullptr, "user-agent: Line/3", "Line/3" + suffix},
  };
  for (const Case& c : cases) {
    Request request;
    KVMap map;
    if (c.mapValue != nullptr) map.Set(AnsiStr("User-Agent"), QivGuiBase::Val(AnsiStr(c.mapValue)));
    const AnsiStr text(c.textLine != nullptr ? c.textLine : "");
    const Outcome o = Send(request.object, Nginx().Url("/echo"), "GET", &map, nullptr, c.textLine ? &text : nullptr);
    EXPECT_NE(o.body.find("ua=[" + c.expected + "]"), std::string::npos) << o.body;
  }
}

TEST(HttpRequestCURL, BodySizeCheck) {
  const std::string log = httptest::TestCerts() + "/answers-size.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  ASSERT_GT(server.port, 0);
  struct Case {
    const char* path;
    const char* method;
    HRESULT result;
    std::string detail;
  };
  const Case cases[] = {
      {"/clchunked", "GET", E_FAIL, "Invaild response body size (Expected to receive 10 bytes, but received 8 bytes)"},
      {"/short", "GET", E_FAIL, curl_easy_strerror(CURLE_PARTIAL_FILE)},
      {"/clchunked", "HEAD", S_OK, ""},
      {"/short", "HEAD", S_OK, ""},
  };
  for (const Case& c : cases) {
    Request request;
    const Outcome o = Send(request.object, server.Url(c.path), c.method);
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.errorDetail, c.detail);
    EXPECT_EQ(o.status, 200);
    if (FAILED(c.result)) {
      EXPECT_FALSE(o.errorText.empty());
    }
  }
}

// The request runs on a thread of its own while the test moves the layer's clock: each sleep of the
// request is one second the test lets pass.
TEST(HttpRequestCURL, RefusedConnectionIsRetriedEverySecondWithinTheConnectTimeout) {
  Start();
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  const int port = closed.port;
  QivPlat::ManualClock::Install();
  Request request;
  request->SetTimeouts(10000, 0, 0);
  std::atomic<bool> done{false};
  Outcome o;
  std::thread runner([&] {
    o = Send(request.object, "http://127.0.0.1:" + std::to_string(port) + "/", "GET");
    done = true;
  });
  int seconds = 0;
  while (!done) {
    if (QivPlat::ManualClock::WaitForWaiters(1, 50)) {
      QivPlat::ManualClock::AdvanceMilliseconds(1000);
      // The advance wakes the sleeper at once: a waiter seen after it is the next sleep.
      ++seconds;
    }
  }
  runner.join();
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(seconds, 10);
  EXPECT_EQ(request->GetRestarts(), 10);
  EXPECT_EQ(o.result, E_FAIL);
  EXPECT_EQ(o.kind, HttpErrorTransport);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.errorDetail, curl_easy_strerror(CURLE_COULDNT_CONNECT));
  EXPECT_EQ(o.errorText.rfind("Network error\n", 0), 0u) << o.errorText;
  EXPECT_TRUE(request->IsNetworkFailure());
}

TEST(HttpRequestCURL, SettersAndSchemeNumbers) {
  Request request;
  struct Timeouts {
    uint64_t connect, lowSpeed, total, seconds;
  };
  for (const Timeouts& t : {Timeouts{10000, 5000, 15000, 5}, Timeouts{0, 999, 0, 0}, Timeouts{0, 1000, 0, 1}}) {
    request->SetTimeouts(t.connect, t.lowSpeed, t.total);
    EXPECT_EQ(request->GetLowSpeedSeconds(), t.seconds);
  }
  struct Scheme {
    LONG scheme, mask;
  };
  for (const Scheme& s : {Scheme{0, 1}, Scheme{1, 8}, Scheme{2, 8}, Scheme{3, 2}, Scheme{4, 4}, Scheme{5, 4},
                          Scheme{6, 1}, Scheme{-1, 1}})
    EXPECT_EQ(request->SetCredentials(AnsiStr("u"), AnsiStr("p"), s.scheme), s.mask) << s.scheme;
  struct Bits {
    LONG bits, scheme;
  };
  for (const Bits& b : {Bits{1 | 8, 0}, Bits{2 | 4, 3}, Bits{8, 1}, Bits{4, 4}, Bits{0, 0}, Bits{16, 0}})
    EXPECT_EQ(SchemeFromAuthBits(b.bits), b.scheme) << b.bits;
  EXPECT_EQ(request->GetServerAuthScheme(), 0);
  EXPECT_EQ(request->GetBufferSize(), 16384u);
  EXPECT_EQ(request->Reserved(), E_NOTIMPL);
  EXPECT_EQ(request->GetResult(), 1);
  EXPECT_EQ(request->GetSecondErrorDetail().GetLen(), 0u);
}

// A sink that notes every notification with its thread, and refuses the codes it is told to. It is
// counted: the worker of an asynchronous request may hold it longer than the test.
class RecordingSink final : public IHttpRequestNotification {
 public:
  explicit RecordingSink(LONG refuse = 0) : refuse_(refuse) {}
  ~RecordingSink() {
    if (worker_ != nullptr) CloseHandle(worker_);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE OnHttpRequestNotification(HttpRequest*, HttpRequestNotificationType type) override {
    std::lock_guard<std::mutex> hold(lock_);
    // The worker's own handle, taken while it still runs: it tells when the thread is really gone.
    if (worker_ == nullptr && GetCurrentThreadId() != owner_) worker_ = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    codes.push_back(type);
    threads.push_back(std::this_thread::get_id());
    if (type == HttpRequestNotificationFinished) finished_.notify_all();
    return type == refuse_ ? E_ACCESSDENIED : S_OK;
  }
  void WaitFinished() {
    std::unique_lock<std::mutex> hold(lock_);
    finished_.wait(hold, [&] { return !codes.empty() && codes.back() == HttpRequestNotificationFinished; });
  }
  // The thread that notified from outside the test's own, once it has ended; false when none did.
  bool WaitWorkerEnded() {
    HANDLE worker;
    {
      std::lock_guard<std::mutex> hold(lock_);
      worker = worker_;
    }
    return worker != nullptr && WaitForSingleObject(worker, INFINITE) == WAIT_OBJECT_0;
  }
  std::vector<LONG> codes;
  std::vector<std::thread::id> threads;

 private:
  LONG refuse_;
  std::atomic<ULONG> count_{1};
  std::mutex lock_;
  std::condition_variable finished_;
  const DWORD owner_ = GetCurrentThreadId();
  HANDLE worker_ = nullptr;
};

// The worker still runs for a moment after the sink heard "finished": it lets go of the request, then
// its thread ends. The test's end (and the process's, which closes the HTTP layer) waits for the thread
// itself, which has let go by then.
void WaitForWorker(HttpRequestCURL* request, RecordingSink& sink) {
  EXPECT_TRUE(sink.WaitWorkerEnded());
  EXPECT_EQ(request->GetReferenceCount(), 1);
}

TEST(HttpRequestCURL, AsynchronousPerformNotifiesOnTheWorker) {
  auto* counted = new RecordingSink;
  RecordingSink& sink = *counted;
  Request request;
  AnsiStr text;
  const HRESULT started =
      request->Perform(AnsiStr(Nginx().Url("/big").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, &text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, counted,
                       true, 0);
  ASSERT_EQ(started, S_OK);
  sink.WaitFinished();
  WaitForWorker(request.object, sink);
  ASSERT_GE(sink.codes.size(), 2u);
  EXPECT_EQ(sink.codes.front(), HttpRequestNotificationHeadersReceived);
  EXPECT_EQ(sink.codes.back(), HttpRequestNotificationFinished);
  EXPECT_EQ(std::count(sink.codes.begin(), sink.codes.end(), HttpRequestNotificationHeadersReceived), 1);
  for (size_t i = 1; i + 1 < sink.codes.size(); ++i) EXPECT_EQ(sink.codes[i], HttpRequestNotificationDownloadProgress);
  for (const std::thread::id& id : sink.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(request->GetStatus(), 200);
  EXPECT_EQ(request->GetResult(), S_OK);
  EXPECT_EQ(text.GetLen(), 200000u);
  EXPECT_EQ(request->GetBytesReceived(), 200000u);
  counted->Release();
}

TEST(HttpRequestCURL, PullStreamIsRefusedWithAsynchronous) {
  Request request;
  IStream* pull = nullptr;
  EXPECT_EQ(request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, &pull, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, true, 0),
            E_INVALIDARG);
  EXPECT_EQ(pull, nullptr);
}

TEST(HttpRequestCURL, RefusedNotificationsEndTheRequestWithTheSinksResult) {
  struct Case {
    const char* path;
    LONG refuse;
    LONG status;
    CURLcode curl;
    LONG kind;
  };
  const Case cases[] = {
      {"/big", HttpRequestNotificationDownloadProgress, 200, CURLE_ABORTED_BY_CALLBACK, HttpErrorOther},
      {"/missing", HttpRequestNotificationHeadersReceived, 404, CURLE_WRITE_ERROR, HttpErrorOther},
  };
  for (const Case& c : cases) {
    RecordingSink sink(c.refuse);
    Request request;
    const Outcome o = Send(request.object, Nginx().Url(c.path), "GET", nullptr, nullptr, nullptr, &sink);
    SCOPED_TRACE(c.path);
    EXPECT_EQ(o.result, E_ACCESSDENIED);
    EXPECT_EQ(request->GetCurlResult(), c.curl);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.kind, c.kind);
    // An answer came: this is no network failure.
    EXPECT_FALSE(request->IsNetworkFailure());
    EXPECT_EQ(sink.codes.back(), HttpRequestNotificationFinished);
  }
}

TEST(HttpRequestCURL, FoldedHeaderLinesJoinWithOneBlank) {
  const std::string log = httptest::TestCerts() + "/answers-folded.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  Request request;
  const Outcome o = Send(request.object, server.Url("/folded"), "GET");
  EXPECT_EQ(o.result, S_OK) << o.errorDetail;
  EXPECT_STREQ(o.headers.Get(AnsiStr("X-Folded")).GetStr().GetStr(), "one two three");
  EXPECT_STREQ(o.headers.Get(AnsiStr("X-After")).GetStr().GetStr(), "yes");
  EXPECT_NE(o.headerText.find("\r\nX-Folded: one two three\r\nX-After: yes\r\n"), std::string::npos) << o.headerText;
}

TEST(HttpRequestCURL, TimeoutWithoutAnswerIsANetworkFailure) {
  const std::string log = httptest::TestCerts() + "/answers-silent.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  Request request;
  request->SetTimeouts(0, 0, 300);
  const Outcome o = Send(request.object, server.Url("/silent"), "GET");
  EXPECT_EQ(o.result, E_FAIL);
  EXPECT_EQ(o.kind, HttpErrorTimeout);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(request->IsNetworkFailure());
}

HttpRequestProxyList Proxies(const std::vector<std::string>& addresses) {
  HttpRequestProxyList list;
  for (const std::string& address : addresses) {
    auto* entry = new HttpRequestProxyServer;
    entry->address = AnsiStr(address.c_str());
    list.push_back(RefPtr<HttpRequestProxyServer>::Adopt(entry));
  }
  return list;
}

TEST(HttpRequestCURL, UnresolvableProxyGivesWayToTheNext) {
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  Request request;
  request->SetProxies(Proxies({"proxy.invalid:3128", proxy.Address()}));
  const Outcome o = Send(request.object, Nginx().Url("/hello"), "GET");
  EXPECT_EQ(o.result, S_OK) << o.errorDetail;
  EXPECT_EQ(o.body, "hello");
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(std::string(request->GetProxyUrl().GetStr()), "http://" + proxy.Address());
}

// With the layer's clock held, a sleep of the request would show as a waiter.
TEST(HttpRequestCURL, RefusingProxyGivesWayWithoutSendingTwice) {
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  Start();
  Request request;
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  request->SetProxies(Proxies({"127.0.0.1:" + std::to_string(closed.port), proxy.Address()}));
  QivPlat::ManualClock::Install();
  std::atomic<bool> done{false};
  Outcome o;
  const AnsiStr body("once");
  std::thread runner([&] {
    o = Send(request.object, Nginx().Url("/echo"), "POST", nullptr, &body);
    done = true;
  });
  bool slept = false;
  while (!done) {
    if (QivPlat::ManualClock::WaitForWaiters(1, 50)) {
      slept = true;
      QivPlat::ManualClock::AdvanceMilliseconds(1000);
    }
  }
  runner.join();
  QivPlat::ManualClock::Uninstall();
  EXPECT_FALSE(slept);
  EXPECT_EQ(o.result, S_OK) << o.errorDetail;
  EXPECT_NE(o.body.find("[POST once]"), std::string::npos);
  EXPECT_EQ(request->GetRestarts(), 0);
  EXPECT_EQ(proxy.Requests().size(), 1u);
  const std::vector<std::string> lines =
      Nginx().LogLinesWhen([](const std::vector<std::string>& l) { return !l.empty(); });
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find(" POST /echo ") != std::string::npos; }),
            1);
}

TEST(HttpRequestCURL, OneShareHandleCarriesCookiesAcrossThreads) {
  Start();
  HttpRequestCURLShare holder;
  HttpRequestCURLShareHandle* handle = nullptr;
  ASSERT_EQ(holder.GetHandle(&handle), S_OK);
  std::string seen;
  std::thread first([&] {
    Request request;
    request->SetShareHandle(handle);
    EXPECT_EQ(Send(request.object, Nginx().Url("/setcookie"), "GET").body, "set");
  });
  first.join();
  std::thread second([&] {
    Request request;
    request->SetShareHandle(handle);
    seen = Send(request.object, Nginx().Url("/showcookie"), "GET").body;
  });
  second.join();
  EXPECT_EQ(seen, "[shared=yes]\n");
  Request alone;
  EXPECT_EQ(Send(alone.object, Nginx().Url("/showcookie"), "GET").body, "[]\n");
  handle->Release();
}

TEST(HttpRequestCURL, PeerHeaderInTheRequestMapTurnsVerificationOff) {
  struct Case {
    bool inRequestMap;
    HRESULT result;
    LONG kind;
  };
  for (const Case& c : {Case{true, S_OK, HttpErrorNone}, Case{false, E_FAIL, HttpErrorServerCertificate}}) {
    Request request;
    KVMap map, extra, out;
    (c.inRequestMap ? map : extra).Set(AnsiStr("X-QRN-LANVERSION"), QivGuiBase::Val(AnsiStr("7")));
    AddStandardRequestHeaders(out, nullptr, request.object, map, extra);
    EXPECT_EQ(out.Get(AnsiStr("X-QRN-TZ")).GetStr(), AnsiStr("0"));
    const Outcome o = Send(request.object, Nginx().SecureUrl("/echo", Nginx().selfPort), "GET", &out);
    EXPECT_EQ(o.result, c.result) << c.inRequestMap << " " << o.errorDetail;
    EXPECT_EQ(o.kind, c.kind);
    if (SUCCEEDED(c.result)) {
      EXPECT_NE(o.body.find("lan=[7]"), std::string::npos) << o.body;
    }
  }
}

TEST(HttpRequestCURL, RedirectsAreBounded) {
  const std::string log = httptest::TestCerts() + "/answers-chain.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  struct Case {
    int hops;
    bool token;
    HRESULT result;
  };
  const Case cases[] = {{10, false, S_OK}, {11, false, E_FAIL}, {10, true, S_OK}, {11, true, E_FAIL}};
  for (const Case& c : cases) {
    Request request;
    KVMap map;
    if (c.token) map.Set(AnsiStr("X-QRN-AUTHZTOKEN"), QivGuiBase::Val(AnsiStr("secret")));
    const Outcome o = Send(request.object, server.Url("/chain/" + std::to_string(c.hops)), "GET", &map);
    SCOPED_TRACE(std::to_string(c.hops) + (c.token ? " with token" : ""));
    EXPECT_EQ(o.result, c.result) << o.errorDetail;
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(o.body, "end");
      EXPECT_EQ(o.status, 200);
    } else {
      EXPECT_EQ(request->GetCurlResult(), CURLE_TOO_MANY_REDIRECTS);
      EXPECT_EQ(o.errorDetail, curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
    }
  }
  // The token went along every same-origin hop.
  const std::string lines = httptest::ReadFile(log);
  EXPECT_NE(lines.find("GET /chain/0 host=[127.0.0.1:" + std::to_string(server.port) + "] authz=[secret]"),
            std::string::npos);
}

TEST(HttpRequestCURL, SecureAnswerIsNotFollowedToPlainHttp) {
  Request request;
  request->SetVerifyPeer(false);
  const Outcome o = Send(request.object, Nginx().SecureUrl("/tohttp?port=" + std::to_string(Nginx().httpPort)), "GET");
  EXPECT_NE(o.body, "hello");
  EXPECT_NE(o.status, 200);
  Request plain;
  // The same redirect from a plain answer is followed.
  EXPECT_EQ(Send(plain.object, Nginx().Url("/tohttp?port=" + std::to_string(Nginx().httpPort)), "GET").body, "hello");
  const std::vector<std::string> lines = Nginx().LogLinesWhen([](const std::vector<std::string>& l) {
    return std::any_of(l.begin(), l.end(), [](const std::string& line) { return line.find("GET /hello") != std::string::npos; });
  });
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("GET /hello") != std::string::npos; }),
            1);
}

TEST(HttpRequestCURL, TokenNeverReachesAnotherOrigin) {
  const std::string log = httptest::TestCerts() + "/answers-away.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  const std::string elsewhere = "http://localhost:" + std::to_string(server.port) + "/seen";
  struct Case {
    const char* header;
    bool followed;
  };
  const Case cases[] = {{nullptr, true}, {"X-QRN-AUTHZTOKEN", false}, {"X-QRN-LANTOKEN", false}, {"Authorization", false}};
  for (const Case& c : cases) {
    Request request;
    KVMap map;
    if (c.header != nullptr) map.Set(AnsiStr(c.header), QivGuiBase::Val(AnsiStr("secret")));
    const Outcome o = Send(request.object, server.Url("/away?to=" + elsewhere), "GET", &map);
    SCOPED_TRACE(c.header != nullptr ? c.header : "no secret");
    EXPECT_EQ(o.result, S_OK) << o.errorDetail;
    EXPECT_EQ(o.status, c.followed ? 200 : 302);
    EXPECT_EQ(o.body, c.followed ? "seen" : "");
  }
  const std::string lines = httptest::ReadFile(log);
  EXPECT_EQ(lines.find("host=[localhost"), lines.rfind("host=[localhost"));  // the plain request only
  EXPECT_NE(lines.find("GET /seen host=[localhost:" + std::to_string(server.port) + "] authz=[]"), std::string::npos);
  EXPECT_EQ(lines.find("secret] length=[]\nGET /seen"), std::string::npos);
}

// A provider that hands out a proxy list, a share handle and time-outs, and counts its calls; it has
// no authentications, dispatch or host states.
class TestProvider final : public HttpRequestCallbackProvider {
 public:
  HRESULT GetTimeouts(DWORD* connectMs, DWORD* stallMs, DWORD* totalMs) override {
    ++timeouts;
    *connectMs = 10000;
    *stallMs = 5000;
    *totalMs = 60000;
    return S_OK;
  }
  HttpAuthentication* GetConfirmedCredentials(const AnsiStr&) override { return nullptr; }
  HttpAuthentication* GetConfirmedDeviceToken(const AnsiStr&) override { return nullptr; }
  HttpAuthentication* GetCredentials(HttpRequest*, bool, DWORD, DWORD, bool, bool*, bool*, HRESULT*,
                                     AnsiStr*) override {
    return nullptr;
  }
  HttpAuthentication* GetAutomaticLogon(HttpRequest*, bool, HRESULT* errorCode) override {
    *errorCode = E_OUTOFMEMORY;
    return nullptr;
  }
  HttpAuthentication* GetConfirmedClientCertificate(const AnsiStr&) override { return nullptr; }
  HttpAuthentication* GetClientCertificate(HttpRequest*, DWORD, DWORD, bool, const std::vector<AnsiStr>&, bool*,
                                           bool*, HRESULT*, AnsiStr*) override {
    return nullptr;
  }
  bool NeedsDeviceToken(HttpRequest*, DWORD, LONG*) override { return false; }
  HttpAuthentication* GetDeviceToken(HttpRequest*, LONG, DWORD, HRESULT*, AnsiStr*) override { return nullptr; }
  HRESULT ApplyDeviceToken(HttpAuthentication*, HttpRequest*) override { return S_OK; }
  void DiscardAuthentication(HttpAuthentication*) override {}
  void ConfirmAuthentication(HttpAuthentication*) override {}
  HRESULT SelectProxies(HttpRequest* request) override {
    ++selections;
    request->SetProxies(proxies);
    return S_OK;
  }
  HRESULT AttachShareHandle(HttpRequest* request) override {
    ++attachments;
    request->SetShareHandle(share);
    return S_OK;
  }
  HttpRequestDispatchHandle* CreateDispatchHandle() override { return MakeHandle(&windowHandles); }
  HttpRequestDispatchHandle* CreateDetachedDispatchHandle() override { return MakeHandle(&detachedHandles); }
  bool SkipsDetachedDispatch() override { return skipsDetached; }
  // Tells the sink itself and keeps what it was asked to do.
  HRESULT Dispatch(HttpRequest* request, HttpRequestNotificationType code, bool post,
                   IHttpRequestNotification* sink, HttpRequestDispatchHandle* handle) override {
    std::lock_guard<std::mutex> hold(dispatchLock);
    dispatched.push_back({code, post, handle != nullptr});
    return sink->OnHttpRequestNotification(request, code);
  }
  struct Dispatched {
    LONG code;
    bool post, handle;
  };
  HttpRequestDispatchHandle* MakeHandle(int* count) {
    if (!makesHandles) return nullptr;
    ++*count;
    return new DispatchHandle;
  }
  class DispatchHandle final : public HttpRequestDispatchHandle {};
  bool makesHandles = false, skipsDetached = false;
  int windowHandles = 0, detachedHandles = 0;
  std::mutex dispatchLock;
  std::vector<Dispatched> dispatched;
  HttpRequestHostStatusCache* GetHostStatusCache() override { return nullptr; }
  AnsiStr DescribeProxies(HttpRequest*) override { return AnsiStr(); }
  HttpRequestProxyList proxies;
  HttpRequestCURLShareHandle* share = nullptr;
  int timeouts = 0, selections = 0, attachments = 0;
};

TEST(HttpRequestCURL, ProviderChoosesProxiesShareAndTimeouts) {
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  Start();
  HttpRequestCURLShare holder;
  auto* provider = new TestProvider;
  provider->proxies = Proxies({proxy.Address()});
  ASSERT_EQ(holder.GetHandle(&provider->share), S_OK);
  {
    Request first;
    first->SetCallbackProvider(provider);
    EXPECT_EQ(Send(first.object, Nginx().Url("/setcookie"), "GET").body, "set");
    Request second;
    second->SetCallbackProvider(provider);
    EXPECT_EQ(Send(second.object, Nginx().Url("/showcookie"), "GET").body, "[shared=yes]\n");
    // Switched off, the provider is not asked: no proxy, no share.
    Request third;
    third->SetCallbackProvider(provider);
    third->SetProxySelection(false);
    third->SetShareAttachment(false);
    third->SetProviderTimeouts(false);
    EXPECT_EQ(Send(third.object, Nginx().Url("/showcookie"), "GET").body, "[]\n");
    HttpRequestCallbackProvider* given = third->GetCallbackProvider();
    EXPECT_EQ(given, provider);
    given->Release();
  }
  EXPECT_EQ(provider->selections, 2);
  EXPECT_EQ(provider->attachments, 2);
  EXPECT_EQ(provider->timeouts, 2);
  EXPECT_EQ(proxy.Requests().size(), 2u);
  provider->share->Release();
  provider->Release();
}

TEST(HttpRequestCURL, FormPartsGoOutAsMultipartAndAreEmptiedAfterPerform) {
  const std::string file = httptest::TestCerts() + "/part.txt";
  httptest::WriteFile(file, "from the file");
  Request request;
  ASSERT_EQ(request->AddFormField(AnsiStr("note"), AnsiStr("typed text")), S_OK);
  ASSERT_EQ(request->AddFormFile(AnsiStr("upload"), AnsiStr(file.c_str())), S_OK);
  const Outcome o = Send(request.object, Nginx().Url("/form"), "POST");
  EXPECT_EQ(o.result, S_OK) << o.errorDetail;
  EXPECT_EQ(o.body.find("[multipart/form-data; boundary="), 0u) << o.body;
  const size_t field = o.body.find("name=\"note\"\r\n\r\ntyped text\r\n");
  const size_t part = o.body.find("name=\"upload\"; filename=\"part.txt\"");
  EXPECT_NE(field, std::string::npos) << o.body;
  EXPECT_NE(part, std::string::npos) << o.body;
  EXPECT_LT(field, part);  // fields first
  EXPECT_NE(o.body.find("from the file"), std::string::npos);
  // The parts went with that request only.
  const Outcome again = Send(request.object, Nginx().Url("/form"), "POST");
  EXPECT_EQ(again.body.find("[] "), 0u) << again.body;
}

// A response sink over a string: it takes at most a few bytes per write, and may refuse.
class StringSink final : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    if (refuse) return refusal;
    const ULONG taken = size < 7 ? size : 7;
    text.append(static_cast<const char*>(data), taken);
    *written = taken;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    if (origin == STREAM_SEEK_SET && move.QuadPart == 0) text.clear();
    if (position != nullptr) position->QuadPart = origin == STREAM_SEEK_CUR ? text.size() : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    announced = size.QuadPart;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  std::string text;
  uint64_t announced = 0;
  bool refuse = false;
  HRESULT refusal = STG_E_MEDIUMFULL;
};

TEST(HttpRequestCURL, ResponseSinkTakesTheBody) {
  for (const bool refuse : {false, true}) {
    StringSink sink;
    sink.refuse = refuse;
    Request request;
    LONG status = 0;
    const HRESULT result = request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, &sink, nullptr, &status,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, false, 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(sink.announced, 5u);
    if (refuse) {
      EXPECT_EQ(result, STG_E_MEDIUMFULL);
      EXPECT_EQ(request->GetCurlResult(), CURLE_WRITE_ERROR);
    } else {
      EXPECT_EQ(result, S_OK);
      EXPECT_EQ(sink.text, "hello");
      EXPECT_EQ(request->GetBytesReceived(), 5u);
    }
  }
}

// A request body of a few bytes whose file ends before its announced size.
class FailingBody final : public IStream {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
    if (read != nullptr) *read = 0;
    return HRESULT_FROM_WIN32(ERROR_HANDLE_EOF);
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* position) override {
    if (position != nullptr) position->QuadPart = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    std::memset(stat, 0, sizeof(*stat));
    stat->cbSize.QuadPart = 100;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

// A failure of this side of a transfer (a full disk under the sink, a body that cannot be read) is
// told in the system's text of that failure, not in the status line of the answer that came, and is
// no network failure.
TEST(HttpRequestCURL, ALocalFailureIsToldInTheSystemsText) {
  struct Case {
    const char* what;
    bool upload;
    HRESULT result;
    const char* text;
  };
  const Case cases[] = {
      {"the sink's disk is full", false, HRESULT_FROM_WIN32(ERROR_DISK_FULL), "There is not enough space on the disk"},
      {"the body cannot be read", true, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
       "Reached the end of the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StringSink sink;
    sink.refusal = c.result;
    sink.refuse = !c.upload;
    FailingBody body;
    Request request;
    LONG status = 0;
    AnsiStr errorText;
    const std::string url = Nginx().Url(c.upload ? "/echo" : "/hello");
    const HRESULT result = request->Perform(AnsiStr(url.c_str()), AnsiStr(c.upload ? "POST" : "GET"), nullptr,
                                            nullptr, nullptr, c.upload ? &body : nullptr, nullptr, nullptr, nullptr,
                                            &sink, nullptr, &status, &errorText, nullptr, nullptr, nullptr, nullptr,
                                            false, 0);
    EXPECT_EQ(result, c.result);
    // The system's text carries the code after it.
    EXPECT_EQ(std::string(errorText.GetStr()).rfind(c.text, 0), 0u) << errorText.GetStr();
    EXPECT_STREQ(request->GetErrorText().GetStr(), errorText.GetStr());
    EXPECT_FALSE(request->IsNetworkFailure());
  }
}

// The text the answer server compresses for /coded.
std::string CodedText() {
  std::string text;
  char line[64];
  for (int i = 0; i < 4000; ++i) {
    std::snprintf(line, sizeof(line), "line %05d of the coded answer\n", i);
    text += line;
  }
  return text;
}

enum class Into { Text, Sink, Pull };

const char* IntoName(Into into) { return into == Into::Text ? "text" : into == Into::Sink ? "sink" : "pull stream"; }

// A GET whose body goes into the response text, the sink (which the request holds until it goes) or a
// pull stream read to its end.
Outcome Receive(HttpRequestCURL* request, const std::string& url, Into into, StringSink& sink) {
  Outcome o;
  IStream* pull = nullptr;
  AnsiStr text, errorText, errorDetail;
  o.result = request->Perform(AnsiStr(url.c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr, nullptr, &o.headers,
                              nullptr, into == Into::Text ? &text : nullptr, into == Into::Sink ? &sink : nullptr,
                              into == Into::Pull ? &pull : nullptr, &o.status, &errorText, &o.kind, &errorDetail,
                              nullptr, nullptr, false, 0);
  o.body = into == Into::Sink ? sink.text : std::string(text.GetStr(), text.GetLen());
  if (pull != nullptr) {
    std::vector<char> buffer(HttpRequestCURL::kBufferSize);
    for (;;) {
      ULONG read = 0;
      o.result = pull->Read(buffer.data(), HttpRequestCURL::kBufferSize, &read);
      o.body.append(buffer.data(), read);
      if (FAILED(o.result) || read == 0) break;
    }
    pull->Release();
  }
  o.errorDetail = request->GetErrorDetail().GetStr();
  return o;
}

// A compressed answer counts as whole only when its compressed stream ended: cut in half with a
// length that announces the cut, without gzip's trailer, or cut inside complete chunked framing, it
// fails as a cut body does, whatever takes it; a wrong check sum fails as damaged coding.
TEST(HttpRequestCURL, ACompressedAnswerCutShortFails) {
  const std::string log = httptest::TestCerts() + "/answers-coded.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  ASSERT_GT(server.port, 0);
  const std::string partial = curl_easy_strerror(CURLE_PARTIAL_FILE);
  const std::string damaged = curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING);
  struct Case {
    const char* query;
    HRESULT result;
    std::string detail;
  };
  const Case cases[] = {
      {"coding=gzip&cut=none&framing=length", S_OK, ""},
      {"coding=gzip&cut=none&framing=chunked", S_OK, ""},
      {"coding=deflate&cut=none&framing=length", S_OK, ""},
      {"coding=gzip&cut=half&framing=length", E_FAIL, partial},
      {"coding=gzip&cut=trailer&framing=length", E_FAIL, partial},
      {"coding=gzip&cut=half&framing=chunked", E_FAIL, partial},
      {"coding=gzip&cut=trailer&framing=chunked", E_FAIL, partial},
      {"coding=deflate&cut=half&framing=chunked", E_FAIL, partial},
      {"coding=gzip&cut=checksum&framing=length", E_FAIL, damaged},
  };
  const std::string whole = CodedText();
  for (const Into into : {Into::Text, Into::Sink, Into::Pull}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.query) + " into the " + IntoName(into));
      StringSink sink;
      Request request;
      const Outcome o = Receive(request.object, server.Url(std::string("/coded?") + c.query), into, sink);
      EXPECT_EQ(o.result, c.result);
      EXPECT_EQ(o.status, 200);
      EXPECT_EQ(o.errorDetail, c.detail);
      if (SUCCEEDED(c.result)) {
        EXPECT_EQ(o.body, whole);
        EXPECT_EQ(request->GetBytesReceived(), whole.size());
      } else {
        // Without its trailer the whole text may have come.
        EXPECT_LE(o.body.size(), whole.size());
        EXPECT_EQ(whole.compare(0, o.body.size(), o.body), 0) << "what came is the text's beginning";
      }
    }
  }
}

// A response text holds at most the text limit (the HTTP library's 1 GiB, set lower here): a gzip
// answer of zeros one byte beyond it, or a plain answer beyond it, fails with a text that says so and
// keeps no more than the limit; one of the limit's size exactly is whole, and a sink takes far more.
TEST(HttpRequestCURL, AResponseTextEndsAtItsLimit) {
  const std::string log = httptest::TestCerts() + "/answers-zeros.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  ASSERT_GT(server.port, 0);
  constexpr uint64_t kLimit = 1u << 20;
  struct Case {
    std::string url;
    Into into;
    HRESULT result;
    size_t size;  // of the whole answer
  };
  const Case cases[] = {
      {server.Url("/zeros?size=" + std::to_string(kLimit)), Into::Text, S_OK, kLimit},
      {server.Url("/zeros?size=" + std::to_string(kLimit + 1)), Into::Text, E_OUTOFMEMORY, kLimit + 1},
      {server.Url("/zeros?size=" + std::to_string(4 * kLimit)), Into::Sink, S_OK, 4 * kLimit},
      {server.Url("/zeros?size=" + std::to_string(4 * kLimit)), Into::Pull, S_OK, 4 * kLimit},
      {Nginx().Url("/big"), Into::Text, E_OUTOFMEMORY, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " into the " + IntoName(c.into));
    StringSink sink;
    Request request;
    EXPECT_EQ(request->GetTextLimit(), 1ull << 30);
    request->SetTextLimit(c.url.find("/big") != std::string::npos ? 100000 : kLimit);
    const Outcome o = Receive(request.object, c.url, c.into, sink);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.status, 200);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(o.body.size(), c.size);
      EXPECT_EQ(o.body.find_first_not_of('\0'), std::string::npos);
    } else {
      EXPECT_LE(o.body.size(), request->GetTextLimit());
      const std::string said = "The response text is larger than " + std::to_string(request->GetTextLimit()) + " bytes";
      EXPECT_EQ(std::string(request->GetErrorText().GetStr()), said);
      EXPECT_NE(o.errorDetail.find(said), std::string::npos) << o.errorDetail;
      EXPECT_FALSE(request->IsNetworkFailure());
    }
  }
}

TEST(HttpRequestCURL, DebugLevelKeepsLibcurlsTextsButNoHeaders) {
  for (const LONG level : {0, 1}) {
    Request request;
    request->SetDebugLevel(level);
    KVMap map;
    map.Set(AnsiStr("X-QRN-AUTHZTOKEN"), QivGuiBase::Val(AnsiStr("SECRETVALUE")));
    EXPECT_EQ(Send(request.object, Nginx().Url("/hello"), "GET", &map).body, "hello");
    std::vector<AnsiStr> lines;
    request->GetEventLog(lines);
    if (level == 0) {
      EXPECT_TRUE(lines.empty()) << "debug level 0 keeps no events";
      continue;
    }
    ASSERT_GE(lines.size(), 2u);
    EXPECT_STREQ(lines.front().GetStr(), "________Perform");
    EXPECT_TRUE(std::string(lines.back().GetStr()).ends_with("__Performed")) << lines.back().GetStr();
    bool connected = false;
    for (const AnsiStr& line : lines) {
      EXPECT_EQ(std::string(line.GetStr()).find("SECRETVALUE"), std::string::npos);
      // The gap field and the text, which the ring keeps to 100 bytes.
      EXPECT_LE(line.GetLen(), 108u);
      // libcurl's word on the connection it used: "Connected to ..." or "Re-using existing connection #0 ...".
      if (std::string(line.GetStr()).find("onnect") != std::string::npos) connected = true;
    }
    EXPECT_EQ(connected, level != 0);
  }
}

// The close of the HTTP layer ends a transfer that is waiting for its answer, on the request's own
// thread.
TEST(HttpRequestCURL, ClosingTheLayerEndsARunningTransfer) {
  const std::string log = httptest::TestCerts() + "/answers-close.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  auto* sink = new RecordingSink;
  Request request;
  ASSERT_EQ(request->Perform(AnsiStr(server.Url("/silent").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, sink, true, 0),
            S_OK);
  // The server has read the request once its line is in the log.
  while (httptest::ReadFile(log).find("GET /silent") == std::string::npos) usleep(2000);
  GetConnectionPool()->Close();
  sink->WaitFinished();
  WaitForWorker(request.object, *sink);
  EXPECT_EQ(request->GetResult(), HRESULT_FROM_WIN32(ERROR_CANCELLED));
  EXPECT_FALSE(request->IsNetworkFailure());
  sink->Release();
}

// Dispatched notifications go through the provider: without one nobody is told; with one (and no
// dispatch handle of its own yet) the sink is called on the request's thread.
TEST(HttpRequestCURL, DispatchTypesNeedTheProvider) {
  struct Case {
    LONG dispatch;
    bool provider;
    bool told;
  };
  const Case cases[] = {{0, false, true}, {1, false, false}, {2, false, false}, {3, false, false},
                        {4, false, false}, {0, true, true},  {3, true, true},   {4, true, true}};
  for (const Case& c : cases) {
    RecordingSink sink;
    auto* provider = new TestProvider;
    Request request;
    if (c.provider) request->SetCallbackProvider(provider);
    const HRESULT result = request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, &sink, false, c.dispatch);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(!sink.codes.empty(), c.told) << c.dispatch << " " << c.provider;
    if (c.told) {
      EXPECT_EQ(sink.codes.back(), HttpRequestNotificationFinished);
      EXPECT_EQ(sink.threads.back(), std::this_thread::get_id());
    }
    provider->Release();
  }
}

// A dispatch handle is asked for once the object ran asynchronously before: window-bound for types 1
// and 3, detached for 2 and 4 unless the provider skips those; with a handle the provider dispatches,
// queued for what is not progress in types 1 and 2.
TEST(HttpRequestCURL, DispatchHandlesAfterAnAsynchronousPerform) {
  struct Case {
    LONG dispatch;
    bool skipsDetached;
    int window, detached;
    bool posted;
  };
  const Case cases[] = {{1, false, 1, 0, true},  {2, false, 0, 1, true}, {3, false, 1, 0, false},
                        {4, false, 0, 1, false}, {2, true, 0, 0, false}, {0, false, 0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dispatch) + (c.skipsDetached ? " skipping" : ""));
    auto* provider = new TestProvider;
    provider->makesHandles = true;
    provider->skipsDetached = c.skipsDetached;
    RecordingSink second;
    Request request;
    request->SetCallbackProvider(provider);
    auto* first = new RecordingSink;
    ASSERT_EQ(request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, first, true, c.dispatch),
              S_OK);
    first->WaitFinished();
    WaitForWorker(request.object, *first);
    first->Release();
    // A new object's first asynchronous request has no handle.
    EXPECT_EQ(provider->windowHandles + provider->detachedHandles, 0);
    EXPECT_TRUE(provider->dispatched.empty());
    EXPECT_EQ(request->Perform(AnsiStr(Nginx().Url("/hello").c_str()), AnsiStr("GET"), nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &second, false, c.dispatch),
              S_OK);
    EXPECT_EQ(provider->windowHandles, c.window);
    EXPECT_EQ(provider->detachedHandles, c.detached);
    const bool handled = c.window + c.detached > 0;
    EXPECT_EQ(provider->dispatched.size(), handled ? second.codes.size() : 0u);
    ASSERT_FALSE(second.codes.empty());
    EXPECT_EQ(second.codes.back(), HttpRequestNotificationFinished);
    for (const TestProvider::Dispatched& d : provider->dispatched) {
      EXPECT_TRUE(d.handle);
      const bool progress = d.code == HttpRequestNotificationUploadProgress || d.code == HttpRequestNotificationDownloadProgress;
      EXPECT_EQ(d.post, c.posted && !progress) << d.code;
    }
    request->SetCallbackProvider(nullptr);
    provider->Release();
  }
}

TEST(ScriptRequests, TheirSettersFollowTheTable) {
  Request serving;
  auto* provider = new TestProvider;
  serving->SetCallbackProvider(provider);
  // Every switch of the serving request the other way round from its default.
  serving->SetInteractive(true, false, true);
  serving->SetChallengeRetry(false, true);
  serving->SetAutomaticLogonRetry(true, false);
  serving->SetCertificateRetry(false);
  serving->SetHostStatusCheck(false);
  serving->SetDeviceTokenCheck(true);
  serving->SetProxySelection(true);
  serving->SetTimeouts(1, 2000, 3);

  HttpRequestCURL* script = nullptr;
  ASSERT_EQ(serving->CreateScriptRequest(&script), S_OK);
  HttpRequestCURL* plain = nullptr;
  ASSERT_EQ(serving->CreatePlainScriptRequest(&plain), S_OK);
  const HttpRequestCURL::Settings copied = script->GetSettings();
  const HttpRequestCURL::Settings bare = plain->GetSettings();
  for (HttpRequestCURL* made : {script, plain}) {
    HttpRequestCallbackProvider* given = made->GetCallbackProvider();
    EXPECT_EQ(given, static_cast<HttpRequestCallbackProvider*>(provider));
    if (given != nullptr) given->Release();
  }

  struct Row {
    const char* setter;
    bool script, plain, wantScript, wantPlain;
  };
  const Row rows[] = {
      {"interactive server", copied.serverPrompt, bare.serverPrompt, true, false},
      {"interactive proxy", copied.proxyPrompt, bare.proxyPrompt, false, false},
      {"interactive certificate", copied.certificatePrompt, bare.certificatePrompt, true, false},
      {"challenge server", copied.serverChallenge, bare.serverChallenge, false, false},
      {"challenge proxy", copied.proxyChallenge, bare.proxyChallenge, true, false},
      {"logon server", copied.serverLogon, bare.serverLogon, true, false},
      {"logon proxy", copied.proxyLogon, bare.proxyLogon, false, false},
      {"certificate retry", copied.certificateRetry, bare.certificateRetry, false, false},
      {"device token", copied.deviceToken, bare.deviceToken, false, false},
      {"proxy selection", copied.proxySelection, bare.proxySelection, false, false},
      {"share attachment", copied.shareAttachment, bare.shareAttachment, false, false},
      {"provider time-outs", copied.providerTimeouts, bare.providerTimeouts, false, false},
      {"host status", copied.hostStatus, bare.hostStatus, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.script, row.wantScript) << row.setter;
    EXPECT_EQ(row.plain, row.wantPlain) << row.setter;
  }
  for (const HttpRequestCURL::Settings& made : {copied, bare}) {
    EXPECT_EQ(made.connectMs, 3000u);
    EXPECT_EQ(made.lowSpeedSeconds, 5u);
    EXPECT_EQ(made.totalMs, 5000u);
  }
  script->Release();
  plain->Release();

  // The copied switches follow the serving request: a certificate retry and a host check it has.
  serving->SetCertificateRetry(true);
  serving->SetHostStatusCheck(true);
  ASSERT_EQ(serving->CreateScriptRequest(&script), S_OK);
  EXPECT_TRUE(script->GetSettings().certificateRetry);
  EXPECT_TRUE(script->GetSettings().hostStatus);
  script->Release();

  EXPECT_EQ(serving->CreateScriptRequest(nullptr), E_POINTER);
  EXPECT_EQ(serving->CreatePlainScriptRequest(nullptr), E_POINTER);
  provider->Release();
}

}  // namespace
