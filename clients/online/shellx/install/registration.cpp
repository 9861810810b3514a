#include "clients/online/shellx/install/registration.h"

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/uri/uriarguments.h"
#include "clients/online/shellx/module/entry.h"
#include "clients/online/shellx/module/factories.h"
#include "clients/scope/kt/scope.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/process.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/registry/comclassdecl.h"
#include "qiv/gui/base/registry/comclassdisp.h"
#include "qiv/gui/base/registry/comreg.h"
#include "qiv/gui/base/strings/iterators.h"
#include "qiv/gui/base/values/escape.h"

namespace SxExt {

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

namespace {

struct ShellHandler {
  const char* name;
  const CLSID* clsid;
  InstallType type;
};

// In registration order; the command menu is only for Explorers before the one that replaced it.
constexpr ShellHandler kShellHandlers[] = {
    {"ZorelMenu", &kClsidOfflineMenu, kTypeCommandMenu},
    {"ZorelNavigationHook", &kClsidNavigationHook, kTypeNavigationHook},
    {"ZorelCopyHook", &kClsidCopyHook, kTypeCopyHook},
    {"ZorelStateError", &kClsidStateError, kTypeOverlay},
    {"ZorelStateDataModified", &kClsidStateModified, kTypeOverlay},
    {"ZorelStateUnavailable", &kClsidStateUnavailable, kTypeOverlay},
    {"ZorelStateOK", &kClsidStateOK, kTypeOverlay},
};
constexpr DWORD kFirstBuildWithoutCommandMenu = 22000;
constexpr int kPendingDownloadIcon = 16739;
constexpr DWORD kClassRights = KEY_READ | KEY_WRITE;

constexpr const char* kMachineShell = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kPendingExplorer = "ExplorerPID";
constexpr const char* kPendingLibrary = "LibPath";

void RegTrace(unsigned level, const AnsiStr& text) { QivGuiTrace::TraceStr(0x1000, level, "shellx", __FILE__, __LINE__, text.GetStr()); }

// The line with the text of the error that was last before it.
void RegTraceFailure(const char* line, DWORD error) {
  AnsiStr text(line);
  text += QivGuiBase::GetErrorMessage(error);
  text += "|";
  RegTrace(1, text);
  // The caller's result is still the HRESULT of this error.
  SetLastError(error);
}

AnsiStr ClassesRoot(InstallMode mode) {
  return AnsiStr(mode == kInstallPerUser ? "HKEY_CURRENT_USER\\Software\\Classes" : "HKEY_CLASSES_ROOT");
}

AnsiStr Below(const AnsiStr& root, const char* path) {
  AnsiStr key = root;
  key += "\\";
  key += path;
  return key;
}

AnsiStr Below(const AnsiStr& root, const char* path, const AnsiStr& name) {
  AnsiStr key = Below(root, path);
  key += "\\";
  key += name;
  return key;
}

// The key removed with its subtree when it is there; a failure traced with its key and error.
bool RemoveWhenPresent(const AnsiStr& path) {
  const Registry key(path);
  if (!key.IsKey()) return true;
  if (key.RemoveKey()) return true;
  const DWORD error = GetLastError();
  RegTraceFailure(QivGuiBase::FmtArgs("| SX |     remove|%s|", path.GetStr()).GetStr(), error);
  return false;
}

// The unnamed value, written only when the key does not exist yet: another program's or an earlier
// setup's entry of the same name stays.
bool WriteWhenMissing(const AnsiStr& path, const AnsiStr& text) {
  const Registry key(path);
  if (key.IsKey()) return true;
  return key.Write(AnsiStr(), AnsiStr(), text);
}

Registry PendingKey() { return KroBase::ScopedKeyExpExt(); }

// The desktop client may have stored the number as a DWORD or as decimal text.
bool ExplorerTerminationPending() {
  const Registry key = PendingKey();
  unsigned pid = key.Read(AnsiStr(), AnsiStr(kPendingExplorer), 0u, true);
  if (pid == 0) pid = key.Read(AnsiStr(), AnsiStr(kPendingExplorer), 0u, false);
  return pid > 0;
}

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  // A failure whose cause left no error code is still a failure.
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

bool BelowBuildWithoutCommandMenu() {
  OSVERSIONINFOEXA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&version))) return false;
  return version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwBuildNumber < kFirstBuildWithoutCommandMenu;
}

