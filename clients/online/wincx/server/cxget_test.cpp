// The server GET of the user context against nginx and scripted answers: statuses and their error
// texts, the events of "KRO HttpIO", the monitoring headers, the time-outs, the way without libcurl;
// and the error texts of the fallback client.
#include "clients/online/wincx/transfers/cxhttp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/session/connectionpool.h"
#include "clients/common/http/request/provider/httplayer.h"
#include "clients/common/http/request/engine/httprequestcurl.h"
#include "clients/common/http/request/streams/bodystreams.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/online/wincx/testing/nativepeers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/urlmon.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

const AnsiStr kUser("httptester");
const std::string kAnswerScript = QIV_SOURCE_DIR "/clients/common/http/request/testing/answer_server.py";
const char* const kMark = "AAECAwQFBgcICQoLDA0ODw==";

const char* const kLocations =
    "location = /echo { default_type text/plain; "
    "return 200 'ctx=[$http_x_apm_telemetry_context] tz=[$http_x_qrn_tz] mine=[$http_x_mine]'; }\n"
    "location = /mark { add_header x-apm-telemetry-syncmark 'AAECAwQFBgcICQoLDA0ODw==' always; return 204; }\n"
    "location = /empty { return 204; }\n"
    "location = /login { default_type text/plain; "
    "return 200 'fb=[$http_x_qrn_usefbauth] auth=[$http_authorization]'; }\n";

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(kLocations);
  return server;
}

class ContextGet : public ::testing::Test {
 protected:
  void SetUp() override {
    static const HRESULT layer = [] {
      CXCommon::SetHttpLayer(CXHttp::GetHttpLayer());
      return CXCommon::HttpInitialize(AnsiStr("QivTest/1.0"));
    }();
    ASSERT_EQ(layer, S_OK);
    CXCommon::GetNativeClientOptions()->Update(QivGuiBase::Array<Val>());
    url_ = AnsiStr(Nginx().Url("/").c_str());
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
    cx_ = CX::QrnUserContext::Create(url_, kUser);
    ASSERT_NE(cx_, nullptr);
    app_ = APMRegisterApplication("Http Client", url_.GetStr(), "Http Client", "CX", 0);
    transaction_ = std::make_unique<Monitoring::MonTransaction>(app_, KroBase::WsContext(url_, kUser), nullptr);
  }
  void TearDown() override {
    transaction_.reset();
    if (cx_ != nullptr) cx_->Release();
    CX::SetContextPeers(nullptr);
    KroBase::GetCXRegistry(url_, kUser).RemoveKey();
  }

  struct Outcome {
    HRESULT hr;
    LONG status;
    std::string error, response;
    KVMap responseHeaders;
  };
  Outcome Get(const std::string& url, KVMap headers = KVMap(), DWORD connectMs = 10000, DWORD totalMs = 0) {
    Outcome o{};
    AnsiStr error, response;
    o.status = -5;
    o.hr = cx_->HttpGet(error, *transaction_, AnsiStr(url.c_str()), headers, response, o.responseHeaders, o.status,
                        nullptr, connectMs, 670000, totalMs);
    o.error = error.GetStr();
    o.response = response.GetStr();
    return o;
  }

  // The records of the application's ring, and of them the events of "KRO HttpIO" as
  // "event,level,flags,text".
  std::vector<std::string> Records() {
    std::vector<std::string> records;
    Monitoring::ApmAgent::Instance().WithApplication(
        app_, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
    return records;
  }
  std::vector<std::string> Events() {
    std::vector<std::string> events;
    const std::string module = std::to_string(CX::HttpIOModule()) + ",";
    for (const std::string& record : Records()) {
      size_t p = 0;
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      const std::string tail = record.substr(p);
      if (tail.rfind(module, 0) != 0) continue;
      // "event,level,flags,TEXT" with the text as a JSON string.
      std::string event = tail.substr(module.size());
      size_t quote = event.find('"');
      if (quote != std::string::npos && event.size() >= quote + 2) {
        std::string text;
        for (size_t i = quote + 1; i + 1 < event.size(); ++i) {
          if (event[i] == '\\' && i + 2 < event.size()) ++i;
          text += event[i];
        }
        event = event.substr(0, quote) + text;
      }
      events.push_back(event);
    }
    return events;
  }

  AnsiStr url_;
  CX::QrnUserContext* cx_ = nullptr;
  uint32_t app_ = 0;
  std::unique_ptr<Monitoring::MonTransaction> transaction_;
};

TEST_F(ContextGet, ANotFoundGivesTheStatusWithItsQuotedReasonAndAnErrorEvent) {
  const Outcome o = Get(Nginx().Url("/missing/file?q=1"));
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, 404);
  EXPECT_EQ(o.error, "HTTP status 404: \"Not Found\"");
  const std::vector<std::string> expected = {"3151,0,5,/missing/file", "3151,0,2,404",
                                             "3151,0,16,HTTP status 404: \"Not Found\""};
  EXPECT_EQ(Events(), expected);
}

