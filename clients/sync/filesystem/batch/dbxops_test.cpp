// The work batch against a real store: what a commit writes, in one transaction, what it traces, and
// how the state tree follows.
#include "clients/sync/filesystem/batch/dbxops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/sync/filesystem/testing/startedengine.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::DBXOps;
using Tyvo::SEntry;

constexpr unsigned kTodo = 20;
constexpr unsigned kLoad = 21;

// Fixture for the batch tests: Entry builds records in memory without storing them, and Rows reads
// the table back as text to compare before and after a commit.
class BatchTest : public TyvoTest::StartedEngine {
 protected:
  // Derives each key from the id, so a test can name a row's key without reading it: Entry(4,
  // "four") has creation time 40 and WSID "W4". The parent is the root. An id of 0 gives an entry
  // without a local side, whose WSID is "W0".
  SEntry Entry(uint64_t fsid, const char* name) {
    SEntry e;
    e.fsid = fsid;
    e.fscreatedat = fsid * 10;
    e.fsidparent = kRoot;
    e.fsixparent = kRootCreated;
    e.fstype = Tyvo::TYPE_DOCUMENT;
    e.fsname = name;
    e.wsname = name;
    e.wsid = ("W" + std::to_string(fsid)).c_str();
    return e;
  }
  // Ordering by fsid keeps the text stable, so whole results can be compared as one string.
  std::string Rows() { return Cli("SELECT fsid, fsname, todo, load, move FROM QRNEntry ORDER BY fsid"); }
};

TEST_F(BatchTest, ABatchWithoutChangesAnswersOneAndTracesNothing) {
  DBXOps ops(engine_);
  const size_t before = Lines().size();
  EXPECT_EQ(ops.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Lines().size(), before);
}

TEST_F(BatchTest, ARecordingOutOfMemoryOpensNoTransactionAndWritesNothing) {
  DBXOps ops(engine_);
  // Each list needs its own first growth: the insert takes growth one and succeeds, the update's
  // list asks for growth two and fails.
  DBXOps::FailAllocationAfter(2);
  EXPECT_TRUE(ops.RecordInsert(Entry(7, "seven")));
  EXPECT_FALSE(ops.RecordUpdate(Entry(8, "eight"), SEntry::FLDNUM2SET(4)));
  // The counter is process-wide, so it is switched off before anything else grows a list, later
  // tests included.
  DBXOps::FailAllocationAfter(0);
  EXPECT_EQ(ops.GetResult(), E_OUTOFMEMORY);
  // Only the insert counts; a recording that failed does not raise the change count.
  EXPECT_EQ(ops.GetChangeCount(), 1u);
  const std::string rows = Rows();
  const size_t before = Lines().size();
  EXPECT_EQ(ops.Commit(store_, fs_), E_OUTOFMEMORY);
  EXPECT_EQ(Lines().size(), before);
  EXPECT_EQ(Rows(), rows);
}

TEST_F(BatchTest, AFailingSecondInsertLeavesTheTableAsItWasAndTracesTheStoresText) {
  // Opening the database first, so that the trigger comes from outside while the store has it open.
  ASSERT_EQ(Get(kRoot).fsid, kRoot);
  Cli("CREATE TRIGGER refuse BEFORE INSERT ON QRNEntry WHEN NEW.fsname='two' "
      "BEGIN SELECT RAISE(ABORT, 'second refused'); END;");
  const std::string rows = Rows();
  DBXOps ops(engine_);
  ASSERT_TRUE(ops.RecordInsert(Entry(1, "one")));
  ASSERT_TRUE(ops.RecordInsert(Entry(2, "two")));
  ASSERT_TRUE(ops.RecordInsert(Entry(3, "three")));
  // A value change recorded besides the inserts gives the commit a later step, whose ":=" line
  // must be absent once the second insert has failed.
  SEntry root;
  root.fsid = kRoot;
  root.fscreatedat = kRootCreated;
  ASSERT_TRUE(ops.RecordValue(kTodo, Tyvo::TODO_FS_NAME, root));
  const size_t before = Lines().size();
  EXPECT_TRUE(FAILED(ops.Commit(store_, fs_)));
  EXPECT_EQ(Rows(), rows);
  const std::vector<std::string> errors = LinesFrom(before, "|data| DATABASE ERROR DURING TRANSACTION [");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("second refused"), std::string::npos) << errors[0];
  EXPECT_TRUE(LinesFrom(before, "|data| := ").empty()) << "a later step was written";
  EXPECT_EQ(client_->Count("FsConfigure"), 0u);
}

