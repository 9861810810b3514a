// The change subscription with the workspace double and a real store: its file byte for byte, the
// reset and the updates, the snapshot mark, the marking of changed entries and the engine's five
// operations over it.
#include "clients/sync/filesystem/subscription/subscription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "clients/kro/base/utility/timer.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/startedengine.h"
#include "qiv/gui/base/time/datetext.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::AllModifiedEntries;
using Tyvo::AllModifiedObjects;
using Tyvo::WsChangeSubscription;

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A text that does
// not parse therefore marks the test as failed and the test goes on with whatever t holds, 0
// unless the parser stored something.
uint64_t Time(const char* iso) {
  uint64_t t = 0;
  EXPECT_EQ(QivGuiBase::ISOStr2TimeStamp(iso, t), 0) << iso;
  return t;
}

// Calls back into the test while the double holds an update.
class HookedWorkspace : public TyvoTest::MemoryWorkspace {
 public:
  using MemoryWorkspace::MemoryWorkspace;
  // Empty by default, and then the double acts like its base. A hook that captures a test's local
  // objects may only be called while that test still runs.
  std::function<void()> duringUpdate;
  HRESULT STDMETHODCALLTYPE UpdateChangeSubscriptionObjects(Tyvo::MonTransaction* tx, const AnsiStr& subscription,
                                                            int64_t& referenceTime, const Tyvo::TextList& wsids,
                                                            uint64_t& requestSize) override {
    // The hook runs before the base answers, so what it does to the subscription falls between the
    // time Apply has sent and the server's new time.
    if (duringUpdate) duringUpdate();
    return MemoryWorkspace::UpdateChangeSubscriptionObjects(tx, subscription, referenceTime, wsids, requestSize);
  }
};

