// Small process-level services with UTF-8 texts: named mutexes, libraries and their entry points, a process-wide non-reentrant section, the thread-window enumeration
// callback and the legacy network message.
#pragma once

#include "plat/msgqueue.h"
#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

// The process environment's GetProcessEnv, PutProcessEnv and DelProcessEnv are beside the other
// environment values in qiv/gui/base/registry/option.h.

namespace QivGuiBase {

// Mutex handles are plain handles the caller owns. A null, empty or unconvertible name makes an
// unnamed mutex; an existing named one is opened (the last error is then ERROR_ALREADY_EXISTS).
QIVGUI_API void* CreateMutexA(bool initialOwner, const char* name);
// Null when no mutex of that name exists.
QIVGUI_API void* OpenMutexA(const char* name);
// True when the caller now owns it, also when its last owner ended without releasing it; false with
// ERROR_TIMEOUT when the time ran out.
QIVGUI_API bool WaitForMutex(void* mutex, unsigned milliseconds);
// Waits for all of them (at most 64) at once; results as WaitForMutex.
QIVGUI_API bool WaitForMutexList(unsigned count, void** mutexes, unsigned milliseconds);
QIVGUI_API bool DropMutex(void* mutex);
QIVGUI_API bool CloseMutex(void* mutex);

// Loads the library with critical-error boxes suppressed; null when it cannot be loaded.
QIVGUI_API HINSTANCE DLLLoad(const AnsiStr& path);
typedef long long (*DLLSymbol)();
// Null for a null module or a name the library does not export.
QIVGUI_API DLLSymbol DLLGetSymbol(HINSTANCE module, const AnsiStr& name);
// False for a null module.
QIVGUI_API bool DLLFree(HINSTANCE module);
// Whether the library at path exports name, read from its file without loading it or running any of
// its code.
QIVGUI_API bool CheckEntryPoint(const AnsiStr& path, const AnsiStr& name);

// The window-enumeration callback for EnumThreadWindows: stores each window into the HWND that param
// points to and goes on, so the variable ends up holding the thread's last window.
QIVGUI_API BOOL CALLBACK StoreThreadWindow(HWND window, LPARAM param);

// Sends text to recipient over the messenger service; its status becomes the last error, true for 0.
// This host has no messenger service: the answer is its network status (see plat/netapi.h).
QIVGUI_API bool SendMessageA(const AnsiStr& recipient, const AnsiStr& text);

}  // namespace QivGuiBase

extern "C" {
// One process-wide critical section for callers outside the library; re-entrant for its holder.
QIVGUI_API void EnterNonReentrantSection();
QIVGUI_API void LeaveNonReentrantSection();
}
