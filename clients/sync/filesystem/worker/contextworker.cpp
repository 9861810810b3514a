// The worker thread of one sync root.
#include "clients/sync/filesystem/worker/contextworker.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/text/texthelpers.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/logtext/entrylog.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "qiv/gui/base/files/direntry.h"

namespace Tyvo {
namespace {

// Never destroyed: a worker that its engine's thread lets go while the process exits still calls it.
WorkerParts& DefaultWorkerParts() {
  static WorkerParts* parts = new WorkerParts;
  return *parts;
}
std::atomic<WorkerParts*> g_parts{nullptr};
// The factory every engine makes its worker with; null: this worker.
std::atomic<WorkerFactory> g_factory{nullptr};

// Loads the pointer once, so the null test and the returned value agree even when SetWorkerParts
// exchanges it in between. The constructor keeps the result, so a later exchange does not reach a
// worker that already exists.
WorkerParts* CurrentParts() {
  WorkerParts* parts = g_parts.load();
  return parts != nullptr ? parts : &DefaultWorkerParts();
}

// Number of the redseenat field; FLDNUM2SET turns it into the mask that tells RecordUpdate which
// fields to write.
constexpr unsigned kRedseenatField = 29;
// Upper bound on the entries UnseeRed takes in one call; blocked entries beyond it stay blocked
// and stay counted.
constexpr unsigned kUnseeLimit = 200;

AnsiStr IdText(uint64_t id) {
  return id == 0 ? AnsiStr("    -    -    -    ") : QivGuiBase::DirectoryEntry::IndexNumber2Str(id);
}

}  // namespace

// Returns the previous pointer, so a caller can put it back afterwards; null means the defaults
// were in use.
WorkerParts* SetWorkerParts(WorkerParts* parts) { return g_parts.exchange(parts); }

WorkerFactory SetWorkerFactory(WorkerFactory factory) { return g_factory.exchange(factory); }

// Never returns null: without a factory of its own the caller gets ContextWorkerSync::Make.
WorkerFactory GetWorkerFactory() {
  const WorkerFactory factory = g_factory.load();
  return factory != nullptr ? factory : &ContextWorkerSync::Make;
}

bool WorkerParts::SawUnavailableWS(ContextWorkerSync& worker) {
  return KroBase::SawUnavailableWS(worker.GetEngine()->GetOfflineState());
}

// The wake event is manual-reset and starts unsignalled, so a Wake that comes while the worker is
// busy stays set until the worker resets it. The engine pointer must not be null, since the
// initializers already call it; Make checks that first.
ContextWorkerSync::ContextWorkerSync(ISyncSystem* engine, const AnsiStr& rootPath, const AnsiStr& recyclePath,
                                     uint64_t rootIndex)
    : IUAsync<IContextWorker>("UserContextSyncWorker"),
      engine_(engine),
      monitoringApplication_(engine->GetMonitoringApplication()),
      wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      parts_(CurrentParts()),
      configuredRoot_(rootPath),
      configuredRecycle_(recyclePath),
      configuredRootId_(rootIndex) {
  engine_->AddRef();
  Plain("worker constructed");
}

// The transfers and the watcher end first, while the engine and the wake event still exist. The
// trace line goes through the engine and so has to come before the Release that balances the
// constructor's AddRef.
ContextWorkerSync::~ContextWorkerSync() {
  transfers_.End();
  parts_->StopWatcher(*this);
  Plain("worker destructing");
  engine_->Release();
  if (wake_ != nullptr) CloseHandle(wake_);
}

HRESULT ContextWorkerSync::Make(IContextWorker** worker, ISyncSystem* engine, const AnsiStr& rootPath,
                                const AnsiStr& recyclePath, uint64_t rootIndex) {
  // The output is nulled before anything else can fail, so a caller sees either a complete worker
  // or null.
  if (worker == nullptr) return E_POINTER;
  *worker = nullptr;
  if (engine == nullptr) return E_POINTER;
  ContextWorkerSync* made = new (std::nothrow) ContextWorkerSync(engine, rootPath, recyclePath, rootIndex);
  if (made == nullptr) return E_OUTOFMEMORY;
  // A constructor cannot return an error, so a failed CreateEventW shows up here as a null handle.
  // The object goes through Release like any counted object, and its destructor skips CloseHandle
  // for the null handle.
  if (made->wake_ == nullptr) {
    made->Release();
    return E_OUTOFMEMORY;
  }
  *worker = made;
  return S_OK;
}

// Starts a new reporting round: the counts of begun transfers go to zero, the next pick reports
// the counters, and the next idle step signals the engine. When there is nothing to pick, that
// idle signal carries 0 uploads and 0 downloads.
HRESULT ContextWorkerSync::Push() {
  {
    Hold hold(stateLock_);
    uploadsBegun_ = 0;
    downloadsBegun_ = 0;
    reportNextSelection_ = true;
    reportIdle_ = true;
  }
  // Called after the lock is released, so the woken thread does not run straight into it.
  Wake();
  return S_OK;
}

HRESULT ContextWorkerSync::RequestClose() {
  Plain("worker receives close request");
  // No flag is set here: the wake only cuts a wait short, so that the loop gets back to its
  // IsAlive test.
  Wake();
  return S_OK;
}

HRESULT ContextWorkerSync::GetWorkState(int32_t& red, int32_t& blue, uint32_t& redCycles) {
  // One hold covers all three values, so they belong to the same moment.
  Hold hold(stateLock_);
  red = red_;
  blue = blue_;
  redCycles = static_cast<uint32_t>(redCycles_);
  return S_OK;
}

HRESULT ContextWorkerSync::Configure(const AnsiStr& rootPath, const AnsiStr& recyclePath, uint64_t rootIndex,
                                     uint32_t rootFlags) {
  {
    Hold hold(configurationLock_);
    // The paths and the id count only together with CREATED or CHANGED. A call with CONNECT alone
    // leaves the configured root as it was, whatever paths it passes.
    if ((rootFlags & (ROOTFLAG_CREATED | ROOTFLAG_CHANGED)) != 0) {
      configuredRoot_ = rootPath;
      configuredRecycle_ = recyclePath;
      configuredRootId_ = rootIndex;
    }
    // Flags add up until the worker's configuration step takes them: CONNECT (0x4) followed by
    // CHANGED (0x20) is seen as 0x24. The paths do not add up; the last accepted ones win.
    requestedFlags_ |= rootFlags;
    // Phase takes the configuration lock again while it is held here, so that lock has to be
    // re-entrant.
    Phase(">>CONFIG>>");
  }
  Wake();
  return S_OK;
}

void ContextWorkerSync::Wake() { SetEvent(wake_); }

// Restarts nothing itself, but leaves a flag. The worker's own thread restarts the watcher after
// its next configuration step.
void ContextWorkerSync::OnWatcherContinue() {
  {
    Hold hold(configurationLock_);
    requestedFlags_ |= ROOTFLAG_REWATCH;
    Phase("watcher?");
  }
  Wake();
}

void ContextWorkerSync::SetEventsPending(bool pending) {
  events_.SetPending(pending);
  // Only new work needs a wake; withdrawing the pending mark can wait for the next pass.
  if (pending) Wake();
}

int32_t ContextWorkerSync::GetCounter(Counter which) {
  Hold hold(stateLock_);
  // The raw value, which may be negative after AddToCounter; what goes to the engine is clamped at
  // zero instead.
  return counters_[which];
}

void ContextWorkerSync::SetCounter(Counter which, int32_t value) {
  Hold hold(stateLock_);
  counters_[which] = value;
}

void ContextWorkerSync::AddToCounter(Counter which, int32_t delta) {
  Hold hold(stateLock_);
  counters_[which] += delta;
}

uint32_t ContextWorkerSync::GetRequestedFlags() {
  Hold hold(configurationLock_);
  return requestedFlags_;
}

bool ContextWorkerSync::IsRedPass() {
  Hold hold(stateLock_);
  // The counter moves on only at the end of Pass, after the selection, so during the steps this
  // tells the colour of the running pass: 0 to 4 are blue, 5 is red.
  return passCounter_ == 5;
}

void ContextWorkerSync::IdleStep() { IdleStep(IsRedPass()); }

void ContextWorkerSync::IdleStep(bool redPass) {
  bool report = false;
  uint32_t uploads = 0;
  uint32_t downloads = 0;
  {
    Hold hold(stateLock_);
    // A blue pass that finds nothing says nothing about red work, so it leaves the red state
    // alone. The whole worker counts as idle only once the red state is idle too.
    if (redPass) red_ = WORK_IDLE;
    blue_ = WORK_IDLE;
    if (red_ == WORK_IDLE) {
      // With blocked errors left, an empty selection does not mean the work is done: the error
      // state is set and no signal goes out.
      if (counters_[BLOCKED_RED] <= 0) {
        errorsPresent_ = false;
        // Nothing is left to pick, so any drift in these three counters is dropped. The two red
        // counters keep their values.
        counters_[TODOS] = counters_[LOADS] = counters_[MOVES] = 0;
        // Allows one signal per round. Sending it disarms this flag and arms reportNextSelection_,
        // and the next pick arms this one again, so repeated idle passes stay silent.
        if (reportIdle_) {
          report = true;
          uploads = uploadsBegun_;
          downloads = downloadsBegun_;
          uploadsBegun_ = downloadsBegun_ = 0;
          reportNextSelection_ = true;
          reportIdle_ = false;
        }
      } else {
        errorsPresent_ = true;
      }
    }
  }
  // The engine is called after the state lock is released, with the counts copied under it.
  if (report) engine_->SignalOffline(uploads, downloads);
}

void ContextWorkerSync::NotePicked(int32_t state, Begun begun, const SEntry& entry, bool redPass) {
  bool report = false;
  bool errors = false;
  {
    Hold hold(stateLock_);
    red_ = state;
    blue_ = state;
    if (begun == BEGUN_UPLOAD) ++uploadsBegun_;
    if (begun == BEGUN_DOWNLOAD) ++downloadsBegun_;
    // Only ever raises the error state; it is IdleStep that clears it, once no blocked errors are
    // left.
    if (entry.red != 0) errorsPresent_ = true;
    // The first pick of a round uses up its report and arms the idle signal that will close the
    // round.
    if (reportNextSelection_) {
      reportNextSelection_ = false;
      reportIdle_ = true;
      report = true;
    }
    errors = errorsPresent_;
  }
  if (report) ReportCounters(true, entry.note);
  StateLine(state, redPass, errors, entry.GetNameLogStr().GetStr());
}

void ContextWorkerSync::UseConfiguredRoot() {
  Hold hold(configurationLock_);
  rootPath_ = configuredRoot_;
  rootId_ = configuredRootId_;
}

void ContextWorkerSync::NoteWaitingForLoad() {
  Hold hold(stateLock_);
  // With LOAD in both states Sleep chooses its two-second wait whichever colour the pass had,
  // unless the workspace is unavailable.
  red_ = WORK_LOAD;
  blue_ = WORK_LOAD;
}

bool ContextWorkerSync::AreErrorsPresent() {
  Hold hold(stateLock_);
  return errorsPresent_;
}

void ContextWorkerSync::GetBegun(uint32_t& uploads, uint32_t& downloads) {
  Hold hold(stateLock_);
  uploads = uploadsBegun_;
  downloads = downloadsBegun_;
}

void ContextWorkerSync::Plain(const AnsiStr& text) { Trace(AnsiStr("|work|           ") + text); }

void ContextWorkerSync::EntryResult(const SEntry& entry, const char* text, bool sameLine) {
  const AnsiStr log = entry.GetNameLogStr();
  if (sameLine) {
    Plain(log + " " + text);
  } else {
    Plain(log);
    Plain(text);
  }
}

// The caller holds the configuration lock or is the worker's own thread, which alone writes the
// root in effect.
void ContextWorkerSync::Phase(const char* text) {
  char head[32];
  // The text is padded to ten characters to keep the columns aligned; snprintf cuts a longer one
  // at the buffer's end instead of overrunning it.
  std::snprintf(head, sizeof head, "|work| %-10s|", text);
  AnsiStr line(head);
  AnsiStr recycle;
  {
    Hold hold(configurationLock_);
    recycle = configuredRecycle_;
    // While flags are pending the line shows the root they ask for, otherwise the root in effect.
    // The configuration step therefore has to trace before it clears the flags.
    if (requestedFlags_ != 0) {
      line.Append(IdText(configuredRootId_));
      line.Append('[');
      line.Append(configuredRoot_);
      line.Append(']');
      line.Append(RootFlags2Str(requestedFlags_));
    } else {
      line.Append(IdText(rootId_));
      line.Append('[');
      line.Append(rootPath_);
      line.Append(']');
    }
  }
  Trace(line);
  if (recycle.IsValid()) Trace(AnsiStr("|work| trash bin [") + recycle + "]");
}

void ContextWorkerSync::StateLine(int32_t state, bool nextRed, bool errors, const char* text) {
  Trace(AnsiStr(errors ? "!work! " : "|work| ") + WorkState2Str(state, nextRed) + " " + text);
}

void ContextWorkerSync::ReportCounters(bool signal, const AnsiStr& note) {
  int32_t values[kCounters];
  {
    Hold hold(stateLock_);
    for (int i = 0; i < kCounters; ++i) {
      // The raw value is remembered and the clamped one sent. A counter at -1 is persisted as 0,
      // yet ReportWhenChanged compares -1 with -1 and does not report it over and over.
      reported_[i] = counters_[i];
      values[i] = counters_[i] < 0 ? 0 : counters_[i];
    }
  }
  // The arguments follow the order of the Counter enum, from WORKABLE_RED to MOVES.
  engine_->PersistRedBlue(values[0], values[1], values[2], values[3], values[4]);
  // The state signal carries the first of the counters the engine persisted just now.
  if (signal) engine_->SignalState(static_cast<uint32_t>(values[0]), note);
}

void ContextWorkerSync::ReportWhenChanged() {
  bool changed = false;
  {
    Hold hold(stateLock_);
    for (int i = 0; i < kCounters; ++i) changed = changed || counters_[i] != reported_[i];
  }
  // Persists the counters without a state signal, which keeps the reports made before a sleep
  // quiet.
  if (changed) ReportCounters(false);
}

// Does not reset the event. A caller that sees WAIT_OBJECT_0 has to do so, or its next wait
// returns at once.
DWORD ContextWorkerSync::WaitWake(DWORD timeout) {
  parts_->Waiting(*this, timeout);
  return WaitForSingleObject(wake_, timeout);
}

HRESULT ContextWorkerSync::Configuration(const WorkerStores& stores, Requests& requests, AnsiStr& error) {
  bool remove = false;
  bool create = false;
  bool reconnect = false;
  bool explicitReconnect = false;
  {
    Hold hold(configurationLock_);
    const uint32_t r = requestedFlags_;
    // A configured recycle path ends the loop by itself, even when no flag is pending.
    if (configuredRecycle_.IsValid() || (r & ROOTFLAG_EJECTED) != 0) requests.stop = true;
    if ((r & ROOTFLAG_DELETED) != 0) {
      requests.stop = true;
      remove = true;
    }
    // CREATED is tested after the reasons to stop and overrides them: DELETED with CREATED (0x50)
    // removes the database, creates it again and lets the loop go on.
    if ((r & ROOTFLAG_CREATED) != 0) {
      requests.stop = false;
      remove = true;
      create = true;
    }
    if ((r & ROOTFLAG_REWATCH) != 0) requests.restartWatcher = true;
    // Here the worker's thread takes over the configured root. While no watcher runs this happens
    // whatever the flags are, so the first configuration step always sets the root and asks for a
    // watcher.
    if ((r & (ROOTFLAG_CREATED | ROOTFLAG_CHANGED)) != 0 || !watching_) {
      requests.restartWatcher = true;
      rootPath_ = configuredRoot_;
      rootId_ = configuredRootId_;
    }
    explicitReconnect = (r & (ROOTFLAG_CONNECT | ROOTFLAG_BOOT)) != 0;
    reconnect = explicitReconnect || create;
    // NUKE counts only when CREATED is absent and the engine's offline state says nuking as well;
    // otherwise the flag is dropped with the others.
    if ((r & ROOTFLAG_NUKE) != 0 && (r & ROOTFLAG_CREATED) == 0 && KroBase::IsNukingState(engine_->GetOfflineState())) {
      requests.rootChange = true;
      if (configuredRecycle_.IsValid() || (r & ROOTFLAG_EJECTED) != 0) remove = true;
    }
    // The flags are cleared under the same hold that read them, so a Configure from another thread
    // is either fully seen here or kept for the next step.
    if (r != 0) {
      Phase("<<CONFIG<<");
      requestedFlags_ = 0;
    }
  }
  // 1 is S_FALSE, a success that FAILED does not catch: nothing had to be done. A reconnect alone
  // is also skipped when the worker is about to stop.
  if (!remove && !create && (!reconnect || requests.stop)) return 1;

  Monitoring::MonTransaction tx(monitoringApplication_, engine_->GetWsContext(), nullptr);
  const uint32_t module = SEntry::GetMonitoringModule();
  if (remove) tx.Fire(module, 1001, 0, 0, "remove DB");
  if (create) tx.Fire(module, 1001, 0, 0, "create DB");
  if (reconnect) tx.Fire(module, 1001, 0, 0, "reconnect WS");

  HRESULT hr = 1;
  if (remove) {
    // The subscription is dropped before the database is removed. If the removal fails, the step
    // ends here and nothing is created.
    engine_->DropSubscription(&tx, stores.ws);
    hr = engine_->RemoveDatabase(&tx, stores.db);
    if (FAILED(hr)) return hr;
  }
  if (create) {
    hr = engine_->CreateDatabase(&tx, stores.db);
    if (FAILED(hr)) return hr;
  }
  if (reconnect && !requests.stop) {
    AnsiStr rootText;
    TextList inclusions;
    TextList exclusions;
    bool nuking = false;
    hr = engine_->ReconnectWS(&tx, stores.ws, rootText, inclusions, exclusions, nuking);
    if (FAILED(hr)) {
      int32_t red = 0;
      // Fetches the store's own error text, which Run prefers to the general message for the code.
      stores.ws->GetLastRed(red, error);
      // A server still out of reach is no reason to end the worker: it would sync no more until the
      // client pushed the root again. The root stays offline, so the workspace rescan asks again.
      if (!remove && !create && KroBase::SawMissingConnection(engine_->GetOfflineState())) {
        Plain(AnsiStr("reconnect failed, retried while offline: ") +
              (error.IsValid() ? error : KroBase::GetCleanErrorMessage(hr, '.')));
        error.Clear();
        return 1;
      }
      return hr;
    }
    // The server's lists are taken when CONNECT or BOOT asked for the reconnect or when a new root
    // text came with it; a nuking root never takes them unless it was just created.
    bool takeLists = explicitReconnect;
    bool applied = false;
    // A root just created has no earlier server root to move away from, so the root text is
    // ignored for it.
    if (!create) {
      if (nuking) {
        requests.rootChange = true;
        applied = true;
        takeLists = false;
      } else if (rootText.IsValid()) {
        requests.rootChange = true;
        // Kept in a member because RootChange uses it later in the same loop turn and clears it
        // only after its commit succeeded.
        reconnectRootText_ = rootText;
        applied = true;
        takeLists = true;
      }
    }
    (void)applied;
    if (takeLists && parts_->TakePinLists(*this, tx, stores, inclusions, exclusions)) requests.newPinning = true;
    // Blocked errors get a new chance after a reconnect, and the rescan thread is woken; a nuking
    // root needs neither.
    if (!nuking) {
      requests.unseeRed = true;
      requests.wakeWsRescan = true;
    }
  }
  if (remove && create) {
    hr = engine_->RemoveDatabase(&tx, stores.db);
    if (FAILED(hr)) return hr;
    hr = engine_->CreateDatabase(&tx, stores.db);
  }
  return hr;
}

// True means the root is gone and the loop has to stop. An id of zero and a failed lookup count as
// gone, too.
bool ContextWorkerSync::TestRoot(const WorkerStores& stores) {
  if (rootId_ == 0) return true;
  SEntry entry;
  entry.fsid = rootId_;
  entry.fsname = "TESTROOT";
  entry.fstype = TYPE_FOLDER;
  AnsiStr path;
  TextList parents;
  bool missing = false;
  const HRESULT hr = stores.fs->ResolvePath(nullptr, path, parents, entry, missing);
  return FAILED(hr) || missing;
}

HRESULT ContextWorkerSync::UnseeRed(const WorkerStores& stores) {
  int32_t blocked = 0;
  {
    Hold hold(stateLock_);
    blocked = counters_[BLOCKED_RED];
  }
  // Counted down from the counter, not from the list: with 250 blocked entries the limit lets 200
  // through and 50 remain.
  int32_t remaining = blocked;
  EntryList seen;
  HRESULT hr = stores.db->SelectBlocked(kUnseeLimit, seen);
  if (SUCCEEDED(hr) && seen.GetCount() > 0) {
    DBXOps batch(engine_);
    for (unsigned i = 0; i < seen.GetCount(); ++i) {
      // A reference, so the cleared redseenat is in the very entry handed to the batch.
      SEntry& entry = seen[i];
      entry.redseenat = 0;
      batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kRedseenatField));
      char head[32];
      std::snprintf(head, sizeof head, "|work| %-10s", "UNBLOCK");
      Trace(AnsiStr(head) + entry.GetNameLogStr());
      --remaining;
    }
    hr = batch.Commit(stores.db, stores.fs);
  }
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine_, stores.db, "UNSEE RED");
    return hr;
  }
  if (remaining <= 0) {
    Plain("un-saw all blocking errors");
    // INIT makes Sleep treat the worker as not idle, so the freed entries are looked at without an
    // idle wait. When nothing was blocked, the states stay as they are.
    if (blocked > 0) {
      Hold hold(stateLock_);
      red_ = WORK_INIT;
      blue_ = WORK_INIT;
    }
    // The counter may have been lower than the number of entries found: 3 counted and 5 freed
    // gives -2, which becomes 0.
    remaining = 0;
  } else {
    Plain("not all red entries unseen because of large amount of errors");
  }
  // Set only after the commit succeeded, so a failure leaves the old count standing.
  SetCounter(BLOCKED_RED, remaining);
  ReportCounters(true);
  return hr;
}

