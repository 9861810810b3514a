// The monitoring modules of the desktop client: see monitoringmodules.h.
#include "clients/base/events/monitoringmodules.h"

#include <cstddef>
#include <iterator>

#include "clients/monitoring/api/apm.h"

namespace CX {
namespace {

struct EventName {
  uint64_t event;
  const char* name;
};

struct ModuleTable {
  const char* name;
  uint32_t CxMonitoringModules::*id;
  const EventName* events;
  size_t count;
};

constexpr EventName kClientEvents[] = {{2, "Logs 2009"}, {3, "Cred 2009"}, {500, "Native Method"}};
constexpr EventName kSyncEvents[] = {{1101, "CX|root|"}, {1102, "CX| LAN|"}, {1301, "CX|stWS|"}, {1201, "CX|stFS|"}};
constexpr EventName kDocumentEvents[] = {{610, "WK|main|"}, {710, "TP|exec|"}};
constexpr EventName kHttpEvents[] = {{3000, "IO|    |"}, {3151, "IO|get |"}, {3152, "IO|put |"}, {3153, "IO|post|"},
                                     {3154, "IO|del |"}, {3155, "IO|getf|"}, {3156, "IO|putf|"}, {3157, "IO|cryp|"},
                                     {3990, "IO|vapp|"}, {3997, "IO|info|"}, {3998, "IO|sick|"}, {3999, "IO|dead|"}};
constexpr EventName kIntegrationEvents[] = {{4000, "Quendrix Mivdra"}};
constexpr EventName kVappEvents[] = {{1401, "CX|vApp|"}};
constexpr EventName kImportEvents[] = {{820, "|Import|"}};

template <size_t N>
constexpr ModuleTable Module(const char* name, uint32_t CxMonitoringModules::*id, const EventName (&events)[N]) {
  return {name, id, events, N};
}

// Registered with a telemetry target only.
const ModuleTable kTargetModules[] = {
    Module("KRO CX (vApp)", &CxMonitoringModules::vapp, kVappEvents),
    Module("KRO Import", &CxMonitoringModules::import, kImportEvents),
};
// Registered always.
const ModuleTable kModules[] = {
    Module("Quendrix Zorel Client (Native Code)", &CxMonitoringModules::client, kClientEvents),
    Module("KRO CX (Sync)", &CxMonitoringModules::sync, kSyncEvents),
    Module("Quendrix Zorel Client (Document Management)", &CxMonitoringModules::documents, kDocumentEvents),
    Module("KRO HttpIO", &CxMonitoringModules::http, kHttpEvents),
    Module("Quendrix Zorel Client (Integration for Quendrix Mivdra)", &CxMonitoringModules::integration,
           kIntegrationEvents),
};

CxMonitoringModules g_modules;

void RegisterEvents(const ModuleTable& module) {
  for (size_t i = 0; i < module.count; ++i)
    APMModuleRegisterEvent(g_modules.*module.id, module.events[i].event, module.events[i].name, "");
}

}  // namespace

const CxMonitoringModules& GetCxMonitoringModules() { return g_modules; }

void RegisterCxMonitoringModules(bool withTarget) {
  if (withTarget) {
    for (const ModuleTable& module : kTargetModules) {
      if (g_modules.*module.id != 0) continue;
      g_modules.*module.id = APMRegisterModule(module.name);
      RegisterEvents(module);
    }
  }
  // The five modules first, then their events.
  bool fresh[std::size(kModules)] = {};
  for (size_t i = 0; i < std::size(kModules); ++i) {
    if (g_modules.*kModules[i].id != 0) continue;
    g_modules.*kModules[i].id = APMRegisterModule(kModules[i].name);
    fresh[i] = true;
  }
  for (size_t i = 0; i < std::size(kModules); ++i)
    if (fresh[i]) RegisterEvents(kModules[i]);
}

}  // namespace CX
