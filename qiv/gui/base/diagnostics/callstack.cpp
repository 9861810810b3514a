// Call stacks with symbol names.

#include "qiv/gui/base/diagnostics/callstack.h"

#include <atomic>

#include "plat/dbghelp.h"
#include "plat/error.h"
#include "plat/module.h"
#include "plat/thread.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/system/startup.h"

namespace QivGuiBase {
namespace {

// Captures the raw frame addresses first and then turns them into text, one line per frame, by one
// of two routes. With the debug-help bindings complete and the symbol lock alive, each address is
// looked up by name under that lock; otherwise the addresses are printed as they are. The bindings
// are found on first use and then shared by all threads, while a symbol session is opened and
// closed within each call.
constexpr unsigned kMaxFrames = 128;
constexpr ULONG kMaxNameUnits = 2046;

// The debug-help bindings: looked up once, a failed lookup is kept.
struct DebugHelp {
  HMODULE module = nullptr;
  SymInitializeWProc initialize = nullptr;
  SymFromAddrWProc fromAddress = nullptr;
  SymCleanupProc cleanup = nullptr;
  // One missing entry point counts as no symbol source at all, which sends GetCallStack down its
  // address-only route.
  bool Complete() const { return module != nullptr && initialize != nullptr && fromAddress != nullptr && cleanup != nullptr; }
};

template <class Proc>
Proc Bind(HMODULE module, const char* name) {
  // Through the generic function type, as a looked-up entry point is.
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

DebugHelp g_debugHelp;
std::atomic<bool> g_debugHelpBound{false};

const DebugHelp& GetDebugHelp() {
  if (g_debugHelpBound.load(std::memory_order_acquire)) return g_debugHelp;
  TimedCriticalSection& lock = GetLazyStaticLock();
  lock.Enter("DbgHelp");
  // Tested again under the lock, as another thread may have done the lookup while this one waited.
  if (!g_debugHelpBound.load(std::memory_order_relaxed)) {
    QivPlat::LastErrorKeeper keep;
    // The layer's own symbol source stands where Windows has its debug-help library.
    g_debugHelp.module = QivPlat::GetDebugHelpModule();
    if (g_debugHelp.module != nullptr) {
      g_debugHelp.initialize = Bind<SymInitializeWProc>(g_debugHelp.module, "SymInitializeW");
      g_debugHelp.fromAddress = Bind<SymFromAddrWProc>(g_debugHelp.module, "SymFromAddrW");
      g_debugHelp.cleanup = Bind<SymCleanupProc>(g_debugHelp.module, "SymCleanup");
    }
    // Stored last and with release order: a thread that reads true without the lock must also see
    // the finished pointers.
    g_debugHelpBound.store(true, std::memory_order_release);
  }
  lock.Leave();
  return g_debugHelp;
}

// The symbol functions are not safe for concurrent use.
struct SymbolLock {
  SymbolLock() { InitializeCriticalSectionAndSpinCount(&section, DefaultCriticalSectionSpinCount()); }
  ~SymbolLock() { DeleteCriticalSection(&section); }
  SymbolLock(const SymbolLock&) = delete;
  SymbolLock& operator=(const SymbolLock&) = delete;
  CRITICAL_SECTION section;
};

constinit LazyStatic<SymbolLock> g_symbolLock;

// Reserves room for the lines; a failed reservation is reported by the string itself.
void Reserve(AnsiStr& text, unsigned bytes) {
  char* buffer = text.Alloc(bytes);
  if (buffer != nullptr) buffer[0] = '\0';
}

}  // namespace

void BuildCallStackLock() { g_symbolLock.Get(); }

// Kept out of line because skip counts from this function's own frame; inlined, it would have none
// and the count would shift.
__attribute__((noinline)) AnsiStr GetCallStack(unsigned skip) {
  void* frames[kMaxFrames];
  const USHORT count = RtlCaptureStackBackTrace(skip, kMaxFrames, frames, nullptr);
  AnsiStr result;
  const DebugHelp& help = GetDebugHelp();
  // Tested before Get, so that a call late in shutdown falls back to addresses instead of entering
  // a deleted critical section.
  SymbolLock* lock = g_symbolLock.IsDestroyed() ? nullptr : g_symbolLock.Get();
  if (help.Complete() && lock != nullptr) {
    Reserve(result, count > 0 ? 1024u * count : 1u);
    // The name runs on past the end of the structure, so the storage adds 2046 units of 2 bytes,
    // 4092 bytes, behind it.
    alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + kMaxNameUnits * sizeof(WCHAR)];
    auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
    EnterCriticalSection(&lock->section);
    if (help.initialize(GetCurrentProcess(), nullptr, TRUE)) {
      for (USHORT i = 0; i < count; ++i) {
        symbol->SizeOfStruct = 88;
        symbol->MaxNameLen = kMaxNameUnits;
        DWORD64 displacement = 0;
        if (help.fromAddress(GetCurrentProcess(), reinterpret_cast<DWORD64>(frames[i]), &displacement, symbol)) {
          unsigned length = 0;
          // The name ends at the reported length, the buffer's capacity or the first null,
          // whichever comes first: a length of 10 with a null at index 4 gives 4 units.
          const unsigned limit = symbol->NameLen < kMaxNameUnits ? symbol->NameLen : kMaxNameUnits;
          while (length < limit && symbol->Name[length] != 0) ++length;
          result += AnsiStr(symbol->Name, length);
        } else {
          result += FmtArgs("%p", {static_cast<const void*>(frames[i])});
        }
        result += '\n';
      }
      help.cleanup(GetCurrentProcess());
    }
    LeaveCriticalSection(&lock->section);
    return result;
  }
  // No symbol function is called from here on, so this route needs no lock.
  Reserve(result, count > 0 ? 11u * count : 1u);
  for (USHORT i = 0; i < count; ++i) {
    result += FmtArgs("%p", {static_cast<const void*>(frames[i])});
    result += '\n';
  }
  return result;
}

}  // namespace QivGuiBase
