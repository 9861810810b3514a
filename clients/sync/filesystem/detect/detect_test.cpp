// The detection of both sides over a real folder on the work disk, a real store and the workspace in
// memory: the save patterns of editors, renames, type changes, pinning, and the server's changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/detect/paths.h"
#include "clients/sync/filesystem/lookup/relations.h"
#include "clients/sync/filesystem/subscription/subscription.h"
#include "clients/sync/filesystem/testing/memoryworkspace.h"
#include "clients/sync/filesystem/testing/startedengine.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::EntryList;
using Tyvo::SEntry;
using Tyvo::TextStore;

// Opening with trunc keeps an existing file's inode and replaces its content, so a test that wants
// a new inode has to write another name and rename it. The stream closes when the function
// returns, so the text is on disk before the caller lists the folder or reads an id.
void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

class DetectTest : public TyvoTest::StartedEngine {
 protected:
  // The items of a folder as its listing gives them, kept in the store with a WSID each ("W" and
  // the name) unless the name is in localOnly.
  void Store(const std::string& folder, const std::vector<std::string>& localOnly = {}) {
    // An ASSERT in a void helper ends the helper alone; the test goes on with whatever was stored
    // up to then.
    Tyvo::FsSyncId id;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(folder, id));
    SEntry self(id);
    EntryList children;
    bool skip = false;
    ASSERT_EQ(fs_->ListFolder(nullptr, folder.c_str(), self, children, skip), S_OK);
    for (SEntry& child : children) {
      // The WSID is made from the name at storing time: "doc.txt" becomes "Wdoc.txt". A later
      // rename on disk does not touch it, so tests find the row again under the old name's WSID.
      // Names in localOnly are inserted without any server side.
      if (std::find(localOnly.begin(), localOnly.end(), child.fsname.GetStr()) == localOnly.end()) {
        child.wsid = (std::string("W") + child.fsname.GetStr()).c_str();
        // Both sides start out with the same name and type, so the next comparison finds just the
        // change the test itself makes.
        child.wsname = child.fsname;
        child.wstype = child.fstype;
      }
      ASSERT_EQ(store_->Insert(child), S_OK);
    }
  }
  // A store row for the folder itself, under parent (0 for none).
  void StoreFolder(const std::string& folder, const std::string& wsid, uint64_t parent, uint64_t parentCreated) {
    Tyvo::FsSyncId id;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(folder, id));
    SEntry e(id);
    e.fstype = e.wstype = Tyvo::TYPE_FOLDER;
    e.fsname = e.wsname = Tyvo::PathTail(folder.c_str());
    e.fsidparent = parent;
    e.fsixparent = parentCreated;
    e.wsid = wsid.c_str();
    ASSERT_EQ(store_->Insert(e), S_OK);
  }
  // One walk step of the folder, committed; the step's result.
  HRESULT Step(const std::string& folder, char marker = '*') {
    TextStore queue;
    // A queue line is one marker character followed directly by the folder's path.
    queue.Append(AnsiStr(marker) + folder.c_str());
    Tyvo::DBXOps ops(engine_);
    const HRESULT hr = SEntry::CollectModificationsFS(nullptr, engine_, ops, store_, fs_, queue, nullptr, nullptr,
                                                      nullptr, todo_, move_);
    // A failed collection returns before the commit, so its batch is dropped. After a good one a
    // commit error wins; otherwise the collection's own code is returned, which is why callers
    // test with SUCCEEDED and not for S_OK.
    if (FAILED(hr)) return hr;
    const HRESULT committed = ops.Commit(store_, fs_);
    return FAILED(committed) ? committed : hr;
  }
  // The function returns a value, so it can't use ASSERT: a failed selection is recorded by EXPECT
  // and the caller still gets a vector. Callers therefore assert the size before they index it.
  // The entries are copied because the selection ends with this call.
  std::vector<SEntry> ByWsid(const char* wsid) {
    Tyvo::EntrySelection found;
    Tyvo::SelectByWsid(engine_, store_, wsid, found);
    EXPECT_EQ(found.result, S_OK);
    return std::vector<SEntry>(found.entries.begin(), found.entries.end());
  }
  // from is the line count taken before the action under test, so setup output stays out. The head
  // has to match with its padding: the log pads its tags to a fixed width, as in "fs gone    ".
  size_t Count(size_t from, const std::string& head) const { return LinesFrom(from, head).size(); }

  // Running totals over all steps and comparisons of one test; an expected value includes what
  // earlier calls added.
  int todo_ = 0;
  int move_ = 0;
};

// ---- save patterns and renames ----

