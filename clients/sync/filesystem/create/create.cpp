// The creation and change steps of the to-do processing.
#include "clients/sync/filesystem/create/create.h"

#include <cstring>
#include <new>

#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "plat/clock.h"

namespace Tyvo {
namespace {

// SEntry::FLDNUM2SET turns each number into its place in a 64-bit field set, so the sets below are
// joined with "or". The numbers also serve as the ends of ranges, 1 to 8 and 11 to 18, so a
// renumbered or inserted field changes what those ranges write.
constexpr unsigned kFieldFsid = 1, kFieldFsName = 4, kFieldFsFlags = 6, kFieldFsHash = 8, kFieldWsid = 11,
                   kFieldWsChangedAt = 12, kFieldWsName = 13, kFieldWsCleanPoint = 18, kFieldRed = 19, kFieldTodo = 20,
                   kFieldMove = 22, kFieldNote = 23, kFieldRedSeenAt = 29, kFieldWsHash = 32, kFieldFsMeta = 33,
                   kFieldWsMeta = 34, kFieldFsChangedAt = 3;
// CreateLocally commits its batch once it holds more than this many changes, so from 5000 on, or
// once it is older than kCommitAge milliseconds. Both limits are tested after a child is finished,
// so a batch can overshoot either.
constexpr uint32_t kCommitChanges = 4999;
constexpr DWORD kCommitAge = 2000;

// Both ends are included: Fields(1, 8) joins eight fields. With first above last the set is empty.
uint64_t Fields(unsigned first, unsigned last) {
  uint64_t set = 0;
  for (unsigned n = first; n <= last; ++n) set |= SEntry::FLDNUM2SET(n);
  return set;
}
// State, note and time of the red mark are written together, when it is set and when it is
// cleared, so that a row does not keep the note of an earlier failure.
const uint64_t kRedFields =
    SEntry::FLDNUM2SET(kFieldRed) | SEntry::FLDNUM2SET(kFieldNote) | SEntry::FLDNUM2SET(kFieldRedSeenAt);

// One side is enough, because a child waiting to be created has a type on only one of them.
bool IsFolder(const SEntry& e) { return e.fstype == TYPE_FOLDER || e.wstype == TYPE_FOLDER; }

// The server's metadata text and the local metadata bytes say the same.
bool SameMeta(const SEntry& e) {
  const unsigned size = e.fsmeta1.GetSize();
  const unsigned text = static_cast<unsigned>(e.wsmeta1.GetLen());
  if (size != text) return false;
  // Two empty values are equal without a look at their data; memcmp must not be given a null
  // pointer, even for length 0.
  return size == 0 || std::memcmp(e.fsmeta1.GetData(), e.wsmeta1.GetStr(), size) == 0;
}

// Does nothing for an empty to-do, which saves a row write. The counter is adjusted along with the
// entry. A child without a file-system side is recorded by parent and workspace id instead.
void ClearTodo(DBXOps& batch, SEntry& child, StepCounters& counters) {
  if (child.todo == 0) return;
  child.AssignBlueTodo(0, counters.todo);
  if (child.HasFSSide())
    batch.RecordValue(kFieldTodo, 0, child);
  else
    batch.RecordUpdateByParentWsid(child, SEntry::FLDNUM2SET(kFieldTodo));
}

// Records the bit only when MergeBlueTodo reports true. MergeFs is its twin for bits recorded
// through RecordTodoBits; callers pick between them by the way the row is to be written.
void MergeWs(DBXOps& batch, SEntry& child, uint32_t bit, StepCounters& counters) {
  if (child.MergeBlueTodo(bit, counters.todo)) batch.RecordWsTodoBits(bit, child);
}

void MergeFs(DBXOps& batch, SEntry& child, uint32_t bit, StepCounters& counters) {
  if (child.MergeBlueTodo(bit, counters.todo)) batch.RecordTodoBits(bit, child);
}

// The store whose call failed gives the child its error state.
void TakeRed(const WorkerStores& stores, SEntry& child, bool wsFailed, StepCounters& counters) {
  // The error state is read from the store itself, so the flag must name the side whose call
  // failed; the other store would supply a state that has nothing to do with this child.
  if (wsFailed)
    child.AssignRed(stores.ws, counters.workable, counters.blocked);
  else
    child.AssignRed(stores.fs, counters.workable, counters.blocked);
}

}  // namespace

void StepCounters::Flush(ContextWorkerSync& worker) {
  worker.AddToCounter(ContextWorkerSync::WORKABLE_RED, workable);
  worker.AddToCounter(ContextWorkerSync::BLOCKED_RED, blocked);
  worker.AddToCounter(ContextWorkerSync::TODOS, todo);
  worker.AddToCounter(ContextWorkerSync::LOADS, load);
  worker.AddToCounter(ContextWorkerSync::MOVES, move);
  workable = blocked = todo = load = move = 0;
}

// The first rule that applies decides. A stopping engine or a root that is not a user root gives
// true without asking the lists; then documents give false, the pin list gives true, and the
// exclusion list gives false. What is left follows the parent: a folder in neither list is pinned
// exactly when its parent is.
bool InheritsPinning(ContextWorkerSync& worker, const SEntry& parent, const SEntry& child) {
  ISyncSystem* engine = worker.GetEngine();
  if (engine->StopRequested() || !engine->IsUserRoot()) return true;
  if (!IsFolder(child)) return false;
  WorkerParts& parts = worker.GetParts();
  if (parts.InPinList(worker, child.wsid)) return true;
  return !(parts.InExclusionList(worker, child.wsid) || !parent.IsPinned());
}

// Creates the server object for a child that exists locally. A document's failure is stored in the
// child's red state and answered with S_OK, while a folder's failure is stored and also returned.
// created is set only after the server call succeeded without skip; callers must read it and skip,
// not the result alone.
HRESULT CreateOnServer(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& folder,
                       const SEntry& parent, SEntry& child, bool restricted, DBXOps& batch, StepCounters& counters,
                       bool& created, bool& skip) {
  (void)folder;
  ISyncSystem* engine = worker.GetEngine();
  created = false;
  skip = false;
  const bool pin = InheritsPinning(worker, parent, child);
  bool deferred = false;
  bool fsFailed = false;
  bool wsFailed = false;
  HRESULT hr = S_OK;
  // No store is called here. The child gets a blocking mark that names parent and child, and its
  // to-do bits stay as they are.
  if (restricted) {
    AnsiStr text;
    engine->ExpandText(text, 0, parent.wsname, child.fsname);
    child.AssignRed(RED_BLOCKING, text, counters.workable, counters.blocked);
    batch.RecordUpdate(child, kRedFields);
    return S_OK;
  }
  const uint32_t offline = engine->GetOfflineState();
  // Without the server there are two outcomes. While nuking, the creation is dropped: skip leads
  // to the to-do being cleared below. Otherwise it is deferred: nothing is recorded, and the child
  // keeps its to-do and red state, so the creation stays pending.
  if (KroBase::SawUnavailableWS(offline)) {
    if (KroBase::IsNukingState(offline)) {
      worker.EntryResult(child, "create-op abandoned (WS unavailable while nuking)", true);
      skip = true;
    } else {
      deferred = true;
    }
  }
  uint64_t flagsSet = 0;
  if (!deferred && !skip) {
    if (child.fstype == TYPE_DOCUMENT) {
      const bool encrypted = parent.IsVornholdWS() || child.IsVornholdWS();
      AnsiStr file, fileText, secondFile, secondText;
      bool temporary = false;
      bool leave = false;
      // Starting from a failure sends encrypted documents, for which PrepareUpload is not called,
      // down the same path as a failed preparation.
      HRESULT prepared = E_FAIL;
      if (!encrypted)
        prepared = stores.fs->PrepareUpload(tx, parent, child, FsSyncId(worker.GetRootId(), 0), true, file, fileText,
                                            secondFile, secondText, temporary, leave);
      if (SUCCEEDED(prepared)) {
        if (leave)
          skip = true;
        else
          hr = stores.ws->CreateObject(tx, parent, child, fileText, secondText, skip);
      } else {
        // The object is created without texts, and the content follows as a queued upload. The
        // upload is assigned only when the object was really made.
        hr = stores.ws->CreateObject(tx, parent, child, AnsiStr(), AnsiStr(), skip);
        if (SUCCEEDED(hr) && !skip) batch.AssignUpload(child, counters.load);
      }
      wsFailed = FAILED(hr);
      if (!wsFailed && !skip) {
        ClearTodo(batch, child, counters);
        if (!child.fsname.IsEqual(child.wsname)) MergeWs(batch, child, TODO_WS_NAME, counters);
        if (child.wsmeta1.IsValid() && !SameMeta(child)) MergeWs(batch, child, TODO_WS_META, counters);
        created = true;
      }
    } else {
      hr = stores.ws->CreateObject(tx, parent, child, AnsiStr(), AnsiStr(), skip);
      if (FAILED(hr)) {
        TakeRed(stores, child, true, counters);
        batch.RecordUpdate(child, kRedFields);
        return hr;
      }
      if (!skip) {
        ClearTodo(batch, child, counters);
        if (!child.fsname.IsEqual(child.wsname)) MergeWs(batch, child, TODO_WS_NAME, counters);
        // A pinned folder gets a pin to-do for later processing. Any other is marked purged, and
        // flagsSet adds the flags field to the update at the end, without which the mark would not
        // reach the row.
        if (pin) {
          MergeFs(batch, child, TODO_WS_PIN, counters);
        } else {
          child.SetPurged();
          flagsSet = SEntry::FLDNUM2SET(kFieldFsFlags);
        }
        created = true;
      }
    }
  }
  if (fsFailed || wsFailed) {
    TakeRed(stores, child, wsFailed, counters);
    batch.RecordUpdate(child, kRedFields);
    return S_OK;
  }
  // A skipped child has nothing left to do. Its red fields are written only if there was a mark to
  // remove.
  if (skip) {
    ClearTodo(batch, child, counters);
    if (child.red != 0) {
      child.AssignRed0(counters.workable, counters.blocked);
      batch.RecordUpdate(child, kRedFields);
    }
  } else if (!deferred) {
    // The new object counts as in step with the server's current content. The clean point is field
    // 18, the end of the range 11 to 18 recorded below, so it is assigned before the update.
    child.wscleanpoint = child.wsblobchangedat;
    child.AssignRed0(counters.workable, counters.blocked);
    batch.RecordUpdate(child, Fields(kFieldWsid, kFieldWsCleanPoint) | kRedFields | SEntry::FLDNUM2SET(kFieldWsHash) |
                                  SEntry::FLDNUM2SET(kFieldWsMeta) | flagsSet);
    // Possible only now that the child has its workspace id. The result is not looked at, so a
    // failed subscription leaves the creation standing.
    engine->SubscribeObject(child.wsid);
  }
  return S_OK;
}

// Creates the local side of children known only to the server, in two passes: the first selects
// and counts them, because BeginCreate wants the totals, and the second creates them one by one.
// Once BeginCreate was called, each way out goes through EndCreate. An interruption is reported
// through the flag and not as a failure; created is added to and never reset here.
HRESULT CreateLocally(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                      const AnsiStr& folderPath, const SEntry& parent, EntryList& children, bool restricted,
                      DBXOps& outer, StepCounters& counters, bool& interrupted, bool& documentCreated,
                      unsigned& created) {
  ISyncSystem* engine = worker.GetEngine();
  WorkerParts& parts = worker.GetParts();
  interrupted = false;
  documentCreated = false;
  Vector<unsigned, 200> marked;
  unsigned documents = 0;
  unsigned folders = 0;
  for (unsigned i = 0; i < children.GetCount(); ++i) {
    SEntry& child = children[i];
    if (child.HasFSSide() || !child.HasWSSide()) continue;
    if (parts.AllowCreation(worker, stores, child)) {
      if (child.wstype == TYPE_FOLDER)
        ++folders;
      else
        ++documents;
      if (!marked.Add(i)) return E_OUTOFMEMORY;
    } else {
      // Children that may not be created are settled in the caller's batch, which is not committed
      // here. The creations below use batches of their own, so they can be committed in the middle
      // of the loop.
      SettleChildToDo(worker, outer, parent, child, restricted, false, false, false, false, counters);
    }
  }
  if (documents == 0 && folders == 0) return S_OK;
  HRESULT hr = stores.fs->BeginCreate(tx, parent, documents, folders);
  // S_FALSE means no creation, but it is no error: EndCreate receives it as it is and the caller
  // gets S_OK.
  if (FAILED(hr) || hr == S_FALSE) {
    stores.fs->EndCreate(tx, hr);
    return SUCCEEDED(hr) ? S_OK : hr;
  }
  DBXOps* current = new (std::nothrow) DBXOps(engine);
  if (current == nullptr) {
    stores.fs->EndCreate(tx, E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  DWORD started = GetTickCount();
  hr = S_OK;
  for (unsigned k = 0; k < marked.GetCount(); ++k) {
    // Tested before each child, so none is left half made. What was created until then is still
    // committed after the loop.
    if (worker.GetEvents().HasLastTouched()) {
      interrupted = true;
      break;
    }
    DBXOps& batch = *current;
    SEntry& child = children[marked[k]];
    // Counts attempts, including those that fail below.
    ++created;
    const bool pin = InheritsPinning(worker, parent, child);
    bool cancel = false;
    HRESULT subResult = S_OK;
    HRESULT made;
    const bool document = child.wstype != TYPE_FOLDER;
    if (document)
      made = stores.fs->CreateDocument(tx, folderPath, parent, child, cancel, subResult);
    else
      made = stores.fs->CreateFolder(tx, folderPath, parent, child, cancel, subResult);
    // The local fields 1 to 8, the clean point, the red fields and the local metadata: what a
    // creation can change in the row.
    const uint64_t key = Fields(kFieldFsid, kFieldFsHash) | SEntry::FLDNUM2SET(kFieldWsCleanPoint) | kRedFields |
                         SEntry::FLDNUM2SET(kFieldFsMeta);
    // Success alone is not enough: a child that still has no file-system side is handled like a
    // failed one.
    if (SUCCEEDED(made) && !cancel && child.HasFSSide()) {
      if (document) {
        // An empty document is complete as created, so no download is queued for it.
        if (child.wsblobsize != 0) batch.AssignDownload(child, counters.load);
        if (child.todo != 0) child.AssignBlueTodo(0, counters.todo);
        batch.RecordValue(kFieldTodo, 0, child);
        documentCreated = true;
      } else if (pin) {
        // The contents of a pinned folder are still to be looked at and pinned. An unpinned one is
        // marked purged and has no to-do left.
        batch.AssignTodoLook(child, counters.todo);
        MergeFs(batch, child, TODO_WS_PIN, counters);
      } else {
        child.SetPurged();
        if (child.todo != 0) child.AssignBlueTodo(0, counters.todo);
        batch.RecordValue(kFieldTodo, 0, child);
      }
      // The object exists but a part of the work failed. The local fields are recorded all the
      // same, with a red mark whose text comes from the store or, if it has none, from the result
      // code.
      if (FAILED(subResult)) {
        int32_t red = RED_RETRYING;
        AnsiStr text;
        if (FAILED(stores.fs->GetLastRed(red, text)) || !text.IsValid())
          text = KroBase::GetCleanErrorMessage(subResult, '.');
        child.AssignRed(RED_BLOCKING, text, counters.workable, counters.blocked);
      } else {
        child.AssignRed0(counters.workable, counters.blocked);
      }
      child.wscleanpoint = child.wsblobchangedat;
      child.CreateFsSyncId(batch);
      if (child.move != 0) child.AssignBlueMove(0, counters.move);
      batch.RecordValue(kFieldMove, 0, child);
      // The row is addressed by parent and workspace id, because the child had no file-system side
      // before this call.
      batch.RecordUpdateByParentWsid(child, key | SEntry::FLDNUM2SET(kFieldFsFlags));
    } else {
      child.AssignRed(stores.fs, counters.workable, counters.blocked);
      batch.RecordUpdateByParentWsid(child, kRedFields);
      // A cancel still leaves this child marked red; the remaining children are not touched.
      if (cancel) {
        interrupted = true;
        break;
      }
    }
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // gives 512 milliseconds.
    if (batch.GetChangeCount() > kCommitChanges || GetTickCount() - started > kCommitAge) {
      hr = batch.Commit(stores.db, stores.fs);
      delete current;
      // A null batch after this line means that there is nothing more to commit, which the code
      // after the loop relies on. The result then tells a failed commit from a failed allocation.
      current = FAILED(hr) ? nullptr : new (std::nothrow) DBXOps(engine);
      if (current == nullptr) {
        if (SUCCEEDED(hr)) hr = E_OUTOFMEMORY;
        break;
      }
      started = GetTickCount();
    }
  }
  // Commits the rest, after an interruption too. EndCreate gets the final result, including that
  // of this commit.
  if (current != nullptr) {
    if (SUCCEEDED(hr)) hr = current->Commit(stores.db, stores.fs);
    delete current;
  }
  stores.fs->EndCreate(tx, hr);
  return hr;
}

// Carries out a child's pending changes in a fixed order: location, name, content, permissions,
// metadata. The first failure stops the later steps. Apart from a failed location step, which is
// returned at once, failures go into the child's red state and the result is S_OK.
HRESULT ApplyChanges(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, const AnsiStr& folder,
                     const SEntry& parent, SEntry& child, bool restricted, DBXOps& batch, StepCounters& counters,
                     bool& nameChanged) {
  (void)folder;
  ISyncSystem* engine = worker.GetEngine();
  nameChanged = false;
  if ((child.todo & TODO_WS_LOCATION) != 0) {
    const HRESULT hr = worker.GetParts().ApplyLocation(worker, stores, batch, child);
    if (FAILED(hr)) return hr;
  }
  constexpr uint32_t kChanges =
      TODO_FS_NAME | TODO_FS_BLOB | TODO_FS_META | TODO_WS_NAME | TODO_WS_BLOB | TODO_WS_PERM | TODO_WS_META;
  // Taken after ApplyLocation, so it shows the to-do as that step left it.
  const uint32_t t = child.todo;
  bool serverRename = false;
  bool localRename = false;
  bool serverMeta = false;
  bool localMeta = false;
  if ((t & kChanges) != 0) {
    const uint32_t offline = engine->GetOfflineState();
    const bool unavailable = KroBase::SawUnavailableWS(offline);
    const bool nuking = KroBase::IsNukingState(offline);
    uint64_t set = 0;
    HRESULT hr = S_OK;
    bool wsFailed = false;
    bool skip = false;
    // Names.
    const bool fname = (t & TODO_FS_NAME) != 0;
    // A local rename wins over one from the server, except in a restricted place, where the local
    // name is put back. With both bits set, an unrestricted child is renamed on the server and a
    // restricted one locally. A server rename alone is ignored under a purged parent.
    if ((!fname && (t & TODO_WS_NAME) != 0 && !parent.IsPurged()) || (fname && restricted)) {
      hr = stores.fs->RenameLocal(tx, parent, child, skip);
      if (SUCCEEDED(hr) && !skip) set |= SEntry::FLDNUM2SET(kFieldFsName);
    } else if (fname) {
      hr = stores.fs->PrepareRename(tx, parent, child, skip);
      if (SUCCEEDED(hr) && !skip) {
        if (unavailable) {
          if (nuking) worker.EntryResult(child, "rename-op abandoned (WS unavailable while nuking)", true);
          localRename = true;
        } else {
          hr = stores.ws->Rename(tx, child, skip);
          wsFailed = FAILED(hr);
          if (SUCCEEDED(hr) && !skip) set |= SEntry::FLDNUM2SET(kFieldWsChangedAt) | SEntry::FLDNUM2SET(kFieldWsName);
        }
      }
    }
    // Content.
    if (SUCCEEDED(hr)) {
      // Local content wins: with both bits set the conflict is noted and the upload assigned.
      if ((t & TODO_FS_BLOB) != 0) {
        if ((t & TODO_WS_BLOB) != 0) worker.EntryResult(child, "conflicting changes, preferring FS", false);
        if ((child.load & LOAD_DOWNLOAD) != 0)
          worker.EntryResult(child, "conflicting changes, download will be dropped", false);
        batch.AssignUpload(child, counters.load);
      } else if ((t & TODO_WS_BLOB) != 0) {
        SEntry other;
        EntrySelection places;
        // The same object can lie in several places. The child itself is left out by file id and
        // creation time together. If another place has local changes pending, the download is
        // skipped, so that the server's content does not come in beside unsent edits.
        SelectByWsid(engine, stores.db, child.wsid, places);
        EntryList group;
        for (const SEntry& place : places.entries)
          if (!(place.fsid == child.fsid && place.fscreatedat == child.fscreatedat)) group.Add(place);
        if (group.GetCount() != 0 && PickOldestPending(engine, group, other)) {
          worker.EntryResult(other, "has local changes", false);
          worker.EntryResult(child, "conflicting changes, skipping download", false);
        } else if (!parent.IsPurged()) {
          batch.AssignDownload(child, counters.load);
        }
      }
    }
    // Permissions.
    if (SUCCEEDED(hr) && (t & TODO_WS_PERM) != 0 && child.fstype == TYPE_DOCUMENT && !parent.IsPurged()) {
      hr = stores.fs->ApplyPermissions(tx, parent, child, skip);
      if (SUCCEEDED(hr)) set |= SEntry::FLDNUM2SET(kFieldFsChangedAt) | SEntry::FLDNUM2SET(kFieldFsFlags);
    }
    // Metadata.
    if (SUCCEEDED(hr)) {
      if ((t & TODO_FS_META) != 0) {
        if (!restricted) {
          if (unavailable) {
            if (nuking) worker.EntryResult(child, "metadata update abandoned (WS unavailable while nuking)", true);
            localMeta = true;
          } else {
            hr = stores.ws->UpdateMetadata(tx, child, skip);
            wsFailed = FAILED(hr);
            if (SUCCEEDED(hr)) set |= SEntry::FLDNUM2SET(kFieldWsChangedAt) | SEntry::FLDNUM2SET(kFieldWsMeta);
          }
        }
      } else if ((t & TODO_WS_META) != 0 && !parent.IsPurged()) {
        hr = stores.fs->ApplyMetadata(tx, parent, child, skip);
        if (SUCCEEDED(hr)) set |= SEntry::FLDNUM2SET(kFieldFsMeta);
      }
    }
    if (SUCCEEDED(hr))
      child.AssignRed0(counters.workable, counters.blocked);
    else
      TakeRed(stores, child, wsFailed, counters);
    // The steps that succeeded are recorded even if a later one failed. After a good rename and a
    // failed metadata update, the row gets the new name and the red mark, and nameChanged is true.
    set |= kRedFields;
    nameChanged = (set & (SEntry::FLDNUM2SET(kFieldFsName) | SEntry::FLDNUM2SET(kFieldWsName))) != 0;
    batch.RecordUpdate(child, set);
    // Leaving before SettleChildToDo keeps the to-do bits, so the failed change remains pending.
    if (FAILED(hr)) return S_OK;
  }
  SettleChildToDo(worker, batch, parent, child, restricted, serverRename, localRename, serverMeta, localMeta, counters);
  return S_OK;
}

// Replaces a child's to-do with what is still left for it: pin, unpin or look, from its own bits
// and its parent's, plus the flags for unsent changes. For a document, or below a parent being
// unpinned, only those flags remain.
void SettleChildToDo(ContextWorkerSync& worker, DBXOps& batch, const SEntry& parent, SEntry& child, bool restricted,
                     bool serverRename, bool localRename, bool serverMeta, bool localMeta, StepCounters& counters) {
  if (child.HasFSSide()) {
    if ((parent.todo & TODO_FS_UNPIN) != 0 || !IsFolder(child)) {
      ClearTodo(batch, child, counters);
    } else {
      // The parent's pin, unpin and look bits are passed on only while this bit of its move value
      // is clear; the child's own bits count regardless. All three answers are worked out before
      // the to-do is changed below, since they read it.
      const bool parentSettled = (parent.move & 1) == 0;
      bool pin = ((parent.todo & (TODO_FS_PIN | TODO_WS_PIN)) != 0 && parentSettled) ||
                 (child.todo & (TODO_WS_PIN | TODO_FS_PIN)) != 0;
      bool unpin = ((parent.todo & TODO_WS_UNPIN) != 0 && parentSettled) || (child.todo & TODO_WS_UNPIN) != 0;
      if (!worker.GetEngine()->StopRequested()) {
        WorkerParts& parts = worker.GetParts();
        // The lists overrule the bits: a pin on an excluded folder becomes an unpin, and an unpin
        // on a folder in the pin list becomes a pin. The "else" keeps a turned decision from being
        // turned back.
        if (pin && parts.InExclusionList(worker, child.wsid)) {
          pin = false;
          unpin = true;
        } else if (unpin && parts.InPinList(worker, child.wsid)) {
          unpin = false;
          pin = true;
        }
      }
      const bool refresh =
          ((parent.todo & TODO_WS_LOOK) != 0 && restricted && parentSettled) || (child.todo & TODO_WS_LOOK) != 0;
      if (refresh) {
        if (child.todo != TODO_WS_LOOK) batch.AssignTodoLook(child, counters.todo);
      } else {
        ClearTodo(batch, child, counters);
      }
      if (pin) MergeFs(batch, child, TODO_WS_PIN, counters);
      if (unpin) MergeFs(batch, child, TODO_WS_UNPIN, counters);
    }
    // Merged after the clearing above, which would otherwise remove them again.
    if (localRename) MergeFs(batch, child, TODO_FS_NAME, counters);
    if (localMeta) MergeFs(batch, child, TODO_FS_META, counters);
  } else {
    ClearTodo(batch, child, counters);
  }
  if (child.HasWSSide()) {
    if (serverRename) MergeWs(batch, child, TODO_WS_NAME, counters);
    if (serverMeta) MergeWs(batch, child, TODO_WS_META, counters);
  }
}

void MarkForUnpin(DBXOps& batch, SEntry& entry, bool isRoot, StepCounters& counters) {
  if ((entry.todo & TODO_FS_UNPIN) == 0 && !isRoot) {
    batch.AssignTodoUnpin(entry, counters.todo);
    entry.SetRescueMode(false);
    batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFieldFsFlags));
    return;
  }
  entry.SetRescueMode(true);
  entry.AssignRed0(counters.workable, counters.blocked);
  batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFieldFsFlags) | kRedFields);
}

}  // namespace Tyvo
