// MonitoringHost: one monitored workspace context of the monitoring thread, with its persistence,
// its registered application and the domain href it was registered for.
#pragma once

#include <cstdint>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/monitoring/export.h"
#include "clients/monitoring/persistence/monpersistence.h"
#include "clients/monitoring/transaction/montransaction.h"

namespace Monitoring {

// A plain value: copying it copies the pointers, and ExitAM, not a destructor, releases them.
class MONITORING_API MonitoringHost {
 public:
  // Sets the host up for the context: its data area "am" + the module code (lower case), the
  // support area when support is given, the persistence and the application. The application id,
  // or 0 when the host could not be set up (then it has no key). The flag has no effect.
  uint32_t InitAM(const AnsiStr& name, const AnsiStr& kind, const AnsiStr& module, const KroBase::WsContext& context,
                  const AnsiStr& target, bool flag, Directory* support);
  // Unregisters the application, closes the persistence and clears the key. The flag has no effect.
  void ExitAM(bool flag);
  // The context's monitoring upload URL from the registry: "DomainTelemetry" of the domain's key,
  // unless the user's "UserTelemetry" is 10; empty for a context without domain href.
  static AnsiStr ReadTarget(const KroBase::WsContext& context);

  MonPersistence* persistence = nullptr;
  MonApplication* application = nullptr;
  AnsiStr key;
};

}  // namespace Monitoring
