// The moves: a local move or deletion is carried out on the server, a server move or deletion on
// the local disk, and entries whose item is gone on every side leave the store.
#include <cstring>

#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/move/moves.h"
#include "clients/sync/filesystem/move/records.h"
#include "clients/sync/filesystem/todo/commands.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldFsName = 4, kFieldFsFlags = 6, kFieldFsidTarget = 9, kFieldFsidParent = 10, kFieldRed = 19,
                   kFieldNote = 23, kFieldFsixTarget = 24, kFieldFsixParent = 25,
                   kFieldRedSeenAt = 29;
// The red code, its note and the time it was seen are one state, so they are compared and written
// together.
const uint64_t kRedFields =
    SEntry::FLDNUM2SET(kFieldRed) | SEntry::FLDNUM2SET(kFieldNote) | SEntry::FLDNUM2SET(kFieldRedSeenAt);
// A damaged chain of parents in the store must not make the forgetting of a subtree endless.
constexpr unsigned kForgetDepth = 256;
constexpr uint32_t kGoneBoth = MOVE_FS_GONE | MOVE_WS_GONE;

// A dollar sign in the WSID marks a virtual item. ProcessMove refuses to move such an item to a
// foreign folder or to remove it on the server.
bool IsVirtual(const AnsiStr& wsid) { return std::strchr(wsid.GetStr(), '$') != nullptr; }

// The WSID extends the folder's whole WSID by a dollar sign: the place it was made for.
bool ExtendsWsid(const AnsiStr& wsid, const AnsiStr& folderWsid) {
  // With the folder AB, the WSID AB$1 fits and ABC$1 does not, as the character after the two
  // equal ones is C. Equal beginnings ensure that this position is still within the string or its
  // end. An empty folder WSID is ruled out, as it would fit anything that starts with a dollar
  // sign.
  const size_t length = std::strlen(folderWsid.GetStr());
  return length != 0 && std::strncmp(wsid.GetStr(), folderWsid.GetStr(), length) == 0 && wsid.GetStr()[length] == '$';
}

bool IsFolderAnySide(const SEntry& e) { return e.fstype == TYPE_FOLDER || e.wstype == TYPE_FOLDER; }

// Drops an entry and everything below it, children first. All deletions go into the caller's
// batch, so a failure halfway leaves the store unchanged as long as the caller does not commit,
// which ProcessMove does not.
HRESULT Forget(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch, SEntry& e, bool& forgotten,
               StepCounters& counters, unsigned depth) {
  forgotten = false;
  // Children refer to the local id of their folder. A row without one has none to look for, and it
  // is dropped by its folder and WSID instead.
  if (!e.HasFSSide()) {
    stores.fs->NoteDropped(e);
    DropByWsKey(batch, e, counters);
    forgotten = true;
    return S_OK;
  }
  if (IsFolderAnySide(e) && depth < kForgetDepth) {
    EntrySelection children;
    SelectChildrenFS(worker.GetEngine(), stores.db, e.GetFsSyncId(), children);
    if (FAILED(children.result)) return children.result;
    for (SEntry& child : children.entries) {
      // A row that names itself as its parent would turn up among its own children and be visited
      // again until the depth limit ends it.
      if (child.HasFSSide() && child.GetFsSyncId().Matches(e.GetFsSyncId())) continue;
      bool gone = false;
      const HRESULT hr = Forget(worker, stores, batch, child, gone, counters, depth + 1);
      if (FAILED(hr)) return hr;
    }
  }
  stores.fs->NoteDropped(e);
  DropById(batch, e, counters);
  forgotten = true;
  return S_OK;
}

// "F>>>>" on the parent, so that the dropped item is made again.
void RecreateIn(DBXOps& batch, SEntry& parent, StepCounters& counters) {
  if (parent.MergeBlueTodo(TODO_FS_NEW, counters.todo)) batch.RecordTodoBits(TODO_FS_NEW, parent);
}

}  // namespace

