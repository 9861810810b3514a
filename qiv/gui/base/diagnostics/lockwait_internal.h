// Where a watched lock tells telemetry that a caller had to wait for it: the event "Critical Section
// Wait", id 100 of the base library's telemetry module at level 60, fired with flags 1 before the
// wait (lock and site) and with flags 2 after it (lock, site, the last holder's site and how long that
// holder held the lock, in milliseconds).
//
// The telemetry loader's FireLockWaitTelemetry is installed from the start; tests put their own in.
#pragma once

#include "qiv/gui/base/export.h"

namespace QivGuiBase {
namespace Internal {

struct LockWaitEvent {
  unsigned id;      // 100
  unsigned level;   // 60
  unsigned flags;   // 1 before the wait, 2 after it
  const char* lockName;
  const char* siteName;
  const char* lastHolderSite;  // null with flags 1
  long long lastHoldMs;        // 0 with flags 1
};

using LockWaitTelemetry = void (*)(const LockWaitEvent& event);

// Fires the event through the base library's telemetry module (nothing without the runtime). A wait
// met while the same thread is already firing one is not reported: making the module on first use
// may itself wait for a watched lock.
QIVGUI_API void FireLockWaitTelemetry(const LockWaitEvent& event);

// Installs the function (null: none) and returns the one it replaces.
QIVGUI_API LockWaitTelemetry SetLockWaitTelemetry(LockWaitTelemetry fire);

}  // namespace Internal
}  // namespace QivGuiBase
