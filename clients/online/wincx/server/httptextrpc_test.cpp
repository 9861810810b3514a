// The text call against the loopback server: the fields each outcome fills.
#include "clients/online/wincx/server/httptextrpc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/session/connectionpool.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/options/clientoptions.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/online/wincx/testing/loopback.h"
#include "clients/online/wincx/testing/nativepeers.h"

namespace {

using QivGuiBase::AnsiStr;

constexpr HRESULT kTypeInvalidState = static_cast<HRESULT>(0x8002802EL);
constexpr HRESULT kOleBlank = static_cast<HRESULT>(0x80040007L);
const std::string kAnswerScript = QIV_SOURCE_DIR "/clients/common/http/request/testing/answer_server.py";

class TextCall : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
  }
};

TEST_F(TextCall, AnswersFillStatusTextAndHeaders) {
  cxtest::LoopbackServer server(R"({"answers": {"/missing": {"status": 404, "reason": "Not Found", "body": "gone"},
                                               "/empty": {"status": 204, "reason": "No Content"},
                                               "/hello": {"status": 200, "body": "hi", "headers": {"X-Mine": "kept"}}}})");
  struct Case {
    const char* path;
    HRESULT result;
    LONG status;
    const char* text;
    const char* errorText;
  } const cases[] = {
      {"/missing", kTypeInvalidState, 404, "gone", "HTTP 404 [Not Found]"},
      {"/empty", S_OK, 204, "", ""},
      {"/hello", S_OK, 200, "hi", ""},
  };
  for (const Case& c : cases) {
    CX::HttpInvocation call;
    ASSERT_NE(call.request, nullptr);
    call.Call(server.Url(c.path).c_str(), "GET", nullptr);
    EXPECT_EQ(call.result, c.result) << c.path;
    EXPECT_EQ(call.status, c.status) << c.path;
    EXPECT_STREQ(call.responseText.GetStr(), c.text) << c.path;
    EXPECT_STREQ(call.errorText.GetStr(), c.errorText) << c.path;
    EXPECT_EQ(call.errorNumber, -1) << c.path;
  }
  CX::HttpInvocation call;
  call.Call(server.Url("/hello").c_str(), "GET", nullptr);
  EXPECT_STREQ(call.responseHeaders.Get(AnsiStr("X-Mine")).GetStr().GetStr(), "kept");
}

// Short time-outs of their own in place of the provider's: 10 s to connect, the stall time given, no
// total limit.
TEST_F(TextCall, TheStallTimeReplacesTheProvidersTimeouts) {
  CX::HttpInvocation call;
  ASSERT_NE(call.request, nullptr);
  auto* request = static_cast<CXHttp::HttpRequestCURL*>(call.request);
  request->SetTimeouts(1, 2000, 3);
  EXPECT_EQ(&call.SetStallTime(5000), &call) << "for chaining";
  const CXHttp::HttpRequestCURL::Settings settings = request->GetSettings();
  EXPECT_EQ(settings.connectMs, 10000u);
  EXPECT_EQ(settings.lowSpeedSeconds, 5u);
  EXPECT_EQ(settings.totalMs, 0u);
  EXPECT_FALSE(settings.providerTimeouts);
  // Without a request nothing happens.
  CX::HttpInvocation none(nullptr);
  EXPECT_EQ(&none.SetStallTime(5000), &none);
}

TEST_F(TextCall, AConfiguredUserGoesOutAsBasicCredentialsOverHttps) {
  cxtest::LoopbackServer server("", true);
  CX::HttpInvocation call;
  call.Configure(AnsiStr("alice"), AnsiStr("wonderland"));
  const CXHttp::HttpRequestCURL::Settings settings = static_cast<CXHttp::HttpRequestCURL*>(call.request)->GetSettings();
  EXPECT_FALSE(settings.serverChallenge);
  EXPECT_TRUE(settings.proxyChallenge);
  EXPECT_TRUE(settings.certificateRetry);
  EXPECT_FALSE(settings.deviceToken);
  EXPECT_FALSE(settings.shareAttachment);
  call.request->SetVerifyPeer(false);
  call.requestBody = AnsiStr("ping");
  call.Call(server.Url("/text").c_str(), "POST", "probe");
  EXPECT_EQ(call.result, S_OK) << call.request->GetErrorDetail().GetStr();
  EXPECT_EQ(call.status, 200);
  EXPECT_STREQ(call.responseText.GetStr(), "seen");
  const std::vector<cxtest::LoopbackRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "ping");
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic YWxpY2U6d29uZGVybGFuZA==");
  EXPECT_EQ(cxtest::CountTraceLines("|probe|POST    |" + server.Url("/text") + "|"), 1u);
}