AnsiStr PendingDownloadProgId() { return KroBase::MakeProgId(".Pending.Download"); }

// A file type below the classes: removed first from the machine (per machine only) and the user,
// then, per machine, written with its display text, its hiding flags and its icon.
bool RegisterFileType(const AnsiStr& name, const AnsiStr& display, int icon, bool perUser) {
  if (!perUser) RemoveWhenPresent(Below(AnsiStr("HKEY_CLASSES_ROOT"), name.GetStr()));
  RemoveWhenPresent(Below(AnsiStr("HKEY_CURRENT_USER\\Software\\Classes"), name.GetStr()));
  if (perUser) return true;
  const Registry type(Below(AnsiStr("HKEY_CLASSES_ROOT"), name.GetStr()));
  bool ok = type.Write(AnsiStr(), AnsiStr(), display);
  for (const char* flag : {"NoPreviousVersions", "NoRecentDocs", "NoSendTo", "NeverShowExt"})
    ok = ok && type.Write(AnsiStr(), AnsiStr(flag), AnsiStr());
  return ok && type.Write(AnsiStr("DefaultIcon"), AnsiStr(),
                          QivGuiBase::FmtArgs("%%SystemRoot%%\\System32\\shell32.dll,-%d", icon));
}

void RemoveType(const AnsiStr& name, bool perUser) {
  if (!perUser) RemoveWhenPresent(Below(AnsiStr("HKEY_CLASSES_ROOT"), name.GetStr()));
  RemoveWhenPresent(Below(AnsiStr("HKEY_CURRENT_USER\\Software\\Classes"), name.GetStr()));
}

HRESULT RegisterMayChangeDefaultMenu(QivGuiBase::ComClassDecl& declaration) {
  if (declaration.node.status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(declaration.node.status));
  QivGuiBase::ComRegNode menu(declaration.node.key, "shellex\\MayChangeDefaultMenu", kClassRights, declaration.perUser);
  return HRESULT_FROM_WIN32(static_cast<DWORD>(menu.status));
}

// One classic class: its declaration with display data, its context-menu handler (on the file type,
// or on every item, folder and background without one), its server, ProgID and default-menu flag.
HRESULT DeclareClassicClass(REFCLSID clsid, const char* display, const char* suffix, const char* fileType, bool perUser,
                            const AnsiStr& libPath) {
  const QivGuiBase::ComClassDisp shown{AnsiStr(display), AnsiStr(scope_dispname_full), libPath, 0, -1};
  QivGuiBase::ComClassDecl declaration(clsid, shown, perUser);
  const AnsiStr progId = KroBase::MakeProgId(suffix);
  declaration.DeclareUi(progId, AnsiStr(), false, fileType)
      .DeclareDllServer(libPath, QivGuiBase::ComClassDecl::APARTMENT_SINGLE)
      .DeclareProgId(progId, AnsiStr("1"));
  return RegisterMayChangeDefaultMenu(declaration);
}

void RevokeClass(const AnsiStr& progId, REFCLSID clsid, bool handlers, bool perUser) {
  QivGuiBase::ComClassDecl::RevokeProgId(progId, AnsiStr("1"), perUser);
  QivGuiBase::ComClassDecl::RevokeUniqId(clsid, QivGuiBase::REGGUID_CLASS, perUser);
  if (!handlers) return;
  for (int list = QivGuiBase::REGGUID_ALL_MENU; list <= QivGuiBase::REGGUID_IEURL_SHEET; ++list)
    QivGuiBase::ComClassDecl::RevokeUniqId(clsid, static_cast<QivGuiBase::RegGuidType>(list), perUser);
}

}  // namespace

