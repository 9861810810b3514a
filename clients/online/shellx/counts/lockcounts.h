// The process-wide counts that keep the extension loaded while anything it handed out is alive.
#pragma once

#include "clients/online/shellx/export.h"
#include "plat/types.h"

namespace SxExt {

// In the order the unload check reports them. The overlay count is the extension's own: overlay
// identifiers and their factories are counted too, so Explorer cannot unload the code under them.
enum LockCount : int32_t { kLockNavigation, kLockMove, kLockOnline, kLockOffline, kLockOverlay, kLockCountCount };

SXEXT_API void LockUp(LockCount count);
SXEXT_API void LockDown(LockCount count);
SXEXT_API LONG LockValue(LockCount count);
// The first count that is 1 or more, kLockCountCount when none is.
SXEXT_API LockCount FirstHeld();

}  // namespace SxExt