TEST_F(DetectTest, ANewFileRenamedOverTheOldOneReplacesItAndTheRowKeepsItsWsid) {
  Write(root_ + "/doc.txt", "one");
  Store(root_);
  const size_t from = Lines().size();
  // The editor's save: a new file, renamed over the old one.
  Write(root_ + "/doc.txt.tmp", "second");
  // After this the path leads to the inode of the temporary file, while the stored row still holds
  // the id of the old one. The new id is read only now, to compare it with the row below.
  ASSERT_EQ(rename((root_ + "/doc.txt.tmp").c_str(), (root_ + "/doc.txt").c_str()), 0);
  Tyvo::FsSyncId now;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_ + "/doc.txt", now));

  ASSERT_TRUE(SUCCEEDED(Step(root_)));
  // One replace line, with no gone and no insert line, shows that the old row was taken over. A
  // removal with a fresh insert would have lost the WSID that ByWsid looks for.
  EXPECT_EQ(Count(from, "|work| replace > "), 1u);
  EXPECT_EQ(Count(from, "|work|fs gone    "), 0u);
  EXPECT_EQ(Count(from, "|work| insert >> "), 0u);
  const std::vector<SEntry> rows = ByWsid("Wdoc.txt");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].fsid, now.index);
  EXPECT_EQ(rows[0].fscreatedat, now.createdAt);
  // Six is the length of "second"; the row was stored with the three bytes of "one".
  EXPECT_EQ(rows[0].fsblobsize, 6);
  EXPECT_NE(rows[0].todo & Tyvo::TODO_FS_BLOB, 0u);
}

TEST_F(DetectTest, ARenameThatKeepsTheInodeSchedulesTheNameAndNoArrival) {
  Write(root_ + "/doc.txt", "one");
  Store(root_);
  const size_t from = Lines().size();
  // A rename inside the folder keeps inode and creation time, so the listed item still pairs with
  // its row and just the name differs.
  ASSERT_EQ(rename((root_ + "/doc.txt").c_str(), (root_ + "/renamed.txt").c_str()), 0);
  ASSERT_TRUE(SUCCEEDED(Step(root_)));
  EXPECT_EQ(Count(from, "|work|fs arrival "), 0u);
  EXPECT_EQ(Count(from, "|work|fs absence "), 0u);
  const std::vector<std::string> seen = LinesFrom(from, "|work| seen name ");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("{renamed.txt}|FS modification seen, WS NAME update scheduled"), std::string::npos) << seen[0];
  const std::vector<SEntry> rows = ByWsid("Wdoc.txt");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_STREQ(rows[0].fsname, "renamed.txt");
  // Compared for equality, not by mask: the name bit has to be the only one set. The counter rises
  // by one with it.
  EXPECT_EQ(rows[0].todo, static_cast<uint32_t>(Tyvo::TODO_FS_NAME));
  EXPECT_EQ(todo_, 1);
}

TEST_F(DetectTest, AnExtensionChangeMarksTheEntryGoneAndToBeRecreated) {
  Write(root_ + "/doc.txt", "one");
  Write(root_ + "/case.txt", "two");
  Store(root_);
  const size_t from = Lines().size();
  // "txt" and "PDF" differ even without regard to case, so this counts as a new type although the
  // inode is the same. The row stays under its WSID, with the recreate flag and the gone bit both
  // set.
  ASSERT_EQ(rename((root_ + "/doc.txt").c_str(), (root_ + "/doc.PDF").c_str()), 0);
  ASSERT_TRUE(SUCCEEDED(Step(root_)));
  EXPECT_EQ(Count(from, "|work|fs newtype "), 1u);
  EXPECT_EQ(Count(from, "|work| re-create "), 1u);
  const std::vector<SEntry> rows = ByWsid("Wdoc.txt");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].fsflags & Tyvo::FLAG_RECREATE, 0u);
  EXPECT_NE(rows[0].move & Tyvo::MOVE_FS_GONE, 0u);
  EXPECT_EQ(move_, 1);
  // The extension compares without case: a change of its case alone is a rename.
  const size_t again = Lines().size();
  ASSERT_EQ(rename((root_ + "/case.txt").c_str(), (root_ + "/case.TXT").c_str()), 0);
  ASSERT_TRUE(SUCCEEDED(Step(root_)));
  // (the recreated document stays a type mismatch until it is recreated)
  for (const std::string& line : LinesFrom(again, "|work|fs newtype "))
    EXPECT_EQ(line.find("{case."), std::string::npos) << line;
  // The second step walks the whole folder again, doc.PDF included, so the check looks for exactly
  // one name line and for case.TXT in it.
  const std::vector<std::string> renamed = LinesFrom(again, "|work| seen name ");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_NE(renamed[0].find("{case.TXT}"), std::string::npos) << renamed[0];
}

