// The engine's life with the stand-ins of the desktop client: factory, start, work state, shutdown,
// offline states and the operations it passes on.
#include "clients/sync/filesystem/client/syncsystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/kro/base/sync/sycontext.h"
#include "clients/sync/filesystem/async/iubase.h"
#include "clients/sync/filesystem/store/dbstore.h"
#include "clients/sync/filesystem/testing/folderstore.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/recordingclient.h"
#include "clients/sync/filesystem/worker/worker.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

// The tests write the registry: in places of their own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;
using Tyvo::ISyncSystem;

// The worker every engine of a test gets: the stand-in, kept where the test reaches it.
Tyvo::StandInWorker* g_worker = nullptr;
HRESULT MakeWorker(Tyvo::IContextWorker** worker, ISyncSystem* engine, const AnsiStr& root, const AnsiStr& recycle,
                   uint64_t index) {
  const HRESULT hr = Tyvo::StandInWorker::Make(worker, engine, root, recycle, index);
  g_worker = static_cast<Tyvo::StandInWorker*>(*worker);
  return hr;
}

// A worker with a thread of its own, as the real one: it holds the engine, sleeps on its wake event
// and takes a while to end its loop; its destruction records the thread it ran on.
std::atomic<DWORD> g_threadedGoneOn{0};
// Its loop blocks in Step until RequestClose signals the event, then Finish delays the end, and
// AwaitEnd is where a caller waits for the thread. Tests that install its Make leave g_worker
// null, because MakeWorker is bypassed.
class ThreadedWorker final : public Tyvo::IUAsync<Tyvo::IContextWorker> {
 public:
  // The event is auto-reset and starts unsignalled. A close request that comes before the loop
  // sleeps is kept until the wait takes it, so it cannot be lost. The reference taken on the
  // engine is given back in the destructor.
  explicit ThreadedWorker(ISyncSystem* engine)
      : Tyvo::IUAsync<Tyvo::IContextWorker>("EngineTestWorker"), engine_(engine),
        wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    engine_->AddRef();
  }
  // The thread id is stored before the engine is released, since that release may be the engine's
  // last one and the test compares the id right after the shutdown.
  ~ThreadedWorker() override {
    g_threadedGoneOn.store(GetCurrentThreadId());
    engine_->Release();
    CloseHandle(wake_);
  }
  static HRESULT Make(Tyvo::IContextWorker** worker, ISyncSystem* engine, const AnsiStr&, const AnsiStr&, uint64_t) {
    *worker = new ThreadedWorker(engine);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Push() override { return S_OK; }
  // Signals and returns at once; the end of the thread is waited for separately, through AwaitEnd.
  HRESULT STDMETHODCALLTYPE RequestClose() override {
    SetEvent(wake_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetWorkState(int32_t& red, int32_t& blue, uint32_t& cycles) override {
    red = blue = 0;
    cycles = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Configure(const AnsiStr&, const AnsiStr&, uint64_t, uint32_t) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AwaitEnd() override { return AwaitThreadEnd(); }

 protected:
  // The wait has no timeout: without a RequestClose the thread stays here, so a test using this
  // worker has to shut its engine down.
  HRESULT Step(bool) override {
    WaitForSingleObject(wake_, INFINITE);
    return S_OK;
  }
  // A loop's end that is slow, as a real one ending its transfers: a shutdown that does not wait
  // returns before it.
  HRESULT Finish(bool, HRESULT result) override {
    // With this delay, a shutdown that did not wait would return about 100 ms before the loop's
    // end, and the worker's last reference would go on the wrong thread.
    Sleep(100);
    return result;
  }

 private:
  // Counted: keeps the engine alive for as long as the worker exists.
  ISyncSystem* engine_;
  HANDLE wake_;
};

class EngineTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    // Reading the flag ties the fixture to the initialiser that moved the registry to private
    // places, which has to happen before the first key is touched below.
    ASSERT_TRUE(g_placesSet);
    QivTest::TempFiles::SetUp();
    Tyvo::SetWorkerFactory(&MakeWorker);
    // The pointer of an earlier test would dangle here; null also lets a test see whether its own
    // start made a worker.
    g_worker = nullptr;
    root_ = Path("root");
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    context_ = new KroBase::SyncDirContext(
        AnsiStr(("https://tyvo" + std::to_string(getpid()) + ".example").c_str()), "u1", QivGuiBase::Registry());
    context_->RootFolder = root_.c_str();
    context_->RecycleBin = Path("bin").c_str();
    context_->DataLocation = Directory(Path("data").c_str());
    context_->Tracker = 3;
    // Tests run in one process share the same domain and user, so values left under the key by an
    // earlier one are cleared before the engine can read them.
    context_->GetRegistry().RemoveKey();
    fs_ = new TyvoTest::FolderStore(root_, Path("rescue"));
    client_ = new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_, nullptr);
    Tyvo::ISyncEngine* engine = nullptr;
    // The 77 is arbitrary; the factory test expects to get it back from GetMonitoringApplication.
    ASSERT_EQ(Tyvo::CreateSyncEngine(&engine, client_, 77), S_OK);
    engine_ = static_cast<ISyncSystem*>(engine);
  }
  // The engine goes first, while the client and file store it works with are still there. A test
  // that has already dropped the engine sets engine_ to null and skips that part; one that has
  // already shut it down just gets S_FALSE from the second Shutdown.
  void TearDown() override {
    // The stores the engine made hold it in turn: only its shutdown lets them go.
    if (engine_ != nullptr) {
      engine_->Shutdown(nullptr);
      engine_->Release();
    }
    client_->Release();
    fs_->Release();
    context_->GetRegistry().RemoveKey();
    delete context_;
    Tyvo::SetWorkerFactory(nullptr);
    QivTest::TempFiles::TearDown();
  }

  // The store of the root with its root row, as an earlier run of the engine left it.
  void MakeDatabase() {
    // Goes through the fixture's engine but writes straight to the context's data folder, so it
    // can run before Start, which then finds a stored root.
    Tyvo::IDBStore* store = nullptr;
    ASSERT_EQ(Tyvo::NewDBStore(&store, engine_, context_->DataLocation), S_OK);
    Tyvo::FSInformation fs;
    fs.FsAssign(3, root_.c_str(), 42, 420);
    Tyvo::WSInformation ws;
    // This slot becomes the wsid column of the root row, and the third value of FsAssign above
    // becomes fsid: a later query reads them back as 42|W1.
    ws.texts[4] = "W1";
    AnsiStr error;
    ASSERT_EQ(store->Create(nullptr, error, context_->DataLocation, fs, ws), S_OK) << error.GetStr();
    store->Release();
  }
  // Passes the fixture's context as it is now, so a test changes context_ first and then calls
  // this. The error text is dropped; the result code is what tests check.
  HRESULT Start(uint32_t flags = 0) {
    AnsiStr error;
    return engine_->Start(nullptr, error, *context_, flags);
  }
  // Compares whole lines, padding included, and counts from the client's creation in SetUp. A test
  // that repeats an action therefore expects a running total or takes the count before it.
  size_t Lines(const std::string& line) const {
    const std::vector<std::string> lines = client_->InformationLines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  // Writes the state directly under the sync key, past engine and client. GetOfflineState then
  // answers with it, which lets a test put a running engine into any state.
  void StoreOffline(uint32_t state) {
    ASSERT_TRUE(context_->GetRegistry().Write(AnsiStr(context_->MakeSyncKey()), "Offline", state, false));
  }

  std::string root_;
  KroBase::SyncDirContext* context_ = nullptr;
  TyvoTest::FolderStore* fs_ = nullptr;
  TyvoTest::RecordingClient* client_ = nullptr;
  // Holds one reference. Null means that the test has released the engine itself.
  ISyncSystem* engine_ = nullptr;
};

TEST_F(EngineTest, TheFactoryWantsAnOutPointerAndHoldsTheClientUntilTheLastRelease) {
  EXPECT_EQ(Tyvo::CreateSyncEngine(nullptr, client_, 0), E_POINTER);
  // The count is still one after the refused call above, so a null out pointer is turned down
  // before an engine is constructed.
  EXPECT_EQ(Lines("|tyvo|           engine constructed"), 1u);
  EXPECT_EQ(engine_->GetMonitoringApplication(), 77u);
  engine_->AddRef();
  engine_->Release();
  EXPECT_EQ(client_->Count("EngineGone"), 0u);
  // A timeout of zero polls the event without blocking: still unsignalled here, signalled after
  // the last release.
  EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // The engine was never started, so it has no stores that hold it, and this release is the last
  // one even without a Shutdown.
  engine_->Release();
  engine_ = nullptr;
  EXPECT_EQ(client_->Count("EngineGone"), 1u);
  EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  const std::vector<std::string> lines = client_->InformationLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "|tyvo|           engine destructing");
  EXPECT_EQ(lines.back(), "|tyvo|           engine destructed");
}

