// The failure-reporting convention of the suite and the last resort for broken invariants.
//
// A function that fails returns false, null or an empty value and leaves the reason in the calling
// thread's last error. When the reason is a text of the suite's own making rather than a Windows error
// code, the function stores the text with SetErrorMessage, which sets the last error to
// kErrorMessageCode; GetErrorMessage turns any last error or HRESULT back into a text.
#pragma once

#include <cstdarg>

#include "plat/types.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

class AnsiStr;

// The last error that means "the reason is the text stored by SetErrorMessage", and its HRESULT form.
constexpr DWORD kErrorMessageCode = 44444;
constexpr DWORD kErrorMessageHResult = 0x80070000u | kErrorMessageCode;

// Stores the text as the calling thread's message (an empty text too) and sets the last error to
// kErrorMessageCode. Never fails visibly: a thread that cannot have a record of its own stores into
// the record shared by all such threads.
QIVGUI_API void SetErrorMessage(const AnsiStr& message);

// The text of a last error or HRESULT (both taken as their 32 bits).
//
// kErrorMessageCode and kErrorMessageHResult give the calling thread's stored text as it is, with no
// code appended; when the thread stored none (or an empty one) they are looked up like any other code.
// Other codes are looked up in the message table of the module, or of the system when module is null;
// code 0 is looked up as 0xFFFFFFFF. arguments fills the message's inserts (null leaves them as they
// stand). The text loses its line breaks and surrounding white space; a code without a text gives
// "Unknown error". withCode appends the lookup code as " (0x0000ABCD/43981)". The language is
// primary | sub << 10; (0, 1) is the user's default.
//
// May change the last error: save it before the call when it is still needed.
QIVGUI_API AnsiStr GetErrorMessage(DWORD code, HINSTANCE module, va_list* arguments, bool withCode, WORD primary,
                                   WORD sub);
// The system's table, no inserts, code appended.
QIVGUI_API AnsiStr GetErrorMessage(DWORD code, WORD primary = 0, WORD sub = 1);
QIVGUI_API AnsiStr GetErrorMessage(DWORD code, va_list* arguments, WORD primary, WORD sub);

// Formats the text printf-style, writes it and a new line to standard error, raises event 900 of the
// component "QIVGUI" (type error, category Internal) and ends the process with abort().
//
// The formats follow the suite's own conventions, not those of the C library: long is 32 bits, so
// %ld, %lu, %lx and %lX take a 32-bit argument (pass LONG or DWORD), %p prints "0x" and 16 upper-case
// hexadecimal digits, and %s of a null pointer prints "(null)". For that reason the functions carry no
// printf format attribute: the compiler's checks would demand a 64-bit long.
[[noreturn]] QIVGUI_API void DebugAbort(const char* format, ...);
[[noreturn]] QIVGUI_API void DebugAbortVA(const char* format, va_list arguments);

// Reports like DebugAbort (text of at most 1,023 bytes), then raises a breakpoint (SIGTRAP). Returns
// when a debugger or a signal handler continues it; with neither, the signal ends the process.
QIVGUI_API void DebugBreak(const char* format, ...);
QIVGUI_API void DebugBreakVA(const char* format, va_list arguments);

namespace Internal {

// Builds the thread slot of the message records; the static initialisation calls it to fix the order.
void BuildErrorMessageSlot();

}  // namespace Internal
}  // namespace QivGuiBase

// Report types of the C run time's debug reports.
#define _CRT_WARN 0
#define _CRT_ERROR 1
#define _CRT_ASSERT 2

// The entries the C run time's debug-report macros call. A warning (_CRT_WARN) becomes event 700 of
// type warning, any other report type event 701 of type error, both of the component "QIVGUI" in the
// category Trace, with the line number as a field. The message is formatted like DebugAbort's (at
// most 1,023 bytes); the wide form converts its format to UTF-8 first, so its %s takes 8-bit text and
// %ls UTF-16 text. Both return 0: do not break into the debugger.
extern "C" {
QIVGUI_API int _CrtDbgReport(int reportType, const char* fileName, int line, const char* moduleName,
                             const char* format, ...);
QIVGUI_API int _CrtDbgReportW(int reportType, const WCHAR* fileName, int line, const WCHAR* moduleName,
                              const WCHAR* format, ...);
}
