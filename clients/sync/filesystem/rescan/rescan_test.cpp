// The rescans over a real folder on the work disk, a real store and the workspace in memory: the
// file-system walk's commits, its stop and its failed intermediate commit; the workspace rescan's
// sleep, early wake-up and reconnect request. Time is the hand-moved clock's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/names/scoped.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/rescan/rescan.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/startedengine.h"
#include "clients/sync/filesystem/worker/contextworker.h"
#include "plat/clock.h"
#include "qiv/gui/base/time/datetext.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::FSRescan;
using Tyvo::WSRescan;

// The caller a rescan is linked to: each running check may move the clock, and the checks may
// stop answering alive after a number of them.
class Caller : public Tyvo::IUBase<Tyvo::IAsync> {
 public:
  std::function<void()> onCheck;
  int aliveChecks = -1;  // -1: always alive
  HRESULT STDMETHODCALLTYPE IsAlive() override {
    if (onCheck) onCheck();
    if (aliveChecks < 0) return S_OK;
    if (aliveChecks == 0) return E_ABORT;
    --aliveChecks;
    return S_OK;
  }
  bool STDMETHODCALLTYPE IsCancelled() override { return false; }
  HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunSync(Tyvo::IAsync*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RunOnce(Tyvo::IAsync*) override { return E_NOTIMPL; }
};

class RescanTest : public TyvoTest::StartedEngine {
 protected:
  RescanTest() {
    Monitoring::MonTransaction::Init();
    monitoringApplication_ = APMRegisterApplication("Native Client", "https://dms.example/", "Native Client", "CX", 0);
    wsContext_ = KroBase::WsContext("https://dms.example/", "jdoe");
  }
  Tyvo::IWSStore* MakeWorkspace() override {
    ws_ = new TyvoTest::MemoryWorkspace(Path("tmp"));
    return ws_;
  }
  void SetUp() override {
    StartedEngine::SetUp();
    QivPlat::ManualClock::Install();
  }
  void TearDown() override {
    QivPlat::ManualClock::Uninstall();
    KroBase::ScopedKeyConfig().RemoveKey();
    Tyvo::DBXOps::FailAllocationAfter(0);
    StartedEngine::TearDown();
    if (ws_ != nullptr) ws_->Release();
  }

