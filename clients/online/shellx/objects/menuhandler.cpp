/*
 * Keeps the lifetime, site and interface lookup shared by the menu handlers. Construction raises
 * the chosen lock count; the last Release deletes the handler, which gives back its site and
 * lowers the count. Derived classes supply the menu work.
 */
#include "clients/online/shellx/objects/menuhandler.h"

#include "clients/online/shellx/objects/hooksite.h"

namespace SxExt {

MenuHandler::MenuHandler(LockCount lock) : lock_(lock) { LockUp(lock_); }

MenuHandler::~MenuHandler() {
  // The site goes before the count falls, so the module is still held while the site's own Release
  // runs.
  KeepHookSite(site_, nullptr);
  LockDown(lock_);
}

HRESULT MenuHandler::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Each base brings its own IUnknown, so that request must go out through the same base each
  // time: COM compares these pointers to tell objects apart.
  if (riid == IID_IUnknown || riid == IID_IObjectWithSite)
    *object = static_cast<IObjectWithSite*>(this);
  else if (riid == IID_IShellExtInit)
    *object = static_cast<IShellExtInit*>(this);
  else if (riid == IID_IContextMenu || riid == IID_IContextMenu2 || riid == IID_IContextMenu3)
    *object = static_cast<IContextMenu3*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG MenuHandler::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG MenuHandler::Release() {
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT MenuHandler::SetSite(IUnknown* site) {
  KeepHookSite(site_, site);
  return S_OK;
}

HRESULT MenuHandler::GetSite(REFIID riid, void** site) { return AnswerHookSite(site_, riid, site); }

}  // namespace SxExt
