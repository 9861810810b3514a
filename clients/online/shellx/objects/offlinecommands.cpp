#include "clients/online/shellx/objects/offlinecommands.h"

#include <string>

#include "clients/common/invoke/invoker.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/names/clientnames.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/office/calls/configreaders.h"
#include "clients/online/shellx/link/syncinfo.h"
#include "clients/online/shellx/roots/rootcache.h"
#include "plat/error.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/values/escape.h"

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

HRESULT WaitingCommand(unsigned type) {
  CommandTrace(1, "[SX][WAIT] offline command " + std::to_string(type) + " is not available yet");
  return S_FALSE;
}

}  // namespace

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
    case 2:
    case 3:
    case 4:
      return WaitingCommand(type);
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
    return WaitingCommand(offset);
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
