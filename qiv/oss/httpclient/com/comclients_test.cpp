// The MSXML back ends (types 1 to 3) and the WinHTTP COM back end (types 0 and 5) over the platform
// layer's request objects, against a python3 server on loopback and tinyproxy.
#include <gtest/gtest.h>

#include <string>

#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace QivOssHttpCli;

constexpr CLSID kXmlHttp60 = {0x88D96A0Au, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Body(HttpClient& client) {
  AnsiStr text;
  EXPECT_EQ(client.GetResponseText(text), S_OK);
  return std::string(text.GetStr(), text.GetLen());
}

struct CountedSite final : IUnknown {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++count; }
  ULONG STDMETHODCALLTYPE Release() override { return --count; }
  ULONG count = 1;
};

class ComClients : public ::testing::Test {
 protected:
  httptest::ScriptServer server{"echo_server.py", {}};
  void SetUp() override { ASSERT_NE(server.port, 0); }
};

TEST_F(ComClients, ClientObjectAddsContentLengthAfterTheCallersHeadersAndHandsOnTheSite) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientXmlHttp), S_OK);
  CountedSite site;
  ASSERT_EQ(client.SetSite(&site), S_OK);
  ASSERT_EQ(client.Open("POST", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.SetRequestHeader("X-First", "one"), S_OK);
  ASSERT_EQ(client.SetRequestHeader("X-Second", "two"), S_OK);
  ASSERT_EQ(client.SendBinary("0123456789", 10), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_STREQ(client.GetStatusText().GetStr(), "OK");
  const std::string echoed = Body(client);
  EXPECT_NE(echoed.find("POST /echo HTTP/1.1\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("X-First: one\nX-Second: two\nContent-Length: 10\n"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.substr(echoed.size() - 11), "\n0123456789");
  // The request object holds the site while it lives: the client's reference and its own.
  EXPECT_EQ(site.count, 3u);
  ASSERT_EQ(client.Clear(), S_OK);
  EXPECT_EQ(site.count, 2u);
  // Response headers are read from the object, a value with colons whole.
  AnsiStr value;
  EXPECT_EQ(client.GetResponseHeader("x-colon", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "a:b: c");
}

TEST_F(ComClients, ACallersOwnContentLengthIsKeptAlone) {
  for (_HttpClientType type : {HttpClientXmlHttp, HttpClientServerXmlHttp, HttpClientWinHttpCom}) {
    SCOPED_TRACE(type);
    HttpClient client;
    ASSERT_EQ(client.Init(type), S_OK);
    ASSERT_EQ(client.Open("PUT", server.Url("/echo").c_str()), S_OK);
    ASSERT_EQ(client.SetRequestHeader("content-length", "10"), S_OK);
    ASSERT_EQ(client.SendText("abcdefghij"), S_OK) << client.GetLastErrorMessage().GetStr();
    const std::string echoed = Body(client);
    EXPECT_EQ(Count(echoed, "ontent-Length:") + Count(echoed, "ontent-length:"), 1u) << echoed;
    EXPECT_NE(echoed.find("content-length: 10\n"), std::string::npos) << echoed;
  }
}

TEST_F(ComClients, WithoutAnyXmlHttpClassTheErrorSaysWhatIsMissing) {
  ASSERT_TRUE(QivPlat::RemoveBuiltInClass(kXmlHttp60));
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientXmlHttp), S_OK);
  ASSERT_EQ(client.Open("POST", server.Url("/echo").c_str()), S_OK);
  EXPECT_EQ(client.SendText("{}"), REGDB_E_CLASSNOTREG);
  const std::string message = client.GetLastErrorMessage().GetStr();
  const std::string tail = ", XMLHTTP requires XML 2.6 or higher to be installed";
  ASSERT_GT(message.size(), tail.size());
  EXPECT_EQ(message.substr(message.size() - tail.size()), tail);
  // The server object is another family and still there.
  ASSERT_EQ(client.Init(HttpClientServerXmlHttp), S_OK);
  ASSERT_EQ(client.Open("POST", server.Url("/echo").c_str()), S_OK);
  EXPECT_EQ(client.SendText("{}"), S_OK);
}

TEST_F(ComClients, TheClientObjectGivesNoUtf16Text) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientXmlHttp), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  QivGuiBase::WideStr wide;
  EXPECT_EQ(client.Get()->GetResponseText(wide), E_NOTIMPL);
}

TEST_F(ComClients, TheClientObjectFailsOnTheServerObjectsMembers) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientXmlHttp), S_OK);
  ASSERT_EQ(client.Get()->SetTimeouts(1000, 1000, 1000, 1000), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  EXPECT_EQ(client.Send(), DISP_E_MEMBERNOTFOUND);
}

