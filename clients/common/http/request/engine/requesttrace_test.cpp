#include "clients/common/http/request/engine/requesttrace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/engine/httprequestcurl.h"
#include "plat/clock.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;
using QivGuiBase::KVMap;

TEST(RequestTrace, MaskTable) {
  struct Case {
    const char* name;
    const char* value;
    const char* traced;
  };
  const Case cases[] = {
      {"Cookie", "a=12; b=123", "a=[2 characters];  b=[3 characters]"},
      {"cookie", "a=12;b=", "a=[2 characters]; b=[0 characters]"},
      {"Cookie", "flag", "flag[0 characters]"},
      {"COOKIE", "x=a=b", "x=[3 characters]"},
      {"X-QRN-AuthzToken", "0123456789012345678901234567890123456789", "[40 characters]"},
      {"x-qrn-authztoken", "", "[0 characters]"},
      // Beyond the token: the headers that carry credentials.
      {"Authorization", "Basic dXNlcjpwYXNzd29yZA==", "[26 characters]"},
      {"Proxy-Authorization", "Basic cHJveHk6c2VjcmV0", "[22 characters]"},
      {"X-QRN-LANTOKEN", "lan-secret", "[10 characters]"},
      {"X-Other", "a=12; b=123", "a=12; b=123"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskRequestHeader(c.name, c.value), c.traced) << c.name << ": " << c.value;

  const std::pair<const char*, const char*> setCookies[] = {
      {"sid=abcdef; Path=/; HttpOnly", "sid=[6 characters]; Path=/; HttpOnly"},
      {"sid=abc", "sid=[3 characters]"},
      {"sid=", "sid=[0 characters]"},
      {"plain", "plain[0 characters]"},
      {"a=b=c;x", "a=[3 characters];x"},
  };
  for (const auto& [value, traced] : setCookies) EXPECT_EQ(MaskSetCookie(value), traced) << value;
}

TEST(RequestTrace, AOneTimeBindTokenInTheUrlIsTracedAsItsLength) {
  const std::pair<const char*, const char*> urls[] = {
      {"http://h/login/bind?bindtoken=abcdef&user=u", "http://h/login/bind?bindtoken=[6 characters]&user=u"},
      {"http://h/login/bind?user=u&BindToken=ab%2Fc", "http://h/login/bind?user=u&BindToken=[6 characters]"},
      {"http://h/x?bindtoken=&a=1#bindtoken=f", "http://h/x?bindtoken=[0 characters]&a=1#bindtoken=f"},
      {"http://h/x?bindtokens=1&a", "http://h/x?bindtokens=1&a"},
      {"http://h/bindtoken=1", "http://h/bindtoken=1"},
  };
  for (const auto& [url, traced] : urls) EXPECT_EQ(MaskUrl(url), traced) << url;
  KVMap sent;
  for (const long mode : {1L, 2L}) {
    const std::vector<std::string> lines = RequestTraceLines(mode, "POST", "http://h/login/bind?bindtoken=secret1", sent, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("[http://h/login/bind?bindtoken=[7 characters]]"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("secret1"), std::string::npos);
  }
}

TEST(RequestTrace, LinesPerMode) {
  KVMap sent;
  sent.Set(AnsiStr("Cookie"), QivGuiBase::Val(AnsiStr("a=12")));
  sent.Set(AnsiStr("Accept"), QivGuiBase::Val(AnsiStr("*/*")));
  using Lines = std::vector<std::string>;
  EXPECT_EQ(RequestTraceLines(1, "PUT", "http://h/x", sent, 7), (Lines{"HttpRequestCURL::Request [PUT] [http://h/x] [send 7 bytes]"}));
  EXPECT_EQ(RequestTraceLines(2, "PUT", "http://h/x", sent, 7),
            (Lines{"HttpRequestCURL::Request [PUT] [http://h/x]", "HttpRequestCURL::Request Cookie: a=[2 characters]",
                   "HttpRequestCURL::Request Accept: */*", "HttpRequestCURL::Request send 7 bytes"}));
  KVMap answer;
  answer.Set(AnsiStr("Set-Cookie"), QivGuiBase::Val(AnsiStr("sid=abc")));
  EXPECT_EQ(ResponseTraceLines(2, 404, "Not Found", answer),
            (Lines{"HttpRequestCURL::Response status 404 Not Found", "HttpRequestCURL::Response Set-Cookie: sid=[3 characters]"}));
  const uint64_t downloaded = 5, expected = 6;
  EXPECT_EQ(FinalTraceLines(1, 200, "OK", 5, &downloaded, &expected),
            (Lines{"HttpRequestCURL::Response status 200 OK, processed 5 bytes"}));
  EXPECT_EQ(FinalTraceLines(2, 200, "OK", 5, &downloaded, &expected),
            (Lines{"HttpRequestCURL::Response processed 5 bytes, downloaded 5 bytes, expected 6 bytes"}));
  EXPECT_EQ(FinalTraceLines(2, 200, "OK", 5, nullptr, nullptr), (Lines{"HttpRequestCURL::Response processed 5 bytes"}));
  for (const long mode : {0L, 3L}) {
    EXPECT_TRUE(RequestTraceLines(mode, "GET", "u", sent, 0).empty());
    EXPECT_TRUE(ResponseTraceLines(mode, 200, "", answer).empty());
    EXPECT_TRUE(FinalTraceLines(mode, 200, "", 0, nullptr, nullptr).empty());
  }
  EXPECT_TRUE(ResponseTraceLines(1, 200, "", answer).empty()) << "mode 1 has no response header lines";
}

std::vector<std::string> Texts(const HttpRequestEventRing& ring) {
  std::vector<std::string> texts;
  for (const AnsiStr& line : ring.Lines()) texts.emplace_back(line.GetStr(), line.GetLen());
  return texts;
}

TEST(RequestTrace, EventRingKeepsTheLast64OldestFirst) {
  HttpRequestEventRing ring;
  for (int i = 0; i < 70; ++i) {
    const std::string text = "event " + std::to_string(i);
    ring.Add(1000, text.data(), text.size());
  }
  const std::vector<std::string> texts = Texts(ring);
  ASSERT_EQ(texts.size(), 64u);
  EXPECT_EQ(texts.front(), "________event 6");
  EXPECT_EQ(texts.back(), "________event 69");
  ring.Clear();
  EXPECT_TRUE(Texts(ring).empty());
}

TEST(RequestTrace, EventRingGapsAndTexts) {
  HttpRequestEventRing ring;
  const std::string longText(150, 'x');
  const struct {
    uint64_t ms;
    std::string text;
  } events[] = {
      {5000, "  Perform \r\n"}, {5010, "ten later"},      {5021, "eleven later"},      {5030, "set cookie jar"},
      {5045, "fifteen after that one"}, {6545, "1500 later"}, {1006545, "a million later"}, {1006545, longText},
  };
  for (const auto& e : events) ring.Add(e.ms, e.text.data(), e.text.size());
  const std::vector<std::string> expected = {
      "________Perform",
      "________ten later",
      "____11__eleven later",
      "____15__fifteen after that one",
      "__1500__1500 later",
      "1000000__a million later",
      "________" + std::string(100, 'x'),
  };
  EXPECT_EQ(Texts(ring), expected);
}

// Real requests against nginx: the lines a request leaves in the trace.
const char* const kLocations = R"(
    location = /hello { add_header Set-Cookie "sid=abcdef; Path=/; HttpOnly"; return 200 "hello"; }
    location = /upload { client_max_body_size 1k; echo_read_request_body; echo "got"; }
    location = /tohello { return 302 http://127.0.0.1:$server_port/hello; }
)";

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(kLocations);
  return server;
}

std::mutex traceLock;
std::vector<std::string>& Captured() {
  static std::vector<std::string> lines;
  return lines;
}
bool Capture(const char* line) {
  std::lock_guard<std::mutex> hold(traceLock);
  Captured().emplace_back(line);
  return false;
}

std::vector<std::string> TracedRequest(LONG mode, const std::string& path, const std::string& method, const KVMap* headers,
                                       const AnsiStr* body, LONG debugLevel = 0, std::vector<AnsiStr>* events = nullptr) {
  static const HRESULT started = HttpRequestInitialize(AnsiStr("QivTest/1.0"));
  EXPECT_EQ(started, S_OK);
  auto* request = new HttpRequestCURL;
  request->SetTraceMode(mode);
  request->SetDebugLevel(debugLevel);
  {
    std::lock_guard<std::mutex> hold(traceLock);
    Captured().clear();
  }
  QivGuiTrace::TraceSetStrHandler(&Capture);
  LONG status = 0;
  AnsiStr text;
  const HRESULT result = request->Perform(AnsiStr(Nginx().Url(path).c_str()), AnsiStr(method.c_str()), headers, nullptr,
                                          body, nullptr, nullptr, nullptr, &text, nullptr, nullptr, &status, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, false, 0);
  QivGuiTrace::TraceSetStrHandler(nullptr);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(status, 200);
  if (events != nullptr) request->GetEventLog(*events);
  request->Release();
  std::lock_guard<std::mutex> hold(traceLock);
  return Captured();
}

int CountWith(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

const char kToken[] = "TOKEN0123456789TOKEN0123456789TOKEN01234";  // 40 bytes
const char kBasic[] = "Basic c2VjcmV0dXNlcjpzZWNyZXRwYXNz";

KVMap SecretHeaders() {
  KVMap headers;
  headers.Set(AnsiStr("Cookie"), QivGuiBase::Val(AnsiStr("a=12; b=123")));
  headers.Set(AnsiStr("X-QRN-AuthzToken"), QivGuiBase::Val(AnsiStr(kToken)));
  headers.Set(AnsiStr("Authorization"), QivGuiBase::Val(AnsiStr(kBasic)));
  headers.Set(AnsiStr("X-QRN-LANTOKEN"), QivGuiBase::Val(AnsiStr("LANSECRETVALUE")));
  return headers;
}

TEST(RequestTrace, DetailedModeMasksCookiesTokensAndCredentials) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  const KVMap headers = SecretHeaders();
  const std::vector<std::string> lines = TracedRequest(2, "/hello", "GET", &headers, nullptr);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request [GET] [" + Nginx().Url("/hello") + "]"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request Cookie: a=[2 characters];  b=[3 characters]"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request X-QRN-AuthzToken: [40 characters]"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request Authorization: [34 characters]"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Response status 200 OK"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Response Set-Cookie: sid=[6 characters]; Path=/; HttpOnly"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Response processed 5 bytes, downloaded 5 bytes, expected 5 bytes"), 1)
      << all;
  for (const char* secret : {"=12", "123", "TOKEN0", "c2VjcmV0", "LANSECRET", "abcdef"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
}

TEST(RequestTrace, NoCredentialByteReachesTheTraceFile) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  const std::string path = httptest::TestCerts() + "/requesttrace-" + std::to_string(getpid()) + ".log";
  std::remove(path.c_str());
  QivGuiTrace::TraceToFile(QivGuiBase::File(path.c_str()));
  const KVMap headers = SecretHeaders();
  TracedRequest(2, "/hello", "GET", &headers, nullptr);
  QivGuiTrace::TraceToConsole();
  const std::string traced = httptest::ReadFile(path);
  EXPECT_NE(traced.find("[40 characters]"), std::string::npos) << traced;
  for (const char* secret : {kToken, "c2VjcmV0dXNlcjpzZWNyZXRwYXNz", "LANSECRETVALUE", "abcdef"}) {
    const std::string command = std::string("grep -q -F '") + secret + "' '" + path + "'";
    EXPECT_NE(std::system(command.c_str()), 0) << secret << " is in the trace file";
  }
  std::remove(path.c_str());
}

TEST(RequestTrace, ShortModeTracesOneRequestLinePerAttempt) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  // A token makes the request follow the redirect itself: two attempts in one request.
  KVMap headers;
  headers.Set(AnsiStr("X-QRN-AuthzToken"), QivGuiBase::Val(AnsiStr(kToken)));
  const std::vector<std::string> lines = TracedRequest(1, "/tohello", "GET", &headers, nullptr);
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request ["), 2) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request [GET] [" + Nginx().Url("/tohello") + "] [send 0 bytes]"), 1)
      << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Response status 200 OK, processed 5 bytes"), 1) << all;
  EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Response"), 1) << all;
  EXPECT_EQ(CountWith(lines, "X-QRN-AuthzToken"), 0) << all;
}