TEST_F(EngineTest, WorkStateBeforeStartIsUntouched) {
  // Filled with 9 so that the zeros below prove the call writes its outputs even though it fails.
  int32_t red = 9, blue = 9;
  uint32_t cycles = 9;
  EXPECT_EQ(engine_->GetWorkState(red, blue, cycles), E_UNEXPECTED);
  EXPECT_EQ(red, 0);
  EXPECT_EQ(blue, 0);
  EXPECT_EQ(cycles, 0u);
  EXPECT_EQ(Lines("|tyvo| workstate [untouched engine]"), 1u);
  EXPECT_EQ(engine_->IsAlive(), E_ABORT);
  // These are the answers of an engine that has not started; after the start in the next test both
  // calls answer 0.
  EXPECT_EQ(engine_->GetMaxPath(), 259u);
  EXPECT_EQ(engine_->GetMinTail(), 12u);
}

// S_FALSE tells that no root is stored. The worker object is made and the root is checked, but the
// worker is neither started nor pushed, and the work state has a message of its own for this case.
TEST_F(EngineTest, ARootWithoutStoreOrNukeGetsAWorkerThatNeverStarts) {
  EXPECT_EQ(Start(), S_FALSE);
  ASSERT_NE(g_worker, nullptr);
  // Each flag is preset to the opposite of what is expected, so a flag left unwritten would fail
  // the test.
  bool once = false, started = false, stopped = true;
  EXPECT_FALSE(engine_->GetLifeState(once, started, stopped));
  EXPECT_TRUE(once);
  EXPECT_FALSE(started);
  EXPECT_FALSE(stopped);
  int32_t red = 0, blue = 0;
  uint32_t cycles = 0;
  EXPECT_EQ(engine_->GetWorkState(red, blue, cycles), E_UNEXPECTED);
  EXPECT_EQ(Lines("|tyvo| workstate [engine has never been started]"), 1u);
  EXPECT_EQ(g_worker->GetPushCount(), 0u);
  EXPECT_EQ(fs_->Count("CheckRoot"), 1u);
  EXPECT_EQ(engine_->GetMaxPath(), 0u);
  EXPECT_EQ(engine_->GetMinTail(), 0u);
}

