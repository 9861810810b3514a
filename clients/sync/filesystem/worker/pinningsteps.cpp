// The worker's steps of the pinning state: the lists after a rescan and a reconnect, the user's
// changes, and the new pinning written into the store.
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

namespace {
// Carries changes of the pin and exclusion lists from their three sources, a rescan, the server
// and the user, into the worker's PinningState, and writes the resulting pinning to the store. The
// load steps hand back whether new pinning is due; NewPinning applies the changes, counts the work
// they cause and traces the pin state of the root's folders. The lists themselves live in the
// worker, so these steps keep no state of their own.
constexpr unsigned kFieldParent = 10;
}  // namespace

bool WorkerParts::TakeRescanPinning(ContextWorkerSync& worker, MonTransaction& tx, const WorkerStores& stores,
                                    const TextStore& inclusion, const TextStore& exclusion, bool rootDefinitionsSeen) {
  HRESULT hr = S_OK;
  const bool due = worker.GetPinning().LoadFromScan(&tx, worker.GetEngine(), hr, stores.db, stores.fs, inclusion,
                                                    exclusion, rootDefinitionsSeen);
  // A database failure is only traced here; the caller still gets whatever LoadFromScan answered
  // and learns nothing of hr.
  if (FAILED(hr)) TraceDatabaseFailure(worker.GetEngine(), stores.db, "NEW PINNING SEEN");
  return due;
}

// Same contract as TakeRescanPinning, but the lists come from the server as plain lists, and the
// file system store isn't needed.
bool WorkerParts::TakePinLists(ContextWorkerSync& worker, MonTransaction& tx, const WorkerStores& stores,
                               const TextList& inclusion, const TextList& exclusion) {
  HRESULT hr = S_OK;
  const bool due = worker.GetPinning().LoadFromServer(&tx, worker.GetEngine(), hr, stores.db, inclusion, exclusion);
  if (FAILED(hr)) TraceDatabaseFailure(worker.GetEngine(), stores.db, "NEW PINNING SEEN");
  return due;
}

bool WorkerParts::InPinList(ContextWorkerSync& worker, const AnsiStr& wsid) {
  return worker.GetPinning().IsIncluded(wsid);
}

bool WorkerParts::InExclusionList(ContextWorkerSync& worker, const AnsiStr& wsid) {
  return worker.GetPinning().IsExcluded(wsid);
}

void WorkerParts::ChangeFromUser(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, bool pin,
                                 bool unpin, const AnsiStr& wsid) {
  HRESULT hr = S_OK;
  worker.GetPinning().ChangeFromUser(tx, worker.GetEngine(), hr, stores.db, pin, unpin, wsid);
}

HRESULT WorkerParts::NewPinning(ContextWorkerSync& worker, const WorkerStores& stores) {
  const uint64_t root = worker.GetRootId();
  // Without a root there is nothing to apply. S_FALSE still passes SUCCEEDED, so a caller that
  // must tell this case apart has to compare with S_OK.
  if (root == 0) return S_FALSE;
  ISyncSystem* engine = worker.GetEngine();
  MonTransaction tx(engine->GetMonitoringApplication(), engine->GetWsContext(), nullptr);
  PinningState& pinning = worker.GetPinning();
  HRESULT hr = S_OK;
  int todo = 0;
  pinning.ApplyChanges(&tx, engine, hr, stores.db, stores.fs, todo);
  worker.AddToCounter(ContextWorkerSync::TODOS, todo);
  EntryList children;
  // One key, the root's id, matched against the parent field: this selects the direct children of
  // the root, not the whole tree.
  hr = stores.db->SelectByField(&root, nullptr, 1, kFieldParent, children);
  if (SUCCEEDED(hr) && children.GetCount() != 0) {
    DBXOps batch(engine);
    for (const SEntry& child : children) {
      // Files, and folders known on one side only, get no trace line.
      if (child.fstype != TYPE_FOLDER || !child.HasFSSide() || !child.HasWSSide()) continue;
      // The pin state is asked after ApplyChanges, so the trace shows the new lists. It is a log
      // line only and changes no entry.
      LogPins(&tx, engine, pinning.IsIncluded(child.wsid) ? "BOOT +pin" : "BOOT ~pin", child.GetNameLogStr());
    }
    hr = batch.Commit(stores.db, stores.fs);
  }
  if (FAILED(hr)) TraceDatabaseFailure(engine, stores.db, "NEW PINNING SEEN");
  return hr;
}

}  // namespace Tyvo
