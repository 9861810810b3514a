// Sync boot, reset and dated tasks, and the object-query exports, through the context's own main
// window in this process: the sync side's pushes and questions are recorded, the clock is the
// layer's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/files/tempfiles.h"
#include "clients/kro/base/query/objselection.h"
#include "clients/monitoring/agent/apmagent.h"
#include "clients/monitoring/agent/apmring.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/cxwindow.h"
#include "clients/online/wincx/sync/exports.h"
#include "clients/online/wincx/context/usercontext.h"
#include "plat/clock.h"
#include "qiv/gui/base/files/dirlist.h"
#include "qiv/gui/gui/native/traced_test.h"
#include "clients/online/wincx/testing/testengine.h"
#include "clients/sync/filesystem/logtext/statetext.h"

namespace {

using CX::QrnUserContext;
using QivGuiBase::AnsiStr;
using QivGuiBase::Directory;

const AnsiStr kUrl("http://127.0.0.1:9/");
// SetUp repeats the URL and this name, joined by '|', as the window's title, so a change here
// needs one there.
const AnsiStr kUser("booter");

// Lets gtest compare and print the text as a std::string.
std::string S(const AnsiStr& text) { return text.GetStr(); }

// Takes the place of the sync side and writes each push, configuration and ending into one list,
// so tests can check the order across kinds of calls as well as their number.
class RecordingSide : public CX::ISyncSidePeers {
 public:
  // A push of the main side with flags 1 and 1 reads "main 1 1"; an export adds its key, as in
  // "export X-11 1 1".
  bool SyncRoot(CX::QrnUserContextSync& side, Monitoring::MonTransaction&, int a, int b) override {
    calls.push_back((side.IsExport() ? "export " + S(side.GetKeyText()) : std::string("main")) + " " +
                    std::to_string(a) + " " + std::to_string(b));
    // False plays a push that the engine refused.
    return pushes;
  }
  // The query text is recorded too, which shows that the export's stored query was read back.
  void Configure(CX::QrnUserContextSync& side, const KroBase::ObjQuery& query) override {
    calls.push_back("configure " + S(side.GetKeyText()) + " " + S(query.queryText));
  }
  void AdviseUser(CX::QrnUserContextSync& side) override { calls.push_back("advise " + S(side.GetKeyText())); }
  void FinalizeQueryContext(CX::QrnUserContextSync& side, const Directory&) override {
    calls.push_back("finalize " + S(side.GetKeyText()));
  }
  // Decides whether SyncBoot posts the contact boot as well.
  bool IsContactSyncEnabled(QrnUserContext&) override { return contacts; }
  std::vector<std::string> calls;
  bool pushes = true;
  bool contacts = false;
};

// Drives a real context and its real main window on the test's thread. Requests can be sent, which
// runs the handler at once, or posted and then looked for in the queue.
class SyncBoot : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    contextKey_ = KroBase::GetCXRegistry(kUrl, kUser);
    // Cleared before the context is created, so tasks, roots and export subkeys of an earlier run
    // are not picked up.
    contextKey_.RemoveKey();
    cx_ = QrnUserContext::Create(kUrl, kUser);
    ASSERT_NE(cx_, nullptr);
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    ASSERT_EQ(CX::InitCX(cx_, GetModuleHandleW(nullptr), className, QivGuiBase::WideStr(u"http://127.0.0.1:9/|booter")),
              S_OK);
    window_ = cx_->GetMainWindow();
    cx_->SetLifeState(CX::LifeRunning);
    // The application number ties the context's events to a record that SyncEvents can read back.
    app_ = APMRegisterApplication("Boot Client", kUrl.GetStr(), "Boot Client", "CX", 0);
    cx_->SetMonitoringNumber(app_);
    // Installed process-wide although it points to a member of this fixture, so TearDown has to
    // take it back before the fixture is gone.
    CX::SetSyncSidePeers(&side_);
    syncFolder_ = KroBase::GetCXDataDir(AnsiStr("sync"), kUrl, kUser);
    syncFolder_.Remove(true, true);
    // The process number keeps test processes running at the same time from deleting each other's
    // root.
    root_ = testing::TempDir() + "bootroot" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + root_ + "' && mkdir -p '" + root_ + "'").c_str()), 0);
  }
  void TearDown() override {
    CX::SetSyncSidePeers(nullptr);
    // The clocks are taken out here and not in the test, since a failed ASSERT would leave the
    // test body early. They go in the reverse order of their installation.
    if (QivPlat::TestWallClock::IsInstalled()) QivPlat::TestWallClock::Uninstall();
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    // The window is closed and the queue emptied while the context still lives. The second
    // IsWindow test covers a close that left the window standing.
    if (IsWindow(window_)) SendMessageW(window_, WM_CLOSE, 0, 0);
    Pump(false);
    cx_->Release();
    if (IsWindow(window_)) DestroyWindow(window_);
    const QivGuiBase::WideStr className(KroBase::GetCXClassName());
    // Comes after the window is destroyed, because Windows refuses to unregister a class that
    // still has a window.
    UnregisterClassW(className.GetStr(), GetModuleHandleW(nullptr));
    QivGuiTrace::TraceSetStrHandler(nullptr);
    syncFolder_.Remove(true, true);
    contextKey_.RemoveKey();
    ASSERT_EQ(system(("rm -rf '" + root_ + "'").c_str()), 0);
  }
  // The sync root as the registry keeps it: the boot reloads it.
  void StoreRoot(bool withRoot, uint32_t loginToken = 0) {
    // Written through to the registry because SyncBoot_X and SyncNuke_X reload the context before
    // looking at it; values set in memory alone would be lost.
    CX::SyncRootContext& context = cx_->GetSyncRootContext();
    context.LoadFromRegistry(kUrl, kUser);
    context.RootFolder = withRoot ? AnsiStr(root_.c_str()) : AnsiStr("");
    // Version 1 is set in both cases, so without a root the empty folder alone makes the main root
    // fail its test.
    context.Version = 1;
    ASSERT_TRUE(context.SaveIntoRegistry());
    // With 1 here the boot finds no credentials; the default 0 lets it pass the login step.
    ASSERT_TRUE(context.GetRegistry().Write(AnsiStr(""), AnsiStr("UseLoginToken"), loginToken, false));
  }
  // Whether a private message of that number waits for the main window; taken away.
  bool TakePosted(UINT message) {
    MSG msg{};
    // The loop removes every waiting message of that number, so two posts count as one and the
    // next check starts from an empty queue. Nothing is dispatched, so the handler does not run.
    bool found = false;
    while (PeekMessageW(&msg, window_, message, message, PM_REMOVE)) found = true;
    return found;
  }
  // Unlike TakePosted this dispatches, and for all windows of the thread, so the handlers do run.
  void Pump(bool) {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  // Looks at the value's name alone: a task of another kind letter or one that is too old still
  // counts as there.
  bool HasTask(const char* name) { return CX::TasksKey(contextKey_).IsValueName(AnsiStr(name)); }
  // An export's state folder with its query files, its "data.db" and its subkey of "objs".
  void MakeExport(const char* name, bool dataFile, bool subkey, const char* objects = "QOZ.1;QOZ.2") {
    // Each part can be left out, since an export is active only with both its subkey and its data
    // file. The query files are written in each case.
    const Directory folder(syncFolder_, AnsiStr(name));
    ASSERT_TRUE(folder.Create(true, false));
    KroBase::ObjQuery query(AnsiStr(name), syncFolder_);
    query.queryText = AnsiStr(objects);
    query.parent = AnsiStr("QOZ.0$list");
    AnsiStr error;
    ASSERT_TRUE(query.InitializeState(error)) << S(error);
    if (dataFile) {
      ASSERT_TRUE(QivGuiBase::File(folder, AnsiStr(CX::kExportDataFile)).Create());
    }
    if (subkey) {
      // The subkey carries the folder's name; without it the state folder counts as obsolete and
      // is removed.
      ASSERT_TRUE(contextKey_.Write(AnsiStr(std::string("objs\\").append(name).c_str()), AnsiStr("n"), AnsiStr("1")));
    }
  }
  // The events of "KRO CX (Sync)" as "event,level,flags,text".
  std::vector<std::string> SyncEvents() {
    // Reads the application's ring and keeps the records of the sync module, with the module
    // number cut off.
    std::vector<std::string> records;
    Monitoring::ApmAgent::Instance().WithApplication(
        app_, [&](Monitoring::ApmApplicationRecord& r) { records = Monitoring::ApmRingRecords(*r.ringHeader, r.ringData); });
    const std::string module = std::to_string(APMRegisterModule("KRO CX (Sync)")) + ",";
    std::vector<std::string> events;
    for (const std::string& record : records) {
      size_t p = 0;
      // Steps past four commas to the fifth field, the module: from "a,b,c,d,7,1101,x" the tail is
      // "7,1101,x".
      for (int i = 0; i < 4; ++i) p = record.find(',', p) + 1;
      const std::string tail = record.substr(p);
      // The comma at the end of module matters: "7," does not match a record of module 70. For
      // module 7 the example leaves "1101,x".
      if (tail.rfind(module, 0) == 0) events.push_back(tail.substr(module.size()));
    }
    return events;
  }
  // A substring is enough, so tests need not know the level and flags in front of the text.
  bool HasEventWith(const std::string& text) {
    for (const std::string& event : SyncEvents())
      if (event.find(text) != std::string::npos) return true;
    return false;
  }

  QivGuiBase::Registry contextKey_;
  QrnUserContext* cx_ = nullptr;
  HWND window_ = nullptr;
  uint32_t app_ = 0;
  RecordingSide side_;
  Directory syncFolder_;
  std::string root_;
};