InstallMode InstallModeOf(const char16_t* commandLine) {
  if (commandLine == nullptr || commandLine[0] == 0) return kInstallPerMachine;
  QivGuiBase::TokenIterator tokens(AnsiStr(QivGuiBase::WideStr(commandLine)), AnsiStr(), false);
  if (!tokens.ToNext()) return kInstallPerMachine;
  const AnsiStr word = QivGuiBase::ExtendedUnQuote(tokens.GetToken());
  if (AnsiStr::Compare(word.GetStr(), "user", true) == 0) return kInstallPerUser;
  if (AnsiStr::Compare(word.GetStr(), "globalextension", true) == 0) return kInstallGlobal;
  return kInstallPerMachine;
}

AnsiStr HandlerKeyName(const char* name, InstallType type, bool tab) {
  if (name == nullptr || name[0] == 0) return AnsiStr();
  AnsiStr key;
  if (type == kTypeOverlay) key = tab ? "\t" : ".";
  key += name;
  key += scope_techname;
  return key;
}

AnsiStr ExtensionPath() {
  char path[4096];
  const DWORD n = GetModuleFileNameA(ExtensionModule(), path, sizeof path);
  if (n == 0 || n >= sizeof path) return AnsiStr();
  return AnsiStr(path, n);
}

bool ExplorerMenu(const AnsiStr& root, const AnsiStr& clsid, const AnsiStr& name, bool remove) {
  const AnsiStr path = Below(root, "shell", name);
  if (!RemoveWhenPresent(path) && remove) return false;
  if (remove) return true;
  return Registry(path).Write(AnsiStr(), AnsiStr("ExplorerCommandHandler"), clsid);
}

bool RegisterServer(InstallMode mode, const AnsiStr& libPath, REFCLSID clsid, const char* name, InstallType type) {
  const AnsiStr clsidText = QivGuiBase::GUID2Str(clsid, true);
  const AnsiStr key = HandlerKeyName(name, type, true);
  RegTrace(2, QivGuiBase::FmtArgs("| SX |   creating|%s|%s|", clsidText.GetLen() != 0 ? clsidText.GetStr() : "no clsid!",
                                  name != nullptr ? name : "no progid!"));
  if (clsidText.GetLen() == 0 || key.GetLen() == 0) return false;
  const AnsiStr root = ClassesRoot(mode);
  const AnsiStr classKey = Below(root, "CLSID", clsidText);
  RemoveWhenPresent(classKey);
  const Registry server(Below(classKey, "InprocServer32"));
  bool ok = server.Write(AnsiStr(), AnsiStr(), libPath) && server.Write(AnsiStr(), AnsiStr("ThreadingModel"), AnsiStr("Apartment"));
  if (ok && type == kTypeCommandMenu) {
    const bool files = ExplorerMenu(Below(root, "AllFilesystemObjects"), clsidText, key + ".filesystem", false);
    const bool background = ExplorerMenu(Below(root, "Directory\\background"), clsidText, key + ".background", false);
    ok = files && background;
  }
  if (ok) {
    if (type == kTypeCopyHook) ok = WriteWhenMissing(Below(root, "Directory\\Shellex\\CopyHookHandlers", key), clsidText);
    if (type == kTypeOverlay)
      ok = WriteWhenMissing(Below(AnsiStr(kMachineShell), "Explorer\\ShellIconOverlayIdentifiers", key), clsidText);
    if (type == kTypeNavigationHook) {
      const Registry helper(Below(AnsiStr(kMachineShell), "Explorer\\Browser Helper Objects", clsidText));
      ok = helper.IsKey() || helper.CreateKey();
    }
  }
  if (ok) {
    const Registry approved(Below(AnsiStr(kMachineShell), "Shell Extensions\\Approved"));
    if (!approved.IsValueName(AnsiStr(), clsidText)) ok = approved.Write(AnsiStr(), clsidText, key);
  }
  return HandlePendingActions(mode, ok, libPath);
}