void ContextWorkerSync::EntryLine(MonTransaction* tx, const char* step, const SEntry& entry) {
  const AnsiStr log = entry.GetNameLogStr();
  if (tx != nullptr) tx->Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, AnsiStr(step) + " " + log);
  char head[32];
  std::snprintf(head, sizeof head, "|work| %-10s", step);
  Trace(AnsiStr(head) + log);
}

HRESULT ContextWorkerSync::RootChange(const WorkerStores& stores) {
  constexpr unsigned kFsid = 1, kFsidtarget = 9, kWsid = 11, kRed = 19, kTodo = 20, kLoad = 21, kNote = 23,
                     kFsixtarget = 24;
  HRESULT hr = 1;
  // First half: entries already linked to the new server root are detached, so that the id is free
  // when the local root takes it below. Without a new root text, as when nuking, this part is
  // skipped and only the root's own to-do processing runs.
  if (reconnectRootText_.IsValid()) {
    EntryList linked;
    hr = stores.db->SelectByField(nullptr, &reconnectRootText_, 1, kWsid, linked);
    if (FAILED(hr)) return hr;
    DBXOps batch(engine_);
    {
      // The Assign calls get the shared counters themselves and adjust them along with each entry,
      // hence the state lock around the loop.
      Hold hold(stateLock_);
      for (unsigned i = 0; i < linked.GetCount(); ++i) {
        SEntry& entry = linked[i];
        Trace(AnsiStr("|WK| NEXT ROOT ") + entry.GetNameLogStr());
        entry.AssignBlueTodo(0, counters_[TODOS]);
        entry.AssignBlueLoad(0, counters_[LOADS]);
        entry.AssignBlueMove(0, counters_[MOVES]);
        if ((entry.move & MOVE_WS_GONE) == 0) batch.RecordMoveBits(MOVE_WS_GONE, entry);
        entry.AssignRed0(counters_[WORKABLE_RED], counters_[BLOCKED_RED]);
        // The prefix keeps the old id readable but stops it from matching: "abc" becomes "$abc",
        // which a lookup for "abc" no longer finds.
        entry.wsid = AnsiStr("$") + entry.wsid;
        entry.fsidtarget = 0;
        entry.fsixtarget = 0;
        // The cleared to-do and load go with the detaching: a detached entry keeps no pending work.
        batch.RecordUpdate(entry, SEntry::FLDNUM2SET(kFsidtarget) | SEntry::FLDNUM2SET(kWsid) |
                                      SEntry::FLDNUM2SET(kRed) | SEntry::FLDNUM2SET(kNote) |
                                      SEntry::FLDNUM2SET(kFsixtarget) | SEntry::FLDNUM2SET(kRedseenatField) |
                                      SEntry::FLDNUM2SET(kTodo) | SEntry::FLDNUM2SET(kLoad));
      }
    }
    hr = batch.Commit(stores.db, stores.fs);
    if (FAILED(hr)) return hr;
  }
  EntryList roots;
  const uint64_t id = rootId_;
  // Read after the commit above, so a root that was itself among the detached entries comes back
  // with its new values.
  hr = stores.db->SelectByField(&id, nullptr, 1, kFsid, roots);
  // A root without an entry is no error. The new root text stays in its member for a later root
  // change.
  if (FAILED(hr) || roots.GetCount() == 0) return hr;
  SEntry root = roots[0];
  Monitoring::MonTransaction tx(monitoringApplication_, engine_->GetWsContext(), nullptr);
  EntryLine(&tx, "ROOT from", root);
  if (root.wsid.IsValid()) {
    bool handled = false;
    if (SUCCEEDED(engine_->ReadObjectSettings("walk", 'F', root.wsid, handled)))
      Plain(root.GetNameLogStr() + " outgoing root (may show up in next root, walk scheduled)");
  }
  if (reconnectRootText_.IsValid()) {
    DBXOps batch(engine_);
    root.wsid = reconnectRootText_;
    {
      Hold hold(stateLock_);
      // The new server id comes with a to-do, so the root is compared with its new counterpart;
      // the counter is passed along to stay in step.
      root.AssignBlueTodo(TODO_WS_LOOK, counters_[TODOS]);
    }
    batch.RecordUpdate(root, SEntry::FLDNUM2SET(kWsid) | SEntry::FLDNUM2SET(kTodo));
    hr = batch.Commit(stores.db, stores.fs);
    if (SUCCEEDED(hr)) reconnectRootText_.Clear();
  }
  EntryLine(&tx, "ROOT>> :=", root);
  if (SUCCEEDED(hr)) hr = parts_->ProcessRootTodo(*this, stores, root);
  EntryLine(&tx, "ROOT<<<<<", root);
  return hr;
}