// The tests share one data folder per fixture, so several subscription objects in one test see the
// same file. That is how a restart is played: a second object is initialized from what the first
// one left.
class SubscriptionTest : public TyvoTest::StartedEngine {
 protected:
  void SetUp() override {
    TyvoTest::StartedEngine::SetUp();
    ws_ = new HookedWorkspace(Path("tmp"));
    folder_ = QivGuiBase::Directory(Path("data").c_str());
  }
  void TearDown() override {
    // The double was made after the base's SetUp and is given back before the base's TearDown, in
    // reverse order. This is the one reference the fixture holds.
    ws_->Release();
    TyvoTest::StartedEngine::TearDown();
  }
  std::string File() const { return Path("data") + "/wscsid.json"; }
  // Binary mode brings the mark and any line ends through unchanged. A file that does not exist
  // gives an empty string, not a failure.
  std::string Bytes() const {
    std::ifstream in(File(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The JSON after the mark, as jq reads it.
  std::string Json() const { return Shell("tail -c +4 '" + File() + "' | jq -c ."); }
  // The three bytes of the mark go first because Json skips exactly three (tail starts at byte 4).
  // Whatever the file held before is cut off.
  void WriteFile(const std::string& text) {
    std::ofstream out(File(), std::ios::binary | std::ios::trunc);
    out << "\xEF\xBB\xBF" << text;
  }
  // The changed objects themselves are dropped here. Only their count stays, in last_, and it is
  // set even when Apply fails.
  HRESULT Apply(WsChangeSubscription& s) {
    AllModifiedObjects out;
    const HRESULT hr = s.Apply(nullptr, engine_, ws_, out);
    last_ = out.GetCount();
    return hr;
  }
  // A subscription of the data folder made current with a reset at T.
  void MakeCurrent(WsChangeSubscription& s, const char* iso) {
    s.Initialize(nullptr, engine_, folder_);
    s.CheckCreate(nullptr, engine_, ws_);
    ws_->ScriptReferenceTime(static_cast<int64_t>(Time(iso)));
    // No time is known after a fresh creation, so this Apply is a reset and takes the scripted
    // time. A failing ASSERT leaves only this helper; the calling test would go on.
    ASSERT_EQ(Apply(s), S_OK);
    ASSERT_EQ(s.GetReferenceTime(), Time(iso));
  }

  HookedWorkspace* ws_ = nullptr;
  QivGuiBase::Directory folder_;
  unsigned last_ = 0;
};

TEST_F(SubscriptionTest, ANewRootWritesTheMarkAndOnlyTheSubscription) {
  WsChangeSubscription s;
  s.Initialize(nullptr, engine_, folder_);
  EXPECT_STREQ(s.GetId().GetStr(), "");
  s.CheckCreate(nullptr, engine_, ws_);
  // Compared as raw bytes, since Json runs through jq -c, which would hide extra blanks and would
  // not show the mark.
  EXPECT_EQ(Bytes(), "\xEF\xBB\xBF{\"subscription\":\"S1\"}");
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
  EXPECT_EQ(s.GetReferenceTime(), 0u) << "the server's time of the creation is not taken";
  // With an id already held, CheckCreate must not ask the server again, so the count of creations
  // stays at 1.
  s.CheckCreate(nullptr, engine_, ws_);
  EXPECT_EQ(ws_->Count("CreateChangeSubscription"), 1u);
}

TEST_F(SubscriptionTest, TheFirstApplyIsAResetWithAllKnownIdsAndTheFileThenHasTheTime) {
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT, 0, 0, 0, 0, "W5");
  Put(6, kRoot, Tyvo::TYPE_DOCUMENT, 0, 0, 0, 0, "W6");
  WsChangeSubscription s;
  s.Initialize(nullptr, engine_, folder_);
  s.CheckCreate(nullptr, engine_, ws_);
  ws_->ScriptReferenceTime(static_cast<int64_t>(Time("2026-03-04T05:06:07Z")));
  // Lines already logged are counted first, so that the checks below look only at what this Apply
  // writes.
  const size_t before = Lines().size();
  ASSERT_EQ(Apply(s), S_OK);
  // Known: the two rows and the root's W1.
  EXPECT_EQ(LinesFrom(before, "|wscs|           |3+0 objects: reset done|").size(), 1u);
  EXPECT_EQ(LinesFrom(before, "|wscs|      query|S1|0 changed objects|").size(), 1u);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n");
  // A new subscription object reads both back.
  WsChangeSubscription again;
  // Initialize alone restores the state; neither CheckCreate nor Apply is called on this object,
  // so both values can only come from the file.
  again.Initialize(nullptr, engine_, folder_);
  EXPECT_STREQ(again.GetId().GetStr(), "S1");
  EXPECT_EQ(again.GetReferenceTime(), Time("2026-03-04T05:06:07Z"));
}

TEST_F(SubscriptionTest, WithoutPendingObjectsNothingIsUpdatedYetTheQueryRunsAndTheFileIsRewritten) {
  WsChangeSubscription s;
  MakeCurrent(s, "2026-03-04T05:06:07Z");
  // With the file gone, finding it again after Apply proves that Apply wrote it. The 0 also proves
  // that there was a file to remove.
  ASSERT_EQ(remove(File().c_str()), 0);
  const size_t updates = ws_->Count("UpdateChangeSubscriptionObjects");
  const size_t queries = ws_->Count("GetChangedObjects");
  ws_->ScriptChanges({{"W1", static_cast<int64_t>(Time("2026-05-01T00:00:00Z"))}});
  ASSERT_EQ(Apply(s), S_OK);
  EXPECT_EQ(last_, 1u);
  EXPECT_EQ(ws_->Count("UpdateChangeSubscriptionObjects"), updates);
  EXPECT_EQ(ws_->Count("GetChangedObjects"), queries + 1);
  // The time is still that of the reset: the change time of W1, 2026-05-01, does not become the
  // reference time.
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n");
}

TEST_F(SubscriptionTest, PendingObjectsGoToTheUpdateAndTheFirstOneDropsTheTimeFromTheFile) {
  WsChangeSubscription s;
  MakeCurrent(s, "2026-03-04T05:06:07Z");
  s.AddObject(nullptr, engine_, "W7");
  // Pending objects live in memory only. Were the time left in the file, a new start would read it
  // and know nothing of W7; without it the start reads time 0 and resets with all known ids.
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
  s.AddObject(nullptr, engine_, "W8");
  EXPECT_EQ(s.GetPendingCount(), 2u);
  ws_->ScriptReferenceTime(static_cast<int64_t>(Time("2026-04-01T00:00:00Z")));
  const size_t before = Lines().size();
  ASSERT_EQ(Apply(s), S_OK);
  // One known object, the root's W1, plus the pending W7 and W8. It says update, not reset,
  // because the time was dropped from the file but kept in memory.
  EXPECT_EQ(LinesFrom(before, "|wscs|           |1+2 objects: update done|").size(), 1u);
  EXPECT_EQ(ws_->Requests().back().find("W7"), std::string::npos) << "the query is by subscription";
  EXPECT_EQ(s.GetPendingCount(), 0u);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-04-01T00:00:00Z\"}\n");
}

TEST_F(SubscriptionTest, AnInvalidateWhileTheServerHoldsTheUpdateKeepsTheTimeAtZero) {
  WsChangeSubscription s;
  MakeCurrent(s, "2026-03-04T05:06:07Z");
  s.AddObject(nullptr, engine_, "W7");
  ws_->ScriptReferenceTime(static_cast<int64_t>(Time("2026-04-01T00:00:00Z")));
  // Apply has seen 2026-03-04, then this sets the time to 0. When the server answers 2026-04-01,
  // the time no longer equals what Apply saw, so the answer is not taken.
  ws_->duringUpdate = [&] { s.Invalidate(nullptr, engine_); };
  ASSERT_EQ(Apply(s), S_OK);
  EXPECT_EQ(s.GetReferenceTime(), 0u);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
  // So the next one is a reset.
  ws_->duringUpdate = nullptr;
  const size_t before = Lines().size();
  ASSERT_EQ(Apply(s), S_OK);
  // The count after the plus is 0: W7 is no longer pending after the first Apply.
  EXPECT_EQ(LinesFrom(before, "|wscs|           |1+0 objects: reset done|").size(), 1u);
}

TEST_F(SubscriptionTest, AFailedResetDisablesTheSubscriptionAndFallsBackToAFullQuery) {
  WsChangeSubscription s;
  s.Initialize(nullptr, engine_, folder_);
  s.CheckCreate(nullptr, engine_, ws_);
  // The scripted failure serves one call only. The second Apply below would thus succeed if it
  // sent an update, so its silence comes from the subscription's error state.
  ws_->FailNext("UpdateChangeSubscriptionObjects", E_FAIL, Tyvo::RED_BLOCKING, "server down");
  const size_t before = Lines().size();
  Apply(s);
  EXPECT_EQ(LinesFrom(before, "|wscs|      error|reset failed|server down|").size(), 1u);
  // The same Apply that failed to reset goes on to query over the known ids, here just the root's
  // W1.
  EXPECT_EQ(LinesFrom(before, "|wscs| full query|1 known objects|").size(), 1u);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
  const size_t updates = ws_->Count("UpdateChangeSubscriptionObjects");
  Apply(s);
  EXPECT_EQ(ws_->Count("UpdateChangeSubscriptionObjects"), updates) << "a disabled subscription sends nothing";
}

TEST_F(SubscriptionTest, TheFileIsReadByItsMembersAndABrokenOneIsKept) {
  // In order: a complete file; an id that is not a string, which counts as no id, so a new
  // subscription is created; a time that cannot be read, which leaves the id usable; and broken
  // JSON, which sets the error and so also keeps CheckCreate from creating one.
  struct Case {
    const char* file;
    const char* id;
    bool creates;
    const char* error;  // the start of the error text, empty for none
  } cases[] = {
      {"{\"subscription\":\"S9\",\"changedat\":\"2026-01-01T00:00:00Z\"}", "S9", false, ""},
      {"{\"subscription\":5}", "", true, ""},
      {"{\"subscription\":\"S9\",\"changedat\":\"no time\"}", "S9", false, ""},
      {"{\"subscription\":", "", false, "|wscs|      error|invalid JSON seen|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case gets a new double, so its call count starts at 0 and the first id it hands out is
    // S1 again. TearDown releases the last one.
    ws_->Release();
    ws_ = new HookedWorkspace(Path("tmp"));
    WriteFile(c.file);
    WsChangeSubscription s;
    s.Initialize(nullptr, engine_, folder_);
    EXPECT_STREQ(s.GetId().GetStr(), c.id);
    // Searching backwards from position 0 can only match at the start, so this compares the
    // beginning of the text and leaves the parser's own message open.
    EXPECT_EQ(std::string(s.GetError().GetStr()).rfind(c.error, 0), 0u) << s.GetError().GetStr();
    s.CheckCreate(nullptr, engine_, ws_);
    EXPECT_EQ(ws_->Count("CreateChangeSubscription"), c.creates ? 1u : 0u);
    if (c.creates) {
      EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
    }
    if (*c.error != 0) {
      EXPECT_EQ(Bytes(), std::string("\xEF\xBB\xBF") + c.file) << "a broken file is kept";
    }
  }
}

// The second id holds a quote and a backslash: a"b\c once read. The request must escape both
// again, or it would not be valid JSON.
TEST_F(SubscriptionTest, DropDeletesTheFileAndTheServersSubscriptionWithTheIdAsJson) {
  struct Case {
    const char* file;
    const char* request;
  } cases[] = {
      {"{\"subscription\":\"S1\"}", "{\"subscription\":\"S1\"}"},
      {"{\"subscription\":\"a\\\"b\\\\c\"}", "{\"subscription\":\"a\\\"b\\\\c\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteFile(c.file);
    WsChangeSubscription s;
    s.Initialize(nullptr, engine_, folder_);
    const size_t before = Lines().size();
    s.Drop(nullptr, engine_, ws_);
    EXPECT_EQ(ws_->Requests().back(), c.request);
    // jq prints nothing for a text it cannot parse, so any output shows that the request is valid
    // JSON. The '%s' format keeps printf from interpreting the backslashes.
    EXPECT_EQ(Shell("printf '%s' '" + ws_->Requests().back() + "' | jq -r .subscription").empty(), false);
    EXPECT_FALSE(std::ifstream(File()).good());
    EXPECT_EQ(LinesFrom(before, "|wscs|    removed|").size(), 1u);
    EXPECT_STREQ(s.GetId().GetStr(), "");
    EXPECT_EQ(s.GetReferenceTime(), 0u);
  }
}

TEST_F(SubscriptionTest, ChangedObjectsMarkTheirEntriesByTheirChangeTime) {
  const uint64_t seen = Time("2026-02-02T00:00:00Z");
  struct Case {
    const char* wsid;
    const char* changedAt;
    uint32_t todo;
    uint32_t move;
  } cases[] = {
      {"V1", "1901-01-01T12:00:00Z", 0, Tyvo::MOVE_WS_GONE},   // at the limit: removed
      {"V2", "1901-01-01T11:59:59Z", 0, Tyvo::MOVE_WS_GONE},   // below it
      {"V3", "2026-02-02T00:00:00Z", 0, 0},                    // equal to what the entry knows
      {"V4", "2026-02-02T00:00:01Z", Tyvo::TODO_WS_LOOK, 0},   // newer
      {"V5", "2026-02-01T00:00:00Z", 0, 0},                    // older
  };
  AllModifiedEntries entries;
  uint64_t fsid = 10;
  for (const Case& c : cases) {
    Tyvo::SEntry e;
    e.fsid = ++fsid;
    e.fscreatedat = 1;
    e.fsidparent = kRoot;
    e.wsid = c.wsid;
    // All five entries know the same change time, so only the server's time decides what is
    // marked.
    e.wschangedat = static_cast<int64_t>(seen);
    ASSERT_EQ(store_->Insert(e), S_OK);
    // Ids and times belong together by position, so both lists must grow in step.
    ASSERT_TRUE(entries.ids.Add(AnsiStr(c.wsid)));
    ASSERT_TRUE(entries.times.Add(Time(c.changedAt)));
  }
  int todo = 0;
  int move = 0;
  EXPECT_TRUE(SUCCEEDED(entries.ProcessModified(engine_, store_, fs_, todo, move)));
  EXPECT_EQ(entries.GetCount(), 0u);
  EXPECT_EQ(todo, 1);
  EXPECT_EQ(move, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wsid);
    EXPECT_EQ(Cli(std::string("SELECT todo, move FROM QRNEntry WHERE wsid='") + c.wsid + "'"),
              std::to_string(c.todo) + "|" + std::to_string(c.move) + "\n");
  }
  // The first call emptied the lists, so there is nothing left to mark.
  EXPECT_EQ(entries.ProcessModified(engine_, store_, fs_, todo, move), S_FALSE);
}

TEST_F(SubscriptionTest, TakeMovesOrAppendsTheOthersLists) {
  AllModifiedEntries mine;
  AllModifiedObjects other;
  EXPECT_EQ(mine.Take(other), 0u);
  ASSERT_TRUE(other.ids.Add("W1") && other.times.Add(1));
  // The first Take fills an empty list and the next one appends to a filled list, so both ways are
  // covered. The result is the count taken over, 2 the second time, not the new total of 3.
  EXPECT_EQ(mine.Take(other), 1u);
  ASSERT_TRUE(other.ids.Add("W2") && other.times.Add(2) && other.ids.Add("W3") && other.times.Add(3));
  EXPECT_EQ(mine.Take(other), 2u);
  ASSERT_EQ(mine.GetCount(), 3u);
  EXPECT_STREQ(mine.ids[2].GetStr(), "W3");
  EXPECT_EQ(mine.times[2], 3u);
  EXPECT_EQ(other.GetCount(), 0u);
}

// ---- the engine's operations ----

TEST_F(SubscriptionTest, TheEnginesSubscriptionFollowsItsOperations) {
  ws_->ScriptReferenceTime(static_cast<int64_t>(Time("2026-03-04T05:06:07Z")));
  AllModifiedObjects out;
  // No separate creation is needed: the engine's evaluation creates the subscription and resets it
  // in one go.
  ASSERT_EQ(engine_->EvaluateChanges(ws_, out), S_OK);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n");
  // A complex WSID is not subscribed: the file keeps its time.
  EXPECT_EQ(engine_->SubscribeObject("0123456789A$x"), S_FALSE);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n");
  EXPECT_EQ(engine_->SubscribeObject("W77"), S_OK);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
  ASSERT_EQ(engine_->EvaluateChanges(ws_, out), S_OK);
  // Kept in a local variable so that begin and end below belong to the same container.
  const std::vector<std::string> requests = ws_->Requests();
  EXPECT_NE(requests.end(), std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
              return r.find("\"add\":[\"W77\"]") != std::string::npos;
            }));
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n");
  EXPECT_EQ(engine_->InvalidateSubscription(), S_OK);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
  EXPECT_EQ(engine_->DropSubscription(nullptr, ws_), S_OK);
  EXPECT_FALSE(std::ifstream(File()).good());
}

