// The small services the user context lends to the rest of the client that need no context: command
// lines of extended-quoted arguments, the bandwidth options of sync transfers, user-interface texts
// with numbers, shell change notices, the stale "recent" mark of a stored operation, and the checks a
// script call to a browser window must pass.
#pragma once

#include <cstdint>

#include "clients/common/invoke/commandargs.h"
#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The decimal text of the number as one argument.
void AppendCommandLineNumber(QivGuiBase::AnsiStr& line, uint32_t number);
void AppendCommandLineUHyper(QivGuiBase::AnsiStr& line, uint64_t number);

// The limit in KB a second of sync downloads (download) or uploads: the machine policy "DOWNLOAD_KBSEC"
// or "UPLOAD_KBSEC" when it exists, else "BandwidthLimitDownload" or "BandwidthLimitUpload" of the
// legacy settings key (0: none).
DWORD GetBandwidthLimit(bool download);
// Whether that policy value is not 0 when it exists, else the legacy flag "BandwidthLimitedDownload"
// or "BandwidthLimitedUpload" (default false).
bool IsBandwidthLimited(bool download);

// What a user-interface text with numbers fills: a flags word and the text.
struct TextNumberRecord {
  uint32_t flags = 0;
  QivGuiBase::AnsiStr text;
};
inline constexpr uint32_t kTextNumberFlags = 0x10000;
// Flags 0x10000 and the text of the number with the decimal first number put in, or with both when
// second is not 0.
void FormatTextNumbers(uint32_t textNumber, uint32_t first, uint32_t second, TextNumberRecord& record);

// Tells the shell that the item at the path was created (or, when created is false, deleted); an
// empty path tells nothing.
void NotifyShellChange(const QivGuiBase::AnsiStr& path, bool created);

// Deletes the value "recent" of the entry's key when its first token is an exclamation mark followed
// by the entry's own name or "create".
void ClearStaleRecentMarker(const QivGuiBase::Registry& entryKey, const QivGuiBase::AnsiStr& entryName);

// Whether the function is one or more identifiers joined by dots (letters, digits, "_" and "$", not
// beginning with a digit) and the argument one JSON value: only such a call text may be sent to a
// browser window, so that an argument cannot end the call and run code of its own.
bool IsSafeScriptCall(const QivGuiBase::AnsiStr& function, const QivGuiBase::AnsiStr& argument);
bool IsDottedIdentifier(const QivGuiBase::AnsiStr& name);

// The parts of a script address "*window*function" or "*window*callback*function"; false for an
// address that does not begin with an asterisk or has no second one.
bool SplitScriptAddress(const QivGuiBase::AnsiStr& address, QivGuiBase::AnsiStr& window,
                        QivGuiBase::AnsiStr& callback, QivGuiBase::AnsiStr& function);

}  // namespace CX
