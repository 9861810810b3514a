#include "qiv/oss/httpclient/client/httpclient.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "plat/nls.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/val.h"

namespace {

using namespace QivOssHttpCli;

HttpClientBase* BaseOf(HttpClient& handle) { return static_cast<HttpClientBase*>(handle.Get()); }

TEST(HttpClientTest, InitMakesTheLibCurlBackEndAndRefusesOtherTypes) {
  HttpClient handle;
  EXPECT_EQ(handle.Open("GET", "http://x/"), E_POINTER);
  ASSERT_EQ(handle.Init(HttpClientLibCurlReuse), S_OK);
  ASSERT_NE(handle.Get(), nullptr);
  EXPECT_EQ(handle.Open("GET", "http://x/"), S_OK);
  // A type outside the table empties a handle that held a back end.
  EXPECT_EQ(handle.Init(static_cast<_HttpClientType>(7)), E_INVALIDARG);
  EXPECT_EQ(handle.Get(), nullptr);
  EXPECT_EQ(handle.Open("GET", "http://x/"), E_POINTER);
  // Every type of the table has its back end.
  for (int type = 0; type <= 5; ++type) {
    EXPECT_EQ(handle.Init(static_cast<_HttpClientType>(type)), S_OK) << type;
    EXPECT_NE(handle.Get(), nullptr);
  }
}

TEST(HttpClientTest, AnEmptyHandleAnswersEPointer) {
  HttpClient handle;
  AnsiStr text;
  LONG status = 5;
  IStream* stream = nullptr;
  EXPECT_EQ(handle.SetProxy(HttpClientProxyNone, "", ""), E_POINTER);
  EXPECT_EQ(handle.SetRequestHeader("A", "b"), E_POINTER);
  EXPECT_EQ(handle.AddRequestHeaders(QivGuiBase::KVMap()), E_POINTER);
  EXPECT_EQ(handle.SetOption(HttpOptionVerifyPeer, true), E_POINTER);
  EXPECT_EQ(handle.SetSite(nullptr), E_POINTER);
  EXPECT_EQ(handle.Send(), E_POINTER);
  EXPECT_EQ(handle.SendText("x"), E_POINTER);
  EXPECT_EQ(handle.SendBinary("x", 1), E_POINTER);
  EXPECT_EQ(handle.GetStatus(&status), E_POINTER);
  EXPECT_EQ(handle.GetResponseHeader("A", text), E_POINTER);
  EXPECT_EQ(handle.GetAllResponseHeaders(text), E_POINTER);
  EXPECT_EQ(handle.GetResponseText(text), E_POINTER);
  EXPECT_EQ(handle.GetResponseFile(QivGuiBase::File("/tmp/none")), E_POINTER);
  EXPECT_EQ(handle.GetResponseStream(&stream), E_POINTER);
  EXPECT_EQ(handle.Clear(), E_POINTER);
  EXPECT_EQ(handle.GetStatus(), 0);
  EXPECT_STREQ(handle.GetStatusText().GetStr(), "");
  EXPECT_STREQ(handle.GetLastErrorMessage().GetStr(), "");
}

// Header names match without case for ASCII letters only, whatever the thread's locale.
TEST(HttpClientTest, RequestHeaderNamesMatchAsciiWithoutCase) {
  struct Case {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"content-type", "Content-Type", true}, {"X-ID", "x-id", true},   {"X-İD", "x-id", false},
      {"Accept", "Accept-Encoding", false},    {"a", "A ", false},        {"A", "a", true},
  };
  ASSERT_TRUE(SetThreadLocale(0x041F));  // tr-TR, whose case rules fold "I" apart
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    EXPECT_EQ(HeaderNameEquals(c.first, c.second), c.same);
    HttpClient handle;
    ASSERT_EQ(handle.Init(HttpClientLibCurlReuse), S_OK);
    ASSERT_EQ(handle.SetRequestHeader(c.first, "one"), S_OK);
    ASSERT_EQ(handle.SetRequestHeader(c.second, "two"), S_OK);
    const HttpHeader* h = BaseOf(handle)->GetRequestHeaders();
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->name.GetStr(), c.first);  // the first setting's form stays
    if (c.same) {
      EXPECT_STREQ(h->value.GetStr(), "two");
      EXPECT_EQ(h->next, nullptr);
    } else {
      EXPECT_STREQ(h->value.GetStr(), "one");
      ASSERT_NE(h->next, nullptr);
      EXPECT_STREQ(h->next->name.GetStr(), c.second);
    }
  }
  SetThreadLocale(LOCALE_USER_DEFAULT);
  HttpClient handle;
  ASSERT_EQ(handle.Init(HttpClientLibCurlReuse), S_OK);
  EXPECT_EQ(handle.SetRequestHeader("", "x"), E_INVALIDARG);
  EXPECT_EQ(handle.SetRequestHeader("Empty", ""), S_OK);
  EXPECT_STREQ(BaseOf(handle)->GetRequestHeaders()->value.GetStr(), "");
}

