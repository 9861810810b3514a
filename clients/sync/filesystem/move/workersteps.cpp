// The worker's default parts for the moves, removals and the places of one server object.
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/move/moves.h"

namespace Tyvo {

// Connects the worker's replaceable steps to the free functions that do the work, fitting the
// arguments and results of each side. Where a step changes counts, they are gathered locally and
// then added to the worker; batches passed in are left for the caller to commit.
HRESULT WorkerParts::RemoveContent(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                   const Vector<FsSyncId, 200>& cancelled, const AnsiStr& folderPath,
                                   const SEntry& folder, bool rescue, bool& allRemoved) {
  // Needed for the call but not passed on: a folder whose content was rescued reports allRemoved
  // as true.
  bool contentKept = false;
  bool notAllRemoved = false;
  const HRESULT hr =
      RemoveFolderContent(worker, stores, tx, cancelled, folderPath, folder, rescue, contentKept, notAllRemoved);
  // Means something only together with a success code, since a failed listing of the children
  // raises no flag.
  allRemoved = !notAllRemoved;
  return hr;
}

bool WorkerParts::AllowCreation(ContextWorkerSync& worker, const WorkerStores& stores, const SEntry& entry) {
  EntrySelection places;
  SelectByWsid(worker.GetEngine(), stores.db, entry.wsid, places);
  // Without the other places the child is created here, as an object of a single place is.
  if (FAILED(places.result)) return true;
  // The qualified name is needed: inside the class the plain one finds the member, which hides the
  // free function.
  return Tyvo::AllowCreation(places.entries, worker.GetEngine(), entry);
}

// When the places cannot be read, the entry, the batch and the count stay untouched.
HRESULT WorkerParts::ApplyLocation(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch,
                                   SEntry& entry) {
  EntrySelection places;
  SelectByWsid(worker.GetEngine(), stores.db, entry.wsid, places);
  if (FAILED(places.result)) return places.result;
  int moves = 0;
  ChooseSource(places.entries, worker.GetEngine(), batch, entry, moves);
  worker.AddToCounter(ContextWorkerSync::MOVES, moves);
  return S_OK;
}

HRESULT WorkerParts::ProcessTrivialMove(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                        DBXOps& batch, SEntry& entry, bool& handled, bool& forgotten) {
  StepCounters counters;
  const HRESULT hr = Tyvo::ProcessTrivialMove(worker, stores, tx, batch, entry, handled, forgotten, counters);
  // Flushed whatever the result.
  counters.Flush(worker);
  return hr;
}

HRESULT WorkerParts::ProcessMove(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& entry) {
  return Tyvo::ProcessMove(worker, stores, entry);
}

HRESULT WorkerParts::ProcessCopy(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& entry) {
  return Tyvo::ProcessCopy(worker, stores, entry);
}

HRESULT WorkerParts::TouchAmbiguousParents(ContextWorkerSync& worker, const WorkerStores& stores,
                                           const EntryList& entries) {
  return Tyvo::TouchAmbiguousParents(worker, stores, entries);
}

}  // namespace Tyvo
