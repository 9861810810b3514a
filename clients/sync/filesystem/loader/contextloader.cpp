// One transfer thread of a sync root.
#include "clients/sync/filesystem/loader/contextloader.h"

#include <cstdio>
#include <cstring>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "plat/clock.h"
#include "plat/process.h"
#include "qiv/gui/base/files/file.h"

namespace Tyvo {
namespace {

// The blob lookup's answer that the content is not to be had yet.
constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000AL);

constexpr unsigned kFschangedat = 3, kFsflags = 6, kFsblobsize = 7, kFsblobhash = 8, kWschangedat = 12,
                   kWsblobsize = 16, kWsblobchangedat = 17, kWscleanpoint = 18, kRed = 19, kLoad = 21, kNote = 23,
                   kRedseenat = 29, kWsblobhash = 32;

constexpr uint64_t Set(unsigned field) { return SEntry::FLDNUM2SET(field); }
constexpr uint64_t kRedSet = Set(kRed) | Set(kNote) | Set(kRedseenat);

int64_t FileSize(const AnsiStr& path) {
  if (!path.IsValid()) return 0;
  return QivGuiBase::File(path).GetSize();
}

void RemoveFile(const AnsiStr& path) {
  if (!path.IsValid()) return;
  const QivGuiBase::File file(path);
  if (file.Exists()) file.Remove(true);
}

// The directory part of a path: everything before its last separator.
AnsiStr DirectoryOf(const AnsiStr& path) {
  const char* text = path.GetStr();
  const char* last = nullptr;
  for (const char* p = text; *p != 0; ++p)
    if (*p == '/' || *p == '\\') last = p;
  if (last == nullptr) return AnsiStr();
  if (last == text) return AnsiStr("/");
  return AnsiStr(AnsiSubStr(text, static_cast<unsigned>(last - text)));
}

// A load bit the entry had takes one from the load count; the column becomes 0 in the batch.
void ClearLoad(DBXOps& batch, SEntry& entry, int& loads) {
  if ((entry.load & LOAD_UPLOAD) != 0) --loads;
  if ((entry.load & LOAD_DOWNLOAD) != 0) --loads;
  entry.load = 0;
  batch.RecordValue(kLoad, 0, entry);
}

}  // namespace


ContextLoaderSync::ContextLoaderSync(ISyncSystem* engine, ILoaderWorker* worker, int32_t number, LanFailures* lan)
    : IUAsync<IUserContextLoaderSync>("UserContextLoaderSync"),
      engine_(engine),
      monitoringApplication_(engine->GetMonitoringApplication()),
      worker_(worker),
      work_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      number_(number),
      lan_(lan) {
  engine_->AddRef();
}

ContextLoaderSync::~ContextLoaderSync() {
  {
    Hold hold(threadLock_);
    worker_ = nullptr;
    lan_ = nullptr;
  }
  engine_->Release();
  if (work_ != nullptr) CloseHandle(work_);
}

void ContextLoaderSync::Trace(const AnsiStr& text) { engine_->SHInformation(text); }

bool ContextLoaderSync::IsCancelled() {
  Hold hold(entryLock_);
  return cancelled_;
}

bool ContextLoaderSync::IsBusy(FsSyncId& id) {
  Hold hold(entryLock_);
  id = assigned_.GetFsSyncId();
  return !IsEmpty(assigned_);
}

void ContextLoaderSync::Assign(const SEntry& entry) {
  {
    Hold hold(entryLock_);
    assigned_ = entry;
    // A result that waits for the worker keeps its flags: nothing starts before it is taken.
    if (!finished_) cancelled_ = false;
  }
  SetEvent(work_);
}

void ContextLoaderSync::Cancel() {
  Hold hold(entryLock_);
  cancelled_ = true;
}

bool ContextLoaderSync::HasResult() {
  Hold hold(entryLock_);
  return finished_;
}

void ContextLoaderSync::ClearAssigned() {
  Hold hold(entryLock_);
  assigned_ = SEntry();
  cancelled_ = false;
  finished_ = false;
}

void ContextLoaderSync::WakeWorker() {
  Hold hold(threadLock_);
  if (worker_ != nullptr) worker_->Wake();
}

// The record belongs to the worker: it is reached under the thread lock until Finished drops it.
bool ContextLoaderSync::TakeLanFailure(const SEntry& entry) {
  Hold hold(threadLock_);
  return lan_ != nullptr && lan_->Take(entry);
}

