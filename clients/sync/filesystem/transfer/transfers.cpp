// The worker's transfer threads at work: their start, their results, the blob targets and the
// cancelling below a folder, which all need the worker; their end needs none (loader/).
#include "clients/sync/filesystem/loader/transferthreads.h"

#include <cstdio>
#include <new>
#include <string>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {
namespace {

constexpr unsigned kFschangedat = 3, kFsflags = 6, kFsblobsize = 7, kFsblobhash = 8, kWschangedat = 12,
                   kWsflags = 15, kWsblobsize = 16, kWsblobchangedat = 17, kWscleanpoint = 18, kRed = 19, kNote = 23,
                   kRedseenat = 29, kWsblobhash = 32;

constexpr uint64_t Set(unsigned field) { return SEntry::FLDNUM2SET(field); }
constexpr uint64_t kRedSet = Set(kRed) | Set(kNote) | Set(kRedseenat);

// The transferred file: its folder and its local name, joined the way the folder separates.
AnsiStr SourceFile(const AnsiStr& folder, const SEntry& entry) {
  AnsiStr path(folder);
  const char* text = folder.GetStr();
  char separator = '/';
  for (const char* p = text; *p != 0; ++p)
    if (*p == '\\' || *p == '/') separator = *p;
  const unsigned length = static_cast<unsigned>(std::char_traits<char>::length(text));
  if (length == 0 || (text[length - 1] != '/' && text[length - 1] != '\\')) path.Append(separator);
  path.Append(entry.fsname);
  return path;
}

// The worker's red counters around a call that moves them.
struct RedCounters {
  explicit RedCounters(ContextWorkerSync& worker)
      : worker_(worker),
        workable(worker.GetCounter(ContextWorkerSync::WORKABLE_RED)),
        blocked(worker.GetCounter(ContextWorkerSync::BLOCKED_RED)),
        loads(worker.GetCounter(ContextWorkerSync::LOADS)) {}
  ~RedCounters() {
    worker_.SetCounter(ContextWorkerSync::WORKABLE_RED, workable);
    worker_.SetCounter(ContextWorkerSync::BLOCKED_RED, blocked);
    worker_.SetCounter(ContextWorkerSync::LOADS, loads);
  }
  RedCounters(const RedCounters&) = delete;
  RedCounters& operator=(const RedCounters&) = delete;

  ContextWorkerSync& worker_;
  int workable;
  int blocked;
  int loads;
};

void TraceEntry(ISyncSystem* engine, const char* head, const SEntry& entry) {
  engine->SHInformation(AnsiStr(head) + entry.GetNameLogStr());
}

}  // namespace

