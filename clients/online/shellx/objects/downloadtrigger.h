// The menu handler of pending-download placeholder files: its one default entry asks the client
// UI process to bring the placeholder's folder up to date.
#pragma once


#include "clients/online/shellx/export.h"
#include "clients/online/shellx/objects/menuhandler.h"
#include "plat/com.h"
#include "plat/shlobj.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace SxExt {

class SXEXT_API DownloadTrigger final : public MenuHandler {
 public:
  DownloadTrigger();

  HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY__* classKey) override;
  HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) override;
  HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) override;
  HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR offset, UINT type, UINT* reserved, LPSTR name, UINT size) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) override;
  HRESULT STDMETHODCALLTYPE HandleMenuMsg2(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  // The folder of the first selected file, canonical; empty without a file list.
  const QivGuiBase::AnsiStr& Folder() const { return folder_; }

 private:
  ~DownloadTrigger() override;

  QivGuiBase::AnsiStr folder_;
};

}  // namespace SxExt
