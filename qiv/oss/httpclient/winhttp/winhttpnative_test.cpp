// The WinHTTP back end (type 4) over the platform layer's "winhttp.dll": the authentication loop with
// its limits, credentials from the URL, Basic kept off plain http, the missing library, the stream
// size limit and proxies; against python3 servers on loopback and tinyproxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "plat/com.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using QivGuiBase::AnsiStr;
using namespace QivOssHttpCli;

// Test certificates are the suite's own: their chain is not among the trusted roots.
constexpr LONG kIgnoreCertErrors = 0x3300;

std::string Body(HttpClient& client) {
  AnsiStr text;
  EXPECT_EQ(client.GetResponseText(text), S_OK);
  return std::string(text.GetStr(), text.GetLen());
}

// What a fresh client asks of the server's own bookkeeping (how many requests came before, the
// credentials of the last one).
std::string Ask(const std::string& url) {
  HttpClient client;
  EXPECT_EQ(client.Init(HttpClientWinHttp), S_OK);
  EXPECT_EQ(client.Get()->SetOption(HttpOptionIgnoreCertErrors, kIgnoreCertErrors), S_OK);
  EXPECT_EQ(client.Open("GET", url.c_str()), S_OK);
  EXPECT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  return Body(client);
}

class WinHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(plain.port, 0);
    ASSERT_NE(secure.port, 0);
  }
  std::string SecureUrl(const std::string& path, const std::string& credentials = "") const {
    return "https://" + credentials + "localhost:" + std::to_string(secure.port) + path;
  }
  std::string PlainUrl(const std::string& path, const std::string& credentials = "") const {
    return "http://" + credentials + "127.0.0.1:" + std::to_string(plain.port) + path;
  }
  httptest::ScriptServer plain{"echo_server.py", {}};
  httptest::ScriptServer secure{"echo_server.py",
                                {"tls", httptest::TestCerts() + "/chain.pem", httptest::TestCerts() + "/server.key"}};
};

TEST_F(WinHttp, SendsABodyAndReadsTheResponse) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Open("POST", PlainUrl("/echo?q=1").c_str()), S_OK);
  ASSERT_EQ(client.SetRequestHeader("X-Mine", "yes"), S_OK);
  ASSERT_EQ(client.SendText("hello"), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_STREQ(client.GetStatusText().GetStr(), "OK");
  const std::string echoed = Body(client);
  EXPECT_NE(echoed.find("POST /echo?q=1 HTTP/1.1\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("User-Agent: QIVHTTPCLI 23.0.3.0\n"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find("X-Mine: yes\n"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.substr(echoed.size() - 6), "\nhello");
  AnsiStr value;
  ASSERT_EQ(client.GetResponseHeader("X-Colon", value), S_OK);
  EXPECT_STREQ(value.GetStr(), "a:b: c");
}

TEST_F(WinHttp, ThreeChallengesGiveThreeSendsAndTheLast401) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Get()->SetOption(HttpOptionIgnoreCertErrors, kIgnoreCertErrors), S_OK);
  ASSERT_EQ(client.Get()->SetCredentials("alice", "wonderland"), S_OK);
  ASSERT_EQ(client.Open("GET", SecureUrl("/always401").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 401);
  EXPECT_EQ(Ask(SecureUrl("/requests")), "3");
}

TEST_F(WinHttp, UrlCredentialsAnswerBasicOverHttpsAndDigestOverHttp) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Get()->SetOption(HttpOptionIgnoreCertErrors, kIgnoreCertErrors), S_OK);
  ASSERT_EQ(client.Open("GET", SecureUrl("/basic", "alice:wonderland@").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_EQ(Body(client), "welcome");
  ASSERT_EQ(client.Open("GET", PlainUrl("/digest", "alice:wonderland@").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_EQ(Body(client), "welcome");
}

TEST_F(WinHttp, OverPlainHttpABasicOnlyChallengeEndsAtOnceWithoutCredentials) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Open("GET", PlainUrl("/basic-only", "alice:wonderland@").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 401);
  EXPECT_EQ(Ask(PlainUrl("/last-auth")), "-");
  EXPECT_EQ(Ask(PlainUrl("/requests")), "2");  // the one send, then the question above
}

TEST_F(WinHttp, WithoutWinHttpTheSendFailsAtWinHttpOpen) {
  // The module is bound on first need, so the setting holds from here on.
  setenv("QIVPLAT_HIDDEN_MODULES", "winhttp.dll", 1);
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Open("GET", PlainUrl("/echo").c_str()), S_OK);
  EXPECT_EQ(client.Send(), static_cast<HRESULT>(0x80070006u));
  EXPECT_STREQ(client.GetLastErrorMessage().GetStr(), "QIVHTTP-WINHTTP[WinHttpOpen]: 0x00000006 ");
  unsetenv("QIVPLAT_HIDDEN_MODULES");
}

// A stream that says it is 4 GiB long and holds nothing.
class HugeStream final : public IStream {
 public:
  explicit HugeStream(unsigned long long size) : size_(size) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG* read) override {
    ++reads;
    if (read != nullptr) *read = 0;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    *stat = STATSTG{};
    stat->cbSize.QuadPart = size_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  int reads = 0;

 private:
  unsigned long long size_;
};

TEST_F(WinHttp, AStreamBeyondTheLimitFailsBeforeAnythingIsSent) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Open("PUT", PlainUrl("/echo").c_str()), S_OK);
  HugeStream huge(4294967296ull);
  EXPECT_EQ(client.Get()->SendStream(&huge), E_FAIL);
  EXPECT_EQ(huge.reads, 0);
  EXPECT_STREQ(client.GetLastErrorMessage().GetStr(),
               "QIVHTTP-WINHTTP[Stream size 4294967296 exceeds limit 4294967295]: 0x80004005 E_FAIL");
  EXPECT_EQ(Ask(PlainUrl("/requests")), "0");
}

