// The login code's header texts; ApplyHeaderLines against nginx, which echoes what arrived.
#include "clients/common/http/request/login/loginheaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

TEST(LoginHeaders, BasicCredentialsAndAuthorizationValues) {
  const struct {
    const char *user, *password, *credentials;
  } cases[] = {
      {"user", "password", "dXNlcjpwYXNzd29yZA=="},
      // A colon in the user is kept: the server splits at the first one.
      {"domain:user", "p:w", "ZG9tYWluOnVzZXI6cDp3"},
      {"\xc3\xa4nne", "x", "w6RubmU6eA=="},
      {"", "password", ""},
      {"user", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(S(MakeBasicCredentials(AnsiStr(c.user), AnsiStr(c.password))), c.credentials) << c.user;
  }
  EXPECT_EQ(S(MakeAuthorizationValue(AnsiStr("Basic"), AnsiStr("YWI="))), "Basic YWI=");
  EXPECT_EQ(S(MakeAuthorizationValue(AnsiStr(""), AnsiStr("YWI="))), "");
  EXPECT_EQ(S(MakeAuthorizationValue(AnsiStr("Basic"), AnsiStr(""))), "");
}

TEST(LoginHeaders, ParseHeaderLinesTable) {
  const struct {
    const char* text;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"", {}},
      {"\r\n\r\n", {}},
      {"A: 1\r\n", {{"A", "1"}}},
      // One blank after the colon goes, the next stays; no blank, nothing goes.
      {"A:  two\r\nB:3\r\nC: \r\n", {{"A", " two"}, {"B", "3"}, {"C", ""}}},
      // The first colon splits; a later line of the same name replaces the value in its place.
      {"Url: http://x:1/\r\nB: b\r\nUrl: again", {{"Url", "again"}, {"B", "b"}}},
      {"NoColon\r\n", {{"NoColon", ""}}},
      // Only CR LF ends a line.
      {"A: 1\nB: 2", {{"A", "1\nB: 2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const KVMap headers = ParseHeaderLines(AnsiStr(c.text));
    QivGuiBase::Array<AnsiStr> keys = headers.GetKeys();
    ASSERT_EQ(static_cast<size_t>(keys.GetCount()), c.headers.size());
    for (size_t i = 0; i < c.headers.size(); ++i) {
      EXPECT_EQ(S(keys[static_cast<int>(i)]), c.headers[i].first);
      EXPECT_EQ(S(headers.Get(AnsiStr(c.headers[i].first.c_str())).GetStr()), c.headers[i].second);
    }
  }
}

httptest::NginxServer& Nginx() {
  static httptest::NginxServer server(
      "    location = /echo { echo \"[$http_x_one][$http_x_two][$http_x_three][$http_x_blank]\"; }\n");
  return server;
}

TEST(LoginHeaders, ApplyHeaderLinesSetsEveryCompleteLineOnTheClient) {
  ASSERT_TRUE(Nginx().Running()) << Nginx().Error();
  const struct {
    const char* text;
    HRESULT result;
    const char* echoed;
  } cases[] = {
      {"X-One: 1\r\nX-Two: 2\r\n", S_OK, "[1][2][][]"},
      // CR alone and LF alone end lines too; blanks around name and value go.
      {"X-One:1\rX-Two:  2  \n  X-Three : three", S_OK, "[1][2][three][]"},
      {"X-One: a:b", S_OK, "[a:b][][][]"},
      // Lines without both parts set nothing; no header at all is S_FALSE.
      {"", S_FALSE, "[][][][]"},
      {"X-Blank:\r\n: value\r\nno colon\r\n", S_FALSE, "[][][][]"},
      {"X-Blank:   \r\nX-Two: 2", S_OK, "[][2][][]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QivOssHttpCli::HttpClient client;
    ASSERT_EQ(client.Init(QivOssHttpCli::HttpClientLibCurlReuse), S_OK);
    ASSERT_EQ(client.Open(AnsiStr("GET"), AnsiStr(Nginx().Url("/echo").c_str())), S_OK);
    EXPECT_EQ(ApplyHeaderLines(client, AnsiStr(c.text)), c.result);
    ASSERT_EQ(client.Send(), S_OK);
    AnsiStr body;
    client.GetResponseText(body);
    EXPECT_EQ(S(body), std::string(c.echoed) + "\n");
  }
  // A client that cannot take headers stops at the first with its failure.
  QivOssHttpCli::HttpClient closed;
  const HRESULT failed = ApplyHeaderLines(closed, AnsiStr("X-One: 1\r\nX-Two: 2"));
  EXPECT_TRUE(FAILED(failed)) << std::hex << failed;
  EXPECT_EQ(failed, closed.SetRequestHeader(AnsiStr("X-One"), AnsiStr("1")));
}

}  // namespace
