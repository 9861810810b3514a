// The calling thread's call stack as text.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Up to 128 frames, one line each ending in a line feed, innermost first; skip 0 begins with the frame
// of GetCallStack itself. A frame is named by its symbol (from the ELF symbol tables, also the
// symbols a library keeps to itself) or, where none is found, given as its address ("%p"). Without a
// symbol source every line is an address; with one whose initialisation fails the text is empty.
QIVGUI_API AnsiStr GetCallStack(unsigned skip);

// Builds the lock of the symbol lookups now; the static initialisation calls it to fix the order of
// the library's objects.
QIVGUI_API void BuildCallStackLock();

}  // namespace QivGuiBase