  // folders folders of files files each below the root.
  void MakeTree(unsigned folders, unsigned files) {
    for (unsigned f = 0; f < folders; ++f) {
      const std::string folder = root_ + "/f" + std::to_string(f);
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      for (unsigned i = 0; i < files; ++i) {
        const int fd = open((folder + "/d" + std::to_string(i) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
      }
    }
  }
  HRESULT Walk(Tyvo::IAsync* caller) {
    FSRescan* rescan = new FSRescan(engine_, root_.c_str());
    const HRESULT hr = rescan->RunOnce(caller);
    todo_ = move_ = 0;
    rescan->TakeCounts(todo_, move_);
    rescan->Release();
    return hr;
  }
  size_t Commits(size_t from) const { return LinesFrom(from, std::string(162, '~') + " >>>").size(); }
  // The rows with work to do: every item a walk inserts. (Through the test's own store: the
  // command line's connection ending beside the engine's would close their shared log.)
  long Rows() const {
    uint32_t count = 0;
    EXPECT_EQ(store_->CountTodo(count), S_OK);
    return static_cast<long>(count);
  }
  // The work events of the engine's module in the application's ring: flags, then the text.
  std::vector<std::string> WorkEvents() const {
    std::vector<std::string> records;
    Monitoring::ApmAgent::Instance().WithApplication(monitoringApplication_, [&](Monitoring::ApmApplicationRecord& r) {
      records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData);
    });
    const std::string head = std::to_string(Tyvo::SEntry::GetMonitoringModule()) + ",1001,0,";
    std::vector<std::string> out;
    for (const std::string& record : records) {
      const size_t at = record.find(head);
      if (at != std::string::npos) out.push_back(record.substr(at + head.size()));
    }
    return out;
  }
  // Real time, as a guard against a hang; never asserted on as a measure.
  static bool Eventually(const std::function<bool()>& test) {
    for (int i = 0; i < 3000; ++i) {
      if (test()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test();
  }
  static void AwaitEnd(WSRescan* rescan) {
    QivGuiBase::Thread* thread = rescan;
    ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  }

  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  int todo_ = 0;
  int move_ = 0;
};

// ---- the file-system rescan ----

TEST_F(RescanTest, TwelveThousandFilesAreWrittenInAtLeastThreeCommits) {
  MakeTree(12, 1000);
  const long before = Rows();
  const size_t from = Lines().size();
  ASSERT_TRUE(SUCCEEDED(Walk(nullptr)));
  EXPECT_GE(Commits(from), 3u);
  EXPECT_EQ(Rows(), before + 12 + 12000);
  // The walk counted its new items as to-do work.
  EXPECT_EQ(todo_, 12 + 12000);
  EXPECT_EQ(move_, 0);
}

TEST_F(RescanTest, AWalkStoppedByItsRunningCheckLeavesItsLastBatchUnwritten) {
  MakeTree(2, 3);
  const long before = Rows();
  const size_t from = Lines().size();
  Caller* caller = new Caller;
  caller->aliveChecks = 2;  // the root and the first folder are compared, then the walk stops
  EXPECT_EQ(Walk(caller), E_ABORT);
  caller->Release();
  EXPECT_EQ(Commits(from), 0u);
  EXPECT_EQ(Rows(), before);
  EXPECT_EQ(LinesFrom(from, "|work| insert >> ").size(), 2u + 3u);
}

TEST_F(RescanTest, AFailedIntermediateCommitIsSaidAndReportedAndTheWalkAnswersItsFinalCommit) {
  MakeTree(3, 2);
  const long before = Rows();
  const size_t from = Lines().size();
  Caller* caller = new Caller;
  // Every running check is a second later: a batch older than 2 s is written at every other step.
  caller->onCheck = [] { QivPlat::ManualClock::AdvanceMilliseconds(1000); };
  // The first batch cannot grow: its commit fails without writing.
  Tyvo::DBXOps::FailAllocationAfter(1);
  const HRESULT hr = Walk(caller);
  caller->Release();
  EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  const std::vector<std::string> failed = LinesFrom(from, "|work| DB FAILED |RESCANNING FILE SYSTEM");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_GE(Commits(from), 1u);
  // The root's batch was lost, the folders' batches were written.
  EXPECT_EQ(Rows(), before + 3 * 2);
  bool reported = false;
  for (const std::string& event : WorkEvents())
    reported = reported || event.rfind("16,\"DB FAILED |RESCANNING FILE SYSTEM", 0) == 0;
  EXPECT_TRUE(reported);
  // The next walk finds what the lost batch held.
  EXPECT_TRUE(SUCCEEDED(Walk(nullptr)));
  EXPECT_EQ(Rows(), before + 3 + 3 * 2);
}

// ---- the workspace rescan ----

TEST_F(RescanTest, ASleepOfZeroSecondsEvaluatesAgainAtOnce) {
  ASSERT_TRUE(KroBase::ScopedKeyConfig().Write(AnsiStr(""), AnsiStr("WSCSLOOP_SLEEPSECONDS"), AnsiStr("0")));
  WSRescan* rescan = new WSRescan(engine_, nullptr);
  ASSERT_EQ(rescan->Start(), S_OK);
  // The clock never moves: only sleeps of no time let the passes come.
  EXPECT_TRUE(Eventually([&] { return ws_->Count("GetChangedObjects") >= 3; }));
  rescan->Stop();
  rescan->RequestClose();
  AwaitEnd(rescan);
  rescan->Release();
}

TEST_F(RescanTest, AWorkRequestDuringTheSleepWakesTheRescanEarlyForAnEvaluation) {
  WSRescan* rescan = new WSRescan(engine_, nullptr);
  ASSERT_EQ(rescan->Start(), S_OK);
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  EXPECT_EQ(ws_->Count("GetChangedObjects"), 0u);
  rescan->RequestWork();
  EXPECT_TRUE(Eventually([&] { return ws_->Count("GetChangedObjects") == 1; }));
  EXPECT_EQ(LinesFrom(0, "|wscs|           scanner received work request").size(), 1u);
  EXPECT_EQ(LinesFrom(0, "|wscs|           scanner woke up early").size(), 1u);
  // Back to sleep for the full time.
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  EXPECT_EQ(ws_->Count("GetChangedObjects"), 1u);
  rescan->Stop();
  rescan->RequestClose();
  AwaitEnd(rescan);
  rescan->Release();
  EXPECT_EQ(LinesFrom(0, "|wscs|           scanner received close request").size(), 1u);
}

TEST_F(RescanTest, WithoutAConnectionAPassAsksTheWorkerToReconnectInsteadOfTheServer) {
  StoreOffline(20);
  Tyvo::IContextWorker* made = nullptr;
  ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&made, engine_, root_.c_str(), "", kRoot), S_OK);
  auto* worker = static_cast<Tyvo::ContextWorkerSync*>(made);
  WSRescan* rescan = new WSRescan(engine_, worker);
  EXPECT_EQ(rescan->RunOnce(nullptr), 1);
  EXPECT_NE(worker->GetRequestedFlags() & Tyvo::ROOTFLAG_CONNECT, 0u);
  EXPECT_EQ(client_->Count("CreateWSStore"), 0u);
  EXPECT_EQ(ws_->Count("GetChangedObjects"), 0u);
  rescan->RequestClose();
  rescan->Release();
  worker->Release();
}

TEST_F(RescanTest, ChangedObjectsGoToTheWorkerWhichMarksThemAtItsNextPass) {
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT, 0, 0, 0, 0, "W5");
  ws_->ScriptReferenceTime(1000);
  ws_->ScriptChanges({});
  uint64_t changed = 0;
  ASSERT_EQ(QivGuiBase::ISOStr2TimeStamp("2026-05-01T00:00:00Z", changed), 0);
  ws_->ScriptChanges({{"W5", static_cast<int64_t>(changed)}});
  Tyvo::IContextWorker* made = nullptr;
  ASSERT_EQ(Tyvo::ContextWorkerSync::Make(&made, engine_, root_.c_str(), "", kRoot), S_OK);
  auto* worker = static_cast<Tyvo::ContextWorkerSync*>(made);
  WSRescan* rescan = new WSRescan(engine_, worker);
  EXPECT_EQ(rescan->RunOnce(nullptr), 1);
  EXPECT_EQ(rescan->RunOnce(nullptr), 1);
  Tyvo::WorkerStores stores;
  stores.db = store_;
  stores.fs = fs_;
  EXPECT_TRUE(SUCCEEDED(worker->ApplyModifiedEntries(stores)));
  EXPECT_EQ(Get(5).todo, static_cast<uint32_t>(Tyvo::TODO_WS_LOOK));
  EXPECT_EQ(worker->GetCounter(Tyvo::ContextWorkerSync::TODOS), 1);
  rescan->RequestClose();
  rescan->Release();
  worker->Release();
}

}  // namespace
