// What the engine asks of the workspace change subscription of its root.
//
// The subscription comes with its own subsystem; until then the engine holds this stand-in, which
// only keeps what it was given and answers without a server.
#pragma once

#include "clients/sync/filesystem/export.h"
#include "qiv/gui/base/files/directory.h"

namespace Monitoring {
class MonTransaction;
}

namespace Tyvo {

using Monitoring::MonTransaction;

struct ISyncSystem;

// Keeps the data folder it was initialised with.
class TYVO_API WsChangeSubscription {
 public:
  void Initialize(MonTransaction* tx, ISyncSystem* engine, const QivGuiBase::Directory& rootFolder);
  void ReportPerf(MonTransaction* tx);
  bool IsInitialized() const { return initialized_; }
  unsigned GetInitializeCount() const { return initializations_; }

 private:
  QivGuiBase::Directory rootFolder_;
  bool initialized_ = false;
  unsigned initializations_ = 0;
};

}  // namespace Tyvo
