#include "clients/online/shellx/objects/offlinecommands.h"

#include <string>

#include "clients/common/invoke/invoker.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/assoc/assoc.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/office/calls/configreaders.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/objects/actcontext.h"
#include "clients/online/shellx/objects/onlinemenu.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "plat/commctrl.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/values/quote.h"
#include "qiv/gui/gui/messbox/messbox.h"

namespace SxExt {

using QivGuiBase::AnsiStr;

namespace {

constexpr unsigned kFolderPinCode = 3002;
constexpr unsigned kFolderUnpinCode = 3003;

void CommandTrace(unsigned level, const std::string& text) {
  QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.c_str());
}

std::string CommandText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

const char* FolderStateName(unsigned code) { return code == kFolderPinCode ? "CX-SyncFolderPin" : "CX-SyncFolderUnpin"; }

bool UIWindowExists() { return FindWindowW(QivGuiBase::WideStr(KroBase::GetUIClassName()).GetStr(), nullptr) != nullptr; }

// The error box of a client UI process that cannot be reached: text 35 and the system's message.
HRESULT ShowUIProcessError(HWND owner) {
  AnsiStr message;
  HRESULT result = KroBase::HrFromSystem(message);
  if (result == S_OK) result = E_FAIL;
  AnsiStr text = CX::GetText(35, AnsiStr("Unable to start Quendrix Zorel Notification."));
  if (text.GetLen() != 0 && message.GetLen() != 0) {
    text += "\r\n\r\n";
    text += message;
  }
  CommandTrace(4, "| SX |  ui process|" + CommandText(text) + "|");
  MessageBoxW(owner, QivGuiBase::WideStr(text).GetStr(), QivGuiBase::WideStr(OxAddIn::RegGetSuiteConfig()).GetStr(), MB_ICONERROR);
  return result;
}

// Sends one request; a UI window that went away after the check is a failure shown once.
HRESULT SendOrShow(HWND owner, const AnsiStr& text, bool flag, unsigned code, bool& shown) {
  if (SendToUIProcess(text, flag, code)) return S_OK;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  if (!shown) {
    shown = true;
    return ShowUIProcessError(owner);
  }
  return HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE);
}

HRESULT FolderStateCommand(HWND owner, unsigned code, const SelectedItems& items) {
  const HRESULT checked = CheckUIProcess(owner);
  if (FAILED(checked)) return checked;
  bool shown = false;
  for (const AnsiStr& path : items.Paths()) {
    CommandTrace(1, std::string("| SX |    trigger|") + FolderStateName(code) + "|" + CommandText(path) + "|");
    const HRESULT sent = SendOrShow(owner, path, false, code, shown);
    if (FAILED(sent)) return sent;
  }
  return S_OK;
}

constexpr unsigned kFolderClipboardCode = 3004;

// The domain and user, quoted, then each path's file index number.
AnsiStr CopyLinkText(const KroBase::SyncDirContext& root, const SelectedItems& items, bool classic) {
  AnsiStr text = QivGuiBase::ExtendedQuote(root.GetDomainHref());
  text += " ";
  text += QivGuiBase::ExtendedQuote(root.GetUserId());
  for (const AnsiStr& path : items.Paths()) {
    const uint64_t number = QivGuiBase::File(path).GetIndexNumber();
    if (classic)
      CommandTrace(1, "|UI| sending [" + CommandText(path) + "] to clipboard");
    else
      CommandTrace(2, "| SX |       copy|" + CommandText(QivGuiBase::DirectoryEntry::IndexNumber2Str(number)) + "|" + CommandText(path) + "|");
    text += " ";
    text += std::to_string(number).c_str();
  }
  return text;
}

HRESULT CopyCommand(HWND owner, const KroBase::SyncDirContext& root, const SelectedItems& items, bool classic) {
  const HRESULT checked = CheckUIProcess(owner);
  if (FAILED(checked)) return checked;
  const AnsiStr text = CopyLinkText(root, items, classic);
  if (!classic) CommandTrace(1, "| SX |    trigger|CX-SyncFolderClipboard|");
  bool shown = false;
  return SendOrShow(owner, text, false, kFolderClipboardCode, shown);
}

// The object text the desktop client gives for the path, split into the object and its view.
bool PrepareOpenCommand(const KroBase::SyncDirContext& root, const AnsiStr& path, AnsiStr& object, AnsiStr& view) {
  object = AnsiStr();
  view = AnsiStr();
  AnsiStr text;
  AnsiStr error;
  int32_t flags = 0;
  GetSyncInfo().GetItemInfo(root, path, text, error, flags);
  CommandTrace(2, "| SX |       open|" + CommandText(text) + "|" + CommandText(path) + "|");
  object = text;
  KroBase::SplitWSID(object, view);
  return object.GetLen() != 0;
}

