// One transfer thread of a sync root: it moves the content of one entry at a time between the local
// folder and the server. Upload threads carry the numbers -1 to -5, download threads 1 to 5.
//
// The worker asks the thread whether it is busy, prepares an upload, hands the entry over and later
// takes the result into a batch of its own; the thread only sequences the two stores, keeps the
// result, measures it and writes the trace. The entry lock guards the assigned entry and the
// cancelled and finished flags; the working copy, the results and the stop flags belong to the
// worker while the thread is idle or finished and to the thread between taking the work and
// finishing it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clients/kro/base/utility/timer.h"
#include "clients/sync/filesystem/async/enginelock.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/export.h"
#include "plat/sync.h"

namespace Tyvo {

struct IDBStore;
struct ISyncSystem;
class DBXOps;
class LanFailures;

// The worker a transfer thread belongs to, as the thread knows it: woken when an item is finished.
class ILoaderWorker {
 public:
  virtual void Wake() = 0;

 protected:
  ~ILoaderWorker() = default;
};

struct IUserContextLoaderSync : public IAsync {
  // The assigned entry's id; false while nothing is assigned.
  virtual bool IsBusy(FsSyncId& id) = 0;
  virtual void Assign(const SEntry& entry) = 0;
  virtual void Cancel() = 0;
  // A finished item waits for the worker.
  virtual bool HasResult() = 0;
  virtual HRESULT PrepareUpload(MonTransaction* tx, IDBStore* db, IFSStore* fs, uint64_t rootId, SEntry& entry,
                                int& workable, int& blocked) = 0;
  // The finished item's changes go into the batch; folder and entry are what the worker copies to
  // the item's other places (empty when there is nothing to pass on).
  virtual HRESULT TakeUploadResult(MonTransaction* tx, DBXOps& batch, IDBStore* db, IFSStore* fs, uint64_t rootId,
                                   AnsiStr& folder, SEntry& entry, int& workable, int& blocked, int& loads) = 0;
  virtual HRESULT TakeDownloadResult(MonTransaction* tx, DBXOps& batch, IDBStore* db, IFSStore* fs,
                                     uint64_t rootId, AnsiStr& folder, SEntry& entry, int& workable, int& blocked,
                                     int& loads) = 0;

 protected:
  ~IUserContextLoaderSync() = default;
};

class TYVO_API ContextLoaderSync : public IUAsync<IUserContextLoaderSync> {
 public:
  // number: 1 to 5 download, 0 or below upload. lan: the download threads' shared record of entries
  // whose peer failed (not owned; may be null).
  ContextLoaderSync(ISyncSystem* engine, ILoaderWorker* worker, int32_t number, LanFailures* lan);
  ~ContextLoaderSync() override;

  bool STDMETHODCALLTYPE IsCancelled() override;
  bool IsBusy(FsSyncId& id) override;
  void Assign(const SEntry& entry) override;
  void Cancel() override;
  bool HasResult() override;
  HRESULT PrepareUpload(MonTransaction* tx, IDBStore* db, IFSStore* fs, uint64_t rootId, SEntry& entry, int& workable,
                        int& blocked) override;
  HRESULT TakeUploadResult(MonTransaction* tx, DBXOps& batch, IDBStore* db, IFSStore* fs, uint64_t rootId,
                           AnsiStr& folder, SEntry& entry, int& workable, int& blocked, int& loads) override;
  HRESULT TakeDownloadResult(MonTransaction* tx, DBXOps& batch, IDBStore* db, IFSStore* fs, uint64_t rootId,
                             AnsiStr& folder, SEntry& entry, int& workable, int& blocked, int& loads) override;
  // The thread's transfer statistics, then the worker is dropped and the thread woken to end.
  void Finished();

  int32_t GetNumber() const { return number_; }
  bool IsDownloader() const { return number_ > 0; }

 protected:
  HRESULT Step(bool onThread) override;
  HRESULT Prepare(bool) override { return 0; }

 private:
  using Lock = EngineLock;
  using Hold = EngineHold;

  static bool IsEmpty(const SEntry& entry) { return entry.fsid == 0 && !entry.wsid.IsValid(); }
  void Trace(const AnsiStr& text);
  void ClearAssigned();
  // The folder of the entry under the root: the file-system result and the two stop flags.
  void ResolveFolder(MonTransaction* tx, IDBStore* db, IFSStore* fs, uint64_t rootId, const SEntry& entry);
  void WakeWorker();
  bool TakeLanFailure(const SEntry& entry);
  void AddLanFailure(const SEntry& entry);
  void DeleteTemporary();

  ISyncSystem* engine_;
  uint32_t monitoringApplication_;
  // Not counted: a count here would keep the worker's running check from seeing that the engine let
  // it go. The worker drops it with Finished before it lets the thread go.
  ILoaderWorker* worker_;
  Lock threadLock_;
  HANDLE work_;
  KroBase::Timer timer_;
  int64_t bytes_ = 0;
  int32_t number_;
  LanFailures* lan_;  // not owned: the worker's record, dropped with the worker by Finished

  HRESULT fsResult_ = 1;
  HRESULT wsResult_ = 1;
  int32_t redState_ = RED_BLOCKING;
  AnsiStr errorText_;
  bool skip_ = false;
  bool changed_ = false;
  bool rescue_ = false;
  // The upload's file changed while it was sent: the upload stays pending, without an error state.
  bool changedWhileSent_ = false;
  Lock entryLock_;
  SEntry assigned_;
  SEntry working_;
  bool cancelled_ = false;
  bool finished_ = false;
  AnsiStr folder_;
  SEntry folderEntry_;
  AnsiStr file_;
  AnsiStr secondFile_;
  AnsiStr text_;
  AnsiStr secondText_;
  bool temporary_ = false;
  AnsiStr downloaded_;
};

// The entries whose download from a peer on the local network failed: their next download goes to
// the server. Shared by the five download threads.
class TYVO_API LanFailures {
 public:
  LanFailures();
  ~LanFailures();
  LanFailures(const LanFailures&) = delete;
  LanFailures& operator=(const LanFailures&) = delete;
  void Add(const SEntry& entry);
  // Whether the entry's peer failed last time; the mark is taken.
  bool Take(const SEntry& entry);

 private:
  struct Mark {
    FsSyncId id;
    std::string wsid;
  };
  EngineLock lock_;
  std::vector<Mark> marks_;
};

}  // namespace Tyvo