TEST_F(DetectTest, AWeakListedIdPairsAndADifferentCreationTimeIsAbsenceAndArrival) {
  Write(root_ + "/a.txt", "a");
  Write(root_ + "/b.txt", "b");
  Tyvo::FsSyncId folderId;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, folderId));
  SEntry folder(folderId);
  // The items exist only in these lists, with made-up ids under the real folder's id. Size and
  // type are the same for both sides, so pairing depends on index and creation time alone.
  auto item = [&](uint64_t index, uint64_t created, const char* name) {
    SEntry e;
    e.fsid = index;
    e.fscreatedat = created;
    e.fsname = name;
    e.fstype = Tyvo::TYPE_DOCUMENT;
    e.fsblobsize = 1;
    e.fsidparent = folderId.index;
    e.fsixparent = folderId.createdAt;
    return e;
  };
  EntryList stored;
  stored.Add(item(7, 1234, "a.txt"));
  stored.Add(item(8, 99, "b.txt"));
  EntryList listed;
  // Index 7 is listed with creation time 0, which is accepted against the stored 1234. Index 8 has
  // 1234 against 99: both are known and differ, so it is another file that reuses the index,
  // giving one absence and one arrival, both named b.txt.
  listed.Add(item(7, 0, "a.txt"));
  listed.Add(item(8, 1234, "b.txt"));
  const size_t from = Lines().size();
  Tyvo::DBXOps ops(engine_);
  // This overload gets the stored and the listed items from the caller instead of a queue. The
  // batch is not committed; the log lines are the result that is checked.
  ASSERT_TRUE(SUCCEEDED(SEntry::CollectModificationsFS(nullptr, engine_, ops, store_, fs_, root_.c_str(), folder, stored,
                                                       listed, nullptr, nullptr, nullptr, todo_, move_)));
  const std::vector<std::string> absences = LinesFrom(from, "|work|fs absence ");
  ASSERT_EQ(absences.size(), 1u);
  EXPECT_NE(absences[0].find("{b.txt}"), std::string::npos);
  const std::vector<std::string> arrivals = LinesFrom(from, "|work|fs arrival ");
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_NE(arrivals[0].find("{b.txt}"), std::string::npos);
  // The paired one changed nothing.
  EXPECT_EQ(Count(from, "|work| known     "), 0u);
}

TEST_F(DetectTest, EachListedItemPairsWithTheFirstMatchingRowInTheRowsOrderWhateverTheOrderOfEither) {
  Tyvo::FsSyncId folderId;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, folderId));
  SEntry folder(folderId);
  auto item = [&](uint64_t index, uint64_t created, const std::string& name) {
    SEntry e;
    e.fsid = index;
    e.fscreatedat = created;
    e.fsname = name.c_str();
    e.fstype = Tyvo::TYPE_DOCUMENT;
    e.fsblobsize = 1;
    e.fsidparent = folderId.index;
    e.fsixparent = folderId.createdAt;
    return e;
  };
  // 44 rows meet 42 listed items: the forty numbered ones, index 7 and index 9. Each listed item
  // takes one row, so two rows are left over and nothing arrives.
  EntryList stored;
  EntryList listed;
  // Rows of index 7: the first does not match the listed creation time, the second does, the third
  // would as well but comes too late.
  stored.Add(item(9, 500, "c.txt"));
  stored.Add(item(7, 77, "x.txt"));
  stored.Add(item(7, 1234, "a.txt"));
  stored.Add(item(7, 0, "late.txt"));
  // Forty rows stored in descending order, listed in ascending order.
  for (uint64_t i = 140; i > 100; --i) stored.Add(item(i, i * 10, "n" + std::to_string(i)));
  for (uint64_t i = 101; i <= 140; ++i) listed.Add(item(i, i * 10, "n" + std::to_string(i)));
  listed.Add(item(7, 1234, "a.txt"));
  // The listed time 0 pairs with the stored 500, the weak match seen from the listing's side.
  listed.Add(item(9, 0, "c.txt"));
  const size_t from = Lines().size();
  Tyvo::DBXOps ops(engine_);
  ASSERT_TRUE(SUCCEEDED(SEntry::CollectModificationsFS(nullptr, engine_, ops, store_, fs_, root_.c_str(), folder, stored,
                                                       listed, nullptr, nullptr, nullptr, todo_, move_)));
  const std::vector<std::string> absences = LinesFrom(from, "|work|fs absence ");
  ASSERT_EQ(absences.size(), 2u);
  // Both leftovers have index 7: x.txt because 77 is not 1234, late.txt because a.txt, earlier in
  // the list, had already taken the item. They are reported in the order of the rows.
  EXPECT_NE(absences[0].find("{x.txt}"), std::string::npos) << absences[0];
  EXPECT_NE(absences[1].find("{late.txt}"), std::string::npos) << absences[1];
  EXPECT_TRUE(LinesFrom(from, "|work|fs arrival ").empty());
  EXPECT_EQ(Count(from, "|work| known     "), 0u);
  // Pairing links must not outlive the comparison: a partner left set would point into the other
  // list.
  for (const SEntry& e : stored) EXPECT_EQ(e.partner, nullptr);
}