// Unlike the root without a store, this one has its database and the start answers S_OK; the flag
// alone keeps the worker from being pushed.
TEST_F(EngineTest, AnInvalidRootIsCheckedButNotPushed) {
  MakeDatabase();
  EXPECT_EQ(Start(Tyvo::ROOT_INVALID), S_OK);
  EXPECT_EQ(fs_->Count("CheckRoot"), 1u);
  EXPECT_EQ(Lines("|tyvo| sync root [pushing worker]"), 0u);
  ASSERT_NE(g_worker, nullptr);
  EXPECT_EQ(g_worker->GetPushCount(), 0u);
}

TEST_F(EngineTest, AStoredRootStartsTheWorkerOnceAndEveryFurtherStartOnlyPushes) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(Lines("|tyvo| sync root [starting worker]"), 1u);
  EXPECT_EQ(Lines("|tyvo| sync root [pushing worker]"), 1u);
  const uint64_t* values = engine_->GetRootInformation();
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(Lines("|tyvo| sync root [starting worker]"), 1u);
  EXPECT_EQ(Lines("|tyvo| sync root [pushing worker]"), 2u);
  // Two starts give two pushes but one thread start: the first does both, the second finds the
  // worker running and just wakes it.
  EXPECT_EQ(g_worker->GetPushCount(), 2u);
  EXPECT_EQ(g_worker->GetStartCount(), 1u);
  // The stores were made once and the file-system store initialised with the root's name.
  EXPECT_EQ(fs_->Count("Initialize"), 2u);  // the check's own store, then the engine's
  // Counted after the second start, so two also means that the second start asked the client for
  // no further store.
  EXPECT_EQ(client_->Count("CreateFSStore"), 2u);
  int32_t red = 9, blue = 9;
  uint32_t cycles = 9;
  EXPECT_EQ(engine_->GetWorkState(red, blue, cycles), S_OK);
  EXPECT_EQ(red, Tyvo::WORK_INIT);
  EXPECT_EQ(cycles, 0u);
}

// The result is S_FALSE as without the flag, because no root is stored, yet the worker is pushed.
// The result code alone does not tell whether the worker was set going.
TEST_F(EngineTest, NukeStartsARootWithoutStoredRoot) {
  EXPECT_EQ(Start(Tyvo::ROOT_NUKE), S_FALSE);
  EXPECT_EQ(Lines("|tyvo| sync root [pushing worker]"), 1u);
  ASSERT_NE(g_worker, nullptr);
  EXPECT_EQ(g_worker->GetPushCount(), 1u);
}

// The limit is exclusive: 10 cycles still pass and 11 abort. Idle needs both sides idle, so red
// idle with blue still to do counts as alive. The largest cycle count checks that the comparison
// is unsigned; read as signed it would be -1 and pass.
TEST_F(EngineTest, IsAliveStopsTheTestAtMoreThanTenRedCyclesAndWhenIdle) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  struct Case {
    int32_t red, blue;
    uint32_t cycles;
    HRESULT alive;
    const char* line;
  } cases[] = {
      {Tyvo::WORK_TODO, Tyvo::WORK_LOAD, 10, S_OK, nullptr},
      {Tyvo::WORK_TODO, Tyvo::WORK_LOAD, 11, E_ABORT, "|tyvo| unit test [this engine has done more than 10 red cycles]"},
      {Tyvo::WORK_IDLE, Tyvo::WORK_IDLE, 0, E_ABORT, "|tyvo| unit test [this engine is currently idle]"},
      {Tyvo::WORK_IDLE, Tyvo::WORK_TODO, 0, S_OK, nullptr},
      {Tyvo::WORK_TODO, Tyvo::WORK_TODO, 0xFFFFFFFFu, E_ABORT,
       "|tyvo| unit test [this engine has done more than 10 red cycles]"},
  };
  for (const Case& c : cases) {
    g_worker->SetWorkState(c.red, c.blue, c.cycles);
    // Two cases expect the same message, so each compares with the count just before its call. The
    // null test is needed because Lines takes a std::string, which cannot be built from a null
    // pointer.
    const size_t before = c.line != nullptr ? Lines(c.line) : 0;
    EXPECT_EQ(engine_->IsAlive(), c.alive) << c.cycles;
    if (c.line != nullptr) {
      EXPECT_EQ(Lines(c.line), before + 1) << c.cycles;
    }
  }
}

