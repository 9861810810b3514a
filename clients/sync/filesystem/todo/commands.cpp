// The user's commands on paths and the pinning step of a folder's to-do processing.
#include "clients/sync/filesystem/todo/commands.h"

#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldFsFlags = 6, kFieldRed = 19, kFieldTodo = 20, kFieldNote = 23, kFieldRedSeenAt = 29;
const uint64_t kFlagsAndRed = SEntry::FLDNUM2SET(kFieldFsFlags) | SEntry::FLDNUM2SET(kFieldRed) |
                              SEntry::FLDNUM2SET(kFieldNote) | SEntry::FLDNUM2SET(kFieldRedSeenAt);

// The entry of a local path; false (nothing written) when the store cannot say or has none.
bool FindEntry(ContextWorkerSync& worker, const WorkerStores& stores, const AnsiStr& path, SEntry& entry) {
  FsSyncId id;
  if (FAILED(stores.fs->GetFolderId(path, id))) return false;
  EntrySelection found;
  SelectByIdFS(worker.GetEngine(), stores.db, id, found);
  if (FAILED(found.result) || !found.HasEntries()) return false;
  entry = found.Selected();
  return true;
}

bool IsCompleteFolder(const SEntry& e) { return e.fstype == TYPE_FOLDER && e.HasFSSide() && e.HasWSSide(); }

// The to-do becomes exactly value, recorded in the batch's reset lists for it.
void ResetTodo(ContextWorkerSync& worker, DBXOps& batch, SEntry& entry, uint32_t value) {
  int todo = 0;
  entry.AssignBlueTodo(value, todo);
  batch.RecordValue(kFieldTodo, value, entry);
  worker.AddToCounter(ContextWorkerSync::TODOS, todo);
}

void ClearRed(ContextWorkerSync& worker, SEntry& entry) {
  int workable = 0;
  int blocked = 0;
  entry.AssignRed0(workable, blocked);
  worker.AddToCounter(ContextWorkerSync::WORKABLE_RED, workable);
  worker.AddToCounter(ContextWorkerSync::BLOCKED_RED, blocked);
}

enum CommandSet { TOUCHED, PINNED, UNPINNED };

HRESULT RunCommands(ContextWorkerSync& worker, const WorkerStores& stores, CommandSet set) {
  WorkerEvents& events = worker.GetEvents();
  TextList paths;
  const bool taken = set == TOUCHED  ? events.TakeTouched(paths)
                     : set == PINNED ? events.TakePinned(paths)
                                     : events.TakeUnpinned(paths);
  if (!taken || paths.GetCount() == 0) return S_FALSE;
  ISyncSystem* engine = worker.GetEngine();
  MonTransaction tx(engine->GetMonitoringApplication(), engine->GetWsContext(), nullptr);
  DBXOps batch(engine);
  for (const AnsiStr& path : paths) {
    if (set == TOUCHED)
      TouchPath(worker, stores, &tx, path, batch, nullptr);
    else if (set == PINNED)
      PinPath(worker, stores, &tx, path, batch);
    else
      UnpinPath(worker, stores, &tx, path, batch);
  }
  const HRESULT hr = batch.Commit(stores.db, stores.fs);
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine, stores.db,
                         set == TOUCHED  ? "PROCESSING TOUCH EVENTS"
                         : set == PINNED ? "PROCESSING PIN COMMANDS"
                                         : "PROCESSING UNPIN COMMANDS");
    // What the lost batch held is asked for again when the worker runs next.
    if (set == TOUCHED)
      events.PutBackTouched(paths);
    else if (set == PINNED)
      events.PutBackPinned(paths);
    else
      events.PutBackUnpinned(paths);
  }
  return hr;
}

}  // namespace

bool TouchPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& path,
               DBXOps& batch, SEntry* out) {
  SEntry entry;
  if (!FindEntry(worker, stores, path, entry)) return false;
  if (entry.move != 0) {
    worker.EntryResult(entry, "touch ignored (structure change pending)", true);
    return false;
  }
  if ((entry.todo & TODO_FS_NAME) != 0) {
    worker.EntryResult(entry, "touch ignored (name change pending)", true);
    return false;
  }
  worker.EntryLine(tx, "TOUCHED", entry);
  int todo = 0;
  if (entry.MergeBlueTodo(TODO_FS_NEW, todo)) batch.RecordTodoBits(TODO_FS_NEW, entry);
  worker.AddToCounter(ContextWorkerSync::TODOS, todo);
  if (entry.IsPurged()) {
    entry.SetUnfirm();
    batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFieldFsFlags));
  }
  if (out != nullptr) {
    *out = entry;
    worker.EntryResult(entry, "touch preferred", true);
  }
  return true;
}

