// Trace calls: the diagnostic output of every program and library of the suite.
//
// A call carries a category (0x1000 for the base library), a level flag, the calling module's tag, the
// source file, the line, the function signature and a finished text. The text is filtered by the
// calling thread's settings, cut into lines with a short prefix ("EE", "FX" ...) and the identifying
// fields chosen for the whole machine through the shared word "QozTraceMap", and each line goes to the
// program's line handler and then to one destination: the trace viewer's pipe, the debugger output,
// the trace file or standard error. Trace calls never change the caller's last error.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiBase {
class File;
}

namespace QivGuiTrace {

// Identifying fields of a line, in the order they appear after the prefix letters.
enum TraceField : unsigned {
  TraceFieldProcessId = 0x001,
  TraceFieldThreadId = 0x002,
  TraceFieldProgram = 0x004,
  TraceFieldModule = 0x008,
  TraceFieldFunction = 0x010,
  TraceFieldFile = 0x020,
  TraceFieldLine = 0x040,
  TraceFieldStackDepth = 0x080,
  TraceFieldUser = 0x100,  // left out inside an init section
  TraceFieldNoPrefix = 0x1000,
  TraceFieldsDefault = 0x007,
  TraceFieldsBare = 0xF000,  // exactly this value: the line is the bare text
};

enum TraceDestination : unsigned {
  TraceToPipe = 1,
  TraceToDebugOutput = 2,
  TraceToStdError = 4,
  TraceToTraceFile = 8,
};

// A line is at most this many bytes; longer text continues in further lines with the same header.
constexpr unsigned kTraceLineBytes = 1024;

QIVGUI_API void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                         const char* function, const char* text);
QIVGUI_API void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                         const char* text);
QIVGUI_API void TraceStr(unsigned category, unsigned level, const char* file, unsigned line, const char* text);

// Writes the line that TraceStr writes and, when message boxes are on (TraceEnableMessages) and the
// desktop is visible and interactive, shows the text in a box titled "Quendrix Tracer" with OK and
// Cancel. OK with Ctrl held silences this call site (the file pointer and line) on this thread, OK
// with Shift every later box of the thread; Cancel breaks into an attached debugger or asks
// "Continue?", where No ends the process with exit code 1. One box per thread at a time; a box nobody
// answers closes after about ten seconds and counts as OK.
QIVGUI_API void TraceMsg(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                         const char* function, const char* text);
QIVGUI_API void TraceMsg(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                         const char* text);
QIVGUI_API void TraceMsg(unsigned category, unsigned level, const char* file, unsigned line, const char* text);

// Writes "text: STACK = <position>-<top> (<depth>/<greatest>)" with the thread's current and greatest
// stack use. The line that first finds the greatest use past the thread's threshold (64 KiB at first)
// is written with TraceMsg and raises the threshold to that use, rounded down to 1 KiB, plus 9 KiB.
QIVGUI_API void TraceStack(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                           const char* function, const char* text);
QIVGUI_API void TraceStack(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                           const char* text);
QIVGUI_API void TraceStack(unsigned category, unsigned level, const char* file, unsigned line, const char* text);
// Writes the calling thread's call stack, from its caller on, as lines "[00] ...", "[01] ...".
QIVGUI_API void TraceCallStack();

// Write the text, ": " and the text of the thread's last error (or of errno when the last error is 0).
QIVGUI_API void TraceLastError(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                               const char* function, const char* text);
QIVGUI_API void TraceLastError(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
                               const char* text);
QIVGUI_API void TraceLastError(unsigned category, unsigned level, const char* file, unsigned line, const char* text);

// Print the formatted text and a line end straight to standard error, bypassing filters, fields and
// destinations. The empty form prints a line of 40 '='.
QIVGUI_API void TraceSimple(const char* format, ...) __attribute__((format(printf, 1, 2)));
QIVGUI_API void TraceSimple(const unsigned short* format, ...);
QIVGUI_API void TraceSimple();

// Formatting buffers of the calling thread for building a text in place: four can be alive at once.
// Every InitTraceContext or InitTraceLine is paired with one FreeTraceContext, also when it returned
// null (a fifth nested request, or a thread without a record).
QIVGUI_API const char* InitTraceContext(const char* format, ...) __attribute__((format(printf, 1, 2)));
QIVGUI_API const char* InitTraceContext(const unsigned short* format, ...);
QIVGUI_API const char* InitTraceLine();
QIVGUI_API void FreeTraceContext();

// Creates the process's trace state and the calling thread's trace record; every module entry point
// and every program's start calls it.
QIVGUI_API void TraceStartup();

// Settings of the calling thread.
QIVGUI_API void TraceStop();
QIVGUI_API void TraceContinue();
QIVGUI_API bool TraceIsActive();
QIVGUI_API unsigned TraceGetMask();
QIVGUI_API void TraceSetMask(unsigned mask);
QIVGUI_API void TraceEnable(unsigned mask, bool replace);
QIVGUI_API void TraceDisable(unsigned mask, bool replace);
QIVGUI_API void TraceIncrementIndent();
QIVGUI_API void TraceDecrementIndent();  // stops at 0
// The thread's own fields, in place of the shared word, from now on.
QIVGUI_API void TraceSetOutput(unsigned fields);
QIVGUI_API unsigned TraceGetOutput();

// Settings of the process.
QIVGUI_API void TraceToTracer();    // the viewer's pipe, else the debugger output
QIVGUI_API void TraceToDebugger();
QIVGUI_API void TraceToConsole();   // standard error
// Appends the lines to the file; when it cannot be opened the lines are dropped.
QIVGUI_API void TraceToFile(const QivGuiBase::File& file);
// Sees every finished line before any destination; returning true consumes it. Null removes it.
QIVGUI_API void TraceSetStrHandler(bool (*handler)(const char* line));
QIVGUI_API void TraceEnableMessages(bool on);
// Switches tracing off for the rest of the process and closes the trace file.
QIVGUI_API void TraceShutdown();

// The category plus level that the first three characters of a line stand for; 0x6001 for a line
// without a known prefix.
QIVGUI_API unsigned TraceGetState(const char* line);

}  // namespace QivGuiTrace

// C entry points: category 0x1000, level 1, no module, file, line or function.
extern "C" {
QIVGUI_API void TraceA(const char* text);
QIVGUI_API void TraceW(const unsigned short* text);
}
