// The site a stand-in container gives an OLE control: what it answers the control (its in-place
// site's window context, the ambient back colour, the interfaces it offers) and what it records, and
// how it shows and removes a control.
#include "plat/controlsite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plat/oledoc.h"
#include "plat/variant.h"
#include "plat/winuser.h"

namespace {

using QivPlat::Office::ControlSite;

// A control that only records what its container did with it, and asks the site as a control does.
class RecordingControl final : public IOleObject {
 public:
  std::vector<std::string> calls;
  IOleClientSite* site = nullptr;
  HWND contextFrame = nullptr;
  RECT contextPosition{};
  LONG ambient = 0;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    *object = riid == IID_IUnknown || riid == IID_IOleObject ? static_cast<IOleObject*>(this) : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* given) override {
    calls.push_back(given != nullptr ? "SetClientSite site" : "SetClientSite null");
    if (given != nullptr) given->AddRef();
    if (site != nullptr) site->Release();
    site = given;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close(DWORD option) override {
    calls.push_back("Close " + std::to_string(option));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG*, IOleClientSite* active, LONG, HWND parent, LPCRECT rect) override {
    calls.push_back("DoVerb " + std::to_string(verb) + (active == site ? " own site" : " other site") +
                    (rect != nullptr ? " " + std::to_string(rect->right) + "x" + std::to_string(rect->bottom) : ""));
    parentGiven = parent;
    IOleInPlaceSite* inPlace = nullptr;
    if (SUCCEEDED(active->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)))) {
      inPlace->CanInPlaceActivate();
      inPlace->OnInPlaceActivate();
      IOleInPlaceFrame* frame = reinterpret_cast<IOleInPlaceFrame*>(1);
      IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
      RECT clip{};
      OLEINPLACEFRAMEINFO info{};
      info.cb = sizeof info;
      EXPECT_EQ(inPlace->GetWindowContext(&frame, &document, &contextPosition, &clip, &info), S_OK);
      EXPECT_EQ(frame, nullptr);
      EXPECT_EQ(document, nullptr);
      contextFrame = info.hwndFrame;
      inPlace->Release();
    }
    IDispatch* ambientProperties = nullptr;
    if (SUCCEEDED(active->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambientProperties)))) {
      VARIANT value;
      VariantInit(&value);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (SUCCEEDED(ambientProperties->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                              &value, nullptr, nullptr)) &&
          value.vt == VT_I4)
        ambient = value.lVal;
      ambientProperties->Release();
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetColorScheme(tagLOGPALETTE*) override { return E_NOTIMPL; }

  ULONG references = 1;
  HWND parentGiven = nullptr;
};

class ControlSites : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"ControlSiteFrame";
    RegisterClassExW(&wc);
    frame_ = CreateWindowExW(0, u"ControlSiteFrame", u"", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(frame_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(frame_);
    UnregisterClassW(u"ControlSiteFrame", nullptr);
  }
  HWND frame_ = nullptr;
};

TEST_F(ControlSites, AShownControlGetsTheFrameAndTheAmbientColourAndARemovedOneLetsTheSiteGo) {
  RecordingControl control;
  {
    ControlSite site(frame_, 0x80000005u);
    EXPECT_EQ(site.Activate(&control, OLEIVERB_INPLACEACTIVATE), S_OK);
    EXPECT_EQ(control.calls, (std::vector<std::string>{"SetClientSite site", "DoVerb -5 own site 120x80"}));
    EXPECT_EQ(control.parentGiven, frame_);
    EXPECT_EQ(control.contextFrame, frame_);
    EXPECT_EQ(control.contextPosition.right, 120);
    EXPECT_EQ(control.contextPosition.bottom, 80);
    EXPECT_EQ(static_cast<uint32_t>(control.ambient), 0x80000005u);
    EXPECT_EQ(site.Calls(), (std::vector<std::string>{"CanInPlaceActivate", "OnInPlaceActivate", "GetWindowContext",
                                                      "ambient -701"}));
    site.Remove(&control);
    EXPECT_EQ(control.calls.back(), "SetClientSite null");
    EXPECT_EQ(control.calls[2], "Close 1");
    EXPECT_EQ(control.site, nullptr);
    EXPECT_EQ(control.references, 1u) << "the site holds no reference of the control";
  }
}

TEST_F(ControlSites, TheSiteOffersWhatItIsToldAndRecordsFocusAndDeactivation) {
  ControlSite site(frame_, 0x00102030u);
  IOleClientSite* client = site.ClientSite();
  IOleInPlaceSite* inPlace = nullptr;
  IOleControlSite* control = nullptr;
  IOleWindow* window = nullptr;
  ASSERT_EQ(client->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace)), S_OK);
  ASSERT_EQ(client->QueryInterface(IID_IOleControlSite, reinterpret_cast<void**>(&control)), S_OK);
  ASSERT_EQ(client->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&window)), S_OK);
  HWND handle = nullptr;
  EXPECT_EQ(window->GetWindow(&handle), S_OK);
  EXPECT_EQ(handle, frame_);
  control->OnFocus(TRUE);
  control->OnFocus(FALSE);
  inPlace->OnUIDeactivate(FALSE);
  inPlace->OnInPlaceDeactivate();
  EXPECT_EQ(site.Calls(), (std::vector<std::string>{"OnFocus 1", "OnFocus 0", "OnUIDeactivate 0", "OnInPlaceDeactivate"}));
  site.ClearCalls();
  EXPECT_TRUE(site.Calls().empty());

  site.Offer(false, false);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(client->QueryInterface(IID_IOleInPlaceSite, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(client->QueryInterface(IID_IOleWindow, &none), E_NOINTERFACE);
  EXPECT_EQ(client->QueryInterface(IID_IOleControlSite, &none), E_NOINTERFACE);

  // The ambient back colour as given, or a failure; other properties are not there.
  IDispatch* ambient = nullptr;
  ASSERT_EQ(client->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambient)), S_OK);
  VARIANT value;
  VariantInit(&value);
  DISPPARAMS empty{nullptr, nullptr, 0, 0};
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &empty, &value, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(value.vt, VT_I4);
  EXPECT_EQ(value.lVal, 0x00102030);
  site.SetAmbientBackColor(0x00102030u, true);
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_BACKCOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &empty, &value, nullptr, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(ambient->Invoke(DISPID_AMBIENT_FORECOLOR, IID_NULL, 0, DISPATCH_PROPERTYGET, &empty, &value, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  ambient->Release();
  window->Release();
  control->Release();
  inPlace->Release();
}

TEST_F(ControlSites, ASiteAControlStillHoldsAnswersAsRemovedOnceItsContainerWent) {
  RecordingControl control;
  auto site = std::make_unique<ControlSite>(frame_, 0);
  ASSERT_EQ(site->Activate(&control, OLEIVERB_SHOW), S_OK);
  site.reset();
  ASSERT_NE(control.site, nullptr);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(control.site->QueryInterface(IID_IOleInPlaceSite, &none), E_NOINTERFACE);
  EXPECT_EQ(control.site->QueryInterface(IID_IOleControlSite, &none), E_NOINTERFACE);
  EXPECT_EQ(control.SetClientSite(nullptr), S_OK) << "its last reference";
  EXPECT_EQ(ControlSite(frame_, 0).Activate(nullptr, OLEIVERB_SHOW), E_INVALIDARG);
}

}  // namespace
