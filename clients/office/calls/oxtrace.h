// The add-in's trace lines: category 0x1000 under the module's own tag, at the caller's place.
#pragma once

#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace OxAddIn {

inline constexpr const char* kTraceModule = "oxQuendrixZorel2364";

inline void OxTrace(unsigned level, const QivGuiBase::AnsiStr& text, const char* file = __builtin_FILE(),
                    unsigned line = __builtin_LINE()) {
  QivGuiTrace::TraceStr(0x1000, level, kTraceModule, file, line, text.GetStr());
}

// A failure a user may want to see.
inline void OxTraceFailure(const QivGuiBase::AnsiStr& text, const char* file = __builtin_FILE(),
                           unsigned line = __builtin_LINE()) {
  QivGuiTrace::TraceMsg(0x1000, 4, kTraceModule, file, line, text.GetStr());
}

}  // namespace OxAddIn
