// The engine's reports on the sync side of a context of the test's own: bulletins of the context's
// list (no host window: the entries still change), records under real operand keys, and the notices
// that reach the stand-in client UI process (qivui), which prints each message it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients/base/documents/iooperation.h"
#include "clients/common/invoke/invoker.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/common/texts/uitexts.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/sync/offlinestate.h"
#include "clients/monitoring/api/apm.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/base/syncoperation.h"
#include "clients/online/wincx/context/bulletin.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/sync/syncroots.h"
#include "clients/online/wincx/testing/testengine.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using CX::CurrentOperationWS;
using CX::QrnUserContext;
using CX::QrnUserContextSync;
using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;

// The address and user select the registry key that SetUp and TearDown remove whole, so the pair
// must not name a context whose data is still needed.
const AnsiStr kReportsUrl("http://127.0.0.1:9/reports/");
const AnsiStr kReportsUser("reporter");
// The kind "download" of the workspace side and one without a failure heading.
constexpr uint32_t kDownloadKind = 26;

std::string ReportsText(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Collects the kept trace lines holding the part, under the lock of the list; it serves as failure
// message, so that a wrong count shows the lines behind it.
std::string TracedWith(const std::string& part) {
  std::lock_guard<std::mutex> hold(QivNatTest::TracedLinesLock());
  std::string found;
  for (const std::string& line : QivNatTest::TracedLines())
    if (line.find(part) != std::string::npos) found += line + "\n";
  return found;
}

// Each test runs on a context created over a removed registry key, so operands and records of
// earlier runs cannot answer for it. The root is set to primary and not offline, because in any
// other state SignalState and SignalCompletion send nothing to the UI process and the expected
// messages would be missing.
class SyncReports : public ::testing::Test {
 protected:
  void SetUp() override {
    QivGuiTrace::TraceSetStrHandler(&QivNatTest::KeepLine);
    QivNatTest::ClearTraced();
    contextKey_ = KroBase::GetCXRegistry(kReportsUrl, kReportsUser);
    // Removed before Create, so that the new context cannot pick up values left by a run that
    // ended early.
    contextKey_.RemoveKey();
    cx_ = QrnUserContext::Create(kReportsUrl, kReportsUser);
    // A failure here ends SetUp with cx_ still null; gtest runs TearDown all the same, which is
    // why that one tests the pointer.
    ASSERT_NE(cx_, nullptr);
    CX::SyncRootContext& root = cx_->GetSyncRootContext();
    // Loading comes before the two assignments, since a later load could replace them with stored
    // values.
    root.LoadFromRegistry(kReportsUrl, kReportsUser);
    root.Primary = 1;
    root.Offline = 0;
  }
  void TearDown() override {
    if (cx_ != nullptr) {
      cx_->Exit(false);
      cx_->Release();
    }
    QivGuiTrace::TraceSetStrHandler(nullptr);
    // Comes after the context has left, so that anything written on its way out goes as well.
    contextKey_.RemoveKey();
  }
  // A stored operand key of the workspace id.
  Registry Operand(const char* wsid) {
    // Append changes the key it is called on, so it works on a copy and contextKey_ keeps naming
    // the context.
    Registry key = contextKey_;
    key.Append(AnsiStr("objs")).Append(KroBase::MakeWsidKey(AnsiStr(wsid)));
    // The write makes the key exist, also when an earlier step removed it. Values already below it
    // stay, so a test may call Operand again just to read. EXPECT is used because ASSERT cannot
    // stand in a function that returns a value.
    EXPECT_TRUE(key.Write(AnsiStr(), AnsiStr("wsid"), AnsiStr(wsid)));
    return key;
  }
  // The operation begun on the stored key, with a bulletin slot.
  void BeginStored(CurrentOperationWS& operation, const char* wsid) {
    const Registry key = Operand(wsid);
    ASSERT_EQ(side().EnterWS(kDownloadKind, operation, AnsiStr(), AnsiStr("name"), key, AnsiStr(wsid),
                             CX::ObjPredicateUpdate{}, AnsiStr("Report.docx"), AnsiStr(".docx"), true),
              S_OK);
    // The tests find the bulletin by this slot, and 0 would mean that the operation got none.
    ASSERT_NE(operation.bulletinSlot, 0u);
  }
  QrnUserContextSync& side() { return cx_->GetSyncSide(); }
  CX::BulletinEntry Entry(unsigned slot) { return cx_->GetBulletins().GetEntry(slot); }
  // The messages the stand-in received, up to the closing one this posts now.
  static std::vector<std::string> Received(cxtest::ToolProcess& ui) {
    CX::ZorelInvoker invoker;
    invoker.SetUITarget();
    EXPECT_TRUE(invoker.PostToTarget(1042, 0, 0));
    std::vector<std::string> lines;
    std::string line;
    // The begin of a workspace operation posts the progress message on its own (its throttle is the
    // operation record's and held elsewhere): left out here.
    while (ui.ReadLine(line) && line != "posted 1042 0 0")
      if (line != "posted 1056 0 0") lines.push_back(line);
    return lines;
  }

  QrnUserContext* cx_ = nullptr;
  Registry contextKey_;
};

TEST_F(SyncReports, AFailureWithAHeadingShowsFor30SecondsWithout0AndEachTellsTheUiProcess) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  CurrentOperationWS withHeading, without;
  BeginStored(withHeading, "QOZ.1$11");
  BeginStored(without, "QOZ.1$12");
  side().ReportFailure(withHeading, CX::ObjPredicateUpdate{}, AnsiStr("Download failed"), AnsiStr("No room"),
                       AnsiStr("Disk full."));
  side().ReportFailure(without, CX::ObjPredicateUpdate{}, AnsiStr(), AnsiStr("No room"), AnsiStr());
  // A display of n seconds is n + 1 ticks.
  EXPECT_EQ(Entry(withHeading.bulletinSlot).countdown, 31);
  // Without a heading the display lasts 0 seconds, which makes 0 + 1 = 1 tick, against 30 + 1 = 31
  // above.
  EXPECT_EQ(Entry(without.bulletinSlot).countdown, 1);
  const Registry failed = Operand("QOZ.1$11");
  // The record lies below the operand in a subkey named after the operation kind, then "Failed":
  // the heading is stored as "broadly" and the long text as "details".
  const AnsiStr operation(CX::OperationKindName(kDownloadKind, CX::SyncSide::kWS));
  EXPECT_EQ(ReportsText(failed.Read(operation + "\\Failed", AnsiStr("broadly"), AnsiStr(""))), "Download failed");
  EXPECT_EQ(ReportsText(failed.Read(operation + "\\Failed", AnsiStr("details"), AnsiStr(""))), "Disk full.");
  // Two failures give two equal messages, so the missing heading shortens the bulletin but does
  // not silence the report.
  EXPECT_EQ(Received(ui), (std::vector<std::string>{"posted 1055 0 -1", "posted 1055 0 -1"}));
}

