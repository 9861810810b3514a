// The sync roots the overlay identifiers and commands ask about: the desktop client's list of
// sync-root contexts, kept in memory and read again from the registry at most once a second, and
// only when the client's change stamp moved.
#pragma once

#include "clients/kro/base/sync/sycontext.h"
#include "clients/online/shellx/export.h"

namespace SxExt {

// Whether a known sync root holds the path (exact: is it; otherwise is it or lies above it); out then
// receives a full copy of that root's context. False for an empty path. With reload false, a list
// that was never loaded finds nothing.
SXEXT_API bool HasSyncDirContext(const QivGuiBase::Directory& path, bool exact, bool reload, KroBase::SyncDirContext& out);

}  // namespace SxExt
