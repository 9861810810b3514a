// Call stacks by the unwinder of the C library; symbol names from the ELF symbol tables through
// libdwfl, which also reads the local symbols that dladdr cannot see.

#include "plat/dbghelp.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/handle.h"
#include "plat/error.h"
#include "plat/module.h"
#include "kernel/text.h"

namespace {

// Only the objects' own symbol tables are wanted: no separate debug files, and never a download.
int NoDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  // Minus one tells libdwfl that no separate file was found, so it makes do with the symbol table
  // in the module's main ELF file.
  return -1;
}

char* g_debugInfoPath = nullptr;
// The session keeps a pointer to this table rather than a copy, so the table and the path variable
// it points to need static lifetime.
const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, NoDebugInfo, nullptr, &g_debugInfoPath};

// Guards the session and its user count. SymFromAddrW holds it for the whole lookup, because the
// module and name pointers it gets belong to the session, which SymCleanup may end.
std::mutex g_sessionLock;
Dwfl* g_session = nullptr;
// Successful SymInitializeW calls not yet matched by SymCleanup; above zero exactly while
// g_session is set.
unsigned g_sessionUsers = 0;

bool IsOwnProcess(HANDLE process) { return process == QivPlat::CurrentProcessPseudoHandle(); }

}  // namespace

extern "C" {

// Inlining would remove this function's own frame and make the return address below that of an
// outer caller.
__attribute__((noinline)) USHORT WINAPI RtlCaptureStackBackTrace(ULONG framesToSkip, ULONG framesToCapture,
                                                                 PVOID* backTrace, PULONG backTraceHash) {
  constexpr ULONG kLimit = 512;
  // The largest skip let through is 510: with the caller at index 1, the walk then starts at 511,
  // the last slot of the array.
  if (backTrace == nullptr || framesToCapture == 0 || framesToSkip >= kLimit - 1) {
    if (backTraceHash != nullptr) *backTraceHash = 0;
    return 0;
  }
  void* frames[kLimit];
  // The walk begins inside this function (or inside a wrapper that an instrumented build puts around
  // the C library's walker); the caller's frame is the one holding this function's return address.
  const int got = backtrace(frames, static_cast<int>(kLimit));
  void* const callerAddress = __builtin_return_address(0);
  // Used when the return address is not found among the first eight frames: index 0 is then taken
  // as this function and 1 as its caller.
  int first = 1;
  for (int i = 0; i < got && i < 8; ++i) {
    if (frames[i] == callerAddress) {
      first = i;
      break;
    }
  }
  ULONG count = 0;
  ULONG hash = 0;
  // A skip of 0 starts at the caller itself. With the caller at index 1, a skip of 2 and room for
  // 4, frames 3 to 6 are copied.
  for (int i = first + static_cast<int>(framesToSkip); i < got && count < framesToCapture && count < 0xFFFF; ++i) {
    backTrace[count++] = frames[i];
    // Adds the low 32 bits of each stored address and wraps on overflow, so equal captures give
    // equal hashes.
    hash += static_cast<ULONG>(reinterpret_cast<uintptr_t>(frames[i]));
  }
  if (backTraceHash != nullptr) *backTraceHash = hash;
  return static_cast<USHORT>(count);
}

BOOL WINAPI SymInitializeW(HANDLE process, LPCWSTR /*searchPath*/, BOOL /*invadeProcess*/) {
  if (!IsOwnProcess(process)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_sessionLock);
  // Modules are reported only when the session is created; later calls just add a user.
  if (g_session == nullptr) {
    Dwfl* session = dwfl_begin(&kCallbacks);
    if (session == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    dwfl_report_begin(session);
    const int reported = dwfl_linux_proc_report(session, getpid());
    // The report has to be closed even if reading the process failed, so dwfl_report_end stands
    // first in the condition. The session is published only after both succeeded.
    if (dwfl_report_end(session, nullptr, nullptr) != 0 || reported != 0) {
      dwfl_end(session);
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    g_session = session;
  }
  ++g_sessionUsers;
  return TRUE;
}

BOOL WINAPI SymFromAddrW(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFOW symbol) {
  if (!IsOwnProcess(process)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // A MaxNameLen of zero would wrap around in the room calculation below.
  if (symbol == nullptr || symbol->SizeOfStruct != sizeof(SYMBOL_INFOW) || symbol->MaxNameLen == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_sessionLock);
  if (g_session == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Dwfl_Module* module = dwfl_addrmodule(g_session, static_cast<Dwarf_Addr>(address));
  GElf_Off offset = 0;
  GElf_Sym entry;
  const char* name = module != nullptr ? dwfl_module_addrinfo(module, static_cast<GElf_Addr>(address), &offset,
                                                              &entry, nullptr, nullptr, nullptr)
                                       : nullptr;
  if (name == nullptr || *name == '\0') {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  int status = 0;
  // Names that are not mangled C++, such as those of C functions, give a null result and are used
  // as they stand.
  char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::u16string text = QivPlat::Utf8ToUtf16(status == 0 && plain != nullptr ? plain : name);
  free(plain);
  Dwarf_Addr base = 0;
  dwfl_module_info(module, nullptr, &base, nullptr, nullptr, nullptr, nullptr, nullptr);
  // MaxNameLen counts UTF-16 units including the NUL. With 8, a name of 8 units is cut to 7 and
  // NameLen is 7.
  const ULONG room = symbol->MaxNameLen - 1;
  const ULONG length = text.size() < room ? static_cast<ULONG>(text.size()) : room;
  std::memcpy(symbol->Name, text.data(), length * sizeof(WCHAR));
  symbol->Name[length] = 0;
  symbol->NameLen = length;
  symbol->ModBase = base;
  // The offset runs from the symbol's start: address 0x401136 with offset 6 gives Address 0x401130
  // and displacement 6.
  symbol->Address = address - offset;
  symbol->Value = symbol->Address;
  symbol->Size = static_cast<ULONG>(entry.st_size);
  symbol->Flags = 0;
  symbol->Tag = 5;  // a function
  if (displacement != nullptr) *displacement = offset;
  return TRUE;
}

BOOL WINAPI SymCleanup(HANDLE process) {
  if (!IsOwnProcess(process)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(g_sessionLock);
  if (g_sessionUsers == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (--g_sessionUsers == 0) {
    dwfl_end(g_session);
    g_session = nullptr;
  }
  return TRUE;
}

}  // extern "C"

namespace QivPlat {

HMODULE GetDebugHelpModule() {
  // The variable is read once, at the first call; later changes to it have no effect.
  static const bool hidden = [] {
    const char* value = getenv("QIVPLAT_NO_SYMBOLS");
    return value != nullptr && strcmp(value, "1") == 0;
  }();
  if (hidden) return nullptr;
  return ModuleFromAddress(reinterpret_cast<const void*>(&SymInitializeW));
}

}  // namespace QivPlat