TEST_F(ContextGet, ScriptedStatusesGiveTheirTexts) {
  httptest::ScriptServer server(kAnswerScript, {});
  const struct {
    const char* path;
    HRESULT hr;
    LONG status;
    const char* error;
  } cases[] = {
      {"/answer?status=500&reason=OK", E_FAIL, 500, "HTTP status 500"},
      {"/answer?status=500&reason=ok", E_FAIL, 500, "HTTP status 500"},
      {"/answer?status=409&reason=Conflict&header=X-QRN-ERRORDETAIL:Bad%2520thing.", E_FAIL, 409, "Bad thing"},
      {"/answer?status=409&reason=Conflict&header=x-qrn-errordetail:Lower%2520case", E_FAIL, 409, "Lower case"},
      {"/answer?status=409&reason=Conflict&header=X-QRN-ERRORDETAIL:%2520!", E_FAIL, 409,
       "HTTP status 409: \"Conflict\""},
      {"/answer?status=299&reason=Odd", S_OK, 299, ""},
      {"/answer?status=1000&reason=Big", E_FAIL, 900, ""},
  };
  for (const auto& c : cases) {
    const Outcome o = Get(server.Url(c.path));
    EXPECT_EQ(o.hr, c.hr) << c.path;
    EXPECT_EQ(o.status, c.status) << c.path;
    if (c.status != 900) {
      EXPECT_EQ(o.error, c.error) << c.path;
    } else {
      // No usable status: the engine's own text, never empty.
      EXPECT_FALSE(o.error.empty()) << c.path;
    }
  }
}

TEST_F(ContextGet, ANoContentAnswerSucceedsWithThePlainEventOfTheQuery) {
  Outcome o = Get(Nginx().Url("/empty?a=1&b=2"));
  EXPECT_EQ(o.hr, S_OK);
  EXPECT_EQ(o.status, 204);
  EXPECT_EQ(o.error, "");
  o = Get(Nginx().Url("/empty"));
  EXPECT_EQ(o.hr, S_OK);
  const std::vector<std::string> expected = {"3151,0,5,/empty", "3151,0,2,204", "3151,0,0,a=1&b=2",
                                             "3151,0,5,/empty", "3151,0,2,204", "3151,0,0,"};
  EXPECT_EQ(Events(), expected);
}

TEST_F(ContextGet, TheRequestCarriesTheStandardHeadersAndTheServersSyncMarkIsJoined) {
  KVMap headers;
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("kept")));
  const Outcome o = Get(Nginx().Url("/echo"), headers);
  ASSERT_EQ(o.hr, S_OK) << o.error;
  // A fork of the transaction: 24 Base64 characters.
  ASSERT_EQ(o.response.size(), std::string("ctx=[] tz=[0] mine=[kept]").size() + 24) << o.response;
  EXPECT_EQ(o.response.substr(0, 5), "ctx=[");
  EXPECT_EQ(o.response.substr(29), "] tz=[0] mine=[kept]");
  const auto joined = [&] {
    const std::vector<std::string> records = Records();
    return std::count_if(records.begin(), records.end(), [](const std::string& r) { return r.rfind("16,", 0) == 0; });
  };
  const auto before = joined();
  const Outcome m = Get(Nginx().Url("/mark"));
  ASSERT_EQ(m.hr, S_OK);
  EXPECT_EQ(joined(), before + 1);
  bool found = false;
  for (const std::string& r : Records())
    if (r.rfind("16,", 0) == 0 && r.find(std::string("\"") + kMark + "\"") != std::string::npos) found = true;
  EXPECT_TRUE(found);
}

