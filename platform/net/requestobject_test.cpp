// The layer's own request objects as a caller meets them through IDispatch: their classes and
// ProgIDs, the members each object has, the site, and failures carried as exceptions.
#include <gtest/gtest.h>

#include <string>

#include "plat/com.h"
#include "plat/variant.h"

namespace {

// Creates three COM request classes and drives them the way a late-bound caller would, by DISPID
// through IDispatch::Invoke. Each test runs inside the fixture's COM initialisation, gets its
// objects from Make and sends member calls through Call, which takes over the argument VARIANTs,
// including the BSTRs that Text allocates. Failures are read from the EXCEPINFO that Invoke fills,
// and reference counts are watched through a small site object on the stack. The tests release
// what they create before TearDown ends COM for the thread.
constexpr CLSID kXmlHttp60 = {0x88D96A0Au, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
constexpr CLSID kServerXmlHttp60 = {0x88D96A0Bu, 0xF192u, 0x11D4u, {0xA6, 0x5F, 0x00, 0x40, 0x96, 0x32, 0x51, 0xE5}};
constexpr CLSID kWinHttpRequest51 = {0x2087C2F4u, 0x2CEFu, 0x4953u, {0xA8, 0xAB, 0x66, 0x77, 0x9B, 0x67, 0x04, 0x95}};

class Apartment : public ::testing::Test {
 protected:
  // S_FALSE, COM's answer on a thread that is already initialised, fails here too, so each test
  // has to start with COM closed.
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override { CoUninitialize(); }
};

IDispatch* Make(const CLSID& clsid) {
  // Starts null because EXPECT_EQ does not stop the helper: after a failed creation the caller
  // gets null, which the tests check with ASSERT_NE before using it.
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, &object), S_OK);
  return static_cast<IDispatch*>(object);
}

// The returned VARIANT owns its BSTR. Passing it to Call hands that ownership over, so it must not
// be cleared or used again afterwards.
VARIANT Text(const char16_t* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Calls a member with its arguments in natural order.
HRESULT Call(IDispatch* object, DISPID id, std::initializer_list<VARIANT> args, VARIANT* result = nullptr,
             EXCEPINFO* exception = nullptr) {
  // DISPPARAMS holds the arguments last to first, so for open the URL lies at index 0 and the
  // method at index 1. The copies are bitwise and share the BSTRs of the list.
  std::vector<VARIANT> reversed(args.begin(), args.end());
  std::reverse(reversed.begin(), reversed.end());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  EXCEPINFO ignored{};
  HRESULT hr = object->Invoke(id, IID_NULL, 0x400, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result,
                              exception != nullptr ? exception : &ignored, nullptr);
  // Without a caller's EXCEPINFO nobody else would free the strings a failure put into the local
  // one. When the caller passes its own, freeing them is the caller's task.
  if (exception == nullptr) {
    SysFreeString(ignored.bstrSource);
    SysFreeString(ignored.bstrDescription);
  }
  // Clears the arguments on success and failure alike. A plain VT_I4 owns nothing, which is why a
  // test may pass the same one four times and in several calls.
  for (VARIANT& v : reversed) VariantClear(&v);
  return hr;
}

TEST_F(Apartment, TheClassesAreFoundByTheirProgIds) {
  struct Case {
    const char16_t* progId;
    CLSID clsid;
  } cases[] = {
      {u"Msxml2.XMLHTTP.6.0", kXmlHttp60},
      {u"Msxml2.ServerXMLHTTP.6.0", kServerXmlHttp60},
      {u"WinHttp.WinHttpRequest.5.1", kWinHttpRequest51},
  };
  for (const Case& c : cases) {
    CLSID got{};
    EXPECT_EQ(CLSIDFromProgID(c.progId, &got), S_OK);
    EXPECT_TRUE(got == c.clsid);
    IDispatch* object = Make(c.clsid);
    ASSERT_NE(object, nullptr);
    object->Release();
  }
}

TEST_F(Apartment, TheClientObjectLacksTheServerObjectsMembers) {
  IDispatch* client = Make(kXmlHttp60);
  IDispatch* server = Make(kServerXmlHttp60);
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);
  VARIANT i4;
  VariantInit(&i4);
  i4.vt = VT_I4;
  i4.lVal = 1000;
  // setTimeouts
  EXPECT_EQ(Call(client, 15, {i4, i4, i4, i4}), DISP_E_MEMBERNOTFOUND);
  // The same arguments succeed here, so the client's refusal is due to the missing member and not
  // to the arguments.
  EXPECT_EQ(Call(server, 15, {i4, i4, i4, i4}), S_OK);
  // setProxy, setProxyCredentials, getOption, setOption
  for (DISPID id : {17, 18, 19, 20}) EXPECT_EQ(Call(client, id, {}), DISP_E_MEMBERNOTFOUND) << id;
  DISPID ids[1] = {};
  LPOLESTR names[1] = {const_cast<LPOLESTR>(u"setProxy")};
  EXPECT_EQ(client->GetIDsOfNames(IID_NULL, names, 1, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(server->GetIDsOfNames(IID_NULL, names, 1, 0, ids), S_OK);
  // The name leads to 19, one of the ids the client has just refused in the loop, so lookup by
  // name and call by id agree.
  EXPECT_EQ(ids[0], 19);
  client->Release();
  server->Release();
}

// A site whose Release only counts and never deletes, so it can live on the stack. The count
// starts at 1 for the test itself, and whatever exceeds that is held by others.
struct Site final : IUnknown {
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

TEST_F(Apartment, EveryObjectKeepsItsSite) {
  for (const CLSID& clsid : {kXmlHttp60, kServerXmlHttp60, kWinHttpRequest51}) {
    IDispatch* object = Make(clsid);
    ASSERT_NE(object, nullptr);
    IObjectWithSite* withSite = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite)), S_OK);
    Site site;
    // Starts non-null so that the check for null below proves that a failing GetSite writes its
    // output.
    void* got = reinterpret_cast<void*>(1);
    EXPECT_EQ(withSite->GetSite(IID_IUnknown, &got), E_FAIL);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(withSite->SetSite(&site), S_OK);
    // One reference for the test plus one that SetSite took.
    EXPECT_EQ(site.count, 2u);
    ASSERT_EQ(withSite->GetSite(IID_IUnknown, &got), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(&site));
    // GetSite handed out a reference of its own, raising the count to 3; this brings it back to 2.
    static_cast<IUnknown*>(got)->Release();
    // Both interface pointers count as references on the object, so both must go before the site's
    // count can fall back to 1.
    withSite->Release();
    object->Release();
    EXPECT_EQ(site.count, 1u);  // the last reference of the object gave the site back
  }
}