TEST_F(ComClients, TheServerObjectReportsTheFinalUrlOfARedirect) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientServerXmlHttp), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/redirect?x=1").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  AnsiStr location;
  EXPECT_EQ(client.GetResponseHeader("Location", location), S_OK);
  EXPECT_EQ(std::string(location.GetStr()), server.Url("/echo?x=1"));
  ASSERT_EQ(client.Init(HttpClientServerXmlHttp), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  EXPECT_EQ(client.GetResponseHeader("Location", location), S_FALSE);
}

TEST_F(ComClients, TheServerObjectConnectsDirectlyOrThroughTheNamedProxy) {
  httptest::TinyProxy proxy;
  ASSERT_TRUE(proxy.Running());
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientServerXmlHttp), S_OK);
  ASSERT_EQ(client.SetProxy(HttpClientProxyNone, "", ""), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(Body(client).find("Via:"), std::string::npos);

  ASSERT_EQ(client.SetProxy(HttpClientProxyNamed, proxy.Address().c_str(), ""), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_NE(Body(client).find("qivtest"), std::string::npos);  // tinyproxy's Via
}

TEST_F(ComClients, WinHttpComSendsContentLengthZeroWithoutBody) {
  for (_HttpClientType type : {HttpClientWinHttpCom, HttpClientWinHttpCom2}) {
    HttpClient client;
    ASSERT_EQ(client.Init(type), S_OK);
    ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
    ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
    EXPECT_EQ(client.GetStatus(), 200);
    EXPECT_NE(Body(client).find("\nContent-Length: 0\n"), std::string::npos);
  }
}

TEST_F(ComClients, WinHttpComKeepsTheEarlierResponseHeadersFirst) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttpCom), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.SetRequestHeader("X-Kept", "yes"), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/basic").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  EXPECT_EQ(client.GetStatus(), 401);
  AnsiStr all;
  ASSERT_EQ(client.GetAllResponseHeaders(all), S_OK);
  const std::string text = all.GetStr();
  const size_t first = text.find("X-Colon: a:b: c\r\n");
  const size_t challenge = text.find("WWW-Authenticate: Basic");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(challenge, std::string::npos) << text;
  EXPECT_LT(first, challenge);
  // The earlier request's headers went out again.
  ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  EXPECT_NE(Body(client).find("X-Kept: yes\n"), std::string::npos);
}

TEST_F(ComClients, ResponseAccessorsFailAfterClear) {
  for (_HttpClientType type : {HttpClientWinHttpCom, HttpClientWinHttpCom2, HttpClientXmlHttp}) {
    HttpClient client;
    ASSERT_EQ(client.Init(type), S_OK);
    AnsiStr text;
    EXPECT_EQ(client.GetResponseText(text), E_FAIL);
    ASSERT_EQ(client.Open("GET", server.Url("/echo").c_str()), S_OK);
    ASSERT_EQ(client.Send(), S_OK);
    EXPECT_EQ(client.GetResponseText(text), S_OK);
    ASSERT_EQ(client.Clear(), S_OK);
    EXPECT_EQ(client.GetResponseText(text), E_FAIL);
    IStream* stream = nullptr;
    EXPECT_EQ(client.GetResponseStream(&stream), E_FAIL);
  }
}

TEST_F(ComClients, TheClientObjectKeepsCookiesInTheUsersStore) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientXmlHttp), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/set-cookie").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  // A new client, a new request object: the cookie comes from the store.
  HttpClient later;
  ASSERT_EQ(later.Init(HttpClientXmlHttp), S_OK);
  ASSERT_EQ(later.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(later.Send(), S_OK);
  EXPECT_NE(Body(later).find("Cookie: qivtest=42\n"), std::string::npos);
  // The server object keeps none.
  ASSERT_EQ(later.Init(HttpClientServerXmlHttp), S_OK);
  ASSERT_EQ(later.Open("GET", server.Url("/echo").c_str()), S_OK);
  ASSERT_EQ(later.Send(), S_OK);
  EXPECT_EQ(Body(later).find("Cookie:"), std::string::npos);
}

TEST_F(ComClients, CredentialsAnswerChallengesButBasicNeverGoesOverPlainHttp) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttpCom), S_OK);
  ASSERT_EQ(client.Get()->SetCredentials("alice", "wonderland"), S_OK);
  ASSERT_EQ(client.Open("GET", server.Url("/digest").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  EXPECT_EQ(client.GetStatus(), 200);
  ASSERT_EQ(client.Open("GET", server.Url("/basic").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  EXPECT_EQ(client.GetStatus(), 401);
}

}  // namespace
