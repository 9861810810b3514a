// The page host object as a page of the layer's browser runtime calls it under "CX": the refusals
// of bad calls with their texts, the native call handed to the user context with the frame's window
// as its source and answered as the call's value, the stand-alone host's own "Init", and the refusal
// of every call once the page shows another site or the context names no server.
#include "clients/online/wincx/host/pagehost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/common/identity/machineid.h"
#include "clients/kro/base/utility/version.h"
#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/host/frame.h"
#include "clients/online/wincx/testing/webviewhost.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/values/json.h"

namespace {

namespace WV = QivPlat::WebView;
using QivGuiBase::AnsiStr;
using QivGuiBase::WideStr;
using QivNatTest::CountTraced;

const bool g_places = (plattest::PrivatePlaces(), true);

// The user context's command target as far as native calls go: notes each call's method and source
// and answers inline, as the context does, with the method echoed in "outdata".
class NativeHost final : public IOleCommandTarget {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IOleCommandTarget) {
      AddRef();
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE QueryStatus(const GUID*, ULONG, OLECMD*, OLECMDTEXT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD, VARIANT* in, VARIANT* out) override {
    if (command != 11) return S_OK;
    EXPECT_TRUE(group != nullptr && *group == CX::kHostCommandGroup);
    if (in == nullptr || in->vt != VT_UNKNOWN || in->punkVal == nullptr) return E_POINTER;
    CX::INativeInvocation* call = nullptr;
    const HRESULT hr = in->punkVal->QueryInterface(CX::IID_INativeInvocation, reinterpret_cast<void**>(&call));
    if (FAILED(hr)) return hr;
    calls.push_back(std::string(call->GetMethod().GetStr()) + " " + call->GetRequest().Get(AnsiStr("src")).GetStr().GetStr());
    if (out != nullptr) {
      const std::string json = R"({"outdata":{"method":")" + std::string(call->GetMethod().GetStr()) + R"("}})";
      VariantClear(out);
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocString(WideStr(AnsiStr(json.c_str())).GetStr());
    }
    call->Release();
    return S_OK;
  }
  ULONG refs = 1;
  std::vector<std::string> calls;
};

class PageHostTest : public cxtest::HostFixture {
 protected:
  static constexpr const char* kPage = "https://dms.example/qrn/app";
  void TearDown() override {
    if (frame_ != nullptr) {
      frame_->Exec(nullptr, OLECMDID_CLOSE, OLECMDEXECOPT_DONTPROMPTUSER, nullptr, nullptr);
      frame_->Release();
    }
    cxtest::HostFixture::TearDown();
  }
  // The page in a frame of a container of the host group; its view.
  unsigned Open(const GUID& group, IOleCommandTarget* host, const std::string& cookies = "") {
    EXPECT_EQ(CX::CreateContainer(7, context_, main_, QivGuiBase::Directory(AnsiStr(DataFolder().c_str())), host, group,
                                  &container_),
              S_OK);
    WaitForEnvironment(1);
    frame_ = OpenPage(kPage, cookies);
    const std::vector<WV::ViewInfo> views = cxtest::OpenViews(kPage);
    EXPECT_EQ(views.size(), 1u);
    return views.empty() ? 0 : views[0].id;
  }
  HWND FrameWindow() const {
    CX::IBrowserFrame* own = nullptr;
    if (frame_ == nullptr || FAILED(frame_->QueryInterface(CX::IID_IBrowserFrame, reinterpret_cast<void**>(&own)))) return nullptr;
    HWND window = own->GetFrameWindow();
    own->Release();
    return window;
  }

