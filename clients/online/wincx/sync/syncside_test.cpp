// The sync side as the engine's client object: its reference counts, the creation of its engine, the
// shutdown that waits for the engine's end, and the slots it answers itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/context/contextkeys.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/stubstores.h"
#include "clients/online/wincx/sync/syncreports.h"
#include "clients/online/wincx/testing/testengine.h"
#include "plat/clock.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "platform/testing/filemanagerbus.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::QrnUserContext;
using CX::QrnUserContextSync;
using cxtest::TestEngine;
using QivGuiBase::AnsiStr;

// The context and the registry key that SetUp clears are both made from this url and user, so the
// two must stay in step.
const AnsiStr kUrl("http://127.0.0.1:9/");
const AnsiStr kUser("sider");

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Searches the lines kept by the trace handler and holds their lock for the whole scan, since
// other threads may trace meanwhile. A caller that already holds TracedLinesLock must not call it:
// the mutex is not recursive.
bool Traced(const std::string& part) {
  std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
  for (const std::string& line : QivNatTest::TracedLines())
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Gives each test a user context on an emptied registry key, an APM application of its own and the
// counting engine factory. The factory, the trace handler and the clock live outside the fixture,
// so TearDown has to put them back for the next test.
class SyncSide : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    contextKey_ = KroBase::GetCXRegistry(kUrl, kUser);
    // Removed before Create, so that the context does not start from values an earlier run left
    // under the same url and user.
    contextKey_.RemoveKey();
    cx_ = QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
    app_ = APMRegisterApplication("Side Client", kUrl.GetStr(), "Side Client", "CX", 0);
    cx_->SetMonitoringNumber(app_);
    // These counters outlive a single test. Without the reset, checks such as "one engine made"
    // would also count engines of earlier tests.
    TestEngine::Made() = 0;
    TestEngine::Last() = nullptr;
    TestEngine::FactorySignals() = true;
    CX::SetSyncEngineFactory(&TestEngine::Factory);
  }
  void TearDown() override {
    CX::SetSyncEngineFactory(nullptr);
    // A test that stopped at a failed ASSERT can leave event failure or the manual clock on. Both
    // are undone before Exit, whose shutdown may wait: on a clock that stands still, a timed wait
    // would not end.
    QivPlat::SetEventCreationFails(false);
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    if (cx_ != nullptr) {
      // Exit ends the engine while the context is still held; Release then gives back the
      // fixture's reference. The null check above covers a SetUp that stopped because Create
      // failed.
      cx_->Exit(false);
      cx_->Release();
    }
    QivGuiTrace::TraceSetStrHandler(nullptr);
    contextKey_.RemoveKey();
  }
  // A query context held by the test (the export list's reference).
  QrnUserContextSync* NewQueryContext(const char* name = "query") {
    QivGuiBase::Registry parent = contextKey_;
    parent.Append(AnsiStr("exports"));
    QivGuiBase::Registry key = parent;
    key.Append(KroBase::SyncDirContext::MakeSyncKey(AnsiStr(name)));
    auto* side = new QrnUserContextSync(*cx_, contextKey_, parent, key, AnsiStr(name));
    // The new object starts at count 0 and this makes it 1, so the calling test owns one reference
    // and must Release it.
    side->AddRef();
    return side;
  }
  // The events of "KRO CX (Sync)" as "event,level,flags,text".
  std::vector<std::string> SyncEvents() {
    std::vector<std::string> records;
    // The records are copied out inside the callback, so the parsing below no longer touches the
    // ring.
    Monitoring::ApmAgent::Instance().WithApplication(app_, [&](Monitoring::ApmApplicationRecord& r) {
      records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData);
    });
    // The comma belongs to the match: for module 7 the prefix is "7,", which a record of module 70
    // does not start with.
    const std::string module = std::to_string(APMRegisterModule("KRO CX (Sync)")) + ",";
    std::vector<std::string> events;
    for (const std::string& record : records) {
      size_t p = 0;
      // Steps over the four fields before the module number. In "a,b,c,d,7,x" p goes 2, 4, 6, 8
      // and the tail is "7,x". With too few commas find returns npos, and npos + 1 is 0, so p
      // falls back to the front and substr does not throw.
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      const std::string tail = record.substr(p);
      if (tail.rfind(module, 0) == 0) events.push_back(tail.substr(module.size()));
    }
    return events;
  }
  // Reads the ring anew on each call, so it also sees events fired since the last check.
  bool HasEventWith(const std::string& text) {
    for (const std::string& event : SyncEvents())
      if (event.find(text) != std::string::npos) return true;
    return false;
  }

  // Holds the reference that Create returned; TearDown gives it back.
  QrnUserContext* cx_ = nullptr;
  QivGuiBase::Registry contextKey_;
  uint32_t app_ = 0;
};

