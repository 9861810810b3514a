// The user's touch, pin and unpin commands and the pinning step of a folder's to-do processing, over
// the real store, the real folder and the workspace in memory.
#include "clients/sync/filesystem/todo/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/select/selection.h"
#include "clients/sync/filesystem/testing/workerfixture.h"
#include "clients/sync/filesystem/todo/todo.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

class CommandsTest : public TyvoTest::WorkerFixture {
 protected:
  HRESULT Process(const SEntry& entry) {
    Tyvo::MonTransaction tx(engine_->GetMonitoringApplication(), engine_->GetWsContext(), nullptr);
    return Tyvo::ProcessToDoEntry(*worker_, stores_, &tx, entry);
  }
  // A pinned folder of the root with its server object.
  SEntry PinnedFolder(const std::string& name, const std::string& wsid, uint32_t flags = Tyvo::FLAG_PINNED) {
    SEntry folder = Folder(name, wsid);
    folder.fsflags = flags;
    Store(folder);
    ws_->Put(wsid, "W1", name, Tyvo::TYPE_FOLDER);
    return folder;
  }
  std::string Path(const std::string& name) const { return name.empty() ? root_ : root_ + "/" + name; }
};

TEST_F(CommandsTest, ATouchMarksTheEntryUnlessANameOrStructureChangeIsPendingAndUnpurgesAPurgedFolder) {
  SEntry named = Document("named.txt", "WN1", 0);
  named.todo = Tyvo::TODO_FS_NAME;
  Store(named);
  SEntry moving = Document("moving.txt", "WN2", 0);
  moving.move = Tyvo::MOVE_FS_GONE;
  Store(moving);
  SEntry purged = PinnedFolder("purged", "WP", Tyvo::FLAG_PURGED);
  worker_->Touch(Path("named.txt").c_str());
  worker_->Touch(Path("moving.txt").c_str());
  worker_->Touch(Path("purged").c_str());
  worker_->Touch(Path("held").c_str());  // the last one is held back for the selection
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().TouchEvents(*worker_, stores_)));
  EXPECT_TRUE(HasLine(std::string(named.GetNameLogStr().GetStr()) + " touch ignored (name change pending)"));
  EXPECT_TRUE(HasLine(std::string(moving.GetNameLogStr().GetStr()) + " touch ignored (structure change pending)"));
  EXPECT_EQ(Row(named.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_FS_NAME));
  EXPECT_EQ(Row(moving.fsid).todo, 0u);
  const SEntry touched = Row(purged.fsid);
  EXPECT_EQ(touched.todo, static_cast<uint32_t>(Tyvo::TODO_FS_NEW));
  EXPECT_EQ(touched.fsflags & 0x700u, static_cast<uint32_t>(Tyvo::FLAG_UNFIRM));
  EXPECT_EQ(CountLines("|work| TOUCHED   "), 1u);
  // The set is consumed: a second step has nothing to do.
  EXPECT_EQ(worker_->GetParts().TouchEvents(*worker_, stores_), S_FALSE);
}

TEST_F(CommandsTest, PinningTheRootOrADocumentDoesNothingAndUnpinningTheRootMarksItWithTheRescueBit) {
  SEntry doc = Document("doc.txt", "WD", 0);
  worker_->Pin(root_.c_str());
  worker_->Pin(Path("doc.txt").c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().PinCommands(*worker_, stores_)));
  EXPECT_EQ(Row(rootId_.index).todo, 0u);
  EXPECT_EQ(Row(doc.fsid).todo, 0u);
  EXPECT_TRUE(HasLine(std::string(doc.GetNameLogStr().GetStr()) + " pin ignored (not a complete folder)"));
  EXPECT_EQ(CountLines("|work| PINNED    "), 0u);

  worker_->Unpin(root_.c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().UnpinCommands(*worker_, stores_)));
  const SEntry root = Row(rootId_.index);
  EXPECT_EQ(root.todo, static_cast<uint32_t>(Tyvo::TODO_FS_UNPIN));
  EXPECT_NE(root.fsflags & Tyvo::FLAG_RESCUE, 0u);
}

TEST_F(CommandsTest, ASecondUnpinBeforeTheFirstWasCarriedOutSetsTheRescueBitAndClearsTheErrorState) {
  SEntry folder = PinnedFolder("f", "WF", Tyvo::FLAG_PINNED | Tyvo::FLAG_RESCUE);
  worker_->Unpin(Path("f").c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().UnpinCommands(*worker_, stores_)));
  SEntry row = Row(folder.fsid);
  EXPECT_EQ(row.todo, static_cast<uint32_t>(Tyvo::TODO_FS_UNPIN));
  EXPECT_EQ(row.fsflags & Tyvo::FLAG_RESCUE, 0u);
  row.red = Tyvo::RED_BLOCKING;
  row.note = "could not remove";
  row.redseenat = 3;
  Store(row);
  worker_->Unpin(Path("f").c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().UnpinCommands(*worker_, stores_)));
  row = Row(folder.fsid);
  EXPECT_EQ(row.todo, static_cast<uint32_t>(Tyvo::TODO_FS_UNPIN));
  EXPECT_NE(row.fsflags & Tyvo::FLAG_RESCUE, 0u);
  EXPECT_EQ(row.red, 0);
  EXPECT_EQ(CountLines("|work| UNPINNED  "), 2u);
}

