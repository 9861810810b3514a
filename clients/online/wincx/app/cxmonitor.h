// The user context's monitoring: the modules and events it registers, its monitoring thread
// (`CxMonitor`) and the settings the web application's "Init" gives for telemetry. The members of
// QrnUserContext that drive it are in cxmonitor.cpp.
#pragma once

#include <cstdint>

#include "clients/monitoring/thread/monthread.h"
#include "clients/base/events/monitoringmodules.h"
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


}  // namespace CX