TEST_F(SyncSide, OnlyIUnknownIsAnsweredAndEveryCountReachesTheContext) {
  QrnUserContextSync& side = cx_->GetSyncSide();
  // The counts below are compared with this start value, because a reference on the side must show
  // up as one on the context too.
  const LONG before = cx_->GetReferenceCount();
  // Starts as a non-null value, so that a refusal which forgot to clear the result would be
  // noticed.
  void* object = reinterpret_cast<void*>(1);
  // Any other interface, also one the side implements, is refused with a null result.
  for (const IID& iid : {CX::IID_IHttpDAV, IID_IServiceProvider, IID_IOleCommandTarget}) {
    EXPECT_EQ(side.QueryInterface(iid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
  }
  EXPECT_EQ(side.QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  ASSERT_EQ(side.QueryInterface(IID_IUnknown, &object), S_OK);
  // The side has several interface bases, so the cast goes through IUserContextSync to name the
  // one IUnknown address that is expected.
  EXPECT_EQ(object, static_cast<IUnknown*>(static_cast<Tyvo::IUserContextSync*>(&side)));
  EXPECT_EQ(cx_->GetReferenceCount(), before + 1);
  // The engine's second interface counts the same.
  Tyvo::IHttpSync& http = side;
  // 2 is the reference from QueryInterface plus this one, although it was taken through the other
  // interface.
  EXPECT_EQ(http.AddRef(), 2u);
  EXPECT_EQ(cx_->GetReferenceCount(), before + 2);
  EXPECT_EQ(http.Release(), 1u);
  // The user's own side reaches 0 and stays.
  EXPECT_EQ(static_cast<Tyvo::IUserContextSync&>(side).Release(), 0u);
  EXPECT_EQ(cx_->GetReferenceCount(), before);
  EXPECT_EQ(side.GetReferenceCount(), 0);
  EXPECT_EQ(side.AddRef(), 1u);
  EXPECT_EQ(side.Release(), 0u);
  // A query context is freed at 0 (the sanitizers see a leak or a use after free).
  QrnUserContextSync* query = NewQueryContext();
  // The query context in turn holds a reference on its user context, which keeps the context alive
  // for as long as the query needs it.
  EXPECT_EQ(cx_->GetReferenceCount(), before + 1);
  EXPECT_EQ(query->AddRef(), 2u);
  EXPECT_EQ(query->Release(), 1u);
  EXPECT_EQ(query->Release(), 0u);
  EXPECT_EQ(cx_->GetReferenceCount(), before);
}

// A store whose count the test can break.
class BrokenFSStore : public CX::WaitingFSStore {
 public:
  // Writes the count past AddRef and Release, which lets a test reach 0 while the object still
  // exists.
  void BreakCount(LONG count) { refs_ = count; }
};

TEST_F(SyncSide, TheStoresAreWaitingAndTheirCountEndsTheProcessBelowZero) {
  QrnUserContextSync& side = cx_->GetSyncSide();
  EXPECT_EQ(side.CreateFSStore(nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(side.CreateWSStore(nullptr, nullptr, 0), E_POINTER);
  Tyvo::IWSStore* ws = nullptr;
  // Both stores are the real ones, which need their engine.
  Tyvo::IFSStore* fs = reinterpret_cast<Tyvo::IFSStore*>(this);
  // With a valid result pointer but no engine the two stores refuse with different codes,
  // E_POINTER here and E_INVALIDARG for the workspace store. Both leave the result null.
  EXPECT_EQ(side.CreateFSStore(&fs, nullptr, 0), E_POINTER);
  EXPECT_EQ(fs, nullptr);
  EXPECT_EQ(side.CreateWSStore(&ws, nullptr, 0), E_INVALIDARG) << "the workspace store needs its engine";
  EXPECT_EQ(ws, nullptr);
  auto* engine = new TestEngine(&side);
  ASSERT_EQ(side.CreateWSStore(&ws, engine, 0), S_OK);
  int32_t red = 0;
  AnsiStr text;
  EXPECT_EQ(ws->GetLastRed(red, text), S_OK);
  EXPECT_EQ(red, 0x10000);
  // The 0 shows that CreateWSStore handed out exactly one reference. The store goes before the
  // engine it was made with.
  EXPECT_EQ(ws->Release(), 0u);
  engine->Release();
}

using SyncSideDeathTest = SyncSide;

// GoogleTest runs suites whose names end in DeathTest first, and forking is best done before other
// tests here start threads.
TEST_F(SyncSideDeathTest, AStoreReleasedBelowZeroEndsTheProcess) {
  static BrokenFSStore* store = new BrokenFSStore;
  store->BreakCount(0);
  // The count stands at 0, so this Release takes it to -1, the number the message has to show.
  EXPECT_DEATH(store->Release(), "Reference::Unlink: 0x[0-9A-F]{16}: Invalid reference count \\(-1\\)");
  // The death statement ran in a child process, so in this process the store is untouched. With
  // the count at 1, its Release takes the ordinary way down to 0.
  store->BreakCount(1);
  store->Release();
}

TEST_F(SyncSide, APushWithoutCreationSkipsAndALaterAllowedPushCreatesTheEngine) {
  QrnUserContextSync* query = NewQueryContext();
  EXPECT_EQ(query->GetExportState(), CX::kExportConfigure);
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  // The last argument, 0, forbids creating an engine. The push then returns false, fires its event
  // and trace, and does not call the factory.
  EXPECT_FALSE(query->SyncRoot(transaction, 0, 0));
  EXPECT_TRUE(HasEventWith("sync push skipped")) << (SyncEvents().empty() ? "" : SyncEvents()[0]);
  EXPECT_TRUE(Traced("| CX |  sync root|sync engine creation delayed|"));
  EXPECT_EQ(TestEngine::Made().load(), 0);
  EXPECT_EQ(query->GetEngine(), nullptr);
  // Allowed: the query context gets its own engine and state 2 (its push itself is still waiting).
  query->SyncRoot(transaction, 0, 1);
  // An ASSERT, because Last() is dereferenced below and would be null if the factory had not run.
  ASSERT_EQ(TestEngine::Made().load(), 1);
  EXPECT_EQ(query->GetEngine(), static_cast<Tyvo::ISyncEngine*>(TestEngine::Last()));
  EXPECT_EQ(query->GetExportState(), CX::kExportEngineCreated);
  EXPECT_EQ(query->GetLastPending(), 0u);
  EXPECT_EQ(query->GetMostPending(), 0u);
  EXPECT_TRUE(HasEventWith("sync engine created"));
  EXPECT_TRUE(Traced("| CX |  sync root|sync engine created|"));
  // The engine's first recorded call carries the application number: with application 3 the text
  // is "Created 3".
  EXPECT_EQ(TestEngine::Last()->Calls().front(), "Created " + std::to_string(app_));
  // A second push creates nothing.
  query->SyncRoot(transaction, 0, 1);
  EXPECT_EQ(TestEngine::Made().load(), 1);
  // Ends the query's engine before the last reference goes; Release alone is not relied on for the
  // shutdown.
  query->ExitQueryContext(false);
  EXPECT_EQ(query->GetEngine(), nullptr);
  query->Release();

  // The user's own side hands its engine to the context, which the push then starts.
  QrnUserContextSync& side = cx_->GetSyncSide();
  EXPECT_EQ(side.GetExportState(), CX::kExportOwnSide);
  EXPECT_TRUE(side.SyncRoot(transaction, 4, 1));
  // One engine for the query and one for the user's own side: the query's engine, already ended,
  // is not used again.
  ASSERT_EQ(TestEngine::Made().load(), 2);
  EXPECT_EQ(cx_->GetSyncEngine(), static_cast<Tyvo::ISyncEngine*>(TestEngine::Last()));
  EXPECT_EQ(TestEngine::Last()->Count("Start"), 1u);
  // Unlike a query context, the own side keeps its state after the engine is made.
  EXPECT_EQ(side.GetExportState(), CX::kExportOwnSide);
}

TEST_F(SyncSide, AFailedCreationFiresItsEventAndLeavesNoEngine) {
  // Replaces the factory that SetUp installed. It yields no engine, and its error code has to come
  // back unchanged through EnsureEngine's last argument.
  CX::SetSyncEngineFactory([](Tyvo::ISyncEngine** engine, Tyvo::IUserContextSync*, uint32_t) -> HRESULT {
    *engine = nullptr;
    return E_OUTOFMEMORY;
  });
  QrnUserContextSync* query = NewQueryContext();
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  HRESULT hr = S_OK;
  EXPECT_FALSE(query->EnsureEngine(transaction, true, hr));
  EXPECT_EQ(hr, E_OUTOFMEMORY);
  EXPECT_TRUE(HasEventWith("sync push: failed to create sync engine"));
  EXPECT_EQ(query->GetEngine(), nullptr);
  // The state has not moved on, so the query still counts as one without an engine.
  EXPECT_EQ(query->GetExportState(), CX::kExportConfigure);
  query->Release();
}

TEST_F(SyncSide, TheContextsExitReturnsAtOnceWhenTheEngineSignalsItsEnd) {
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  ASSERT_TRUE(cx_->GetSyncSide().SyncRoot(transaction, 4, 1));
  TestEngine* engine = TestEngine::Last();
  ASSERT_NE(engine, nullptr);
  // The clock stands still: only the engine's report ends the wait.
  QivPlat::ManualClock::Install();
  QivNatTest::ClearTraced();
  // Runs on the test's own thread, where nobody moves the clock: a shutdown that missed the
  // engine's signal would hang here. TearDown calls Exit again, so a second Exit must be harmless.
  cx_->Exit(false);
  QivPlat::ManualClock::Uninstall();
  EXPECT_EQ(cx_->GetSyncEngine(), nullptr);
  EXPECT_FALSE(cx_->GetSyncSide().HasShutdownEvent());
  // The loop takes the lock itself and does not call Traced, which would lock the same mutex
  // again. It also prints the offending line.
  std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
  for (const std::string& line : QivNatTest::TracedLines())
    EXPECT_EQ(line.find("[CX][WAIT]"), std::string::npos) << line;
  EXPECT_EQ(cx_->GetSyncSide().GetReferenceCount(), 0);
}

TEST_F(SyncSide, AnEngineThatNeverSignalsIsWaitedFor900SecondsAndTheErrorIsATimeOut) {
  // Must be set before the push, since the factory makes the engine there. SetUp turns it on again
  // for the next test.
  TestEngine::FactorySignals() = false;
  QrnUserContextSync* query = NewQueryContext();
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  query->SyncRoot(transaction, 0, 1);
  ASSERT_NE(query->GetEngine(), nullptr);
  QivPlat::ManualClock::Install();
  std::atomic<bool> done{false};
  DWORD lastError = 0;
  // The shutdown blocks, so it gets a thread of its own while the test moves the clock.
  std::thread exiting([&] {
    // The last error is kept per thread, so it is cleared and read inside this thread. The join
    // below makes lastError visible to the test.
    SetLastError(0);
    query->ExitQueryContext(true);
    lastError = GetLastError();
    done = true;
  });
  // Moving the clock is useful only once the other thread is in its wait; otherwise the step could
  // pass before the wait has set its end.
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // 900 seconds are 900000 ms. At 899999 the wait must still hold, and the single millisecond
  // below ends it.
  QivPlat::ManualClock::AdvanceMilliseconds(899999);
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  EXPECT_FALSE(done.load());
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  exiting.join();
  EXPECT_EQ(lastError, static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_FALSE(query->HasShutdownEvent());
  EXPECT_EQ(query->GetEngine(), nullptr);
  query->Release();
}

TEST_F(SyncSide, WithoutAnEventThePausedShutdownSleeps3000MsAndWithoutAnEngineItOnlyTraces) {
  TestEngine::FactorySignals() = false;
  QrnUserContextSync* query = NewQueryContext();
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  query->SyncRoot(transaction, 0, 1);
  // Taken before the shutdown, since the query no longer has an engine afterwards and the trace is
  // compared with this address.
  const std::string engineText = QivGuiBase::FmtArgs("%p", static_cast<void*>(query->GetEngine())).GetStr();
  QivPlat::ManualClock::Install();
  // Without an event there is nothing for the shutdown to wait on, which forces the fixed sleep.
  QivPlat::SetEventCreationFails(true);
  std::atomic<bool> done{false};
  std::thread exiting([&] {
    query->ExitQueryContext(true);
    done = true;
  });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // Restored only after the other thread is asleep. Earlier, its event could still be created and
  // the sleep would be skipped.
  QivPlat::SetEventCreationFails(false);
  // 2999 ms keep it asleep; the last millisecond below completes the 3000.
  QivPlat::ManualClock::AdvanceMilliseconds(2999);
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  EXPECT_FALSE(done.load());
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  exiting.join();
  EXPECT_TRUE(Traced("|QERY|   shutdown|" + engineText + "|"));
  // Without an engine: the trace, no event, no wait (the clock still stands).
  QivNatTest::ClearTraced();
  // Called on the test's thread with the clock standing still, so a wait or sleep would hang the
  // test.
  query->ExitQueryContext(true);
  EXPECT_TRUE(Traced("|QERY|   shutdown|"));
  EXPECT_FALSE(query->HasShutdownEvent());
  QivPlat::ManualClock::Uninstall();
  query->Release();
}

TEST_F(SyncSide, OpenWithAFolderKindReachesTheFileManagerAndEverythingElseIsSFalse) {
  QrnUserContextSync& side = cx_->GetSyncSide();
  // The process id keeps test runs at the same time from sharing, and removing, one folder.
  const std::string folder = testing::TempDir() + "sideopen" + std::to_string(getpid());
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  {
    QivTest::FileManagerBus bus;
    EXPECT_EQ(side.ExecuteVerb(AnsiStr("open"), 'F', AnsiStr(folder.c_str())), S_OK);
    EXPECT_EQ(side.ExecuteVerb(AnsiStr("open"), 'D', AnsiStr(folder.c_str())), S_FALSE);
    EXPECT_EQ(side.ExecuteVerb(AnsiStr("select"), 'F', AnsiStr(folder.c_str())), S_FALSE);
    // Only the first of the three calls reached the bus; the wrong kind and the wrong verb were
    // turned away before it.
    ASSERT_EQ(bus.Calls().size(), 1u);
    EXPECT_EQ(bus.Calls()[0].rfind("ShowFolders ", 0), 0u) << bus.Calls()[0];
  }
  {
    // The first bus has gone with its block, so here no file manager answers and the verb reports
    // a missing association.
    QivTest::FileManagerBus none(QivTest::FileManagerBus::Peer::kNone);
    EXPECT_EQ(side.ExecuteVerb(AnsiStr("open"), 'F', AnsiStr(folder.c_str())),
              HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION));
  }
  ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST_F(SyncSide, TheSlotsItAnswersItselfGiveRangeCountersTextsAndTasks) {
  QrnUserContextSync& side = cx_->GetSyncSide();
  int32_t low = -1, high = -1;
  EXPECT_EQ(side.GetProgressRange(low, high), S_OK);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(high, 100);
  EXPECT_EQ(side.PersistRedBlue(1, 2, 3, 4, 5), S_OK);
  const KroBase::SyncDirContext& root = side.GetSyncContext();
  // Puts the five counters into one decimal number: 1 + 20 + 300 + 4000 + 50000 = 54321. Two
  // swapped counters would change the sum.
  EXPECT_EQ(root.EagerRed + root.ManualRed * 10 + root.Todos * 100 + root.Loads * 1000 + root.Moves * 10000, 54321u);
  EXPECT_FALSE(side.StopRequested());
  EXPECT_EQ(&side.GetWsContext(), &static_cast<const QrnUserContext*>(cx_)->GetWsContext());
  // Rescue texts: not modified, and modified with the rescue folder's name.
  AnsiStr out;
  EXPECT_EQ(side.ExpandRescueText(out, AnsiStr(), AnsiStr()), S_OK);
  EXPECT_EQ(S(out), "Purging incomplete.");
  EXPECT_EQ(side.ExpandRescueText(out, AnsiStr("modified"), AnsiStr()), S_OK);
  EXPECT_EQ(S(out).rfind("Pending modifications. ", 0), 0u) << S(out);
  EXPECT_NE(S(out).find(S(KroBase::GetRescueFolder().GetTail())), std::string::npos) << S(out);
  EXPECT_NE(S(out).find("Remove Local Files"), std::string::npos) << S(out);
  // A text number counts from 139 as a byte; "%1$s" and "%2$s" are put in, nothing else is a format.
  AnsiStr expanded;
  // 256 as a byte is 0, so this must give the same text as number 0 below. The "%s%n" in the
  // argument must come through as plain characters.
  EXPECT_EQ(side.ExpandText(expanded, 256 + 0, AnsiStr("%s%n"), AnsiStr("two")), S_OK);
  AnsiStr direct;
  side.ExpandText(direct, 0, AnsiStr("%s%n"), AnsiStr("two"));
  EXPECT_EQ(S(expanded), S(direct));
  // The queued task: a dated value under the operand's "tasks", not handled without an active document.
  bool handled = true;
  // handled goes in as true, so the false checked below must have been written by the call.
  EXPECT_EQ(side.ReadObjectSettings(AnsiStr("walk"), 'F', AnsiStr("QOZ.1$2"), handled), S_OK);
  EXPECT_FALSE(handled);
  QivGuiBase::Registry tasks = contextKey_;
  tasks.Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(AnsiStr("QOZ.1$2"))).Append(AnsiStr("tasks"));
  // The value is named after the verb and starts with the kind, here 'F', a blank and then the
  // date, whose first digit is 2.
  const std::string task = S(tasks.Read(AnsiStr(), AnsiStr("walk"), AnsiStr()));
  EXPECT_EQ(task.rfind("F 2", 0), 0u) << task;
  EXPECT_FALSE(Traced("[CX][WAIT] BulletinEntry::SelectDocument [QOZ.1$2]"));
  // The engine's traces go through SHInformation.
  EXPECT_EQ(side.SHInformation(AnsiStr("|tyvo| hello")), S_OK);
  EXPECT_TRUE(Traced(QivGuiBase::FmtArgs("|QERY| {TYVO} %p |tyvo| hello", static_cast<void*>(&side)).GetStr()));
}

TEST_F(SyncSide, TheTransfersReportToTheOperationRecordTheyPassOn) {
  CX::CurrentOperationWS record;
  // Called through the interface that the transfers see, so its route to the record is tested and
  // not just the side's own methods.
  CX::ITransferCallback& callback = cx_->GetSyncSide();
  callback.ReportProgress(&record, 100, 40, 0);
  callback.ReportMessage(&record, AnsiStr("Canceled download"));
  EXPECT_EQ(record.transferTotal, 100);
  EXPECT_EQ(record.transferDone, 40);
  EXPECT_EQ(S(record.transferText), "Canceled download");
  // Without a record there is nothing to write to; the call only has to return.
  callback.ReportProgress(nullptr, 1, 1, 0);
}

TEST_F(SyncSide, TheWorkspaceSlotsReportWithTheStoresRecordAndWaitWithoutOne) {
  QrnUserContextSync& side = cx_->GetSyncSide();
  CX::CurrentOperationWS record;
  QivGuiBase::Registry key = contextKey_;
  key.Append(AnsiStr("objs"));
  key.Append(AnsiStr("W1"));
  // The values arrive in the record passed in, which the checks below read back one by one.
  EXPECT_EQ(side.EnterWS(22, &record, AnsiStr(""), AnsiStr("Team"), key.GetPath(), AnsiStr("W1"),
                         CX::ObjPredicateUpdate{0x40000000u, 0u}, AnsiStr("Team"), AnsiStr("Folder"), true),
            S_OK);
  EXPECT_EQ(record.kind, 22u);
  EXPECT_EQ(S(record.secondText), "Team");
  EXPECT_EQ(S(record.wsid), "W1");
  EXPECT_EQ(S(record.registryKey.GetPath()), S(key.GetPath()));
  EXPECT_EQ(side.LeaveWS(S_OK, &record, CX::ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), false), 0);

  EXPECT_EQ(side.EnterWS(22, nullptr, AnsiStr(""), AnsiStr(""), AnsiStr(""), AnsiStr("W1"), CX::ObjPredicateUpdate{},
                         AnsiStr(), AnsiStr(), true),
            E_NOTIMPL);
  EXPECT_TRUE(Traced("[CX][WAIT] QrnUserContextSync::EnterWS [22]"));
  // The failure passed in is not what comes back: without a record the slot answers E_NOTIMPL.
  EXPECT_EQ(side.LeaveWS(E_FAIL, nullptr, CX::ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), false), E_NOTIMPL);
  key.RemoveKey();
}

TEST_F(SyncSide, TheTestEnginePassesTheStoreSiteRequestsOnWithAMapOfTheirOwn) {
  auto* http = new cxtest::RecordingHttpSync;
  http->SetResponse("answer");
  auto* engine = new TestEngine(&cx_->GetSyncSide(), http);
  // The engine holds its own reference on the recorder, so the test can drop its one here and
  // still use the pointer until engine->Release().
  http->Release();
  AnsiStr response, error;
  QivGuiBase::KVMap headers;
  LONG status = 0;
  EXPECT_EQ(engine->HttpGetText(nullptr, error, AnsiStr("https://srv/a"), response, headers, status), S_OK);
  EXPECT_EQ(S(response), "answer");
  // Affects one call only: the post after it succeeds again.
  http->FailNext("HttpDelete", E_ACCESSDENIED, 0, "");
  EXPECT_EQ(engine->HttpDelete(nullptr, error, AnsiStr("https://srv/b"), AnsiStr("P"), response, status),
            E_ACCESSDENIED);
  EXPECT_EQ(engine->HttpPostData(nullptr, error, AnsiStr("https://srv/c"), AnsiStr("text/xml"), AnsiStr(""), response,
                                 status, false, true),
            S_OK);
  // A post's map holds its one input value, the content type.
  EXPECT_EQ(http->Calls(), (std::vector<std::string>{"HttpGet https://srv/a {}", "HttpDelete https://srv/b 1 P {}",
                                                     "HttpPostBuffer https://srv/c 0 1 0 {...}"}));
  // The calls that reach the client come back with the client's answer.
  int32_t low = 0, high = 0;
  EXPECT_EQ(engine->GetProgressRange(low, high), S_OK);
  EXPECT_EQ(high, 100);
  EXPECT_EQ(engine->Count("GetProgressRange"), 1u);
  engine->Release();
  EXPECT_EQ(cx_->GetSyncSide().GetReferenceCount(), 0);
}

TEST_F(SyncSide, TheEnginesFileEncryptionReachesTheUserContextWithOrWithoutATransaction) {
  QrnUserContextSync& side = cx_->GetSyncSide();
  // No key server answers here: the encryption client's failure comes back with the context's text.
  Monitoring::MonTransaction transaction(0, cx_->GetWsContext(), nullptr);
  // The null needs its cast, because the list's element type cannot be deduced from a pointer and
  // a plain nullptr.
  for (Monitoring::MonTransaction* tx : {&transaction, static_cast<Monitoring::MonTransaction*>(nullptr)}) {
    AnsiStr error;
    bool flag = true;
    EXPECT_EQ(side.Encrypt(tx, error, AnsiStr("QOZ.1"), AnsiStr("C:\\a"), AnsiStr("C:\\b"), flag), E_FAIL);
    EXPECT_NE(S(error).find("(Could not get room key: "), std::string::npos) << S(error);
    AnsiStr failure, warning;
    EXPECT_EQ(side.Decrypt(tx, failure, warning, AnsiStr("QOZ.1"), AnsiStr("C:\\a"), AnsiStr("C:\\b")), E_FAIL);
    EXPECT_FALSE(S(failure).empty());
  }
  EXPECT_FALSE(Traced("[WAIT] QrnUserContextSync::Encrypt"));
}

}  // namespace