TEST_F(SyncBoot, ACatchUpBootWithATaskOf16MinutesDoesNothingAndDeletesIt) {
  // Both clocks are replaced, so a task's age follows the steps below and not the run time of the
  // test.
  QivPlat::ManualClock::Install();
  QivPlat::TestWallClock::Install(133000000000000000ull);
  StoreRoot(true);
  ASSERT_TRUE(cx_->SetRegistryFlag(false, "boot", 'F'));
  // 960000 ms, past the age at which a task is still done.
  QivPlat::ManualClock::AdvanceMilliseconds(16 * 60 * 1000);
  // Sent, not posted: the boot has finished when the call returns, and its result comes back. The
  // first 1 is catch-up, the second main.
  EXPECT_EQ(SendMessageW(window_, CX::kMsgSyncBootX, 1, 1), 1);
  EXPECT_TRUE(side_.calls.empty());
  // The stale task was taken although it was not done, so it cannot come up again.
  EXPECT_FALSE(HasTask("boot"));
  EXPECT_GE(QivNatTest::CountTraced("| CX |  sync boot|nothing to do|"), 1u);
  // A task of another kind letter is no boot task and stays.
  ASSERT_TRUE(CX::SetRegistryFlag(contextKey_, "boot", 'L', false));
  // The stored task has letter 'L' while the boot asks for 'F', so it is neither done nor removed.
  EXPECT_EQ(SendMessageW(window_, CX::kMsgSyncBootX, 1, 1), 1);
  EXPECT_TRUE(side_.calls.empty());
  EXPECT_TRUE(HasTask("boot"));
  // A fresh task of the boot's letter is done.
  ASSERT_TRUE(cx_->SetRegistryFlag(false, "boot", 'F'));
  // The age counts from the new task just written: 14 minutes, not the 30 since the test began.
  QivPlat::ManualClock::AdvanceMilliseconds(14 * 60 * 1000);
  EXPECT_EQ(SendMessageW(window_, CX::kMsgSyncBootX, 1, 1), 1);
  EXPECT_EQ(side_.calls, std::vector<std::string>{"main 1 1"});
  EXPECT_FALSE(HasTask("boot"));
}

