// What the user context's start-up calls of work that is built elsewhere: the user-interface host
// container, the HTTP session's identity, the three long-lived workers, the sync device check and
// the monitoring thread. The defaults make the container (app/peerdefaults.cpp) and the three workers
// (tracking, mail move, contact sync), and give the HTTP session's provider the identity.
#pragma once

#include "clients/kro/base/KroBase.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// The container's identifier, handed over unchanged.
inline constexpr const char* kContainerId = "{9EC5B7FC-EF3F-4269-899C-4B10459B5A19}";
inline constexpr const char* kContextListMutex = "UpdateContextList";
inline constexpr uint32_t kOfflineMissingCredentials = 21;

enum class WorkerKind { Track, Move, Syma };

class IStartupPeers {
 public:
  virtual ~IStartupPeers() = default;
  // False when the container could not be made; the context then has none. The default makes it over
  // the data folder and hands it to the context (SetWebViewHost).
  virtual bool CreateContainer(QrnUserContext& cx, const QivGuiBase::Directory& vapp);
  // Called only when the session has a callback provider.
  virtual void AssignHttpContext(const QivGuiBase::AnsiStr& user, const KroBase::SyncDirContext& context) = 0;
  // False when the worker could not be made; it stays absent.
  virtual bool CreateWorker(WorkerKind kind, QrnUserContext& cx, const QivGuiBase::AnsiStr& macAddress) = 0;
  virtual void SyncDeviceCheck(QrnUserContext& cx, Monitoring::MonTransaction& transaction, int kind, bool flag) = 0;
  virtual void StartMonitoring(QrnUserContext& cx) = 0;
};

// Null: the waiting defaults.
void SetStartupPeers(IStartupPeers* peers);
IStartupPeers& GetStartupPeers();

}  // namespace CX
