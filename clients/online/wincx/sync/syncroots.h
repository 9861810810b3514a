// The push of a sync side's root to its engine.
#pragma once

#include <cstdint>

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContextSync;

// Starts the side's engine (created before, when allowed) on its sync root with the root flags; a
// failed BOOT push turns the state red. True when the engine accepted the root.
bool PushSyncRoot(QrnUserContextSync& side, Monitoring::MonTransaction& transaction, uint32_t flags);

}  // namespace CX