// With nothing to push the boot ends in step 7, before step 9 would take the task away.
TEST_F(SyncBoot, ABootWithoutRootAndExportsReturnsFalseAndKeepsItsTask) {
  StoreRoot(false);
  EXPECT_EQ(cx_->SyncBoot_X(false, true), 0);
  EXPECT_TRUE(side_.calls.empty());
  // The task is an export task now and waits for a catch-up.
  EXPECT_TRUE(HasTask("export"));
  // No root turned main off before the task was named, so nothing was ever stored as "boot".
  EXPECT_FALSE(HasTask("boot"));
  EXPECT_GE(QivNatTest::CountTraced("| CX |  sync boot|main bootstrap|no root|exports: 0|"), 1u);
}

// The result speaks for the main push alone, hence 0 despite an export that was pushed.
TEST_F(SyncBoot, ABootWithExportsOnlyPushesThemAndReturnsFalse) {
  StoreRoot(false);
  MakeExport("X-11", true, true);
  EXPECT_EQ(cx_->SyncBoot_X(false, true), 0);
  const std::vector<std::string> expected = {"configure X-11 QOZ.1;QOZ.2", "export X-11 1 1"};
  // A new export is configured before its first push.
  EXPECT_EQ(side_.calls, expected);
  EXPECT_FALSE(HasTask("export"));
  EXPECT_TRUE(HasEventWith("active export count = 1"));
  // The network message comes from SyncDeviceCheck, which a boot without a main root does not
  // reach.
  EXPECT_FALSE(TakePosted(CX::kMsgNetworkEventHandler));
}

