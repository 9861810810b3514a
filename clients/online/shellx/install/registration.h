// How the extension registers and removes itself: its shell handlers (class key, the Explorer hook
// key of the handler's kind, the approval entry), the two classic context-menu classes with their
// file types, and the pending requests it leaves for the desktop client when the machine-wide keys
// cannot be written or Explorer has to be restarted.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace SxExt {

// 0 per user, 1 per machine, 2 the elevated global-extension step: 1 and 2 write the same keys and
// differ only in what a failed write leads to.
enum InstallMode : int32_t { kInstallPerUser = 0, kInstallPerMachine = 1, kInstallGlobal = 2 };
// The kind of a shell handler.
enum InstallType : int32_t { kTypeCommandMenu = 0, kTypeNavigationHook = 1, kTypeCopyHook = 2, kTypeOverlay = 3 };

// DllInstall's command line: "user" per user, "globalextension" the elevated step, anything else (or
// nothing) per machine; only the first token counts, quotes removed, case ignored.
SXEXT_API InstallMode InstallModeOf(const char16_t* commandLine);

// The key name of a handler: its name and the edition code; an overlay identifier's begins with a
// tab (tab set) or, in the former form, a full stop.
SXEXT_API QivGuiBase::AnsiStr HandlerKeyName(const char* name, InstallType type, bool tab);

// Registers or removes the seven shell handlers; S_OK, or the HRESULT of the last system error.
SXEXT_API HRESULT Install(InstallMode mode);
SXEXT_API HRESULT Uninstall(InstallMode mode);

// One shell handler.
SXEXT_API bool RegisterServer(InstallMode mode, const QivGuiBase::AnsiStr& libPath, REFCLSID clsid, const char* name,
                              InstallType type);
SXEXT_API bool UnregisterServer(InstallMode mode, REFCLSID clsid, const char* name, InstallType type, bool tab);
// The classic context-menu classes and the pending-download file types.
SXEXT_API HRESULT RegisterServer(bool perUser);
SXEXT_API HRESULT UnregisterServer(bool perUser);

// One Explorer command verb root\shell\name: removed when present, then (unless remove) written anew.
SXEXT_API bool ExplorerMenu(const QivGuiBase::AnsiStr& root, const QivGuiBase::AnsiStr& clsid, const QivGuiBase::AnsiStr& name,
                            bool remove);

// After one handler's registration: asks for an Explorer restart when it succeeded, else schedules
// the elevated overlay declaration (not in the elevated step itself); the handler's outcome.
SXEXT_API bool HandlePendingActions(InstallMode mode, bool registered, const QivGuiBase::AnsiStr& libPath);
// Revokes both pending requests; ok becomes false when one cannot be revoked.
SXEXT_API void CleanupPendingActions(bool& ok);

// The full path of the extension's file; empty when it cannot be read.
SXEXT_API QivGuiBase::AnsiStr ExtensionPath();

}  // namespace SxExt

extern "C" {
SXEXT_API HRESULT DllRegisterServer();
SXEXT_API HRESULT DllUnregisterServer();
SXEXT_API HRESULT DllInstall(BOOL install, LPCWSTR commandLine);
}
