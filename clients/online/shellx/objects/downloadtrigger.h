// The menu handler of pending-download placeholder files: its one default entry asks the client
// UI process to bring the placeholder's folder up to date.
#pragma once

#include <atomic>

#include "clients/online/shellx/export.h"
#include "plat/com.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace SxExt {

class SXEXT_API DownloadTrigger final : public IObjectWithSite, public IShellExtInit, public IContextMenu3 {
 public:
  DownloadTrigger();
  DownloadTrigger(const DownloadTrigger&) = delete;
  DownloadTrigger& operator=(const DownloadTrigger&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override;
  HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** site) override;
  HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* classKey) override;
  HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) override;
  HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) override;
  HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, LPSTR name, UINT size) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The folder of the first selected file, canonical; empty without a file list.
  const QivGuiBase::AnsiStr& Folder() const { return folder_; }

 private:
  ~DownloadTrigger();

  std::atomic<LONG> references_{1};
  IUnknown* site_ = nullptr;
  QivGuiBase::AnsiStr folder_;
};

}  // namespace SxExt
