// Registry files: applying the text form of the registry editor (with a few more line forms) to the
// registry, and the environment update files every program and library applies when it starts.
//
// What a registry file may hold, line by line (a line ends at CR LF, LF, CR or NUL; UTF-8 text):
// - "HKEY_..." (upper case exactly) KEYPATH=TEXT: TEXT becomes the key's unnamed value, "-" removes
//   the key with its subtree. When a key below HKEY_ENVIRONMENT can neither be created nor opened,
//   the process environment variable named by its first component below it is set instead.
// - "[" KEYPATH "]": a section; with "]-" the key is emptied first. Its value lines NAME=VALUE follow
//   up to an empty line, the end of the file or the next section line. NAME is "@" (the unnamed
//   value), a quoted name or a bare one; VALUE is "-" (delete), "dword:" and hexadecimal digits,
//   "hex:" or "hex(type):" and bytes (continued on the next line after an item "\"; at most 32768
//   bytes are kept), else a text, unquoted when quoted.
// - anything else is ignored.
// Nothing in the file can make the import fail once the file is open: lines that do not fit, keys
// that cannot be opened and values that cannot be written are passed over.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivGuiBase {

// The most bytes a "hex" value line gives.
constexpr unsigned kRegFileMaxBinary = 32768;

// Applies the registry file. from and to are parallel texts (either null: no rewriting). mapKeys:
// every key path is rewritten by ApplyMapping with prefixes (ignoring case), texts are left alone;
// otherwise every text value is rewritten (every case-exact occurrence). overwrite false keeps values
// that exist already (a key line's unnamed value by the strict rule). False only when the file
// cannot be opened for reading.
QIVGUI_API bool RegImportFile(const File& file, const Store<AnsiStr>* from, const Store<AnsiStr>* to, bool mapKeys,
                              bool overwrite);

// Applies the environment update file `update` of the module file `program` when it is due: when
// force is set, or when its stamp differs from the one kept for the module (the upper-case base name
// of `update`) as the REG_DWORD of that name in HKEY_COMPANY\Update; a run that is not forced stores
// the new stamp. The placeholders <~PROGRAMNAME~>, <~PROGRAMFILE~>, <~PROGRAMDIRECTORY~> and
// <~TEMPORARYDIRECTORY~> in its texts are replaced. Since such a file may write any key of the user,
// it is applied only when it and its folder are owned by the current user, root, SYSTEM or the
// administrators and grant writing to no other account; otherwise a line on the debugger output tells, and the file is left alone.
// Nothing happens when either path is empty.
QIVGUI_API void UpdateEnv(const File& program, const File& update, bool force);

// The stamp of a last-write time stamp (nanoseconds since 1601, UTC): the fields year - 1990 (6 bits),
// month, day, hour, minute and second packed from bit 26 down, for the years 1990 to 2050. Any other
// time is folded from its seconds since 1601 into 32 bits (never 0), so that a changed file still
// gets a new stamp.
QIVGUI_API unsigned RegUpdateStamp(unsigned long long fileTime);

// Whether a file or folder may feed an update: owned by the current user, root, SYSTEM or the
// administrators, with no write right for any other account.
QIVGUI_API bool IsTrustedUpdateEntry(const AnsiStr& path);

}  // namespace QivGuiBase
