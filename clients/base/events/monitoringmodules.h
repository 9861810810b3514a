// The monitoring modules of the desktop client and their events, registered once in this process:
// every area fires its events on these modules.
#pragma once

#include <cstdint>

namespace CX {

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