TEST(HttpClientTest, AddRequestHeadersSetsEveryEntryAsText) {
  HttpClient handle;
  ASSERT_EQ(handle.Init(HttpClientLibCurlReuse), S_OK);
  QivGuiBase::KVMap headers;
  headers.Set("Depth", QivGuiBase::Val(1));
  headers.Set("X-Name", QivGuiBase::Val("value"));
  ASSERT_EQ(handle.AddRequestHeaders(headers), S_OK);
  const HttpHeader* h = BaseOf(handle)->GetRequestHeaders();
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->next, nullptr);
  EXPECT_STREQ(h->name.GetStr(), "Depth");
  EXPECT_STREQ(h->value.GetStr(), "1");
  EXPECT_STREQ(h->next->value.GetStr(), "value");
}

// Each option number has one type; the other forms refuse it and change nothing.
TEST(HttpClientTest, OptionTypesAreFixedPerNumber) {
  HttpClient handle;
  ASSERT_EQ(handle.Init(HttpClientLibCurlReuse), S_OK);
  IQIVHttpClient* client = handle.Get();
  enum Type { Bool, Int, Text, None };
  const Type types[17] = {None, Int, Int, Text, Text, Bool, Text, Text, Text, Bool, Bool, Bool, Int, Bool, Int, Bool, None};
  for (int n = 0; n <= 16; ++n) {
    SCOPED_TRACE(n);
    _HttpClientOption option = static_cast<_HttpClientOption>(n);
    EXPECT_EQ(client->IsBoolOption(option), types[n] == Bool ? S_OK : E_INVALIDARG);
    EXPECT_EQ(client->IsIntOption(option), types[n] == Int ? S_OK : E_INVALIDARG);
    EXPECT_EQ(client->IsTextOption(option), types[n] == Text ? S_OK : E_INVALIDARG);
    bool flag = true;
    LONG number = 7;
    AnsiStr text("left");
    EXPECT_EQ(client->GetOption(option, flag), kHttpNotFound);
    EXPECT_EQ(client->GetOption(option, number), kHttpNotFound);
    EXPECT_EQ(client->GetOption(option, text), kHttpNotFound);
    EXPECT_FALSE(flag);
    EXPECT_EQ(number, 0);
    EXPECT_STREQ(text.GetStr(), "");
    EXPECT_EQ(client->SetOption(option, true), types[n] == Bool ? S_OK : E_INVALIDARG);
    EXPECT_EQ(client->SetOption(option, static_cast<LONG>(42)), types[n] == Int ? S_OK : E_INVALIDARG);
    EXPECT_EQ(client->SetOption(option, AnsiStr("v")), types[n] == Text ? S_OK : E_INVALIDARG);
    EXPECT_EQ(client->GetOption(option, flag), types[n] == Bool ? S_OK : kHttpNotFound);
    EXPECT_EQ(client->GetOption(option, number), types[n] == Int ? S_OK : kHttpNotFound);
    EXPECT_EQ(client->GetOption(option, text), types[n] == Text ? S_OK : kHttpNotFound);
    if (types[n] == Bool) {
      EXPECT_TRUE(flag);
    }
    if (types[n] == Int) {
      EXPECT_EQ(number, 42);
    }
    if (types[n] == Text) {
      EXPECT_STREQ(text.GetStr(), "v");
    }
  }
  // Setting again replaces the value; Open keeps the options.
  ASSERT_EQ(client->SetOption(HttpOptionVerifyPeer, false), S_OK);
  client->Open("GET", "http://x/", false);
  bool flag = true;
  EXPECT_EQ(client->GetOption(HttpOptionVerifyPeer, flag), S_OK);
  EXPECT_FALSE(flag);
}

TEST(HttpClientTest, InterfacesAndSite) {
  HttpClient handle;
  ASSERT_EQ(handle.Init(HttpClientLibCurlReuse), S_OK);
  IQIVHttpClient* client = handle.Get();
  void* object = nullptr;
  EXPECT_EQ(client->QueryInterface(IID_IUnknown, &object), S_OK);
  static_cast<IUnknown*>(object)->Release();
  EXPECT_EQ(client->QueryInterface(IID_IQIVHttpClient, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(client));
  client->Release();
  IObjectWithSite* withSite = nullptr;
  ASSERT_EQ(client->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)), S_OK);
  EXPECT_EQ(client->QueryInterface(IID_IStream, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(withSite->GetSite(IID_IUnknown, &object), E_UNEXPECTED);
  // The client itself as its own site: GetSite asks it, SetSite(null) lets it go.
  ASSERT_EQ(handle.SetSite(client), S_OK);
  ASSERT_EQ(withSite->GetSite(IID_IQIVHttpClient, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(client));
  client->Release();
  ASSERT_EQ(handle.SetSite(nullptr), S_OK);
  withSite->Release();
  IQIVWebSocket* socket = reinterpret_cast<IQIVWebSocket*>(&object);
  EXPECT_EQ(client->OpenWebSocket(&socket), E_NOTIMPL);
  EXPECT_EQ(socket, nullptr);
  EXPECT_EQ(client->Abort(), E_NOTIMPL);
  EXPECT_EQ(client->Reserved1(), E_NOTIMPL);
  EXPECT_EQ(client->Reserved2(), E_NOTIMPL);
  EXPECT_EQ(client->SendFile(QivGuiBase::File("/nonexistent/qiv/body")), kHttpNotFound);
}

}  // namespace
