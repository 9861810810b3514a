// The to-do processing of one entry and the blocking that moves down to incomplete entries.
#include "clients/sync/filesystem/todo/todo.h"

#include <cstring>

#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/store/dbstore.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldFsChangedAt = 3, kFieldFsName = 4, kFieldFsFlags = 6, kFieldWsChangedAt = 12,
                   kFieldWsName = 13, kFieldWsFlags = 15, kFieldRed = 19, kFieldTodo = 20, kFieldNote = 23,
                   kFieldRedSeenAt = 29;
const uint64_t kRedFields =
    SEntry::FLDNUM2SET(kFieldRed) | SEntry::FLDNUM2SET(kFieldNote) | SEntry::FLDNUM2SET(kFieldRedSeenAt);
constexpr uint32_t kFolderWork = 0xE000E;

bool IsFolder(const SEntry& e) { return e.fstype == TYPE_FOLDER || e.wstype == TYPE_FOLDER; }
bool HasBothSides(const SEntry& e) { return e.HasFSSide() && e.HasWSSide(); }
bool IsVirtual(const SEntry& e) { return e.wsid.IsValid() && std::strchr(e.wsid.GetStr(), '$') != nullptr; }
bool SameBytes(const Blob& a, const Blob& b) {
  return a.GetSize() == b.GetSize() && (a.GetSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0);
}

// The parent by its id; found false when the store has none.
HRESULT ReadParent(ContextWorkerSync& worker, IDBStore* db, const SEntry& entry, SEntry& parent, bool& found) {
  EntrySelection selection;
  SelectByIdFS(worker.GetEngine(), db, FsSyncId(entry.fsidparent, entry.fsixparent), selection);
  found = SUCCEEDED(selection.result) && selection.HasEntries();
  if (found) parent = selection.Selected();
  return selection.result;
}

struct ChangeFlags {
  bool nameFS = false;
  bool metaFS = false;
  bool nameWS = false;
  bool metaWS = false;
  bool partial = false;
};

// The bits the run leaves in W's to-do.
void FollowUp(DBXOps& batch, SEntry& w, bool isRoot, const ChangeFlags& f, StepCounters& counters) {
  uint32_t value = 0;
  uint32_t merged = 0;
  if ((!f.nameFS && !f.nameWS && !f.metaFS && !f.metaWS && !f.partial) || isRoot) {
    value = 0;
  } else if (f.partial) {
    value = TODO_FS_UNPIN;
    merged = (f.nameFS ? uint32_t{TODO_FS_NAME} : 0u) | (f.nameWS ? uint32_t{TODO_WS_NAME} : 0u) |
             (f.metaFS ? uint32_t{TODO_FS_META} : 0u) | (f.metaWS ? uint32_t{TODO_WS_META} : 0u);
  } else if (f.metaWS) {
    value = TODO_WS_META;
    merged = f.metaFS ? uint32_t{TODO_FS_META} : 0u;
  } else if (f.metaFS) {
    value = TODO_FS_META;
  } else if (!f.nameWS) {
    value = TODO_FS_NAME;
  } else {
    value = TODO_WS_NAME;
    merged = f.nameFS ? uint32_t{TODO_FS_NAME} : 0u;
  }
  w.AssignBlueTodo(value, counters.todo);
  batch.RecordValue(kFieldTodo, value, w);
  for (uint32_t bit : {TODO_FS_NAME, TODO_FS_META, TODO_WS_NAME, TODO_WS_META}) {
    if ((merged & bit) == 0 || !w.MergeBlueTodo(bit, counters.todo)) continue;
    if (bit == TODO_WS_NAME || bit == TODO_WS_META)
      batch.RecordWsTodoBits(bit, w);
    else
      batch.RecordTodoBits(bit, w);
  }
}

// A run that ends without work: W's to-do goes, its red state is written.
HRESULT FinishWithoutWork(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& w, StepCounters& counters) {
  DBXOps batch(worker.GetEngine());
  FollowUp(batch, w, false, ChangeFlags(), counters);
  batch.RecordUpdate(w, kRedFields);
  const HRESULT hr = batch.Commit(stores.db, stores.fs);
  if (SUCCEEDED(hr)) counters.Flush(worker);
  return hr;
}

