// Named mutexes, libraries, the non-reentrant section, the thread-window
// callback and the network message, over the platform's calls.
#include "qiv/gui/base/system/processutil.h"

#include "plat/error.h"
#include "plat/module.h"
#include "plat/netapi.h"
#include "plat/path.h"
#include "plat/sync.h"
#include "plat/sysinfo.h"
#include "plat/process.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {
namespace {

// The name as UTF-16; empty for a null or empty name or one that cannot be converted.
WideStr MutexName(const char* name) {
  if (name == nullptr || *name == 0) return WideStr();
  return WideStr(name);
}

// Critical-error boxes suppressed for the life of the object, the previous mode restored after.
class QuietErrors {
 public:
  QuietErrors() { ok_ = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previous_) != FALSE; }
  ~QuietErrors() {
    if (ok_) {
      // The destructor runs after the load has set its last error. The keeper spans the restoring
      // call so that the caller still reads the loader's error.
      QivPlat::LastErrorKeeper keep;
      SetThreadErrorMode(previous_, nullptr);
    }
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  DWORD previous_ = 0;
  // Stays false when the mode could not be set. previous_ then holds no saved mode, so the
  // destructor restores nothing.
  bool ok_ = false;
};

// Small values count as failures along with null, after the old loader convention in which results
// up to 32 were error codes.
bool IsLoaded(HMODULE module) { return reinterpret_cast<uintptr_t>(module) > 32; }

}  // namespace

void* CreateMutexA(bool initialOwner, const char* name) {
  const WideStr wide = MutexName(name);
  return ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE, wide.IsEmpty() ? nullptr : wide.GetStr());
}

void* OpenMutexA(const char* name) {
  const WideStr wide = MutexName(name);
  return ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, wide.IsEmpty() ? nullptr : wide.GetStr());
}

bool WaitForMutex(void* mutex, unsigned milliseconds) {
  const DWORD result = WaitForSingleObject(mutex, milliseconds);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) return true;
  // A timed-out wait is not an error to the platform, so the code is set here; a failed wait keeps
  // its own last error.
  if (result == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  return false;
}

bool WaitForMutexList(unsigned count, void** mutexes, unsigned milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || mutexes == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const DWORD result = WaitForMultipleObjects(count, mutexes, TRUE, milliseconds);
  // With count 64, results 0 to 63 mean all were taken and 128 to 191 that at least one was
  // abandoned; a timeout is 258 and fits neither range.
  if (result < WAIT_OBJECT_0 + count) return true;
  if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) return true;
  if (result == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
  return false;
}

bool DropMutex(void* mutex) { return ReleaseMutex(mutex) != FALSE; }
bool CloseMutex(void* mutex) { return CloseHandle(mutex) != FALSE; }

HINSTANCE DLLLoad(const AnsiStr& path) {
  const WideStr wide(path);
  if (wide.IsEmpty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  QuietErrors quiet;
  HMODULE module = LoadLibraryW(wide.GetStr());
  return IsLoaded(module) ? module : nullptr;
}

DLLSymbol DLLGetSymbol(HINSTANCE module, const AnsiStr& name) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<DLLSymbol>(GetProcAddress(module, name.GetStr()));
}

bool DLLFree(HINSTANCE module) {
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return FreeLibrary(module) != FALSE;
}

bool CheckEntryPoint(const AnsiStr& path, const AnsiStr& name) {
  const WideStr wide(path);
  if (wide.IsEmpty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return false;
  }
  QuietErrors quiet;
  // The flag asks for the module without its entry point or its dependencies, so only the export
  // table matters here.
  HMODULE module = LoadLibraryExW(wide.GetStr(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (!IsLoaded(module)) return false;
  const bool found = GetProcAddress(module, name.GetStr()) != nullptr;
  // Freeing the module must not replace the error left by a failed name lookup.
  QivPlat::LastErrorKeeper keep;
  FreeLibrary(module);
  return found;
}

// The caller sets the variable to null first: a thread without windows causes no call and leaves
// it untouched.
BOOL CALLBACK StoreThreadWindow(HWND window, LPARAM param) {
  *reinterpret_cast<HWND*>(param) = window;
  return TRUE;
}

bool SendMessageA(const AnsiStr& recipient, const AnsiStr& text) {
  const WideStr to(recipient);
  const WideStr message(text);
  // The length goes over in bytes, not characters: "hello" has 5 UTF-16 units and gives 10,
  // without the terminator.
  const NET_API_STATUS status =
      NetMessageBufferSend(nullptr, to.GetStr(), nullptr,
                           reinterpret_cast<LPBYTE>(const_cast<char16_t*>(message.GetStr())), message.GetLen() * 2u);
  SetLastError(status);
  return status == 0;
}

}  // namespace QivGuiBase

namespace {
// Built on the first call, which the language makes safe against several threads arriving at once.
// It is never deleted, so callers running late in the process end can still enter it.
CRITICAL_SECTION& NonReentrantSection() {
  static CRITICAL_SECTION* const section = [] {
    static CRITICAL_SECTION storage;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    // Spinning pays only when the holder can run on another processor meanwhile; with one, a
    // waiter would just use up the holder's time.
    if (info.dwNumberOfProcessors > 1) InitializeCriticalSectionAndSpinCount(&storage, 4000);
    else InitializeCriticalSection(&storage);
    return &storage;
  }();
  return *section;
}
}  // namespace

extern "C" void EnterNonReentrantSection() { EnterCriticalSection(&NonReentrantSection()); }
extern "C" void LeaveNonReentrantSection() { LeaveCriticalSection(&NonReentrantSection()); }
