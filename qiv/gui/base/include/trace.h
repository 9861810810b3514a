// Trace calls. Every call carries a category (0x1000 for the base library), a level flag, the calling
// module's tag, the source file, the line, the function signature and a finished text.
#pragma once

#include "qiv/gui/base/include/export.h"

namespace QivGuiTrace {

QIVGUI_API void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                         const char* function, const char* text);
QIVGUI_API void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                         const char* text);
QIVGUI_API void TraceStr(unsigned category, unsigned level, const char* file, unsigned line, const char* text);

// Creates the process's trace state and the calling thread's trace record; every module entry point
// and every program's start calls it.
QIVGUI_API void TraceStartup();

}  // namespace QivGuiTrace
