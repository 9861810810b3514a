// Test helper: the stand-in of a browser window that sites an object. It is the site (a service
// chain that, when asked to, offers IProfferService and keeps what is proffered) and the browser
// object (an IDispatch without members, and a connection point for DWebBrowserEvents2 whose sinks
// Fire invokes), which the service SID_SWebBrowserApp gives as well. With holds, what is proffered
// is held with a reference until it is revoked, as a window's own service chain holds it. Lives on
// the test's stack; the counts only show what is still held.
#pragma once

#include <map>
#include <string>

#include "plat/servprov.h"
#include "plat/variant.h"

namespace QivTest {

class BrowserSite final : public IServiceProvider,
                          public IProfferService,
                          public IConnectionPointContainer,
                          public IConnectionPoint,
                          public IDispatch {
 public:
  explicit BrowserSite(bool proffers, bool holds = false) : proffers_(proffers), holds_(holds) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IServiceProvider)
      *object = static_cast<IServiceProvider*>(this);
    else if (riid == IID_IConnectionPointContainer)
      *object = static_cast<IConnectionPointContainer*>(this);
    else if (riid == IID_IDispatch)
      *object = static_cast<IDispatch*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // The proffer service when it is on; a proffered service by its number.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (service == SID_SProfferService && proffers_) {
      if (riid != IID_IProfferService) return E_NOINTERFACE;
      *object = static_cast<IProfferService*>(this);
      AddRef();
      return S_OK;
    }
    if (service == SID_SWebBrowserApp) return QueryInterface(riid, object);
    for (auto& [cookie, entry] : proffered)
      if (entry.first == service) return entry.second->QueryService(service, riid, object);
    return E_NOINTERFACE;
  }

  HRESULT STDMETHODCALLTYPE ProfferService(REFGUID service, IServiceProvider* provider, DWORD* cookie) override {
    if (provider == nullptr || cookie == nullptr) return E_POINTER;
    *cookie = nextCookie_++;
    proffered[*cookie] = {service, provider};
    if (holds_) provider->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RevokeService(DWORD cookie) override {
    auto found = proffered.find(cookie);
    if (found == proffered.end()) return E_INVALIDARG;
    IServiceProvider* provider = found->second.second;
    proffered.erase(found);
    // Last, as the provider may go with this reference.
    if (holds_) provider->Release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points) *points = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (riid != DIID_DWebBrowserEvents2) return CONNECT_E_NOCONNECTION;
    *point = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = DIID_DWebBrowserEvents2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (container == nullptr) return E_POINTER;
    *container = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override {
    if (sink == nullptr || cookie == nullptr) return E_POINTER;
    IDispatch* events = nullptr;
    if (FAILED(sink->QueryInterface(DIID_DWebBrowserEvents2, reinterpret_cast<void**>(&events))) || !events)
      return CONNECT_E_CANNOTCONNECT;
    *cookie = nextCookie_++;
    sinks[*cookie] = events;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
    auto found = sinks.find(cookie);
    if (found == sinks.end()) return CONNECT_E_NOCONNECTION;
    found->second->Release();
    sinks.erase(found);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override {
    if (connections) *connections = nullptr;
    return E_NOTIMPL;
  }

  // The browser object's automation is not played.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // NavigateComplete2 (the window and the address, as the browser passes them) or OnQuit.
  void Fire(DISPID id, const std::u16string& address = u"") {
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    DISPPARAMS params{};
    if (id == DISPID_NAVIGATECOMPLETE2) {
      // Arguments come last first: the address, then the window.
      args[0].vt = VT_BSTR;
      args[0].bstrVal = SysAllocString(address.c_str());
      args[1].vt = VT_DISPATCH;
      args[1].pdispVal = nullptr;
      params.rgvarg = args;
      params.cArgs = 2;
    }
    const std::map<DWORD, IDispatch*> now = sinks;
    for (const auto& [cookie, sink] : now)
      sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    VariantClear(&args[0]);
  }

  ULONG refs = 1;
  std::map<DWORD, std::pair<GUID, IServiceProvider*>> proffered;
  std::map<DWORD, IDispatch*> sinks;

 private:
  bool proffers_;
  bool holds_;
  DWORD nextCookie_ = 1;
};

}  // namespace QivTest
