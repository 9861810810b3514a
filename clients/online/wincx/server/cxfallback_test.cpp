// The fallback client of server requests against the loopback server: the pre-authentication round,
// the 304 rule, the login error id, the response file, the headers of server and peer requests.
#include "clients/online/wincx/server/cxfallback.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const AnsiStr kUser("fallbacktester");
// The constant of this name in cxfallback.cpp sits in an unnamed namespace and cannot be used
// here, so the two values must be kept equal.
constexpr HRESULT kOleBlank = static_cast<HRESULT>(0x80040007L);

// hr and status start with values that no test expects, so a call that leaves them unset shows up.
struct Outcome {
  HRESULT hr = E_UNEXPECTED;
  LONG status = -5;
  std::string error, response;
  KVMap responseHeaders;
};

// The flags of a call in their order.
struct Flags {
  // The order is that of the flags array in HttpFallbackCall, which HttpFallback reads by index.
  bool ignoreConflict = false, unshare = false, preAuthenticate = false, acceptNotModified = false,
       bodyAsText = false;
};

// Runs HttpFallback of a real user context against a scripted loopback server. server_ is built
// with the fixture object, so its address is known when SetUp creates the context and the
// transaction for it.
class FallbackClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    // The trace handler outlasts a single test, so lines kept from an earlier one are cleared, or
    // CountTraceLines would count them too.
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    url_ = AnsiStr(server_.Url("/").c_str());
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    app_ = APMRegisterApplication("Http Client", url_.GetStr(), "Http Client", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(url_, kUser), nullptr);
  }
  void TearDown() override {
    // The installed back end is global; left in place it would answer the requests of later tests.
    CX::SetFallbackBackEnd(nullptr);
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
  }

  // Makes one call and copies its results into an Outcome. No parent window is passed, and P$9 is
  // handed over each time although only unshare puts it in a header.
  Outcome Call(const char* method, const std::string& url, Flags flags = Flags(), KVMap headers = KVMap(),
               const std::string& body = "", const std::string& contentType = "", const std::string& file = "") {
    Outcome o;
    AnsiStr error, response;
    CX::HttpFallbackCall call{&error,
                              transaction_.get(),
                              method,
                              AnsiStr(url.c_str()),
                              AnsiStr(contentType.c_str()),
                              AnsiStr(body.c_str()),
                              AnsiStr(file.c_str()),
                              AnsiStr("P$9"),
                              {flags.ignoreConflict, flags.unshare, flags.preAuthenticate, flags.acceptNotModified,
                               flags.bodyAsText},
                              &headers,
                              &response,
                              &o.responseHeaders,
                              &o.status,
                              nullptr};
    o.hr = cx_->HttpFallback(call);
    o.error = error.GetStr();
    o.response = response.GetStr();
    return o;
  }

  // Answers by path. /protected refuses until the pre-authentication has been made, /loggedout is
  // a 200 that carries a login error id, and /answer pads its header value so that the trimming
  // can be seen.
  static std::string Script() {
    return R"({"answers": {
      "/protected": {"preauth": true, "body": "inside"},
      "/refused": {"status": 401, "reason": "Unauthorized"},
      "/loggedout": {"status": 200, "body": "x", "headers": {"X-QRN-ERRORID": "QOZ.1.1001.1.116758"}},
      "/unchanged": {"status": 304, "reason": "Not Modified"},
      "/answer": {"status": 201, "reason": "Created", "body": "made", "headers": {"X-Answer": "  padded  "}}
    }})";
  }

  cxtest::LoopbackServer server_{Script()};
  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
};

// Three requests are expected: the refused call, the GET of PreAuthenticate to the same address
// with its query, and the call repeated without QRN-PREAUTHENTICATE.
TEST_F(FallbackClientTest, AnAnswerOutside2xxIsFollowedByOnePreAuthenticationAndTheSecondAnswerCounts) {
  Flags flags;
  flags.preAuthenticate = true;
  const Outcome o = Call("GET", server_.Url("/protected?a=1"), flags);
  EXPECT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.response, "inside");
  const std::vector<cxtest::LoopbackRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/protected?a=1");
  EXPECT_FALSE(requests[0].Has("QRN-PREAUTHENTICATE"));
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].target, "/protected?a=1");
  EXPECT_EQ(requests[1].Header("QRN-PREAUTHENTICATE"), "1");
  EXPECT_EQ(requests[1].Header("X-QRN-NOCONTENT"), "true");
  EXPECT_EQ(requests[2].target, "/protected?a=1");
  EXPECT_FALSE(requests[2].Has("QRN-PREAUTHENTICATE"));
}