class ToDoRun {
 public:
  ToDoRun(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx)
      : worker_(worker), engine_(worker.GetEngine()), stores_(stores), tx_(tx) {}
  HRESULT Run(const SEntry& entry);

 private:
  HRESULT Process();
  HRESULT Fail(const char* step, HRESULT hr) {
    TraceDatabaseFailure(engine_, stores_.db, step);
    return hr;
  }
  HRESULT ReadChildren(EntryList& out) {
    EntrySelection stored;
    SelectChildrenFS(engine_, stores_.db, w_.GetFsSyncId(), stored);
    if (FAILED(stored.result)) return stored.result;
    out.Clear();
    for (const SEntry& child : stored.entries)
      if (!out.Add(child)) return E_OUTOFMEMORY;
    return S_OK;
  }

  ContextWorkerSync& worker_;
  ISyncSystem* engine_;
  const WorkerStores& stores_;
  MonTransaction* tx_;
  SEntry w_;
  StepCounters counters_;
  bool partial_ = false;
  bool ownToDo_ = false;
  bool virtualChild_ = false;
  // The workspace store reported the server as unreachable in this run: nothing more is listed.
  bool serverUnreachable_ = false;
};

HRESULT ToDoRun::Run(const SEntry& entry) {
  SEntry parent;
  bool found = false;
  HRESULT hr = S_OK;
  // A folder with work of its own and an entry without parent are their own dirty root; without both
  // sides they climb like the others, so that a new local folder is created by its parent's run.
  if (IsFolder(entry) && (entry.todo & kFolderWork) != 0) {
    w_ = entry;
    worker_.EntryLine(tx_, "to do", w_);
    ownToDo_ = true;
    if (HasBothSides(w_)) return Process();
  } else if (entry.fsidparent == 0) {
    w_ = entry;
    worker_.EntryLine(tx_, "dirty root", w_);
    if (HasBothSides(w_)) return Process();
  } else {
    hr = ReadParent(worker_, stores_.db, entry, parent, found);
    if (FAILED(hr)) {
      w_ = entry;
      worker_.EntryLine(tx_, "parent not found!", w_);
      return Fail("PROCESSING TODO ENTRY", hr);
    }
    if (!found) {
      w_ = entry;
      worker_.EntryLine(tx_, "parent not found!", w_);
    } else if (parent.red == RED_BLOCKING && !HasBothSides(parent) && !HasBothSides(entry)) {
      w_ = entry;
      worker_.EntryLine(tx_, "incomplete blocked parent", w_);
    } else {
      worker_.Plain("check every sibling as well");
      w_ = parent;
      worker_.EntryLine(tx_, "up to", w_);
    }
  }
  // Climbing to a folder with both sides.
  while (!HasBothSides(w_)) {
    worker_.Plain("complete parent required");
    if (w_.fsidparent == 0) {
      worker_.EntryLine(tx_, "incomplete root", w_);
      return FinishWithoutWork(worker_, stores_, w_, counters_);
    }
    hr = ReadParent(worker_, stores_.db, w_, parent, found);
    if (FAILED(hr) || !found) {
      worker_.EntryLine(tx_, "parent not found!", w_);
      return FinishWithoutWork(worker_, stores_, w_, counters_);
    }
    if (parent.red == RED_BLOCKING) {
      worker_.EntryLine(tx_, "blocked", parent);
      if (w_.red != RED_BLOCKING) {
        w_.AssignRed(RED_BLOCKING, parent.note, counters_.workable, counters_.blocked);
        worker_.Plain("propagated blocking downwards");
      }
      return FinishWithoutWork(worker_, stores_, w_, counters_);
    }
    w_ = parent;
    ownToDo_ = false;
    worker_.EntryLine(tx_, "up to", w_);
  }
  return Process();
}

