// The desktop client's trace lines.
#pragma once

#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

constexpr unsigned kTraceCategory = 0x1000;
constexpr unsigned kTraceInfo = 1;
constexpr unsigned kTraceError = 4;

inline void Trace(unsigned level, const char* text) {
  QivGuiTrace::TraceStr(kTraceCategory, level, "ZorelCX", __FILE__, __LINE__, text);
}
inline void Trace(unsigned level, const QivGuiBase::AnsiStr& text) { Trace(level, text.GetStr()); }
// "[CX][WAIT] <name> [<argument>]": a call that waits for work built elsewhere.
inline void TraceWaiting(const char* name, const QivGuiBase::AnsiStr& argument = QivGuiBase::AnsiStr("")) {
  Trace(kTraceInfo, QivGuiBase::FmtArgs("[CX][WAIT] %s [%s]", name, argument.GetStr()));
}
inline void TraceError(const char* text) {
  QivGuiTrace::TraceLastError(kTraceCategory, kTraceError, "ZorelCX", __FILE__, __LINE__, text);
}

}  // namespace CX