bool UnregisterServer(InstallMode mode, REFCLSID clsid, const char* name, InstallType type, bool tab) {
  const AnsiStr clsidText = QivGuiBase::GUID2Str(clsid, true);
  const AnsiStr key = HandlerKeyName(name, type, tab);
  RegTrace(2, QivGuiBase::FmtArgs("| SX |   removing|%s|%s|", clsidText.GetLen() != 0 ? clsidText.GetStr() : "no clsid!",
                                  name != nullptr ? name : "no progid!"));
  if (clsidText.GetLen() == 0 || key.GetLen() == 0) return false;
  const AnsiStr root = ClassesRoot(mode);
  bool ok = RemoveWhenPresent(Below(root, "CLSID", clsidText));
  CleanupPendingActions(ok);
  if (type == kTypeCommandMenu) {
    const bool files = ExplorerMenu(Below(root, "AllFilesystemObjects"), clsidText, key + ".filesystem", true);
    const bool directory = ExplorerMenu(Below(root, "Directory"), clsidText, key + ".directory", true);
    const bool background = ExplorerMenu(Below(root, "Directory\\background"), clsidText, key + ".background", true);
    ok = ok && files && directory && background;
  }
  if (type == kTypeCopyHook) ok = RemoveWhenPresent(Below(root, "Directory\\Shellex\\CopyHookHandlers", key)) && ok;
  if (type == kTypeOverlay) ok = RemoveWhenPresent(Below(AnsiStr(kMachineShell), "Explorer\\ShellIconOverlayIdentifiers", key)) && ok;
  if (type == kTypeNavigationHook) ok = RemoveWhenPresent(Below(AnsiStr(kMachineShell), "Explorer\\Browser Helper Objects", clsidText)) && ok;
  if (ok) {
    const Registry approved(Below(AnsiStr(kMachineShell), "Shell Extensions\\Approved"));
    if (approved.IsValueName(AnsiStr(), clsidText)) ok = approved.Delete(AnsiStr(), clsidText);
  }
  return ok;
}

bool HandlePendingActions(InstallMode mode, bool registered, const AnsiStr& libPath) {
  const Registry pending = PendingKey();
  if (registered) {
    if (ExplorerTerminationPending()) return true;
    if (pending.Write(AnsiStr(), AnsiStr(kPendingExplorer), AnsiStr("1"))) {
      RegTrace(2, AnsiStr("| SX |   register|scheduled explorer termination|"));
      return true;
    }
    RegTraceFailure("| SX |   register|failed to schedule explorer termination|", GetLastError());
    return false;
  }
  const DWORD failure = GetLastError();
  if (mode == kInstallGlobal) {
    RegTraceFailure("| SX |   register|failed even in elevated mode|", failure);
    return false;
  }
  RegTraceFailure("| SX |   register|failed in standard mode|", failure);
  if (!pending.Write(AnsiStr(), AnsiStr(kPendingLibrary), libPath)) {
    RegTraceFailure("| SX |   register|failed to schedule elevated overlay declaration|", GetLastError());
    return false;
  }
  RegTrace(2, AnsiStr("| SX |   register|scheduled elevated overlay declaration|"));
  if (!ExplorerTerminationPending()) return true;
  if (pending.Delete(AnsiStr(), AnsiStr(kPendingExplorer))) {
    RegTrace(2, AnsiStr("| SX |   register|revoked pending explorer termination|"));
    return true;
  }
  RegTraceFailure("| SX |   register|failed to revoke pending explorer termination|", GetLastError());
  return false;
}

void CleanupPendingActions(bool& ok) {
  const Registry pending = PendingKey();
  if (ExplorerTerminationPending()) {
    if (pending.Delete(AnsiStr(), AnsiStr(kPendingExplorer))) {
      RegTrace(2, AnsiStr("| SX |    cleanup|revoked pending explorer termination|"));
    } else {
      RegTraceFailure("| SX |    cleanup|failed to revoke pending explorer termination|", GetLastError());
      ok = false;
    }
  }
  if (pending.IsValueName(AnsiStr(), AnsiStr(kPendingLibrary))) {
    if (pending.Delete(AnsiStr(), AnsiStr(kPendingLibrary))) {
      RegTrace(2, AnsiStr("| SX |    cleanup|revoked pending elevated overlay declaration|"));
    } else {
      RegTraceFailure("| SX |    cleanup|failed to revoke pending elevated overlay declaration|", GetLastError());
      ok = false;
    }
  }
}

