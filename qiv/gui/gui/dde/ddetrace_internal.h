// What the DDE client and server share of their trace lines.
#pragma once

namespace QivGuiGui {

// The windowing library's trace category.
inline constexpr unsigned kDdeTraceCategory = 0x3000;

namespace DdeInternal {
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
}

}  // namespace QivGuiGui
