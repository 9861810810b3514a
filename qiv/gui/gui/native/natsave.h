// The file-side tests of the tracker: whether a document file is in use (a lock file beside it, or
// it cannot be opened exclusively or locked), the lock rules of applications that keep a lock on the
// file rather than a window per document, and whether a document was saved.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"

namespace QivGuiGui {

// Built-in lock rules by configuration id.
struct NatLockRule {
  const char* configId;
  const char* verbs;   // comma list of verb patterns; "NULL" stands for the default verb
  const char* prefix;  // the lock file is prefix + document file name + suffix beside the document
  const char* suffix;
  const char* pattern;  // any file beside the document that matches it is a lock file
};
QIVGUI_API extern const NatLockRule NatKnownLockRules[13];
// The first built-in row of the configuration id (without case); null for none.
QIVGUI_API const NatLockRule* NatFindLockRule(const QivGuiBase::AnsiStr& configId);

// True when the document is in use: its lock file exists, or it cannot be opened for exclusive use
// or locked whole because another program holds it (access denied, sharing or lock violation, a
// mapped file). A missing document is free.
QIVGUI_API bool NatFileInUse(const QivGuiBase::File& document, const QivGuiBase::AnsiStr& prefix,
                             const QivGuiBase::AnsiStr& suffix, const QivGuiBase::AnsiStr& pattern);
// True when a pattern of the comma list matches the whole verb (% any run, _ one character, without
// case); for an empty verb when the list holds "NULL".
QIVGUI_API bool NatMatchVerbList(const QivGuiBase::AnsiStr& verbs, const QivGuiBase::AnsiStr& verb);
// When lock rules apply to the application and verb (built-in rows, overridden by "LockVerbs",
// "LockPrefix", "LockSuffix" and "LockPattern" of its "Process Parameters"): waits until the file is
// in use ("FileLockSleep" ms, at most "FileLockRetryCount" times; on the caller's thread dispatching
// paint messages) and gives status 1 (seen in use) or 5 (not seen) and true; else false.
QIVGUI_API bool NatPrepareLockTracking(QivGuiBase::AnsiStr& prefix, QivGuiBase::AnsiStr& suffix,
                                       QivGuiBase::AnsiStr& pattern, int& status, const QivGuiBase::AnsiStr& configId,
                                       const QivGuiBase::File& document, const QivGuiBase::AnsiStr& verb,
                                       bool ownThread);

namespace NatInternal {
// The locked-file check of one tracking pass: true while the document stays open (in use within
// "FileUnlockRetryCount" + 1 tests "FileUnlockSleep" ms apart), false when it is closed (missing, or
// free in every test).
QIVGUI_API bool DocumentStillLocked(const QivGuiBase::AnsiStr& configId, const QivGuiBase::File& document,
                                    const QivGuiBase::AnsiStr& prefix, const QivGuiBase::AnsiStr& suffix,
                                    const QivGuiBase::AnsiStr& pattern);
// The save test of a tracking entry: with a saved callback and a valid remembered time, true when
// the document exists, may be written and was modified (local time, to the second) after it.
QIVGUI_API bool IsDocumentSaved(bool hasSavedCallback, const datetime& remembered,
                                const QivGuiBase::File& document);
}  // namespace NatInternal

}  // namespace QivGuiGui