bool PinPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& path,
             DBXOps& batch) {
  SEntry entry;
  if (!FindEntry(worker, stores, path, entry)) return false;
  if (entry.fsid == worker.GetRootId()) return false;
  if (!IsCompleteFolder(entry)) {
    worker.EntryResult(entry, "pin ignored (not a complete folder)", true);
    return false;
  }
  worker.EntryLine(tx, "PINNED", entry);
  ResetTodo(worker, batch, entry, TODO_FS_PIN);
  return true;
}

bool UnpinPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& path,
               DBXOps& batch) {
  SEntry entry;
  if (!FindEntry(worker, stores, path, entry)) return false;
  if (!IsCompleteFolder(entry)) {
    worker.EntryResult(entry, "un-pin ignored (not a complete folder)", true);
    return false;
  }
  worker.EntryLine(tx, "UNPINNED", entry);
  if ((entry.todo & TODO_FS_UNPIN) != 0 || entry.fsid == worker.GetRootId()) {
    if ((entry.todo & TODO_FS_UNPIN) == 0) ResetTodo(worker, batch, entry, TODO_FS_UNPIN);
    entry.SetRescueMode(true);
    ClearRed(worker, entry);
    batch.RecordUpdate(entry, kFlagsAndRed);
  } else {
    ResetTodo(worker, batch, entry, TODO_FS_UNPIN);
    entry.SetRescueMode(false);
    batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFieldFsFlags));
  }
  return true;
}

HRESULT WorkerParts::TouchEvents(ContextWorkerSync& worker, const WorkerStores& stores) {
  return RunCommands(worker, stores, TOUCHED);
}

HRESULT WorkerParts::PinCommands(ContextWorkerSync& worker, const WorkerStores& stores) {
  return RunCommands(worker, stores, PINNED);
}

HRESULT WorkerParts::UnpinCommands(ContextWorkerSync& worker, const WorkerStores& stores) {
  return RunCommands(worker, stores, UNPINNED);
}

bool WorkerParts::TouchPath(ContextWorkerSync& worker, const WorkerStores& stores, const AnsiStr& path, DBXOps& batch,
                            SEntry& entry) {
  return Tyvo::TouchPath(worker, stores, nullptr, path, batch, &entry);
}