// Resolves a folder to its local path and refreshes the folder through ResolvePath. A folder that
// is not there is no error: the result is a success with missing set, so callers have to check
// both.
HRESULT FolderPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, SEntry& folder,
                   AnsiStr& path, bool& missing) {
  missing = false;
  TextList names;
  const bool isRoot = folder.fsid == worker.GetRootId() || folder.fsidparent == 0;
  if (!isRoot) {
    EntryPath chain;
    chain.rootIndex = worker.GetRootId();
    // The chain starts at the parent, and the names in it are those above the folder; the folder
    // itself goes to ResolvePath as an entry of its own. The root has nothing above it and gets an
    // empty list.
    chain.start = FsSyncId(folder.fsidparent, folder.fsixparent);
    chain.Resolve(worker.GetEngine(), stores.db);
    if (FAILED(chain.result)) return chain.result;
    // A chain that is too deep has lost its upper names. The rest would make a path to some other
    // place, so it is treated like a missing link.
    if (chain.notFound || chain.tooDeep) {
      missing = true;
      return S_OK;
    }
    for (const AnsiStr& name : chain.names)
      if (!names.Add(name)) return E_OUTOFMEMORY;
  }
  return stores.fs->ResolvePath(tx, path, names, folder, missing);
}

// Enters an item in the folder's id map or, with remove, takes it out. A failure of the map is put
// on the folder as a red state and not returned: what the caller gets is S_FALSE or the result of
// storing that state, so the move goes on.
HRESULT UpdateIdMap(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                    const AnsiStr& folderPath, SEntry& folder, const SEntry& entry, bool remove) {
  const uint32_t flags = folder.fsflags;
  const int32_t red = folder.red;
  const AnsiStr note = folder.note;
  bool missing = false;
  const HRESULT mapped = stores.fs->MapMovedItem(tx, folderPath, folder, entry, remove, missing);
  StepCounters counters;
  // A missing folder neither turns red nor loses a red it has; a success clears an old red.
  if (FAILED(mapped) && !missing)
    folder.AssignRed(stores.fs, counters.workable, counters.blocked);
  else if (SUCCEEDED(mapped) && folder.red != 0)
    folder.AssignRed0(counters.workable, counters.blocked);
  const bool redChanged = folder.red != red || folder.note != note;
  if (!redChanged && folder.fsflags == flags) return SUCCEEDED(mapped) ? mapped : S_FALSE;
  // The folder's row has a batch of its own that is committed here, since the batch of the move
  // may be given up later while the map on the disk has already changed.
  DBXOps batch(worker.GetEngine());
  uint64_t set = redChanged ? kRedFields : 0;
  if (folder.fsflags != flags) set |= SEntry::FLDNUM2SET(kFieldFsFlags);
  batch.RecordUpdate(folder, set);
  const HRESULT hr = batch.Commit(stores.db, stores.fs);
  if (SUCCEEDED(hr)) counters.Flush(worker);
  return hr;
}

HRESULT ForgetEntry(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch, SEntry& entry,
                    bool& forgotten, StepCounters& counters) {
  return Forget(worker, stores, batch, entry, forgotten, counters, 0);
}