void ContextLoaderSync::AddLanFailure(const SEntry& entry) {
  Hold hold(threadLock_);
  if (lan_ != nullptr) lan_->Add(entry);
}

void ContextLoaderSync::DeleteTemporary() {
  RemoveFile(downloaded_);
  downloaded_.Clear();
}

void ContextLoaderSync::Finished() {
  AnsiStr line;
  {
    Hold hold(threadLock_);
    line = timer_.GetInfoLD(number_, bytes_);
    worker_ = nullptr;
    lan_ = nullptr;
  }
  Trace(line);
  SetEvent(work_);
}

HRESULT ContextLoaderSync::Step(bool onThread) {
  if (onThread) {
    WaitForSingleObject(work_, INFINITE);
    Hold hold(entryLock_);
    const bool work = !IsEmpty(assigned_) && !finished_;
    // Without work the event goes back too: a finished result waiting for the worker, or the wake-up
    // of the end, would otherwise keep the thread turning without pause.
    ResetEvent(work_);
    if (!work) return 1;
    working_ = assigned_;
  }
  IWSStore* ws = nullptr;
  const HRESULT created = engine_->CreateWSStore(&ws, 0);
  if (FAILED(created)) return created;
  redState_ = RED_BLOCKING;
  errorText_.Clear();
  const bool download = IsDownloader();
  AnsiStr lanSource;
  AnsiStr lanText;
  if (download) {
    fsResult_ = 1;
    skip_ = changed_ = rescue_ = false;
    downloaded_.Clear();
    if (engine_->GetBlob(working_, working_.wsblobsize, lanSource, lanText) == kPending) {
      // The engine gives no flag of its own here: the pause always comes before the item goes back.
      Sleep(50);
      ClearAssigned();
      wsResult_ = 1;
      WakeWorker();
      ws->Release();
      return created;
    }
    // The peer failed this entry last time: this attempt goes to the server.
    if (TakeLanFailure(working_)) {
      lanSource.Clear();
      lanText.Clear();
    }
  }

  Monitoring::MonTransaction tx(monitoringApplication_, engine_->GetWsContext(), nullptr);
  const AnsiStr log = working_.GetNameLogStr();
  Trace(AnsiStr("|load| work todo ") + log);
  tx.Fire(SEntry::GetMonitoringModule(), 1002, 0, 0, log);
  {
    // Finished reads the statistics from the worker's thread.
    Hold hold(threadLock_);
    timer_.Start();
  }

  const char* word = nullptr;
  bool transferred = false;
  bool lanFailed = false;
  if (download) {
    wsResult_ = ws->Download(&tx, lanSource, lanText, downloaded_, working_, rescue_, this);
    if (FAILED(wsResult_) || rescue_) {
      if (lanSource.IsValid()) {
        // A failing peer leaves no result: the entry keeps its load and is selected again, and its
        // next download goes to the server.
        lanFailed = true;
        word = "LAN error";
        AddLanFailure(working_);
        DeleteTemporary();
        wsResult_ = 1;
      }
    } else {
      transferred = true;
    }
  } else if (!FAILED(fsResult_) && !skip_ && !changed_ && !rescue_) {
    wsResult_ = ws->Upload(&tx, file_, secondFile_, text_, working_, rescue_, this);
    transferred = SUCCEEDED(wsResult_) && !rescue_;
  }
  if (word == nullptr) word = FAILED(fsResult_) ? "failed FS" : FAILED(wsResult_) ? "failed WS" : "succeeded";
  {
    const int64_t size = transferred ? FileSize(download ? downloaded_ : file_) : 0;
    Hold hold(threadLock_);
    bytes_ += size;
    timer_.Stop(transferred ? 1 : 0);
  }

  // The worker may take the result as soon as the finished flag is set: everything the result holds
  // is settled first. A cancel that comes after this look finds the transfer already done.
  bool cancelled = false;
  if (!lanFailed) {
    cancelled = IsCancelled();
    if (cancelled) {
      if (!FAILED(fsResult_) && !FAILED(wsResult_)) {
        wsResult_ = HRESULT_FROM_WIN32(ERROR_CANCELLED);
        word = "cancelled";
      }
      if (download) DeleteTemporary();
    }
    if (!FAILED(fsResult_) && FAILED(wsResult_)) {
      ws->GetLastRed(redState_, errorText_);
      if (cancelled) redState_ = RED_RETRYING;
    }
    // The store's error state for this is blocking, which would hold the entry until the next
    // reconnect while the change that stopped the upload has nothing left to send it.
    changedWhileSent_ = !download && !cancelled && !FAILED(fsResult_) && wsResult_ == kUploadFileChanged;
  }
  char head[32];
  std::snprintf(head, sizeof head, "|load| %-10s", word);
  Trace(AnsiStr(head) + log);
  if (errorText_.IsValid()) Trace(AnsiStr("|load|           ") + errorText_);
  if (changedWhileSent_) Trace("|load|           local modification during upload seen, upload kept");
  if (lanFailed) {
    ClearAssigned();
  } else {
    Hold hold(entryLock_);
    finished_ = true;
  }
  WakeWorker();
  ws->Release();
  return created;
}

