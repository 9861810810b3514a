// The structural work of the worker on entries whose item left its place or vanished on one side:
// the removal of local items (which never loses local work: changed content is kept or rescued),
// the places of one server object (which place is created by a download, which local place serves
// as the source of a copy, whether a local deletion deletes or unshares the server object, and the
// copy itself), and the moves: a local move or deletion carried out on the server, a server move or
// deletion carried out on the local disk, and the entries gone on every side dropped from the store.
// Everything runs on the worker's thread; the worker's counters move by the deltas in StepCounters.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/create/create.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

class DBXOps;
using FsIdVector = Vector<FsSyncId, 200>;

// ---- removals ----

// The two ways of dropping an entry from the store in a batch: its error state and blue columns are
// cleared (the counters follow) and it is recorded for deletion by its file id or by its workspace
// key {fsidparent, wsid}.
TYVO_API void DropById(DBXOps& batch, SEntry& entry, StepCounters& counters);
TYVO_API void DropByWsKey(DBXOps& batch, SEntry& entry, StepCounters& counters);

// The local item of an entry in its folder goes (rescue: changed content goes to the rescue folder
// instead of staying). cancelled: the transfers the caller cancelled beforehand. contentKept: local
// content stayed or was rescued, or the store failed; forgotten: the entry was dropped.
TYVO_API HRESULT RemoveLocalItem(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                 DBXOps& batch, const FsIdVector& cancelled, const AnsiStr& folderPath,
                                 const SEntry& parent, SEntry& item, bool noIdMap, bool rescue, bool& contentKept,
                                 bool& forgotten, StepCounters& counters);
// The children of a folder go, documents first in batches, then each folder in a batch of its own.
// S_FALSE for an entry that is no folder.
TYVO_API HRESULT RemoveFolderContent(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                     const FsIdVector& cancelled, const AnsiStr& folderPath, const SEntry& folder,
                                     bool rescue, bool& contentKept, bool& notAllRemoved);
// The parents of the entries are looked at again by the to-do processing ("F>>>>").
TYVO_API HRESULT TouchAmbiguousParents(ContextWorkerSync& worker, const WorkerStores& stores,
                                       const EntryList& entries);

// ---- the places of one server object ----

// locations: the entries with the object's WSID. Whether the new place entry is created by a
// download of its own.
TYVO_API bool AllowCreation(const EntryList& locations, ISyncSystem* system, const SEntry& entry);
// The local place entry becomes the source of a place that needs its content.
TYVO_API void ChooseSource(EntryList& locations, ISyncSystem* system, DBXOps& batch, SEntry& entry, int& moveCount);
// true: delete the server object; false: unshare it, remaining naming the place that stays.
TYVO_API bool ChooseRemoval(const EntryList& locations, ISyncSystem* system, IDBStore* db, const SEntry& entry,
                            SEntry& remaining);
TYVO_API bool FindCopyTarget(const EntryList& locations, ISyncSystem* system, const SEntry& entry, SEntry& target);
// The places in the target folder of a source that was moved there are dropped.
TYVO_API void DropMovedPlaceholder(const EntryList& locations, ISyncSystem* system, DBXOps& batch,
                                   const SEntry& entry, StepCounters& counters);
TYVO_API HRESULT ProcessCopy(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& entry);

// ---- moves ----

TYVO_API HRESULT ProcessMove(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& entry);
// S_FALSE: not a trivial case, nothing changed.
TYVO_API HRESULT ProcessTrivialMove(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                    DBXOps& batch, SEntry& entry, bool& handled, bool& forgotten,
                                    StepCounters& counters);
TYVO_API HRESULT FinishMove(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, DBXOps& batch,
                            SEntry& entry, const SEntry& target, bool moved, StepCounters& counters);
// The entry and, for a folder, everything below it.
TYVO_API HRESULT ForgetEntry(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch, SEntry& entry,
                             bool& forgotten, StepCounters& counters);
// The folder's id map takes the entry in (remove false) or out; the folder's error state follows.
TYVO_API HRESULT UpdateIdMap(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                             const AnsiStr& folderPath, SEntry& folder, const SEntry& entry, bool remove);
// The local path of a folder entry: its parents' names from the store and the file-system store's
// path; missing when the folder is not there.
TYVO_API HRESULT FolderPath(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, SEntry& folder,
                            AnsiStr& path, bool& missing);

}  // namespace Tyvo