TEST_F(ContextGet, AClosedPortIsNoNetworkConnectionWithoutStatus) {
  httptest::ReservedPort closed;  // nobody listens on it, and nobody takes it meanwhile
  const int port = closed.port;
  const Outcome o = Get("http://127.0.0.1:" + std::to_string(port) + "/x", KVMap(), 1500);
  EXPECT_TRUE(FAILED(o.hr));
  EXPECT_EQ(o.status, 900);
  EXPECT_EQ(o.error, "No network connection");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1], "3151,0,2,0");
  EXPECT_EQ(events[2], "3151,0,16,No network connection");
}

TEST_F(ContextGet, ACancelledRequestIsNeverANetworkFailure) {
  const std::string log = httptest::TestCerts() + "/answers-cx-cancel.log";
  unlink(log.c_str());
  httptest::ScriptServer server(kAnswerScript, {log});
  std::thread closer([&] {
    while (httptest::ReadFile(log).find("GET /silent") == std::string::npos) usleep(2000);
    CXHttp::GetConnectionPool()->Close();
  });
  const Outcome o = Get(server.Url("/silent"));
  closer.join();
  EXPECT_EQ(o.hr, CX::kHttpCancelled);
  EXPECT_EQ(o.status, 900);
  EXPECT_NE(o.error, "No network connection");
  EXPECT_FALSE(o.error.empty());
}

TEST_F(ContextGet, TheGivenTotalTimeOutReplacesTheProvidersNone) {
  httptest::ScriptServer server(kAnswerScript, {});
  // The provider's stall time is 670 s and it has no total limit: only the given limit ends this.
  const Outcome o = Get(server.Url("/silent"), KVMap(), 10000, 1000);
  EXPECT_TRUE(FAILED(o.hr));
  EXPECT_NE(o.hr, CX::kHttpCancelled);
  EXPECT_EQ(o.status, 900);
}

TEST_F(ContextGet, WithoutLibcurlOnlyTheCurlOffEventIsFiredAndTheFallbackClientCarriesTheRequest) {
  ASSERT_TRUE(CXCommon::GetNativeClientOptions()->IsCurlAutodetect());
  CXCommon::WriteHttpCurlWorking(false, KroBase::GetCXRegistry(url_, kUser));
  KVMap headers;
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("kept")));
  AnsiStr error, response;
  KVMap responseHeaders;
  LONG status = 0;
  const std::string url = Nginx().Url("/echo?x=1");
  const HRESULT hr = cx_->HttpGet(error, *transaction_, AnsiStr(url.c_str()), headers, response, responseHeaders, status,
                                  nullptr, 10000, 670000, 0);
  EXPECT_EQ(hr, S_OK) << error.GetStr();
  EXPECT_EQ(status, 200);
  // The fallback client sends the same standard and monitoring headers.
  const std::string text = response.GetStr();
  EXPECT_EQ(text.rfind("ctx=[", 0), 0u) << text;
  EXPECT_NE(text.find("] tz=[0] mine=[kept]"), std::string::npos) << text;
  EXPECT_EQ(Events(), std::vector<std::string>{"3998,0,8," + url});
  // With the working state back, the engine carries it again.
  CXCommon::WriteHttpCurlWorking(true, KroBase::GetCXRegistry(url_, kUser));
  EXPECT_EQ(Get(Nginx().Url("/empty")).hr, S_OK);
  EXPECT_EQ(Events().size(), 4u);
}

TEST_F(ContextGet, TheSyncSidesGetIsTheContextsGet) {
  CX::IHttpSync* sync = static_cast<CX::IUserContextMain*>(cx_)->GetHttpSync();
  ASSERT_NE(sync, nullptr);
  KVMap headers, responseHeaders;
  AnsiStr error, response;
  LONG status = 0;
  EXPECT_EQ(sync->HttpGet(error, *transaction_, AnsiStr(Nginx().Url("/echo").c_str()), headers, response,
                          responseHeaders, status),
            S_OK);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(std::string(response.GetStr()).rfind("ctx=[", 0), 0u);
}