TEST_F(SubscriptionTest, ACommittedDeletionInvalidatesTheEnginesSubscription) {
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT, 0, 0, 0, 0, "W5");
  ws_->ScriptReferenceTime(static_cast<int64_t>(Time("2026-03-04T05:06:07Z")));
  AllModifiedObjects out;
  ASSERT_EQ(engine_->EvaluateChanges(ws_, out), S_OK);
  ASSERT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n");
  Tyvo::DBXOps update(engine_);
  Tyvo::SEntry e = Get(5);
  // A changed value is committed first as the counterpart: it must leave the time in the file, so
  // the loss further down is due to the deletion.
  ASSERT_TRUE(update.RecordValue(20, Tyvo::TODO_FS_NAME, e));
  ASSERT_EQ(update.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\",\"changedat\":\"2026-03-04T05:06:07Z\"}\n") << "no deletion";
  Tyvo::DBXOps deletion(engine_);
  ASSERT_TRUE(deletion.RecordDelete(e));
  ASSERT_EQ(deletion.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Json(), "{\"subscription\":\"S1\"}\n");
}

TEST_F(SubscriptionTest, ScanChangesWithoutStoreAnswersFalse) {
  Tyvo::ISyncEngine* other = nullptr;
  ASSERT_EQ(Tyvo::CreateSyncEngine(&other, client_, 0), S_OK);
  auto* system = static_cast<Tyvo::ISyncSystem*>(other);
  KroBase::Timer timer;
  Tyvo::TextList wsids;
  uint64_t latest = 7;
  EXPECT_EQ(system->ScanChanges(nullptr, timer, wsids, latest), S_FALSE);
  // Without a store the call must return before it starts the caller's timer.
  EXPECT_FALSE(timer.IsRunning());
  other->Release();
  // With a store: the known ids and the latest change.
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT, 0, 0, 0, 0, "W5");
  EXPECT_EQ(engine_->ScanChanges(nullptr, timer, wsids, latest), S_OK);
  // The new W5 and the root's own W1.
  EXPECT_EQ(wsids.GetCount(), 2u);
}

}  // namespace
