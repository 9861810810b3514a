// Registering and unregistering a file with the system, chosen by what the file is: a library that
// registers itself (DllRegisterServer, DllUnregisterServer, DllInstall), a type library, a WinHelp
// or HTML Help file, a registry script, or a file whose type names a registration library in its
// "AutoRegister" value.
//
// Each answers true exactly when the deciding step succeeded; the forms with result also give that
// step's HRESULT (a Windows error code c > 0 as 0x80070000 | (c & 0xFFFF)). A library without the
// entry point answers false with S_FALSE (1); a file of a type without "AutoRegister" false with 0.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

class File;

// DllInstall(TRUE, commandLine).
QIVGUI_API bool DLLRegister(long& result, const AnsiStr& library, const AnsiStr& commandLine);
// DllRegisterServer.
QIVGUI_API bool DLLRegister(long& result, const AnsiStr& library);
// DllInstall(FALSE, commandLine).
QIVGUI_API bool DLLUnRegister(long& result, const AnsiStr& library, const AnsiStr& commandLine);
// DllUnregisterServer.
QIVGUI_API bool DLLUnRegister(long& result, const AnsiStr& library);
QIVGUI_API bool FileRegister(long& result, const File& file);
QIVGUI_API bool FileUnRegister(long& result, const File& file);
// Loads the type library and registers it below "TypeLib" (LoadTypeLib, RegisterTypeLib without a
// help directory). An empty path: E_INVALIDARG.
QIVGUI_API bool TypeLibInstall(long& result, const AnsiStr& file);
QIVGUI_API bool TypeLibRegister(long& result, const AnsiStr& file);
// Loads the type library without registering it and removes the registration of its identifier,
// version, locale and system kind (UnRegisterTypeLib), through "oleaut32.dll" bound by name.
QIVGUI_API bool TypeLibUnInstall(long& result, const AnsiStr& file);
QIVGUI_API bool TypeLibUnRegister(long& result, const AnsiStr& file);

QIVGUI_API bool DLLRegister(const AnsiStr& library, const AnsiStr& commandLine);
QIVGUI_API bool DLLRegister(const AnsiStr& library);
QIVGUI_API bool DLLUnRegister(const AnsiStr& library, const AnsiStr& commandLine);
QIVGUI_API bool DLLUnRegister(const AnsiStr& library);
QIVGUI_API bool FileRegister(const File& file);
QIVGUI_API bool FileUnRegister(const File& file);
QIVGUI_API bool TypeLibRegister(const AnsiStr& file);
QIVGUI_API bool TypeLibUnRegister(const AnsiStr& file);

}  // namespace QivGuiBase