// The context's login state gives the login lines of every request. Over plain http they are only
// the redirect switch, even with both Basic options set.
TEST_F(ContextGet, TheLoginStatesHeaderLinesReachTheServer) {
  setenv("httpusername", "alice", 1);
  setenv("httppassword", "wonderland", 1);
  KVMap headers;
  const Outcome o = Get(Nginx().Url("/login?seen=1"), headers);
  unsetenv("httpusername");
  unsetenv("httppassword");
  ASSERT_EQ(o.hr, S_OK) << o.error;
  EXPECT_EQ(o.response, "fb=[noredirect] auth=[]");
  const std::vector<std::string> lines = Nginx().LogLinesWhen([](const std::vector<std::string>& l) {
    return std::any_of(l.begin(), l.end(), [](const std::string& x) { return x.find("/login?seen=1") != std::string::npos; });
  });
  const auto line = std::find_if(lines.begin(), lines.end(),
                                 [](const std::string& x) { return x.find("/login?seen=1") != std::string::npos; });
  ASSERT_NE(line, lines.end());
  // nginx logs an absent header as "-".
  EXPECT_NE(line->find("GET /login?seen=1 auth=[-] length=[-]"), std::string::npos) << *line;
}

// Without a provider in the session's slot no request is made: the system's text of E_FAIL, one error
// event and no begin event; nothing reaches the server.
TEST_F(ContextGet, WithoutAProviderInTheSessionsSlotTheRequestIsNotMade) {
  CXCommon::HttpRequestSystraySession* session = CXCommon::GetGlobalHttpRequestSystraySession();
  ASSERT_NE(session, nullptr);
  CXCommon::IHttpCallbackProvider* provider = session->GetProvider();
  ASSERT_NE(provider, nullptr);
  session->SetProvider(nullptr);
  const Outcome o = Get(Nginx().Url("/empty?unmade=1"));
  session->SetProvider(provider);
  EXPECT_EQ(o.hr, E_FAIL);
  EXPECT_EQ(o.status, -5);
  EXPECT_EQ(o.error, "Unspecified error");
  EXPECT_EQ(Events(), std::vector<std::string>{"3151,0,16," + o.error});
  // With the provider back the same request is made.
  EXPECT_EQ(Get(Nginx().Url("/empty?unmade=2")).hr, S_OK);
  const std::vector<std::string> lines = Nginx().LogLinesWhen([](const std::vector<std::string>& l) {
    return std::any_of(l.begin(), l.end(), [](const std::string& x) { return x.find("unmade=2") != std::string::npos; });
  });
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& x) { return x.find("unmade=1") != std::string::npos; }),
            0);
}

// The two wrappers: the answer into a file stream, and a stream body whose answer becomes a text.
TEST_F(ContextGet, TheStreamWrappersPerformOnceSynchronously) {
  char folder[] = "/tmp/qiv_cxhttp_XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/answer.txt";
  CXHttp::HttpRequest* request = new CXHttp::HttpRequestCURL;
  auto* file = new CXHttp::HttpRequestFilePushStream(QivGuiBase::File(path.c_str()));
  KVMap headers, responseHeaders;
  headers.Set(AnsiStr("X-Mine"), Val(AnsiStr("filed")));
  LONG status = 0;
  EXPECT_EQ(CX::PerformHttpRequestStream(request, AnsiStr(Nginx().Url("/echo").c_str()), AnsiStr("GET"), headers,
                                         AnsiStr(""), responseHeaders, file, nullptr, status),
            S_OK);
  EXPECT_EQ(status, 200);
  // The request holds its sink until it goes.
  file->Release();
  request->Release();
  EXPECT_EQ(httptest::ReadFile(path), "ctx=[] tz=[] mine=[filed]");

  const std::string log = std::string(folder) + "/answers.log";
  httptest::ScriptServer server(kAnswerScript, {log});
  request = new CXHttp::HttpRequestCURL;
  auto* body = new CXHttp::HttpRequestBufferPullStream("hello", 5);
  AnsiStr response;
  status = 0;
  EXPECT_EQ(CX::PerformHttpRequestWithResponse(request, AnsiStr(server.Url("/seen").c_str()), AnsiStr("POST"), KVMap(),
                                               body, responseHeaders, response, status),
            S_OK);
  EXPECT_EQ(status, 200);
  EXPECT_STREQ(response.GetStr(), "seen");
  body->Release();
  request->Release();
  EXPECT_NE(httptest::ReadFile(log).find("POST /seen host=[127.0.0.1:" + std::to_string(server.port) + "] authz=[] length=[5]"),
            std::string::npos)
      << httptest::ReadFile(log);
  unlink(log.c_str());
  unlink(path.c_str());
  rmdir(folder);
}