TEST_F(WinHttp, AStreamBodyGoesInBlocks) {
  // Three blocks and a bit: the first with the send, the others written after it.
  std::string big(3 * 1048576 + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Open("PUT", PlainUrl("/echo").c_str()), S_OK);
  ASSERT_EQ(client.SendBinary(big.data(), static_cast<unsigned>(big.size())), S_OK) << client.GetLastErrorMessage().GetStr();
  const std::string echoed = Body(client);
  ASSERT_GT(echoed.size(), big.size());
  EXPECT_EQ(echoed.substr(echoed.size() - big.size()), big);
}

TEST_F(WinHttp, OnlyProxyCredentialsGoToTheProxy) {
  httptest::TinyProxy proxy("porter", "gate");
  ASSERT_TRUE(proxy.Running());
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.SetProxy(HttpClientProxyNamed, proxy.Address().c_str(), ""), S_OK);
  // The server's credentials in the URL are no proxy's.
  ASSERT_EQ(client.Open("GET", PlainUrl("/echo", "porter:gate@").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 407);
  ASSERT_EQ(client.Get()->SetProxyCredentials("porter", "gate"), S_OK);
  ASSERT_EQ(client.Open("GET", PlainUrl("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK) << client.GetLastErrorMessage().GetStr();
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_NE(Body(client).find("qivtest"), std::string::npos);
  // Mode 2 goes past the proxy.
  const size_t carried = proxy.Requests().size();
  ASSERT_EQ(client.SetProxy(HttpClientProxyNone, "", ""), S_OK);
  ASSERT_EQ(client.Open("GET", PlainUrl("/echo").c_str()), S_OK);
  ASSERT_EQ(client.Send(), S_OK);
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_EQ(proxy.Requests().size(), carried);
}

TEST_F(WinHttp, FailuresNameTheCallAndTheCode) {
  HttpClient client;
  ASSERT_EQ(client.Init(HttpClientWinHttp), S_OK);
  ASSERT_EQ(client.Open("GET", "ftp://127.0.0.1/x"), S_OK);
  EXPECT_EQ(client.Send(), static_cast<HRESULT>(0x80072EE6u));
  EXPECT_STREQ(client.GetLastErrorMessage().GetStr(),
               "QIVHTTP-WINHTTP[WinHttpCrackUrl]: 0x00002EE6 ERROR_WINHTTP_UNRECOGNIZED_SCHEME");
  ASSERT_EQ(client.Open("GET", "http://127.0.0.1:1/"), S_OK);
  EXPECT_EQ(client.Send(), static_cast<HRESULT>(0x80072EFDu));
  EXPECT_STREQ(client.GetLastErrorMessage().GetStr(),
               "QIVHTTP-WINHTTP[WinHttpReceiveResponse]: 0x00002EFD ERROR_WINHTTP_CANNOT_CONNECT");
}

}  // namespace
