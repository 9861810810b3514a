// The module's COM entry points and its self-registration: the class factories, the unload check,
// the COM class keys of the fourteen classes and the Office add-in keys that make the hosts load the
// thirteen add-ins.
#pragma once

#include "clients/office/export.h"
#include "plat/com.h"

extern "C" {
OXADDIN_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
OXADDIN_API HRESULT DllCanUnloadNow();
OXADDIN_API HRESULT DllRegisterServer();
OXADDIN_API HRESULT DllUnregisterServer();
// Per user exactly when the command line is the one word "user" (any case, quotes allowed).
OXADDIN_API HRESULT DllInstall(BOOL install, LPCWSTR commandLine);
}

namespace OxAddIn {

OXADDIN_API HRESULT RegisterAddInClasses(bool perUser);
OXADDIN_API HRESULT UnregisterAddInClasses(bool perUser);
// Registers the move box's monitoring module once per process; its number, 0 before.
OXADDIN_API void RegisterMoveMonitoring();
OXADDIN_API uint32_t MoveMonitoringModule();

}  // namespace OxAddIn