TEST_F(EngineTest, ShutdownStopsTheWorkerOnceAndTheEngineReportsItselfStopped) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  Tyvo::StandInWorker* worker = g_worker;
  // The shutdown drops the engine's reference and g_worker holds none, so without this one the
  // checks after it would read a destroyed object.
  worker->AddRef();
  EXPECT_EQ(engine_->Shutdown(nullptr), S_OK);
  EXPECT_TRUE(worker->IsCloseRequested());
  EXPECT_EQ(worker->IsAlive(), E_ABORT);
  worker->Release();
  // A repeated shutdown answers S_FALSE. It still writes its opening line, hence two of those
  // below, but the worker gets a single close request.
  EXPECT_EQ(engine_->Shutdown(nullptr), S_FALSE);
  EXPECT_EQ(Lines("|tyvo| shutdown >>>"), 2u);
  EXPECT_EQ(Lines("|work|           worker receives close request"), 1u);
  int32_t red = 0, blue = 0;
  uint32_t cycles = 0;
  EXPECT_EQ(engine_->GetWorkState(red, blue, cycles), E_UNEXPECTED);
  EXPECT_EQ(Lines("|tyvo| workstate [engine has been stopped]"), 1u);
  EXPECT_EQ(engine_->GetOfflineState(), 2u);
  // A start after the shutdown makes a new worker and new stores.
  ASSERT_EQ(Start(), S_OK);
  EXPECT_NE(g_worker, nullptr);
  // The total over both lives of the engine: one line from the first start and one from this.
  EXPECT_EQ(Lines("|tyvo| sync root [starting worker]"), 2u);
  EXPECT_EQ(engine_->GetWorkState(red, blue, cycles), S_OK);
}

TEST_F(EngineTest, ShutdownReturnsOnceTheWorkersThreadHasEndedSoTheClientsReleaseEndsTheEngine) {
  // Has to be set before Start, where the engine asks the factory for its worker; TearDown clears
  // the factory again.
  Tyvo::SetWorkerFactory(&ThreadedWorker::Make);
  // Clears the id left by an earlier run, so the comparison below cannot be met by an old value.
  g_threadedGoneOn.store(0);
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  EXPECT_EQ(engine_->Shutdown(nullptr), S_OK);
  // The worker went with the engine's reference, here, not later on its own thread.
  EXPECT_EQ(g_threadedGoneOn.load(), GetCurrentThreadId());
  // Last reference if the worker has already given back its own; were its thread still running,
  // the engine would outlive this call and EngineGone would not be counted yet.
  engine_->Release();
  engine_ = nullptr;
  EXPECT_EQ(client_->Count("EngineGone"), 1u);
  EXPECT_EQ(WaitForSingleObject(client_->EngineGoneEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
}

// Each row is the requested state, the stored state, the state handed to the client and the
// answer. A persisted 0 means that the client is not called, and in this table these are exactly
// the rows answering true: asking for 12 over 12 changes nothing, while 21 over 14 persists 16 and
// answers false.
TEST_F(EngineTest, GoOfflineMovesTheStoredStateByTheRequest) {
  struct Case {
    uint32_t requested, stored, persisted;
    bool answer;
  } cases[] = {
      {21, 14, 16, false}, {12, 12, 0, true}, {20, 1, 1, false}, {12, 25, 22, false},
      {20, 24, 25, false}, {21, 3, 21, false}, {10, 0, 10, false}, {24, 22, 0, true},
  };
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " over " + std::to_string(c.stored));
    StoreOffline(c.stored);
    const size_t before = client_->Count("PersistOffline");
    EXPECT_EQ(engine_->GoOffline(c.requested), c.answer);
    EXPECT_EQ(engine_->GetOfflineState(), c.stored);  // the client persists, the engine does not
    if (c.persisted == 0) {
      EXPECT_EQ(client_->Count("PersistOffline"), before);
    } else {
      ASSERT_EQ(client_->Count("PersistOffline"), before + 1);
      // Picks the last PersistOffline call out of the whole record, so another client call made
      // after it would not disturb the check.
      const std::vector<std::string> calls = client_->Calls();
      std::string last;
      for (const std::string& call : calls)
        if (call.rfind("PersistOffline", 0) == 0) last = call;
      EXPECT_EQ(last, "PersistOffline " + std::to_string(c.persisted) + " ");
      // One line is expected although the lines add up over the loop, because the six persisted
      // states all differ. A new case that repeats one of them would need a count taken before the
      // call.
      EXPECT_EQ(Lines("|tyvo| nextstate [" + std::string(KroBase::SyncOffline2Str(c.persisted).GetStr()) + "][" +
                      root_ + "]"),
                1u);
    }
  }
}

