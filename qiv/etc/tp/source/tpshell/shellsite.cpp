// Sited shell services and browser events: see shellsite.h.
#include "qiv/etc/tp/source/tpshell/shellsite.h"

#include <new>

#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivTP {
namespace {

constexpr HRESULT kShellSiteBlank = static_cast<HRESULT>(0x80040007L);  // OLE_E_BLANK

const QivGuiBase::TypeWithoutInfo::Names kShellSinkNames[] = {
    {100, u"BeforeNavigate", {u"URL", u"Flags", u"TargetFrameName", u"PostData", u"Headers", u"Cancel", u""}},
    {0, u"", {u""}},
};

// ShellAddIn's constructor passes this array with a literal count of 2, so a change in length must
// be made there as well.
const GUID kBrowserEvents[] = {DIID_DWebBrowserEvents2, DIID_DWebBrowserEvents};

}  // namespace

// ---- ShellSitedService ----

ShellSitedService::~ShellSitedService() { ReleaseSite(); }

HRESULT ShellSitedService::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // IUnknown is a base of all three interfaces, so it has to come from the same one each time: COM
  // compares objects by that pointer.
  if (riid == IID_IUnknown || riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IServiceProvider)
    *object = static_cast<IServiceProvider*>(this);
  else if (riid == IID_IOleCommandTarget)
    *object = static_cast<IOleCommandTarget*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG ShellSitedService::AddRef() { return ++refs_; }

ULONG ShellSitedService::Release() {
  // The count is kept in a local because no member may be read once the object is deleted.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ShellSitedService::QueryService(REFGUID service, REFIID riid, void** object) {
  // QueryInterface checks object for null and adds the reference, so only the refusal below needs
  // its own check.
  if (service == service_) return QueryInterface(riid, object);
  if (!object) return E_POINTER;
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT ShellSitedService::QueryStatus(const GUID*, ULONG count, OLECMD* commands, OLECMDTEXT* text) {
  for (ULONG i = 0; commands && i < count; ++i) commands[i].cmdf = 0;
  if (text) text->cwActual = 0;
  return S_OK;
}

HRESULT ShellSitedService::Exec(const GUID*, DWORD, DWORD, VARIANT*, VARIANT*) { return OLECMDERR_E_NOTSUPPORTED; }

HRESULT ShellSitedService::SetSite(IUnknown* site) {
  // The new site gains its reference before the old one loses its own; otherwise siting again with
  // the same pointer could destroy it in between.
  if (site) site->AddRef();
  ReleaseSite();
  site_ = site;
  // With a null site this call revokes the earlier proffer and then fails with E_UNEXPECTED, which
  // is dropped.
  ProfferService(site_);
  return S_OK;
}

HRESULT ShellSitedService::GetSite(REFIID riid, void** site) {
  if (!site) return E_POINTER;
  *site = nullptr;
  if (!site_) return E_UNEXPECTED;
  const HRESULT hr = site_->QueryInterface(riid, site);
  if (FAILED(hr)) {
    *site = nullptr;
    return hr;
  }
  // A site that reports success but hands out no pointer becomes an error, so a success code comes
  // with a usable interface.
  return *site ? hr : kShellSiteBlank;
}

HRESULT ShellSitedService::ProfferService(IUnknown* site) {
  // There is one proffer_ and one cookie_, so the earlier registration has to go before another
  // can be stored.
  RevokeService();
  if (!site) return E_UNEXPECTED;
  IServiceProvider* provider = nullptr;
  HRESULT hr = site->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&provider));
  if (FAILED(hr)) return hr;
  if (!provider) return kShellSiteBlank;
  IProfferService* proffer = nullptr;
  hr = provider->QueryService(SID_SProfferService, IID_IProfferService, reinterpret_cast<void**>(&proffer));
  provider->Release();
  if (FAILED(hr)) return hr;
  if (!proffer) return kShellSiteBlank;
  DWORD cookie = 0;
  hr = proffer->ProfferService(service_, static_cast<IServiceProvider*>(this), &cookie);
  if (SUCCEEDED(hr)) {
    // The reference from QueryService is kept for RevokeService to release. A failed proffer gives
    // it back at once, so a non-null proffer_ means that cookie_ is valid.
    proffer_ = proffer;
    cookie_ = cookie;
  } else {
    proffer->Release();
  }
  return hr;
}

HRESULT ShellSitedService::RevokeService() {
  if (!proffer_) return E_UNEXPECTED;
  const HRESULT hr = proffer_->RevokeService(cookie_);
  // The members are cleared even when the host refuses the revocation; a second call then ends at
  // E_UNEXPECTED.
  proffer_->Release();
  proffer_ = nullptr;
  cookie_ = 0;
  return hr;
}

void ShellSitedService::ReleaseSite() {
  if (site_) site_->Release();
  site_ = nullptr;
}

// ---- ShellEventSink ----

ShellEventSink::ShellEventSink(const GUID* events, uint32_t count, ShellEventHandler* handler)
    : TypeWithoutInfo(kShellSinkNames), connection_(count, events), handler_(handler) {}

ShellEventSink::~ShellEventSink() = default;

HRESULT ShellEventSink::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The event interfaces are dispinterfaces, called through IDispatch, so their ids get the same
  // pointer as IDispatch itself.
  if (riid != IID_IUnknown && riid != IID_IDispatch && !connection_.HasInterface(riid)) return E_NOINTERFACE;
  *object = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

ULONG ShellEventSink::AddRef() { return ++refs_; }

ULONG ShellEventSink::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ShellEventSink::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (!handler_) return S_OK;
  // A handler that disconnects on the window's close lets go of this sink while it is being called.
  AddRef();
  if (id == DISPID_NAVIGATECOMPLETE2) {
    // NavigateComplete2 has two arguments, the browser object and then the URL; index 1 is the
    // URL.
    const QivGuiBase::WideStr address = GetStr(1, params);
    handler_->LocationChanged(QivGuiBase::File::GetCanonicalName(address.GetStr()));
  } else if (id == DISPID_ONQUIT) {
    handler_->WindowClosed();
  }
  // This may be the last reference, so no member is touched after it. Likewise handler_ is not
  // read again after a callback, which may have cleared it.
  Release();
  return S_OK;
}

// ---- ShellAddIn ----

ShellAddIn::ShellAddIn(const GUID& service)
    : ShellSitedService(service),
      sink_(new (std::nothrow) ShellEventSink(kBrowserEvents, 2, static_cast<ShellEventHandler*>(this))) {}

// The sink holds a plain pointer to this object, so it is cut off before the handler goes. After
// an earlier DisconnectEvents this does nothing.
ShellAddIn::~ShellAddIn() { DisconnectEvents(); }

HRESULT ShellAddIn::ConnectEvents(IUnknown* browser) {
  if (!sink_) return E_OUTOFMEMORY;
  return sink_->Connect(browser);
}

HRESULT ShellAddIn::DisconnectEvents() {
  if (!sink_) return E_OUTOFMEMORY;
  // Forgetting comes first, so an event that arrives while the connection is being taken down
  // finds no handler.
  sink_->ForgetHandler();
  const HRESULT hr = sink_->Disconnect();
  // Gives back the reference the sink was born with; a browser that still holds one keeps the sink
  // alive, but without a handler.
  sink_->Release();
  sink_ = nullptr;
  return hr;
}

}  // namespace QivTP