TEST_F(SyncBoot, MissingCredentialsKeepTheRecordedTask) {
  // The root is there, so the login token of 1 is what stops this boot.
  StoreRoot(true, 1);
  EXPECT_EQ(cx_->SyncBoot_X(false, true), 0);
  EXPECT_TRUE(side_.calls.empty());
  // The task was recorded in step 6 and the boot left in step 8, so it waits for a catch-up.
  EXPECT_TRUE(HasTask("boot"));
  EXPECT_GE(QivNatTest::CountTraced("| CX |  sync boot|no credentials|"), 1u);
}

TEST_F(SyncBoot, ASuccessfulPushPosts1046AndAWipedDeviceStopsItWithTheDeviceCheck) {
  StoreRoot(true);
  EXPECT_EQ(cx_->SyncBoot_X(false, true), 1);
  EXPECT_EQ(side_.calls, std::vector<std::string>{"main 1 1"});
  // Also takes the message away; otherwise the checks for its absence further down would find this
  // one.
  EXPECT_TRUE(TakePosted(CX::kMsgNetworkEventHandler));
  // The boot took its own task once the login was there, so a catch-up would not push again.
  EXPECT_FALSE(HasTask("boot"));
  EXPECT_TRUE(HasEventWith("main bootstrap"));
  // Both one-shot reports were armed for the engine.
  EXPECT_TRUE(cx_->GetExports().empty());
  // A push the side refuses posts nothing.
  side_.calls.clear();
  // The side is still asked but answers false, which has to suppress the network message.
  side_.pushes = false;
  EXPECT_EQ(cx_->SyncBoot_X(false, true), 0);
  EXPECT_FALSE(TakePosted(CX::kMsgNetworkEventHandler));
  side_.pushes = true;
  // While the device is being wiped nothing is pushed.
  side_.calls.clear();
  // A device state of 7003 makes GetDeviceStateError stop the push.
  ASSERT_TRUE(cx_->GetWsContext().GetKey().Write(AnsiStr(""), AnsiStr("DeviceState"), 7003u, false));
  EXPECT_EQ(cx_->SyncBoot_X(false, true), 0);
  // Empty, unlike in the refused push: the device check comes before the side is called at all.
  EXPECT_TRUE(side_.calls.empty());
  EXPECT_FALSE(TakePosted(CX::kMsgNetworkEventHandler));
  EXPECT_TRUE(HasEventWith("device check"));
  cx_->GetWsContext().GetKey().Delete(AnsiStr(""), AnsiStr("DeviceState"));
}

TEST_F(SyncBoot, ANukeWithoutRootNeverCallsTheEngineAndWithRootPushesTheNukeFlag) {
  StoreRoot(false);
  // 0 here and 1 below, from the same message; the stored root makes the difference, and each call
  // reads it anew.
  EXPECT_EQ(SendMessageW(window_, CX::kMsgSyncNukeX, 0, 0), 0);
  EXPECT_TRUE(side_.calls.empty());
  EXPECT_GE(QivNatTest::CountTraced("| CX |  sync nuke|no root assigned|"), 1u);
  StoreRoot(true);
  EXPECT_EQ(SendMessageW(window_, CX::kMsgSyncNukeX, 0, 0), 1);
  // 1024 is the value of Tyvo::ROOT_NUKE, where a boot passes 1.
  EXPECT_EQ(side_.calls, std::vector<std::string>{"main 1024 1"});
  EXPECT_TRUE(HasEventWith("nuke"));
}

