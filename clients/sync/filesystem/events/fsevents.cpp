// The worker's file-system event step and the start and stop of its root watcher.
#include <cstdio>
#include <new>

#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/events/rootwatcher.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "plat/error.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldFlags = 6;

// Must run right after the failed call, before anything else can overwrite the last error. A zero
// error becomes E_FAIL, so a failure is never answered as success; error 2 gives 0x80070002.
HRESULT LastSystemError() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// One event folder: its entry is compared again unless a move of it is pending.
HRESULT ProcessFolder(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction& tx, const AnsiStr& path,
                      int& todoCount, int& moveCount) {
  ISyncSystem* engine = worker.GetEngine();
  FsSyncId id;
  // 1 is a success code: a folder whose id can't be read is passed over and the caller's loop goes
  // on, while a failed store query ends it.
  if (FAILED(stores.fs->GetFolderId(path, id))) return 1;
  EntrySelection found;
  SelectByIdFS(engine, stores.db, id, found);
  if (FAILED(found.result)) return found.result;
  if (!found.HasEntries() || found.Selected().move != 0) return 1;
  SEntry folder = found.Selected();
  DBXOps ops(engine);
  worker.EntryLine(&tx, "EVENT", folder);
  EntryList listed;
  bool skip = false;
  // Stays 1 when the listing fails or asks to skip, so such a folder does not stop the others.
  HRESULT hr = 1;
  if (SUCCEEDED(stores.fs->ListFolder(&tx, path, folder, listed, skip)) && !skip) {
    // A purged folder that has children on disk is made unfirm first, which lets it through the
    // next check. A purged folder with an empty listing stays purged and is not compared.
    if (listed.GetCount() != 0 && folder.IsPurged()) {
      folder.SetUnfirm();
      ops.RecordUpdate(folder, SEntry::FLDNUM2SET(kFieldFlags));
    }
    if (!folder.IsPurged()) {
      EntrySelection stored;
      SelectChildrenFS(engine, stores.db, folder.GetFsSyncId(), stored);
      hr = stored.result;
      if (SUCCEEDED(hr))
        hr = SEntry::CollectModificationsFS(&tx, engine, ops, stores.db, stores.fs, path, folder, stored.entries, listed,
                                            nullptr, nullptr, nullptr, todoCount, moveCount);
    }
  }
  // The recorded operations reach the store only here, so a failed comparison leaves this folder's
  // changes uncommitted, the flag update included.
  if (SUCCEEDED(hr)) hr = ops.Commit(stores.db, stores.fs);
  return hr;
}

}  // namespace

HRESULT ProcessFileSystemEvents(ContextWorkerSync& worker, const WorkerStores& stores) {
  TextList folders;
  // TakeDue refuses until the events have been silent for two seconds, and a successful take
  // empties the set. 1 tells the caller that nothing was done.
  if (!worker.GetEvents().TakeDue(folders) || folders.GetCount() == 0) return 1;
  ISyncSystem* engine = worker.GetEngine();
  MonTransaction tx(engine->GetMonitoringApplication(), engine->GetWsContext(), nullptr);
  char text[48];
  std::snprintf(text, sizeof text, "event root count = %u", folders.GetCount());
  tx.Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, AnsiStr(text));
  HRESULT hr = 1;
  int todoCount = 0;
  int moveCount = 0;
  for (const AnsiStr& folder : folders) {
    hr = ProcessFolder(worker, stores, tx, folder, todoCount, moveCount);
    if (FAILED(hr)) break;
  }
  // Reached after a failure too, so what was counted up to the break is still added.
  worker.AddToCounter(ContextWorkerSync::TODOS, todoCount);
  worker.AddToCounter(ContextWorkerSync::MOVES, moveCount);
  if (FAILED(hr)) TraceDatabaseFailure(engine, stores.db, "PROCESSING FILE SYSTEM EVENTS");
  return hr;
}

void StopRootWatcher(ContextWorkerSync& worker) {
  RootDirectoryWatcher* watcher = worker.GetEvents().watcher;
  if (watcher == nullptr) return;
  worker.GetEvents().watcher = nullptr;
  worker.Phase("<<WATCH<<");
  if (!watcher->Exit()) {
    worker.GetEngine()->SHInformation(AnsiStr("|work| unable to terminate root watcher: ") +
                                      KroBase::GetCleanErrorMessage(LastSystemError(), '.'));
  }
  delete watcher;
}

// Stopping comes first, so a restart never leaves two watchers, and a root that has become an
// object root loses its old one.
HRESULT StartRootWatcher(ContextWorkerSync& worker, const AnsiStr& rootPath) {
  StopRootWatcher(worker);
  ISyncSystem* engine = worker.GetEngine();
  if (engine->StopRequested() || engine->IsObjectRoot()) return 0;
  // Allocating apart from constructing lets a null be answered before the constructor runs.
  void* place = RootDirectoryWatcher::operator new(sizeof(RootDirectoryWatcher));
  if (place == nullptr) return E_OUTOFMEMORY;
  auto* watcher = new (place) RootDirectoryWatcher(rootPath, &worker, KroBase::GetIdMapTail(),
                                                   KroBase::GetPinnedTail(), KroBase::GetPendingTail(true));
  worker.Phase(">>WATCH>>");
  if (!watcher->Init()) {
    // Read before the logging and the delete, which may change the last error.
    const HRESULT hr = LastSystemError();
    engine->SHInformation(AnsiStr("|work| unable to initialize root watcher: ") +
                          KroBase::GetCleanErrorMessage(hr, '.'));
    delete watcher;
    return hr;
  }
  // Published only after Init succeeded; from here StopRootWatcher is what deletes it.
  worker.GetEvents().watcher = watcher;
  return S_OK;
}

HRESULT WorkerParts::FsEvents(ContextWorkerSync& worker, const WorkerStores& stores) {
  return ProcessFileSystemEvents(worker, stores);
}

// S_OK equals 0, so the result alone does not tell a started watcher from none; the events'
// watcher pointer does.
HRESULT WorkerParts::RestartWatcher(ContextWorkerSync& worker, const AnsiStr& rootPath) {
  return StartRootWatcher(worker, rootPath);
}

// Does nothing when no watcher is set, so it may be called repeatedly.
void WorkerParts::StopWatcher(ContextWorkerSync& worker) { StopRootWatcher(worker); }

}  // namespace Tyvo
