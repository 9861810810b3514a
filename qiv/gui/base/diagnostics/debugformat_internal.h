// The formatting of debug texts (DebugAbort and the fixed-buffer reports), done by the library's
// format engine without allocating, so that it works while the allocator itself is in trouble.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace QivGuiBase {
namespace Internal {

// Formats into buffer, which is always terminated (size must be at least 1); text that does not fit
// is cut. Returns the length of the text written. A null or invalid format gives the empty text.
// The conversions are those of FmtList (format.h), numbered arguments included.
size_t FormatDebugText(char* buffer, size_t size, const char* format, va_list arguments);

}  // namespace Internal
}  // namespace QivGuiBase