// The fallback client's back end, answering as the test sets it.
class ScriptedClient final : public QivOssHttpCli::IQIVHttpClient {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Open(const AnsiStr&, const AnsiStr&, bool) override { return S_OK; }
  HRESULT SetCredentials(const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT SetProxyCredentials(const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT SetProxy(QivOssHttpCli::_HttpClientProxyMode, const AnsiStr&, const AnsiStr&) override { return S_OK; }
  HRESULT SetRequestHeader(const AnsiStr& name, const AnsiStr& value) override {
    requestHeaders.Set(name, Val(value));
    return S_OK;
  }
  HRESULT SetTimeouts(LONG, LONG, LONG, LONG) override { return S_OK; }
  HRESULT Send() override { return S_OK; }
  HRESULT SendText(const char*) override { return S_OK; }
  HRESULT SendText(const char16_t*) override { return S_OK; }
  HRESULT SendFile(const QivGuiBase::File&) override { return S_OK; }
  HRESULT SendStream(IStream*) override { return S_OK; }
  HRESULT SendBinary(const char*, unsigned) override { return S_OK; }
  HRESULT OpenWebSocket(QivOssHttpCli::IQIVWebSocket**) override { return E_NOTIMPL; }
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT Abort() override { return S_OK; }
  HRESULT GetStatus(LONG* status) override {
    *status = 0;
    return S_OK;
  }
  HRESULT GetStatusText(AnsiStr& text) override {
    text = AnsiStr("");
    return S_OK;
  }
  HRESULT GetResponseHeader(const AnsiStr& name, AnsiStr& value) override {
    const Val* found = responseHeaders.GetPtr(name);
    if (found == nullptr) return QivOssHttpCli::kHttpNotFound;
    value = found->GetStr();
    return S_OK;
  }
  HRESULT GetAllResponseHeaders(AnsiStr& headers) override {
    headers = AnsiStr("");
    return S_OK;
  }
  HRESULT GetResponseText(AnsiStr& text) override {
    text = AnsiStr("");
    return S_OK;
  }
  HRESULT GetResponseText(QivGuiBase::WideStr&) override { return S_OK; }
  HRESULT GetResponseFile(const QivGuiBase::File&) override { return E_NOTIMPL; }
  HRESULT GetResponseStream(IStream**) override { return E_NOTIMPL; }
  HRESULT SetOption(QivOssHttpCli::_HttpClientOption, bool) override { return S_OK; }
  HRESULT SetOption(QivOssHttpCli::_HttpClientOption, LONG) override { return S_OK; }
  HRESULT SetOption(QivOssHttpCli::_HttpClientOption, const AnsiStr&) override { return S_OK; }
  HRESULT GetOption(QivOssHttpCli::_HttpClientOption, bool&) override { return E_NOTIMPL; }
  HRESULT GetOption(QivOssHttpCli::_HttpClientOption, LONG&) override { return E_NOTIMPL; }
  HRESULT GetOption(QivOssHttpCli::_HttpClientOption, AnsiStr&) override { return E_NOTIMPL; }
  HRESULT Clear() override { return S_OK; }
  HRESULT GetLastErrorMessage(AnsiStr& message) override {
    message = lastError;
    return S_OK;
  }
  HRESULT IsCertificateError(bool& error) override {
    error = false;
    return S_OK;
  }
  HRESULT IsBoolOption(QivOssHttpCli::_HttpClientOption) override { return S_FALSE; }
  HRESULT IsIntOption(QivOssHttpCli::_HttpClientOption) override { return S_FALSE; }
  HRESULT IsTextOption(QivOssHttpCli::_HttpClientOption) override { return S_FALSE; }

  AnsiStr lastError;
  KVMap responseHeaders;
  KVMap requestHeaders;

 private:
  ~ScriptedClient() override = default;
  ULONG refs_ = 1;
};

class ScriptedHandle : public QivOssHttpCli::HttpClient {
 public:
  ScriptedHandle() : scripted(new ScriptedClient) { client_ = scripted; }
  ScriptedClient* scripted;
};

std::string SystemText(HRESULT hr) {
  return QivGuiBase::GetErrorMessage(static_cast<DWORD>(hr), nullptr, nullptr, false, 0, 1).GetStr();
}

TEST(FallbackClientErrorText, EachSourceInItsTurn) {
  unsetenv("QIVPLAT_HIDDEN_MODULES");
  ScriptedHandle client;
  // A success has no text, whatever the status.
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, S_OK, 404, AnsiStr("Not Found")).GetStr(), "");
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, S_FALSE, 500, AnsiStr("")).GetStr(), "");
  // The status with its quoted reason; the server's detail first; 900 has no status.
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_FAIL, 404, AnsiStr("Not Found")).GetStr(),
               "HTTP status 404: \"Not Found\"");
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_FAIL, 500, AnsiStr("OK")).GetStr(), "HTTP status 500");
  client.scripted->responseHeaders.Set(AnsiStr("X-QRN-ERRORDETAIL"), Val(AnsiStr("Bad%20thing.")));
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_FAIL, 409, AnsiStr("Conflict")).GetStr(), "Bad thing");
  client.scripted->lastError = "The peer went away.";
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_FAIL, 900, AnsiStr("")).GetStr(), "The peer went away");
  client.scripted->responseHeaders = KVMap();
  // Then the client's own message, cleaned.
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_FAIL, 0, AnsiStr("")).GetStr(), "The peer went away");
  // Without one, the message of "urlmon.dll" while that module is there, else the system's.
  client.scripted->lastError = " . ";
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, INET_E_CANNOT_CONNECT, 900, AnsiStr("")).GetStr(),
               "Cannot connect to the server");
  setenv("QIVPLAT_HIDDEN_MODULES", "urlmon.dll", 1);
  const std::string system = SystemText(INET_E_CANNOT_CONNECT);
  EXPECT_NE(system, "Cannot connect to the server.");
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, INET_E_CANNOT_CONNECT, 900, AnsiStr("")).GetStr(),
               QivGuiBase::CleanStrPunct(AnsiStr(system.c_str())).GetStr());
  unsetenv("QIVPLAT_HIDDEN_MODULES");
  // A code the module's table lacks goes on to the system's text.
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_ACCESSDENIED, 900, AnsiStr("")).GetStr(), "Access is denied");
  // "Unknown error" of the client is no text of its own.
  client.scripted->lastError = "Unknown error";
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, E_ACCESSDENIED, 0, AnsiStr("")).GetStr(), "Access is denied");
  // Nothing anywhere: the thread's stored text is only punctuation.
  client.scripted->lastError = "";
  QivGuiBase::SetErrorMessage(AnsiStr("..."));
  EXPECT_STREQ(CX::GetHttpClientErrorText(client, static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult), 900,
                                          AnsiStr(""))
                   .GetStr(),
               "communication error");
}

