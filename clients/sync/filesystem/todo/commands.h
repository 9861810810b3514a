// The user's touch, pin and unpin commands on local paths, the pinning step the to-do processing runs
// for a folder, and the pinning a copied or moved folder takes from its new parent.
#pragma once

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

class DBXOps;

// One path each; false when the path has no entry or the command does not apply to it.
TYVO_API bool TouchPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& path,
                        DBXOps& batch, SEntry* out);
TYVO_API bool PinPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& path,
                      DBXOps& batch);
TYVO_API bool UnpinPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& path,
                        DBXOps& batch);

// The pinning a folder made by a copy, or moved under parent, takes from its place.
TYVO_API void PinOnCopy(ContextWorkerSync& worker, DBXOps& batch, SEntry& folder, StepCounters& counters);
TYVO_API void PinOnMove(ContextWorkerSync& worker, DBXOps& batch, SEntry& folder, const SEntry& parent,
                        StepCounters& counters);

}  // namespace Tyvo
