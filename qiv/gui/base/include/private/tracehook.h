// A hook on the trace calls for tests, until the trace facility with its line handler, filters and
// destinations exists.
#pragma once

#include "qiv/gui/base/include/export.h"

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

// Sees every trace call that carries a text; returning true consumes it, false lets the text go on
// to the debugger output.
using PendingLineHandler = bool (*)(const PendingTraceLine& line);

// Installs the handler (null removes it) and returns the one it replaces.
QIVGUI_API PendingLineHandler SetPendingLineHandler(PendingLineHandler handler);

}  // namespace Internal
}  // namespace QivGuiTrace
