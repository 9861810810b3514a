// The module's six hidden window classes, each registered lazily once per process and unregistered
// when the module may unload. The instance handle of every class is the module's own.
#pragma once

#include "clients/office/export.h"
#include "clients/office/seams/later.h"
#include "plat/winuser.h"

namespace OxAddIn {

OXADDIN_API HINSTANCE ModuleInstance();

// True when the class is registered (now or before); a failure is traced. The main add-in's class
// brings its own procedure; the others' come from here.
OXADDIN_API bool RegisterSinkClass(WindowFamily family, WNDPROC own = nullptr);
// Nothing to do while it is not registered; a failure is traced and the class stays registered.
OXADDIN_API void UnregisterSinkClass(WindowFamily family);
OXADDIN_API bool SinkClassRegistered(WindowFamily family);
OXADDIN_API QivGuiBase::AnsiStr SinkClassName(WindowFamily family);

// The mail converter's window procedure: request 201 with a data block goes to the conversion sink
// held in the window's user data; everything else to the default procedure.
OXADDIN_API LRESULT CALLBACK ConverterSink(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The hot switch's window in this process (kept by the hot switch); null while none is connected.
OXADDIN_API HWND GetHotSwitchWindow();
OXADDIN_API void SetHotSwitchWindow(HWND window);

// The text of a data block: at most its byte count, ending early at a NUL.
OXADDIN_API QivGuiBase::AnsiStr DataBlockText(const COPYDATASTRUCT& block);

}  // namespace OxAddIn
