// The worker's work selection.
#include "clients/sync/filesystem/select/selection.h"

#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/client/syncsystem.h"
#include "clients/sync/filesystem/loader/transferthreads.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/worker/contextworker.h"

namespace Tyvo {
namespace {

constexpr unsigned kFieldMove = 22;
constexpr uint32_t kNewLocationLimit = 10000;

// The state of a single selection pass. Exclusions, deferred entries and flags start fresh with
// each object and steer the later steps, so the order of the calls in Run matters. It keeps
// references to the worker and the stores, which must outlive it.
class Selection {
 public:
  Selection(ContextWorkerSync& worker, const WorkerStores& stores, bool red)
      : worker_(worker),
        stores_(stores),
        engine_(worker.GetEngine()),
        parts_(worker.GetParts()),
        red_(red),
        blue_(!red_) {}

  HRESULT Run();

 private:
  enum Kind { NONE, UPLOADS, DOWNLOADS };

  SEntry* Pick(EntryList& candidates, int32_t state, ContextWorkerSync::Begun begun);
  void WaitingForLoad();
  bool Gate(const EntryList& list);
  HRESULT HottestFolder(bool& taken);
  HRESULT Todo();
  void Transfers(Kind kind);
  HRESULT Structural(EntryList& deferred, const char* step, int which);
  HRESULT NewLocations();
  Monitoring::MonTransaction Transaction() const {
    return Monitoring::MonTransaction(worker_.GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
  }

  ContextWorkerSync& worker_;
  const WorkerStores& stores_;
  ISyncSystem* engine_;
  WorkerParts& parts_;
  const bool red_;
  const bool blue_;
  uint32_t offline_ = 0;
  ExclusionList exclusions_;
  // Moves and removals that blocked a transfer in this pass. Transfers fills both lists, and
  // Structural prefers them to a query of the store.
  EntryList deferredMoves_;
  EntryList deferredRemovals_;
  bool todoDone_ = false;
  bool transferActivity_ = false;
  bool structuralActivity_ = false;
  // Set when a query for to-dos, structural changes or new locations failed. Whether work is
  // waiting is then unknown, so the idle step must not run.
  bool queryFailed_ = false;
  bool structuralPicked_ = false;
  HRESULT result_ = 1;
};

// Answers the first candidate that is not excluded and notes it with the worker, or null without
// noting anything. The pointer leads into the caller's list and is good only as long as that list.
// The pick is not excluded here; a caller that picks again from the same list has to add it.
SEntry* Selection::Pick(EntryList& candidates, int32_t state, ContextWorkerSync::Begun begun) {
  for (SEntry& candidate : candidates) {
    if (exclusions_.Excludes(candidate)) continue;
    worker_.NotePicked(state, begun, candidate, red_);
    return &candidate;
  }
  return nullptr;
}

void Selection::WaitingForLoad() {
  // A to-do entry already picked keeps its work state; the wait is noted only without one. The
  // activity flag is set either way and holds off the idle step.
  if (!todoDone_) worker_.NoteWaitingForLoad();
  transferActivity_ = true;
}

// Decides whether a structural change may run in this pass. Deferred entries open the gate, as
// they hold up a transfer. Otherwise it is open when no to-do entry was picked, or in a red pass
// while errors are present, so that failing to-dos cannot block moves for good.
bool Selection::Gate(const EntryList& list) {
  if (list.GetCount() != 0) {
    worker_.Plain("prefer structural changes in keen sub-trees");
    return true;
  }
  if (!todoDone_) return true;
  if (worker_.AreErrorsPresent() && red_) {
    worker_.Plain("allow structural changes in red cycle despite pending TODOs");
    return true;
  }
  return false;
}

HRESULT Selection::HottestFolder(bool& taken) {
  taken = false;
  const AnsiStr path = worker_.GetEvents().TakeLastTouched();
  if (!path.IsValid()) return 1;
  DBXOps batch(engine_);
  SEntry hot;
  if (!parts_.TouchPath(worker_, stores_, path, batch, hot)) return 1;
  EntryList one;
  one.Add(hot);
  SEntry* picked = Pick(one, WORK_TODO, ContextWorkerSync::BEGUN_NONE);
  if (picked == nullptr) return 1;
  taken = true;
  todoDone_ = true;
  Monitoring::MonTransaction tx = Transaction();
  worker_.EntryLine(&tx, ">>DOING>>", *picked);
  // The changes gathered while touching the path are written before the processing, which works on
  // the stores and not on this batch. A failure ends the pass before any transfer is handed out.
  HRESULT hr = batch.Commit(stores_.db, stores_.fs);
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine_, stores_.db, "ACCEPTING HOTTEST FOLDER");
    return hr;
  }
  hr = parts_.ProcessToDo(worker_, stores_, &tx, *picked);
  worker_.EntryLine(&tx, "<<DOING<<", *picked);
  return hr;
}

// Picks at most one entry and tries the trivial move first. A failed query answers 1, not an
// error, so that transfers and structural steps still get their turn.
HRESULT Selection::Todo() {
  EntryList todo;
  HRESULT hr = stores_.db->SelectTodo(1, blue_, todo);
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine_, stores_.db, "SELECTING WORK");
    queryFailed_ = true;
    return 1;
  }
  SEntry* picked = Pick(todo, WORK_TODO, ContextWorkerSync::BEGUN_NONE);
  if (picked == nullptr) return 1;
  todoDone_ = true;
  Monitoring::MonTransaction tx = Transaction();
  worker_.EntryLine(&tx, ">>doing>>", *picked);
  DBXOps batch(engine_);
  bool handled = false;
  bool forgotten = false;
  hr = parts_.ProcessTrivialMove(worker_, stores_, &tx, batch, *picked, handled, forgotten);
  // Only a case that was settled is committed here. S_FALSE, or neither flag set, leads to the
  // full processing below, and a failure skips both.
  if (SUCCEEDED(hr) && hr != S_FALSE && (handled || forgotten)) {
    // An entry that was handled but not forgotten still carries its move flags. They are cleared
    // in the entry, in the worker's move count and, through the batch, in the store, so that the
    // three agree.
    if (handled && !forgotten && picked->move != 0) {
      int moves = worker_.GetCounter(ContextWorkerSync::MOVES);
      picked->AssignBlueMove(0, moves);
      worker_.SetCounter(ContextWorkerSync::MOVES, moves);
      batch.RecordValue(kFieldMove, 0, *picked);
    }
    hr = batch.Commit(stores_.db, stores_.fs);
    if (FAILED(hr)) TraceDatabaseFailure(engine_, stores_.db, "PROCESSING TRIVIAL MOVE CASES");
  } else if (SUCCEEDED(hr)) {
    hr = parts_.ProcessToDo(worker_, stores_, &tx, *picked);
  }
  worker_.EntryLine(&tx, "<<doing<<", *picked);
  return hr;
}