HRESULT ToDoRun::Process() {
  uint32_t t = w_.todo;
  const bool isRoot = w_.fsid == worker_.GetRootId() || w_.fsidparent == 0;
  const uint32_t offline = engine_->GetOfflineState();
  // The folder's place on the disk.
  EntryPath path;
  path.rootIndex = worker_.GetRootId();
  HRESULT fsResult = S_OK;
  HRESULT serverResult = S_OK;
  TextList names;
  if (!isRoot) {
    path.start = FsSyncId(w_.fsidparent, w_.fsixparent);
    path.Resolve(engine_, stores_.db);
    if (FAILED(path.result)) return Fail("PROCESSING TODO ENTRY", path.result);
    for (const AnsiStr& name : path.names) names.Add(name);
  }
  AnsiStr folderPath;
  bool localMissing = false;
  fsResult = stores_.fs->ResolvePath(tx_, folderPath, names, w_, localMissing);
  engine_->ReportName(w_.wsname);
  if (tx_ != nullptr) tx_->Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, folderPath);

  // The pinning step.
  if (SUCCEEDED(fsResult) && !localMissing) {
    bool partial = false;
    const HRESULT hr = worker_.GetParts().PinningStep(worker_, stores_, tx_, folderPath, w_, ownToDo_, fsResult,
                                                      serverResult, partial);
    if (FAILED(hr)) return hr;
    partial_ = partial;
    t = w_.todo;
    if (serverResult == kServerUnreachable) serverUnreachable_ = true;
  }

  SEntry fsView = w_;
  SEntry wsView = w_;
  bool listingPending = false;
  ChangeFlags flags;
  flags.partial = partial_;
  bool localChanged = false;
  bool serverChanged = false;
  EntryList children;
  bool allRemoved = false;
  // The file-system refresh.
  if (SUCCEEDED(fsResult)) {
    HRESULT hr = ReadChildren(children);
    if (FAILED(hr)) return Fail("PROCESSING TODO ENTRY", hr);
    EntryList local;
    if (!localMissing) {
      bool skip = false;
      fsResult = stores_.fs->ListFolder(tx_, folderPath, fsView, local, skip);
    }
    flags.nameFS = (t & TODO_FS_NAME) != 0 || !fsView.fsname.IsEqual(w_.fsname);
    flags.metaFS = (t & TODO_FS_META) != 0 || !SameBytes(fsView.fsmeta1, w_.fsmeta1);
    localChanged = flags.nameFS || flags.metaFS || fsView.fschangedat != w_.fschangedat;
    allRemoved = w_.IsPurged() && local.GetCount() == 0;
    if (SUCCEEDED(fsResult) && !localMissing && !allRemoved) {
      virtualChild_ = children.GetCount() != 0 && IsVirtual(children[0]);
      DBXOps batch(engine_);
      hr = SEntry::CollectModificationsFS(tx_, engine_, batch, stores_.db, stores_.fs, folderPath, w_, children, local,
                                          nullptr, nullptr, nullptr, counters_.todo, counters_.move);
      if (SUCCEEDED(hr)) hr = batch.Commit(stores_.db, stores_.fs);
      if (FAILED(hr)) return Fail("PROCESSING TODO ENTRY", hr);
    }
  }
  // The workspace refresh.
  if (SUCCEEDED(fsResult) && SUCCEEDED(serverResult)) {
    HRESULT hr = ReadChildren(children);
    if (FAILED(hr)) return Fail("PROCESSING TODO ENTRY", hr);
    bool wanted = (t & (TODO_FS_NEW | TODO_WS_LOOK)) != 0;
    for (const SEntry& child : children) wanted = wanted || (child.todo & (TODO_FS_NEW | TODO_WS_LOOK)) != 0;
    const bool nuking = KroBase::IsNukingState(offline);
    // Asked for but not made while the server cannot be reached: the run cannot take it as done. (The
    // worker's passes are slowed in exactly these states, so the folder taken up again at each of
    // them costs one local listing per offline cycle.)
    listingPending = wanted && !nuking && KroBase::SawUnavailableWS(offline);
    EntryList server;
    bool listed = false;
    bool incomplete = false;
    if (offline == 0 && wanted && !serverUnreachable_) {
      bool unreachable = false;
      // Into the WS view: W keeps the stored values, which the comparisons below hold the listing's
      // against, and takes the listing's only where they are adopted.
      serverResult = stores_.ws->ListChildren(tx_, wsView, server, unreachable, incomplete);
      // The empty list of a server that could not be reached is not the server's state: compared
      // with it, every child would count as gone on the server and be removed locally.
      if (unreachable) {
        serverUnreachable_ = true;
        server.Clear();
        if (SUCCEEDED(serverResult)) serverResult = kServerUnreachable;
      }
      if (server.GetCount() != 0) virtualChild_ = IsVirtual(server[0]);
      listed = true;
    }
    if (listed || nuking) {
      const bool dollar = IsVirtual(w_);
      flags.nameWS = (t & TODO_WS_NAME) != 0 || (!wsView.wsname.IsEqual(w_.wsname) && !dollar);
      flags.metaWS = (t & TODO_WS_META) != 0 || (!wsView.wsmeta1.IsEqual(w_.wsmeta1) && !dollar);
      serverChanged = flags.nameWS || flags.metaWS || (wsView.wschangedat != w_.wschangedat && !dollar);
      if (SUCCEEDED(serverResult) && !incomplete && !w_.IsPurged()) {
        DBXOps batch(engine_);
        hr = SEntry::CollectModificationsWS(tx_, engine_, batch, stores_.db, w_, children, server, counters_.todo,
                                            counters_.move);
        if (SUCCEEDED(hr)) hr = batch.Commit(stores_.db, stores_.fs);
        if (FAILED(hr)) return Fail("PROCESSING TODO ENTRY", hr);
      }
    }
  }
  HRESULT hr = ReadChildren(children);
  if (FAILED(hr)) return Fail("PROCESSING TODO ENTRY", hr);
  DBXOps batch(engine_);
  const uint32_t fsFlags = w_.fsflags;
  const uint32_t wsFlags = w_.wsflags;
  const int32_t red = w_.red;
  const AnsiStr note = w_.note;
  bool creationFailed = false;
  bool deferCreations = false;
  const bool restricted = w_.IsReadonlyWS();
  // A run whose local or server side failed writes only W's red state: its to-do stays in the store,
  // so that the pass that takes up its error again (the red pass, after an outage once its blocking
  // error is unseen) finds the work still to do.
  const bool failed = FAILED(fsResult) || FAILED(serverResult);
  if (failed) {
    if (FAILED(fsResult)) w_.AssignRed(stores_.fs, counters_.workable, counters_.blocked);
    if (FAILED(serverResult)) w_.AssignRed(stores_.ws, counters_.workable, counters_.blocked);
    batch.RecordUpdate(w_, kRedFields);
  } else {
    // The children with both sides, then the server's new ones, then the local-only ones.
    bool idMapDirty = false;
    for (SEntry& child : children) {
      if (!HasBothSides(child)) continue;
      bool nameChanged = false;
      hr = ApplyChanges(worker_, stores_, tx_, folderPath, w_, child, restricted, batch, counters_, nameChanged);
      if (FAILED(hr)) break;
      idMapDirty = idMapDirty || nameChanged;
    }
    bool interrupted = false;
    bool documentCreated = false;
    unsigned created = 0;
    if (SUCCEEDED(hr))
      hr = CreateLocally(worker_, stores_, tx_, folderPath, w_, children, restricted, batch, counters_, interrupted,
                         documentCreated, created);
    if (FAILED(hr)) creationFailed = true;
    // A touch stopped the creation: the folder comes again for the children still missing.
    deferCreations = interrupted;
    for (unsigned i = 0; i < children.GetCount() && SUCCEEDED(hr); ++i) {
      SEntry& child = children[i];
      if (!child.HasFSSide() || child.HasWSSide()) continue;
      if (!deferCreations && worker_.GetEvents().HasLastTouched()) deferCreations = true;
      if (deferCreations) break;
      DBXOps own(engine_);
      bool made = false;
      bool skip = false;
      hr = CreateOnServer(worker_, stores_, tx_, folderPath, w_, child, restricted, own, counters_, made, skip);
      if (SUCCEEDED(hr)) hr = own.Commit(stores_.db, stores_.fs);
      if (FAILED(hr)) creationFailed = true;
      if (made) ++created;
    }
    if (created != 0 && w_.IsPurged()) w_.SetUnfirm();
    hr = S_OK;
    // The id map.
    const char* mapText = nullptr;
    bool writeMap = false;
    if (wsView.IsIdMapRequired()) {
      if (!w_.IsIdMapRequired()) {
        mapText = "idmap required";
        w_.RequireIdMapWS(true);
      } else if (!w_.HasIdMap()) {
        mapText = "idmap pending";
      } else if (!fsView.HasIdMap()) {
        mapText = "idmap missing";
      } else if (idMapDirty) {
        mapText = "idmap dirty";
      }
      writeMap = mapText != nullptr;
    } else {
      if (w_.IsIdMapRequired()) {
        mapText = "idmap no longer required";
        w_.RequireIdMapWS(false);
      } else if (w_.HasIdMap()) {
        mapText = "idmap cleanup pending";
      } else if (fsView.HasIdMap()) {
        mapText = "idmap misplaced";
      }
      writeMap = mapText != nullptr || idMapDirty;
    }
    if (mapText != nullptr) worker_.Plain(mapText);
    if (writeMap && !localMissing) {
      bool missing = false;
      fsResult = stores_.fs->ApplyIdMap(tx_, folderPath, w_, children, missing);
    }
    if (FAILED(fsResult))
      w_.AssignRed(stores_.fs, counters_.workable, counters_.blocked);
    else
      w_.AssignRed0(counters_.workable, counters_.blocked);
  }
  if (!failed) {
    // Adopting the views.
    if (localChanged) {
      w_.fsname = fsView.fsname;
      w_.fschangedat = fsView.fschangedat;
    }
    if (serverChanged) {
      w_.wsname = wsView.wsname;
      w_.wschangedat = wsView.wschangedat;
    }
    if (w_.fsflags != fsFlags || w_.wsflags != wsFlags || w_.red != red || !w_.note.IsEqual(note) || localChanged ||
        serverChanged) {
      batch.RecordUpdate(w_, SEntry::FLDNUM2SET(kFieldFsChangedAt) | SEntry::FLDNUM2SET(kFieldFsName) |
                                 SEntry::FLDNUM2SET(kFieldFsFlags) | SEntry::FLDNUM2SET(kFieldWsChangedAt) |
                                 SEntry::FLDNUM2SET(kFieldWsName) | SEntry::FLDNUM2SET(kFieldWsFlags) | kRedFields);
    }
    FollowUp(batch, w_, isRoot, flags, counters_);
    if (deferCreations && w_.MergeBlueTodo(TODO_FS_NEW, counters_.todo)) batch.RecordTodoBits(TODO_FS_NEW, w_);
    // The server's side of W was not looked at: the bits that ask for it stay for a run once online.
    for (uint32_t bit : {TODO_FS_NEW, TODO_WS_LOOK}) {
      if (!listingPending || (t & bit) == 0 || !w_.MergeBlueTodo(bit, counters_.todo)) continue;
      if (bit == TODO_WS_LOOK)
        batch.RecordWsTodoBits(bit, w_);
      else
        batch.RecordTodoBits(bit, w_);
    }
  }
  hr = batch.Commit(stores_.db, stores_.fs);
  if (SUCCEEDED(hr)) counters_.Flush(worker_);
  if (SUCCEEDED(hr) && SUCCEEDED(fsResult) && SUCCEEDED(serverResult) && !localMissing) {
    bool missing = false;
    stores_.fs->SetFolderState(tx_, folderPath, w_, allRemoved, missing);
  }
  if (creationFailed) TraceDatabaseFailure(engine_, stores_.db, "PROCESSING CREATION");
  if (FAILED(hr)) TraceDatabaseFailure(engine_, stores_.db, "PROCESSING TODO ENTRY");
  return hr;
}

}  // namespace

HRESULT ProcessToDoEntry(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                         const SEntry& entry) {
  ToDoRun run(worker, stores, tx);
  return run.Run(entry);
}

HRESULT WorkerParts::ProcessToDo(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                 SEntry& entry) {
  return ProcessToDoEntry(worker, stores, tx, entry);
}

HRESULT WorkerParts::ProcessRootTodo(ContextWorkerSync& worker, const WorkerStores& stores, const SEntry& root) {
  MonTransaction tx(worker.GetMonitoringApplication(), worker.GetEngine()->GetWsContext(), nullptr);
  return ProcessToDoEntry(worker, stores, &tx, root);
}

}  // namespace Tyvo