TEST_F(Apartment, FailuresComeAsExceptionsWithCodeAndText) {
  for (const CLSID& clsid : {kXmlHttp60, kWinHttpRequest51}) {
    IDispatch* object = Make(clsid);
    ASSERT_NE(object, nullptr);
    EXCEPINFO exception{};
    // send before open
    EXPECT_EQ(Call(object, 5, {}, nullptr, &exception), DISP_E_EXCEPTION);
    // scode is signed, hence the cast. The low word holds the Win32 code: 0x2F44 is 12100.
    EXPECT_EQ(static_cast<unsigned>(exception.scode), 0x80072F44u);  // ERROR_WINHTTP_CANNOT_CALL_BEFORE_OPEN
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    // Nobody listens on port 1 of loopback.
    ASSERT_EQ(Call(object, 1, {Text(u"GET"), Text(u"http://127.0.0.1:1/")}), S_OK);
    // The strings were freed above; resetting keeps stale pointers from being freed again should
    // the next call leave the fields alone.
    exception = EXCEPINFO{};
    // The open above succeeded although nothing listens there: the connection is first tried in
    // send, so the failure shows up here.
    EXPECT_EQ(Call(object, 5, {}, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<unsigned>(exception.scode), 0x80072EFDu);  // ERROR_WINHTTP_CANNOT_CONNECT
    ASSERT_NE(exception.bstrDescription, nullptr);
    EXPECT_GT(SysStringLen(exception.bstrDescription), 0u);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    // Only http and https are spoken.
    ASSERT_EQ(Call(object, 1, {Text(u"GET"), Text(u"file:///etc/passwd")}), S_OK);
    exception = EXCEPINFO{};
    EXPECT_EQ(Call(object, 5, {}, nullptr, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(static_cast<unsigned>(exception.scode), 0x80072EE6u);  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    object->Release();
  }
}

}  // namespace