TEST_F(DetectTest, AReadOnlyChangeAloneSetsNoToDoBit) {
  Write(root_ + "/doc.txt", "one");
  Write(root_ + "/local.txt", "two");
  // local.txt is stored without a WSID, so the same chmod is tried on a row with a server side and
  // on one without.
  Store(root_, {"local.txt"});
  const size_t from = Lines().size();
  ASSERT_EQ(chmod((root_ + "/doc.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod((root_ + "/local.txt").c_str(), 0444), 0);
  ASSERT_TRUE(SUCCEEDED(Step(root_)));
  const std::vector<std::string> seen = LinesFrom(from, "|work| seen flag ");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[0].find("FS modification seen (no WS PERM update)"), std::string::npos) << seen[0];
  EXPECT_NE(seen[1].find("FS PERM change will be recorded"), std::string::npos) << seen[1];
  // The flag must reach both rows while the to-do bits stay empty, so the change is remembered and
  // schedules no work.
  for (const char* name : {"doc.txt", "local.txt"}) {
    Tyvo::FsSyncId id;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_ + "/" + name, id));
    const SEntry row = Get(id.index);
    EXPECT_EQ(row.todo, 0u) << name;
    EXPECT_TRUE(row.IsReadonlyFS()) << name;
  }
  EXPECT_EQ(todo_, 0);
}

// The columns are the tracker value followed by the expected line counts. With tracker 3 the
// absent file is not found, is marked gone and its row is swapped (0, 1, 1); with tracker 0 it is
// found at its new place and neither happens (1, 0, 0).
TEST_F(DetectTest, AMoveBetweenFoldersIsASwapUnderATrackedRootAndAMoveUnderAnUntrackedOne) {
  struct Case {
    unsigned tracker;
    size_t found, gone, swaps;
  } cases[] = {{3, 0, 1, 1}, {0, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tracker);
    // The tracker value is part of the folder and file names, so "Wdoc3.txt" and "Wdoc0.txt" are
    // separate rows and the second case does not meet the leftovers of the first.
    const std::string a = root_ + "/a" + std::to_string(c.tracker);
    const std::string b = root_ + "/b" + std::to_string(c.tracker);
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    const std::string name = "doc" + std::to_string(c.tracker) + ".txt";
    Write(a + "/" + name, "one");
    // Only the source folder is stored; the target folder b has no rows when its step runs.
    Store(a);
    context_->Tracker = c.tracker;
    AnsiStr error;
    uint32_t flags = 0;
    // The engine is started again with the changed context, and the next check makes sure that the
    // mode really switched before the file is moved.
    ASSERT_TRUE(SUCCEEDED(engine_->Start(nullptr, error, *context_, flags)));
    ASSERT_EQ(engine_->IsUntracked(), c.tracker == 0);
    ASSERT_EQ(rename((a + "/" + name).c_str(), (b + "/" + name).c_str()), 0);
    const size_t from = Lines().size();
    // The order matters: the step on a reports the absence while the file already lies in b, and
    // the step on b then meets it as an arrival that was seen before.
    ASSERT_TRUE(SUCCEEDED(Step(a)));
    ASSERT_TRUE(SUCCEEDED(Step(b)));
    EXPECT_EQ(Count(from, "|work|fs absence "), 1u);
    EXPECT_EQ(Count(from, "|work|           has been found at <" + b + "/" + name + ">"), c.found);
    EXPECT_EQ(Count(from, "|work|fs gone    "), c.gone);
    EXPECT_EQ(Count(from, "|work|fs arrival "), 1u);
    EXPECT_EQ(Count(from, "|work|           previously seen at "), 1u);
    EXPECT_EQ(Count(from, "|work| remove << "), c.swaps);
    Tyvo::FsSyncId bId;
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(b, bId));
    const std::vector<SEntry> rows = ByWsid(("W" + name).c_str());
    if (c.tracker != 0) {
      // The old row lost its local side; the new item came in as a row of its own.
      ASSERT_EQ(rows.size(), 1u);
      // The row keeps its WSID but its local id is cleared to 0, so the server side remains with
      // the gone bit set.
      EXPECT_EQ(rows[0].fsid, 0u);
      EXPECT_NE(rows[0].move & Tyvo::MOVE_FS_GONE, 0u);
    } else {
      // Moved here: the row points at its new folder and waits for the move.
      ASSERT_EQ(rows.size(), 1u);
      // The same gone bit has another meaning here, as the row also names a target folder, b.
      // Equality shows that no other move bit came along.
      EXPECT_EQ(rows[0].fsidtarget, bId.index);
      EXPECT_EQ(rows[0].move, static_cast<uint32_t>(Tyvo::MOVE_FS_GONE));
    }
    // A folder's absence is looked up by id only without a tracker.
    EXPECT_EQ(fs_->Count("FindDocumentById") != 0, c.tracker == 0);
  }
}