HRESULT ContextWorkerSync::Walk(const WorkerStores& stores, bool& changed) {
  changed = false;
  Monitoring::MonTransaction tx(monitoringApplication_, engine_->GetWsContext(), nullptr);
  tx.Fire(SEntry::GetMonitoringModule(), 1001, 0, 0, "walk");
  DBXOps batch(engine_);
  HRESULT hr = parts_->CollectWalk(*this, stores, batch);
  if (FAILED(hr)) return hr;
  // Read before the commit, so the number does not depend on what Commit leaves in the batch.
  const uint32_t count = batch.GetChangeCount();
  hr = batch.Commit(stores.db, stores.fs);
  // Only changes that were really stored count; Sleep skips its wait when this is true.
  changed = SUCCEEDED(hr) && count > 0;
  return hr;
}

HRESULT ContextWorkerSync::Sleep(const WorkerStores& stores, bool thisRed, bool nextRed, bool errors, int32_t red,
                                 int32_t blue) {
  HRESULT result = 1;
  // Non-zero while file system events are still settling; it is the time to wait before they may
  // be handled.
  const DWORD silence = events_.SilenceTime();
  if (red == WORK_IDLE) {
    if (silence != 0) {
      Trace("|worker thread awaits silence in the file system|");
      const DWORD waited = WaitWake(silence);
      if (waited == WAIT_OBJECT_0) {
        Trace("|worker thread woke up early|");
        ResetEvent(wake_);
      } else {
        Trace("|worker thread woke up to handle file system events|");
        if (waited == WAIT_TIMEOUT) SetLastError(ERROR_TIMEOUT);
      }
      return result;
    }
    if (engine_->IsUntracked()) {
      ReportWhenChanged();
      Trace("<worker thread will sleep>");
      // An untracked engine gets no walk, so there is nothing to do at intervals and only a Wake
      // ends this wait.
      WaitWake(INFINITE);
      Trace("<worker thread woke up>");
      ResetEvent(wake_);
      return result;
    }
    bool changed = false;
    result = Walk(stores, changed);
    // Changes found by the walk are work for the next pass, so the wait is skipped. Otherwise an
    // idle worker walks one slice about every half second.
    if (changed || FAILED(result)) return result;
    ReportWhenChanged();
    const DWORD waited = WaitWake(500);
    if (waited == WAIT_OBJECT_0)
      ResetEvent(wake_);
    else if (waited == WAIT_TIMEOUT)
      SetLastError(ERROR_TIMEOUT);
    return result;
  }
  // The state that belongs to the pass just run. Red is not idle from here on, so an idle state
  // below can come only from a blue pass.
  const int32_t state = thisRed ? red : blue;
  const bool nuking = KroBase::IsNukingState(engine_->GetOfflineState());
  DWORD wait = 0;
  // An unavailable workspace outranks the waits below. Nuking skips this wait and the idle one, so
  // that the removal runs on without pauses.
  if (parts_->SawUnavailableWS(*this) && !nuking) {
    wait = 10000;
    StateLine(state, nextRed, errors, "[slow offline cycle]");
  } else if (state == WORK_IDLE && !nuking) {
    // One second before an ordinary pass, but five when a red pass comes next and errors are
    // present, so failing entries are not retried in quick succession.
    wait = 1000;
    if (nextRed && errors) {
      wait = 5000;
      StateLine(state, nextRed, errors, "[no blue work, slow red cycle in presence of errors]");
    }
  } else if (state == WORK_MOVE) {
    if (!nuking && nextRed && errors) {
      wait = 2000;
      StateLine(state, nextRed, errors, "[move tasks only, slow red cycle in presence of errors]");
    }
  } else if (state == WORK_LOAD) {
    wait = 2000;
  }
  // States without a wait of their own go straight to the next pass, as does a move without errors
  // ahead.
  if (wait == 0) return result;
  // A walk is no use for an untracked engine or while events are settling, so those cases wait at
  // once. Otherwise the walk fills the time, and only one that changed nothing leads to the wait.
  bool mustWait = engine_->IsUntracked() || silence != 0;
  if (!mustWait) {
    bool changed = false;
    result = Walk(stores, changed);
    if (FAILED(result)) return result;
    mustWait = !changed;
  }
  if (!mustWait) return result;
  ReportWhenChanged();
  // A stop may have been requested during the walk; waiting now would delay the end by up to ten
  // seconds.
  if (engine_->StopRequested()) return result;
  const DWORD waited = WaitWake(wait);
  if (waited == WAIT_OBJECT_0) {
    StateLine(state, nextRed, errors, "[worker thread woke up early]");
    ResetEvent(wake_);
  } else if (waited == WAIT_TIMEOUT) {
    SetLastError(ERROR_TIMEOUT);
  }
  return result;
}