TEST_F(FallbackClientTest, WithoutPreAuthenticationA401FailsWithItsText) {
  const Outcome o = Call("GET", server_.Url("/refused"));
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 401);
  EXPECT_EQ(o.error, "HTTP status 401: \"Unauthorized\"");
  // One request shows that no pre-authentication is tried unless its flag is set.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// The server answers 200, but the error id in its header makes HttpFallback set 401, which then
// ends in the E_FAIL branch.
TEST_F(FallbackClientTest, TheLoginErrorIdOfA200Gives401AndFails) {
  const Outcome o = Call("GET", server_.Url("/loggedout"));
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 401);
  EXPECT_FALSE(o.error.empty());
}

// WinINet's cache gives a 304 with the kept body; libcurl never reads a 304's body, so the cached
// answer is a back end of the test. Without body (the real server) the call is blank.
QivOssHttpCli::IQIVHttpClient* CachedAnswer(QivOssHttpCli::_HttpClientType) {
  // Takes the place of a library back end below FallbackClient, so the rules of HttpFallback run
  // unchanged. Both ways of sending leave status 304 and the four bytes of "kept".
  class Cached final : public QivOssHttpCli::HttpClientBase {
   public:
    HRESULT Send() override {
      status_ = 304;
      statusText_ = AnsiStr("Not Modified");
      AppendBodyChunk("kept", 4);
      return S_OK;
    }
    HRESULT SendText(const char*) override { return Send(); }
    HRESULT GetLastErrorMessage(AnsiStr& message) override {
      message = AnsiStr("");
      return S_OK;
    }
  };
  return new Cached;
}

// Goes through both conditions: accepted without a body is blank, not accepted is E_FAIL, accepted
// with a body becomes 200, and a body that is not accepted fails again. status stays 304 in the
// failing cases.
TEST_F(FallbackClientTest, A304CountsAs200OnlyWithABodyAndWhenAccepted) {
  Flags accept;
  accept.acceptNotModified = true;
  Outcome o = Call("GET", server_.Url("/unchanged"), accept);
  EXPECT_EQ(o.hr, kOleBlank);
  EXPECT_EQ(o.status, 304);
  o = Call("GET", server_.Url("/unchanged"));
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 304);
  // From here on Start gets its back end from CachedAnswer, which answers without asking server_.
  CX::SetFallbackBackEnd(&CachedAnswer);
  o = Call("PROPFIND", server_.Url("/unchanged"), accept);
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.status, 200);
  EXPECT_EQ(o.response, "kept");
  EXPECT_EQ(cxtest::CountTraceLines("Saw unmodified [PROPFIND] response while cURL is off"), 1u);
  // The shorter text also matches the line counted above, so 1 here means that the two earlier
  // calls traced no such line.
  EXPECT_EQ(cxtest::CountTraceLines("Saw unmodified"), 1u);
  o = Call("GET", server_.Url("/unchanged"));
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 304);
}

TEST_F(FallbackClientTest, AServerRequestCarriesTheStandardLoginAndCallHeaders) {
  Flags flags;
  // bodyAsText is needed for the body to be sent, and unshare for X-QRN-PARENT.
  flags.ignoreConflict = flags.unshare = flags.bodyAsText = true;
  KVMap headers;
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("kept")));
  const Outcome o = Call("POST", server_.Url("/answer"), flags, headers, "a=1&b=2", "application/x-www-form-urlencoded");
  EXPECT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.status, 201);
  EXPECT_EQ(o.response, "made");
  EXPECT_STREQ(o.responseHeaders.Get(AnsiStr("X-Answer")).GetStr().GetStr(), "padded");
  const std::vector<cxtest::LoopbackRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const cxtest::LoopbackRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, "a=1&b=2");
  EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.Header("X-QRN-TZ"), "0");
  EXPECT_EQ(r.Header("X-Mine"), "kept");
  EXPECT_EQ(r.Header("X-QRN-IGNORECONFLICT"), "true");
  EXPECT_EQ(r.Header("X-QRN-UNSHARE"), "true");
  EXPECT_EQ(r.Header("X-QRN-PARENT"), "P$9");
  EXPECT_EQ(r.Header("X-QRN-USEFBAUTH"), "noredirect");
  EXPECT_NE(r.Header("User-Agent").find("QivTest/1.0"), std::string::npos) << r.Header("User-Agent");
  EXPECT_EQ(r.Header("x-apm-telemetry-context").size(), 24u);
  // Without the body flag nothing is sent.
  const Outcome bare = Call("POST", server_.Url("/answer"), Flags(), KVMap(), "unsent");
  EXPECT_EQ(bare.hr, S_OK);
  // The list of requests grows over the calls, so index 1 is the second POST.
  EXPECT_EQ(server_.Requests().at(1).body, "");
}