TEST_F(CommandsTest, PinningWhileTheWorkspaceIsAwayOnlyMakesTheFolderAPinRoot) {
  SEntry folder = PinnedFolder("f", "WF", Tyvo::FLAG_UNFIRM);
  worker_->Pin(Path("f").c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().PinCommands(*worker_, stores_)));
  EXPECT_EQ(Row(folder.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_FS_PIN));
  SetOffline(20);
  ASSERT_TRUE(SUCCEEDED(Process(Row(folder.fsid))));
  const SEntry row = Row(folder.fsid);
  EXPECT_EQ(row.fsflags & 0x30700u, static_cast<uint32_t>(Tyvo::FLAG_UNFIRM | Tyvo::FLAG_PIN_ROOT));
  EXPECT_EQ(row.todo, 0u);
  EXPECT_EQ(CountCalls(*ws_, "SetOffline"), 0u);
  EXPECT_EQ(CountCalls(*fs_, "SetPinState"), 0u);
}

TEST_F(CommandsTest, PinningAFolderTellsTheServerAndTheDiskAndLooksAtItsServerContentAgain) {
  SEntry folder = PinnedFolder("f", "WF", Tyvo::FLAG_UNFIRM);
  worker_->Pin(Path("f").c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().PinCommands(*worker_, stores_)));
  ASSERT_TRUE(SUCCEEDED(Process(Row(folder.fsid))));
  const SEntry row = Row(folder.fsid);
  EXPECT_EQ(row.fsflags & 0x30700u, static_cast<uint32_t>(Tyvo::FLAG_PINNED | Tyvo::FLAG_PIN_ROOT));
  EXPECT_EQ(CountCalls(*ws_, "SetOffline WF 1"), 1u);
  EXPECT_EQ(CountCalls(*fs_, "SetPinState " + Path("f") + " 1"), 1u);
  EXPECT_EQ(CountCalls(*ws_, "ListChildren WF"), 1u);
  EXPECT_EQ(row.todo, 0u);
}

TEST_F(CommandsTest, UnpinningAFolderCancelsItsTransfersRescuesItsChangedContentAndLeavesItPurged) {
  StartThreads();
  SEntry folder = PinnedFolder("f", "WF");
  SEntry up = Document("up.txt", "WUP", Tyvo::LOAD_UPLOAD, "f");
  SEntry changed = Document("changed.txt", "WCH", 0, "f");
  SEntry clean = Document("clean.txt", "WCL", 0, "f");
  Put(root_ + "/f/changed.txt", "written again since the last look");
  ws_->HoldTransfers();
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  ASSERT_TRUE(ws_->AwaitHeld(1));
  worker_->Unpin(Path("f").c_str());
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().UnpinCommands(*worker_, stores_)));
  ASSERT_TRUE(SUCCEEDED(Process(Row(folder.fsid))));
  EXPECT_TRUE(HasLine(" uploader cancelled"));
  EXPECT_TRUE(worker_->GetTransfers().Uploader(0)->IsCancelled());
  // The document of the cancelled upload and the changed one go to the rescue folder, the clean one
  // is deleted; none of them stays in the store.
  EXPECT_TRUE(HasLine(std::string(up.GetNameLogStr().GetStr()) + " must not be removed (in busy subtree)"));
  struct stat st;
  EXPECT_EQ(stat((TempFiles::Path("rescue") + "/up.txt").c_str(), &st), 0);
  EXPECT_EQ(stat((TempFiles::Path("rescue") + "/changed.txt").c_str(), &st), 0);
  EXPECT_NE(stat((TempFiles::Path("rescue") + "/clean.txt").c_str(), &st), 0);
  EXPECT_NE(stat((root_ + "/f/clean.txt").c_str(), &st), 0);
  for (const SEntry* e : {&up, &changed, &clean}) EXPECT_EQ(Row(e->fsid).fsid, 0u);
  const SEntry row = Row(folder.fsid);
  EXPECT_TRUE(row.IsPurged());
  EXPECT_TRUE(row.IsPexRoot());
  EXPECT_EQ(row.fsflags & Tyvo::FLAG_RESCUE, 0u);
  EXPECT_EQ(CountCalls(*fs_, "SetPinState " + Path("f") + " 0"), 1u);
  ws_->ReleaseTransfers();
}

TEST_F(CommandsTest, AnUnpinnedFolderMovedUnderAPinnedParentGetsWpinAndACopyInAUserRootBecomesPurged) {
  SEntry parent = PinnedFolder("p", "WP");
  SEntry moved = PinnedFolder("m", "WM", Tyvo::FLAG_UNFIRM);
  Tyvo::DBXOps batch(engine_);
  Tyvo::StepCounters counters;
  Tyvo::PinOnMove(*worker_, batch, moved, parent, counters);
  SEntry copied = PinnedFolder("c", "WC");
  Tyvo::PinOnCopy(*worker_, batch, copied, counters);
  ASSERT_TRUE(SUCCEEDED(batch.Commit(stores_.db, stores_.fs)));
  counters.Flush(*worker_);
  EXPECT_EQ(Row(moved.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_WS_PIN));
  EXPECT_EQ(CountLines("|work| MOVE +pin "), 1u);
  EXPECT_TRUE(Row(copied.fsid).IsPurged());
  EXPECT_EQ(CountLines("|work| COPY ~pin "), 1u);
  // A pinned folder under a pinned parent needs nothing.
  Tyvo::DBXOps again(engine_);
  SEntry pinned = Row(parent.fsid);
  Tyvo::PinOnMove(*worker_, again, pinned, parent, counters);
  EXPECT_EQ(again.GetChangeCount(), 0u);
}

}  // namespace
