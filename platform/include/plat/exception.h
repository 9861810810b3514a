// Structured exceptions: guarded calls that survive a hardware fault.
//
// Linux has no structured exceptions. A guarded call runs its body with a guard frame pushed on the
// calling thread. A synchronous fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL raised by the processor, not by
// kill or raise) on that thread is handled on the thread's alternate signal stack: the handler
// describes the fault as an exception record (the Windows status code, the faulting instruction's
// address, for an access violation the kind of access and the inaccessible address) and asks the
// filters of the thread's guards, innermost first. A filter that answers EXCEPTION_EXECUTE_HANDLER
// has its guard taken: control jumps back to it, and GuardedCall returns false. Any other answer
// offers the fault to the next enclosing guard; EXCEPTION_CONTINUE_EXECUTION counts as
// EXCEPTION_CONTINUE_SEARCH, since nothing resumes after a signal. With no guard left the disposition
// the signal had before the guards came is restored and the fault happens again under it (the
// default action ends the process).
//
// The jump back leaves the frames between the fault and the guard without running their destructors,
// as a structured exception handler does: bodies keep to plain data and calls.
//
// The alternate stack of a guarding thread holds 1 MiB (mapped on the thread's first guard, released
// when the thread ends), room for the trace and event work that the library's filter does there, with
// the larger frames of an instrumented build.
#pragma once

#include <type_traits>

#include "plat/types.h"

#define EXCEPTION_MAXIMUM_PARAMETERS 15
#define EXCEPTION_NONCONTINUABLE 0x1u

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)

#define STATUS_DATATYPE_MISALIGNMENT 0x80000002u
#define STATUS_ACCESS_VIOLATION 0xC0000005u
#define STATUS_IN_PAGE_ERROR 0xC0000006u
#define STATUS_ILLEGAL_INSTRUCTION 0xC000001Du
#define STATUS_ARRAY_BOUNDS_EXCEEDED 0xC000008Cu
#define STATUS_FLOAT_DIVIDE_BY_ZERO 0xC000008Eu
#define STATUS_FLOAT_INEXACT_RESULT 0xC000008Fu
#define STATUS_FLOAT_INVALID_OPERATION 0xC0000090u
#define STATUS_FLOAT_OVERFLOW 0xC0000091u
#define STATUS_FLOAT_UNDERFLOW 0xC0000093u
#define STATUS_INTEGER_DIVIDE_BY_ZERO 0xC0000094u
#define STATUS_INTEGER_OVERFLOW 0xC0000095u
#define STATUS_PRIVILEGED_INSTRUCTION 0xC0000096u
#define STATUS_STACK_OVERFLOW 0xC00000FDu

typedef struct _EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  struct _EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The processor state at the fault: here the signal's ucontext_t, for the filters that look at it.
typedef struct _CONTEXT CONTEXT, *PCONTEXT;

typedef struct _EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

namespace QivPlat {

// A filter's answer: EXCEPTION_EXECUTE_HANDLER, EXCEPTION_CONTINUE_SEARCH or
// EXCEPTION_CONTINUE_EXECUTION. It runs on the alternate stack with the fault's signal blocked.
typedef LONG (*GuardFilter)(EXCEPTION_POINTERS* pointers, void* context);

// Runs body(bodyContext) under a guard whose filter is filter(pointers, filterContext). True when the
// body returned; false when a fault inside it was taken by this guard, and then *record (when not
// null) holds the fault's exception record.
QIVPLAT_API bool GuardedCall(void (*body)(void*), void* bodyContext, GuardFilter filter, void* filterContext,
                             EXCEPTION_RECORD* record = nullptr);

// The same with callables: body() and filter(EXCEPTION_POINTERS*) -> LONG.
template <class Body, class Filter>
bool Guarded(Body&& body, Filter&& filter, EXCEPTION_RECORD* record = nullptr) {
  using B = std::remove_reference_t<Body>;
  using F = std::remove_reference_t<Filter>;
  return GuardedCall([](void* b) { (*static_cast<B*>(b))(); }, const_cast<void*>(static_cast<const void*>(&body)),
                     [](EXCEPTION_POINTERS* p, void* f) -> LONG { return (*static_cast<F*>(f))(p); },
                     const_cast<void*>(static_cast<const void*>(&filter)), record);
}

}  // namespace QivPlat