TEST_F(EngineTest, NewRootValuesGoToTheClientAndThenToTheWorker) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  uint32_t flags = 0;
  AnsiStr text;
  EXPECT_EQ(engine_->FsAssign(4, "/moved/Sync", "/moved/bin", 43, 430, 0x20, flags, text), S_OK);
  // The record prints the flags in decimal, so 0x20 appears as 32.
  EXPECT_EQ(client_->Calls().back(), "FsConfigure 4 /moved/Sync /moved/bin 43 430 32");
  EXPECT_EQ(flags, 0x20u);
  EXPECT_EQ(g_worker->GetConfiguredFlags(), 0x20u);
  // The file-system store made from now on starts from the new root.
  Tyvo::IFSStore* store = nullptr;
  ASSERT_EQ(engine_->CreateFSStore(&store, 0), S_OK);
  // The last word is the name of the new root, taken from the end of its path. The context still
  // has the old root, so the engine must have kept the new values itself.
  EXPECT_EQ(fs_->Calls().back(), "Initialize /moved/Sync /moved/bin Sync");
  store->Release();
}

TEST_F(EngineTest, RemovingTheDatabaseEndsANukeInTheStateItsSideAsksFor) {
  struct Case {
    uint32_t stored;
    bool moves;
    uint32_t next;
    bool configWritten;
  } cases[] = {
      {25, true, 22, true},  // the server removed the root: local sync goes off
      {24, true, 22, true},
      {14, true, 12, false},  // the local side removed it: nothing written
      {16, true, 12, false},
      {0, false, 0, false},  // not nuking: no state moves
      {20, false, 0, false},
  };
  const QivGuiBase::Registry key = context_->GetRegistry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // The database is made anew in every round, since the round before removed it.
    MakeDatabase();
    ASSERT_EQ(Start(), S_OK);
    // The order matters: clearing after Start also drops what the start may have written, and the
    // offline state has to be stored after the clearing or it would be lost with the key.
    key.RemoveKey();  // no values of the last case
    StoreOffline(c.stored);
    Tyvo::IDBStore* store = nullptr;
    ASSERT_EQ(engine_->CreateDbStore(&store), S_OK);
    const size_t persisted = client_->Count("PersistOffline");
    EXPECT_TRUE(SUCCEEDED(engine_->RemoveDatabase(nullptr, store)));
    store->Release();
    EXPECT_NE(access(Path("data/data.db").c_str(), F_OK), 0);
    // The lines add up, so the nth case expects n of them. The pointer difference gives the index,
    // which works because the loop takes the cases by reference.
    EXPECT_EQ(Lines("|tyvo|           removing database"), static_cast<size_t>(&c - cases + 1));
    if (c.moves) {
      ASSERT_EQ(client_->Count("PersistOffline"), persisted + 1);
      EXPECT_EQ(client_->Calls().back(), "PersistOffline " + std::to_string(c.next) + " ");
    } else {
      EXPECT_EQ(client_->Count("PersistOffline"), persisted);
    }
    // The default "-" comes back when nothing was written, which keeps a missing value apart from
    // a stored "false".
    EXPECT_STREQ(key.Read("config", "QRNVAPP@1.1001:enablelocalsync", AnsiStr("-")), c.configWritten ? "false" : "-");
    EXPECT_STREQ(key.Read("config", "key", AnsiStr("-")), c.configWritten ? "pending" : "-");
  }
}

TEST_F(EngineTest, ACreatedDatabaseCarriesTheRootAndAFailedOneSaysWhy) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  Tyvo::IDBStore* store = nullptr;
  ASSERT_EQ(engine_->CreateDbStore(&store), S_OK);
  // With the file gone, the 42 and W1 found in the new database below can only come from the root
  // values the engine loaded at its start.
  ASSERT_TRUE(SUCCEEDED(engine_->RemoveDatabase(nullptr, store)));
  EXPECT_EQ(engine_->CreateDatabase(nullptr, store), S_OK);
  store->Release();
  EXPECT_EQ(Lines("|tyvo|           creating database"), 1u);
  EXPECT_EQ(Shell("sqlite3 '" + Path("data/data.db") + "' 'SELECT fsid, wsid FROM QRNEntry'"), "42|W1\n");

  // A data folder that is a file cannot hold the database.
  ASSERT_EQ(Shell("rm -rf '" + Path("data") + "' && touch '" + Path("data") + "' && echo ok"), "ok\n");
  ASSERT_EQ(engine_->CreateDbStore(&store), S_OK);
  EXPECT_TRUE(FAILED(engine_->CreateDatabase(nullptr, store)));
  store->Release();
  size_t failed = 0;
  // The reason between the parentheses depends on the system, so just the fixed beginning and the
  // closing parenthesis are compared.
  for (const std::string& line : client_->InformationLines())
    if (line.rfind("|tyvo|           unable to create database (", 0) == 0 && line.back() == ')') ++failed;
  EXPECT_EQ(failed, 1u);
}