// Hands new entries to the idle threads of one kind. It answers nothing: failed queries and
// waiting transfers show only in transferActivity_, which keeps the pass from counting as idle.
void Selection::Transfers(Kind kind) {
  const bool download = kind == DOWNLOADS;
  const char* step = download ? "SELECTING DOWNLOADS" : "SELECTING UPLOADS";
  auto query = [&](uint32_t limit, EntryList& out) {
    return download ? stores_.db->SelectDownloads(limit, blue_, out) : stores_.db->SelectUploads(limit, blue_, out);
  };
  // A download needs both the server and the local file system, an upload is held back only by an
  // unavailable server.
  const bool unavailable = download
                               ? KroBase::SawUnavailableWS(offline_) || KroBase::SawUnavailableFS(offline_)
                               : KroBase::SawUnavailableWS(offline_);
  if (unavailable) {
    // Only whether one waits: a pending transfer keeps the worker out of idle.
    EntryList one;
    if (FAILED(query(1, one))) {
      TraceDatabaseFailure(engine_, stores_.db, step);
      transferActivity_ = true;
    } else if (one.GetCount() != 0) {
      WaitingForLoad();
    }
    return;
  }
  const bool nuking = KroBase::IsNukingState(offline_);
  TransferThreads& threads = worker_.GetTransfers();
  bool busy[TransferThreads::kPerKind] = {};
  unsigned busyCount = 0;
  for (unsigned i = 0; i < TransferThreads::kPerKind; ++i) {
    ContextLoaderSync* thread = download ? threads.Downloader(i) : threads.Uploader(i);
    FsSyncId id;
    // A thread that is not there takes no work.
    busy[i] = thread == nullptr || thread->IsBusy(id);
    if (!busy[i]) continue;
    ++busyCount;
    // What a busy thread holds must not be given to a second one. The ids stay listed for the rest
    // of the pass, so the structural steps leave these entries alone as well.
    if (thread != nullptr) exclusions_.Add(id);
  }
  if (busyCount == TransferThreads::kPerKind) {
    WaitingForLoad();
    return;
  }
  EntryList candidates;
  // Some rows may be entries the busy threads already hold, so the limit grows with their number:
  // with two busy threads seven rows are asked for, which leaves five others.
  if (FAILED(query(busyCount + 5, candidates))) {
    TraceDatabaseFailure(engine_, stores_.db, step);
    transferActivity_ = true;
    return;
  }
  const int32_t state = todoDone_ ? WORK_TODO : WORK_LOAD;
  for (unsigned i = 0; i < TransferThreads::kPerKind; ++i) {
    if (busy[i]) {
      WaitingForLoad();
      continue;
    }
    SEntry* picked =
        Pick(candidates, state, download ? ContextWorkerSync::BEGUN_DOWNLOAD : ContextWorkerSync::BEGUN_UPLOAD);
    if (picked == nullptr) break;
    transferActivity_ = true;
    ContextLoaderSync* thread = download ? threads.Downloader(i) : threads.Uploader(i);
    SEntry cause;
    // Downloads are checked for a pending move each time, uploads only in the nuking state. A
    // cause with a target is queued as a move, one without as a removal, and this thread gets no
    // entry in this pass.
    if ((download || nuking) && picked->IsVolatile(engine_, stores_.db, cause)) {
      // The move of the entry or of a folder above it comes first.
      if (cause.fsidtarget != 0)
        deferredMoves_.Add(cause);
      else
        deferredRemovals_.Add(cause);
      Monitoring::MonTransaction tx = Transaction();
      worker_.EntryLine(&tx, download ? "defer DNL" : "defer UPL", *picked);
      worker_.EntryLine(&tx, "will move", cause);
    } else {
      Monitoring::MonTransaction tx = Transaction();
      if (!download) {
        int workable = worker_.GetCounter(ContextWorkerSync::WORKABLE_RED);
        int blocked = worker_.GetCounter(ContextWorkerSync::BLOCKED_RED);
        thread->PrepareUpload(&tx, stores_.db, stores_.fs, worker_.GetRootId(), *picked, workable, blocked);
        worker_.SetCounter(ContextWorkerSync::WORKABLE_RED, workable);
        worker_.SetCounter(ContextWorkerSync::BLOCKED_RED, blocked);
      }
      thread->Assign(*picked);
    }
    // Pick starts at the front of the list each time. If thread 0 took the first candidate, this
    // entry makes thread 1 go on to the second. Deferred entries are listed too, or the next
    // thread would pick them again.
    exclusions_.Add(picked->GetFsSyncId());
  }
}

