// The worker thread over a real store, a real folder and the workspace in memory, on the hand-moved
// clock: every wait of the worker is seen by the test before the clock moves past it.
#include "clients/sync/filesystem/worker/contextworker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/keptthreads.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/testing/rootstore.h"
#include "plat/clock.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::ContextWorkerSync;

// The later parts as the tests drive them: the waits are counted, a pass can bring root flags, a
// step can fail.
class TestParts : public TyvoTest::KeptThreadsParts {
 public:
  void Waiting(ContextWorkerSync&, DWORD timeout) override {
    std::lock_guard<std::mutex> hold(lock_);
    waits_.push_back(timeout);
    changed_.notify_all();
  }
  HRESULT Select(ContextWorkerSync& worker, const Tyvo::WorkerStores& stores) override {
    unsigned call = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      call = ++selections_;
    }
    if (call == flagsAtSelection) worker.Configure(worker.GetRootPath(), "", worker.GetRootId(), flags);
    if (quietSelection) {
      // Entries with work the stubbed processing never settles: the pass finds nothing to do.
      worker.IdleStep();
      return 1;
    }
    return WorkerParts::Select(worker, stores);
  }
  // A scripted result ends the pass; otherwise the transfer threads' results are collected.
  HRESULT CollectResults(ContextWorkerSync& worker, const Tyvo::WorkerStores& stores) override {
    return collectResult == 1 ? WorkerParts::CollectResults(worker, stores) : collectResult;
  }
  HRESULT RestartWatcher(ContextWorkerSync&, const AnsiStr&) override {
    std::lock_guard<std::mutex> hold(lock_);
    ++restarts_;
    return 1;
  }
  bool SawUnavailableWS(ContextWorkerSync&) override { return unavailable; }
  // The periodic workspace rescan sleeps on the same clock: its wait would count as the worker's.
  HRESULT StartWsRescan(ContextWorkerSync&) override { return 1; }
  // The rows of these tests lie nowhere on disk: a real walk would find them gone at every pass and
  // never let the idle worker wait.
  HRESULT CollectWalk(ContextWorkerSync&, const Tyvo::WorkerStores&, Tyvo::DBXOps&) override { return 1; }

  // The n-th wait (from 1), once the worker is in it; its time-out.
  DWORD AwaitWait(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    // A guard against a hang, not a measure: a missing wait fails the test.
    if (!changed_.wait_for(hold, std::chrono::seconds(20), [&] { return waits_.size() >= n; })) return 0;
    const DWORD timeout = waits_[n - 1];
    hold.unlock();
    if (timeout != INFINITE) {
      EXPECT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    }
    return timeout;
  }
  unsigned Selections() {
    std::lock_guard<std::mutex> hold(lock_);
    return selections_;
  }
  size_t WaitCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_.size();
  }
  // The time-out of the latest wait; 0 before the first.
  DWORD LastWait() {
    std::lock_guard<std::mutex> hold(lock_);
    return waits_.empty() ? 0 : waits_.back();
  }
  unsigned Restarts() {
    std::lock_guard<std::mutex> hold(lock_);
    return restarts_;
  }

  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    waits_.clear();
    selections_ = 0;
    restarts_ = 0;
    flagsAtSelection = 0;
    flags = 0;
  }

  unsigned flagsAtSelection = 0;
  uint32_t flags = 0;
  HRESULT collectResult = 1;
  bool unavailable = false;
  bool quietSelection = false;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<DWORD> waits_;
  unsigned selections_ = 0;
  unsigned restarts_ = 0;
};

ContextWorkerSync* g_worker = nullptr;
HRESULT MakeWorker(Tyvo::IContextWorker** worker, Tyvo::ISyncSystem* engine, const AnsiStr& root,
                   const AnsiStr& recycle, uint64_t index) {
  const HRESULT hr = ContextWorkerSync::Make(worker, engine, root, recycle, index);
  g_worker = static_cast<ContextWorkerSync*>(*worker);
  return hr;
}

class ContextWorkerTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    plattest::PrivatePlaces();
    QivTest::TempFiles::SetUp();
    QivPlat::ManualClock::Install();
    Tyvo::SetWorkerFactory(&MakeWorker);
    Tyvo::SetWorkerParts(&parts_);
    g_worker = nullptr;
    root_ = Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, rootId_));
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://work" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->DataLocation = QivGuiBase::Directory(Path("data").c_str());
    context_->Tracker = 3;
    context_->RootId = rootId_.index;
    context_->GetRegistry().RemoveKey();
    fs_ = new TyvoTest::FolderStore(root_, Path("rescue"));
    ws_ = new TyvoTest::MemoryWorkspace(Path("ws"));
    TyvoTest::MemoryWorkspace::Object object;
    object.wsid = "W1";
    object.name = "Root";
    ws_->Put(object);
  }
  void TearDown() override {
    StopEngine();
    if (store_ != nullptr) store_->Release();
    fs_->Release();
    ws_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    Tyvo::SetWorkerParts(nullptr);
    Tyvo::SetWorkerFactory(nullptr);
    QivPlat::ManualClock::Uninstall();
    QivTest::TempFiles::TearDown();
  }

  // The engine started on the stored root; withWorkspace false leaves the client without one.
  void StartEngine(bool withWorkspace = true) {
    client_ = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_,
                                            withWorkspace ? ws_ : nullptr);
    ASSERT_NO_FATAL_FAILURE(TyvoTest::MakeEngineAndRootStore(client_, 77, *context_, root_, rootId_.index,
                                                             rootId_.createdAt, engine_, store_));
    AnsiStr error;
    for (const Tyvo::SEntry& row : rows_) ASSERT_EQ(store_->Insert(row), S_OK);
    uint32_t flags = 0;
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
    ASSERT_NE(g_worker, nullptr);
  }
  // Shutdown, the last reference, and the end of the worker's thread and of the threads it started,
  // which hold the engine and still run a little after they let it go.
  void StopEngine() {
    if (engine_ == nullptr) return;
    // The test's own store holds the engine too.
    if (store_ != nullptr) store_->Release();
    store_ = nullptr;
    parts_.Keep(g_worker);  // the last run's thread, which the engine's worker still holds
    engine_->Shutdown(nullptr);
    engine_->Release();
    engine_ = nullptr;
    EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(parts_.AwaitThreads());
    lines_ = client_->InformationLines();
    calls_ = client_->Calls();
    client_->Release();
    client_ = nullptr;
  }
  // The end of a loop that stops by itself.
  void AwaitWorkerEnd() {
    QivGuiBase::Thread* thread = g_worker;
    ASSERT_TRUE(QivGuiBase::Wait(1, &thread));
  }
  std::vector<std::string> Lines() const { return client_ != nullptr ? client_->InformationLines() : lines_; }
  std::vector<std::string> Calls() const { return client_ != nullptr ? client_->Calls() : calls_; }
  size_t CountLines(const std::string& head) const {
    const std::vector<std::string> lines = Lines();
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(head, 0) == 0; }));
  }
  size_t CountCalls(const std::string& head) const {
    const std::vector<std::string> calls = Calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(head, 0) == 0; }));
  }
  // Runs the passes up to the first red one: five blue waits of 1000 ms, then the red pass's walk wait.
  // The push before the start left the wake event set: the first wait ends at once.
  void RunBluePasses() {
    for (size_t n = 1; n <= 5; ++n) {
      ASSERT_EQ(parts_.AwaitWait(n), 1000u) << n;
      if (n > 1) QivPlat::ManualClock::AdvanceMilliseconds(1000);
    }
  }
  void RunToFirstRedPass() {
    RunBluePasses();
    ASSERT_EQ(parts_.AwaitWait(6), 500u);
  }
  // Moves the clock a second at a time, so that every timed wait of the worker ends, until done
  // holds; false after 20 s (a guard against a hang, not a measure).
  template <typename Done>
  bool DriveUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QivPlat::ManualClock::AdvanceMilliseconds(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  Tyvo::SEntry RowOf(uint64_t fsid) {
    Tyvo::EntryList found;
    EXPECT_EQ(store_->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    return found.GetCount() != 0 ? found[0] : Tyvo::SEntry();
  }
  void AddBlocked(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      Tyvo::SEntry e;
      e.fsid = 1000 + i;
      e.fscreatedat = 1;
      e.fsidparent = rootId_.index;
      e.fstype = Tyvo::TYPE_DOCUMENT;
      e.wstype = Tyvo::TYPE_DOCUMENT;
      e.fsname = ("b" + std::to_string(i)).c_str();
      e.wsname = e.fsname;
      e.wsid = ("WB" + std::to_string(i)).c_str();
      e.red = 0x10000;
      e.redseenat = 5;
      rows_.push_back(e);
    }
  }

  TestParts parts_;
  std::string root_;
  Tyvo::FsSyncId rootId_;
  KroBase::SyncDirContext* context_ = nullptr;
  TyvoTest::FolderStore* fs_ = nullptr;
  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  TyvoTest::RecordingClient* client_ = nullptr;
  Tyvo::ISyncSystem* engine_ = nullptr;
  Tyvo::IDBStore* store_ = nullptr;
  std::vector<Tyvo::SEntry> rows_;
  std::vector<std::string> lines_;
  std::vector<std::string> calls_;
};