HRESULT TransferThreads::Start(ContextWorkerSync& worker) {
  ISyncSystem* engine = worker.GetEngine();
  for (unsigned i = 0; i < kPerKind; ++i) {
    if (up_[i] == nullptr)
      up_[i] = new (std::nothrow) ContextLoaderSync(engine, &worker, -static_cast<int32_t>(i + 1), nullptr);
    if (down_[i] == nullptr)
      down_[i] = new (std::nothrow) ContextLoaderSync(engine, &worker, static_cast<int32_t>(i + 1), &lan_);
    if (up_[i] == nullptr || down_[i] == nullptr) return E_OUTOFMEMORY;
  }
  for (ContextLoaderSync* thread : up_) {
    const HRESULT hr = thread->Start();
    if (FAILED(hr)) return hr;
  }
  for (ContextLoaderSync* thread : down_) {
    const HRESULT hr = thread->Start();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT TransferThreads::CollectResults(ContextWorkerSync& worker, const WorkerStores& stores) {
  ISyncSystem* engine = worker.GetEngine();
  HRESULT hr = 1;
  for (int kind = 0; kind < 2; ++kind) {
    const bool download = kind == 1;
    for (unsigned i = 0; i < kPerKind; ++i) {
      ContextLoaderSync* thread = download ? down_[i] : up_[i];
      if (thread == nullptr || !thread->HasResult()) continue;
      Monitoring::MonTransaction tx(worker.GetMonitoringApplication(), engine->GetWsContext(), nullptr);
      DBXOps batch(engine);
      AnsiStr folder;
      SEntry entry;
      {
        RedCounters counters(worker);
        if (download)
          thread->TakeDownloadResult(&tx, batch, stores.db, stores.fs, worker.GetRootId(), folder, entry,
                                     counters.workable, counters.blocked, counters.loads);
        else
          thread->TakeUploadResult(&tx, batch, stores.db, stores.fs, worker.GetRootId(), folder, entry,
                                   counters.workable, counters.blocked, counters.loads);
      }
      if (!download) worker.EntryLine(&tx, "UP result", entry);
      hr = batch.Commit(stores.db, stores.fs);
      if (FAILED(hr)) return hr;
      const bool passOn = folder.IsValid() && entry.HasFSSide() && entry.HasWSSide();
      if (download && passOn) worker.EntryLine(&tx, "DN result", entry);
      if (!passOn) continue;
      EntrySelection group;
      SelectByWsid(engine, stores.db, entry.wsid, group);
      EntryList targets;
      if (SUCCEEDED(group.result) && ListCopyTargets(engine, group.entries, entry.fsid, targets)) {
        worker.EntryResult(entry, download ? "download has other locations" : "upload has other locations", false);
        hr = CopyToBlobTargets(worker, &tx, stores.db, stores.fs, SourceFile(folder, entry), entry, targets);
        if (FAILED(hr)) return hr;
      } else {
        worker.EntryResult(entry, download ? "download to single location finalized"
                                           : "upload from single location finalized",
                           true);
      }
    }
  }
  return hr;
}

bool ListCopyTargets(ISyncSystem* engine, const EntryList& group, uint64_t fsid, EntryList& targets) {
  targets.Clear();
  for (const SEntry& entry : group) {
    if (!entry.HasFSSide()) continue;
    if (HasPendingContent(entry)) {
      TraceEntry(engine, "|WK|uplpending ", entry);
      continue;
    }
    if (entry.fsid == fsid) continue;
    targets.Add(entry);
    TraceEntry(engine, "|WK|copytarget ", entry);
  }
  return targets.GetCount() != 0;
}

bool PickOldestPending(ISyncSystem* engine, const EntryList& group, SEntry& oldest) {
  const SEntry* taken = nullptr;
  for (const SEntry& entry : group) {
    if (!entry.HasFSSide() || !HasPendingContent(entry)) continue;
    TraceEntry(engine, "|WK|fs newblob ", entry);
    if (taken == nullptr || entry.fschangedat < taken->fschangedat || taken->fschangedat == 0) taken = &entry;
  }
  if (taken != nullptr) oldest = *taken;
  return taken != nullptr;
}

HRESULT CopyToBlobTargets(ContextWorkerSync& worker, MonTransaction* tx, IDBStore* db, IFSStore* fs,
                          const AnsiStr& sourcePath, const SEntry& source, EntryList& targets) {
  ISyncSystem* engine = worker.GetEngine();
  for (SEntry& target : targets) {
    target.wschangedat = source.wschangedat;
    target.wsflags = source.wsflags;
    target.wsblobsize = source.wsblobsize;
    target.wsblobhash = source.wsblobhash;
    target.wsblobchangedat = source.wsblobchangedat;
    target.wscleanpoint = source.wscleanpoint;
    target.wsdispat = source.wsdispat;
    worker.EntryLine(tx, "BLOB >>>>", target);
    worker.EntryResult(target, "local update", true);
    DBXOps batch(engine);
    const FsSyncId old = target.GetFsSyncId();

    TextList names;
    SEntry folder;
    folder.fstype = TYPE_FOLDER;
    HRESULT hr = S_OK;
    if (target.fsid != worker.GetRootId()) {
      EntryPath path;
      path.rootIndex = worker.GetRootId();
      path.start = FsSyncId(target.fsidparent, target.fsixparent);
      path.Resolve(engine, db);
      hr = path.result;
      for (unsigned i = 0; i < path.names.GetCount(); ++i) names.Add(path.names[i]);
      folder.fsid = target.fsidparent;
      folder.fscreatedat = target.fsixparent;
    } else {
      folder.fsid = worker.GetRootId();
    }
    bool skip = false;
    bool busy = false;
    bool changed = false;
    bool modified = false;
    AnsiStr targetPath;
    if (SUCCEEDED(hr)) hr = fs->ResolveTargetPath(tx, targetPath, names, target, skip, busy);
    bool flagged = skip || busy;
    if (SUCCEEDED(hr) && !flagged) {
      AnsiStr text;
      hr = fs->InstallContent(tx, text, sourcePath, folder, target, changed, modified);
      flagged = flagged || changed || modified;
      if (SUCCEEDED(hr) && !flagged) {
        RedCounters counters(worker);
        target.AssignRed0(counters.workable, counters.blocked);
      }
    }
    if (FAILED(hr)) {
      {
        RedCounters counters(worker);
        target.AssignRed(fs, counters.workable, counters.blocked);
      }
      SEntry failed = target;
      failed.fsid = old.index;
      failed.fscreatedat = old.createdAt;
      batch.RecordUpdate(failed, kRedSet);
    } else if (!flagged) {
      batch.RecordUpdateByParentWsid(target, Set(kFschangedat) | Set(kFsflags) | Set(kFsblobsize) |
                                                 Set(kFsblobhash) | Set(kWschangedat) | Set(kWsflags) |
                                                 Set(kWsblobsize) | Set(kWsblobchangedat) | Set(kWscleanpoint) |
                                                 kRedSet | Set(kWsblobhash));
      IdUpdate update;
      update.oldIndex = old.index;
      update.oldCreatedAt = old.createdAt;
      update.newIndex = target.fsid;
      update.newCreatedAt = target.fscreatedat;
      update.type = target.fstype;
      batch.RecordIdUpdate(update);
    }
    hr = batch.Commit(db, fs);
    if (FAILED(hr)) {
      TraceDatabaseFailure(engine, db, "PROCESSING BLOB TARGET");
      return hr;
    }
    worker.EntryLine(tx, "BLOB <<<<", target);
  }
  return 0;
}

unsigned TransferThreads::CancelDownloadsBelow(ContextWorkerSync& worker, MonTransaction* tx, IDBStore* db,
                                               const SEntry& folder, Vector<FsSyncId, 200>& ids,
                                               Vector<FsSyncId, 200>* cancelledIds) {
  return CancelBelow(worker, down_, tx, db, folder, ids, true, true, cancelledIds);
}

unsigned TransferThreads::CancelUploadsBelow(ContextWorkerSync& worker, MonTransaction* tx, IDBStore* db,
                                             const SEntry& folder, Vector<FsSyncId, 200>& ids, bool cancel,
                                             Vector<FsSyncId, 200>* cancelledIds) {
  return CancelBelow(worker, up_, tx, db, folder, ids, cancel, false, cancelledIds);
}

unsigned TransferThreads::CancelBelow(ContextWorkerSync& worker, ContextLoaderSync* const* set, MonTransaction* tx,
                                      IDBStore* db, const SEntry& folder, Vector<FsSyncId, 200>& ids, bool cancel,
                                      bool download, Vector<FsSyncId, 200>* cancelledIds) {
  ISyncSystem* engine = worker.GetEngine();
  unsigned cancelled = 0;
  for (unsigned i = 0; i < kPerKind; ++i) {
    ContextLoaderSync* thread = set[i];
    FsSyncId id;
    if (thread == nullptr || !thread->IsBusy(id)) continue;
    if (!folder.IsAncestorFS(tx, engine, db, id, ids, '|')) continue;
    engine->SHInformation(AnsiStr(download ? "|work| BUSY dnld-path " : "|work| BUSY upld-path ") +
                          SEntry::Id2Str(id));
    if (!cancel) continue;
    thread->Cancel();
    if (cancelledIds != nullptr) cancelledIds->Add(id);
    ++cancelled;
  }
  if (cancelled == 1) {
    worker.EntryResult(folder, download ? "downloader cancelled" : "uploader cancelled", true);
  } else if (cancelled > 1) {
    char text[48];
    std::snprintf(text, sizeof text, download ? "%u downloaders cancelled" : "%u uploaders cancelled", cancelled);
    worker.EntryResult(folder, text, true);
  }
  return cancelled;
}

HRESULT WorkerParts::StartThreads(ContextWorkerSync& worker) { return worker.GetTransfers().Start(worker); }

void WorkerParts::EndThreads(ContextWorkerSync& worker) { worker.GetTransfers().End(); }

HRESULT WorkerParts::CollectResults(ContextWorkerSync& worker, const WorkerStores& stores) {
  return worker.GetTransfers().CollectResults(worker, stores);
}

}  // namespace Tyvo