void ContextLoaderSync::ResolveFolder(MonTransaction* tx, IDBStore* db, IFSStore* fs, uint64_t rootId,
                                      const SEntry& entry) {
  folder_.Clear();
  folderEntry_.Clear();
  skip_ = changed_ = false;
  TextList names;
  if (entry.fsid != rootId) {
    EntryPath path;
    path.rootIndex = rootId;
    path.start = FsSyncId(entry.fsidparent, entry.fsixparent);
    path.Resolve(engine_, db);
    if (FAILED(path.result)) {
      fsResult_ = path.result;
      return;
    }
    for (unsigned i = 0; i < path.names.GetCount(); ++i) names.Add(path.names[i]);
    folderEntry_.fsid = entry.fsidparent;
    folderEntry_.fscreatedat = entry.fsixparent;
  } else {
    folderEntry_.fsid = rootId;
  }
  folderEntry_.fstype = TYPE_FOLDER;
  AnsiStr full;
  fsResult_ = fs->ResolveTargetPath(tx, full, names, entry, skip_, changed_);
  if (FAILED(fsResult_) || skip_ || changed_) return;
  folder_ = DirectoryOf(full);
}

HRESULT ContextLoaderSync::PrepareUpload(MonTransaction* tx, IDBStore* db, IFSStore* fs, uint64_t rootId,
                                         SEntry& entry, int& workable, int& blocked) {
  skip_ = changed_ = rescue_ = changedWhileSent_ = false;
  fsResult_ = wsResult_ = 1;
  ResolveFolder(tx, db, fs, rootId, entry);
  file_.Clear();
  secondFile_.Clear();
  text_.Clear();
  secondText_.Clear();
  temporary_ = false;
  if (!FAILED(fsResult_) && !skip_ && !changed_)
    fsResult_ = fs->PrepareUpload(tx, folderEntry_, entry, FsSyncId(rootId, 0), false, file_, text_, secondFile_,
                                  secondText_, temporary_, changed_);
  if (FAILED(fsResult_)) entry.AssignRed(fs, workable, blocked);
  return fsResult_;
}

HRESULT ContextLoaderSync::TakeUploadResult(MonTransaction* tx, DBXOps& batch, IDBStore*, IFSStore* fs, uint64_t,
                                            AnsiStr& folder, SEntry& entry, int& workable, int& blocked,
                                            int& loads) {
  if (changedWhileSent_) {
    // The server kept what it had; the next selection sends the file as it is then. The entry's
    // load stays set: the local change's to-do may already have run and finds nothing to add.
    changedWhileSent_ = false;
    if (working_.red != 0) {
      working_.AssignRed0(workable, blocked);
      batch.RecordUpdate(working_, kRedSet);
    }
    if (temporary_) {
      RemoveFile(file_);
      RemoveFile(secondFile_);
    }
    folder.Clear();
    entry.Clear();
    ClearAssigned();
    return fsResult_;
  }
  const bool stopped = skip_ || changed_ || rescue_;
  bool failed = false;
  if (!FAILED(fsResult_) && !FAILED(wsResult_)) {
    working_.AssignRed0(workable, blocked);
    uint64_t set = kRedSet;
    if (!stopped) {
      working_.wsblobsize = FileSize(file_);
      working_.wsblobchangedat = working_.wscleanpoint;
      set = Set(kWschangedat) | Set(kWsblobsize) | Set(kWsblobchangedat) | Set(kWscleanpoint) | kRedSet |
            Set(kWsblobhash);
    }
    batch.RecordUpdate(working_, set);
    if (rescue_) {
      bool missing = false;
      fsResult_ = fs->RescueDocument(tx, folder_, working_.fsidparent, working_, missing);
      if (missing) changed_ = true;
      if (FAILED(fsResult_)) {
        working_.AssignRed(fs, workable, blocked);
        failed = true;
      }
    } else {
      ClearLoad(batch, working_, loads);
    }
  }
  if (temporary_) {
    RemoveFile(file_);
    RemoveFile(secondFile_);
  }
  if (FAILED(wsResult_)) working_.AssignRed(redState_, errorText_, workable, blocked);
  if (FAILED(fsResult_) || FAILED(wsResult_)) batch.RecordUpdate(working_, kRedSet);
  if (FAILED(fsResult_) || FAILED(wsResult_) || skip_ || changed_ || rescue_ || failed) {
    folder.Clear();
    entry.Clear();
  } else {
    folder = folder_;
    entry = working_;
  }
  ClearAssigned();
  return fsResult_;
}