HRESULT ContextWorkerSync::Pass(const WorkerStores& stores) {
  int32_t snapshot[kCounters];
  {
    Hold hold(stateLock_);
    // Taken before any step runs, so the comparison below covers everything this pass changed.
    for (int i = 0; i < kCounters; ++i) snapshot[i] = counters_[i];
  }
  {
    Hold hold(modificationLock_);
    parts_->ApplyModified(*this, stores);
  }
  // From here on the first failure skips the remaining steps. The selection comes last, so it sees
  // what the results, commands and events have recorded.
  HRESULT hr = parts_->CollectResults(*this, stores);
  if (FAILED(hr)) return hr;
  hr = parts_->TouchEvents(*this, stores);
  if (SUCCEEDED(hr)) hr = parts_->PinCommands(*this, stores);
  if (SUCCEEDED(hr)) hr = parts_->UnpinCommands(*this, stores);
  if (SUCCEEDED(hr)) hr = parts_->FsEvents(*this, stores);
  if (SUCCEEDED(hr)) hr = parts_->Select(*this, stores);
  if (FAILED(hr) || FAILED(IsAlive())) return hr;
  // A new configuration is pending, so the pass ends without sleeping. The counter has not moved,
  // so the next pass repeats this colour.
  if (GetRequestedFlags() != 0) return hr;

  bool thisRed = false;
  bool nextRed = false;
  bool errors = false;
  bool differs = false;
  int32_t red = 0;
  int32_t blue = 0;
  {
    Hold hold(stateLock_);
    // With the counter at 4 this pass is blue and leaves 5, so nextRed is true; the next one is
    // red, adds a red cycle and goes back to 0.
    thisRed = passCounter_ == 5;
    if (thisRed) {
      ++redCycles_;
      passCounter_ = 0;
    } else {
      ++passCounter_;
    }
    nextRed = passCounter_ == 5;
    errors = errorsPresent_;
    red = red_;
    blue = blue_;
    for (int i = 0; i < kCounters; ++i) differs = differs || counters_[i] != snapshot[i];
  }
  // Changed counters alone send no signal: an idle worker without errors stays quiet.
  if (differs && (errors || red != WORK_IDLE)) {
    const int32_t workable = GetCounter(WORKABLE_RED);
    engine_->SignalState(static_cast<uint32_t>(workable < 0 ? 0 : workable), AnsiStr());
  }
  return Sleep(stores, thisRed, nextRed, errors, red, blue);
}

