// The worker thread of one sync root: it owns the three stores for the time of its loop, runs the
// configuration step and the root test before every pass, alternates blue passes with a red pass
// every sixth time and sleeps on its wake event by the rules of its work state.
//
// What the other subsystems add to a pass (rescans, transfers, events, pinning, selection, the walk's
// folder comparison, the processing of picked entries) is reached through WorkerParts, whose defaults
// live with the subsystems that build them, above the worker: the rescans, the walk and the server's
// changes (rescan/), the event step and the root watcher (events/), the work selection (select/),
// the transfer threads' start and results (transfer/), the to-do processing and the commands (todo/,
// create/) and the moves, removals and copies (move/); only the pinning's steps are the worker's own
// (pinningsteps.cpp). What the worker keeps between passes lies below it: its events and scans here,
// the pinning state (pinning/), the transfer threads (loader/) and the server's changes
// (subscription/).
#pragma once

#include <cstdint>

#include "clients/sync/filesystem/async/enginelock.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/client/stores.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/export.h"
#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/logtext/statetext.h"
#include "clients/sync/filesystem/pinning/pinning.h"
#include "clients/sync/filesystem/subscription/subscription.h"
#include "clients/sync/filesystem/worker/worker.h"
#include "clients/sync/filesystem/worker/workerevents.h"
#include "clients/sync/filesystem/worker/workerscans.h"
#include "plat/sync.h"
#include "qiv/gui/base/files/dirwatch.h"
#include "qiv/gui/base/system/thread.h"

