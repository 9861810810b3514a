// The copy hook on folders: a sync root may go to the recycle bin (its offline state then tells the
// desktop client it was recycled), but it is never deleted for good past the sync engine; the
// desktop client is asked to remove the root itself instead. Every other folder and operation goes on.
#pragma once

#include <atomic>

#include "clients/online/shellx/export.h"
#include "plat/com.h"
#include "plat/shlobj.h"

namespace SxExt {

// The desktop client's code that asks it to remove a sync root through its sync engine.
inline constexpr unsigned kSyncNukeCode = 3199;

// Its own class factory. One reference at construction; holds the move listener count while it lives.
class SXEXT_API MoveListener final : public IClassFactory, public IObjectWithSite, public ICopyHookW {
 public:
  MoveListener();
  MoveListener(const MoveListener&) = delete;
  MoveListener& operator=(const MoveListener&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;
  UINT STDMETHODCALLTYPE CopyCallback(HWND window, UINT operation, UINT flags, LPCWSTR source, DWORD sourceAttributes,
                                      LPCWSTR target, DWORD targetAttributes) override;

 private:
  ~MoveListener();

  std::atomic<LONG> references_{1};
  IUnknown* site_ = nullptr;
};

}  // namespace SxExt