// Brings the row into line with the outcome of a move. With moved the target becomes the parent,
// without it the entry stays where it was, and in both cases the target and a red are cleared. The
// move mark of a row with a local side is left for the caller to clear.
HRESULT FinishMove(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, DBXOps& batch,
                   SEntry& e, const SEntry& target, bool moved, StepCounters& counters) {
  // Keeps the old folder, by which a row without a local side has to be found and deleted at the
  // end.
  const SEntry before = e;
  if (moved) {
    if (target.HasFSSide() && target.HasWSSide() && e.fstype == TYPE_FOLDER && e.HasFSSide() && e.HasWSSide()) {
      if (!e.HasPinningDefinition()) {
        // The folder lies in the target now: the store reports its local pinning from there.
        SEntry there = e;
        // The path is resolved for a copy that already lies in the target, while e keeps its old
        // parent until the steps that need it are done.
        there.fsidparent = e.fsidtarget;
        there.fsixparent = e.fsixtarget;
        AnsiStr path;
        bool missing = false;
        // A path that cannot be resolved just leaves the flags as they were. Otherwise the bits
        // 0x700 are taken over from the refreshed copy and all other flags stay.
        if (SUCCEEDED(FolderPath(worker, stores, tx, there, path, missing)) && !missing)
          e.fsflags = (e.fsflags & ~0x700u) | (there.fsflags & 0x700u);
      }
      PinOnMove(worker, batch, e, target, counters);
    }
    if ((e.move & MOVE_WS_SOURCE) != 0) {
      EntrySelection places;
      SelectByWsid(worker.GetEngine(), stores.db, e.wsid, places);
      if (FAILED(places.result)) return places.result;
      // The placeholder in the target folder has the same WSID as the entry that is about to take
      // its place. It goes in a batch of its own, committed at once, so that the two rows do not
      // meet under one folder and WSID.
      DBXOps own(worker.GetEngine());
      StepCounters ownCounters;
      DropMovedPlaceholder(places.entries, worker.GetEngine(), own, e, ownCounters);
      const HRESULT hr = own.Commit(stores.db, stores.fs);
      if (FAILED(hr)) return hr;
      ownCounters.Flush(worker);
    }
    e.fsidparent = e.fsidtarget;
    e.fsixparent = e.fsixtarget;
    // Requested for a real change of place alone; clearing a target does not alter the tree.
    batch.RequestRebuild();
  }
  e.fsidtarget = 0;
  e.fsixtarget = 0;
  e.AssignRed0(counters.workable, counters.blocked);
  const uint64_t set = SEntry::FLDNUM2SET(kFieldFsName) | SEntry::FLDNUM2SET(kFieldFsidTarget) |
                       SEntry::FLDNUM2SET(kFieldFsidParent) | kRedFields | SEntry::FLDNUM2SET(kFieldFsixTarget) |
                       SEntry::FLDNUM2SET(kFieldFsixParent);
  if (e.HasFSSide()) {
    batch.RecordUpdate(e, set);
  } else if (e.fsidparent != before.fsidparent || e.fsixparent != before.fsixparent) {
    // Without a local side the row is known by its parent and WSID, the parent being what changes:
    // the row is written anew under the new key and the old one goes.
    batch.RecordInsert(e);
    batch.RecordDeleteByParentWsid(before);
  } else {
    batch.RecordUpdateByParentWsid(e, set);
  }
  return S_OK;
}

// Settles the moves that need no action on the other side. Handled means that the row has its new
// place, forgotten that it was dropped, and S_FALSE with both unset that ProcessMove has to do the
// work.
HRESULT ProcessTrivialMove(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, DBXOps& batch,
                           SEntry& e, bool& handled, bool& forgotten, StepCounters& counters) {
  handled = forgotten = false;
  // The source mark says nothing about which side has left, so it is taken out before the
  // comparisons: MOVE_FS_GONE with MOVE_WS_SOURCE counts as MOVE_FS_GONE.
  const uint32_t m = e.move & ~static_cast<uint32_t>(MOVE_WS_SOURCE);
  const bool fs = e.HasFSSide();
  const bool ws = e.HasWSSide();
  if (e.fsidtarget != 0) {
    // The item is known on the moved side alone, so there is no counterpart to move along and the
    // row simply follows to the target.
    if ((fs && !ws && m == MOVE_FS_GONE) || (!fs && ws && m == MOVE_WS_GONE)) {
      // A row without a local side is written anew by the finish: its move goes to 0 here.
      if (!fs) e.AssignBlueMove(0, counters.move);
      // The empty target entry has neither side, which makes the finish skip the pinning.
      const HRESULT hr = FinishMove(worker, stores, tx, batch, e, SEntry(), true, counters);
      if (FAILED(hr)) return hr;
      handled = true;
      return S_OK;
    }
    return S_FALSE;
  }
  // Nothing of the item is left on any side that the row knows: both sides gone, or the one side
  // it had. The entry is dropped together with what lies below it.
  if ((m == kGoneBoth && fs && ws) || (m == MOVE_FS_GONE && fs && !ws) || (m == MOVE_WS_GONE && !fs && ws))
    return ForgetEntry(worker, stores, batch, e, forgotten, counters);
  return S_FALSE;
}