// ---- pinning ----

TEST_F(DetectTest, PinnedUnderUnpinnedIsAnInclusionTheReverseAnExclusionAndNoParentOnlyTopLevel) {
  // root (pinned) / excl (unfirm) / {incl (pinned), top (pinned, its row without parent)}
  const std::string excl = root_ + "/excl";
  ASSERT_EQ(mkdir(excl.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((excl + "/incl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((excl + "/top").c_str(), 0755), 0);
  ASSERT_TRUE(TyvoTest::FolderStore::WritePinning(root_, "pinned"));
  ASSERT_TRUE(TyvoTest::FolderStore::WritePinning(excl + "/incl", "pinned"));
  ASSERT_TRUE(TyvoTest::FolderStore::WritePinning(excl + "/top", "pinned"));
  Tyvo::FsSyncId rootId, exclId;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, rootId));
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(excl, exclId));
  // excl is stored under the root's id and incl under that of excl. top lies in excl on disk too,
  // but its row says parent 0, and it is the row that makes it top level. No pinning is written
  // for excl itself.
  StoreFolder(excl, "WE", rootId.index, rootId.createdAt);
  StoreFolder(excl + "/incl", "WI", exclId.index, exclId.createdAt);
  StoreFolder(excl + "/top", "WT", 0, 0);

  const size_t from = Lines().size();
  TextStore queue, inclusions, exclusions;
  bool seen = false;
  queue.Append(AnsiStr('*') + root_.c_str());
  Tyvo::DBXOps ops(engine_);
  // The walk takes one queue entry per call and goes down through folders it adds itself. The
  // limit of ten ends a walk that never runs dry, and the check for an empty queue afterwards
  // tells that apart from a finished one.
  for (unsigned steps = 0; !queue.IsEmpty() && steps < 10; ++steps)
    ASSERT_TRUE(SUCCEEDED(SEntry::CollectModificationsFS(nullptr, engine_, ops, store_, fs_, queue, &inclusions,
                                                         &exclusions, &seen, todo_, move_)));
  EXPECT_TRUE(queue.IsEmpty());
  const std::vector<std::string> pins = LinesFrom(from, "|PINS|");
  std::vector<std::string> expected = {
      "|PINS|(exclusion)" + std::string(Get(exclId.index).GetNameLogStr().GetStr()),
      "|PINS|           FS UI state registered as exclusion",
  };
  Tyvo::FsSyncId inclId, topId;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(excl + "/incl", inclId));
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(excl + "/top", topId));
  expected.push_back("|PINS|(inclusion)" + std::string(Get(inclId.index).GetNameLogStr().GetStr()));
  expected.push_back("|PINS|           FS UI state registered as inclusion");
  expected.push_back("|PINS|(inclusion)" + std::string(Get(topId.index).GetNameLogStr().GetStr()));
  expected.push_back("|PINS|           top level");
  // The whole list is compared, so the order of the walk counts as well: excl comes before its two
  // children, and incl before top.
  EXPECT_EQ(pins, expected);
  // The lists hold WSIDs and are indexed from 1. top was logged as an inclusion but is not in the
  // list, so the count stays at one.
  ASSERT_EQ(inclusions.GetCount(), 1u);
  EXPECT_STREQ(inclusions.GetValue(1), "WI");
  ASSERT_EQ(exclusions.GetCount(), 1u);
  EXPECT_STREQ(exclusions.GetValue(1), "WE");
  EXPECT_FALSE(seen);
}

TEST_F(DetectTest, AFolderNeverSeenAndAStoreThatFailsAreSaidAsSuch) {
  const std::string dir = root_ + "/new";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  Tyvo::FsSyncId id;
  ASSERT_TRUE(TyvoTest::FolderStore::ReadId(dir, id));
  TextStore inclusions, exclusions;
  bool seen = false;
  const size_t from = Lines().size();
  // The folder exists on disk but has no row, so there is no WSID to register: the call succeeds
  // with a single log line and leaves the list empty.
  EXPECT_EQ(SEntry::CollectPinningFS(nullptr, engine_, store_, id, true, false, inclusions, exclusions, seen), S_OK);
  EXPECT_EQ(LinesFrom(from, "|PINS|"), std::vector<std::string>{"|PINS|(inclusion)seen for the first time"});
  EXPECT_EQ(inclusions.GetCount(), 0u);
  // Without a store the selection fails: said, and answered.
  const size_t failing = Lines().size();
  // The error has to reach the caller as well as the log, and the exclusions list must stay as it
  // was.
  EXPECT_EQ(SEntry::CollectPinningFS(nullptr, engine_, nullptr, id, false, true, inclusions, exclusions, seen),
            E_POINTER);
  EXPECT_EQ(LinesFrom(failing, "|data| operation failed").size(), 1u);
  EXPECT_EQ(exclusions.GetCount(), 0u);
}