HRESULT ContextWorkerSync::Run(bool) {
  WorkerStores stores;
  Requests requests;
  AnsiStr error;
  Phase("LOOP >>>>");
  Phase("STORES =>");
  HRESULT hr = engine_->CreateDbStore(&stores.db);
  if (SUCCEEDED(hr)) hr = engine_->CreateFSStore(&stores.fs, 0);
  if (SUCCEEDED(hr)) hr = engine_->CreateWSStore(&stores.ws, 0);
  Phase("STORES <=");
  bool looped = false;
  if (SUCCEEDED(hr)) {
    // Runs before the counts and scans because it may remove or create the very database they
    // read.
    hr = Configuration(stores, requests, error);
    if (SUCCEEDED(hr)) {
      looped = true;
      if (!requests.stop) {
        uint32_t counts[4] = {0, 0, 0, 0};
        HRESULT counted = stores.db->CountBlocked(counts[0]);
        if (SUCCEEDED(counted)) counted = stores.db->CountTodo(counts[1]);
        if (SUCCEEDED(counted)) counted = stores.db->CountLoad(counts[2]);
        if (SUCCEEDED(counted)) counted = stores.db->CountMove(counts[3]);
        {
          Hold hold(stateLock_);
          // Shifted by one: counts[0] goes to BLOCKED_RED and counts[3] to MOVES. WORKABLE_RED is
          // not counted here, and a count that failed leaves zeros from there on.
          for (int i = 0; i < 4; ++i) counters_[i + 1] = static_cast<int32_t>(counts[i]);
        }
        ReportCounters(true);
        engine_->ApplyStateTree(stores.db, stores.fs);

        if (SUCCEEDED(IsAlive())) {
          Phase("SCAN >FS>");
          bool newPinning = false;
          hr = parts_->RescanFS(*this, stores, newPinning);
          // Only ever raises the request, so one already made by the configuration step survives a
          // scan that asks for none.
          if (newPinning) requests.newPinning = true;
          Phase("SCAN <FS<");
        }
        // Skipped when a root change is due, since the scan would still look at the outgoing root.
        if (SUCCEEDED(hr) && SUCCEEDED(IsAlive()) && !requests.rootChange) {
          Phase("SCAN >WS>");
          // A failed scan does not end the worker. A wake requested by the configuration step then
          // stays set, and the first turn of the loop passes it on to the rescan thread.
          if (SUCCEEDED(parts_->RescanWS(*this, stores))) requests.wakeWsRescan = false;
          Phase("SCAN <WS<");
        }
        if (SUCCEEDED(hr) && SUCCEEDED(IsAlive())) {
          hr = parts_->StartThreads(*this);
          if (SUCCEEDED(hr)) hr = parts_->StartWsRescan(*this);
          Phase("LOOP =>");
        }
        while (SUCCEEDED(hr) && SUCCEEDED(IsAlive())) {
          // Tested on every turn, ahead of the configuration, so a vanished root ends the loop
          // before another pass touches its files.
          if (TestRoot(stores)) requests.stop = true;
          if (requests.stop) break;
          hr = Configuration(stores, requests, error);
          if (FAILED(hr) || requests.stop) break;
          if (requests.restartWatcher) {
            requests.restartWatcher = false;
            hr = parts_->RestartWatcher(*this, rootPath_);
            // Also steers Configuration, which takes the configured root and asks for a restart as
            // long as this is false.
            watching_ = SUCCEEDED(hr);
            if (FAILED(hr)) break;
          }
          if (requests.unseeRed) {
            requests.unseeRed = false;
            hr = UnseeRed(stores);
            if (FAILED(hr)) break;
          }
          if (requests.rootChange) {
            hr = RootChange(stores);
            requests.rootChange = false;
            if (FAILED(hr)) break;
          }
          if (requests.newPinning) {
            requests.newPinning = false;
            hr = parts_->NewPinning(*this, stores);
            if (FAILED(hr)) break;
          }
          if (requests.wakeWsRescan) {
            requests.wakeWsRescan = false;
            if (!engine_->StopRequested()) parts_->WakeWsRescan(*this);
            // The wake's result is not carried on; a rescan that could not be woken does not end
            // the loop.
            hr = 0;
          }
          // Pass does its own sleeping at its end, so the loop needs no wait here.
          hr = Pass(stores);
        }
      }
      Phase("LOOP <=");
      // The sources of new work stop first and the transfer threads last. This also runs when the
      // loop never started, for instance after a stop in the first configuration step.
      parts_->StopWatcher(*this);
      watching_ = false;
      parts_->EndWsRescan(*this);
      parts_->EndThreads(*this);
      if (requests.stop) Phase("STOP");
    }
  }
  (void)looped;
  // E_ABORT is the orderly end and sends no error signal; any other failure goes to the engine
  // with its text.
  if (hr == E_ABORT) {
    Plain("primary worker threads shuts down normally");
  } else if (FAILED(hr)) {
    if (!error.IsValid()) error = KroBase::GetCleanErrorMessage(hr, '.');
    Plain(AnsiStr("primary worker thread has to stop: ") + error);
    // The record {1, 0, 0, 0, 0}: one workable error, nothing pending.
    engine_->SignalState(1, error);
  }
  if (hr != E_ABORT) engine_->ReportChanged(AnsiStr());
  Phase("LOOP <<<<");
  // Released after the threads have ended. A store whose creation failed or was never reached is
  // still null.
  if (stores.ws != nullptr) stores.ws->Release();
  if (stores.fs != nullptr) stores.fs->Release();
  if (stores.db != nullptr) stores.db->Release();
  return hr;
}

