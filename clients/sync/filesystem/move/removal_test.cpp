// The removal of local items over the real store and the real folder: changed content is kept or
// rescued, pending work keeps an item, a vanished item is only dropped, and large folders go in
// batches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/move/moves.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "plat/clock.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

// Runs RemoveFolderContent, RemoveLocalItem and TouchAmbiguousParents against the fixture's store,
// folder and log, and checks the returned flags, the disk, the rows and the log lines against each
// other. RemoveContent empties a folder, while RemoveFromRoot removes one item of the root folder
// and commits the batch itself, as the removal of a subfolder does. The manual clock is installed
// before the fixture is set up and removed after it is torn down, so the fixture's worker runs on
// it throughout.
class RemovalTest : public TyvoTest::WorkerFixture {
 protected:
  void SetUp() override {
    // The batches of a folder's removal also close after 249 ms: the clock stands still here.
    QivPlat::ManualClock::Install();
    WorkerFixture::SetUp();
  }
  void TearDown() override {
    WorkerFixture::TearDown();
    QivPlat::ManualClock::Uninstall();
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // A missing row is no error for the store: the query gives S_OK with an empty list, so only the
  // count tells.
  bool RowExists(uint64_t fsid) {
    Tyvo::EntryList found;
    EXPECT_EQ(store_->SelectByField(&fsid, nullptr, 1, 1, found), S_OK);
    return found.GetCount() != 0;
  }
  std::string Log(const SEntry& e) const { return e.GetNameLogStr().GetStr(); }
  // Makes both sides of the folder, the pinned row in the store and the object on the server under
  // the same wsid.
  SEntry PinnedFolder(const std::string& name, const std::string& wsid) {
    SEntry folder = Folder(name, wsid);
    folder.fsflags = Tyvo::FLAG_PINNED;
    Store(folder);
    ws_->Put(wsid, "W1", name, Tyvo::TYPE_FOLDER);
    return folder;
  }
  // Clears both flags first, since RemoveFolderContent only raises them and a value left from an
  // earlier call would look like a result. No item counts as cancelled here.
  HRESULT RemoveContent(const SEntry& folder, bool rescue, bool& kept, bool& notAll) {
    kept = notAll = false;
    const Tyvo::FsIdVector cancelled;
    return Tyvo::RemoveFolderContent(*worker_, stores_, nullptr, cancelled, (root_ + "/" + folder.fsname.GetStr()).c_str(),
                                     folder, rescue, kept, notAll);
  }
  // The item of the root folder goes, in a batch of its own that is committed.
  HRESULT RemoveFromRoot(SEntry& item, bool rescue, bool& kept, bool& forgotten) {
    kept = forgotten = false;
    Tyvo::DBXOps batch(engine_);
    Tyvo::StepCounters counters;
    const Tyvo::FsIdVector cancelled;
    // The root's own row serves as parent, read afresh so that it shows what the store holds now.
    const SEntry root = Row(rootId_.index);
    HRESULT hr = Tyvo::RemoveLocalItem(*worker_, stores_, nullptr, batch, cancelled, root_.c_str(), root, item, false,
                                       rescue, kept, forgotten, counters);
    if (SUCCEEDED(hr)) hr = batch.Commit(stores_.db, stores_.fs);
    counters.Flush(*worker_);
    return hr;
  }
};

// Three steps over one changed document: emptying the folder without rescue, removing the folder
// without rescue, and removing it with rescue. The longer text on disk no longer fits the row,
// which is how the store finds the document changed.
TEST_F(RemovalTest, AChangedDocumentKeepsItsFolderWithoutRescueAndGoesToTheRescueFolderWithIt) {
  SEntry folder = PinnedFolder("f", "WF");
  SEntry doc = Document("a.txt", "WA", 0, "f");
  Put(root_ + "/f/a.txt", "changed locally after the last look, so longer");
  bool kept = false;
  bool notAll = false;
  ASSERT_TRUE(SUCCEEDED(RemoveContent(folder, false, kept, notAll)));
  EXPECT_TRUE(HasLine(Log(doc) + " dirty, not removed, no rescue flag"));
  EXPECT_TRUE(kept);
  EXPECT_TRUE(notAll);
  EXPECT_TRUE(Exists(root_ + "/f/a.txt"));
  EXPECT_TRUE(RowExists(doc.fsid));

  // The folder as an item: with something left inside it stays as it is.
  bool forgotten = false;
  // The row is read again before each attempt, because RemoveLocalItem changes the entry it is
  // given.
  SEntry item = Row(folder.fsid);
  ASSERT_TRUE(SUCCEEDED(RemoveFromRoot(item, false, kept, forgotten)));
  EXPECT_FALSE(forgotten);
  EXPECT_TRUE(Exists(root_ + "/f"));
  EXPECT_TRUE(RowExists(folder.fsid));

  item = Row(folder.fsid);
  ASSERT_TRUE(SUCCEEDED(RemoveFromRoot(item, true, kept, forgotten)));
  EXPECT_TRUE(forgotten);
  // kept comes from the document inside, forgotten speaks of the folder: the content lives on in
  // the rescue folder while both rows are gone.
  EXPECT_TRUE(kept);
  EXPECT_TRUE(Exists(Path("rescue") + "/a.txt"));
  EXPECT_FALSE(RowExists(doc.fsid));
  EXPECT_FALSE(Exists(root_ + "/f"));
  EXPECT_FALSE(RowExists(folder.fsid));
}

TEST_F(RemovalTest, APendingUploadOrLocalChangeKeepsTheDocumentOrRescuesIt) {
  struct Case {
    uint32_t load;
    uint32_t todo;
    bool rescue;
  };
  // One bit is set per case, which shows that each is enough alone. Cases 0 and 2 keep the
  // document, 1 and 3 rescue it.
  const Case cases[] = {{Tyvo::LOAD_UPLOAD, 0, false}, {Tyvo::LOAD_UPLOAD, 0, true}, {0, Tyvo::TODO_FS_BLOB, false},
                        {0, Tyvo::TODO_FS_NAME, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string name = "f" + std::to_string(n);
    const std::string doc = "d" + std::to_string(n) + ".txt";
    SEntry folder = PinnedFolder(name, "WF" + std::to_string(n));
    SEntry e = Document(doc, "WD" + std::to_string(n), c.load, name);
    e.todo = c.todo;
    Store(e);
    bool kept = false;
    bool notAll = false;
    ASSERT_TRUE(SUCCEEDED(RemoveContent(folder, c.rescue, kept, notAll)));
    EXPECT_TRUE(HasLine(Log(e) + " must not be removed (has pending work)"));
    // True in all four cases: rescued content counts as kept just like content left in place. The
    // checks below turn on rescue.
    EXPECT_TRUE(kept);
    EXPECT_EQ(notAll, !c.rescue);
    EXPECT_EQ(Exists(root_ + "/" + name + "/" + doc), !c.rescue);
    EXPECT_EQ(Exists(Path("rescue") + "/" + doc), c.rescue);
    EXPECT_EQ(RowExists(e.fsid), !c.rescue);
    ++n;
  }
}

// The file goes behind the store's back. The store reports it missing, so its row is dropped
// without a result line and neither flag is raised, which leaves the folder free to go.
TEST_F(RemovalTest, AVanishedDocumentIsDroppedWithoutALineAndTheFolderCanGo) {
  SEntry folder = PinnedFolder("f", "WF");
  SEntry doc = Document("gone.txt", "WG", 0, "f");
  ASSERT_EQ(unlink((root_ + "/f/gone.txt").c_str()), 0);
  bool kept = false;
  bool notAll = false;
  ASSERT_TRUE(SUCCEEDED(RemoveContent(folder, false, kept, notAll)));
  EXPECT_FALSE(kept);
  EXPECT_FALSE(notAll);
  EXPECT_FALSE(RowExists(doc.fsid));
  EXPECT_FALSE(HasLine("|work|           " + Log(doc)));
  EXPECT_EQ(CountCalls(*fs_, "NoteDropped "), 1u);
}

// The injected failure ends in the row, not in the result: the call succeeds, and the red value
// and the note given to FailNext are read back from the store. Both flags are raised because the
// file is still there.
TEST_F(RemovalTest, AFailingRemovalMakesTheDocumentRedAndKeepsItsRow) {
  SEntry folder = PinnedFolder("f", "WF");
  SEntry doc = Document("a.txt", "WA", 0, "f");
  fs_->FailNext("RemoveDocument", E_ACCESSDENIED, Tyvo::RED_RETRYING, "the disk said no");
  bool kept = false;
  bool notAll = false;
  ASSERT_TRUE(SUCCEEDED(RemoveContent(folder, false, kept, notAll)));
  EXPECT_TRUE(kept);
  EXPECT_TRUE(notAll);
  const SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.red, Tyvo::RED_RETRYING);
  EXPECT_STREQ(row.note.GetStr(), "the disk said no");
  EXPECT_TRUE(Exists(root_ + "/f/a.txt"));
}

// With the clock standing still only the number of changes closes a batch: 100, 100 and the
// remaining 50 make three.
TEST_F(RemovalTest, TwoHundredFiftyDocumentsGoInAtLeastThreeBatches) {
  SEntry folder = PinnedFolder("f", "WF");
  for (int i = 0; i < 250; ++i) Document("d" + std::to_string(i) + ".txt", "WD" + std::to_string(i), 0, "f");
  const std::string rule = std::string(162, '~') + " >>>";
  // Setting up the documents may already have written such lines, so only the increase counts.
  const size_t before = CountLines(rule);
  bool kept = false;
  bool notAll = false;
  ASSERT_TRUE(SUCCEEDED(RemoveContent(folder, false, kept, notAll)));
  EXPECT_FALSE(notAll);
  EXPECT_GE(CountLines(rule) - before, 3u);
  Tyvo::EntryList rows;
  const uint64_t parent = folder.fsid;
  ASSERT_EQ(store_->SelectByField(&parent, nullptr, 1, 10, rows), S_OK);
  EXPECT_EQ(rows.GetCount(), 0u);
  EXPECT_FALSE(Exists(root_ + "/f/d0.txt"));
  EXPECT_FALSE(Exists(root_ + "/f/d249.txt"));
}

// Each child lies in a folder of its own, so six children give six parents. The function does not
// test the names for clashes; it marks the parents of whatever it is given.
TEST_F(RemovalTest, SixFoldersWithAmbiguousChildrenGiveOneCountLineFiveDetailLinesAndSixMerges) {
  Tyvo::EntryList children;
  std::vector<SEntry> folders;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "f" + std::to_string(i);
    folders.push_back(PinnedFolder(name, "WF" + std::to_string(i)));
    children.Add(Document("same.txt", "WS" + std::to_string(i), 0, name));
  }
  ASSERT_TRUE(SUCCEEDED(Tyvo::TouchAmbiguousParents(*worker_, stores_, children)));
  EXPECT_EQ(CountLines("|work|           touching 6 folders with unresolved non-unique children"), 1u);
  size_t details = 0;
  for (const std::string& line : Lines())
    if (line.find(" has unresolved non-unique children") != std::string::npos) ++details;
  // Detail lines stop after the fifth folder, but the marks and the count below must cover all
  // six.
  EXPECT_EQ(details, 5u);
  for (const SEntry& f : folders) EXPECT_EQ(Row(f.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_FS_NEW));
  // The count reaches the worker only once the batch is committed, so 6 also shows that the commit
  // went through.
  EXPECT_EQ(worker_->GetCounter(Tyvo::ContextWorkerSync::TODOS), 6);
}

}  // namespace
