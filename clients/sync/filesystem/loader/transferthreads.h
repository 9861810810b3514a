// The worker's ten transfer threads (five upload threads -1 to -5, then five download threads 1 to
// 5), the collection of their results at the start of every pass, the copies of transferred content
// to the other places of the same server object (the blob targets), and the cancelling of transfers
// below a folder that is about to move or change.
//
// Everything here runs on the worker's thread; the transfer threads are asked through their own
// locks.
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/loader/contextloader.h"

namespace Tyvo {

struct IDBStore;
struct ISyncSystem;
struct WorkerStores;
class ContextWorkerSync;

class TYVO_API TransferThreads {
 public:
  static constexpr unsigned kPerKind = 5;

  TransferThreads() = default;
  ~TransferThreads() { End(); }
  TransferThreads(const TransferThreads&) = delete;
  TransferThreads& operator=(const TransferThreads&) = delete;

  // Makes the missing threads and starts the upload threads, then the download threads, up to the
  // first failure (E_OUTOFMEMORY for a thread that cannot be made).
  HRESULT Start(ContextWorkerSync& worker);
  // Each thread is stopped, writes its statistics and is let go.
  void End();
  // Null before Start and after End.
  ContextLoaderSync* Uploader(unsigned i) const { return i < kPerKind ? up_[i] : nullptr; }
  ContextLoaderSync* Downloader(unsigned i) const { return i < kPerKind ? down_[i] : nullptr; }

  // The finished results of the upload threads, then of the download threads; the first failure
  // ends it.
  HRESULT CollectResults(ContextWorkerSync& worker, const WorkerStores& stores);
  // The busy threads whose entry lies at or below the folder are cancelled (uploads only with
  // cancel); ids caches what is known to lie below, cancelledIds (when given) gets the entries of the
  // cancelled ones. Answers how many were cancelled.
  unsigned CancelDownloadsBelow(ContextWorkerSync& worker, MonTransaction* tx, IDBStore* db, const SEntry& folder,
                                Vector<FsSyncId, 200>& ids, Vector<FsSyncId, 200>* cancelledIds = nullptr);
  unsigned CancelUploadsBelow(ContextWorkerSync& worker, MonTransaction* tx, IDBStore* db, const SEntry& folder,
                              Vector<FsSyncId, 200>& ids, bool cancel, Vector<FsSyncId, 200>* cancelledIds = nullptr);

 private:
  unsigned CancelBelow(ContextWorkerSync& worker, ContextLoaderSync* const* set, MonTransaction* tx, IDBStore* db,
                       const SEntry& folder, Vector<FsSyncId, 200>& ids, bool cancel, bool download,
                       Vector<FsSyncId, 200>* cancelledIds);

  ContextLoaderSync* up_[kPerKind] = {};
  ContextLoaderSync* down_[kPerKind] = {};
  LanFailures lan_;
};

// Content pending on a place of its own: a local content change still to be handled, or an upload.
inline bool HasPendingContent(const SEntry& entry) {
  return (entry.todo & TODO_FS_BLOB) != 0 || (entry.load & LOAD_UPLOAD) != 0;
}

// The places of the group that take the transferred content: those with a local side and no pending
// content of their own, other than the transferred entry. Answers whether there are any.
TYVO_API bool ListCopyTargets(ISyncSystem* engine, const EntryList& group, uint64_t fsid, EntryList& targets);
// Among the places with a local side and pending content, the one changed first.
TYVO_API bool PickOldestPending(ISyncSystem* engine, const EntryList& group, SEntry& oldest);
// The source's content is copied to each target, one batch a target; a failed commit ends it.
TYVO_API HRESULT CopyToBlobTargets(ContextWorkerSync& worker, MonTransaction* tx, IDBStore* db, IFSStore* fs,
                                   const AnsiStr& sourcePath, const SEntry& source, EntryList& targets);

}  // namespace Tyvo