TEST_F(SyncReports, LeavingReportsTheOutcomeAndACancelEndsSilently) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  const AnsiStr operation(CX::OperationKindName(kDownloadKind, CX::SyncSide::kWS));
  // Each row gives the result passed to LeaveWS, the answer expected from it and whether a failure
  // is recorded and posted. S_FALSE is answered with 0 like a success; a cancel comes back
  // unchanged but leaves neither record nor message; the refused access comes back unchanged and
  // leaves both.
  struct Case {
    HRESULT result;
    HRESULT answer;
    bool failedRecord;
    bool posted;
  } cases[] = {
      {S_OK, 0, false, false},
      {S_FALSE, 0, false, false},
      {HRESULT_FROM_WIN32(ERROR_CANCELLED), HRESULT_FROM_WIN32(ERROR_CANCELLED), false, false},
      {E_ACCESSDENIED, E_ACCESSDENIED, true, true},
  };
  unsigned posts = 0;
  for (const Case& c : cases) {
    CurrentOperationWS record;
    BeginStored(record, "QOZ.1$20");
    const Registry key = Operand("QOZ.1$20");
    // The rows share one operand, so the operation's subkey is cleared first and the check for
    // "Failed" judges this row alone.
    key.RemoveKey(operation);
    EXPECT_EQ(side().LeaveWS(c.result, record, CX::ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), false), c.answer);
    EXPECT_EQ(key.IsKey(operation + "\\Failed"), c.failedRecord) << c.result;
    if (c.posted) ++posts;
  }
  // One row of the four posts, so one line is expected; a message for a success or for the cancel
  // would appear as an additional line.
  EXPECT_EQ(Received(ui), std::vector<std::string>(posts, "posted 1055 0 -1"));
}