// ---- the workspace side ----

class DetectWsTest : public DetectTest {
 protected:
  void SetUp() override {
    // The base comes first, since the root folder read below is set up there.
    DetectTest::SetUp();
    ws_ = new TyvoTest::MemoryWorkspace(Path("tmp"));
    ASSERT_TRUE(TyvoTest::FolderStore::ReadId(root_, rootId_));
    // The parent is built in memory with both sides and is not inserted into the store; a test may
    // replace it before it compares.
    parent_ = SEntry(rootId_);
    parent_.fstype = parent_.wstype = Tyvo::TYPE_FOLDER;
    parent_.wsid = "WR";
  }
  void TearDown() override {
    // The fixture holds its own reference to the workspace and gives it up before the base is torn
    // down.
    ws_->Release();
    DetectTest::TearDown();
  }
  // A row under the root with both sides.
  SEntry Row(uint64_t fsid, const char* wsid, const char* name, uint32_t type = Tyvo::TYPE_DOCUMENT) {
    SEntry e;
    e.fsid = fsid;
    // The creation time is ten times the index, so a row below another must carry the matching
    // pair: a child of 600 has fsixparent 6000.
    e.fscreatedat = fsid * 10;
    e.fsidparent = rootId_.index;
    e.fsixparent = rootId_.createdAt;
    e.fstype = e.wstype = type;
    e.fsname = e.wsname = name;
    e.wsid = wsid;
    return e;
  }
  // Only the server side is filled in; the local id stays at its default, as a listing from the
  // server knows none.
  SEntry Listed(const char* wsid, const char* name, uint32_t type = Tyvo::TYPE_DOCUMENT) {
    SEntry e;
    e.wsid = wsid;
    e.wsname = name;
    e.wstype = type;
    return e;
  }
  // The comparison of the stored children of the root with the listing, committed.
  void Compare(const std::vector<SEntry>& listing) {
    Tyvo::EntrySelection stored;
    // The rows are read from the store again on every call, so a second Compare works on what the
    // first one committed.
    Tyvo::SelectChildrenFS(engine_, store_, rootId_, stored);
    ASSERT_EQ(stored.result, S_OK);
    EntryList listed;
    for (const SEntry& e : listing) listed.Add(e);
    Tyvo::DBXOps ops(engine_);
    ASSERT_EQ(SEntry::CollectModificationsWS(nullptr, engine_, ops, store_, parent_, stored.entries, listed, todo_,
                                             move_),
              S_OK);
    // Taken from the batch before it is committed: the number of rows this comparison wants to
    // add.
    inserts_ = ops.inserts.GetCount();
    ASSERT_TRUE(SUCCEEDED(ops.Commit(store_, fs_)));
  }

  TyvoTest::MemoryWorkspace* ws_ = nullptr;
  Tyvo::FsSyncId rootId_;
  SEntry parent_;
  unsigned inserts_ = 0;
};

TEST_F(DetectWsTest, AServerRenameMergesTheNameOnceAndASecondComparisonOnlyRecordsIt) {
  ASSERT_EQ(store_->Insert(Row(501, "W1", "a.txt")), S_OK);
  const size_t from = Lines().size();
  Compare({Listed("W1", "b.txt")});
  EXPECT_EQ(Count(from, "|work| seen name "), 1u);
  EXPECT_EQ(Get(501).todo, static_cast<uint32_t>(Tyvo::TODO_WS_NAME));
  EXPECT_STREQ(Get(501).wsname, "b.txt");
  EXPECT_EQ(todo_, 1);
  // The name bit is already set from the first comparison, so the newer name is stored but the
  // counter stays at 1. Counting again would leave one entry counted as two pieces of work.
  Compare({Listed("W1", "c.txt")});
  EXPECT_EQ(Get(501).todo, static_cast<uint32_t>(Tyvo::TODO_WS_NAME));
  EXPECT_STREQ(Get(501).wsname, "c.txt");
  EXPECT_EQ(todo_, 1);
}

TEST_F(DetectWsTest, ADocumentReplacedByAFolderIsANewTypeGoneOnTheServerAndToBeRecreated) {
  ASSERT_EQ(store_->Insert(Row(502, "W2", "x")), S_OK);
  const size_t from = Lines().size();
  // The WSID and the name are the same and only the type differs. The server side of the document
  // counts as gone, and the recreate flag keeps the entry from being a plain deletion.
  Compare({Listed("W2", "x", Tyvo::TYPE_FOLDER)});
  EXPECT_EQ(Count(from, "|work|ws newtype "), 1u);
  EXPECT_EQ(Count(from, "|work| re-create "), 1u);
  const SEntry row = Get(502);
  EXPECT_NE(row.move & Tyvo::MOVE_WS_GONE, 0u);
  EXPECT_NE(row.fsflags & Tyvo::FLAG_RECREATE, 0u);
  EXPECT_EQ(move_, 1);
}

