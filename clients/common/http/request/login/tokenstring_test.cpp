// Token strings and token filters: the filter's sources, the token entry's checks, and the external
// cookies as nginx sees them on a libcurl request through the session's share and on an XMLHTTP
// request through the WinINet store; the store keeps a cookie set while an exchange runs.
#include <gtest/gtest.h>
#include <curl/curl.h>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/http/request/session/cookies.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/wininet.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/uploadpeer.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

const bool g_placesSet = (plattest::PrivatePlaces(), true);

using namespace CXHttp;
using QivGuiBase::AnsiStr;

const char kBase[] = "QRNPORTAL@1.1001:cfgauthusercookies";

// The cookies of nginx's "[...]" answer, sorted.
std::vector<std::string> Sorted(const std::string& answer) {
  std::vector<std::string> names;
  std::string inner = answer.size() >= 2 ? answer.substr(1, answer.size() - 2) : answer;
  size_t at = 0;
  while (!inner.empty() && at <= inner.size()) {
    const size_t end = inner.find("; ", at);
    names.push_back(inner.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 2;
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of the WinINet store (the layer's SQLite file).
std::vector<std::string> StoreLines() {
  std::vector<std::string> lines;
  sqlite3* db = nullptr;
  if (sqlite3_open((plattest::PrivatePlaces().home + "/cookies.sqlite").c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, "SELECT line FROM cookies",
        [](void* out, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(values[0] != nullptr ? values[0] : "");
          return 0;
        },
        &lines, nullptr);
  }
  sqlite3_close(db);
  return lines;
}

std::vector<std::string> Texts(const std::vector<AnsiStr>& list) {
  std::vector<std::string> texts;
  for (const AnsiStr& text : list) texts.emplace_back(text.GetStr());
  return texts;
}

class TokenFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.GetKey().RemoveKey();
    KroBase::ScopedKeyConfig().Delete(AnsiStr(), QivGuiBase::FmtArgs("%s[0]", kBase));
  }
  void Configure(const QivGuiBase::Registry& key, std::vector<const char*> names) {
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_TRUE(key.Write(AnsiStr(), QivGuiBase::FmtArgs("%s[%u]", kBase, static_cast<unsigned>(i)), AnsiStr(names[i])));
  }
  QivGuiBase::Registry ContextConfig() {
    QivGuiBase::Registry key = context_.GetKey();
    key.Append(AnsiStr("config"));
    return key;
  }
  KroBase::WsContext context_{AnsiStr("http://filter.example/"), AnsiStr("tester")};
  LoginState state_;
};

TEST_F(TokenFilter, TheSourcesOfTheFilter) {
  EXPECT_EQ(Texts(state_.TokenFilterExtend(context_)), std::vector<std::string>{"QRN"});
  state_.SetTokenFilter(AnsiStr(" a ; ;b "));
  EXPECT_EQ(Texts(state_.TokenFilterExtend(context_)), (std::vector<std::string>{"a", "b"}));
  state_.SetTokenFilter(AnsiStr(""));
  // The configuration key serves while the user context has none of its own.
  Configure(KroBase::ScopedKeyConfig(), {"CFG"});
  EXPECT_EQ(Texts(state_.TokenFilterExtend(context_)), std::vector<std::string>{"CFG"});
  Configure(ContextConfig(), {" SID ", "", "QRN"});
  EXPECT_EQ(Texts(state_.TokenFilterExtend(context_)), (std::vector<std::string>{"SID", "", "QRN"}));
  std::vector<AnsiStr> read;
  EXPECT_EQ(ReadIndexedValues(ContextConfig(), kBase, read), 3u);
  KroBase::ScopedKeyConfig().Delete(AnsiStr(), QivGuiBase::FmtArgs("%s[0]", kBase));
}

TEST_F(TokenFilter, ApplyKeepsTheFilteredCookiesWithCase) {
  EXPECT_STREQ(state_.TokenFilterApply(context_, AnsiStr(" QRN = abc ; other=1")).GetStr(), "QRN=abc");
  // A configured filter without "QRN" drops the token cookie; names match with case.
  Configure(ContextConfig(), {"SID"});
  EXPECT_STREQ(state_.TokenFilterApply(context_, AnsiStr("QRN=abc; SID=1; sid=2; SID")).GetStr(), "SID=1;SID=");
}

TEST(TokenString, TheTokenEntryIsChecked) {
  LoginState state;
  const QivGuiBase::UriReference address(AnsiStr("http://token.example/"));
  const std::string full(1024, 'A');
  state.TokenStringProcess(address, AnsiStr(("QRN=" + full).c_str()));
  EXPECT_TRUE(state.IsTokenProvided());
  EXPECT_STREQ(state.GetStoredToken().GetStr(), full.c_str());
  for (const std::string& refused : {"QRN=" + std::string(1025, 'B'), std::string("QRN="), std::string("QRN=no*base64")}) {
    state.TokenStringProcess(address, AnsiStr(refused.c_str()));
    EXPECT_STREQ(state.GetStoredToken().GetStr(), full.c_str()) << refused;
  }
  // The token entry is no external cookie; other parts are kept as they stand.
  state.TokenStringProcess(address, AnsiStr("QRN=QUJD;a=1; b=2;"));
  EXPECT_STREQ(state.GetStoredToken().GetStr(), "QUJD");
  EXPECT_EQ(Texts(state.GetExternalCookies()), (std::vector<std::string>{"a=1", " b=2", ""}));
}

class TokenCookies : public ::testing::Test {
 protected:
  static CXCommon::HttpRequestSystraySession* Session() {
    static CXCommon::HttpRequestSystraySession* session = [] {
      auto* made = new CXCommon::HttpRequestSystraySession;
      if (HttpRequestCallbackProviderSystray::Create(made) != S_OK) std::abort();
      return made;
    }();
    return session;
  }
  static bool CurlOn() { return true; }
  void SetUp() override {
    TokenCookieSite site;
    site.curlEnabled = &CurlOn;
    site.session = &Session;
    SetTokenCookieSite(site);
  }
  void TearDown() override { SetTokenCookieSite(TokenCookieSite()); }

  // The Cookie header nginx got on a libcurl request over the session's share.
  std::string CurlCookies() {
    HttpRequestCallbackProviderSystray* provider = HttpRequestCallbackProviderSystray::LinkCallbackProvider(Session());
    HttpRequestCURLShareHandle* handle = nullptr;
    EXPECT_EQ(provider->GetShareHolder()->GetHandle(&handle), S_OK);
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_SHARE, handle->GetShare());
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(curl, CURLOPT_URL, nginx_.Url("/cookie").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
      static_cast<std::string*>(out)->append(data, size * count);
      return size * count;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_setopt(curl, CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    curl_easy_cleanup(curl);
    handle->Release();
    provider->Release();
    return body;
  }
  // The same of an XMLHTTP request, which reads the WinINet store.
  std::string XmlHttpCookies() {
    QivOssHttpCli::HttpClient client;
    EXPECT_EQ(client.Init(QivOssHttpCli::HttpClientXmlHttp), S_OK);
    EXPECT_EQ(client.Open(AnsiStr("GET"), AnsiStr(nginx_.Url("/cookie").c_str())), S_OK);
    EXPECT_EQ(client.Send(), S_OK);
    AnsiStr text;
    EXPECT_EQ(client.GetResponseText(text), S_OK);
    return text.GetStr();
  }
  AnsiStr Address(const char* scheme) {
    return AnsiStr((std::string(scheme) + "://127.0.0.1:" + std::to_string(nginx_.httpPort) + "/").c_str());
  }

  httptest::NginxServer nginx_{"location /cookie { return 200 \"[$http_cookie]\"; }\n"};
};

TEST_F(TokenCookies, BothStoresCarryTheExternalCookiesUntilTheyExpire) {
  LoginState state;
  const QivGuiBase::UriReference address(Address("http"));
  for (int round = 0; round < 2; ++round) {
    state.TokenStringProcess(address, AnsiStr("QRN=QUJD;a=1;b=2"));
    EXPECT_EQ(Sorted(CurlCookies()), (std::vector<std::string>{"a=1", "b=2"})) << round;
    EXPECT_EQ(Sorted(XmlHttpCookies()), (std::vector<std::string>{"a=1", "b=2"})) << round;
    EXPECT_STREQ(state.GetStoredToken().GetStr(), "QUJD");
  }
  state.TokenStringProcess(address, AnsiStr("QRN=QUJD"));
  EXPECT_EQ(CurlCookies(), "[]");
  EXPECT_EQ(XmlHttpCookies(), "[]");
}

TEST_F(TokenCookies, AnHttpsAddressMarksEveryCookieSecure) {
  LoginState state;
  state.TokenStringProcess(QivGuiBase::UriReference(Address("https")), AnsiStr("c=3"));
  HttpRequestCallbackProviderSystray* provider = HttpRequestCallbackProviderSystray::LinkCallbackProvider(Session());
  CookieList found;
  EXPECT_EQ(provider->GetShareHolder()->GetCookies(Address("https"), found), S_OK);
  provider->Release();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0]->secure);
  EXPECT_TRUE(found[0]->httpOnly);
  EXPECT_EQ(StoreLines(), std::vector<std::string>{"#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\tc\t3"});
  // And an http address none.
  state.TokenStringProcess(QivGuiBase::UriReference(Address("http")), AnsiStr("c=3"));
  EXPECT_EQ(StoreLines(), std::vector<std::string>{"#HttpOnly_127.0.0.1\tFALSE\t/\tFALSE\t0\tc\t3"});
}

TEST_F(TokenCookies, ACookieSetWhileAnExchangeRunsStaysInTheStore) {
  // Beside the process's private places: in the shared temporary folder a parallel run's gate would
  // open this one's too early.
  const std::string gate = (std::filesystem::path(plattest::PrivatePlaces().home).parent_path() / "gate").string();
  std::filesystem::remove(gate);
  QivTest::UploadPeer peer("[{\"gate\": \"" + gate + "\", \"headers\": [[\"Set-Cookie\", \"fromserver=1; Path=/\"]]}]");
  std::thread exchange([&] {
    QivOssHttpCli::HttpClient client;
    EXPECT_EQ(client.Init(QivOssHttpCli::HttpClientXmlHttp), S_OK);
    EXPECT_EQ(client.Open(AnsiStr("GET"), AnsiStr(peer.Url("/slow").c_str())), S_OK);
    EXPECT_EQ(client.Send(), S_OK);
  });
  while (peer.Requests().empty()) std::this_thread::yield();
  EXPECT_EQ(InternetSetCookieExA(Address("http").GetStr(), "meanwhile", "1", 0, 0), COOKIE_STATE_ACCEPT);
  std::ofstream(gate).put('x');
  exchange.join();
  EXPECT_EQ(Sorted(XmlHttpCookies()), (std::vector<std::string>{"fromserver=1", "meanwhile=1"}));
}

}  // namespace