TEST_F(SyncReports, AnEmptyDoneTextWithoutDropOnlyClearsARememberedFailure) {
  CurrentOperationWS record;
  BeginStored(record, "QOZ.1$30");
  const Registry key = Operand("QOZ.1$30");
  // The mark of a remembered failure is "!", the operation's name, a blank and a time. The name is
  // taken from the record, so that the mark belongs to the operation described below.
  const AnsiStr mark = AnsiStr("!") + record.operationName + " 2026-01-01T10:00:00";
  ASSERT_TRUE(key.Write(AnsiStr(), AnsiStr("recent"), mark));
  // Gives the bulletin a text first; without it the comparison further down could not tell an
  // untouched entry from a cleared one.
  cx_->GetBulletins().UpdateNote(record.bulletinSlot, AnsiStr("working"));
  const std::string before = ReportsText(Entry(record.bulletinSlot).GetShownText());
  // With the texts empty and drop false, the call takes the mark away but neither records a
  // success nor touches what the bulletin shows.
  side().DescribeEntry(record, CX::ObjPredicateUpdate{}, AnsiStr(), AnsiStr(), AnsiStr(), false);
  EXPECT_FALSE(key.IsValueName(AnsiStr("recent")));
  EXPECT_FALSE(key.IsKey(record.operationName + "\\Succeeded"));
  EXPECT_EQ(ReportsText(Entry(record.bulletinSlot).GetShownText()), before);
  // A done text records the success and shows for 15 seconds; drop removes the key.
  side().DescribeEntry(record, CX::ObjPredicateUpdate{}, AnsiStr("Downloaded"), AnsiStr(), AnsiStr(), false);
  EXPECT_TRUE(key.IsKey(record.operationName + "\\Succeeded"));
  // The same rule as for failures: 15 seconds are 15 + 1 = 16 ticks.
  EXPECT_EQ(Entry(record.bulletinSlot).countdown, 16);
  side().DescribeEntry(record, CX::ObjPredicateUpdate{}, AnsiStr("Removed"), AnsiStr(), AnsiStr(), true);
  // IsKey without a name asks for the operand's own key, so the success recorded before has gone
  // with it.
  EXPECT_FALSE(key.IsKey());
}

