// The file-system and the workspace rescan.
#include "clients/sync/filesystem/rescan/rescan.h"

#include <chrono>
#include <new>

#include "clients/kro/base/names/scoped.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/subscription/subscription.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "plat/clock.h"
#include "plat/process.h"

namespace Tyvo {
namespace {

// Two background steps look for changes, one on the local file system and one on the server.
// FSRescan works through a queue that starts with the root path, gathers changes in a batch that
// is committed along the way, and keeps counts and root lists until they are taken. WSRescan
// sleeps until a timeout or a request, evaluates the server's changes and hands them to the
// worker. Its worker pointer is shared with the close request, so it is used under the lock and
// may be null.
constexpr const char* kRescanStep = "RESCANNING FILE SYSTEM";

void InitLock(CRITICAL_SECTION& lock) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // Spinning pays off only if the lock's holder can run on another processor at the same time.
  if (info.dwNumberOfProcessors > 1)
    InitializeCriticalSectionAndSpinCount(&lock, 4000);
  else
    InitializeCriticalSection(&lock);
}

}  // namespace

// ---- FSRescan ----

FSRescan::FSRescan(ISyncSystem* engine, const AnsiStr& rootPath)
    : IUAsync<IFSRescan>("FSRescan"),
      engine_(engine),
      monitoringApplication_(engine->GetMonitoringApplication()),
      rootPath_(rootPath) {
  engine_->AddRef();
}

FSRescan::~FSRescan() { engine_->Release(); }

// Counts are handed over once: with 3 moves stored and 2 in the caller's variable, the caller ends
// with 5, the return value is 3, and a second call adds nothing.
int32_t FSRescan::TakeCounts(int& todoCount, int& moveCount) {
  const int32_t moves = moveCount_;
  todoCount += todoCount_;
  moveCount += moveCount_;
  todoCount_ = 0;
  moveCount_ = 0;
  return moves;
}

bool FSRescan::TakeResults(TextStore& inclusions, TextStore& exclusions, bool& rootDefinitionsSeen) {
  // A caller may pass this object's own list, which must not be patched with itself.
  if (&inclusions != &inclusions_) inclusions.Patch(inclusions_);
  if (&exclusions != &exclusions_) exclusions.Patch(exclusions_);
  rootDefinitionsSeen = rootDefinitionsSeen_;
  return rootDefinitionsSeen_;
}

// An intermediate commit that fails is said and reported, and the walk goes on: what it did not
// write is found again by the next walk.
HRESULT FSRescan::Commit(DBXOps& batch, IDBStore* db, IFSStore* fs, MonTransaction& tx) {
  // Step uses this for commits during the walk and ignores the result; the last commit goes
  // straight to the batch, and its result becomes that of Step.
  const HRESULT hr = batch.Commit(db, fs);
  times_.writeMicros += batch.GetWriteMicros();
  times_.treeMicros += batch.GetTreeMicros();
  if (FAILED(hr)) {
    TraceDatabaseFailure(engine_, db, kRescanStep);
    AnsiStr text("DB FAILED |");
    text.Append(kRescanStep);
    AnsiStr error;
    if (db->GetLastErrorText(error)) {
      text.Append('|');
      text.Append(error);
      text.Append('|');
    }
    tx.Fire(SEntry::GetMonitoringModule(), 1001, 0, 16, text);
  }
  return hr;
}

HRESULT FSRescan::Step(bool mode) {
  if (mode) {
    // 7200 sleeps of 500 ms make an hour, cut into slices so that a stop is noticed within about
    // half a second.
    for (unsigned i = 0; i < 7200; ++i) {
      const HRESULT alive = IsAlive();
      if (FAILED(alive)) return alive;
      Sleep(500);
    }
  }
  IDBStore* db = nullptr;
  HRESULT hr = engine_->CreateDbStore(&db);
  if (FAILED(hr)) return hr;
  IFSStore* fs = nullptr;
  hr = engine_->CreateFSStore(&fs, 0);
  if (FAILED(hr)) {
    db->Release();
    return hr;
  }
  TextStore queue;
  queue.Append(AnsiStr('*') + rootPath_);
  // Lists and times describe one walk and start afresh; the two counts are left alone and add up
  // until TakeCounts.
  inclusions_.Clear();
  exclusions_.Clear();
  rootDefinitionsSeen_ = false;
  times_ = StepTimes();
  {
    MonTransaction tx(monitoringApplication_, engine_->GetWsContext(), nullptr);
    DBXOps* batch = new (std::nothrow) DBXOps(engine_);
    DWORD noted = GetTickCount();
    hr = batch != nullptr ? S_OK : E_OUTOFMEMORY;
    while (batch != nullptr) {
      // Leaving here, or on a failed walk below, deletes the batch with its uncommitted changes.
      hr = IsAlive();
      if (FAILED(hr)) break;
      if (queue.IsEmpty()) {
        hr = batch->Commit(db, fs);
        times_.writeMicros += batch->GetWriteMicros();
        times_.treeMicros += batch->GetTreeMicros();
        break;
      }
      // Pending id creates or updates force a commit before the walk goes on; otherwise size or
      // age decides. The unsigned tick difference survives the counter's wrap: from 0xFFFFFFF0 to
      // 0x10 it gives 32 ms.
      if (batch->idCreates.GetCount() != 0 || batch->idUpdates.GetCount() != 0 ||
          batch->GetChangeCount() > kCommitChanges || GetTickCount() - noted > kCommitAge) {
        Commit(*batch, db, fs, tx);
        delete batch;
        batch = new (std::nothrow) DBXOps(engine_);
        noted = GetTickCount();
        if (batch == nullptr) {
          hr = E_OUTOFMEMORY;
          break;
        }
      }
      const auto walked = std::chrono::steady_clock::now();
      hr = SEntry::CollectModificationsFS(&tx, engine_, *batch, db, fs, queue, &inclusions_, &exclusions_,
                                          &rootDefinitionsSeen_, todoCount_, moveCount_);
      times_.walkMicros += static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - walked).count());
      if (FAILED(hr)) break;
    }
    delete batch;
  }
  fs->Release();
  queue.Clear();
  db->Release();
  return hr;
}

