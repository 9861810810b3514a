// MonitoringThread: the thread that uploads, host by host, the support material and the monitoring
// data of every registered workspace context whenever the process wakes it. Once started, the object
// belongs to its thread, which deletes it at the end of Execute (a subclass's destructor runs); after
// Shutdown the owner must not touch it again.
#pragma once

#include <cstdint>
#include <vector>

#include "clients/kro/base/context/domaincontext.h"
#include "clients/monitoring/export.h"
#include "clients/monitoring/thread/monhost.h"
#include "clients/monitoring/upload/monhttp.h"
#include "plat/sync.h"
#include "qiv/gui/base/system/thread.h"

namespace Monitoring {

class MONITORING_API MonitoringThread : public QivGuiBase::Thread {
 public:
  MonitoringThread();
  MonitoringThread(const MonitoringThread&) = delete;
  MonitoringThread& operator=(const MonitoringThread&) = delete;

  void Execute() override;
  // An object that never ran ends the hosts registered on it here; a run ends them itself.
  virtual ~MonitoringThread();

  // The application id of the context's host (0: not registered). A domain href registered before
  // gives the first host's id and support directory; names and target are not applied then. An empty
  // target takes the registry's. The flag has no effect.
  uint32_t RegisterAM(const AnsiStr& name, const AnsiStr& kind, const AnsiStr& module, const KroBase::WsContext& context,
                      const AnsiStr& target, bool flag, Directory* support = nullptr);
  // The upload URL of the host at index; empty past the last host.
  AnsiStr GetUploadTarget(unsigned index);
  // Wakes the thread for a round. The first non-null interface is kept (one reference) until
  // Shutdown; later ones are not taken.
  void Wakeup(IMonitoringHttp* http);
  // Lets the running upload finish, then ends the hosts and the object.
  void Shutdown();

 private:
  bool IsRunning();

  std::vector<MonitoringHost> hosts_;  // in registration order
  IMonitoringHttp* http_ = nullptr;
  bool running_ = true;
  bool ran_ = false;
  CRITICAL_SECTION hostLock_;
  CRITICAL_SECTION transportLock_;
  HANDLE wakeup_ = nullptr;
};

}  // namespace Monitoring