TEST_F(BatchTest, ACommitWritesEveryStepInOneTransaction) {
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT);
  Put(6, kRoot, Tyvo::TYPE_DOCUMENT, 0, 0x10);
  Put(9, kRoot, Tyvo::TYPE_DOCUMENT);
  DBXOps ops(engine_);
  // A copy of the stored row, so its key still matches when only the name changes; the change set
  // with field 4 is what carries the name into the row.
  SEntry five = Get(5);
  five.fsname = "renamed";
  ASSERT_TRUE(ops.RecordInsert(Entry(4, "four")));
  ASSERT_TRUE(ops.RecordUpdate(five, SEntry::FLDNUM2SET(4)));
  ASSERT_TRUE(ops.RecordValue(kTodo, 0, Get(6)));
  int loads = 0;
  SEntry nine = Get(9);
  // Upload is recorded before download, yet the row ends with upload: the commit's fixed order
  // decides, not the order of recording. The counter goes from 0 to 1 on the first call and stays,
  // because the column is no longer 0 on the second.
  ASSERT_TRUE(ops.AssignUpload(nine, loads));
  ASSERT_TRUE(ops.AssignDownload(nine, loads));
  EXPECT_EQ(loads, 1) << "a change between upload and download counts once";
  ASSERT_TRUE(ops.RecordTodoBits(Tyvo::TODO_FS_BLOB, five));
  Tyvo::IdUpdate id;
  // The old key 4/40 is that of the entry inserted by this same batch, so the change finds its row
  // only if inserts are written before id changes.
  id.oldIndex = 4;
  id.oldCreatedAt = 40;
  id.newIndex = 44;
  id.newCreatedAt = 440;
  ASSERT_TRUE(ops.RecordIdUpdate(id));
  ASSERT_TRUE(ops.RecordDelete(Get(6)));
  // S_FALSE is also what a successful commit answers, not just an empty one, so callers must test
  // with FAILED rather than compare with S_OK.
  EXPECT_EQ(ops.Commit(store_, fs_), S_FALSE);
  // 4 was inserted, then renamed to 44; 9 got both loads, the upload written last.
  EXPECT_EQ(Rows(), "5|renamed|32|0|0\n9|n9|0|-2147483648|0\n42|root|0|0|0\n44|four|0|0|0\n");
}

TEST_F(BatchTest, ADeletionInvalidatesTheSubscriptionAndRebuildsTheTree) {
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT);
  DBXOps ops(engine_);
  ASSERT_TRUE(ops.RecordDelete(Get(5)));
  // Calls made before the commit are skipped below, so an equal FsConfigure from the engine's
  // start is not counted.
  const size_t calls = client_->Calls().size();
  EXPECT_EQ(ops.Commit(store_, fs_), S_FALSE);
  const std::vector<std::string> after = client_->Calls();
  const std::string configure = "FsConfigure 3 " + root_ + " " + Path("bin") + " 42 420 128";
  EXPECT_EQ(std::count(after.begin() + static_cast<long>(calls), after.end(), configure), 1) << configure;
  EXPECT_EQ(Cli("SELECT COUNT(*) FROM QRNEntry WHERE fsid=5"), "0\n");
}

