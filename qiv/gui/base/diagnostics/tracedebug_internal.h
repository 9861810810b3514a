// The parts of the debug system report that its tests reach: the loop, the reading of texts out of
// the debugged process and the module-name memo.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiTrace {

// Module names by base address, newest first: the load events know the name, the unload event only
// the address. One particle per entry.
class QIVGUI_API TraceModuleNames {
 public:
  TraceModuleNames() = default;
  TraceModuleNames(const TraceModuleNames&) = delete;
  TraceModuleNames& operator=(const TraceModuleNames&) = delete;
  ~TraceModuleNames();

 private:
  friend QIVGUI_API QivGuiBase::AnsiStr TraceGetModuleName(TraceModuleNames& names, const QivGuiBase::AnsiStr& name, void* base);
  struct Entry;
  Entry* head_ = nullptr;
};

// A non-empty name is put in front with the base and given back; an empty one is looked up by the
// base (the newest entry wins), the empty name when the base is unknown.
QIVGUI_API QivGuiBase::AnsiStr TraceGetModuleName(TraceModuleNames& names, const QivGuiBase::AnsiStr& name, void* base);

// A text of size characters (UTF-16 or 8-bit) at the address in the process; with indirect the
// address holds the text's address. Empty when nothing could be read, then the default if given.
QIVGUI_API void TraceGetString(QivGuiBase::AnsiStr& result, HANDLE process, const void* address, unsigned size, bool utf16,
                    bool indirect, const char* defaultText);

// Hands a line to the trace server's line callback as a line of this process with the state; false
// when no server runs here.
bool TraceServerLine(const char* line, unsigned length, unsigned state);

// The debugger loop with the report; attached tells the mode. Closes the handles; returns true.
bool TraceProcessEvents(bool attached, HANDLE event, unsigned long* exitCode, HANDLE process,
                        unsigned long processId, HANDLE thread);

}  // namespace QivGuiTrace