TEST_F(DetectWsTest, AServerFolderUnderItsOwnDescendantIsRecursiveAndNeitherInsertedNorSubscribed) {
  // The root's server folder WR lies below WF locally: WF shows up in the root's listing.
  ASSERT_EQ(store_->Insert(Row(600, "WF", "f", Tyvo::TYPE_FOLDER)), S_OK);
  // The loop is built from two rows: WF is stored as 600, and WR as 601 below it. The listing of
  // WR then contains WF, so going down would lead from WR to WF and back to WR.
  SEntry below = Row(601, "WR", "r", Tyvo::TYPE_FOLDER);
  below.fsidparent = 600;
  below.fsixparent = 6000;
  ASSERT_EQ(store_->Insert(below), S_OK);
  parent_ = below;
  const size_t from = Lines().size();
  // The stored list is left empty, so WF would look like a new child; only its place above the
  // parent in the store keeps it out of the batch.
  Tyvo::EntrySelection stored;
  EntryList listed;
  listed.Add(Listed("WF", "f", Tyvo::TYPE_FOLDER));
  Tyvo::DBXOps ops(engine_);
  ASSERT_EQ(SEntry::CollectModificationsWS(nullptr, engine_, ops, store_, parent_, stored.entries, listed, todo_, move_),
            S_OK);
  EXPECT_EQ(Count(from, "|work| recursive "), 1u);
  EXPECT_EQ(ops.inserts.GetCount(), 0u);
  EXPECT_EQ(ops.GetChangeCount(), 0u);
}

TEST_F(DetectWsTest, AnUnknownObjectIsInsertedAndSubscribedAKnownOneElsewhereGetsWlocaUnlessBusy) {
  // The subscription is current, so an added object shows in the next update.
  ws_->ScriptReferenceTime(1000);
  Tyvo::AllModifiedObjects out;
  ASSERT_EQ(engine_->EvaluateChanges(ws_, out), S_OK);
  // 701 is idle and gets the location bit. The other three are busy, with a download, with a local
  // side that is gone and as the source of a server move, and must be left unmarked.
  struct Other {
    uint64_t fsid;
    uint32_t load, move;
    bool marked;
  } others[] = {{701, 0, 0, true},
                {702, Tyvo::LOAD_DOWNLOAD, 0, false},
                {703, 0, Tyvo::MOVE_FS_GONE, false},
                {704, 0, Tyvo::MOVE_WS_SOURCE, false}};
  // The same object WK at four other places; here it is listed without a local side yet.
  for (const Other& o : others) {
    SEntry e = Row(o.fsid, "WK", "k.txt");
    // Parents 9701 to 9704 are not the root, so these rows are not among the stored children and
    // WK counts as an arrival here.
    e.fsidparent = 9000 + o.fsid;
    e.load = o.load;
    e.move = o.move;
    ASSERT_EQ(store_->Insert(e), S_OK);
  }
  const size_t from = Lines().size();
  Compare({Listed("WN", "new.txt"), Listed("WK", "k.txt")});
  // WN and WK both arrive and both get a row under the root; being known elsewhere does not spare
  // WK its own row.
  EXPECT_EQ(Count(from, "|work|ws arrival "), 2u);
  EXPECT_EQ(inserts_, 2u);
  for (const Other& o : others) EXPECT_EQ((Get(o.fsid).todo & Tyvo::TODO_WS_LOCATION) != 0, o.marked) << o.fsid;
  ASSERT_EQ(ByWsid("WN").size(), 1u);
  EXPECT_EQ(ByWsid("WN")[0].fsidparent, rootId_.index);
  EXPECT_FALSE(ByWsid("WN")[0].HasFSSide());
  // Only the unknown one went to the subscription.
  ASSERT_EQ(engine_->EvaluateChanges(ws_, out), S_OK);
  const std::vector<std::string> requests = ws_->Requests();
  // The closing bracket is part of the search: the request must add WN alone, and a list that also
  // held WK would not match.
  EXPECT_NE(requests.end(), std::find_if(requests.begin(), requests.end(), [](const std::string& r) {
              return r.find("\"add\":[\"WN\"]") != std::string::npos;
            }));
}

