// The exception filter of the guarded blocks of the library and the programs, and the guard that runs
// a block under it. Compiled into every module that includes it; the trace lines carry the module's
// own tag (QIV_TRACE_MODULE, "QIVGUI" unless the module defines another before including this).
#pragma once

#include "plat/exception.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/diagnostics/trace.h"

#ifndef QIV_TRACE_MODULE
#define QIV_TRACE_MODULE "QIVGUI"
#endif

namespace QivGuiBase {

// The name of a status code without its "STATUS_" prefix; empty for a code without one.
inline const char* GetExceptionName(DWORD code) {
  struct Entry {
    DWORD code;
    const char* name;
  };
  static constexpr Entry kNames[] = {
      {0x00000102u, "TIMEOUT"},
      {0x00000103u, "PENDING"},
      {0x40000005u, "SEGMENT_NOTIFICATION"},
      {0x80000001u, "GUARD_PAGE_VIOLATION"},
      {0x80000002u, "DATATYPE_MISALIGNMENT"},
      {0x80000003u, "BREAKPOINT"},
      {0x80000004u, "SINGLE_STEP"},
      {0xC0000005u, "ACCESS_VIOLATION"},
      {0xC0000006u, "IN_PAGE_ERROR"},
      {0xC0000008u, "INVALID_HANDLE"},
      {0xC0000017u, "NO_MEMORY"},
      {0xC000001Du, "ILLEGAL_INSTRUCTION"},
      {0xC0000025u, "NONCONTINUABLE_EXCEPTION"},
      {0xC0000026u, "INVALID_DISPOSITION"},
      {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008Du, "FLOAT_DENORMAL_OPERAND"},
      {0xC000008Eu, "FLOAT_DIVIDE_BY_ZERO"},
      {0xC000008Fu, "FLOAT_INEXACT_RESULT"},
      {0xC0000090u, "FLOAT_INVALID_OPERATION"},
      {0xC0000091u, "FLOAT_OVERFLOW"},
      {0xC0000092u, "FLOAT_STACK_CHECK"},
      {0xC0000093u, "FLOAT_UNDERFLOW"},
      {0xC0000094u, "INTEGER_DIVIDE_BY_ZERO"},
      {0xC0000095u, "INTEGER_OVERFLOW"},
      {0xC0000096u, "PRIVILEGED_INSTRUCTION"},
      {0xC00000FDu, "STACK_OVERFLOW"},
      {0xC000013Au, "CONTROL_C_EXIT"},
      {0xC00002B4u, "FLOAT_MULTIPLE_FAULTS"},
      {0xC00002B5u, "FLOAT_MULTIPLE_TRAPS"},
      {0xC00002C9u, "REG_NAT_CONSUMPTION"},
  };
  for (const Entry& entry : kNames)
    if (entry.code == code) return entry.name;
  return "";
}

// Writes a trace line naming the exception, reports event 400 and answers the guard: the wished
// disposition, except that a non-continuable exception or a stack overflow is never taken (0).
// Pointers and context may be null.
inline unsigned long ExceptionFilter(const char* context, EXCEPTION_POINTERS* pointers, unsigned long disposition) {
  static constexpr const char* kFile = "qiv/gui/base/include/private/system";
  static constexpr const char* kFunction =
      "unsigned long __cdecl QivGuiBase::ExceptionFilter(const char *,struct _EXCEPTION_POINTERS *,unsigned long)";
  const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
  const DWORD code = record != nullptr ? record->ExceptionCode : 0;
  const void* address = record != nullptr ? record->ExceptionAddress : nullptr;
  const char* name = record != nullptr ? GetExceptionName(code) : "";
  const char* kind = record == nullptr                                        ? ""
                     : record->ExceptionFlags == EXCEPTION_NONCONTINUABLE ? "Non-continuable exception"
                                                                             : "Exception";

  const AnsiStr line =
      context != nullptr
          ? FmtArgs("ExceptionFilter: %s 0x%08X (%s) at address %p (%s)", {kind, code, name, address, context})
          : FmtArgs("ExceptionFilter: %s 0x%08X (%s) at address %p", {kind, code, name, address});
  QivGuiTrace::TraceStr(0x1000, 4, QIV_TRACE_MODULE, kFile, __LINE__, kFunction, line.GetStr());

  AnsiStr info;
  if (code == 0xC0000005u && record->NumberParameters > 1) {
    const void* inaccessible = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
    if (record->ExceptionInformation[0] == 0)
      info = FmtArgs("Could not read at address %p", {inaccessible});
    else if (record->ExceptionInformation[0] == 1)
      info = FmtArgs("Could not write at address %p", {inaccessible});
    if (info.GetLen() > 0) {
      const AnsiStr infoLine = FmtArgs("ExceptionFilter: %s", {info});
      QivGuiTrace::TraceStr(0x1000, 4, QIV_TRACE_MODULE, kFile, __LINE__, kFunction, infoLine.GetStr());
    }
  }

  const AnsiStr error = name[0] != '\0' ? AnsiStr(name) : GetErrorMessage(code, 0, 1);
  const AnsiStr addressText = FmtArgs("%p", {address});
  Internal::EventField fields[6] = {
      {"type", 0, kind},
      {"code", static_cast<long long>(code)},
      {"error", 0, error.GetStr()},
      {"address", 0, addressText.GetStr()},
  };
  unsigned count = 4;
  if (context != nullptr) fields[count++] = {"context", 0, context};
  if (info.GetLen() > 0) fields[count++] = {"exceptioninfo", 0, info.GetStr()};
  Internal::RaiseEvent("QIVGUI", 400, "Exception occured", ReportCategoryInternal, ReportEventError, fields, count);

  if (disposition == 1 && record != nullptr &&
      (record->ExceptionFlags == EXCEPTION_NONCONTINUABLE || code == 0xC00000FDu))
    return 0;
  return disposition;
}

// Runs body() guarded by the exception filter with the context and disposition. True when the body
// returned; false when a fault inside it was taken, after which the caller gives the block's failure
// result. Frames between the fault and the guard are left without their destructors: bodies keep to
// plain data.
template <class Body>
bool GuardedBlock(const char* context, unsigned long disposition, Body&& body) {
  return QivPlat::Guarded(body, [context, disposition](EXCEPTION_POINTERS* pointers) -> LONG {
    return static_cast<LONG>(ExceptionFilter(context, pointers, disposition));
  });
}

}  // namespace QivGuiBase
