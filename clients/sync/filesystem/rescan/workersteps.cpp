// The worker's steps that the rescans and the walk carry out: the rescans at the start of the loop,
// the periodic workspace rescan thread, one slice of the idle walk, and the server's changes.
#include <new>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/rescan/rescan.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

// Runs one whole local walk and moves its findings into the worker. The worker is passed as the
// walk's caller, so its running checks can stop the walk part way.
HRESULT WorkerParts::RescanFS(ContextWorkerSync& worker, const WorkerStores& stores, bool& newPinning) {
  newPinning = false;
  ISyncSystem* engine = worker.GetEngine();
  FSRescan* rescan = new (std::nothrow) FSRescan(engine, worker.GetRootPath());
  if (rescan == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = rescan->RunOnce(&worker);
  // Pinning is taken over only from a walk that succeeded, since one that broke off has lists for
  // part of the tree only. newPinning then stays false.
  if (SUCCEEDED(hr)) {
    MonTransaction tx(engine->GetMonitoringApplication(), engine->GetWsContext(), nullptr);
    TextStore inclusions;
    TextStore exclusions;
    bool rootDefinitions = false;
    rescan->TakeResults(inclusions, exclusions, rootDefinitions);
    newPinning = TakeRescanPinning(worker, tx, stores, inclusions, exclusions, rootDefinitions);
  }
  int todoCount = 0;
  int moveCount = 0;
  // Counts are taken after a failure too, because the to-dos and moves counted up to that point
  // still belong in the worker's counters.
  rescan->TakeCounts(todoCount, moveCount);
  worker.AddToCounter(ContextWorkerSync::TODOS, todoCount);
  worker.AddToCounter(ContextWorkerSync::MOVES, moveCount);
  rescan->Release();
  return hr;
}

HRESULT WorkerParts::RescanWS(ContextWorkerSync& worker, const WorkerStores&) {
  WSRescan* rescan = new (std::nothrow) WSRescan(worker.GetEngine(), &worker);
  if (rescan == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = rescan->RunOnce(&worker);
  // The rescan holds a reference to the worker until the close request, so this must come before
  // Release.
  rescan->RequestClose();
  rescan->Release();
  return hr;
}

// The rescan object is made at the first call and reused later. During an engine stop the answer
// is 1, a success code, and no thread is started.
HRESULT WorkerParts::StartWsRescan(ContextWorkerSync& worker) {
  WorkerScans& scans = worker.GetScans();
  if (scans.periodic == nullptr) {
    scans.periodic = new (std::nothrow) WSRescan(worker.GetEngine(), &worker);
    if (scans.periodic == nullptr) return E_OUTOFMEMORY;
  }
  if (worker.GetEngine()->StopRequested()) return 1;
  return scans.periodic->Start();
}

void WorkerParts::EndWsRescan(ContextWorkerSync& worker) {
  WorkerScans& scans = worker.GetScans();
  IWSRescan* rescan = scans.periodic;
  if (rescan == nullptr) return;
  // The pointer is cleared first, so a later wake finds no rescan and a second end returns at
  // once.
  scans.periodic = nullptr;
  if (!worker.GetEngine()->StopRequested()) rescan->Stop();
  // The close request cuts the sleep short, 300 s by default. Stop goes before it so that the
  // woken thread finds the stop already asked for.
  rescan->RequestClose();
  rescan->Release();
}

HRESULT WorkerParts::WakeWsRescan(ContextWorkerSync& worker) {
  IWSRescan* rescan = worker.GetScans().periodic;
  if (rescan != nullptr && !worker.GetEngine()->StopRequested()) rescan->RequestWork();
  return 0;
}

HRESULT WorkerParts::CollectWalk(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch) {
  TextStore& walk = worker.GetScans().walk;
  if (walk.IsEmpty()) walk.Append(AnsiStr('*') + worker.GetRootPath());
  int todoCount = 0;
  int moveCount = 0;
  const HRESULT hr = SEntry::CollectModificationsFS(nullptr, worker.GetEngine(), batch, stores.db, stores.fs, walk,
                                                    nullptr, nullptr, nullptr, todoCount, moveCount);
  worker.AddToCounter(ContextWorkerSync::TODOS, todoCount);
  worker.AddToCounter(ContextWorkerSync::MOVES, moveCount);
  return hr;
}

HRESULT WorkerParts::ApplyModified(ContextWorkerSync& worker, const WorkerStores& stores) {
  return worker.ApplyModifiedEntries(stores);
}

}  // namespace Tyvo

namespace Tyvo {

// The periodic rescan calls this from its own thread, hence the lock. Wake follows once the block
// has released it, so the woken worker does not run into a lock still held here.
void ContextWorkerSync::TakeModifications(WSModifications& modifications) {
  {
    Hold hold(modificationLock_);
    modified_.Take(modifications);
  }
  Wake();
}

HRESULT ContextWorkerSync::ApplyModifiedEntries(const WorkerStores& stores) {
  int todoCount = 0;
  int moveCount = 0;
  const HRESULT hr = modified_.ProcessModified(engine_, stores.db, stores.fs, todoCount, moveCount);
  AddToCounter(TODOS, todoCount);
  AddToCounter(MOVES, moveCount);
  return hr;
}

}  // namespace Tyvo
