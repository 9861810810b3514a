// Where a watched lock tells telemetry that a caller had to wait for it: the event "Critical Section
// Wait", id 100 of the base library's telemetry module at level 60, fired with flags 1 before the
// wait (lock and site) and with flags 2 after it (lock, site, the last holder's site and how long that
// holder held the lock, in milliseconds).
//
// Waiting for the telemetry loader: it installs the function that fires the event. Until then nobody
// is installed and a wait is reported nowhere.
#pragma once

#include "qiv/gui/base/include/export.h"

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

// Installs the function (null: none) and returns the one it replaces.
QIVGUI_API LockWaitTelemetry SetLockWaitTelemetry(LockWaitTelemetry fire);

}  // namespace Internal
}  // namespace QivGuiBase
