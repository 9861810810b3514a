/*
 * Implements three COM class factories for the extension's shell objects: overlay icons, the
 * selection handlers and the online menu. Each factory raises a lock count when built and lowers
 * it when destroyed. CreateInstance refuses a null out-pointer and aggregation, makes the object
 * and passes it through HandOver, which leaves the caller with just the reference gained by
 * QueryInterface. The factories share FactoryInterface for queries about themselves.
 */
#include "clients/online/shellx/module/factories.h"

#include <new>

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/objects/contexticon.h"
#include "plat/shlobj.h"

namespace SxExt {

namespace {

// Clears the out-pointer before testing the interface, so a refused caller holds null.
HRESULT FactoryInterface(IClassFactory* factory, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  *object = factory;
  factory->AddRef();
  return S_OK;
}

// The object's interface for the caller; the creation reference is dropped either way.
HRESULT HandOver(IUnknown* made, REFIID riid, void** object) {
  if (made == nullptr) return E_OUTOFMEMORY;
  // A new CContextIcon, for example, goes from one reference to two here and back to one at the
  // Release; if the interface is refused, it goes from one to zero and is destroyed.
  const HRESULT result = made->QueryInterface(riid, object);
  made->Release();
  if (FAILED(result)) *object = nullptr;
  return result;
}

}  // namespace

CClassFactory::CClassFactory(HMODULE module, int32_t kind) : module_(module), kind_(kind) { LockUp(kLockOverlay); }

CClassFactory::~CClassFactory() { LockDown(kLockOverlay); }

HRESULT CClassFactory::QueryInterface(REFIID riid, void** object) { return FactoryInterface(this, riid, object); }

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(++references_); }

ULONG CClassFactory::Release() {
  // Kept in a local because references_ no longer exists once the object has deleted itself.
  const LONG left = --references_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  if (riid != IID_IShellIconOverlayIdentifier) return E_NOINTERFACE;
  // A failed allocation gives null, which HandOver turns into E_OUTOFMEMORY, so no exception for
  // it crosses the COM call.
  return HandOver(new (std::nothrow) CContextIcon(module_, kind_), riid, object);
}

HRESULT CClassFactory::LockServer(BOOL) { return E_NOTIMPL; }

// A live factory counts as the extension's part it makes.
SelectionHandlerFactory::SelectionHandlerFactory(bool download) : download_(download) { LockUp(kLockOffline); }

SelectionHandlerFactory::~SelectionHandlerFactory() { LockDown(kLockOffline); }

HRESULT SelectionHandlerFactory::QueryInterface(REFIID riid, void** object) { return FactoryInterface(this, riid, object); }

ULONG SelectionHandlerFactory::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG SelectionHandlerFactory::Release() {
  // fetch_sub gives the count before the change, so an old value of 1 means this call dropped the
  // last reference.
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT SelectionHandlerFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  // Unlike the overlay factory, this one doesn't test riid: HandOver lets the made object's
  // QueryInterface decide.
  return HandOver(GetShellObjects().Create(download_ ? kObjectDownloadTrigger : kObjectOfflineUI), riid, object);
}

HRESULT SelectionHandlerFactory::LockServer(BOOL lock) {
  if (lock) LockUp(kLockOffline);
  else LockDown(kLockOffline);
  return S_OK;
}

ShellExtensionFactory::ShellExtensionFactory() { LockUp(kLockOnline); }

ShellExtensionFactory::~ShellExtensionFactory() { LockDown(kLockOnline); }

HRESULT ShellExtensionFactory::QueryInterface(REFIID riid, void** object) { return FactoryInterface(this, riid, object); }

ULONG ShellExtensionFactory::AddRef() { return static_cast<ULONG>(references_.fetch_add(1) + 1); }

ULONG ShellExtensionFactory::Release() {
  const LONG left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT ShellExtensionFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  return HandOver(GetShellObjects().Create(kObjectOnlineActionMenu), riid, object);
}

HRESULT ShellExtensionFactory::LockServer(BOOL lock) {
  if (lock) LockUp(kLockOnline);
  else LockDown(kLockOnline);
  return S_OK;
}

}  // namespace SxExt