TEST_F(SyncBoot, TheRequestsOnlyPostToTheWindow) {
  // Called directly and not pumped, so the posted messages stay in the queue to be counted.
  EXPECT_EQ(cx_->SyncBoot(false, true), 1);
  EXPECT_TRUE(TakePosted(CX::kMsgSyncBootX));
  EXPECT_FALSE(TakePosted(CX::kMsgSymaBootX));
  // The first request ran with contact sync off and posted one message; from here a direct boot
  // posts two.
  side_.contacts = true;
  EXPECT_EQ(cx_->SyncBoot(false, true), 1);
  EXPECT_TRUE(TakePosted(CX::kMsgSyncBootX));
  EXPECT_TRUE(TakePosted(CX::kMsgSymaBootX));
  // A catch-up boot asks no contact sync.
  EXPECT_EQ(cx_->SyncBoot(true, true), 1);
  EXPECT_TRUE(TakePosted(CX::kMsgSyncBootX));
  EXPECT_FALSE(TakePosted(CX::kMsgSymaBootX));
  EXPECT_EQ(cx_->SyncNuke_P(), 1);
  EXPECT_TRUE(TakePosted(CX::kMsgSyncNukeX));
  EXPECT_GE(QivNatTest::CountTraced("| CX |  sync nuke|forwarded nuke request to user interface thread|"), 1u);
  // No handler ran, so the side was not asked for a push.
  EXPECT_TRUE(side_.calls.empty());
}

