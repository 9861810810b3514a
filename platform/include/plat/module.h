// Modules (shared objects) and the module entry point.
//
// A module handle is the load address of the shared object (or of the program), as dladdr reports it,
// so that a module's own handle can be found from any address inside it.
//
// Module entry on Linux. Windows calls a library's DllMain on process attach, thread attach, thread
// detach and process detach. Here:
// - process attach is delivered by the library's load-time constructor (QIVPLAT_MODULE_ENTRY), after
//   the static initialisation of the translation unit that holds it;
// - process detach by the matching static destructor, which runs before the library's other statics
//   are destroyed (it is the last object built, so the first one destroyed);
// - Linux has no thread attach or detach. A thread that first uses the library (the library calls
//   QivPlat::NoteThreadUse) gets a thread-local sentinel: thread attach is delivered at once, and the
//   sentinel's destructor delivers thread detach when the thread ends. A thread that never uses the
//   library sees neither, which is what a caller can observe on Windows too. The main thread's sentinel
//   runs when the process calls exit, before process detach.
// - The thread that loads the library is attached by process attach, as on Windows: it gets no thread
//   attach, but its thread detach when it ends. A thread still running when the library is unloaded
//   gets no thread detach from it later: its sentinel calls only modules still attached as the same load.
// - Entry calls are serialised under one process-wide lock, as under Windows' loader lock; an entry may
//   load and query modules, but must not wait for another thread that is starting or ending.
//
// A library loaded as data (LOAD_LIBRARY_AS_DATAFILE) is read whole, at most 256 MiB, and exports
// nothing.
#pragma once

#include "plat/types.h"

#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u
#define DLL_PROCESS_DETACH 0u
#define DLL_PROCESS_ATTACH 1u
#define DLL_THREAD_ATTACH 2u
#define DLL_THREAD_DETACH 3u

typedef intptr_t (*FARPROC)();
typedef BOOL (*DllMainProc)(HINSTANCE module, DWORD reason, LPVOID reserved);

extern "C" {
// Null gives the program's handle; otherwise a loaded module whose file base name (with or without
// its extension and "lib" prefix, compared without case as Windows does) is the name, so "QIVGUI",
// "QIVGUI.dll" and "libQIVGUI.so" all name libQIVGUI.so; a name with a slash is a full path. Null with
// ERROR_MOD_NOT_FOUND when none is loaded.
QIVPLAT_API HMODULE WINAPI GetModuleHandleW(LPCWSTR name);
QIVPLAT_API HMODULE WINAPI GetModuleHandleA(LPCSTR name);
// The full path of the module (null: the program), in Windows path form. The result is cut to size
// and terminated; the result is the count of units written without the terminator, and size itself
// with ERROR_INSUFFICIENT_BUFFER when it was cut.
QIVPLAT_API DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
QIVPLAT_API DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// Loads a library (RTLD_NOW | RTLD_LOCAL); the same library loaded again gives the same handle and
// needs one FreeLibrary per load. A name with a slash is loaded as given. A bare name is looked for in
// the program's own directory, then on the system's library path; never in the current directory.
// "X.dll" (or "X", which Windows reads as "X.dll") is looked for as libX.so first. Null and
// ERROR_MOD_NOT_FOUND on failure; a Windows path (with backslashes) fails until paths are mapped.
QIVPLAT_API HMODULE WINAPI LoadLibraryW(LPCWSTR name);
QIVPLAT_API HMODULE WINAPI LoadLibraryA(LPCSTR name);
// With DONT_RESOLVE_DLL_REFERENCES the file (a Windows path) is read, never loaded: none of its code
// runs. GetProcAddress then answers from its ELF dynamic symbol table with a stand-in address that
// ends the process when called, and FreeLibrary drops it. A file that is no 64-bit ELF image fails
// with ERROR_BAD_EXE_FORMAT, one above 256 MiB with ERROR_NOT_ENOUGH_MEMORY. LOAD_LIBRARY_AS_DATAFILE
// (or its _EXCLUSIVE and AS_IMAGE_RESOURCE forms) reads the file in the same way for its resources
// (plat/resource.h); GetProcAddress finds nothing in it. Without these flags, as LoadLibraryW (also
// with LOAD_WITH_ALTERED_SEARCH_PATH); file must be null and other flags are not supported
// (ERROR_INVALID_PARAMETER).
QIVPLAT_API HMODULE WINAPI LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
// The library gets no thread attach or detach from now on: QivPlat::NoteThreadUse arms no sentinel
// for it. FALSE with ERROR_INVALID_PARAMETER for a null module.
QIVPLAT_API BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// By name; a symbol that the module only imports fails with ERROR_PROC_NOT_FOUND. A name below
// 0x10000 is an ordinal: only the layer's own module answers those, for MAPI32's buffer functions
// (13 MAPIAllocateBuffer, 17 MAPIFreeBuffer, plat/mapi.h); every other fails with ERROR_PROC_NOT_FOUND.
QIVPLAT_API FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name);
// Unloads a library after its last LoadLibrary is matched. A module the layer did not load (the
// program, a library it links with) stays loaded and FreeLibrary succeeds; a handle that is no module
// fails with ERROR_INVALID_HANDLE.
QIVPLAT_API BOOL WINAPI FreeLibrary(HMODULE module);
}

namespace QivPlat {

// The handle of the module that contains the address.
QIVPLAT_API HMODULE ModuleFromAddress(const void* address);

// Delivers process attach to entry now and records it for process detach (ModuleEntry's work).
QIVPLAT_API void AttachModule(HMODULE module, DllMainProc entry);
QIVPLAT_API void DetachModule(HMODULE module);
// Delivers thread attach to the module's entry on the first call of a thread and arms the thread's
// sentinel for thread detach. Cheap after the first call.
QIVPLAT_API void NoteThreadUse(HMODULE module);
// Whether DisableThreadLibraryCalls was called for the module.
QIVPLAT_API bool ThreadCallsDisabled(HMODULE module);

// The static object behind QIVPLAT_MODULE_ENTRY.
class ModuleEntry {
 public:
  ModuleEntry(const void* anchor, DllMainProc entry) : module_(ModuleFromAddress(anchor)) { AttachModule(module_, entry); }
  ~ModuleEntry() { DetachModule(module_); }
  ModuleEntry(const ModuleEntry&) = delete;
  ModuleEntry& operator=(const ModuleEntry&) = delete;
  HMODULE Module() const { return module_; }

 private:
  HMODULE module_;
};

}  // namespace QivPlat

// Place once in a library, after the objects its static initialisation must build first. The entry is
// given to the platform as a DllMainProc.
#define QIVPLAT_MODULE_ENTRY(entry) \
  static ::QivPlat::ModuleEntry qivplat_module_entry_object(reinterpret_cast<const void*>(&(entry)), (entry))
