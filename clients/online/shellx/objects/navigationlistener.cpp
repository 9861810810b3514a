#include "clients/online/shellx/objects/navigationlistener.h"

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/objects/hooksite.h"
#include "plat/servprov.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/widestr.h"

namespace SxExt {

namespace {

const QivGuiBase::TypeWithoutInfo::Names kNavigationNames[] = {
    {DISPID_NAVIGATECOMPLETE2, u"NavigateComplete2", {u"pDisp", u"URL", u""}},
    {0, u"", {u""}},
};

const GUID kNavigationEvents[] = {DIID_DWebBrowserEvents2, DIID_DWebBrowserEvents};

}  // namespace

NavigationListener::NavigationListener() : TypeWithoutInfo(kNavigationNames), connection_(2, kNavigationEvents) {
  LockUp(kLockNavigation);
}

NavigationListener::~NavigationListener() {
  connection_.Disconnect();
  KeepHookSite(site_, nullptr);
  LockDown(kLockNavigation);
}

HRESULT NavigationListener::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid == IID_IUnknown || riid == IID_IClassFactory)
    *object = static_cast<IClassFactory*>(this);
  else if (riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2 || riid == DIID_DWebBrowserEvents)
    *object = static_cast<IDispatch*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG NavigationListener::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG NavigationListener::Release() {
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT NavigationListener::Exec(DISPID id, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
  if (id != DISPID_NAVIGATECOMPLETE2) return S_OK;
  const QivGuiBase::WideStr address = GetStr(1, params);
  lastLocation_ = QivGuiBase::File::GetCanonicalName(address.GetStr());
  SendToUIProcess(lastLocation_, false, kSyncFolderTouchedCode);
  return S_OK;
}

HRESULT NavigationListener::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return QueryInterface(riid, object);
}

HRESULT NavigationListener::LockServer(BOOL lock) {
  if (lock) LockUp(kLockNavigation);
  else LockDown(kLockNavigation);
  return S_OK;
}

HRESULT NavigationListener::SetSite(IUnknown* site) {
  HRESULT hr = S_OK;
  if (site != nullptr) {
    IDispatch* browser = nullptr;
    hr = site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&browser));
    if (SUCCEEDED(hr) && browser == nullptr) hr = OLE_E_BLANK;
    if (SUCCEEDED(hr)) {
      hr = connection_.Connect(browser, static_cast<IDispatch*>(this));
      browser->Release();
    }
  } else {
    connection_.Disconnect();
  }
  KeepHookSite(site_, site);
  return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT NavigationListener::GetSite(REFIID riid, void** site) { return AnswerHookSite(site_, riid, site); }

}  // namespace SxExt
