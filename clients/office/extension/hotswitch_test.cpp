// The hot switch in a stand-in Word: its window lives from the end of the host's start-up to the
// beginning of its shutdown, and each reload request turns the main add-in's connection off and on
// through the host's add-in collection.
#include "clients/office/extension/hotswitch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/office/extension/officeextension.h"
#include "clients/office/counters/counters.h"
#include "clients/office/extension/sinkclasses.h"
#include "plat/addin.h"
#include "plat/variant.h"
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/widestr.h"

using namespace OxAddIn;
using QivGuiBase::AnsiStr;

namespace {

const bool g_hotSwitchPlaces = (plattest::PrivatePlaces(), true);

std::vector<std::string>& HsLines() {
  static std::vector<std::string> lines;
  return lines;
}
bool HsRecord(const char* line) {
  HsLines().push_back(line);
  return true;
}
std::string HsText(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

size_t HsTraced(const std::string& part) {
  size_t n = 0;
  for (const std::string& l : HsLines())
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

// A dispatch object of the stand-in host: every call goes to one function of the test.
class HsObject : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == answers) {
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  IID answers = IID_NULL;
  LONG references = 1;
};

// Word's application: COMAddIns (111) gives the collection.
class HsApplication final : public HsObject {
 public:
  IDispatch* collection = nullptr;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != 111 || (flags & DISPATCH_PROPERTYGET) == 0 || result == nullptr) return DISP_E_MEMBERNOTFOUND;
    collection->AddRef();
    result->vt = VT_DISPATCH;
    result->pdispVal = collection;
    return S_OK;
  }
};

// The collection's default member (0) finds a registered add-in by its ProgID.
class HsCollection final : public HsObject {
 public:
  std::u16string registered;
  IDispatch* addIn = nullptr;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != 0 || (flags & DISPATCH_METHOD) == 0 || params->cArgs != 1 || params->rgvarg[0].vt != VT_BSTR)
      return DISP_E_MEMBERNOTFOUND;
    if (std::u16string(params->rgvarg[0].bstrVal) != registered) return DISP_E_EXCEPTION;
    addIn->AddRef();
    result->vt = VT_DISPATCH;
    result->pdispVal = addIn;
    return S_OK;
  }
};

// The main add-in's COMAddIn: its Connect puts (6) are recorded.
class HsComAddIn final : public HsObject {
 public:
  std::vector<bool> connects;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    if (id != 6 || (flags & DISPATCH_PROPERTYPUT) == 0 || params->cArgs != 1) return DISP_E_MEMBERNOTFOUND;
    connects.push_back(params->rgvarg[0].boolVal != VARIANT_FALSE);
    return S_OK;
  }
};

class HotSwitchInWord : public ::testing::Test {
 protected:
  void SetUp() override {
    HsLines().clear();
    QivGuiTrace::TraceSetStrHandler(&HsRecord);
    ASSERT_TRUE(HotSwitch::RegisterSink());
    application_.answers = IID{0x00020970u, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    application_.collection = &collection_;
    collection_.addIn = &addIn_;
    collection_.registered = QivGuiBase::WideStr(KroBase::MakeProgId(".OxWord")).GetStr();
    auto* factory = new HotSwitchFactory;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDTExtensibility2, reinterpret_cast<void**>(&switch_)), S_OK);
    factory->Release();
    ASSERT_NE(switch_, nullptr);
  }
  void TearDown() override {
    if (switch_ != nullptr) switch_->Release();
    EXPECT_EQ(CountOf(kFamilyHotSwitch), 0);
    EXPECT_EQ(GetHotSwitchWindow(), nullptr);
    HotSwitch::UnregisterSink();
    QivGuiTrace::TraceSetStrHandler(nullptr);
  }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  HsApplication application_;
  HsCollection collection_;
  HsComAddIn addIn_;
  IDTExtensibility2* switch_ = nullptr;
};

