// The stand-in of the change subscription.
#include "clients/sync/filesystem/engine/subscription.h"

namespace Tyvo {

void WsChangeSubscription::Initialize(MonTransaction*, ISyncSystem*, const QivGuiBase::Directory& rootFolder) {
  rootFolder_ = rootFolder;
  initialized_ = true;
  ++initializations_;
}

void WsChangeSubscription::ReportPerf(MonTransaction*) {}

}  // namespace Tyvo