HRESULT Install(InstallMode mode) {
  for (const ShellHandler& handler : kShellHandlers)
    if (handler.type == kTypeOverlay) UnregisterServer(mode, *handler.clsid, handler.name, kTypeOverlay, false);
  const AnsiStr libPath = ExtensionPath();
  for (const ShellHandler& handler : kShellHandlers) {
    if (handler.type == kTypeCommandMenu && !BelowBuildWithoutCommandMenu()) continue;
    if (!RegisterServer(mode, libPath, *handler.clsid, handler.name, handler.type)) return LastErrorResult();
  }
  return S_OK;
}

HRESULT Uninstall(InstallMode mode) {
  bool ok = true;
  for (const ShellHandler& handler : kShellHandlers)
    ok = UnregisterServer(mode, *handler.clsid, handler.name, handler.type, true) && ok;
  return ok ? S_OK : LastErrorResult();
}

HRESULT RegisterServer(bool perUser) {
  const AnsiStr libPath = ExtensionPath();
  const AnsiStr pendingType = PendingDownloadProgId();
  RegisterFileType(pendingType, AnsiStr("Pending Download"), kPendingDownloadIcon, perUser);
  RegisterFileType(KroBase::MakeFileId(".download^"), pendingType, kPendingDownloadIcon, perUser);
  HRESULT result = DeclareClassicClass(kClsidDownloadTrigger, "Download Trigger", ".DownloadTrigger", pendingType.GetStr(), perUser, libPath);
  if (SUCCEEDED(result))
    result = DeclareClassicClass(kClsidOnlineMenu, "Online File System Context Menu", ".OnlineUI", nullptr, perUser, libPath);
  AnsiStr outcome("done");
  if (FAILED(result)) {
    outcome = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
    outcome.Replace('|', '/');
  }
  RegTrace(FAILED(result) ? 1 : 2,
           QivGuiBase::FmtArgs("| SX |     create|legacy per %s registrations: %s|", perUser ? "user" : "machine", outcome.GetStr()));
  return result;
}

HRESULT UnregisterServer(bool perUser) {
  RegTrace(2, QivGuiBase::FmtArgs("| SX |     remove|legacy per %s registrations|", perUser ? "user" : "machine"));
  RevokeClass(KroBase::MakeProgId(".OnlineUI"), kClsidOnlineMenu, true, perUser);
  RevokeClass(KroBase::MakeProgId(".OfflineUI"), kClsidFormerOfflineMenu, true, perUser);
  RevokeClass(KroBase::MakeProgId(".DownloadTrigger"), kClsidDownloadTrigger, false, perUser);
  RemoveType(PendingDownloadProgId(), perUser);
  RemoveType(KroBase::MakeFileId(".download^"), perUser);
  QivGuiBase::ComClassDecl::RevokeProgId(KroBase::MakeFileId("ZorelContextMenu"), AnsiStr("1"), perUser);
  QivGuiBase::ComClassDecl::RevokeProgId(KroBase::MakeFileId("ZorelDownloadTrigger"), AnsiStr("1"), perUser);
  RemoveType(KroBase::MakeProgId(".Pending.Remove"), perUser);
  RemoveType(KroBase::MakeFileId(".removing^"), perUser);
  RemoveType(KroBase::MakeProgId(".Pending.Folder"), perUser);
  RemoveType(KroBase::MakeFileId(".folder^"), perUser);
  return S_OK;
}

}  // namespace SxExt

using namespace SxExt;

extern "C" {

HRESULT DllRegisterServer() {
  const HRESULT installed = Install(kInstallPerMachine);
  return FAILED(installed) ? installed : RegisterServer(false);
}

HRESULT DllUnregisterServer() {
  const HRESULT removed = Uninstall(kInstallPerMachine);
  return FAILED(removed) ? removed : UnregisterServer(false);
}

HRESULT DllInstall(BOOL install, LPCWSTR commandLine) {
  const InstallMode mode = InstallModeOf(commandLine);
  const bool perUser = mode == kInstallPerUser;
  const HRESULT first = install ? Install(mode) : Uninstall(mode);
  const HRESULT second = install ? RegisterServer(perUser) : UnregisterServer(perUser);
  return FAILED(first) ? first : second;
}

}  // extern "C"