// The classic menu takes the item information as it comes, empty objects too.
void SplitItemObject(const KroBase::SyncDirContext& root, const AnsiStr& path, AnsiStr& object, AnsiStr& view,
                     int32_t* state = nullptr, AnsiStr* errorText = nullptr) {
  AnsiStr error;
  int32_t flags = 0;
  object = AnsiStr();
  view = AnsiStr();
  const int32_t icon = GetSyncInfo().GetItemInfo(root, path, object, error, flags);
  if (state != nullptr) *state = icon;
  if (errorText != nullptr) *errorText = error;
  KroBase::SplitWSID(object, view);
}

AnsiStr FolderOf(const AnsiStr& path) {
  AnsiStr folder = QivGuiBase::File(path).GetDirectory().GetName();
  // The desktop client knows folders by their paths without the closing separator.
  while (folder.GetLen() > 3 && folder.GetStr()[folder.GetLen() - 1] == '\\') folder = AnsiStr(folder.GetStr(), folder.GetLen() - 1);
  return folder;
}

AnsiStr FileNameOf(const AnsiStr& path) { return QivGuiBase::File(path).GetBasename(); }

HRESULT ShowItemsCommand(const KroBase::SyncDirContext& root, const SelectedItems& items) {
  AnsiStr object;
  AnsiStr view;
  if (!PrepareOpenCommand(root, items.Paths().front(), object, view)) return S_FALSE;
  return ShowWSID(root.GetDomainHref(), object, view, {});
}

HRESULT ShowSelectionCommand(const KroBase::SyncDirContext& root, const SelectedItems& items) {
  std::vector<AnsiStr> selection;
  for (const AnsiStr& path : items.Paths()) {
    AnsiStr object;
    AnsiStr view;
    if (PrepareOpenCommand(root, path, object, view)) selection.push_back(object);
  }
  AnsiStr folder;
  AnsiStr view;
  if (!PrepareOpenCommand(root, FolderOf(items.Paths().front()), folder, view)) return S_FALSE;
  return ShowWSID(root.GetDomainHref(), folder, view, selection);
}

HRESULT PropertiesCommand(const KroBase::SyncDirContext& root, const SelectedItems& items) {
  HRESULT result = S_FALSE;
  for (const AnsiStr& path : items.Paths()) {
    AnsiStr object;
    AnsiStr view;
    if (!PrepareOpenCommand(root, path, object, view)) continue;
    result = ShowWSIDProperties(root.GetDomainHref(), object);
    if (FAILED(result)) break;
  }
  return result;
}

// The error of one item: a task dialog, or a plain box where it cannot be shown.
void ShowItemError(HWND owner, const AnsiStr& name, const AnsiStr& error) {
  const QivGuiBase::WideStr title(OxAddIn::RegGetSuiteConfig());
  const QivGuiBase::WideStr instruction(name);
  const QivGuiBase::WideStr content(error);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.hInstance = QivPlat::ModuleFromAddress(reinterpret_cast<const void*>(&CommandTrace));
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = title.GetStr();
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszMainInstruction = instruction.GetStr();
  config.pszContent = content.GetStr();
  int button = 0;
  HRESULT shown = E_FAIL;
  {
    const ExtensionActivation activation;
    shown = TaskDialogIndirect(&config, &button, nullptr, nullptr);
  }
  if (SUCCEEDED(shown)) return;
  CommandTrace(4, "| SX |   task dlg|" + CommandText(QivGuiBase::GetErrorMessage(static_cast<DWORD>(shown))) + "|");
  AnsiStr text = name;
  text += "\r\n\r\n";
  text += error;
  MessageBoxW(owner, QivGuiBase::WideStr(text).GetStr(), title.GetStr(), MB_OK);
}

HRESULT ErrorsCommand(HWND owner, const KroBase::SyncDirContext& root, const SelectedItems& items) {
  for (const AnsiStr& path : items.Paths()) {
    AnsiStr object;
    AnsiStr error;
    int32_t flags = 0;
    GetSyncInfo().GetItemInfo(root, path, object, error, flags);
    CommandTrace(2, "| SX |       show|" + CommandText(object) + "|" + CommandText(path) + "|");
    if (error.GetLen() == 0) continue;
    CommandTrace(4, "| SX |    message|" + CommandText(error) + "|");
    ShowItemError(owner, FileNameOf(path), error);
    return S_OK;
  }
  return OLE_E_BLANK;
}