TEST_F(DetectWsTest, UnseeClearsTheFolderAndItsStoredDescendantsWithALocalSide) {
  // The tree is 800 with 801, 802 and a server-only item below it, and 803 below 802. Four rows
  // have a local side, the folder itself included, which gives the four expected log lines.
  ASSERT_EQ(store_->Insert(Row(800, "WD", "d", Tyvo::TYPE_FOLDER)), S_OK);
  SEntry child = Row(801, "WC", "c.txt");
  child.fsidparent = 800;
  child.fsixparent = 8000;
  ASSERT_EQ(store_->Insert(child), S_OK);
  SEntry deeper = Row(802, "WS", "s", Tyvo::TYPE_FOLDER);
  deeper.fsidparent = 800;
  deeper.fsixparent = 8000;
  ASSERT_EQ(store_->Insert(deeper), S_OK);
  SEntry deepest = Row(803, "WX", "x.txt");
  deepest.fsidparent = 802;
  deepest.fsixparent = 8020;
  ASSERT_EQ(store_->Insert(deepest), S_OK);
  // With local id 0 this row consists of its server side only. Clearing that would leave nothing
  // of it, so it has to survive.
  SEntry serverOnly = Row(0, "WO", "o.txt");
  serverOnly.fsidparent = 800;
  serverOnly.fsixparent = 8000;
  ASSERT_EQ(store_->Insert(serverOnly), S_OK);

  SEntry folder = Get(800);
  Tyvo::DBXOps ops(engine_);
  const size_t from = Lines().size();
  ASSERT_EQ(folder.UnseeWS(engine_, ops, store_), S_OK);
  ASSERT_TRUE(SUCCEEDED(ops.Commit(store_, fs_)));
  EXPECT_EQ(Count(from, "|work| un-see ws "), 4u);
  for (uint64_t fsid : {800u, 801u, 802u, 803u}) EXPECT_FALSE(Get(fsid).HasWSSide()) << fsid;
  EXPECT_EQ(ByWsid("WO").size(), 1u);
}

TEST_F(DetectWsTest, UnseeEndsOnAStoreWhoseFoldersAreEachOthersParents) {
  // 850 names 851 as its parent and 851 names 850, so a descent that did not remember where it had
  // been would never return. Both must still lose their server side.
  SEntry a = Row(850, "WA", "a", Tyvo::TYPE_FOLDER);
  a.fsidparent = 851;
  a.fsixparent = 8510;
  SEntry b = Row(851, "WB", "b", Tyvo::TYPE_FOLDER);
  b.fsidparent = 850;
  b.fsixparent = 8500;
  ASSERT_EQ(store_->Insert(a), S_OK);
  ASSERT_EQ(store_->Insert(b), S_OK);
  SEntry folder = Get(850);
  Tyvo::DBXOps ops(engine_);
  ASSERT_EQ(folder.UnseeWS(engine_, ops, store_), S_OK);
  ASSERT_TRUE(SUCCEEDED(ops.Commit(store_, fs_)));
  EXPECT_FALSE(Get(850).HasWSSide());
  EXPECT_FALSE(Get(851).HasWSSide());
}

TEST_F(DetectWsTest, ReadOnlyOnTheServerSchedulesWpermOnlyWithALocalSide) {
  ASSERT_EQ(store_->Insert(Row(901, "WP", "p.txt")), S_OK);
  SEntry other = Listed("WP", "p.txt");
  // This flag without the read-only flag is no permission change, so no bit is set. The second
  // listing adds read-only: now the permission bit is set and both flags are stored.
  other.wsflags = Tyvo::FLAG_VORNHOLD;
  Compare({other});
  EXPECT_EQ(Get(901).todo, 0u);
  SEntry readonly = Listed("WP", "p.txt");
  readonly.wsflags = Tyvo::FLAG_VORNHOLD | Tyvo::FLAG_READONLY;
  Compare({readonly});
  EXPECT_EQ(Get(901).todo, static_cast<uint32_t>(Tyvo::TODO_WS_PERM));
  EXPECT_EQ(Get(901).wsflags, static_cast<uint32_t>(Tyvo::FLAG_VORNHOLD | Tyvo::FLAG_READONLY));
}

// ---- paths ----

TEST(DetectPaths, AHostRootKeepsItsSlashesAndOtherPathsJoinWithBackslashes) {
  struct Case {
    const char* folder;
    const char* relative;
    const char* joined;
  } cases[] = {
      {"/tmp/root", "sub\\a.txt", "/tmp/root/sub/a.txt"},
      {"/tmp/root/", "a", "/tmp/root/a"},
      {"C:\\Sync\\root", "sub\\a.txt", "C:\\Sync\\root\\sub\\a.txt"},
      {"C:\\Sync/mixed", "a/b", "C:\\Sync/mixed\\a\\b"},
  };
  for (const Case& c : cases) EXPECT_STREQ(Tyvo::JoinPath(c.folder, c.relative), c.joined) << c.folder;
  // PathTail splits at either kind of separator and returns a path without one whole.
  EXPECT_STREQ(Tyvo::PathTail("C:\\a\\b.txt"), "b.txt");
  EXPECT_STREQ(Tyvo::PathParent("/tmp/root/sub"), "/tmp/root");
  EXPECT_STREQ(Tyvo::PathTail("plain"), "plain");
}

}  // namespace
