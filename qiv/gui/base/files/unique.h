// New entries under free names, and the process's temporary directory.
//
// CreateUniqueEntry builds candidates prefix + base + suffix [+ "." + extension] and creates (or moves
// onto) the first one the file system accepts; the creation itself reserves the name (CREATE_NEW, a
// new directory, or a rename that never replaces), so callers in any process never get the same name.
// Suffixes come from the name callback (number 1, 2, 3 ...), else from a pseudo-random number of up
// to 4, 5, 6 ... digits. A name the system finds too long or whose directory is missing is shortened
// one UTF-8 character at a time, first the base down to one character, then the extension.
#pragma once

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The text between base and extension for the candidate with this number.
typedef AnsiStr (*UniqueNameCallback)(unsigned number);
// Sees every candidate before it is tried; false ends the whole operation with failure.
typedef bool (*UniqueValidationCallback)(const AnsiStr& candidate, const AnsiStr& source, bool isFile, void* context);

// prefix: a directory path ending in a backslash. base and extension may be shortened in place (both
// empty: base becomes "tmp"). source empty: a new file (isFile) or directory is made; otherwise the
// entry source is renamed to the candidate. plainFirst tries the name without suffix first. On
// success result is the new entry's full path. False with the last error of the last system call on
// a full disk, a name that cannot be shortened further, a refusing validation, a moved source in use
// or whose candidate exists, and after the fifth unexplained failure.
QIVGUI_API bool CreateUniqueEntry(AnsiStr& result, bool isFile, const AnsiStr& prefix, AnsiStr& base,
                                  AnsiStr& extension, bool plainFirst, const AnsiStr& source,
                                  UniqueNameCallback nameCallback, UniqueValidationCallback validationCallback,
                                  void* context);

// The system's temporary path, normalised as a directory, set on first use (empty when the system
// cannot give one). Safe from any thread.
QIVGUI_API const AnsiStr& GetTempDirectory();
// Replaces it as given (not normalised); to be called before other threads use it.
QIVGUI_API void SetTempDirectory(const AnsiStr& path);

}  // namespace QivGuiBase
