// What every COM stream of the suite answers alike: the interfaces (IUnknown, ISequentialStream,
// IStream, all at the same address), the reference count, the deletion on the last Release, and the
// members a stream does not do.
//
// A stream derives from ComStreamBase and implements Read, Seek and Stat, and the members it does;
// the others answer the code given to the constructor (E_NOTIMPL unless it says otherwise), with the
// out values cleared. A stream starts with one reference, for its maker; the count is atomic, so the
// stream may be released on another thread than the one that made it. Release deletes it through the
// virtual destructor, where a stream closes what it holds.
#pragma once

#include "plat/com.h"
#include "plat/error.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class QIVGUI_API ComStreamBase : public IStream {
 public:
  ComStreamBase(const ComStreamBase&) = delete;
  ComStreamBase& operator=(const ComStreamBase&) = delete;

  // E_POINTER without object; E_NOINTERFACE (and *object null) for any other interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  // The new count.
  ULONG STDMETHODCALLTYPE AddRef() override;
  // The count left; at 0 the stream is gone.
  ULONG STDMETHODCALLTYPE Release() override;

  // The members a stream does not do: the unsupported code, the written count 0, the copy counts 0,
  // the clone null.
  HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override;
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                   ULARGE_INTEGER* pcbWritten) override;
  HRESULT STDMETHODCALLTYPE Commit(DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Revert() override;
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) override;
  HRESULT STDMETHODCALLTYPE Clone(IStream** stream) override;

 protected:
  explicit ComStreamBase(HRESULT unsupported = E_NOTIMPL) : unsupported_(unsupported) {}
  virtual ~ComStreamBase() = default;

 private:
  LONG volatile count_ = 1;
  const HRESULT unsupported_;
};

}  // namespace QivGuiBase