// The classic menu's show, property and error offsets; they answer S_FALSE whatever happened.
void ClassicOpenCommand(const KroBase::SyncDirContext& root, const SelectedItems& items, unsigned offset) {
  const std::vector<AnsiStr>& paths = items.Paths();
  AnsiStr object;
  AnsiStr view;
  AnsiStr error;
  int32_t state = 0;
  SplitItemObject(root, paths.front(), object, view, &state, &error);
  if (offset == 4) {
    const AnsiStr content = QivGuiBase::SimpleUnQuote(QivGuiBase::ExtendedQuote(error));
    QivGuiGui::MessBox box(OxAddIn::RegGetSuiteConfig(), FileNameOf(paths.front()), content, QivGuiGui::Ok, QivGuiGui::StdIconError);
    const ExtensionActivation activation;
    box.Show();
    return;
  }
  if (offset == 3 || offset == 1 || state == 8) {
    for (size_t i = 0; i < paths.size(); ++i) {
      const HRESULT result = offset == 3 ? ShowWSIDProperties(root.GetDomainHref(), object)
                                         : ShowWSID(root.GetDomainHref(), object, view, {});
      if (FAILED(result) || i + 1 == paths.size()) break;
      SplitItemObject(root, paths[i + 1], object, view);
    }
    return;
  }
  std::vector<AnsiStr> selection{object};
  for (size_t i = 1; i < paths.size(); ++i) {
    SplitItemObject(root, paths[i], object, view);
    selection.push_back(object);
  }
  AnsiStr folder;
  SplitItemObject(root, FolderOf(paths.front()), folder, view);
  ShowWSID(root.GetDomainHref(), folder, view, selection);
}

}  // namespace

HRESULT ShowWSID(const AnsiStr& domainHref, const AnsiStr& object, const AnsiStr& view,
                 const std::vector<AnsiStr>& selection) {
  const AnsiStr url = KroBase::MakeShowWsidUrl(domainHref, object, view, selection);
  CommandTrace(1, "ProcessLog: <SH> executing [" + CommandText(url) + "]");
  HRESULT result = E_NOTIMPL;
  if (!KroBase::OpenKnownBrowser(url, &result, nullptr)) return FAILED(result) ? result : E_NOTIMPL;
  return S_OK;
}

HRESULT CheckUIProcess(HWND owner) {
  if (UIWindowExists()) return S_OK;
  const AnsiStr program = CX::GetUIProcessPath();
  if (program.GetLen() != 0 && QivGuiBase::File(program).Exists()) {
    // A program that is there but not running is started first, so the request finds a window.
    CX::ZorelInvoker invoker;
    if (invoker.StartUIProcess() && UIWindowExists()) return S_OK;
  }
  return ShowUIProcessError(owner);
}

HRESULT InvokeOfflineCommand(const SelectedItems& items, HWND owner, unsigned type) {
  if (items.GetCount() == 0) return S_FALSE;
  KroBase::SyncDirContext root;
  if (!HasSyncDirContext(QivGuiBase::Directory(items.Paths().front()), false, true, root)) return S_FALSE;
  switch (type) {
    case 6:
      return FolderStateCommand(owner, kFolderPinCode, items);
    case 7:
    case 8:
      return FolderStateCommand(owner, kFolderUnpinCode, items);
    case 5:
      return CopyCommand(owner, root, items, false);
    case 1:
      return ShowItemsCommand(root, items);
    case 2:
      return ShowSelectionCommand(root, items);
    case 3:
      return PropertiesCommand(root, items);
    case 4:
      return ErrorsCommand(owner, root, items);
    default:
      return S_FALSE;
  }
}

HRESULT InvokeClassicOfflineCommand(const SelectedItems& items, HWND owner, unsigned offset) {
  if (offset >= 1 && offset <= 5) {
    if (items.GetCount() == 0) return S_FALSE;
    KroBase::SyncDirContext root;
    if (!HasSyncDirContext(QivGuiBase::Directory(items.Paths().front()), false, true, root)) return S_FALSE;
    if (offset == 5) return CopyCommand(owner, root, items, true);
    ClassicOpenCommand(root, items, offset);
    return S_FALSE;
  }
  if (offset < 6 || offset > 8) return S_FALSE;
  const unsigned code = offset == 6 ? kFolderPinCode : kFolderUnpinCode;
  HRESULT result = S_FALSE;
  bool shown = false;
  for (const AnsiStr& path : items.Paths()) {
    const HRESULT checked = CheckUIProcess(owner);
    if (FAILED(checked)) return checked;
    CommandTrace(1, std::string("| SX |    trigger|") + FolderStateName(code) + "|" + CommandText(path) + "|");
    const bool file = QivGuiBase::File(path).ExistsAsFile();
    result = SendOrShow(owner, path, file, code, shown);
    if (FAILED(result)) return result;
  }
  return result;
}

}  // namespace SxExt
