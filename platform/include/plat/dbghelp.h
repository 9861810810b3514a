// Call stacks and symbol names of the calling process.
//
// RtlCaptureStackBackTrace walks the calling thread's stack. The symbol functions name addresses from
// the ELF symbol tables of the loaded objects (also the symbols a library keeps to itself, which the
// dynamic symbol table lacks), C++ names undecorated. They are the layer's own: where a caller looks
// for the debug-help library by name, QivPlat::GetDebugHelpModule gives the module that exports them,
// or null when the test switch QIVPLAT_NO_SYMBOLS=1 hides the symbol source (read once per process).
#pragma once

#include "plat/types.h"

#define MAX_SYM_NAME 2000

typedef uint64_t ULONG64;

typedef struct _SYMBOL_INFOW {
  ULONG SizeOfStruct;  // 88, the size without the rest of the name
  ULONG TypeIndex;
  ULONG64 Reserved[2];
  ULONG Index;
  ULONG Size;
  ULONG64 ModBase;
  ULONG Flags;
  ULONG64 Value;
  ULONG64 Address;
  ULONG Register;
  ULONG Scope;
  ULONG Tag;
  ULONG NameLen;     // units of the name, without the terminator
  ULONG MaxNameLen;  // units Name can hold, with the terminator
  WCHAR Name[1];
} SYMBOL_INFOW, *PSYMBOL_INFOW;

static_assert(sizeof(SYMBOL_INFOW) == 88, "callers size the record by the Windows layout");

typedef BOOL(WINAPI* SymInitializeWProc)(HANDLE process, LPCWSTR searchPath, BOOL invadeProcess);
typedef BOOL(WINAPI* SymFromAddrWProc)(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFOW symbol);
typedef BOOL(WINAPI* SymCleanupProc)(HANDLE process);

extern "C" {
// Up to framesToCapture return addresses, innermost first; framesToSkip 0 starts with the caller of
// this function. The hash, when asked for, is a sum of the addresses. Returns the count captured.
QIVPLAT_API USHORT WINAPI RtlCaptureStackBackTrace(ULONG framesToSkip, ULONG framesToCapture, PVOID* backTrace,
                                                   PULONG backTraceHash);

// Only the calling process (GetCurrentProcess or its id's handle) can be inspected: another fails with
// ERROR_NOT_SUPPORTED. The search path is not used: the symbol tables come from the objects themselves.
// Each successful initialisation is matched by one cleanup; the tables are read again after the last.
QIVPLAT_API BOOL WINAPI SymInitializeW(HANDLE process, LPCWSTR searchPath, BOOL invadeProcess);
// The symbol that contains the address; false with ERROR_MOD_NOT_FOUND when none does, and with
// ERROR_INVALID_PARAMETER for a record whose size field is not 88 or whose name has no room.
QIVPLAT_API BOOL WINAPI SymFromAddrW(HANDLE process, DWORD64 address, DWORD64* displacement, PSYMBOL_INFOW symbol);
QIVPLAT_API BOOL WINAPI SymCleanup(HANDLE process);
}

namespace QivPlat {

// The module that exports the symbol functions; null when QIVPLAT_NO_SYMBOLS=1.
QIVPLAT_API HMODULE GetDebugHelpModule();

}  // namespace QivPlat
