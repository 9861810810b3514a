// What the JSON reader and writer share inside the library.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {
namespace Internal {

// Appends a member name (not null) with a double quote, a backslash and the bytes below 0x20
// escaped as in string values; every other byte is copied.
void AppendJSONName(AnsiStrBuilder& builder, const char* name);

}  // namespace Internal
}  // namespace QivGuiBase
