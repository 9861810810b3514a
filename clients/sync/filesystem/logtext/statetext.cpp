// The texts of the work states and root flags.
#include "clients/sync/filesystem/logtext/statetext.h"

#include <cstdio>

namespace Tyvo {

// Turns work states and root flags into short texts; the longer forms build on the shorter ones,
// so each word is spelled in one place.
AnsiStr WorkState2Str(int32_t state) {
  static const char* const kNames[] = {"INIT", "IDLE", "TODO", "LOAD", "MOVE"};
  if (state >= 0 && state <= 4) return kNames[state];
  // The longest value, -2147483648, needs 12 bytes with its end. The sign counts in the width, so
  // -3 gives "-003".
  char number[16];
  std::snprintf(number, sizeof number, "%04d", static_cast<int>(state));
  return number;
}

AnsiStr WorkState2Str(int32_t state, bool red) {
  const char* work = state == 2 ? "todos" : state == 3 ? "loads" : state == 4 ? "moves" : nullptr;
  // One operand must be an AnsiStr, as two plain literals cannot be added.
  if (work != nullptr) return AnsiStr(red ? "any " : "    ") + work;
  return AnsiStr(red ? "red! " : "blue ") + WorkState2Str(state);
}

const char* RootFlag2Str(uint32_t flag) {
  switch (flag) {
    case 0x1: return "[BOOT]";
    case 0x2: return "[OPEN]";
    case 0x4: return "[CONNECT]";
    case 0x8: return "[EJECTED]";
    case 0x10: return "[CREATED]";
    case 0x20: return "[CHANGED]";
    case 0x40: return "[DELETED]";
    case 0x80: return "[REDBLUE]";
    case 0x100: return "[REWATCH]";
    case 0x200: return "[INVALID]";
    case 0x400: return "[NUKE]";
    default: return "[????]";
  }
}

void RootFlag2Str(uint32_t set, uint32_t flag, AnsiStr& text) {
  if ((set & flag) != 0) text.Append(RootFlag2Str(flag));
}

AnsiStr RootFlags2Str(uint32_t set) {
  AnsiStr text;
  for (uint32_t flag = 1; flag <= 0x400; flag <<= 1) RootFlag2Str(set, flag, text);
  return text;
}

}  // namespace Tyvo
