/*
 * Keeps one process-wide counter per kind of hold, changed and read atomically, so callers on
 * different threads need no lock.
 */
#include "clients/online/shellx/counts/lockcounts.h"

#include "plat/interlocked.h"

namespace SxExt {

namespace {

LONG volatile g_lockCounts[kLockCountCount] = {};

}  // namespace

void LockUp(LockCount count) { InterlockedIncrement(&g_lockCounts[count]); }

void LockDown(LockCount count) { InterlockedDecrement(&g_lockCounts[count]); }

LONG LockValue(LockCount count) { return __atomic_load_n(&g_lockCounts[count], __ATOMIC_SEQ_CST); }

LockCount FirstHeld() {
  // The counters are read one by one, not as one snapshot.
  for (int32_t c = 0; c < kLockCountCount; ++c)
    if (LockValue(static_cast<LockCount>(c)) >= 1) return static_cast<LockCount>(c);
  return kLockCountCount;
}

}  // namespace SxExt
