// The last resort for broken invariants.
#pragma once

#include <cstdarg>

#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

// Formats the text printf-style, writes it and a new line to standard error, raises event 900 of the
// component "QIVGUI" (type error, category Internal) and ends the process with abort().
//
// The formats follow the suite's own conventions, not those of the C library: long is 32 bits, so
// %ld, %lu, %lx and %lX take a 32-bit argument (pass LONG or DWORD), %p prints "0x" and 16 upper-case
// hexadecimal digits, and %s of a null pointer prints "(null)". For that reason the functions carry no
// printf format attribute: the compiler's checks would demand a 64-bit long.
[[noreturn]] QIVGUI_API void DebugAbort(const char* format, ...);
[[noreturn]] QIVGUI_API void DebugAbortVA(const char* format, va_list arguments);

}  // namespace QivGuiBase