// which: 0 moves, 1 removals, 2 copies.
HRESULT Selection::Structural(EntryList& deferred, const char* step, int which) {
  // At most one structural change runs per pass: once a step has picked, the later ones answer 1
  // here.
  if (structuralPicked_ || !Gate(deferred)) return 1;
  EntryList queried;
  EntryList* list = &deferred;
  if (deferred.GetCount() == 0) {
    const HRESULT hr = which == 0   ? stores_.db->SelectMovesToTarget(1, blue_, queried)
                       : which == 1 ? stores_.db->SelectMovesWithoutTarget(1, blue_, queried)
                                    : stores_.db->SelectMoveSources(1, blue_, queried);
    if (FAILED(hr)) {
      TraceDatabaseFailure(engine_, stores_.db, step);
      queryFailed_ = true;
      return 1;
    }
    list = &queried;
  }
  SEntry* picked = Pick(*list, WORK_MOVE, ContextWorkerSync::BEGUN_NONE);
  if (picked == nullptr) return 1;
  structuralActivity_ = true;
  structuralPicked_ = true;
  return which == 2 ? parts_.ProcessCopy(worker_, stores_, *picked) : parts_.ProcessMove(worker_, stores_, *picked);
}

HRESULT Selection::NewLocations() {
  EntryList candidates;
  HRESULT hr = stores_.db->SelectWithoutFsid(kNewLocationLimit, false, candidates);
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine_, stores_.db, "SELECTING NEW LOCATIONS");
    queryFailed_ = true;
    return 1;
  }
  // The pick only tells whether a candidate is free and notes the work state. The loop below goes
  // over the whole list and resets each entry marked as a server-side move target.
  if (Pick(candidates, WORK_MOVE, ContextWorkerSync::BEGUN_NONE) == nullptr) return 1;
  structuralPicked_ = true;
  DBXOps batch(engine_);
  int moves = worker_.GetCounter(ContextWorkerSync::MOVES);
  for (SEntry& entry : candidates)
    if ((entry.move & MOVE_WS_TARGET) != 0) entry.ResetLocationRelations(engine_, batch, moves);
  worker_.SetCounter(ContextWorkerSync::MOVES, moves);
  hr = batch.Commit(stores_.db, stores_.fs);
  if (FAILED(hr)) return hr;
  return parts_.TouchAmbiguousParents(worker_, stores_, candidates);
}