TEST_F(FallbackClientTest, A2xxBodyGoesIntoTheResponseFileWhenOneIsNamed) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char folder[] = "/tmp/qiv_fallback_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/answer.txt";
  const Outcome o = Call("GET", server_.Url("/answer"), Flags(), KVMap(), "", "", path);
  EXPECT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.response, "");
  EXPECT_EQ(httptest::ReadFile(path), "made");
  // rmdir removes only an empty folder, so the file goes first.
  unlink(path.c_str());
  rmdir(folder);
}

// A peer client's request goes straight to the peer over libcurl: the proxy that the environment
// names (libcurl's default) sees nothing, and the server's own headers stay away.
TEST_F(FallbackClientTest, APeerRequestGoesDirectWithoutTheServersHeaders) {
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  const std::string address = "http://" + proxy.Address();
  setenv("http_proxy", address.c_str(), 1);
  setenv("https_proxy", address.c_str(), 1);
  // Either variable could exempt the loopback address from the proxy, and the plain client below
  // would then miss it as well.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  KVMap headers;
  headers.Set(AnsiStr("X-QRN-LANVERSION"), Val(AnsiStr("3")));
  const Outcome o = Call("GET", server_.Url("/peer"), Flags(), headers);
  // The same environment takes a plain libcurl client through the proxy.
  QivOssHttpCli::HttpClient plain;
  // The control: the same back end type without SetProxy. If it did not pass through the proxy,
  // the direct way of the peer request would prove nothing.
  ASSERT_EQ(plain.Init(QivOssHttpCli::HttpClientLibCurlReuse), S_OK);
  ASSERT_EQ(plain.Open(AnsiStr("GET"), AnsiStr(server_.Url("/proxied").c_str())), S_OK);
  EXPECT_EQ(plain.Send(), S_OK);
  // The environment is shared by the whole process, so later tests would otherwise use the proxy.
  unsetenv("http_proxy");
  unsetenv("https_proxy");
  EXPECT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.response, "seen");
  const std::vector<cxtest::LoopbackRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/peer");
  EXPECT_EQ(requests[0].Header("X-QRN-LANVERSION"), "3");
  // PrepareHttpClient returns from the peer branch before the headers meant for the server are
  // added.
  EXPECT_FALSE(requests[0].Has("X-QRN-TZ"));
  EXPECT_FALSE(requests[0].Has("X-QRN-USEFBAUTH"));
  EXPECT_FALSE(requests[0].Has("x-apm-telemetry-context"));
  EXPECT_FALSE(requests[0].Has("QrnMAC"));
  // Both requests reached the server, yet the proxy saw just one, that of the plain client.
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(FallbackClientTest, AFailedPreAuthenticationEndsTheCallWithItsText) {
  // Needs a server of its own, since here the pre-authentication is refused too: 401 for the call,
  // then 403.
  cxtest::LoopbackServer refusing(R"({"answers": {"/p": {"status": 401, "reason": "Unauthorized"}},
                                             "preauthenticate": {"status": 403, "reason": "Forbidden"}})");
  Flags flags;
  flags.preAuthenticate = true;
  const Outcome o = Call("GET", refusing.Url("/p"), flags);
  EXPECT_EQ(o.hr, E_FAIL);
  // The text names the 403 and not the 401, because HttpFallback keeps an error that
  // PreAuthenticate has set.
  EXPECT_EQ(o.error, "HTTP status 403: \"Forbidden\"");
  // The call, the pre-authentication, and no second attempt.
  EXPECT_EQ(refusing.Requests().size(), 2u);
}

}  // namespace
