/*
 * Adds one default menu entry that sends the folder of the selected file to the UI process.
 * Initialize must come first: it takes the file list from the data object and keeps the canonical
 * folder in folder_. QueryContextMenu adds the entry whatever the folder is, and InvokeCommand
 * sends the request only if folder_ holds text. The menu message methods handle nothing.
 */
#include "clients/online/shellx/objects/downloadtrigger.h"

#include <string>

#include "clients/common/texts/uitexts.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/scope/kt/scope.h"
#include "plat/gdi.h"
#include "plat/menu.h"
#include "plat/module.h"
#include "plat/oledata.h"
#include "plat/resource.h"
#include "plat/screen.h"
#include "qiv/etc/tp/source/oledata/transferdata.h"
#include "qiv/etc/tp/source/oledata/transfertext.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/strings/widestr.h"

namespace SxExt {

using QivGuiBase::AnsiStr;

namespace {

// The desktop client's code for a folder to bring up to date.
constexpr unsigned kTriggerFolderTouched = 3001;

void TriggerTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.c_str());
}

}  // namespace

DownloadTrigger::DownloadTrigger() : MenuHandler(kLockOffline) {}

DownloadTrigger::~DownloadTrigger() = default;

HRESULT DownloadTrigger::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY__*) {
  // Cleared first, so a second Initialize without files doesn't keep the folder of the earlier
  // selection.
  folder_ = AnsiStr();
  if (data == nullptr) return S_OK;
  STGMEDIUM medium{};
  QivGuiBase::Store<AnsiStr> files;
  if (QivTP::FetchFormat(CF_HDROP, TYMED_HGLOBAL, data, medium, -1)) {
    QivTP::GetTextListD(files, medium.hGlobal);
    // Must follow the reading of the list, as hGlobal isn't valid afterwards.
    ReleaseStgMedium(&medium);
  }
  if (files.GetCount() == 0) return S_OK;
  // Values count from 1, and just the first file matters: C:\Roots\Ann\Docs\report.pdf.qozpending
  // gives the folder C:\Roots\Ann\Docs.
  const QivGuiBase::Directory folder = QivGuiBase::File(files.GetValue(1)).GetDirectory();
  if (folder.GetName().GetLen() != 0) folder_ = QivGuiBase::GetCanonicalName(QivGuiBase::WideStr(folder.GetName()).GetStr());
  return S_OK;
}

HRESULT DownloadTrigger::QueryContextMenu(HMENU menu, UINT position, UINT first, UINT, UINT) {
  const AnsiStr label = CX::GetText(396, AnsiStr("Synchronize"));
  // A writable copy, as dwTypeData isn't const; it must live until InsertMenuItemW has copied the
  // text.
  std::u16string wide(QivGuiBase::WideStr(label).GetStr());
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE;
  info.fType = MFT_STRING;
  info.fState = MFS_ENABLED;
  info.wID = first;
  info.dwTypeData = wide.data();
  info.cch = static_cast<UINT>(wide.size());
  // Found from an address in this code, so the bitmap is looked up in the extension and not in the
  // host program.
  const HINSTANCE module = reinterpret_cast<HINSTANCE>(QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&TriggerTrace)));
  // LR_SHARED leaves the bitmap to the system, so it must not be deleted here; if loading fails,
  // the entry is added without one.
  const HBITMAP bitmap = static_cast<HBITMAP>(LoadImageA(module, MAKEINTRESOURCEA(scope_per_user ? 100 : 101), IMAGE_BITMAP,
                                                         GetSystemMetrics(SM_CXMENUCHECK), GetSystemMetrics(SM_CYMENUCHECK),
                                                         LR_SHARED | LR_CREATEDIBSECTION));
  if (bitmap != nullptr) {
    info.fMask |= MIIM_CHECKMARKS;
    info.hbmpChecked = bitmap;
    info.hbmpUnchecked = bitmap;
  }
  if (!InsertMenuItemW(menu, position, TRUE, &info)) return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0);
  SetMenuDefaultItem(menu, position, TRUE);
  if (first != 0xFFFFFFFFu)
    TriggerTrace(1, "| SX |trigger    |command id range " + std::to_string(first) + ".." + std::to_string(first) + " allocated|");
  // The code tells the shell how many command ids are used: with first at 40 the entry takes 40,
  // and the next handler may begin at 41.
  return MAKE_HRESULT(SEVERITY_SUCCESS, 0, 1);
}

HRESULT DownloadTrigger::InvokeCommand(LPCMINVOKECOMMANDINFO info) {
  if (info == nullptr) return S_FALSE;
  // A verb given as an offset fits in the low 16 bits; anything above means a pointer to text,
  // which is refused. The offset's value isn't compared, as there is one entry.
  if ((reinterpret_cast<ULONG_PTR>(info->lpVerb) >> 16) != 0) return S_FALSE;
  if (folder_.GetLen() == 0) return S_FALSE;
  SendToUIProcess(folder_, false, kTriggerFolderTouched);
  return S_OK;
}

HRESULT DownloadTrigger::GetCommandString(UINT_PTR, UINT type, UINT*, LPSTR name, UINT size) {
  if (size == 0) return S_FALSE;
  if (name == nullptr) return E_POINTER;
  name[0] = 0;
  // Two zero bytes end the text whether the caller reads it as narrow or wide.
  if (size >= 2) name[1] = 0;
  return type == GCS_HELPTEXTW ? S_OK : S_FALSE;
}

HRESULT DownloadTrigger::HandleMenuMsg(UINT message, WPARAM wParam, LPARAM lParam) {
  return HandleMenuMsg2(message, wParam, lParam, nullptr);
}

HRESULT DownloadTrigger::HandleMenuMsg2(UINT, WPARAM, LPARAM, LRESULT* result) {
  if (result != nullptr) *result = 0;
  return S_FALSE;
}

}  // namespace SxExt