namespace Tyvo {

struct IDBStore;
class ContextWorkerSync;
class DBXOps;
struct SEntry;

// The root flags of a configuration, one bracketed word per set bit.
enum WorkerRootFlag : uint32_t {
  ROOTFLAG_BOOT = 0x1,
  ROOTFLAG_OPEN = 0x2,
  ROOTFLAG_CONNECT = 0x4,
  ROOTFLAG_EJECTED = 0x8,
  ROOTFLAG_CREATED = 0x10,
  ROOTFLAG_CHANGED = 0x20,
  ROOTFLAG_DELETED = 0x40,
  ROOTFLAG_REDBLUE = 0x80,
  ROOTFLAG_REWATCH = 0x100,
  ROOTFLAG_INVALID = 0x200,
  ROOTFLAG_NUKE = 0x400,
};

// The stores of one loop, as the parts receive them.
struct WorkerStores {
  IDBStore* db = nullptr;
  IFSStore* fs = nullptr;
  IWSStore* ws = nullptr;
};

class TYVO_API WorkerParts {
 public:
  virtual ~WorkerParts() = default;
  // The file-system rescan at start; may request new pinning.
  virtual HRESULT RescanFS(ContextWorkerSync& worker, const WorkerStores& stores, bool& newPinning);
  // The pinning state takes the file-system rescan's lists; true when new pinning is due.
  virtual bool TakeRescanPinning(ContextWorkerSync& worker, MonTransaction& tx, const WorkerStores& stores,
                                 const TextStore& inclusion, const TextStore& exclusion, bool rootDefinitionsSeen);
  // The workspace rescan at start.
  virtual HRESULT RescanWS(ContextWorkerSync& worker, const WorkerStores& stores);
  // The ten transfer threads and the periodic workspace rescan.
  virtual HRESULT StartThreads(ContextWorkerSync& worker);
  virtual void EndThreads(ContextWorkerSync& worker);
  // The periodic workspace rescan thread: made and started after the transfer threads, ended
  // before them.
  virtual HRESULT StartWsRescan(ContextWorkerSync& worker);
  virtual void EndWsRescan(ContextWorkerSync& worker);
  virtual HRESULT WakeWsRescan(ContextWorkerSync& worker);
  // The root watcher; a failed restart leaves it stopped and ends the loop.
  virtual HRESULT RestartWatcher(ContextWorkerSync& worker, const AnsiStr& rootPath);
  virtual void StopWatcher(ContextWorkerSync& worker);
  // The pins tree's changes go into the store.
  virtual HRESULT NewPinning(ContextWorkerSync& worker, const WorkerStores& stores);
  // The server's pin lists after a reconnect; true when either changed.
  virtual bool TakePinLists(ContextWorkerSync& worker, MonTransaction& tx, const WorkerStores& stores,
                            const TextList& inclusion, const TextList& exclusion);
  virtual HRESULT ApplyModified(ContextWorkerSync& worker, const WorkerStores& stores);
  virtual HRESULT CollectResults(ContextWorkerSync& worker, const WorkerStores& stores);
  // The user's touch, pin and unpin commands, taken from their sets in this order.
  virtual HRESULT TouchEvents(ContextWorkerSync& worker, const WorkerStores& stores);
  virtual HRESULT PinCommands(ContextWorkerSync& worker, const WorkerStores& stores);
  virtual HRESULT UnpinCommands(ContextWorkerSync& worker, const WorkerStores& stores);
  virtual HRESULT FsEvents(ContextWorkerSync& worker, const WorkerStores& stores);
  virtual HRESULT Select(ContextWorkerSync& worker, const WorkerStores& stores);
  // One slice of the walk: the changes of the next folders go into the batch.
  virtual HRESULT CollectWalk(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch);
  virtual HRESULT ProcessRootTodo(ContextWorkerSync& worker, const WorkerStores& stores, const SEntry& root);
  // Whether the root's offline state says the workspace is unavailable.
  virtual bool SawUnavailableWS(ContextWorkerSync& worker);
  // The processing of the entries the selection picks: the touched folder it prefers (true takes
  // it, with its entry), the to-do processing, the trivial moves (S_FALSE: none), moves and
  // removals, copies, and the parents of new locations with ambiguous children.
  virtual bool TouchPath(ContextWorkerSync& worker, const WorkerStores& stores, const AnsiStr& path, DBXOps& batch,
                         SEntry& entry);
  virtual HRESULT ProcessToDo(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, SEntry& entry);
  // The pinning step of the to-do processing for the dirty root at folderPath: may change its flags
  // and write a batch of its own; partial when an unpin left children in place.
  virtual HRESULT PinningStep(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                              const AnsiStr& folderPath, SEntry& folder, bool ownToDo, HRESULT& fsResult,
                              HRESULT& serverResult, bool& partial);
  // The pinning state hears of the user's pin or unpin of the object.
  virtual void ChangeFromUser(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx, bool pin,
                              bool unpin, const AnsiStr& wsid);
  // The removal of a folder's local content (rescue: locally changed items go to the rescue
  // folder); cancelled: the transfers cancelled below it beforehand; allRemoved when no child stayed.
  virtual HRESULT RemoveContent(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                const Vector<FsSyncId, 200>& cancelled, const AnsiStr& folderPath,
                                const SEntry& folder, bool rescue, bool& allRemoved);
  // The pinning state's lists: the server's pin list and its exclusion list.
  virtual bool InPinList(ContextWorkerSync& worker, const AnsiStr& wsid);
  virtual bool InExclusionList(ContextWorkerSync& worker, const AnsiStr& wsid);
  // The places of one server object: whether a server-only child is created at this place by a
  // download of its own, and the change of its location (Wloca): a local place may become the source
  // of a copy.
  virtual bool AllowCreation(ContextWorkerSync& worker, const WorkerStores& stores, const SEntry& entry);
  virtual HRESULT ApplyLocation(ContextWorkerSync& worker, const WorkerStores& stores, DBXOps& batch, SEntry& entry);
  virtual HRESULT ProcessTrivialMove(ContextWorkerSync& worker, const WorkerStores& stores, MonTransaction* tx,
                                     DBXOps& batch, SEntry& entry, bool& handled, bool& forgotten);
  virtual HRESULT ProcessMove(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& entry);
  virtual HRESULT ProcessCopy(ContextWorkerSync& worker, const WorkerStores& stores, SEntry& entry);
  virtual HRESULT TouchAmbiguousParents(ContextWorkerSync& worker, const WorkerStores& stores,
                                        const EntryList& entries);
  // Told before every wait on the wake event with its time-out (INFINITE for none).
  virtual void Waiting(ContextWorkerSync&, DWORD) {}
};

// The parts every worker made from now on uses; null puts the defaults back. Not owned.
TYVO_API WorkerParts* SetWorkerParts(WorkerParts* parts);

class TYVO_API ContextWorkerSync : public IUAsync<IContextWorker>, public ILoaderWorker {
 public:
  static constexpr int kCounters = 5;
  enum Counter { WORKABLE_RED = 0, BLOCKED_RED = 1, TODOS = 2, LOADS = 3, MOVES = 4 };

  ContextWorkerSync(ISyncSystem* engine, const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex);
  ~ContextWorkerSync() override;
  static HRESULT Make(IContextWorker** worker, ISyncSystem* engine, const AnsiStr& rootPath,
                      const AnsiStr& recyclePath, uint64_t rootIndex);

  HRESULT STDMETHODCALLTYPE Push() override;
  HRESULT STDMETHODCALLTYPE RequestClose() override;
  HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) override;
  HRESULT STDMETHODCALLTYPE Configure(const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex,
                                      uint32_t rootFlags) override;
  HRESULT STDMETHODCALLTYPE AwaitEnd() override { return AwaitThreadEnd(); }
  void Wake() override;
  void OnWatcherContinue();
  void OnWatcherOverflow() {}

  // The root watcher's reports (on its thread) and the user's commands (on the engine's).
  void RecordEvent(const AnsiStr& folder, const AnsiStr& name, QivGuiBase::DirectoryWatcher::ChangeType type);
  void RecordRootEvent(const AnsiStr& path, QivGuiBase::DirectoryWatcher::ChangeType type);
  void Touch(const AnsiStr& path);
  void Pin(const AnsiStr& path);
  void Unpin(const AnsiStr& path);
  // Pending events without a folder, for the tests of the sleep rules.
  void SetEventsPending(bool pending);
  // The event folders, the command sets and the last touched path (TakeLastTouched, HasLastTouched),
  // which Touch holds back from the touched set and the selection takes as its hottest folder.
  WorkerEvents& GetEvents() { return events_; }
  WorkerScans& GetScans() { return scans_; }
  PinningState& GetPinning() { return pinning_; }