  NativeHost native_;
  IOleCommandTarget* frame_ = nullptr;
};

TEST_F(PageHostTest, BadCallsAreRefusedWithTheirTextsAndReachNothing) {
  WV::Page page(Open(CX::kHostCommandGroup, &native_));
  QivGuiBase::Val ignored;
  AnsiStr parserError;
  ASSERT_FALSE(QivGuiBase::JSON2Val(AnsiStr("{\"method\":"), ignored, parserError));
  struct Case {
    std::vector<WV::Value> args;
    std::string error;
  };
  const Case cases[] = {
      {{}, "single string parameter expected"},
      {{WV::Value::Number(5)}, "string parameter expected"},
      {{WV::Value::String("")}, "non-empty string expected"},
      {{WV::Value::String("{\"method\":")}, std::string("invalid parameter syntax (") + parserError.GetStr() + ")"},
      {{WV::Value::String("[{\"method\":\"Init\"}]")}, "invalid parameter value (VAL_VEC)"},
      {{WV::Value::String("5")}, "invalid parameter value (VAL_INT)"},
      {{WV::Value::String("\"Init\"")}, "invalid parameter value (VAL_STR)"},
      {{WV::Value::String("{\"method\":5}")}, "invalid method identifier (VAL_INT)"},
      {{WV::Value::String("{\"callid\":\"1\"}")}, "no method identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const WV::Outcome outcome = page.CallObject("CX", c.args);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, c.error);
  }
  EXPECT_EQ(CountTraced("[UIHOST] source [json]"), std::size(cases));
  // The object has no named members.
  EXPECT_EQ(page.Call("CX", "Init", {WV::Value::String("{}")}).error, "0x80020006");
  EXPECT_TRUE(native_.calls.empty());

  const ULONG refs = native_.refs;
  IDispatch* object = nullptr;
  ASSERT_EQ(CX::CreatePageHostObject(&native_, CX::kHostCommandGroup, nullptr, nullptr, WideStr("about:blank"), &object), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // Without an EXCEPINFO the refusal is the result itself.
  EXPECT_EQ(object->Invoke(0, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_PARAMNOTFOUND);
  DISPID id = 7;
  EXPECT_EQ(object->GetIDsOfNames(IID_NULL, nullptr, 0, 0, &id), E_INVALIDARG);
  EXPECT_EQ(id, 0);
  IUnknown* handler = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_ICoreWebView2GetCookiesCompletedHandler, reinterpret_cast<void**>(&handler)), S_OK);
  IDispatch* back = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, object);
  back->Release();
  handler->Release();
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(native_.refs, refs);
}

TEST_F(PageHostTest, WithTheUserContextAsHostEveryMethodIsANativeCallFromTheFramesWindowAnsweredInline) {
  WV::Page page(Open(CX::kHostCommandGroup, &native_));
  const std::string source = "wv" + std::to_string(reinterpret_cast<uintptr_t>(FrameWindow()));
  const WV::Outcome loaded = page.CallObject("CX", {WV::Value::String(R"({"method":"DocLoad","callid":"7","indata":{}})")});
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.value, WV::Value::String(R"({"outdata":{"method":"DocLoad"}})"));
  // "Init" is the context's too, and a source the page names is replaced.
  EXPECT_TRUE(page.CallObject("CX", {WV::Value::String(R"({"method":"Init","src":"bx1"})")}).ok);
  EXPECT_EQ(native_.calls, (std::vector<std::string>{"DocLoad " + source, "Init " + source}));
  EXPECT_EQ(CountTraced("|VAPP|   web view|Init|"), 0u);

  // Once the page has left for another site nothing reaches the context.
  ASSERT_TRUE(page.NavigateSelf("https://evil.example/qrn/app"));
  const WV::Outcome refused = page.CallObject("CX", {WV::Value::String(R"({"method":"DocLoad"})")});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "page origin not allowed");
  EXPECT_EQ(native_.calls.size(), 2u);
}

TEST_F(PageHostTest, AStandaloneHostAnswersInitItselfAndIgnoresEveryOtherMethod) {
  WV::Page page(Open(CX::kStandaloneHostGroup, &native_, "QRN=session-1"));
  const WV::Outcome init = page.CallObject("CX", {WV::Value::String(R"({"method":"Init","indata":{"devicebindtoken":"t"}})")});
  ASSERT_TRUE(init.ok) << init.error;
  const std::string expected = std::string(R"({"outdata":{"macaddress":")") + CXCommon::GetMACAddress().GetStr() +
                               R"(","computername":")" + QivGuiBase::Account::GetComputerNameA().GetStr() +
                               R"(","version":")" + std::to_string(KroBase::KroVersionFull()) + R"("}})";
  EXPECT_EQ(init.value, WV::Value::String(expected));
  EXPECT_EQ(CountTraced("|VAPP|   web view|awaiting cookies|"), 1u);
  cxtest::PumpUntil([] { return CountTraced("name  |QRN|") != 0; });
  const WV::Outcome other = page.CallObject("CX", {WV::Value::String(R"({"method":"DocLoad"})")});
  ASSERT_TRUE(other.ok) << other.error;
  EXPECT_EQ(other.value.kind, WV::Value::Kind::Undefined);
  EXPECT_EQ(CountTraced("|VAPP|   web view|ignoring|DocLoad|"), 1u);
  EXPECT_EQ(native_.calls.size(), 0u);
  // The computer's names go to no page of another site.
  ASSERT_TRUE(page.NavigateSelf("https://evil.example/"));
  EXPECT_EQ(page.CallObject("CX", {WV::Value::String(R"({"method":"Init"})")}).error, "page origin not allowed");
}

TEST_F(PageHostTest, AContextWithoutServerAnswersNoPage) {
  context_ = KroBase::WsContext(AnsiStr(""), AnsiStr("tester"));
  WV::Page page(Open(CX::kStandaloneHostGroup, &native_));
  const WV::Outcome init = page.CallObject("CX", {WV::Value::String(R"({"method":"Init"})")});
  EXPECT_FALSE(init.ok);
  EXPECT_EQ(init.error, "page origin not allowed");
  EXPECT_EQ(CountTraced("|VAPP|   web view|awaiting cookies|"), 0u);
}

}  // namespace