// Carries one move or deletion to the other side, after the trivial cases: first a local change to
// the server, then a server change to the disk. The flags handled, forgotten, busy and
// serverUnavailable collect the outcome, and the end of the method turns them into one batch.
HRESULT ProcessMove(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& e) {
  ISyncSystem* engine = worker.GetEngine();
  Monitoring::MonTransaction tx(worker.GetMonitoringApplication(), engine->GetWsContext(), nullptr);
  worker.EntryLine(&tx, "MOVE >>>>", e);
  DBXOps batch(engine);
  StepCounters counters;
  const bool recreate = e.IsRecreationRequired();
  bool handled = false;
  bool forgotten = false;
  bool busy = false;
  bool serverUnavailable = false;
  bool redOnParent = false;
  AnsiStr note;
  HRESULT local = S_OK;
  HRESULT server = S_OK;
  // For failures of the store itself. It returns without a commit, so what the batch holds is
  // given up and the row keeps its move for another pass. Failed moves on the disk or the server
  // do not come here but turn an entry red.
  auto fail = [&](HRESULT hr) {
    TraceDatabaseFailure(engine, stores.db, "PROCESSING MOVE ENTRY");
    worker.EntryLine(nullptr, "MOVE <<<<", e);
    return hr;
  };

  HRESULT hr = ProcessTrivialMove(worker, stores, &tx, batch, e, handled, forgotten, counters);
  if (FAILED(hr)) return fail(hr);
  // Copies of the parent and the target rows, as the selections they are read from end with their
  // blocks.
  SEntry p;
  SEntry t;
  bool hasP = false;
  bool hasT = false;
  if (!handled && !forgotten) {
    EntrySelection read;
    if (e.fsidparent != 0) {
      SelectByIdFS(engine, stores.db, FsSyncId(e.fsidparent, e.fsixparent), read);
      if (FAILED(read.result)) return fail(read.result);
      if (read.HasEntries()) {
        p = read.Selected();
        hasP = true;
      }
    }
    if (e.fsidtarget != 0) {
      EntrySelection targetRead;
      SelectByIdFS(engine, stores.db, FsSyncId(e.fsidtarget, e.fsixtarget), targetRead);
      if (FAILED(targetRead.result)) return fail(targetRead.result);
      if (targetRead.HasEntries()) {
        t = targetRead.Selected();
        hasT = true;
      }
    }
  }
  const uint32_t offline = engine->GetOfflineState();
  const bool nuking = KroBase::IsNukingState(offline);
  const bool wsAway = worker.GetParts().SawUnavailableWS(worker);

  // The local item left its place.
  if (!handled && !forgotten && (e.move & MOVE_FS_GONE) != 0 && e.HasWSSide()) {
    if (e.fsidtarget != 0) {
      if (!hasT || !t.HasWSSide()) {
        // The item did move on the disk; there is only nothing to tell the server. A target that is
        // not in the store keeps the entry where it was.
        hr = FinishMove(worker, stores, &tx, batch, e, t, hasT, counters);
        if (FAILED(hr)) return fail(hr);
        handled = true;
      } else if (IsVirtual(e.wsid)) {
        // A virtual item may return to the folder it was made for, and nowhere else. With the WSID
        // AB$1 the folder AB is accepted without a call to the server, and any other folder is
        // refused.
        if (ExtendsWsid(e.wsid, t.wsid)) {
          worker.EntryResult(e, "has been moved back", true);
          hr = FinishMove(worker, stores, &tx, batch, e, t, true, counters);
          if (FAILED(hr)) return fail(hr);
          handled = true;
        } else {
          worker.EntryResult(e, "must not be moved", true);
          engine->ExpandText(note, 1, p.wsname, e.wsname);
          local = STG_E_ACCESSDENIED;
        }
      } else {
        EntrySelection children;
        SelectChildrenFS(engine, stores.db, t.GetFsSyncId(), children);
        if (FAILED(children.result)) return fail(children.result);
        // The first child stands for the whole folder: if it is virtual, the target takes no
        // foreign items.
        if (children.HasEntries() && IsVirtual(children.entries[0].wsid)) {
          worker.EntryResult(t, "is a virtual target", true);
          engine->ExpandText(note, 0, t.wsname, e.fsname);
          local = STG_E_ACCESSDENIED;
        } else {
          // The item is entered in the map of its new folder before it is taken out of the old
          // one, and the server is asked after both.
          if (t.IsIdMapRequired()) {
            AnsiStr path;
            bool missing = false;
            local = FolderPath(worker, stores, &tx, t, path, missing);
            if (SUCCEEDED(local)) local = UpdateIdMap(worker, stores, &tx, path, t, e, false);
          }
          if (SUCCEEDED(local) && hasP && p.IsIdMapRequired()) {
            AnsiStr path;
            bool missing = false;
            local = FolderPath(worker, stores, &tx, p, path, missing);
            if (SUCCEEDED(local)) local = UpdateIdMap(worker, stores, &tx, path, p, e, true);
          }
          bool unreachable = false;
          if (SUCCEEDED(local)) {
            // With the server away nothing is called and nothing turns red. The entry just stays
            // unfinished, and the flag keeps its move mark from being cleared at the end.
            if (wsAway)
              serverUnavailable = true;
            else
              server = stores.ws->Move(&tx, p.wsid, e, t.wsid, false, unreachable);
            // The server still holds the object in the old folder: the move is not finished, and
            // the entry goes red as for a failed call, keeping its move for a later pass.
            if (unreachable && SUCCEEDED(server)) server = kServerUnreachable;
            if (t.IsPurged()) {
              t.SetUnfirm();
              // Committed at once and apart from the move, so the folder's changed flags hold
              // whatever the server answered.
              DBXOps own(engine);
              own.RecordUpdate(t, SEntry::FLDNUM2SET(kFieldFsFlags));
              hr = own.Commit(stores.db, stores.fs);
              if (FAILED(hr)) return fail(hr);
            }
          }
          if (SUCCEEDED(local) && SUCCEEDED(server) && !serverUnavailable) {
            hr = FinishMove(worker, stores, &tx, batch, e, t, !unreachable, counters);
            if (FAILED(hr)) return fail(hr);
            handled = true;
          }
        }
      }
    } else if (IsVirtual(e.wsid)) {
      worker.EntryResult(e, "must not be removed", true);
      hr = ForgetEntry(worker, stores, batch, e, forgotten, counters);
      if (FAILED(hr)) return fail(hr);
      engine->ExpandText(note, 1, p.wsname, e.wsname);
      local = STG_E_ACCESSDENIED;
      // The entry has just been dropped and cannot show a red state any more, so its parent shows
      // the refusal instead.
      redOnParent = true;
    } else {
      if (hasP && p.IsIdMapRequired()) {
        AnsiStr path;
        bool missing = false;
        local = FolderPath(worker, stores, &tx, p, path, missing);
        if (SUCCEEDED(local)) local = UpdateIdMap(worker, stores, &tx, path, p, e, true);
      }
      if (SUCCEEDED(local)) {
        if (wsAway) {
          serverUnavailable = true;
        } else {
          EntrySelection places;
          SelectByWsid(engine, stores.db, e.wsid, places);
          if (FAILED(places.result)) return fail(places.result);
          SEntry remaining;
          bool unreachable = false;
          // True means that no other server folder holds the object, and it is deleted. Otherwise
          // it is taken out of this folder by a move call towards the folder of the remaining
          // place.
          if (ChooseRemoval(places.entries, engine, stores.db, e, remaining)) {
            server = stores.ws->Delete(&tx, p.wsid, e, unreachable);
          } else {
            EntrySelection folder;
            SelectByIdFS(engine, stores.db, FsSyncId(remaining.fsidparent, remaining.fsixparent), folder);
            if (FAILED(folder.result)) return fail(folder.result);
            if (folder.HasEntries())
              server = stores.ws->Move(&tx, p.wsid, e, folder.Selected().wsid, true, unreachable);
          }
          // Nothing reached the server: the entry is not forgotten; red, it keeps its move.
          if (unreachable && SUCCEEDED(server)) server = kServerUnreachable;
          if (SUCCEEDED(server)) {
            hr = ForgetEntry(worker, stores, batch, e, forgotten, counters);
            if (FAILED(hr)) return fail(hr);
            // The parent is marked so that the item is made again on the disk; without a parent
            // row there is nothing to mark.
            if (forgotten && recreate && hasP) RecreateIn(batch, p, counters);
          }
        }
      }
    }
  }

  // The server object left its place.
  if (!handled && !forgotten && (e.move & MOVE_WS_GONE) != 0 && e.HasFSSide()) {
    if (e.fsidtarget != 0) {
      // There is no local folder to move to, so the target is dropped and the item stays where it
      // lies.
      if (!hasT || !t.HasFSSide()) {
        worker.EntryResult(e, "FS move target missing", true);
        hr = FinishMove(worker, stores, &tx, batch, e, t, false, counters);
        if (FAILED(hr)) return fail(hr);
        handled = true;
      } else {
        AnsiStr parentPath;
        AnsiStr targetPath;
        // Without a parent row the item's present path is unknown. The flag then skips the disk
        // work, and the entry is finished as not moved.
        bool parentMissing = !hasP;
        bool targetMissing = false;
        bool missing = false;
        bool refused = false;
        if (hasP) local = FolderPath(worker, stores, &tx, p, parentPath, parentMissing);
        if (SUCCEEDED(local) && !parentMissing) local = FolderPath(worker, stores, &tx, t, targetPath, targetMissing);
        const bool document = e.fstype == TYPE_DOCUMENT;
        bool moved = false;
        if (SUCCEEDED(local) && !parentMissing && !targetMissing) {
          FsIdVector below;
          FsIdVector cancelled;
          // Running transfers work with the paths that are about to change, so they are cancelled
          // throughout the subtree before the disk is touched.
          worker.GetTransfers().CancelDownloadsBelow(worker, &tx, stores.db, e, below, &cancelled);
          worker.GetTransfers().CancelUploadsBelow(worker, &tx, stores.db, e, below, true, &cancelled);
          bool own = false;
          // If the entry itself is among the cancelled ones, it was in transfer until now. The
          // move is put off: busy keeps the mark and the target for a later pass.
          for (const FsSyncId& id : cancelled) own = own || id.Matches(e.GetFsSyncId());
          if (own) {
            worker.EntryResult(e, "must not be moved (in busy subtree)", true);
            busy = true;
          } else if (document) {
            local = stores.fs->MoveDocument(&tx, parentPath, p.GetFsSyncId(), e, targetPath, t.GetFsSyncId(),
                                            missing);
            moved = SUCCEEDED(local);
          } else if (e.fstype == TYPE_FOLDER) {
            local = stores.fs->MoveFolder(&tx, parentPath, p.GetFsSyncId(), e, targetPath, t.GetFsSyncId(), missing,
                                          refused);
          }
        }
        if (moved && !missing) {
          if (t.IsIdMapRequired()) local = UpdateIdMap(worker, stores, &tx, targetPath, t, e, false);
          if (SUCCEEDED(local) && p.IsIdMapRequired()) local = UpdateIdMap(worker, stores, &tx, parentPath, p, e, true);
        }
        if (!busy && SUCCEEDED(local)) {
          // An item that is missing, or a folder move that was refused, is finished as not moved:
          // the target is cleared and the parent stays.
          hr = FinishMove(worker, stores, &tx, batch, e, t, !parentMissing && !targetMissing && !missing && !refused,
                          counters);
          if (FAILED(hr)) return fail(hr);
          handled = true;
        }
      }
    } else {
      AnsiStr parentPath;
      bool parentMissing = !hasP;
      if (hasP) local = FolderPath(worker, stores, &tx, p, parentPath, parentMissing);
      if (SUCCEEDED(local) && !parentMissing) {
        // The state tree is switched off while rows and files disappear, and it is built again
        // after the removal. No return may be added between the two calls, or the tree would stay
        // off.
        engine->DisableStateTree(stores.db);
        FsIdVector below;
        FsIdVector cancelled;
        worker.GetTransfers().CancelDownloadsBelow(worker, &tx, stores.db, e, below, &cancelled);
        worker.GetTransfers().CancelUploadsBelow(worker, &tx, stores.db, e, below, nuking, &cancelled);
        bool contentKept = false;
        local = RemoveLocalItem(worker, stores, &tx, batch, cancelled, parentPath, p, e, false, nuking, contentKept,
                                forgotten, counters);
        if (forgotten && recreate) RecreateIn(batch, p, counters);
        // Content that was kept means that the removal is not complete, so the entry keeps its
        // move mark for a later pass.
        if (!forgotten && contentKept) busy = true;
        engine->RebuildStateTree(stores.db, stores.fs);
      }
    }
  }

  if (FAILED(local) || FAILED(server)) {
    SEntry& red = redOnParent ? p : e;
    // The prepared note goes with local failures alone. If both sides failed, the server's red is
    // assigned last.
    if (FAILED(local)) red.AssignRed(note, stores.fs, counters.workable, counters.blocked);
    if (FAILED(server)) red.AssignRed(stores.ws, counters.workable, counters.blocked);
    if (!redOnParent || hasP) moverecords::RecordChange(batch, red, kRedFields);
  } else if (!busy && !serverUnavailable && !forgotten && e.move != 0) {
    moverecords::ClearMove(batch, e, counters.move);
  }
  hr = batch.Commit(stores.db, stores.fs);
  if (FAILED(hr)) return fail(hr);
  // The counters follow the commit, so they do not report changes that the store refused.
  counters.Flush(worker);
  worker.EntryLine(nullptr, "MOVE <<<<", e);
  return hr;
}

}  // namespace Tyvo