HRESULT WorkerParts::PinningStep(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                 const AnsiStr& folderPath, SEntry& e, bool ownToDo, HRESULT& fsResult,
                                 HRESULT& serverResult, bool& partial) {
  ISyncSystem* engine = worker.GetEngine();
  partial = false;
  const uint32_t t = e.todo;
  const uint32_t f0 = e.fsflags;
  const bool included = InPinList(worker, e.wsid);
  const bool excluded = InExclusionList(worker, e.wsid);
  const bool toServerPin = (t & TODO_FS_PIN) != 0 && !e.IsPinned() && !included;
  const bool toServerUnpin = (t & TODO_FS_UNPIN) != 0 && e.IsPinned() && !excluded;
  const uint32_t offlineState = engine->GetOfflineState();
  const bool wsAway = KroBase::SawUnavailableWS(offlineState);
  const bool offline = (toServerPin || toServerUnpin) && wsAway;
  if ((t & TODO_FS_PIN) != 0 || ((t & TODO_WS_PIN) != 0 && included))
    e.SetPinningRoot(true);
  else if ((t & TODO_FS_UNPIN) != 0 || ((t & TODO_WS_UNPIN) != 0 && excluded))
    e.SetPinningRoot(false);
  if (ownToDo && (t & TODO_FS_NEW) != 0 && !e.IsPinned() && !wsAway) e.SetUnfirm();
  serverResult = S_FALSE;
  if (!offline) {
    bool missing = false;
    if (SUCCEEDED(fsResult) && (t & (TODO_FS_UNPIN | TODO_WS_UNPIN)) != 0)
      fsResult = stores.fs->SetPinState(tx, folderPath, e, false, missing);
    if (SUCCEEDED(fsResult) && (toServerPin || toServerUnpin)) {
      bool unreachable = false;
      serverResult = stores.ws->SetOffline(tx, e, toServerPin, unreachable);
      // The server was not told: the pinning is not taken as done.
      if (unreachable && SUCCEEDED(serverResult)) serverResult = kServerUnreachable;
    }
    if (SUCCEEDED(fsResult) && SUCCEEDED(serverResult) && (t & (TODO_FS_PIN | TODO_WS_PIN)) != 0)
      fsResult = stores.fs->SetPinState(tx, folderPath, e, true, missing);
    if ((t & TODO_FS_UNPIN) != 0) {
      engine->DisableStateTree(stores.db);
      Vector<FsSyncId, 200> below;
      Vector<FsSyncId, 200> cancelled;
      worker.GetTransfers().CancelDownloadsBelow(worker, tx, stores.db, e, below, &cancelled);
      worker.GetTransfers().CancelUploadsBelow(worker, tx, stores.db, e, below, true, &cancelled);
      bool allRemoved = false;
      const HRESULT removed = RemoveContent(worker, stores, tx, cancelled, folderPath, e, true, allRemoved);
      if (SUCCEEDED(removed)) {
        if (allRemoved) e.SetRescueMode(false);
        partial = !allRemoved;
        if (SUCCEEDED(fsResult) && SUCCEEDED(serverResult)) e.SetPurged();
      }
      engine->RebuildStateTree(stores.db, stores.fs);
    }
    if (SUCCEEDED(fsResult) && SUCCEEDED(serverResult)) {
      if ((t & (TODO_FS_PIN | TODO_WS_PIN)) != 0)
        e.SetPinned();
      else if ((t & TODO_WS_UNPIN) != 0 && !e.IsPurged())
        e.SetUnfirm();
    }
  }
  HRESULT hr = 1;
  if (e.fsflags != f0) {
    DBXOps batch(engine);
    batch.RecordUpdate(e, SEntry::FLDNUM2SET(kFieldFsFlags));
    if (e.IsPinned()) {
      EntrySelection places;
      SelectByWsid(engine, stores.db, e.wsid, places);
      bool stopped = false;
      int todo = 0;
      for (SEntry& place : places.entries) {
        if (place.GetFsSyncId().Matches(e.GetFsSyncId()) || !place.IsPinned()) continue;
        if ((t & TODO_FS_PIN) == 0) {
          e.SetUnfirm();
          stopped = true;
          break;
        }
        if (place.MergeBlueTodo(TODO_WS_UNPIN, todo)) batch.RecordTodoBits(TODO_WS_UNPIN, place);
      }
      if (!stopped && e.MergeBlueTodo(TODO_WS_LOOK, todo)) batch.RecordWsTodoBits(TODO_WS_LOOK, e);
      worker.AddToCounter(ContextWorkerSync::TODOS, todo);
    }
    hr = batch.Commit(stores.db, stores.fs);
  }
  if (!offline && SUCCEEDED(serverResult)) ChangeFromUser(worker, stores, tx, toServerPin, toServerUnpin, e.wsid);
  return hr;
}

void PinOnCopy(ContextWorkerSync& worker, DBXOps& batch, SEntry& folder, StepCounters& counters) {
  ISyncSystem* engine = worker.GetEngine();
  if (folder.fstype != TYPE_FOLDER && folder.wstype != TYPE_FOLDER) return;
  if (engine->StopRequested()) return;
  if (engine->IsUserRoot()) {
    folder.SetPurged();
    batch.RecordUpdate(folder, SEntry::FLDNUM2SET(kFieldFsFlags));
    worker.EntryLine(nullptr, "COPY ~pin", folder);
  } else {
    if (folder.MergeBlueTodo(TODO_WS_LOOK, counters.todo)) batch.RecordWsTodoBits(TODO_WS_LOOK, folder);
    if (folder.MergeBlueTodo(TODO_WS_PIN, counters.todo)) batch.RecordTodoBits(TODO_WS_PIN, folder);
    worker.EntryLine(nullptr, "COPY +pin", folder);
  }
}

void PinOnMove(ContextWorkerSync& worker, DBXOps& batch, SEntry& folder, const SEntry& parent, StepCounters& counters) {
  ISyncSystem* engine = worker.GetEngine();
  if (engine->StopRequested() || !engine->IsUserRoot()) return;
  WorkerParts& parts = worker.GetParts();
  const bool unpinNeeded = folder.IsPinned() && !parent.IsPinned() && !parts.InPinList(worker, folder.wsid);
  const bool pinNeeded = !folder.IsPinned() && parent.IsPinned() && !parts.InExclusionList(worker, folder.wsid);
  if (unpinNeeded && folder.MergeBlueTodo(TODO_WS_UNPIN, counters.todo)) batch.RecordTodoBits(TODO_WS_UNPIN, folder);
  if (pinNeeded && folder.MergeBlueTodo(TODO_WS_PIN, counters.todo)) batch.RecordTodoBits(TODO_WS_PIN, folder);
  if (unpinNeeded || pinNeeded) worker.EntryLine(nullptr, unpinNeeded ? "MOVE ~pin" : "MOVE +pin", folder);
}

}  // namespace Tyvo