TEST_F(TextCall, AClosedPortIsNoNetworkConnectionWithoutText) {
  CX::HttpInvocation call;
  call.request->SetProviderTimeouts(false);
  call.request->SetTimeouts(1500, 0, 0);
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  call.Call(("http://127.0.0.1:" + std::to_string(closed.port) + "/x").c_str(), "GET", nullptr);
  EXPECT_TRUE(FAILED(call.result));
  EXPECT_EQ(call.status, 900);
  EXPECT_EQ(call.errorNumber, CX::HttpInvocation::kNoNetworkText);
  EXPECT_STREQ(call.errorText.GetStr(), "");
}

TEST_F(TextCall, ACancelledCallKeepsNoErrorNumberAndGivesTheDetail) {
  char folder[] = "/tmp/qiv_textcall_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string log = std::string(folder) + "/answers.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  // The closer also gives up once the call has ended: a call that never reached the server (a pool
  // closed by an earlier case of the same process) must fail the test, not hang it.
  std::atomic<bool> ended{false};
  std::thread closer([&] {
    while (!ended.load() && httptest::ReadFile(log).find("GET /silent") == std::string::npos) usleep(2000);
    CXCommon::AbortHttpActivity();
  });
  CX::HttpInvocation call;
  call.Call(server.Url("/silent").c_str(), "GET", nullptr);
  ended.store(true);
  closer.join();
  EXPECT_NE(httptest::ReadFile(log).find("GET /silent"), std::string::npos);
  EXPECT_EQ(call.result, CX::kHttpCancelled);
  EXPECT_EQ(call.status, 900);
  EXPECT_EQ(call.errorNumber, -1);
  EXPECT_STREQ(call.errorText.GetStr(), call.request->GetErrorDetail().GetStr());
  unlink(log.c_str());
  rmdir(folder);
}

TEST_F(TextCall, AnEmptyUrlOrMethodIsBlankWithoutRequestAndTracedFirstWhenTagged) {
  cxtest::LoopbackServer server;
  struct Case {
    const char* url;
    const char* method;
    const char* tag;
    size_t traced;
  } const cases[] = {{"", "GET", "probe", 1}, {"x", "", "probe", 1}, {"", "GET", nullptr, 0}};
  for (const Case& c : cases) {
    cxtest::ClearTraceLines();
    CX::HttpInvocation call;
    call.status = 77;
    call.Call(c.url, c.method, c.tag);
    EXPECT_EQ(call.result, kOleBlank);
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.errorNumber, -1);
    const std::string line = std::string("|probe|") + c.method + std::string(8 - strlen(c.method), ' ') + "|" + c.url + "|";
    EXPECT_EQ(cxtest::CountTraceLines(line), c.traced) << line;
  }
  CX::HttpInvocation call;
  call.Call(nullptr, "GET", "probe");
  EXPECT_EQ(call.result, E_POINTER);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TextCall, AFileBodyArrivesByteForByteAndAMissingFileSendsNothing) {
  cxtest::LoopbackServer server;
  char folder[] = "/tmp/qiv_textcall_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/body.bin";
  std::string bytes;
  for (int round = 0; round < 300; ++round)
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  httptest::WriteFile(path, bytes);
  CX::HttpInvocation call;
  call.requestBody = AnsiStr("not this");
  call.Invoke(QivGuiBase::File(path.c_str()), server.Url("/upload").c_str(), "PUT", nullptr);
  EXPECT_EQ(call.result, S_OK);
  EXPECT_EQ(call.status, 200);
  std::vector<cxtest::LoopbackRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_TRUE(requests[0].body == bytes);

  CX::HttpInvocation missing;
  missing.Invoke(QivGuiBase::File((std::string(folder) + "/none.bin").c_str()), server.Url("/upload").c_str(), "PUT",
                 nullptr);
  EXPECT_EQ(missing.result, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.status, 900);
  EXPECT_EQ(server.Requests().size(), 1u);
  unlink(path.c_str());
  rmdir(folder);
}

}  // namespace
