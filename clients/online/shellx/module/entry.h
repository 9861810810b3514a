// The extension's COM entry points: the class table with its factories and the unload check.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/com.h"

extern "C" {
SXEXT_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object);
SXEXT_API HRESULT DllCanUnloadNow();
}

namespace SxExt {

// The extension's own module handle, once loaded.
SXEXT_API HMODULE ExtensionModule();
// Process attach's verdict for a host program's full path: false inside the trace viewer.
SXEXT_API bool MayLoadInto(const char16_t* programPath);

}  // namespace SxExt