TEST_F(SyncBoot, ObsoleteStateFoldersGoAndOnlyFoldersWithSubkeyAndDataAreActive) {
  MakeExport("X-1", true, true);    // active
  MakeExport("X-2", false, true);   // no data: neither active nor removed
  // The subkey marks it as still wanted, so it is kept although it has no data to push.
  MakeExport("X-3", true, false);   // obsolete: removed
  // Data without a subkey: nothing refers to the folder any more.
  MakeExport("Y-4", true, false);   // not an export name: kept
  // CollectExportStates both fills this list and removes obsolete folders, so the checks below
  // look at the result and at the disk.
  std::vector<AnsiStr> names;
  Directory folder;
  cx_->CollectExportStates(names, folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(S(names[0]), "X-1");
  EXPECT_EQ(S(folder.GetName()), S(syncFolder_.GetName()));
  EXPECT_TRUE(Directory(syncFolder_, AnsiStr("X-1")).ExistsAsDirectory());
  EXPECT_TRUE(Directory(syncFolder_, AnsiStr("X-2")).ExistsAsDirectory());
  EXPECT_FALSE(Directory(syncFolder_, AnsiStr("X-3")).ExistsAsDirectory());
  // Made exactly like X-3 apart from its name, so the name alone saves it.
  EXPECT_TRUE(Directory(syncFolder_, AnsiStr("Y-4")).ExistsAsDirectory());
}

TEST_F(SyncBoot, AnExportInState1IsConfiguredAgainAndOthersArePushedAsTheyAre) {
  MakeExport("X-1", true, true);
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  // Called without a list of names, it finds the export by itself. The 4 differs from a boot's 1,
  // which shows that the flags are handed through.
  cx_->PushExports(transaction, 4, 1);
  const std::vector<std::string> first = {"configure X-1 QOZ.1;QOZ.2", "export X-1 4 1"};
  EXPECT_EQ(side_.calls, first);
  ASSERT_EQ(cx_->GetExports().size(), 1u);
  uint32_t state = 0;
  // FindExport gives the side and, through its second argument, the export's state.
  CX::QrnUserContextSync* side = cx_->FindExport(AnsiStr("X-1"), state);
  ASSERT_NE(side, nullptr);
  // The push made the export's engine: state 2.
  EXPECT_EQ(state, CX::kExportEngineCreated);
  // The key is made from the query text and not from the folder name "X-1", so changing the text
  // changes the key.
  EXPECT_EQ(S(side->GetExportKey().GetPath()),
            S(contextKey_.GetPath()) + "\\objs\\" + S(KroBase::SyncDirContext::MakeSyncKey(AnsiStr("QOZ.1;QOZ.2"))));
  // Back in state 1: configured again, one sync side.
  side->SetExportState(CX::kExportConfigure);
  side_.calls.clear();
  // The same folder in state 1 repeats both calls but reuses the side, so the count of exports
  // stays 1.
  cx_->PushExports(transaction, 4, 1);
  EXPECT_EQ(side_.calls, first);
  EXPECT_EQ(cx_->GetExports().size(), 1u);
  // Running: pushed as it is.
  side->SetExportState(CX::kExportRunning);
  side_.calls.clear();
  cx_->PushExports(transaction, 4, 1);
  EXPECT_EQ(side_.calls, std::vector<std::string>{"export X-1 4 1"});
  // An unknown name gives null, so callers have to test the pointer.
  EXPECT_EQ(cx_->FindExport(AnsiStr("X-9"), state), nullptr);
}

TEST_F(SyncBoot, APushedExportStartsItsOwnEngineAndAFailingStartReturnsFalse) {
  MakeExport("X-1", true, true);
  // With the recording side gone the push takes the real way and makes an engine through the
  // factory set below.
  CX::SetSyncSidePeers(nullptr);
  // The test engine's counters are static and shared by the tests of the process, so they are
  // reset before use.
  cxtest::TestEngine::Made() = 0;
  cxtest::TestEngine::Last() = nullptr;
  cxtest::TestEngine::FactorySignals() = true;
  CX::SetSyncEngineFactory(&cxtest::TestEngine::Factory);
  QivNatTest::ClearTraced();
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  cx_->PushExports(transaction, 4, 1);
  uint32_t state = 0;
  CX::QrnUserContextSync* side = cx_->FindExport(AnsiStr("X-1"), state);
  ASSERT_NE(side, nullptr);
  cxtest::TestEngine* engine = cxtest::TestEngine::Last();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(side->GetEngine(), static_cast<Tyvo::ISyncEngine*>(engine));
  EXPECT_EQ(engine->Count("Start"), 1u);
  // The wait trace would show that the push had to wait for a lock or a signal; none is expected.
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] QrnUserContextSync::SyncRoot"), 0u);
  EXPECT_GE(QivNatTest::CountTraced("|host|       push"), 2u);

  // A refused start: false, its cleaned message closes the push, and a boot push turns red.
  engine->FailNext("Start", E_ACCESSDENIED, 0, "");
  QivNatTest::ClearTraced();
  // Same side and same engine as before, so the count of starts goes from 1 to 2.
  EXPECT_FALSE(side->SyncRoot(transaction, 1, 1));
  EXPECT_EQ(engine->Count("Start"), 2u);
  // The red state reached the query context: its first report declared its bulletin (state 3).
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT] QrnUserContextSync::SignalState"), 0u);
  EXPECT_EQ(side->GetExportState(), CX::kExportDownloading);
  // A slot other than 0 shows that the bulletin was declared.
  EXPECT_NE(side->GetOwnOperation().bulletinSlot, 0u);
  // Built from the same two helpers as the trace, so the check holds whatever the flags or the
  // error read as.
  const std::string closing = "|host|       push" + std::string(Tyvo::RootFlags2Str(1).GetStr()) + " <<<< " +
                              KroBase::GetCleanErrorMessage(E_ACCESSDENIED, '.').GetStr();
  EXPECT_EQ(QivNatTest::CountTraced(closing), 1u);
  // Ends the export's query context while the test's factory is still in place.
  side->ExitQueryContext(false);
  // The factory is process-wide, so it is taken back for the tests that follow.
  CX::SetSyncEngineFactory(nullptr);
}