TEST_F(HotSwitchInWord, EachReloadRequestReconnectsTheMainAddInOnce) {
  ASSERT_EQ(switch_->OnConnection(&application_, ext_cm_Startup, nullptr, nullptr), 0);
  EXPECT_EQ(GetHotSwitchWindow(), nullptr);  // not before the host's start-up is complete
  switch_->OnStartupComplete(nullptr);
  const HWND window = GetHotSwitchWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(HsTraced("|HS| notification sink instance created"), 1u);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(PostMessageA(window, HotSwitch::kReloadRequest, 0, 0));
  Pump();
  EXPECT_EQ(addIn_.connects, (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(HsTraced("|HS| failed"), 0u);
  EXPECT_EQ(addIn_.references, 1);
  EXPECT_EQ(collection_.references, 1);

  switch_->OnBeginShutdown(nullptr);
  EXPECT_EQ(GetHotSwitchWindow(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  switch_->OnDisconnection(ext_dm_HostShutdown, nullptr);
}

TEST_F(HotSwitchInWord, AMainAddInTheHostDoesNotKnowIsTracedWithItsSuffixAndChangesNothing) {
  collection_.registered = u"Someone.Else";
  ASSERT_EQ(switch_->OnConnection(&application_, ext_cm_AfterStartup, nullptr, nullptr), 0);
  const HWND window = GetHotSwitchWindow();
  ASSERT_NE(window, nullptr);  // connected after start-up: the window comes at once
  SendMessageW(window, HotSwitch::kReloadRequest, 0, 0);
  EXPECT_TRUE(addIn_.connects.empty());
  EXPECT_EQ(HsTraced("|HS| failed |.OxWord|0x80020009|"), 1u);
  switch_->OnDisconnection(ext_dm_UserClosed, nullptr);
  EXPECT_EQ(GetHotSwitchWindow(), nullptr);
}

TEST_F(HotSwitchInWord, TheFactoryRefusesAggregationAndANullOutPointer) {
  auto* factory = new HotSwitchFactory;
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(&application_), IID_IDTExtensibility2, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDTExtensibility2, nullptr), E_POINTER);
  // A refused interface leaves no object behind.
  EXPECT_NE(factory->CreateInstance(nullptr, IID_IRibbonUI, &object), S_OK);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(CountOf(kFamilyHotSwitch), 2);  // the fixture's switch and this factory
  factory->Release();
  EXPECT_EQ(CountOf(kFamilyHotSwitch), 1);
}

}  // namespace

namespace {

void StoreHsUser(const char* href, const char* user) {
  QivGuiBase::Registry userKey = KroBase::GetCXRegistry(AnsiStr(href), AnsiStr(user));
  QivGuiBase::Registry domainKey = userKey;
  domainKey.Reduce();
  ASSERT_TRUE(domainKey.Write(AnsiStr::GetEmpty(), AnsiStr("DomainHref"), AnsiStr(href)));
  ASSERT_TRUE(userKey.Write(AnsiStr::GetEmpty(), AnsiStr("UserId"), AnsiStr(user)));
}

}  // namespace

TEST_F(HotSwitchInWord, TheMainAddInLeavingItsContextIsReconnectedThroughTheHotSwitch) {
  StoreHsUser("https://other.example/", "ann");
  ASSERT_EQ(switch_->OnConnection(&application_, ext_cm_AfterStartup, nullptr, nullptr), 0);
  auto* mainAddIn = new OfficeExtension(KroBase::WsContext(AnsiStr("https://home.example/"), AnsiStr("jdoe")),
                                   QivGuiBase::Directory(), KroBase::WsContext());
  const KroBase::WsContext other =
      mainAddIn->GetRibbonModel().SetToplevelContext({}, {}, AnsiStr("https://other.example/"), AnsiStr("ann"), true);
  mainAddIn->ToplevelContextSwitchPossible(other);
  mainAddIn->ToplevelContextSwitchPersist();
  EXPECT_TRUE(addIn_.connects.empty());  // posted: nothing happens inside the main add-in's own call
  Pump();
  EXPECT_EQ(addIn_.connects, (std::vector<bool>{false, true}));
  EXPECT_EQ(HsText(QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName())
                  .Read(AnsiStr::GetEmpty(), AnsiStr("toplevel"), AnsiStr())),
            "[other.example]\\ann");
  mainAddIn->Release();
  switch_->OnDisconnection(ext_dm_UserClosed, nullptr);
  QivGuiBase::Registry(QivGuiBase::RegistryCompany, KroBase::GetCXProcessName()).RemoveKey();
}