// ---- WSRescan ----

WSRescan::WSRescan(ISyncSystem* engine, ContextWorkerSync* worker)
    : IUAsync<IWSRescan>("WSRescan"),
      engine_(engine),
      worker_(worker),
      key_(KroBase::ScopedKeyConfig()),
      wake_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  InitLock(lock_);
  engine_->AddRef();
  if (worker_ != nullptr) worker_->AddRef();
}

WSRescan::~WSRescan() {
  // Has to come before the lock is deleted, since it enters the lock.
  DropWorker();
  engine_->Release();
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

void WSRescan::RequestWork() {
  engine_->SHInformation("|wscs|           scanner received work request");
  if (wake_ != nullptr) SetEvent(wake_);
}

void WSRescan::RequestClose() {
  engine_->SHInformation("|wscs|           scanner received close request");
  engine_->ReportPerf();
  // The worker goes before the event is set, so a step woken by it already finds a null pointer.
  DropWorker();
  if (wake_ != nullptr) SetEvent(wake_);
}

// Under the lock, so that a hand-over never meets a worker being dropped.
void WSRescan::DropWorker() {
  EnterCriticalSection(&lock_);
  ContextWorkerSync* worker = worker_;
  worker_ = nullptr;
  LeaveCriticalSection(&lock_);
  // Released outside the lock, so a final release does not run while it is held. A second call
  // finds null and releases nothing.
  if (worker != nullptr) worker->Release();
}

HRESULT WSRescan::Step(bool mode) {
  if (mode) {
    // Read anew before every sleep: a changed value counts from the next pass.
    const uint64_t seconds = key_.Read(AnsiStr(""), AnsiStr(kSleepValue), kDefaultSleepSeconds, false);
    const uint64_t millis = seconds * 1000;
    // Keeps a long sleep finite: 4,294,968 seconds give 4,294,968,000 ms, above INFINITE, and are
    // cut to INFINITE - 1.
    const DWORD timeout = millis >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(millis);
    if (WaitForSingleObject(wake_, timeout) == WAIT_OBJECT_0) {
      engine_->SHInformation("|wscs|           scanner woke up early");
      // The event is manual-reset and stays set until here, so a request made before the wait is
      // not lost, and several count as one.
      ResetEvent(wake_);
    }
    const HRESULT alive = IsAlive();
    if (FAILED(alive)) return alive;
  }
  const uint32_t state = engine_->GetOfflineState();
  if (state == 0) {
    IWSStore* ws = nullptr;
    HRESULT hr = engine_->CreateWSStore(&ws, 0);
    if (FAILED(hr)) return hr;
    // 1 is S_FALSE, a success code; it is also the result when the evaluation fails or finds
    // nothing.
    HRESULT result = 1;
    AllModifiedObjects modified;
    if (SUCCEEDED(engine_->EvaluateChanges(ws, modified)) && modified.GetCount() != 0) {
      hr = IsAlive();
      if (FAILED(hr)) {
        result = hr;
      } else {
        // The lock is held through the whole call, so DropWorker cannot release the worker in the
        // middle of it.
        EnterCriticalSection(&lock_);
        if (worker_ != nullptr) worker_->TakeModifications(modified);
        LeaveCriticalSection(&lock_);
      }
    }
    ws->Release();
    return result;
  }
  if (KroBase::SawMissingConnection(state)) {
    EnterCriticalSection(&lock_);
    if (worker_ != nullptr) worker_->Configure(AnsiStr(), AnsiStr(), 0, ROOTFLAG_CONNECT);
    LeaveCriticalSection(&lock_);
  }
  return 1;
}

}  // namespace Tyvo
