// Options of the suite: each is looked up in the process environment first and, when that holds
// nothing, in the unnamed value of the key of the option's name below HKEY_ENVIRONMENT (one key per
// option, not a value of that name). Absent and empty are the same throughout: a caller that gets an
// empty text uses its own default. Nothing is cached, so a change by another thread, another process
// or an environment update file is seen by the next lookup.
//
// Texts are UTF-8 here and UTF-16 towards the system; failures are reported by the result only, with
// the failing system call's code left as the thread's last error.
#pragma once

#include <cstddef>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The lookup into a buffer of the caller, for readers that must not disturb the last error (start-up,
// the particle allocator). Copies the option's text, terminated, into buffer and returns its length;
// 0 (and an empty buffer) when the option is nowhere or the name is null or empty. A text that does
// not fit is cut to size - 1 bytes and the full length is returned, so a result >= size means "cut".
QIVGUI_API size_t GetEnvValue(const char* name, char* buffer, size_t size);

// The lookup. A name holding backslashes selects a deeper key below HKEY_ENVIRONMENT ("A\B" reads the
// unnamed value of the key B below A). The registry value counts when it is REG_SZ, REG_EXPAND_SZ
// (its %NAME% references expanded) or REG_BINARY (taken as UTF-16 text) with at least 2 bytes; any
// other value, a missing key and an empty name give the empty text.
QIVGUI_API AnsiStr GetEnvValue(const AnsiStr& name);
QIVGUI_API AnsiStr GetEnv(const AnsiStr& name);
// def itself (its shared text) whenever the lookup gives the empty text.
QIVGUI_API AnsiStr GetEnv(const AnsiStr& name, const AnsiStr& def);

// Both change the option under its upper-case name, the process environment first: when that fails
// the registry is not touched. PutEnv creates the key with any missing parents and sets its unnamed
// value as REG_SZ (an empty value too, which then reads as absent); DelEnv removes the key with
// everything below it. The result is the registry step's: DelEnv is false for an option that had no
// key, even though its process variable is gone. A failing registry step leaves the process
// environment changed.
QIVGUI_API bool PutEnv(const AnsiStr& name, const AnsiStr& value);
QIVGUI_API bool DelEnv(const AnsiStr& name);

// One variable of the process environment, names without case. Get: empty when it is not set, is
// empty or cannot be read. Set: an empty value is stored as an empty text, not as a removal. Both
// changes give the system's success.
QIVGUI_API AnsiStr GetProcessEnvValue(const AnsiStr& name);
QIVGUI_API bool SetProcessEnvValue(const AnsiStr& name, const AnsiStr& value);
QIVGUI_API bool RemoveProcessEnvValue(const AnsiStr& name);

// The same for callers that keep names in upper case: Put and Del store and remove the name in upper
// case; the defaulted Get gives defaultValue when the value is empty or unset.
QIVGUI_API AnsiStr GetProcessEnv(const AnsiStr& name);
QIVGUI_API AnsiStr GetProcessEnv(const AnsiStr& name, const AnsiStr& defaultValue);
QIVGUI_API bool PutProcessEnv(const AnsiStr& name, const AnsiStr& value);
QIVGUI_API bool DelProcessEnv(const AnsiStr& name);

}  // namespace QivGuiBase
