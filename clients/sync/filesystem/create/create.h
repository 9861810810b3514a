// The creation and change steps of the to-do processing: an item that appeared locally is created
// on the server, the server's new items of a folder are created locally, the changes of an item
// with both sides go the way its to-do bits say, and a child's to-do bits are settled afterwards
// (with the pinning a new folder inherits). Everything runs on the worker's thread inside the
// caller's batch; the worker's counters move by the deltas gathered in StepCounters.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/entry/sentry.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {

class DBXOps;

// Deltas of the worker's counters, added to the worker by Flush.
struct TYVO_API StepCounters {
  int workable = 0;
  int blocked = 0;
  int todo = 0;
  int load = 0;
  int move = 0;
  void Flush(ContextWorkerSync& worker);
};

// Whether a new child takes its pinning from its place (pinned) or becomes purged.
TYVO_API bool InheritsPinning(ContextWorkerSync& worker, const SEntry& parent, const SEntry& child);

// "create-op": the local-only child goes to the server. skip: left alone in this pass.
TYVO_API HRESULT CreateOnServer(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                const AnsiStr& folder, const SEntry& parent, SEntry& child, bool restricted,
                                DBXOps& batch, StepCounters& counters, bool& created, bool& skip);

// The server-only children of parent are created in the folder; a held touch stops the loop
// (interrupted). The batch is the step's own, committed as it grows.
TYVO_API HRESULT CreateLocally(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                               const AnsiStr& folderPath, const SEntry& parent, EntryList& children, bool restricted,
                               DBXOps& outer, StepCounters& counters, bool& interrupted, bool& documentCreated,
                               unsigned& created);

// Name, content, permission and metadata changes of a child with both sides.
TYVO_API HRESULT ApplyChanges(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                              const AnsiStr& folder, const SEntry& parent, SEntry& child, bool restricted,
                              DBXOps& batch, StepCounters& counters, bool& nameChanged);

TYVO_API void SettleChildToDo(ContextWorkerSync& worker, DBXOps& batch, const SEntry& parent, SEntry& child,
                              bool restricted, bool serverRename, bool localRename, bool serverMeta, bool localMeta,
                              StepCounters& counters);

// The unpin command's marking; the root (isRoot) only gets its rescue bit.
TYVO_API void MarkForUnpin(DBXOps& batch, SEntry& entry, bool isRoot, StepCounters& counters);

}  // namespace Tyvo