TEST_F(SyncReports, ACleanPointMarksTheConflictAndALaterAnswerWithoutOneRemovesTheMark) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  // The server's text is used just when the warning id ends in 115757 and the text is not empty.
  // It arrives percent-encoded and is stored decoded, without its final full stop. The second row
  // fails on the id and the third on the text, so both get the general conflict text followed by
  // the file name.
  struct Case {
    const char* warningId;
    const char* warning;
    std::string message;
  } cases[] = {
      {"QOZ.1.1001.1.115757", "Changed%20on%20the%20server%20by%20Ann.", "Changed on the server by Ann"},
      {"QOZ.1.1001.1.4", "Ignored", ReportsText(CX::GetText(528, AnsiStr("Conflict"))) + ": Report.docx"},
      {"QOZ.1.1001.1.115757", "", ReportsText(CX::GetText(528, AnsiStr("Conflict"))) + ": Report.docx"},
  };
  for (const Case& c : cases) {
    CurrentOperationWS record;
    BeginStored(record, "QOZ.1$40");
    const Registry key = Operand("QOZ.1$40");
    QivGuiBase::KVMap headers;
    headers.Set(AnsiStr("X-QRN-VERSCLEANPOINT"), QivGuiBase::Val(AnsiStr("2026-03-01T09:00:00Z")));
    headers.Set(AnsiStr("X-QRN-WARNINGID"), QivGuiBase::Val(AnsiStr(c.warningId)));
    headers.Set(AnsiStr("X-QRN-WARNING"), QivGuiBase::Val(AnsiStr(c.warning)));
    side().NotifyServerWarnings(record, headers);
    EXPECT_EQ(ReportsText(key.Read(AnsiStr("conflict"), AnsiStr("message"), AnsiStr(""))), c.message);
    EXPECT_EQ(ReportsText(key.Read(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr(""))), "2026-03-01T09:00:00Z");
    EXPECT_EQ(ReportsText(key.Read(AnsiStr(), AnsiStr("detailsaction"), AnsiStr(""))), "resconf");
    // The argument joins the clean point and the message with "|", so the details action has both
    // from a single value.
    EXPECT_EQ(ReportsText(key.Read(AnsiStr(), AnsiStr("detailsactionargument"), AnsiStr(""))),
              "2026-03-01T09:00:00Z|" + c.message);
    EXPECT_EQ(ReportsText(Entry(record.bulletinSlot).GetNoticeText()), c.message);
    // The next answer has no clean point: the mark goes.
    side().NotifyServerWarnings(record, QivGuiBase::KVMap());
    EXPECT_FALSE(key.IsKey(AnsiStr("conflict")));
    EXPECT_FALSE(key.IsValueName(AnsiStr("detailsaction")));
    EXPECT_FALSE(Entry(record.bulletinSlot).HasUserAction());
  }
  // Three passes with two calls each give three messages in total, so setting and removing a mark
  // do not both post.
  EXPECT_EQ(Received(ui), std::vector<std::string>(3, "posted 1060 0 0"));
}

TEST_F(SyncReports, ThePrimaryUnpausedRootsStateAndCompletionReachTheUiProcess) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  CX::SyncRootContext& root = cx_->GetSyncRootContext();
  side().SignalState(CX::RedBlueCounters{2, 3, 0, 0, 0}, AnsiStr());
  // With the first two counters at 0 the state goes out as 1115: the third and fifth are added, 4
  // + 6 = 10, and the fourth travels alone as 5. The call before went out as 1055 and carried its
  // second counter, 3.
  side().SignalState(CX::RedBlueCounters{0, 0, 4, 5, 6}, AnsiStr());
  // The message carries 0 0: the counts 1 and 2 given here are not passed on to the UI process.
  side().SignalCompletion(1, 2);
  // The engine's slot: the counters it persisted just before.
  ASSERT_EQ(side().PersistRedBlue(0, 0, 1, 1, 1), S_OK);
  ASSERT_EQ(side().SignalState(0, AnsiStr()), S_OK);
  // Adds the last 1116 of the expected list.
  ASSERT_EQ(side().SignalOffline(0, 0), S_OK);
  // Paused by the user, or not the primary root: nothing.
  root.Offline = 1;
  side().SignalState(CX::RedBlueCounters{1, 0, 0, 0, 0}, AnsiStr());
  side().SignalCompletion(0, 0);
  // Offline goes back to 0 so that the next two calls are silent because of Primary alone.
  root.Offline = 0;
  root.Primary = 0;
  side().SignalState(CX::RedBlueCounters{1, 0, 0, 0, 0}, AnsiStr());
  side().SignalCompletion(0, 0);
  // The list is compared whole, so a message from any of the four silent calls would fail the test
  // as an extra line.
  EXPECT_EQ(Received(ui), (std::vector<std::string>{"posted 1055 0 3", "posted 1115 10 5", "posted 1116 0 0",
                                                    "posted 1115 2 1", "posted 1116 0 0"}));
}

