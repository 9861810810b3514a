// Cookie records in the shared engine: the lines written, the lines read back (also those of a
// curl cookie jar), the lookup's domain and path rules.
#include "clients/common/http/request/session/cookies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;
using QivGuiBase::AnsiStr;

RefPtr<HttpRequestCookie> Make(const char* domain, const char* name, const char* value, int64_t expiry = 0,
                               const char* path = "", bool subdomains = false) {
  auto* cookie = new HttpRequestCookie;
  cookie->domain = AnsiStr(domain);
  cookie->name = AnsiStr(name);
  cookie->value = AnsiStr(value);
  cookie->expiry = expiry;
  cookie->path = AnsiStr(path);
  cookie->includeSubdomains = subdomains;
  return RefPtr<HttpRequestCookie>::Adopt(cookie);
}

// The names of the engine's cookies for url, in its order.
std::vector<std::string> Names(HttpRequestCURLShare& holder, const char* url) {
  CookieList found;
  EXPECT_EQ(holder.GetCookies(AnsiStr(url), found), S_OK);
  std::vector<std::string> names;
  for (const auto& cookie : found) names.emplace_back(cookie->name.GetStr());
  return names;
}

TEST(CookieLines, TheLinesWritten) {
  struct Case {
    RefPtr<HttpRequestCookie> cookie;
    bool secure, httpOnly;
    HRESULT result;
    const char* line;
  } const cases[] = {
      {Make("example.com", "n", "v", -1), true, true, S_OK, "#HttpOnly_example.com\tFALSE\t/\tTRUE\t1\tn\tv"},
      {Make("example.com", "n", "v", 0, "/p", true), false, false, S_OK, "example.com\tTRUE\t/p\tFALSE\t0\tn\tv"},
      {Make("", "n", "v", -1), false, false, S_OK, "Set-Cookie: n=v; Expires=Thu, 01 Jan 1970 00:00:00 GMT"},
      {Make("", "n", "v", 784111777, "/a"), true, true, S_OK,
       "Set-Cookie: n=v; Path=/a; Expires=Sun, 06 Nov 1994 08:49:37 GMT; Secure; HttpOnly"},
      {Make("", "n", "v"), false, false, S_OK, "Set-Cookie: n=v"},
      {Make("example.com", "a=b", "v"), false, false, E_INVALIDARG, ""},
      {Make("example.com", "n", "v\tw"), false, false, E_INVALIDARG, ""},
      {Make("exa\tmple.com", "n", "v"), false, false, E_INVALIDARG, ""},
      // An expiry no date text can carry.
      {Make("", "n", "v", 9223360392381176), false, false, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    c.cookie->secure = c.secure;
    c.cookie->httpOnly = c.httpOnly;
    AnsiStr line;
    EXPECT_EQ(MakeCookieLine(*c.cookie.Get(), line), c.result) << c.line;
    if (c.result == S_OK) {
      EXPECT_STREQ(line.GetStr(), c.line);
    }
  }
}

TEST(CookieLines, Dates) {
  EXPECT_STREQ(HttpRequestCURLShare::FormatCookieDate(0).GetStr(), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_STREQ(HttpRequestCURLShare::FormatCookieDate(784111777).GetStr(), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Past the limit, and where the ticks since 1601 would wrap into a date that looks right.
  EXPECT_STREQ(HttpRequestCURLShare::FormatCookieDate(9223360392381176).GetStr(), "");
  EXPECT_STREQ(HttpRequestCURLShare::FormatCookieDate(1844674407371).GetStr(), "");
}

TEST(CookieLines, AnExpiredRecordLeavesTheEngine) {
  HttpRequestCURLShare holder;
  ASSERT_EQ(HttpRequestCURLShare::InjectCookies(&holder, {Make("example.com", "n", "v"), Make("example.com", "m", "w")}), S_OK);
  EXPECT_EQ(Names(holder, "http://example.com/"), (std::vector<std::string>{"n", "m"}));
  ASSERT_EQ(HttpRequestCURLShare::InjectCookies(&holder, {Make("example.com", "n", "v", -1)}), S_OK);
  EXPECT_EQ(Names(holder, "http://example.com/"), (std::vector<std::string>{"m"}));
}

TEST(CookieLines, WritingStopsAtTheFirstBadRecord) {
  HttpRequestCURLShare holder;
  EXPECT_EQ(HttpRequestCURLShare::InjectCookies(
                &holder, {Make("example.com", "a", "1"), Make("example.com", "b=x", "2"), Make("example.com", "c", "3")}),
            E_INVALIDARG);
  EXPECT_EQ(Names(holder, "http://example.com/"), (std::vector<std::string>{"a"}));
}

TEST(CookieLines, TheLinesRead) {
  struct Case {
    const char* line;
    bool accepted;
    const char* domain = "";
    const char* path = "";
    bool subdomains = false, secure = false, httpOnly = false;
    const char* name = "";
    const char* value = "";
  } const cases[] = {
      {".example.com\tTRUE\t/p\tFALSE\t0\tn\tv", true, "example.com", "/p", true, false, false, "n", "v"},
      {".example.com\tTRUE\t/p\tFALSE\t1\tn\tv", false},
      {".example.com\tTRUE\t/p\tFALSE\t1700000000\tn\tv", false},
      // Not a number counts as 0.
      {"example.com\tFALSE\t/\tTRUE\tsoon\tn\tv", true, "example.com", "/", false, true, false, "n", "v"},
      // No path column.
      {"example.com\tFALSE\tFALSE\t0\tn\tv", true, "example.com", "/", false, false, false, "n", "v"},
      {"example.com\tfalse\ttrue\t0\tn\tv", true, "example.com", "/", false, true, false, "n", "v"},
      // Without value column; an empty value column; too few and too many columns.
      {"example.com\tFALSE\t/\tFALSE\t0\tn", true, "example.com", "/", false, false, false, "n", ""},
      {"example.com\tFALSE\t/\tFALSE\t0\tn\t", false},
      {"example.com\tFALSE\t/\tFALSE\t0", false},
      {"example.com\tFALSE\t/\tFALSE\t0\tn\tv\tx", false},
      {"\tFALSE\t/\tFALSE\t0\tn\tv", false},
      {".\tFALSE\t/\tFALSE\t0\tn\tv", false},
      {"example.com\tFALSE\t\tFALSE\t0\tn\tv", false},
      {"example.com\tFALSE\t/\tFALSE\t0\t\tv", false},
      {"example.com\tFALSE\t/\tFALSE\t0\tn\tv\r\n", true, "example.com", "/", false, false, false, "n", "v"},
      // Name prefixes.
      {"example.com\tFALSE\t/\tTRUE\t0\t__Host-n\tv", true, "example.com", "/", false, true, false, "__Host-n", "v"},
      {"example.com\tTRUE\t/\tTRUE\t0\t__Host-n\tv", false},
      {"example.com\tFALSE\t/a\tTRUE\t0\t__Host-n\tv", false},
      {"example.com\tFALSE\t/\tFALSE\t0\t__Host-n\tv", false},
      {"example.com\tFALSE\t/\tFALSE\t0\t__Secure-n\tv", false},
      {"example.com\tFALSE\t/\tTRUE\t0\t__Secure-n\tv", true, "example.com", "/", false, true, false, "__Secure-n", "v"},
      // Comments.
      {"#HttpOnly_example.com\tFALSE\t/\tFALSE\t0\tn\tv", true, "example.com", "/", false, false, true, "n", "v"},
      {"# Netscape HTTP Cookie File", false},
      {"#example.com\tFALSE\t/\tFALSE\t0\tn\tv", false},
      {"#HttpOnly_#example.com\tFALSE\t/\tFALSE\t0\tn\tv", false},
  };
  for (const Case& c : cases) {
    HttpRequestCookie cookie;
    ASSERT_EQ(HttpRequestCURLShare::ParseCookieLine(c.line, cookie), c.accepted) << c.line;
    if (!c.accepted) continue;
    EXPECT_STREQ(cookie.domain.GetStr(), c.domain) << c.line;
    EXPECT_STREQ(cookie.path.GetStr(), c.path) << c.line;
    EXPECT_EQ(cookie.includeSubdomains, c.subdomains) << c.line;
    EXPECT_EQ(cookie.secure, c.secure) << c.line;
    EXPECT_EQ(cookie.httpOnly, c.httpOnly) << c.line;
    EXPECT_STREQ(cookie.name.GetStr(), c.name) << c.line;
    EXPECT_STREQ(cookie.value.GetStr(), c.value) << c.line;
    EXPECT_EQ(cookie.expiry, 0);
  }
}

TEST(CookieLines, TheSessionLinesOfACurlCookieJarParse) {
  httptest::NginxServer nginx(
      "location /set { add_header Set-Cookie \"plain=1; Path=/\"; add_header Set-Cookie \"hidden=2; Path=/a; HttpOnly\";"
      " add_header Set-Cookie \"kept=3; Path=/; Max-Age=3600\"; return 204; }\n");
  // In the server's own folder: the shared temporary folder would hand parallel runs the same jar.
  const std::string jar = nginx.Dir() + "/cookies_jar.txt";
  const std::string command = "curl -s -o /dev/null -c '" + jar + "' '" + nginx.Url("/set") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(jar);
  std::string line;
  std::vector<std::string> names;
  size_t dated = 0;
  while (std::getline(in, line)) {
    if (line.empty() || (line[0] == '#' && line.rfind("#HttpOnly_", 0) != 0)) continue;
    HttpRequestCookie cookie;
    if (HttpRequestCURLShare::ParseCookieLine(line.c_str(), cookie)) {
      names.emplace_back(cookie.name.GetStr());
      EXPECT_STREQ(cookie.domain.GetStr(), "127.0.0.1");
      EXPECT_EQ(cookie.httpOnly, names.back() == "hidden");
    } else {
      ++dated;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hidden", "plain"}));
  // The cookie with an expiry of its own is no session cookie.
  EXPECT_EQ(dated, 1u);
}

TEST(CookieLookup, DomainRules) {
  struct Case {
    const char* domain;
    const char* host;
    bool matches;
  } const cases[] = {
      {"example.com", "example.com", true},    {"example.com", "www.example.com", true},
      {"example.com", "WWW.Example.COM", true}, {"example.com", "badexample.com", false},
      {"example.com", "example.co", false},    {"example.com", "com", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CookieDomainMatches(AnsiStr(c.domain), AnsiStr(c.host)), c.matches) << c.host;
  EXPECT_TRUE(IsIpAddress("127.0.0.1"));
  EXPECT_TRUE(IsIpAddress("::1"));
  EXPECT_FALSE(IsIpAddress("example.com"));
}

TEST(CookieLookup, PathRules) {
  struct Case {
    const char* cookie;
    const char* request;
    bool matches;
  } const cases[] = {
      {"/a", "/a", true},   {"/a", "/a/b", true}, {"/a", "/a?x", true}, {"/a", "/ab", false},
      {"/a", "/A", false},  {"/a", "/", false},   {"/", "/anything", true}, {"/a", "", false},
      {"/a/", "/a/", true}, {"/a", "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CookiePathMatches(AnsiStr(c.cookie), AnsiStr(c.request)), c.matches) << c.cookie << " " << c.request;
}

TEST(CookieLookup, TheEngineGivesWhatARequestWouldSend) {
  HttpRequestCURLShare holder;
  EXPECT_EQ(Names(holder, "http://example.com/"), std::vector<std::string>{});
  ASSERT_EQ(HttpRequestCURLShare::InjectCookies(
                &holder, {Make("example.com", "wide", "1", 0, "/", true), Make("example.com", "exact", "2"),
                          Make("example.com", "deep", "3", 0, "/a", true), Make("127.0.0.1", "ip", "4", 0, "/", true),
                          Make("0.1", "ipsuffix", "5", 0, "/", true)}),
            S_OK);
  EXPECT_EQ(Names(holder, "http://example.com/"), (std::vector<std::string>{"wide", "exact"}));
  EXPECT_EQ(Names(holder, "http://www.example.com/a/b"), (std::vector<std::string>{"wide", "deep"}));
  EXPECT_EQ(Names(holder, "http://www.example.com/ab"), (std::vector<std::string>{"wide"}));
  EXPECT_EQ(Names(holder, "http://badexample.com/a"), std::vector<std::string>{});
  // An IP address needs the exact domain, whatever the subdomains say.
  EXPECT_EQ(Names(holder, "http://127.0.0.1:8080/x"), (std::vector<std::string>{"ip"}));
}

}  // namespace
