// The debug system report: a small debugger that writes a report of the machine and one trace line
// for every debug event of a process until it ends; with an event handle the just-in-time debugger of
// a crashing process. Its lines are the trace server's own (TracePrint, TracePrintFor).
//
// The report attaches to processes over the layer's ptrace debugging (x86-64 only). Root's token
// holds SeDebugPrivilege, so only other accounts see "Could not enable debug privilege"; the device
// drivers are the kernel's modules of /proc/modules, and the commit peak is the highest commit this
// process has seen.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiTrace {

// Starts the program of the command line under debugging (with the processes it starts) and reports
// it until it ends; exitCode (may be null) receives its exit code. False when it cannot be started.
QIVGUI_API bool TraceDebug(const char* commandLine, unsigned long* exitCode);
// Attaches to a running process; the same as the next form without an event handle.
QIVGUI_API bool TraceDebug(unsigned long processId, unsigned long* exitCode);
// Attaches to a running process and reports it until it ends. With an event handle it is the
// just-in-time debugger: a header first, the event set at the first breakpoint, and a summary line
// and event 4000 at the end. False when the process cannot be opened or attached.
QIVGUI_API bool TraceDebug(unsigned long processId, void* event, unsigned long* exitCode);

}  // namespace QivGuiTrace
