// The common part of the extension's classic menu handlers: one reference count, the site the file
// manager hands over, and the lock count that keeps the module loaded while a handler lives. The
// handler answers IUnknown, IObjectWithSite, IShellExtInit and IContextMenu up to IContextMenu3.
#pragma once

#include <atomic>

#include "clients/online/shellx/counts/lockcounts.h"
#include "clients/online/shellx/export.h"
#include "plat/com.h"
#include "plat/shlobj.h"

namespace SxExt {

class SXEXT_API MenuHandler : public IObjectWithSite, public IShellExtInit, public IContextMenu3 {
 public:
  MenuHandler(const MenuHandler&) = delete;
  MenuHandler& operator=(const MenuHandler&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;

 protected:
  explicit MenuHandler(LockCount lock);
  virtual ~MenuHandler();

  IUnknown* site_ = nullptr;

 private:
  std::atomic<LONG> references_{1};
  LockCount lock_;
};

}  // namespace SxExt