HRESULT Selection::Run() {
  // Read once, so that uploads and downloads are judged by the same state even if the connection
  // changes meanwhile.
  offline_ = engine_->GetOfflineState();
  bool hottest = false;
  HRESULT hr = HottestFolder(hottest);
  if (FAILED(hr)) return hr;
  if (hottest) result_ = hr;
  if (!hottest) {
    hr = Todo();
    if (FAILED(hr)) return hr;
    if (todoDone_) result_ = hr;
  }
  Transfers(UPLOADS);
  Transfers(DOWNLOADS);
  static const char* const kSteps[] = {"SELECTING MOVES", "SELECTING REMOVES", "SELECTING NONMOVES"};
  EntryList copies;
  EntryList* deferred[] = {&deferredMoves_, &deferredRemovals_, &copies};
  for (int which = 0; which < 3; ++which) {
    const bool picked = structuralPicked_;
    hr = Structural(*deferred[which], kSteps[which], which);
    if (FAILED(hr)) return hr;
    // Only the step that made the pick sets the result. If the moves step picks and answers 0, the
    // 1 of the two steps after it does not replace that 0.
    if (!picked && structuralPicked_) result_ = hr;
  }
  if (red_ && !todoDone_ && !transferActivity_ && !structuralActivity_) {
    hr = NewLocations();
    if (FAILED(hr)) return hr;
    if (structuralPicked_) result_ = hr;
  }
  // Idle means that nothing was picked, no transfer is running or waiting and the queries
  // succeeded.
  if (!todoDone_ && !queryFailed_ && !structuralPicked_ && !transferActivity_) worker_.IdleStep(red_);
  return result_;
}

}  // namespace

void ExclusionList::Add(const FsSyncId& id) {
  // With ten ids listed, further ones are dropped without notice.
  if (count_ < kLimit) ids_[count_++] = id;
}

bool ExclusionList::Excludes(const SEntry& entry) const {
  for (unsigned i = 0; i < count_; ++i)
    if (ids_[i].Matches(entry.GetFsSyncId())) return true;
  return false;
}

HRESULT SelectWork(ContextWorkerSync& worker, const WorkerStores& stores) {
  return SelectWork(worker, stores, worker.IsRedPass());
}

HRESULT SelectWork(ContextWorkerSync& worker, const WorkerStores& stores, bool redPass) {
  Selection selection(worker, stores, redPass);
  return selection.Run();
}

HRESULT WorkerParts::Select(ContextWorkerSync& worker, const WorkerStores& stores) {
  return SelectWork(worker, stores);
}

}  // namespace Tyvo