TEST_F(EngineTest, ReconnectWhileNukingTouchesNeitherStoreNorState) {
  MakeDatabase();
  TyvoTest::MemoryWorkspace* ws = new TyvoTest::MemoryWorkspace(Path("ws"));
  TyvoTest::MemoryWorkspace::Object rootObject;
  rootObject.wsid = "W1";
  rootObject.name = "Root";
  ws->Put(rootObject);
  ASSERT_EQ(Start(), S_OK);
  // One nuking state of each side: in the removal test above, 24 ends in 22 and 14 in 12.
  for (const uint32_t state : {24u, 14u}) {
    SCOPED_TRACE(state);
    StoreOffline(state);
    // Text and lists are filled beforehand to show that they come back empty even though the
    // server is not asked.
    AnsiStr text("old");
    Tyvo::TextList inclusions, exclusions;
    inclusions.Add("I");
    exclusions.Add("E");
    bool nuking = false;
    const size_t persisted = client_->Count("PersistOffline");
    EXPECT_EQ(engine_->ReconnectWS(nullptr, ws, text, inclusions, exclusions, nuking), S_FALSE);
    EXPECT_TRUE(nuking);
    EXPECT_FALSE(text.IsValid());
    EXPECT_EQ(inclusions.GetCount(), 0u);
    EXPECT_EQ(exclusions.GetCount(), 0u);
    EXPECT_TRUE(ws->Calls().empty());
    EXPECT_EQ(client_->Count("PersistOffline"), persisted);
    EXPECT_EQ(engine_->GetOfflineState(), state);
  }
  ws->Release();
}

TEST_F(EngineTest, AReconnectedRootIsOnlineWithTheServersRootObject) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  // Stored after Start, so the reconnect finds an offline root and its PersistOffline 0 below is a
  // real change.
  StoreOffline(20);
  TyvoTest::MemoryWorkspace* ws = new TyvoTest::MemoryWorkspace(Path("ws"));
  TyvoTest::MemoryWorkspace::Object rootObject;
  rootObject.wsid = "W1";
  rootObject.name = "Root";
  ws->Put(rootObject);
  ws->SetLists({"P1"}, {"X1"});
  AnsiStr text;
  Tyvo::TextList inclusions, exclusions;
  bool nuking = false;
  EXPECT_EQ(engine_->ReconnectWS(nullptr, ws, text, inclusions, exclusions, nuking), S_OK);
  EXPECT_FALSE(nuking);
  ASSERT_EQ(inclusions.GetCount(), 1u);
  EXPECT_STREQ(inclusions[0], "P1");
  const std::vector<std::string> calls = ws->Calls();
  ASSERT_FALSE(calls.empty());
  // The user comes from the context and W1 from the stored root row; the reconnect comes before
  // any other request to the workspace.
  EXPECT_EQ(calls.front(), "Reconnect u1 W1");
  EXPECT_EQ(client_->Calls().back(), "PersistOffline 0 ");
  // Without a public access address no device is registered.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.rfind("RegisterDevice", 0) == 0; }),
            0);
  ws->Release();
}

TEST_F(EngineTest, OnlyATrashedRootComesBackFromTheTrash) {
  MakeDatabase();
  ASSERT_EQ(Start(), S_OK);
  for (const uint32_t state : {13u, 12u, 0u}) {
    SCOPED_TRACE(state);
    StoreOffline(state);
    const size_t back = Lines("|tyvo|           |" + root_ + "|came back from trash|");
    engine_->CheckUntrash();
    // Unlike after GoOffline, the engine's own answer changes here: 13 becomes 0 at once, while 12
    // stays 12.
    EXPECT_EQ(engine_->GetOfflineState(), state == 13 ? 0u : state);
    EXPECT_EQ(Lines("|tyvo|           |" + root_ + "|came back from trash|"), back + (state == 13 ? 1 : 0));
  }
}

TEST_F(EngineTest, TheWorkspaceStoreStartsFromTheStoredRootObject) {
  MakeDatabase();
  TyvoTest::MemoryWorkspace* ws = new TyvoTest::MemoryWorkspace(Path("ws"));
  // The fixture's client was built without a workspace, so this test needs a client and an engine
  // of its own. They share the fixture's file store, context and database.
  TyvoTest::RecordingClient* client =
      new TyvoTest::RecordingClient(KroBase::WsContext(), QivGuiBase::Registry(), fs_, ws);
  Tyvo::ISyncEngine* made = nullptr;
  ASSERT_EQ(Tyvo::CreateSyncEngine(&made, client, 0), S_OK);
  ISyncSystem* engine = static_cast<ISyncSystem*>(made);
  AnsiStr error;
  uint32_t flags = 0;
  ASSERT_EQ(engine->Start(nullptr, error, *context_, flags), S_OK);
  Tyvo::IWSStore* store = nullptr;
  ASSERT_EQ(engine->CreateWSStore(&store, 2), S_OK);
  EXPECT_EQ(client->Calls().back(), "CreateWSStore 2");
  std::string domain = context_->GetDomainHref().GetStr();
  // The store is given the domain with a closing slash, so the expected text gets one if the
  // context's address lacks it.
  if (domain.empty() || domain.back() != '/') domain += '/';
  EXPECT_EQ(ws->Calls().back(), "Initialize " + domain + " W1");
  // An empty address would have become a lone slash above and could still have matched; this rules
  // that out.
  EXPECT_NE(domain, "/");
  store->Release();
  // Shutdown comes before Release here as in TearDown, since the stores made by the start hold
  // this engine too.
  engine->Shutdown(nullptr);
  engine->Release();
  client->Release();
  ws->Release();
}