HRESULT ContextLoaderSync::TakeDownloadResult(MonTransaction* tx, DBXOps& batch, IDBStore* db, IFSStore* fs,
                                              uint64_t rootId, AnsiStr& folder, SEntry& entry, int& workable,
                                              int& blocked, int& loads) {
  if (FAILED(wsResult_) || rescue_)
    folder_.Clear();
  else
    ResolveFolder(tx, db, fs, rootId, working_);
  const FsSyncId old = working_.GetFsSyncId();
  bool modified = false;
  if (!FAILED(fsResult_) && !FAILED(wsResult_) && !skip_ && !changed_ && !rescue_) {
    AnsiStr text;
    fsResult_ = fs->InstallContent(tx, text, downloaded_, folderEntry_, working_, changed_, modified);
    if (modified) {
      Trace(AnsiStr("|load|           ") + downloaded_);
      Trace("|load|           local modification during download seen");
    }
  }
  if (FAILED(fsResult_)) working_.AssignRed(fs, workable, blocked);
  if (FAILED(wsResult_)) working_.AssignRed(redState_, errorText_, workable, blocked);
  const FsSyncId now = working_.GetFsSyncId();
  working_.fsid = old.index;
  working_.fscreatedat = old.createdAt;
  const bool stopped = skip_ || changed_ || rescue_;
  const bool ok = !FAILED(fsResult_) && !FAILED(wsResult_);
  if (ok && !modified) {
    working_.AssignRed0(workable, blocked);
    batch.RecordUpdate(working_, stopped ? kRedSet
                                         : Set(kFschangedat) | Set(kFsflags) | Set(kFsblobsize) | Set(kFsblobhash) |
                                               Set(kWscleanpoint) | kRedSet);
    ClearLoad(batch, working_, loads);
    if (!stopped) {
      IdUpdate update;
      update.oldIndex = old.index;
      update.oldCreatedAt = old.createdAt;
      update.newIndex = now.index;
      update.newCreatedAt = now.createdAt;
      update.type = working_.fstype;
      batch.RecordIdUpdate(update);
    }
  }
  if (!ok) batch.RecordUpdate(working_, FAILED(wsResult_) ? kRedSet : Set(kWscleanpoint) | kRedSet);
  working_.fsid = now.index;
  working_.fscreatedat = now.createdAt;
  // Content that was not installed stays nowhere.
  DeleteTemporary();
  if (!ok || stopped || modified) {
    folder.Clear();
    entry.Clear();
  } else {
    folder = folder_;
    entry = working_;
  }
  ClearAssigned();
  return fsResult_;
}

LanFailures::LanFailures() = default;
LanFailures::~LanFailures() = default;

void LanFailures::Add(const SEntry& entry) {
  EngineHold hold(lock_);
  marks_.push_back(Mark{entry.GetFsSyncId(), entry.wsid.GetStr()});
}

bool LanFailures::Take(const SEntry& entry) {
  EngineHold hold(lock_);
  bool found = false;
  for (size_t i = 0; i < marks_.size() && !found; ++i) {
    if (!marks_[i].id.Matches(entry.GetFsSyncId()) || marks_[i].wsid != entry.wsid.GetStr()) continue;
    found = true;
    marks_.erase(marks_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return found;
}

}  // namespace Tyvo