  // The server's changed objects from the subscription; applied at the next pass.
  void TakeModifications(WSModifications& modifications);
  // Under the modification lock, on the worker's thread.
  HRESULT ApplyModifiedEntries(const WorkerStores& stores);

  // The selection's end when it found nothing to do, in this pass or in a pass named red or blue.
  void IdleStep();
  void IdleStep(bool redPass);

  // The selection's bookkeeping under the state lock. A pick sets both work states, counts a
  // transfer it begins, notes an error state, reports the first pick after a push with the entry's
  // note and writes the work-state line.
  enum Begun { BEGUN_NONE, BEGUN_UPLOAD, BEGUN_DOWNLOAD };
  void NotePicked(int32_t state, Begun begun, const SEntry& entry, bool redPass);
  // Both work states become LOAD.
  void NoteWaitingForLoad();
  bool AreErrorsPresent();
  void GetBegun(uint32_t& uploads, uint32_t& downloads);

  // The root in effect becomes the configured one, as the configuration step makes it; for the
  // tests that drive the worker's steps without its loop.
  void UseConfiguredRoot();

  TransferThreads& GetTransfers() { return transfers_; }
  WorkerParts& GetParts() const { return *parts_; }
  uint32_t GetMonitoringApplication() const { return monitoringApplication_; }

  // Trace forms: a plain line; "|work| %-10s" with the phase text, then the root (the requested
  // flags while any are pending); "|work| %-10s" with the step text and the entry's log text (the
  // work event first when a transaction is given); an entry result line (the text on the entry's
  // line or on a line of its own).
  void Plain(const AnsiStr& text);
  void Phase(const char* text);
  void EntryLine(MonTransaction* tx, const char* step, const SEntry& entry);
  void EntryResult(const SEntry& entry, const char* text, bool sameLine);

  ISyncSystem* GetEngine() const { return engine_; }
  int32_t GetCounter(Counter which);
  void SetCounter(Counter which, int32_t value);
  void AddToCounter(Counter which, int32_t delta);
  uint32_t GetRequestedFlags();
  const AnsiStr& GetRootPath() const { return rootPath_; }
  uint64_t GetRootId() const { return rootId_; }
  bool IsRedPass();

 protected:
  HRESULT Run(bool mode) override;
  HRESULT Step(bool) override { return 0; }

 private:
  using Lock = EngineLock;
  using Hold = EngineHold;
  struct Requests {
    bool restartWatcher = false;
    bool rootChange = false;
    bool unseeRed = false;
    bool newPinning = false;
    bool wakeWsRescan = false;
    bool stop = false;
  };

  void Trace(const AnsiStr& text) { engine_->SHInformation(text); }
  void StateLine(int32_t state, bool nextRed, bool errors, const char* text);
  void ReportCounters(bool signal, const AnsiStr& note = AnsiStr());
  void ReportWhenChanged();
  HRESULT Configuration(const WorkerStores& stores, Requests& requests, AnsiStr& error);
  bool TestRoot(const WorkerStores& stores);
  HRESULT RootChange(const WorkerStores& stores);
  HRESULT UnseeRed(const WorkerStores& stores);
  HRESULT Pass(const WorkerStores& stores);
  HRESULT Sleep(const WorkerStores& stores, bool thisRed, bool nextRed, bool errors, int32_t red, int32_t blue);
  HRESULT Walk(const WorkerStores& stores, bool& changed);
  DWORD WaitWake(DWORD timeout);

  ISyncSystem* engine_;
  uint32_t monitoringApplication_;
  HANDLE wake_;
  WorkerParts* parts_;
  AnsiStr rootPath_;
  uint64_t rootId_ = 0;
  bool watching_ = false;
  AnsiStr reconnectRootText_;
  int32_t red_ = WORK_INIT;
  int32_t blue_ = WORK_INIT;
  int32_t redCycles_ = 0;
  int32_t passCounter_ = 0;
  bool reportNextSelection_ = false;
  bool reportIdle_ = false;
  bool errorsPresent_ = false;
  uint32_t uploadsBegun_ = 0;
  uint32_t downloadsBegun_ = 0;
  int32_t counters_[kCounters] = {0, 0, 0, 0, 0};
  int32_t reported_[kCounters] = {0, 0, 0, 0, 0};
  Lock stateLock_;
  WorkerEvents events_;
  WorkerScans scans_;
  AllModifiedEntries modified_;
  Lock modificationLock_;
  AnsiStr configuredRoot_;
  AnsiStr configuredRecycle_;
  uint64_t configuredRootId_ = 0;
  uint32_t requestedFlags_ = 0;
  Lock configurationLock_;
  TransferThreads transfers_;
  PinningState pinning_;
};

}  // namespace Tyvo
