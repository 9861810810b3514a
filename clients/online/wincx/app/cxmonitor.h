// The user context's monitoring: the modules and events it registers, its monitoring thread
// (`CxMonitor`) and the settings the web application's "Init" gives for telemetry. The members of
// QrnUserContext that drive it are in cxmonitor.cpp.
#pragma once

#include <cstdint>

#include "clients/monitoring/thread/monthread.h"
#include "plat/com.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CX {

// The monitoring thread of one user context. It holds a reference to the context for as long as it
// exists; once started, its thread deletes it at the end of Execute.
class CxMonitor final : public Monitoring::MonitoringThread {
 public:
  explicit CxMonitor(IServiceProvider* site);
  ~CxMonitor() override;
  CxMonitor(const CxMonitor&) = delete;
  CxMonitor& operator=(const CxMonitor&) = delete;

 private:
  IServiceProvider* site_;
};

// The process-wide ids of the user context's modules (0: not registered).
struct CxMonitoringModules {
  uint32_t client = 0;       // "Quendrix Zorel Client (Native Code)"
  uint32_t sync = 0;         // "KRO CX (Sync)"
  uint32_t documents = 0;    // "Quendrix Zorel Client (Document Management)"
  uint32_t http = 0;         // "KRO HttpIO"
  uint32_t integration = 0;  // "Quendrix Zorel Client (Integration for Quendrix Mivdra)"
  uint32_t vapp = 0;         // "KRO CX (vApp)"
  uint32_t import = 0;       // "KRO Import"
};
const CxMonitoringModules& GetCxMonitoringModules();
// Registers the five modules every context has, and with a telemetry target also "KRO CX (vApp)"
// and "KRO Import"; a module whose id is set already is left alone.
void RegisterCxMonitoringModules(bool withTarget);

// The telemetry states of the web application's flags.
inline constexpr uint32_t kMonitoringOn = 1;
inline constexpr uint32_t kMonitoringOff = 10;

}  // namespace CX