TEST_F(ContextWorkerTest, OneStartWritesThePhasesInOrderAndTheSixthPassIsTheFirstRedOne) {
  StartEngine();
  RunToFirstRedPass();
  int32_t red = 0, blue = 0;
  uint32_t cycles = 0;
  EXPECT_EQ(engine_->GetWorkState(red, blue, cycles), S_OK);
  EXPECT_EQ(red, Tyvo::WORK_IDLE);
  EXPECT_EQ(blue, Tyvo::WORK_IDLE);
  EXPECT_EQ(cycles, 1u);
  EXPECT_EQ(parts_.Selections(), 6u);
  EXPECT_EQ(engine_->IsAlive(), E_ABORT);
  EXPECT_EQ(CountLines("|tyvo| unit test [this engine is currently idle]"), 1u);

  const std::vector<std::string> lines = Lines();
  const char* const phases[] = {"|work| LOOP >>>> ", "|work| STORES => ", "|work| STORES <= ",
                                "|work| SCAN >FS> ", "|work| SCAN <FS< ", "|work| SCAN >WS> ",
                                "|work| SCAN <WS< ", "|work| LOOP =>   |"};
  size_t at = 0;
  for (const char* phase : phases) {
    const auto found = std::find_if(lines.begin() + static_cast<long>(at), lines.end(),
                                    [&](const std::string& l) { return l.rfind(phase, 0) == 0; });
    ASSERT_NE(found, lines.end()) << phase;
    at = static_cast<size_t>(found - lines.begin()) + 1;
  }
  // The phase line names the root in effect.
  EXPECT_EQ(lines[at - 1], std::string("|work| LOOP =>   |") +
                               QivGuiBase::DirectoryEntry::IndexNumber2Str(rootId_.index).GetStr() + "[" + root_ +
                               "]");
  EXPECT_EQ(CountLines("|work|           worker constructed"), 1u);
  StopEngine();
  EXPECT_EQ(CountLines("|work|           worker destructing"), 1u);
  EXPECT_EQ(CountLines("|work| LOOP <<<< "), 1u);
}