TEST_F(SyncReports, AFailedBootPushTurnsTheStateRedAndTheOneShotReportsLogOnce) {
  cxtest::ToolProcess ui(QIVUI_TOOL, {});
  ASSERT_NE(ui.ReadWindow(), nullptr);
  cxtest::TestEngine::Made() = 0;
  CX::SetSyncEngineFactory(&cxtest::TestEngine::Factory);
  const uint32_t app = APMRegisterApplication("Reports Client", kReportsUrl.GetStr(), "Reports Client", "CX", 0);
  cx_->SetMonitoringNumber(app);
  Monitoring::MonTransaction transaction(app, cx_->GetWsContext(), nullptr);
  HRESULT hr = S_OK;
  // PushSyncRoot starts an engine that the side already has and creates none, so the engine has to
  // be made here; without it the push would end at "no sync engine" and never reach the refusal.
  ASSERT_TRUE(side().EnsureEngine(transaction, true, hr));
  cxtest::TestEngine* engine = cxtest::TestEngine::Last();
  ASSERT_NE(engine, nullptr);
  // Makes the Start inside the following push fail with this result.
  engine->FailNext("Start", E_ACCESSDENIED, 0, "");
  side().SetReportFlags();
  // Cleared after the engine was made and the reports armed, so the counts below cover the push
  // alone.
  QivNatTest::ClearTraced();
  EXPECT_FALSE(CX::PushSyncRoot(side(), transaction, CX::kRootFlagBoot));
  EXPECT_EQ(QivNatTest::CountTraced("[CX][WAIT]"), 0u) << TracedWith("[CX][WAIT]");
  // The state of the refused push was logged; the push disarmed what was left.
  EXPECT_EQ(QivNatTest::CountTraced("|host|      state|1/0/0/0/0|"), 1u);
  // The offline report was armed too and had no occasion to be used; false shows that the failed
  // push cleared it.
  EXPECT_FALSE(side().ConsumeOfflineReport());
  // Armed: the next state and the next completion are logged once each.
  side().SetReportFlags();
  // Two rounds tell the log from the messages: each log line is counted once, while the UI process
  // gets the state and the completion both times.
  for (int i = 0; i < 2; ++i) {
    side().SignalState(CX::RedBlueCounters{0, 0, 1, 0, 0}, AnsiStr("busy"));
    side().SignalCompletion(4, 5);
  }
  EXPECT_EQ(QivNatTest::CountTraced("|host|      state|0/0/1/0/0|busy"), 1u);
  EXPECT_EQ(QivNatTest::CountTraced("|host|  completed|4 uploads|5 downloads|"), 1u);
  EXPECT_EQ(Received(ui), (std::vector<std::string>{"posted 1055 0 0", "posted 1115 1 0", "posted 1116 0 0",
                                                    "posted 1115 1 0", "posted 1116 0 0"}));
  side().ExitQueryContext(false);
  // The factory is set for the whole process; null keeps the test's engine out of the tests that
  // follow.
  CX::SetSyncEngineFactory(nullptr);
}

TEST_F(SyncReports, ARefreshDropsTheBulletinsKeysButKeepsOneInConflict) {
  CurrentOperationWS plain, conflicted;
  BeginStored(plain, "QOZ.1$50");
  BeginStored(conflicted, "QOZ.1$51");
  const Registry plainKey = Operand("QOZ.1$50");
  const Registry conflictKey = Operand("QOZ.1$51");
  // The clean point below "conflict" is the sole difference between the two operands, so it alone
  // decides which key survives the refresh.
  ASSERT_TRUE(conflictKey.Write(AnsiStr("conflict"), AnsiStr("cleanpoint"), AnsiStr("2026-03-01T09:00:00Z")));
  CX::BulletinWin& bulletins = cx_->GetBulletins();
  // AccessEntry gives a pointer into the list, so the lock is held until both entries are bound.
  bulletins.Lock();
  bulletins.AccessEntry(plain.bulletinSlot)->Bind(plainKey, AnsiStr("QOZ.1$50"));
  bulletins.AccessEntry(conflicted.bulletinSlot)->Bind(conflictKey, AnsiStr("QOZ.1$51"));
  bulletins.Unlock();
  // The call with false comes first as the counter-check: it must leave the bound key in place.
  side().ReportChanged(false);
  EXPECT_TRUE(plainKey.IsKey());
  side().ReportChanged(true);
  EXPECT_FALSE(plainKey.IsKey());
  EXPECT_TRUE(conflictKey.IsKey());
  // The entry is not taken out at once: it stays active with one tick left, the same as a display
  // of 0 seconds.
  EXPECT_EQ(Entry(plain.bulletinSlot).countdown, 1);
  EXPECT_TRUE(Entry(plain.bulletinSlot).active);
}

}  // namespace
