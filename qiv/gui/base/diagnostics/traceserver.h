// The receiving end of the trace pipe, for a trace viewer that links the library: one reader thread
// per traced process hands every received line, with the category and level of its prefix, to the
// viewer's callback; the viewer chooses the fields of every traced process's lines through the shared
// word. The pipe and the word belong to the user's own runtime directory, so only the user's own
// processes reach them.
#pragma once

#include "plat/debug.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {
class AnsiStr;
}

namespace QivGuiTrace {

// (always true, own, line, length with its NUL, state). own is false for a line read from a traced
// process and true for one of this process (TracePrint, TracePrintFor). The state is the category plus
// level of a received line's prefix, 0x6004 for a line of this process. Called on many threads at once.
using TraceLineCallback = void (*)(bool, bool own, const char* line, unsigned length, unsigned state);

// Starts the server once per process: later calls set fields to null and return false. fields points
// at the shared word (null when it cannot be mapped); a change there applies to the next lines of
// every traced process.
QIVGUI_API bool TraceInitServer(unsigned*& fields, TraceLineCallback callback);
// Stops the server and every reader; the callback is not called any more once it returns. The server
// cannot be started again in this process.
QIVGUI_API bool TraceExitServer();

// A line "II|0x<process>|0x<thread>: text" of this process (the id parts as the server's word
// chooses, the whole line at most 1,024 bytes): to the callback when the server runs, else to the pipe.
QIVGUI_API void TracePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the ids of the event's process and thread; the second form also gives the text
// without the header.
QIVGUI_API void TracePrintFor(const DEBUG_EVENT* event, const char* format, ...) __attribute__((format(printf, 2, 3)));
QIVGUI_API void TracePrintFor(QivGuiBase::AnsiStr& text, const DEBUG_EVENT* event, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace QivGuiTrace
