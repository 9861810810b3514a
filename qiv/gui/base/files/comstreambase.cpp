/*
 * Keeps the reference count, answers interface queries for derived streams and refuses the
 * optional operations. QueryInterface takes its reference through AddRef, so a caller pairs a
 * successful query with a Release. The refusals clear their out values before returning
 * unsupported_, so a caller that ignores the code finds no stale number or pointer.
 */
#include "qiv/gui/base/files/comstreambase.h"

#include "qiv/gui/base/memory/reference.h"

namespace QivGuiBase {

HRESULT ComStreamBase::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  *object = static_cast<IStream*>(this);
  AddRef();
  return S_OK;
}

ULONG ComStreamBase::AddRef() { return LinkCount(&count_); }

ULONG ComStreamBase::Release() {
  // The count left is kept in a local, since after delete this the member count_ no longer exists
  // to be read.
  const LONG left = UnlinkGetCount(&count_);
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT ComStreamBase::Write(const void*, ULONG, ULONG* pcbWritten) {
  if (pcbWritten != nullptr) *pcbWritten = 0;
  return unsupported_;
}

HRESULT ComStreamBase::SetSize(ULARGE_INTEGER) { return unsupported_; }

HRESULT ComStreamBase::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) {
  if (pcbRead != nullptr) pcbRead->QuadPart = 0;
  if (pcbWritten != nullptr) pcbWritten->QuadPart = 0;
  return unsupported_;
}

HRESULT ComStreamBase::Commit(DWORD) { return unsupported_; }
HRESULT ComStreamBase::Revert() { return unsupported_; }
HRESULT ComStreamBase::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return unsupported_; }
HRESULT ComStreamBase::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return unsupported_; }

HRESULT ComStreamBase::Clone(IStream** stream) {
  if (stream != nullptr) *stream = nullptr;
  return unsupported_;
}

}  // namespace QivGuiBase
