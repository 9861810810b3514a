// The mail converter entry point that rundll32 runs for the desktop client's converter process (the
// line that the desktop client's ConverterProcess builds). It writes the status file and then sets
// the event named after it; without MAPI it writes only MAPI's result, so that the caller need not
// wait out its time limit.
#pragma once

#include <vector>

#include "clients/office/export.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

extern "C" {
// command line: the function, the status file and at most two arguments (further ones ignored).
OXADDIN_API void WINAPI ConvertMainW(HWND window, HINSTANCE instance, LPWSTR commandLine, int show);
}

namespace OxAddIn {

// One of "IntoMime", "IntoICS", "IntoVCF", "GetInfo" and "SplitMail" (exact case) with delegation
// off, its outputs in the status file's order; E_NOTIMPL and none for every other name.
OXADDIN_API HRESULT RunConversionFunction(const QivGuiBase::AnsiStr& function, const QivGuiBase::AnsiStr& argument1,
                                          const QivGuiBase::AnsiStr& argument2,
                                          std::vector<QivGuiBase::AnsiStr>& outputs);

}  // namespace OxAddIn