TEST(FallbackClientErrorText, TheLoginErrorIdAndTheMonitoringHeaders) {
  ScriptedHandle client;
  EXPECT_FALSE(CX::HttpClientHasErrorId(client));
  client.scripted->responseHeaders.Set(AnsiStr("X-QRN-ERRORID"), Val(AnsiStr("QOZ.1.1001.1.439117")));
  EXPECT_FALSE(CX::HttpClientHasErrorId(client));
  client.scripted->responseHeaders.Set(AnsiStr("X-QRN-ERRORID"), Val(AnsiStr("QOZ.1.1001.1.116758")));
  EXPECT_TRUE(CX::HttpClientHasErrorId(client));

  const uint32_t app = APMRegisterApplication("Fallback Client", "http://h/", "Fallback Client", "CX", 0);
  Monitoring::MonTransaction transaction(app, KroBase::WsContext(AnsiStr("http://h/"), AnsiStr("u")), nullptr);
  CX::ForkMonitoringContext(transaction, client);
  const QivGuiBase::Val* fork = client.scripted->requestHeaders.GetPtr(AnsiStr("x-apm-telemetry-context"));
  ASSERT_NE(fork, nullptr);
  EXPECT_EQ(fork->GetStr().GetLen(), 24u);
  client.scripted->responseHeaders.Set(AnsiStr("x-apm-telemetry-syncmark"), Val(AnsiStr(kMark)));
  CX::JoinMonitoringSyncMarkFromClient(transaction, client);
  std::vector<std::string> records;
  Monitoring::ApmAgent::Instance().WithApplication(
      app, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
  EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const std::string& r) { return r.rfind("16,", 0) == 0; }), 1);
}

}  // namespace
