// The to-do processing of the worker: for an entry with pending work the folder to look at again
// (the dirty root, normally the entry's parent, so that every sibling is compared too) is refreshed
// against both sides, its children reconciled and created, its id-map state and error state set, and
// only the follow-up work (name and metadata updates) left in its to-do bits. An entry whose chain of
// parents is broken or blocked gets the blocking propagated to it instead.
#pragma once

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

TYVO_API HRESULT ProcessToDoEntry(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                  const SEntry& entry);

}  // namespace Tyvo
