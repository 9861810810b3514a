// A hook of the library's own tests on the trace calls: it sees the arguments of every call that passes
// the thread's filters, before any line is built. Programs use the line handler of trace.h instead.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiTrace {
namespace Internal {

// What one trace call handed over.
struct PendingTraceLine {
  unsigned category;
  unsigned level;
  const char* module;
  const char* file;
  unsigned line;
  const char* function;
  const char* text;
};

// Returning true consumes the call; false lets it go on to be written as trace lines.
using PendingLineHandler = bool (*)(const PendingTraceLine& line);

// Installs the handler (null removes it) and returns the one it replaces.
QIVGUI_API PendingLineHandler SetPendingLineHandler(PendingLineHandler handler);

// Called on the thread of a TraceMsg call once its box is up (its guard set), before the wait.
using BoxOpenHook = void (*)();
QIVGUI_API BoxOpenHook SetBoxOpenHook(BoxOpenHook hook);

// The calling thread's stack-use threshold of TraceStack; 0 without a record.
QIVGUI_API unsigned long long GetStackReportThreshold();

}  // namespace Internal
}  // namespace QivGuiTrace