// Records a given number of ids of one kind and checks how the trace splits them: seven values at
// three a line give 3, 3 and 1. The entries are never stored, and the commit's result is not
// looked at, only its lines.
TEST_F(BatchTest, IdListsAreTracedAFixedNumberALine) {
  struct Case {
    const char* what;
    unsigned ids;
    const char* head;
    std::vector<size_t> perLine;  // the number of '|'-led ids on each line
  } cases[] = {
      {"values", 7, "|data| := ", {3, 3, 1}},
      {"bits", 4, "|data| += ", {3, 1}},
      {"ws bits", 9, "|data| += ", {8, 1}},
      {"id changes", 5, "|data| UPDATE ID", {4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DBXOps ops(engine_);
    for (unsigned i = 0; i < c.ids; ++i) {
      SEntry e = Entry(100 + i, "x");
      const std::string what = c.what;
      if (what == "values") { ASSERT_TRUE(ops.RecordValue(kLoad, Tyvo::LOAD_UPLOAD, e)); }
      if (what == "bits") { ASSERT_TRUE(ops.RecordTodoBits(Tyvo::TODO_FS_META, e)); }
      if (what == "ws bits") { ASSERT_TRUE(ops.RecordWsTodoBits(Tyvo::TODO_WS_BLOB, e)); }
      if (what == "id changes") {
        Tyvo::IdUpdate id;
        id.oldIndex = 100 + i;
        id.newIndex = 200 + i;
        ASSERT_TRUE(ops.RecordIdUpdate(id));
      }
    }
    const size_t before = Lines().size();
    ops.Commit(store_, fs_);
    std::vector<std::string> lines = Lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    // The lines between the rules.
    std::vector<std::string> data;
    for (const std::string& l : lines)
      if (l.rfind("|data| ", 0) == 0 && l.find("DATABASE") == std::string::npos) data.push_back(l);
    ASSERT_EQ(data.size(), c.perLine.size());
    for (size_t i = 0; i < data.size(); ++i) {
      EXPECT_EQ(data[i].rfind(i == 0 ? c.head : "|data| ", 0), 0u) << data[i];
      // The first line loses its whole label, the following ones just "|data| ", which is 7
      // characters; otherwise the bars of the prefix would be counted as ids.
      const std::string ids = data[i].substr(i == 0 ? std::string(c.head).size() : 7);
      // A mark that occurs once per item: WSIDs from Entry begin with W, and an id change has one
      // arrow between its old and new key.
      const std::string key = std::string(c.what) == "ws bits" ? "|W" : std::string(c.what) == "id changes" ? "=>" : "|";
      size_t n = 0;
      for (size_t at = ids.find(key); at != std::string::npos; at = ids.find(key, at + 1)) ++n;
      // Index and time are each set off by bars, so three ids show 5 bars or 6 with a leading one;
      // both come to 3.
      if (std::string(c.what) == "values" || std::string(c.what) == "bits") n = (n + 1) / 2;  // index|time
      EXPECT_EQ(n, c.perLine[i]) << data[i];
    }
  }
}

TEST_F(BatchTest, TheLinesOfOneListCarryTheLabelOnlyOnce) {
  DBXOps ops(engine_);
  ASSERT_TRUE(ops.RecordInsert(Entry(1, "one")));
  ASSERT_TRUE(ops.RecordInsert(Entry(2, "two")));
  const size_t before = Lines().size();
  ASSERT_EQ(ops.Commit(store_, fs_), S_FALSE);
  const std::vector<std::string> lines = LinesFrom(before, "|data| ");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("|data| INSERT    |", 0), 0u) << lines[0];
  // The label's ten characters become blanks, so the bars of continued lines stay in the same
  // column.
  EXPECT_EQ(lines[1].rfind("|data|           |", 0), 0u) << lines[1];
  const std::vector<std::string> all = Lines();
  EXPECT_EQ(all[before], std::string(162, '~') + " >>>");
}

TEST_F(BatchTest, RecordingARedStateTracesItAndKeepsTheIdForTheTree) {
  DBXOps ops(engine_);
  SEntry retrying = Entry(1, "one");
  retrying.red = Tyvo::RED_RETRYING;
  retrying.note = "locked";
  // With fsid 0 there is no FS id to record, so this entry must appear among the WS ids, with its
  // parent's index.
  SEntry blocking = Entry(0, "two");
  blocking.red = Tyvo::RED_BLOCKING;
  blocking.wsid = "W2";
  SEntry cleared = Entry(3, "three");
  const size_t before = Lines().size();
  ASSERT_TRUE(ops.RecordUpdate(retrying, SEntry::FLDNUM2SET(19)));
  ASSERT_TRUE(ops.RecordUpdateByParentWsid(blocking, SEntry::FLDNUM2SET(19)));
  // Field 19 is the red column. With red left at 0 the entry counts as cleared, and naming field
  // 23 as well does not hide that.
  ASSERT_TRUE(ops.RecordUpdate(cleared, SEntry::FLDNUM2SET(19) | SEntry::FLDNUM2SET(23)));
  // A set without field 19 leaves the red lists alone but still counts as a change.
  ASSERT_TRUE(ops.RecordUpdate(Entry(5, "five"), SEntry::FLDNUM2SET(4)));
  EXPECT_EQ(LinesFrom(before, "!!!! retrying ").size(), 1u);
  EXPECT_EQ(LinesFrom(before, "!!!! blocking ").size(), 1u);
  ASSERT_EQ(ops.red.redIndexes.GetCount(), 1u);
  EXPECT_EQ(ops.red.redIndexes[0], 1u);
  EXPECT_EQ(ops.red.redIds[0].createdAt, 10u);
  ASSERT_EQ(ops.red.redWsIds.GetCount(), 1u);
  EXPECT_STREQ(ops.red.redWsIds[0].wsid.GetStr(), "W2");
  EXPECT_EQ(ops.red.redWsIds[0].parentIndex, kRoot);
  ASSERT_EQ(ops.red.clearedIndexes.GetCount(), 1u);
  EXPECT_EQ(ops.red.clearedIndexes[0], 3u);
  EXPECT_EQ(ops.GetChangeCount(), 4u);
}

TEST_F(BatchTest, AnEntryRecordsItsCreatedIdAndTheIdOfItsPartner) {
  Put(5, kRoot, Tyvo::TYPE_DOCUMENT);
  SEntry old = Get(5);
  SEntry now = old;
  now.fsid = 55;
  now.fscreatedat = 550;
  // UpdateFsSyncId takes the new id from the partner, here 55/550, and the old one from the entry
  // itself. The partner is a plain pointer, so it must stay alive during the call.
  old.partner = &now;
  DBXOps ops(engine_);
  old.UpdateFsSyncId(ops);
  SEntry created = Entry(0, "new");
  created.fsid = 77;
  created.fscreatedat = 770;
  created.CreateFsSyncId(ops);
  ASSERT_EQ(ops.idCreates.GetCount(), 1u);
  EXPECT_STREQ(ops.idCreates[0].wsid.GetStr(), "W0");
  EXPECT_EQ(ops.idCreates[0].parentIndex, kRoot);
  EXPECT_EQ(ops.idCreates[0].index, 77u);
  EXPECT_EQ(ops.GetChangeCount(), 2u);
  ASSERT_EQ(ops.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Cli("SELECT fsid, fscreatedat FROM QRNEntry WHERE fsname='n5'"), "55|550\n");
}

TEST_F(BatchTest, TheDatabaseFailureLineNamesTheStoresTextWhenThereIsOne) {
  const size_t before = Lines().size();
  Tyvo::TraceDatabaseFailure(engine_, store_, "SELECT TODO");
  const std::vector<std::string> lines = LinesFrom(before, "|work| DB FAILED |");
  ASSERT_EQ(lines.size(), 1u);
  // The store has no failure to report here, so the line ends with the step and no further bar.
  EXPECT_EQ(lines[0], "|work| DB FAILED |SELECT TODO");
}

}  // namespace