TEST(RequestTrace, ReadCallbackLinesInEveryMode) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  const AnsiStr body("0123456789");
  for (const LONG mode : {0, 1, 2, 3}) {
    const std::vector<std::string> lines = TracedRequest(mode, "/upload", "POST", nullptr, &body);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_EQ(CountWith(lines, "HttpRequestCURL::CURLreadfunction: will read "), 1) << mode << "\n" << all;
    EXPECT_EQ(CountWith(lines, "HttpRequestCURL::CURLreadfunction: did read 10 of total 10 bytes"), 1) << mode;
    const bool requestLines = mode == 1 || mode == 2;
    EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Request") > 0, requestLines) << mode << "\n" << all;
    EXPECT_EQ(CountWith(lines, "HttpRequestCURL::Response") > 0, requestLines) << mode << "\n" << all;
  }
}

TEST(RequestTrace, EventLogOfASynchronousRequest) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  QivPlat::ManualClock::Install();
  std::vector<AnsiStr> events;
  TracedRequest(0, "/hello", "GET", nullptr, nullptr, 1, &events);
  QivPlat::ManualClock::Uninstall();
  ASSERT_GE(events.size(), 3u);
  EXPECT_STREQ(events.front().GetStr(), "________Perform");
  // The clock stood still: no gaps.
  EXPECT_STREQ(events.back().GetStr(), "________Performed");
  for (const AnsiStr& line : events) EXPECT_EQ(std::string(line.GetStr()).find("cookie"), std::string::npos);
  std::vector<AnsiStr> none;
  TracedRequest(0, "/hello", "GET", nullptr, nullptr, 0, &none);
  EXPECT_TRUE(none.empty()) << "debug level 0 keeps no events";
}

}  // namespace