TEST_F(SyncBoot, FinalizingEndsTheExportsInStates5And6And8AndAllAsksEach) {
  const char* const names[] = {"X-5", "X-6", "X-7", "X-8", "X-1"};
  // Each export gets its own name as query text: the sync key is made from that text, so one text
  // for all would give them one key.
  for (const char* name : names) MakeExport(name, true, true, name);
  Monitoring::MonTransaction transaction(app_, cx_->GetWsContext(), nullptr);
  cx_->PushExports(transaction, 1, 1);
  ASSERT_EQ(cx_->GetExports().size(), 5u);
  const uint32_t states[] = {5, 6, 7, 8, 1};
  for (size_t i = 0; i < 5; ++i) {
    uint32_t state = 0;
    // Set after the push, because the push itself changes the state.
    cx_->FindExport(AnsiStr(names[i]), state)->SetExportState(states[i]);
  }
  side_.calls.clear();
  // Sent with 0, which asks for the finished states alone: X-7 and X-1 stay untouched.
  SendMessageW(window_, CX::kMsgFinalizeExports, 0, 0);
  std::vector<std::string> finalized = side_.calls;
  // Sorted, so the test does not depend on the order in which the context holds its exports.
  std::sort(finalized.begin(), finalized.end());
  const std::vector<std::string> expected = {"finalize X-5", "finalize X-6", "finalize X-8"};
  EXPECT_EQ(finalized, expected);
  EXPECT_GE(QivNatTest::CountTraced("|QERY|   finalize|count = 3|"), 1u);
  side_.calls.clear();
  cx_->FinalizeExports(true);
  // All five, also those just finalized: the recording side notes the call and leaves the exports
  // in the list.
  EXPECT_EQ(side_.calls.size(), 5u);
  // rfind with position 0 tests the beginning: each call has to be an advice and not a
  // finalization.
  for (const std::string& call : side_.calls) EXPECT_EQ(call.rfind("advise X-", 0), 0u) << call;
}

// Makes the lifter's name suffix: 1 gives " (1)".
AnsiStr NumberedName(unsigned number) { return QivGuiBase::FmtArgs(" (%u)", number); }

TEST_F(SyncBoot, TheLifterMovesAnEntryAsideAndBack) {
  ASSERT_TRUE(syncFolder_.Create(true, false));
  const Directory folder(syncFolder_, AnsiStr("Lifted"));
  ASSERT_TRUE(folder.Create(true, false));
  const QivGuiBase::File file(syncFolder_, AnsiStr("note.txt"));
  ASSERT_TRUE(file.Create());
  // The constructor does the move, so the folder is already gone from its old place in the next
  // checks.
  CX::DirectoryEntryLifter<Directory> liftedFolder(folder, &NumberedName);
  EXPECT_FALSE(liftedFolder.Failed());
  EXPECT_FALSE(folder.ExistsAsDirectory());
  EXPECT_TRUE(Directory(liftedFolder.GetTemporaryPath()).ExistsAsDirectory()) << S(liftedFolder.GetTemporaryPath());
  CX::DirectoryEntryLifter<QivGuiBase::File> liftedFile(file, &NumberedName);
  EXPECT_FALSE(liftedFile.Failed());
  EXPECT_FALSE(file.ExistsAsFile());
  EXPECT_EQ(S(liftedFile.GetFormerPath()), S(file.GetName()));
  // The generator's name beside it, with the extension kept.
  EXPECT_EQ(S(liftedFile.GetTemporaryPath()), S(syncFolder_.GetName()) + "\\note (1).txt");
  // A folder gets the number at its end; the file above gets it before the extension.
  EXPECT_EQ(S(liftedFolder.GetTemporaryPath()), S(syncFolder_.GetName()) + "\\Lifted (1)");
  // Restore moves the entry back and returns its former path; an empty text means that nothing was
  // restored.
  EXPECT_EQ(S(liftedFolder.Restore()), S(folder.GetName()));
  EXPECT_TRUE(folder.ExistsAsDirectory());
  EXPECT_EQ(S(liftedFile.Restore()), S(file.GetName()));
  EXPECT_TRUE(file.ExistsAsFile());
  // A missing entry cannot be lifted: the flag says so and nothing is restored.
  CX::DirectoryEntryLifter<QivGuiBase::File> missing(QivGuiBase::File(syncFolder_, AnsiStr("none.txt")), &NumberedName);
  EXPECT_TRUE(missing.Failed());
  // Restoring after a failed lift gives the empty text and moves nothing.
  EXPECT_EQ(S(missing.Restore()), "");
}

}  // namespace
