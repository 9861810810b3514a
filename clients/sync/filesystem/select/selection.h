// The last step of every pass of the worker: what it does next. At most one to-do entry (the folder
// the user touched last first), new uploads and downloads for the idle transfer threads, at most one
// structural change (a move, a removal or a copy) and, in red passes when nothing else happened, the
// entries whose location is new. It sets the worker's work states, counts the transfers it hands
// out, reports the first selection after a push and, with nothing to do, runs the idle step.
#pragma once

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"

namespace Tyvo {

class ContextWorkerSync;
struct WorkerStores;

// The result of the processing it ran, or 1; a failed query is traced and answers 1.
TYVO_API HRESULT SelectWork(ContextWorkerSync& worker, const WorkerStores& stores);
// The same for a pass the caller names red or blue.
TYVO_API HRESULT SelectWork(ContextWorkerSync& worker, const WorkerStores& stores, bool redPass);

// Up to ten ids of entries a transfer thread holds or that were picked in this step. A candidate is
// excluded when its file index is listed and the creation times are equal or either is 0.
class TYVO_API ExclusionList {
 public:
  static constexpr unsigned kLimit = 10;
  void Add(const FsSyncId& id);
  bool Excludes(const SEntry& entry) const;
  unsigned GetCount() const { return count_; }

 private:
  FsSyncId ids_[kLimit];
  unsigned count_ = 0;
};

}  // namespace Tyvo