TEST_F(ContextWorkerTest, AnAbortEndsQuietlyAndAFailingStoreGivesTheLastWords) {
  struct Case {
    bool workspace;
    HRESULT collect;
    const char* line;
    bool signalled;
  } cases[] = {
      {true, E_ABORT, "|work|           primary worker threads shuts down normally", false},
      {false, S_OK, "|work|           primary worker thread has to stop: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    parts_.collectResult = c.collect;
    StartEngine(c.workspace);
    AwaitWorkerEnd();
    StopEngine();
    EXPECT_EQ(CountLines(c.line), 1u);
    EXPECT_EQ(CountCalls("ReportChanged"), c.signalled ? 1u : 0u);
    EXPECT_EQ(CountCalls("SignalState 1 "), c.signalled ? 1u : 0u);
    if (c.signalled) {
      // The system's message of the failure closes the line.
      for (const std::string& line : Lines())
        if (line.rfind(c.line, 0) == 0) {
          EXPECT_GT(line.size(), std::string(c.line).size());
        }
    }
    Shell("rm -rf '" + Path("data") + "'");
  }
}

TEST_F(ContextWorkerTest, PendingEventsWaitForTheRestOfTheSilence) {
  StartEngine();
  RunToFirstRedPass();
  g_worker->SetEventsPending(true);
  ASSERT_EQ(parts_.AwaitWait(7), 2050u);
  EXPECT_EQ(CountLines("|worker thread awaits silence in the file system|"), 1u);
  QivPlat::ManualClock::AdvanceMilliseconds(2050);
  // Silence reached: the next wait is the walk's again.
  g_worker->SetEventsPending(false);
  ASSERT_EQ(parts_.AwaitWait(8), 500u);
  EXPECT_EQ(CountLines("|worker thread woke up to handle file system events|"), 1u);
}

TEST_F(ContextWorkerTest, AnUntrackedIdleRootSleepsUntilWoken) {
  context_->Tracker = 0;
  StartEngine();
  // Untracked blue passes still wait their 1000 ms; the idle red pass sleeps.
  RunBluePasses();
  ASSERT_EQ(parts_.AwaitWait(6), INFINITE);
  EXPECT_EQ(CountLines("<worker thread will sleep>"), 1u);
  g_worker->Wake();
  ASSERT_EQ(parts_.AwaitWait(7), INFINITE);
  EXPECT_EQ(CountLines("<worker thread woke up>"), 1u);
}

TEST_F(ContextWorkerTest, AnUnavailableWorkspaceSlowsTheCycleToTenSeconds) {
  parts_.unavailable = true;
  StartEngine();
  ASSERT_EQ(parts_.AwaitWait(1), 10000u);  // ends at once: the push's wake
  ASSERT_EQ(parts_.AwaitWait(2), 10000u);
  EXPECT_EQ(CountLines("|work| blue IDLE [slow offline cycle]"), 2u);
}

TEST_F(ContextWorkerTest, PendingRootFlagsRunTheConfigurationWithoutSleeping) {
  parts_.flagsAtSelection = 2;
  parts_.flags = Tyvo::ROOTFLAG_REWATCH;
  StartEngine();
  // The first wait ends at the push's wake, the second at the wake of Configure; the third stays.
  ASSERT_EQ(parts_.AwaitWait(3), 1000u);
  // The second pass ended at its flags without a wait of its own.
  EXPECT_EQ(parts_.Selections(), 4u);
  EXPECT_EQ(CountLines("|work| <<CONFIG<<"), 1u);
  // REWATCH alone: the watcher again, no database work and no reconnect.
  EXPECT_EQ(parts_.Restarts(), 2u);
  EXPECT_EQ(CountLines("|tyvo|           removing database"), 0u);
  EXPECT_EQ(CountLines("|tyvo|           creating database"), 0u);
  const std::vector<std::string> ws = ws_->Calls();
  EXPECT_EQ(std::count_if(ws.begin(), ws.end(), [](const std::string& c) { return c.rfind("Reconnect", 0) == 0; }),
            0);
}

TEST_F(ContextWorkerTest, TheConfigurationFollowsTheRequestedFlags) {
  struct Case {
    const char* name;
    uint64_t rootId;
    uint32_t flags;  // brought by the first pass; 0 for none
    bool stops;
    size_t removals, creations, reconnects;
  } cases[] = {
      {"no root id", 0, 0, true, 0, 0, 0},
      {"ejected", 1, Tyvo::ROOTFLAG_EJECTED, true, 0, 0, 0},
      {"deleted", 1, Tyvo::ROOTFLAG_DELETED, true, 1, 0, 0},
      {"created and ejected", 1, Tyvo::ROOTFLAG_CREATED | Tyvo::ROOTFLAG_EJECTED, false, 2, 2, 1},
      {"connect", 1, Tyvo::ROOTFLAG_CONNECT, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_->RootId = c.rootId == 0 ? 0 : rootId_.index;
    parts_.flagsAtSelection = c.flags != 0 ? 1 : 0;
    parts_.flags = c.flags;
    StartEngine();
    // A worker that goes on reaches a wait that lasts: the push's and Configure's wakes end two.
    if (c.stops) {
      AwaitWorkerEnd();
    } else {
      ASSERT_NE(parts_.AwaitWait(2), 0u);
    }
    StopEngine();
    EXPECT_EQ(CountLines("|work| STOP "), c.stops ? 1u : 0u);
    EXPECT_EQ(CountLines("|tyvo|           removing database"), c.removals);
    EXPECT_EQ(CountLines("|tyvo|           creating database"), c.creations);
    const std::vector<std::string> ws = ws_->Calls();
    EXPECT_EQ(static_cast<size_t>(std::count_if(ws.begin(), ws.end(),
                                                [](const std::string& w) { return w.rfind("Reconnect", 0) == 0; })),
              c.reconnects);
    ws_->Release();
    ws_ = new TyvoTest::MemoryWorkspace(Path("ws"));
    TyvoTest::MemoryWorkspace::Object object;
    object.wsid = "W1";
    object.name = "Root";
    ws_->Put(object);
    Shell("rm -rf '" + Path("data") + "'");
    parts_.Reset();
  }
}

TEST_F(ContextWorkerTest, AReconnectRefusedWhileTheServerIsOutOfReachKeepsTheWorkerAndALaterOneBindsTheRoot) {
  // Offline for a missing connection: the workspace rescan of the loop's start asks for the
  // reconnect, which the server still refuses.
  ASSERT_TRUE(context_->GetRegistry().Write(AnsiStr(context_->MakeSyncKey()), "Offline", 20u, false));
  ws_->SetUnreachable(true);
  StartEngine();
  ASSERT_NE(parts_.AwaitWait(2), 0u) << "the worker ended at the refused reconnect";
  EXPECT_EQ(ws_->Count("Reconnect"), 1u);
  EXPECT_EQ(CountLines("|work|           reconnect failed, retried while offline: the server cannot be reached"), 1u);
  EXPECT_EQ(CountLines("|work|           primary worker thread has to stop: "), 0u);
  EXPECT_EQ(CountCalls("PersistOffline 0 "), 0u);

  // The rescan's next offline cycle asks again; the server answers now.
  ws_->SetUnreachable(false);
  g_worker->Configure(AnsiStr(), AnsiStr(), 0, Tyvo::ROOTFLAG_CONNECT);
  ASSERT_NE(parts_.AwaitWait(3), 0u);
  EXPECT_EQ(ws_->Count("Reconnect"), 2u);
  EXPECT_EQ(CountCalls("PersistOffline 0 "), 1u);
  EXPECT_EQ(CountLines("|work|           primary worker thread has to stop: "), 0u);
}

TEST_F(ContextWorkerTest, AReconnectUnseesTwoHundredBlockedErrorsAtATime) {
  AddBlocked(250);
  parts_.flagsAtSelection = 1;
  parts_.flags = Tyvo::ROOTFLAG_CONNECT;
  StartEngine();
  ASSERT_NE(parts_.AwaitWait(2), 0u);
  EXPECT_EQ(CountLines("|work| UNBLOCK   "), 200u);
  EXPECT_EQ(CountLines("|work|           not all red entries unseen because of large amount of errors"), 1u);
  EXPECT_EQ(g_worker->GetCounter(ContextWorkerSync::BLOCKED_RED), 50);
  EXPECT_EQ(CountCalls("PersistRedBlue 0 50 "), 1u);
  uint32_t blocked = 0;
  ASSERT_EQ(store_->CountBlocked(blocked), S_OK);
  EXPECT_EQ(blocked, 50u);
}

}  // namespace

namespace {

TEST_F(ContextWorkerTest, AReconnectToAnotherRootObjectDetachesItsEntriesAndRebindsTheRoot) {
  for (uint64_t fsid : {2001u, 2002u}) {
    Tyvo::SEntry e;
    e.fsid = fsid;
    e.fscreatedat = 1;
    e.fsidparent = rootId_.index;
    e.fstype = Tyvo::TYPE_DOCUMENT;
    e.wstype = Tyvo::TYPE_DOCUMENT;
    e.fsname = ("d" + std::to_string(fsid)).c_str();
    e.wsname = e.fsname;
    e.wsid = "WN";
    e.todo = 0x1;
    e.fsidtarget = 7;
    rows_.push_back(e);
  }
  ws_->SetReconnectRootText("WN");
  // The object the reconnect names as the root, as the server holds it.
  TyvoTest::MemoryWorkspace::Object next;
  next.wsid = "WN";
  next.name = "Next";
  next.type = Tyvo::TYPE_FOLDER;
  ws_->Put(next);
  parts_.quietSelection = true;
  parts_.flagsAtSelection = 1;
  parts_.flags = Tyvo::ROOTFLAG_CONNECT;
  StartEngine();
  ASSERT_NE(parts_.AwaitWait(2), 0u);
  EXPECT_EQ(CountLines("|WK| NEXT ROOT "), 2u);
  EXPECT_EQ(CountLines("|work| ROOT from "), 1u);
  EXPECT_EQ(CountLines("|work| ROOT>> := "), 1u);
  EXPECT_EQ(CountLines("|work| ROOT<<<<< "), 1u);
  for (uint64_t fsid : {2001u, 2002u}) {
    Tyvo::EntryList found;
    ASSERT_EQ(store_->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    ASSERT_EQ(found.GetCount(), 1u);
    EXPECT_STREQ(found[0].wsid, "$WN");
    EXPECT_EQ(found[0].todo, 0u);
    EXPECT_EQ(found[0].fsidtarget, 0u);
    EXPECT_NE(found[0].move & Tyvo::MOVE_WS_GONE, 0u);
  }
  const uint64_t root = rootId_.index;
  Tyvo::EntryList found;
  ASSERT_EQ(store_->SelectByField(&root, nullptr, 1, 1, found), S_OK);
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_STREQ(found[0].wsid, "WN");
  // The rebinding asks for the root's server side ("Wxxxx"); the root's to-do processing right
  // after it lists the new object and leaves the root with nothing to do.
  const std::vector<std::string> calls = ws_->Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ListChildren WN"), calls.end());
  EXPECT_EQ(found[0].todo, 0u);
  EXPECT_EQ(found[0].red, 0);
}

}  // namespace

namespace {

TEST_F(ContextWorkerTest, AnUploadRunsThroughTheLoopAndItsThreadWritesItsStatisticsAtTheEnd) {
  Put(root_ + "/a.txt", "local bytes");
  // The row holds the file as the folder's listing gives it, so the file-system rescan at the start
  // finds nothing changed and the upload is the only work.
  Tyvo::SEntry self(rootId_);
  Tyvo::EntryList children;
  bool skip = false;
  ASSERT_EQ(fs_->ListFolder(nullptr, root_.c_str(), self, children, skip), S_OK);
  ASSERT_EQ(children.GetCount(), 1u);
  Tyvo::SEntry a = children[0];
  a.wstype = Tyvo::TYPE_DOCUMENT;
  a.wsname = "a.txt";
  a.wsid = "WA";
  a.load = Tyvo::LOAD_UPLOAD;
  rows_.push_back(a);
  TyvoTest::MemoryWorkspace::Object object;
  object.wsid = "WA";
  object.parent = "W1";
  object.name = "a.txt";
  ws_->Put(object);
  StartEngine();
  // A guard against a hang, not a measure.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The idle step after the push reports the one upload begun.
  while (CountCalls("SignalOffline 1 0") == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    QivPlat::ManualClock::AdvanceMilliseconds(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ws_->Get("WA").content, "local bytes");
  EXPECT_EQ(CountLines("|work| UP result "), 1u);
  StopEngine();
  EXPECT_EQ(CountLines("|load|      up-1 [sec = "), 1u);
  // The other nine threads transferred nothing and write nothing.
  EXPECT_EQ(CountLines("|load|    "), 1u);
}

}  // namespace

namespace {

TEST_F(ContextWorkerTest, ACommandWhoseBatchIsRefusedStopsTheWorkerAndIsCarriedOutOnceTheEngineIsStartedAgain) {
  const std::string folderPath = root_ + "/f";
  ASSERT_EQ(mkdir(folderPath.c_str(), 0755), 0);
  Tyvo::FsSyncId id;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(folderPath, id));
  Tyvo::SEntry folder(id);
  folder.fsidparent = rootId_.index;
  folder.fsixparent = rootId_.createdAt;
  folder.fstype = folder.wstype = Tyvo::TYPE_FOLDER;
  folder.fsname = folder.wsname = "f";
  folder.wsid = "WF";
  folder.fsflags = Tyvo::FLAG_PINNED;
  rows_.push_back(folder);
  TyvoTest::MemoryWorkspace::Object object;
  object.wsid = "WF";
  object.parent = "W1";
  object.name = "f";
  object.type = Tyvo::TYPE_FOLDER;
  ws_->Put(object);
  parts_.quietSelection = true;
  StartEngine();
  ASSERT_EQ(parts_.AwaitWait(1), 1000u);
  const std::string db = Path("data") + "/data.db";
  Shell("sqlite3 '" + db +
        "' \"CREATE TRIGGER refuse BEFORE UPDATE ON QRNEntry BEGIN SELECT RAISE(ABORT, 'refused'); END;\"");
  g_worker->Unpin(folderPath.c_str());
  g_worker->Wake();
  AwaitWorkerEnd();
  EXPECT_EQ(CountLines("|work| DB FAILED |PROCESSING UNPIN COMMANDS"), 1u);
  EXPECT_EQ(CountLines("|work|           primary worker thread has to stop: "), 1u);
  Tyvo::EntryList found;
  ASSERT_EQ(store_->SelectByField(&id.index, nullptr, 1, 1, found), S_OK);
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found[0].todo, 0u);

  // Without the refusal the next start carries the command out.
  Shell("sqlite3 '" + db + "' \"DROP TRIGGER refuse;\"");
  parts_.Reset();
  parts_.quietSelection = true;
  uint32_t flags = 0;
  AnsiStr error;
  ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags))) << error.GetStr();
  ASSERT_NE(parts_.AwaitWait(1), 0u);
  EXPECT_EQ(CountLines("|work| UNPINNED  "), 2u);
  EXPECT_EQ(CountLines("|work| DB FAILED "), 1u);
  // Read beside the engine, as the trigger was made.
  EXPECT_EQ(Shell("sqlite3 '" + db + "' \"SELECT todo FROM QRNEntry WHERE fsid=" + std::to_string(id.index) + ";\""),
            "8\n");
}

}  // namespace

