// Options of the base library: each is looked up in the process environment, then in the registry's
// environment root.
#pragma once

#include <cstddef>

#include "qiv/gui/base/include/ansistr.h"
#include "qiv/gui/base/include/export.h"

namespace QivGuiBase {

// Copies the option's value, terminated, into buffer and returns its length: the environment variable
// of that name when it is set and not empty, otherwise the value of the same name under
// HKEY_ENVIRONMENT. 0 (and an empty buffer) when neither exists. A value that does not fit is cut to
// size - 1 bytes and the full length is returned, so a result >= size means "cut".
QIVGUI_API size_t GetEnvValue(const char* name, char* buffer, size_t size);

// The same as a string; empty when neither exists.
QIVGUI_API AnsiStr GetEnvValue(const AnsiStr& name);

}  // namespace QivGuiBase
