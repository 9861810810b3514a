// The removal of local items: an item with a running transfer, local work not yet sent or content
// the file-system store finds changed is kept, or rescued when the caller asks for it; an item that
// is gone is simply dropped from the store.
#include <cstdio>
#include <new>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/detect/paths.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/move/moves.h"
#include "plat/clock.h"

namespace Tyvo {
namespace {

// Removes local items from the bottom up: RemoveFolderContent lists a folder's children and hands
// each to RemoveLocalItem, which for a subfolder calls RemoveFolderContent again before it touches
// the subfolder itself. The disk changes at once, while row changes gather in a DBXOps batch and
// the matching count changes in StepCounters; CommitBatch writes the one and then flushes the
// other. An item that stays raises notAllRemoved, and that keeps every folder above it, up to the
// starting one. TouchAmbiguousParents stands apart and only marks parent folders for another look.
constexpr unsigned kFieldRed = 19, kFieldNote = 23, kFieldRedSeenAt = 29;
const uint64_t kRedFields =
    SEntry::FLDNUM2SET(kFieldRed) | SEntry::FLDNUM2SET(kFieldNote) | SEntry::FLDNUM2SET(kFieldRedSeenAt);
// Both limits are tested with "greater than" after a child is done, so a batch closes at its 100th
// change or once 250 ms have passed.
constexpr uint32_t kBatchOperations = 99;
constexpr DWORD kBatchAge = 249;

// The local type decides where there is a local side; the server type counts only without one. A
// local file whose server object is a folder is therefore treated as a document.
bool IsFolderEntry(const SEntry& e) {
  return e.fstype == TYPE_FOLDER || (!e.HasFSSide() && e.wstype == TYPE_FOLDER);
}

bool HasPendingWork(const SEntry& e) {
  if (e.fstype == TYPE_FOLDER) return (e.todo & (TODO_FS_NAME | TODO_FS_META)) != 0;
  return (e.load & LOAD_UPLOAD) != 0 || (e.todo & (TODO_FS_NEW | TODO_FS_BLOB | TODO_FS_NAME | TODO_FS_META)) != 0;
}

// A row about to go first gives up its share in the worker's counts; otherwise work of a row that
// no longer exists would stay counted.
void Clear(SEntry& entry, StepCounters& counters) {
  entry.AssignRed0(counters.workable, counters.blocked);
  entry.AssignBlueTodo(0, counters.todo);
  entry.AssignBlueLoad(0, counters.load);
  entry.AssignBlueMove(0, counters.move);
}

HRESULT CommitBatch(const WorkerStores& stores, DBXOps& batch, StepCounters& counters, ContextWorkerSync& worker) {
  const HRESULT hr = batch.Commit(stores.db, stores.fs);
  // The counters follow what was written; a refused batch leaves the store and the counters as
  // they were, and its entries are looked at again.
  if (SUCCEEDED(hr))
    counters.Flush(worker);
  else
    counters = StepCounters();
  return hr;
}

}  // namespace

void DropById(DBXOps& batch, SEntry& entry, StepCounters& counters) {
  Clear(entry, counters);
  batch.RecordDelete(entry);
}

void DropByWsKey(DBXOps& batch, SEntry& entry, StepCounters& counters) {
  Clear(entry, counters);
  batch.RecordDeleteByParentWsid(entry);
}

// Success does not mean the item went: a failing store call is written to the row as red and still
// gives S_OK, so the siblings get their turn. The row's fate is in forgotten. contentKept is only
// ever raised here, so it gathers over all siblings and levels, and the caller must clear it
// first. The row changes wait in the caller's batch.
HRESULT RemoveLocalItem(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, DBXOps& batch,
                        const FsIdVector& cancelled, const AnsiStr& folderPath, const SEntry& parent, SEntry& item,
                        bool noIdMap, bool rescue, bool& contentKept, bool& forgotten, StepCounters& counters) {
  forgotten = false;
  // Nothing lies on disk for such an item, so only its row goes, by its server key.
  if (!item.HasFSSide()) {
    stores.fs->NoteDropped(item);
    DropByWsKey(batch, item, counters);
    forgotten = true;
    return S_OK;
  }
  const bool folder = item.fstype == TYPE_FOLDER;
  if (folder) {
    bool notAllRemoved = false;
    const HRESULT hr = RemoveFolderContent(worker, stores, tx, cancelled, JoinPath(folderPath, item.fsname), item,
                                           rescue, contentKept, notAllRemoved);
    if (FAILED(hr)) return hr;
    // Something inside stayed, so the folder keeps both its directory and its row; forgotten is
    // still false and tells the level above the same.
    if (notAllRemoved) return S_OK;
  }
  bool dirty = false;
  bool own = false;
  // An item listed in cancelled is treated like one with pending work: the store is not asked to
  // remove it, and only a rescue can still take it away.
  for (const FsSyncId& id : cancelled) own = own || id.Matches(item.GetFsSyncId());
  if (own) {
    worker.EntryResult(item, "must not be removed (in busy subtree)", true);
    dirty = true;
  } else if (HasPendingWork(item)) {
    worker.EntryResult(item, "must not be removed (has pending work)", true);
    dirty = true;
  }
  bool missing = false;
  HRESULT hr = S_OK;
  if (!dirty) {
    hr = folder ? stores.fs->RemoveFolder(tx, folderPath, parent.fsid, item, missing, dirty, false)
                : stores.fs->RemoveDocument(tx, folderPath, parent.fsid, item, missing, dirty, false);
  }
  bool kept = false;
  // A missing item is not "removed", so the id map is left alone for it, but its row is dropped
  // further down because kept stays false.
  bool removed = SUCCEEDED(hr) && !missing && !dirty;
  if (SUCCEEDED(hr) && !missing && dirty) {
    if (!rescue) {
      worker.EntryResult(item, "dirty, not removed, no rescue flag", true);
      // An item kept on purpose does not keep an earlier error: red is cleared and the three
      // columns are written.
      if (item.red != 0) {
        item.AssignRed0(counters.workable, counters.blocked);
        batch.RecordUpdate(item, kRedFields);
      }
      kept = true;
      contentKept = true;
    } else {
      bool gone = false;
      hr = folder ? stores.fs->RescueFolder(tx, folderPath, parent.fsid, item, gone)
                  : stores.fs->RescueDocument(tx, folderPath, parent.fsid, item, gone);
      if (FAILED(hr)) {
        contentKept = true;
      } else if (gone) {
        worker.EntryResult(item, "missing from FS on rescue attempt, ignoring dirty state", true);
      } else {
        // Rescued content still exists, only elsewhere, so contentKept becomes true although the
        // row goes. contentKept and forgotten are not opposites.
        contentKept = true;
        removed = true;
      }
    }
  }
  // Only single documents get here with the map wanted; RemoveFolderContent passes noIdMap as true
  // for its children.
  if (SUCCEEDED(hr) && removed && !folder && !noIdMap && parent.IsIdMapRequired()) {
    SEntry mapped = parent;
    const HRESULT mappedResult = UpdateIdMap(worker, stores, tx, folderPath, mapped, item, true);
    if (FAILED(mappedResult)) return mappedResult;
  }
  if (FAILED(hr)) {
    contentKept = true;
    item.AssignRed(stores.fs, counters.workable, counters.blocked);
    batch.RecordUpdate(item, kRedFields);
    return S_OK;
  }
  if (!kept) {
    stores.fs->NoteDropped(item);
    DropById(batch, item, counters);
    forgotten = true;
  }
  return S_OK;
}

// Documents go first in shared batches, then the subfolders one by one. Both flags are only
// raised, never cleared. An entry that is not a folder gives S_FALSE, which counts as success.
HRESULT RemoveFolderContent(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                            const FsIdVector& cancelled, const AnsiStr& folderPath, const SEntry& folder, bool rescue,
                            bool& contentKept, bool& notAllRemoved) {
  if (folder.fstype != TYPE_FOLDER) return S_FALSE;
  ISyncSystem* engine = worker.GetEngine();
  EntrySelection children;
  SelectChildrenFS(engine, stores.db, folder.GetFsSyncId(), children);
  if (FAILED(children.result)) return children.result;
  StepCounters counters;
  HRESULT hr = S_OK;
  {
    DBXOps* batch = new (std::nothrow) DBXOps(engine);
    if (batch == nullptr) return E_OUTOFMEMORY;
    DWORD started = GetTickCount();
    for (SEntry& child : children.entries) {
      if (IsFolderEntry(child)) continue;
      bool forgotten = false;
      hr = RemoveLocalItem(worker, stores, tx, *batch, cancelled, folderPath, folder, child, true, rescue, contentKept,
                           forgotten, counters);
      if (!forgotten) notAllRemoved = true;
      if (FAILED(hr)) break;
      // The unsigned subtraction stays right when the tick count wraps to 0.
      if (batch->GetChangeCount() > kBatchOperations || GetTickCount() - started > kBatchAge) {
        hr = CommitBatch(stores, *batch, counters, worker);
        delete batch;
        batch = nullptr;
        if (FAILED(hr)) break;
        batch = new (std::nothrow) DBXOps(engine);
        if (batch == nullptr) return E_OUTOFMEMORY;
        started = GetTickCount();
      }
    }
    // Runs after a failed item too: files already gone from disk need their rows deleted. The
    // first error is the one returned. A null batch means its commit has already failed.
    if (batch != nullptr) {
      const HRESULT committed = CommitBatch(stores, *batch, counters, worker);
      if (SUCCEEDED(hr)) hr = committed;
      delete batch;
    }
  }
  if (FAILED(hr)) return hr;
  for (SEntry& child : children.entries) {
    if (!IsFolderEntry(child)) continue;
    // The recursion commits the rows of the content in batches of its own, so they are gone before
    // this batch deletes the folder's row.
    DBXOps batch(engine);
    bool forgotten = false;
    hr = RemoveLocalItem(worker, stores, tx, batch, cancelled, folderPath, folder, child, true, rescue, contentKept,
                         forgotten, counters);
    if (!forgotten) notAllRemoved = true;
    const HRESULT committed = CommitBatch(stores, batch, counters, worker);
    if (SUCCEEDED(hr)) hr = committed;
    if (FAILED(hr)) break;
  }
  return hr;
}

HRESULT TouchAmbiguousParents(ContextWorkerSync& worker, const WorkerStores& stores, const EntryList& entries) {
  EntryList parents;
  const HRESULT read = SEntry::GetParents(stores.db, entries, parents);
  if (FAILED(read)) return read;
  if (parents.GetCount() > 1) {
    char text[96];
    std::snprintf(text, sizeof text, "touching %u folders with unresolved non-unique children", parents.GetCount());
    worker.Plain(text);
  }
  DBXOps batch(worker.GetEngine());
  StepCounters counters;
  for (unsigned i = 0; i < parents.GetCount(); ++i) {
    SEntry& parent = parents[i];
    // The log is bounded: six parents give one count line and five detail lines, yet all six are
    // marked.
    if (i < 5) worker.EntryResult(parent, "has unresolved non-unique children", true);
    if (parent.MergeBlueTodo(TODO_FS_NEW, counters.todo)) batch.RecordTodoBits(TODO_FS_NEW, parent);
  }
  return CommitBatch(stores, batch, counters, worker);
}

}  // namespace Tyvo