namespace {

// An outage on a root without a tracker, as the desktop client syncs one: the listing of a folder
// finds the server gone, the folder goes red with a blocking error and the idle worker sleeps
// without limit. Once the server answers again, the workspace rescan's reconnect request unsees the
// error, and the red pass after it takes the folder's work up again: the folder is listed and its
// document arrives, and only then does the worker sleep again.
TEST_F(ContextWorkerTest, AFolderWhoseListingFailedInAnOutageIsListedOnceTheServerIsBackAndItsDocumentArrives) {
  context_->Tracker = 0;
  // Where the workspace writes its downloads.
  ASSERT_EQ(mkdir(Path("ws").c_str(), 0755), 0);
  const std::string docsPath = root_ + "/docs";
  ASSERT_EQ(mkdir(docsPath.c_str(), 0755), 0);
  Tyvo::SEntry self(rootId_);
  Tyvo::EntryList children;
  bool skip = false;
  ASSERT_EQ(fs_->ListFolder(nullptr, root_.c_str(), self, children, skip), S_OK);
  ASSERT_EQ(children.GetCount(), 1u);
  Tyvo::SEntry docs = children[0];
  docs.wstype = Tyvo::TYPE_FOLDER;
  docs.wsname = "docs";
  docs.wsid = "WD";
  docs.fsflags |= Tyvo::FLAG_PINNED;
  docs.todo = Tyvo::TODO_WS_LOOK;
  rows_.push_back(docs);
  ws_->Put("WD", "W1", "docs", Tyvo::TYPE_FOLDER);
  ws_->Put("WX", "WD", "d.txt", Tyvo::TYPE_DOCUMENT, "server bytes of d.txt");
  ws_->SetUnreachable(true);
  StartEngine();

  ASSERT_TRUE(DriveUntil([&] { return parts_.LastWait() == INFINITE; }));
  EXPECT_EQ(ws_->Count("ListChildren WD"), 1u);
  Tyvo::SEntry row = RowOf(docs.fsid);
  EXPECT_EQ(row.red, Tyvo::RED_BLOCKING);
  EXPECT_NE(row.todo & Tyvo::TODO_WS_LOOK, 0u) << "the failed listing took the folder's work as done";

  ws_->SetUnreachable(false);
  const size_t asleep = parts_.WaitCount();
  g_worker->Configure(AnsiStr(), AnsiStr(), 0, Tyvo::ROOTFLAG_CONNECT);
  const std::string document = docsPath + "/d.txt";
  ASSERT_TRUE(DriveUntil([&] {
    return parts_.WaitCount() > asleep && parts_.LastWait() == INFINITE &&
           Read(document) == "server bytes of d.txt";
  })) << "the document did not arrive before the worker slept again";
  EXPECT_EQ(CountLines("|work|           un-saw all blocking errors"), 1u);
  EXPECT_EQ(ws_->Count("ListChildren WD"), 2u);
  row = RowOf(docs.fsid);
  EXPECT_EQ(row.red, 0);
  EXPECT_EQ(row.todo, 0u);
  const AnsiStr wsid("WX");
  Tyvo::EntryList found;
  ASSERT_EQ(store_->SelectByField(nullptr, &wsid, 1, 11, found), S_OK);
  ASSERT_EQ(found.GetCount(), 1u);
  EXPECT_EQ(found[0].load, 0u);
}

}  // namespace