TEST_F(EngineTest, PassOnsAddTheirPartAndDropEmptyTexts) {
  ASSERT_EQ(Start(), S_FALSE);
  // Start has already sent lines to the client, so the empty text is checked against this count
  // and not against zero.
  const size_t info = client_->Count("SHInformation");
  EXPECT_EQ(engine_->SHInformation(""), S_FALSE);
  EXPECT_EQ(engine_->SHNotify("", nullptr), S_FALSE);
  EXPECT_EQ(client_->Count("SHInformation"), info);
  EXPECT_EQ(client_->Count("SHNotify"), 0u);

  // The engine hands the stores' records and predicate update on without looking at them.
  alignas(8) unsigned char record[8] = {};
  // The buffer lends nothing but an aligned address. The engine and the recording client must pass
  // these pointers on without reading through them, as no real record lies behind them.
  auto* fsRecord = reinterpret_cast<CX::CurrentOperationFS*>(record);
  const auto& update = *reinterpret_cast<const CX::ObjPredicateUpdate*>(record);
  EXPECT_EQ(engine_->EnterFS(5, fsRecord, "size", "name", "", update, "shown", "kind", true), S_OK);
  // The operation's result is handed through: the engine returns the failure it was given, and the
  // record shows it as a signed decimal, with the empty texts leaving bare spaces.
  EXPECT_EQ(engine_->LeaveFS(E_ACCESSDENIED, fsRecord, update, "", "", false), E_ACCESSDENIED);
  EXPECT_EQ(client_->Calls().back(), "LeaveFS " + std::to_string(E_ACCESSDENIED) + "   0");
  EXPECT_EQ(engine_->EnterWS(6, reinterpret_cast<CX::CurrentOperationWS*>(record), "", "", "W1$x", update, "", "",
                             true),
            S_OK);
  // Builds the part the engine adds to EnterWS: the registry path of the object, under "objs" in
  // the root's key.
  QivGuiBase::Registry key = context_->GetRegistry();
  key.Append("objs");
  key.Append(KroBase::MakeWsidKey("W1$x"));
  std::vector<std::string> enters;
  for (const std::string& call : client_->Calls())
    if (call.rfind("Enter", 0) == 0) enters.push_back(call);
  EXPECT_EQ(enters, (std::vector<std::string>{"EnterFS 5 size name   shown kind 1", std::string("EnterWS 6 ") + key.GetPath().GetStr() +
                                                                  " W1$x"}));

  Tyvo::IFSStore* store = nullptr;
  const size_t made = client_->Count("CreateFSStore");
  EXPECT_EQ(engine_->CreateFSStore(nullptr, 0), E_POINTER);
  EXPECT_EQ(engine_->CreateWSStore(nullptr, 0), E_POINTER);
  EXPECT_EQ(engine_->CreateDbStore(nullptr), E_POINTER);
  // Unchanged counts show that a null out pointer is refused before the client is asked for a
  // store.
  EXPECT_EQ(client_->Count("CreateFSStore"), made);
  EXPECT_EQ(client_->Count("CreateWSStore"), 0u);
  ASSERT_EQ(engine_->CreateFSStore(&store, 4), S_OK);
  EXPECT_EQ(client_->Calls().back(), "CreateFSStore 4");
  store->Release();

  // The counters go under the root's key before the client hears of them.
  EXPECT_EQ(engine_->PersistRedBlue(1, 2, 3, 4, 5), S_OK);
  EXPECT_EQ(client_->Calls().back(), "PersistRedBlue 1 2 3 4 5");
  KroBase::SyncDirContext reread(context_->GetDomainHref(), context_->GetUserId(), QivGuiBase::Registry());
  reread.LoadOfflineStateSetting(context_->GetRegistry());
  EXPECT_EQ(reread.Todos, 3u);
  EXPECT_EQ(reread.Moves, 5u);

  // Filled beforehand to show that a successful request clears an old error text.
  AnsiStr response, error("kept?");
  LONG status = 0;
  EXPECT_EQ(engine_->HttpDelete(nullptr, error, "entry/W1", "W0", response, status), S_OK);
  EXPECT_EQ(client_->Calls().back(), "HttpDelete entry/W1 unshare W0");
  // A client that gives no status in its answer's values is taken as having had no answer.
  EXPECT_EQ(status, 900);
  EXPECT_EQ(std::string(error.GetStr()), "");
  Tyvo::SEntry entry;
  entry.wsid = "W1";
  entry.wsblobhash = "h";
  AnsiStr lan, text;
  EXPECT_EQ(engine_->GetBlob(entry, 12, lan, text), S_FALSE);
  // The entry has no date set; a zero file time is written as the start of 1601.
  EXPECT_EQ(client_->Calls().back(), "GetBlob W1 1601-01-01T00:00:00Z h 12");

  // The transfers reach the client with the caller's values as they are.
  QivGuiBase::KVMap requestHeaders, responseHeaders;
  AnsiStr contentDate, lastChanged, path("local name");
  error = "kept?";
  EXPECT_EQ(engine_->HttpGetBlob(nullptr, error, "blob/W1", requestHeaders, responseHeaders, status, "W1", 12, "h", 7,
                                 contentDate, lastChanged, true, 42, path, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(client_->Calls().back(), "HttpDownload blob/W1 W1 size=12 fsid=42");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(std::string(error.GetStr()), "");
  AnsiStr notice, hash("h"), changedAt;
  client_->FailNext("HttpPutFile", E_FAIL, 0, "");
  EXPECT_EQ(engine_->HttpPutFile(nullptr, error, notice, "blob/W1", requestHeaders, responseHeaders, status, "W1", hash,
                                 changedAt, contentDate, "2026-12-19T12:00:00Z", "/sync/a.txt", "", "", nullptr, nullptr),
            E_FAIL);
  EXPECT_EQ(client_->Calls().back(), "HttpPutFile blob/W1 W1 /sync/a.txt");
  // The download before left 200 here, so the failed upload has set the status itself, to the same
  // 900 as an answer without one.
  EXPECT_EQ(status, 900);
}

// Other clients on the network prove that they hold the content with a token made from its hash: a
// version without one is never asked about (its answer could not be taken, and every download would
// wait the whole answer wait first); one with a hash is asked, and a pending look-up stays pending.
TEST_F(EngineTest, OnlyAVersionWithAContentHashIsLookedForOnTheLocalNetwork) {
  ASSERT_EQ(Start(), S_FALSE);
  // Set before the first question: the S_FALSE for the entry without a hash then cannot be the
  // client's answer, and must be the engine's own.
  client_->SetBlobAnswer(static_cast<HRESULT>(0x8000000AL), "", "");
  Tyvo::SEntry entry;
  entry.wsid = "W7";
  AnsiStr lan("stale"), text("stale");
  const size_t asked = client_->Count("GetBlob");
  EXPECT_EQ(engine_->GetBlob(entry, 12, lan, text), S_FALSE);
  EXPECT_EQ(client_->Count("GetBlob"), asked);
  EXPECT_FALSE(lan.IsValid());
  EXPECT_FALSE(text.IsValid());
  entry.wsblobhash = "h7";
  EXPECT_EQ(engine_->GetBlob(entry, 12, lan, text), static_cast<HRESULT>(0x8000000AL));
  EXPECT_EQ(client_->Count("GetBlob"), asked + 1);
  EXPECT_EQ(client_->Calls().back(), "GetBlob W7 1601-01-01T00:00:00Z h7 12");
}

TEST_F(EngineTest, RootContextQuestionsReadTheContextOfTheLastStart) {
  EXPECT_TRUE(engine_->IsUntracked());
  EXPECT_TRUE(engine_->IsUserRoot());
  // The engine does not see these changes until Start is given the context: before it the root
  // counts as an untracked user root, after it as the root of object W5.
  context_->SyncObjectId = "W5";
  context_->SyncObjectName = "Project";
  context_->SyncObjectPath1 = "p1";
  context_->SyncObjectPath2 = "p2";
  ASSERT_EQ(Start(), S_FALSE);
  EXPECT_FALSE(engine_->IsUntracked());
  EXPECT_TRUE(engine_->IsObjectRoot());
  EXPECT_FALSE(engine_->IsUserRoot());
  AnsiStr id, name, first, second;
  EXPECT_TRUE(engine_->GetSyncObject(id, name));
  EXPECT_STREQ(id, "W5");
  EXPECT_STREQ(name, "Project");
  Tyvo::SEntry entry;
  entry.wsid = "W5";
  EXPECT_TRUE(engine_->GetSyncObjectPath(entry, first, second));
  EXPECT_STREQ(first, "p1");
  entry.wsid = "W6";
  // An id other than the root's own is refused, and the p1 left in the output by the call before
  // is cleared.
  EXPECT_FALSE(engine_->GetSyncObjectPath(entry, first, second));
  EXPECT_FALSE(first.IsValid());
  // The store of an object root names the object in its root row.
  Tyvo::IDBStore* store = nullptr;
  ASSERT_EQ(engine_->CreateDbStore(&store), S_OK);
  Tyvo::FSInformation fs;
  fs.FsAssign(3, root_.c_str(), 42, 420);
  Tyvo::WSInformation ws;
  // Deliberately not the object's id: the row read below says W5|Project, so for an object root
  // the context's id and name take the place of the values passed in.
  ws.texts[4] = "W1";
  AnsiStr error;
  ASSERT_EQ(store->Create(nullptr, error, context_->DataLocation, fs, ws), S_OK) << error.GetStr();
  store->Release();
  EXPECT_EQ(Shell("sqlite3 '" + Path("data/data.db") + "' 'SELECT wsid, wsname FROM QRNEntry'"), "W5|Project\n");
  // No role arguments in the context: no role query.
  EXPECT_FALSE(engine_->GetRoleQuery(id));
  EXPECT_FALSE(id.IsValid());
}

}  // namespace