// ---- the worker's recording operations ----

void ContextWorkerSync::RecordEvent(const AnsiStr& folder, const AnsiStr& name,
                                    QivGuiBase::DirectoryWatcher::ChangeType type) {
  AnsiStr line("|evnt| recording |");
  line.Append(ChangeType2Str(type));
  line.Append("|{");
  line.Append(name);
  line.Append("}[");
  line.Append(folder);
  line.Append(']');
  engine_->SHInformation(line);
  // Only the folder is recorded; the name and the type serve the trace line. It has to be in the
  // set before the wake, so that the woken pass finds it.
  events_.RecordFolder(folder);
  Wake();
}

void ContextWorkerSync::RecordRootEvent(const AnsiStr& path, QivGuiBase::DirectoryWatcher::ChangeType type) {
  AnsiStr line("|evnt| ROOT      |");
  line.Append(ChangeType2Str(type));
  line.Append("|[");
  line.Append(path);
  line.Append(']');
  engine_->SHInformation(line);
  // An event on the root itself is kept as an event of the folder at that path, in the same set as
  // the others.
  events_.RecordFolder(path);
  Wake();
}

void ContextWorkerSync::Touch(const AnsiStr& path) {
  engine_->SHInformation(AnsiStr("|UI| TOUCHED   [") + path + "]");
  // Like Pin and Unpin, this only stores the path and wakes the worker; the command itself is
  // carried out by the worker's thread during a pass.
  events_.Touch(path);
  Wake();
}

void ContextWorkerSync::Pin(const AnsiStr& path) {
  engine_->SHInformation(AnsiStr("|UI| PINNED    [") + path + "]");
  events_.Pin(path);
  Wake();
}

void ContextWorkerSync::Unpin(const AnsiStr& path) {
  engine_->SHInformation(AnsiStr("|UI| UNPINNED  [") + path + "]");
  events_.Unpin(path);
  Wake();
}

}  // namespace Tyvo
