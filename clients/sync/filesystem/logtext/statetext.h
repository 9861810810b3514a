// The texts of the worker's work states and of the root flags, which the engine, the worker and the
// desktop client print.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/export.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace Tyvo {

using QivGuiBase::AnsiStr;

// "INIT", "IDLE", "TODO", "LOAD", "MOVE" for 0 to 4, any other state as "%04d".
TYVO_API AnsiStr WorkState2Str(int32_t state);
// TODO, LOAD, MOVE: "any " (red) or four blanks, then "todos", "loads", "moves"; any other state
// "red! " (red) or "blue " and the one-argument text.
TYVO_API AnsiStr WorkState2Str(int32_t state, bool red);
// The bracketed word of one flag; "[????]" for any other single value.
TYVO_API const char* RootFlag2Str(uint32_t flag);
// Appends the flag's word to text when set holds the flag.
TYVO_API void RootFlag2Str(uint32_t set, uint32_t flag, AnsiStr& text);
// The words of the set's flags from 1 to 1024 without separators; higher bits are not printed.
TYVO_API AnsiStr RootFlags2Str(uint32_t set);

}  // namespace Tyvo
