/*
 * Counts a factory in its family from constructor to destructor, while its own reference count
 * decides when Release deletes it. LockServer moves the family count without touching the
 * references, so a lock still counts after the factory that took it is gone.
 */
#include "clients/office/counters/factory.h"

#include "qiv/gui/base/memory/reference.h"

namespace OxAddIn {

Factory::Factory(Family family) : family_(family) { CountUp(family_); }

Factory::~Factory() { CountDown(family_); }

HRESULT Factory::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Factory::AddRef() { return QivGuiBase::LinkCount(&count_); }

ULONG Factory::Release() {
  const LONG left = QivGuiBase::UnlinkGetCount(&count_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT Factory::LockServer(BOOL lock) {
  if (lock) CountUp(family_);
  else CountDown(family_);
  return S_OK;
}

}  // namespace OxAddIn
