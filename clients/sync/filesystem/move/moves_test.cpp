// The move processing over the real store, the real folder and the workspace in memory: local moves
// and deletions carried to the server, server moves and deletions carried out on the disk, virtual
// objects refused, and entries gone on every side dropped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/move/moves.h"
#include "clients/sync/filesystem/select/selection.h"
#include "clients/sync/filesystem/testing/workerfixture.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

// Each test puts folders, documents and server objects in place, marks an entry with move bits and
// perhaps a target, runs the processing on a row read back from the store, and then reads the row
// again. The bit names the side the item left: MOVE_FS_GONE is carried to the server, MOVE_WS_GONE
// to the disk, and both together drop the entry.
class MovesTest : public TyvoTest::WorkerFixture {
 protected:
  bool Exists(const std::string& path) const {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  // A folder of the root whose server object is wsid (none when empty).
  SEntry ServerFolder(const std::string& name, const std::string& wsid) {
    // The server object goes under W1 in the workspace. With an empty wsid nothing is put there,
    // so a move into such a folder has no server destination.
    SEntry folder = Folder(name, wsid);
    // Pinned is the default here; a test that needs another state overwrites fsflags and stores
    // the entry again, which Mark does for it.
    folder.fsflags = Tyvo::FLAG_PINNED;
    Store(folder);
    if (!wsid.empty()) ws_->Put(wsid, "W1", name, Tyvo::TYPE_FOLDER);
    return folder;
  }
  // A document of the folder whose server object lies in the folder's server folder.
  SEntry DocumentIn(const std::string& folder, const std::string& folderWsid, const std::string& name,
                    const std::string& wsid, uint32_t load = 0) {
    SEntry doc = Document(name, wsid, load, folder);
    // folder is the local path and folderWsid the server parent of the same folder; the caller
    // must pass a matching pair, or the entry and the workspace disagree about where the document
    // lies.
    ws_->Put(wsid, folderWsid, name, Tyvo::TYPE_DOCUMENT, "server bytes");
    return doc;
  }
  HRESULT Move(const SEntry& e) {
    // ProcessMove takes the entry by non-const reference, so it works on a copy. The caller's
    // entry keeps its old values, and results have to be read back with Row.
    SEntry row = e;
    return Tyvo::ProcessMove(*worker_, stores_, row);
  }
  // A target is named by two values, its fsid and its creation stamp. Null writes zeros to both,
  // which turns the move into a deletion. The entry is stored as passed, so fields such as fsflags
  // must be set before this call.
  void Mark(SEntry& e, uint32_t move, const SEntry* target) {
    e.move = move;
    e.fsidtarget = target != nullptr ? target->fsid : 0;
    e.fsixtarget = target != nullptr ? target->fscreatedat : 0;
    Store(e);
  }
};

TEST_F(MovesTest, ALocalMoveIntoAFolderWithoutServerObjectFinishesLocallyAndSendsNothing) {
  SEntry target = ServerFolder("t", "");
  SEntry doc = Document("a.txt", "WA", 0);
  Mark(doc, Tyvo::MOVE_FS_GONE, &target);
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  const SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.fsidparent, target.fsid);
  EXPECT_EQ(row.fsidtarget, 0u);
  EXPECT_EQ(row.move, 0u);
  // Without a server object on the target there is nothing to tell the server: the new parent is
  // written to the row and the move is cleared locally.
  EXPECT_EQ(ws_->Count("Move"), 0u);
  EXPECT_EQ(CountLines("|work| MOVE >>>> "), 1u);
  EXPECT_EQ(CountLines("|work| MOVE <<<< "), 1u);
}

TEST_F(MovesTest, ALocalMoveIntoAServerFolderIsSentToTheServerAndFinished) {
  SEntry from = ServerFolder("p", "WP");
  SEntry target = ServerFolder("t", "WT");
  SEntry doc = DocumentIn("p", "WP", "a.txt", "WA");
  Mark(doc, Tyvo::MOVE_FS_GONE, &target);
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  // The recorded call reads object, old server parent, new server parent.
  EXPECT_EQ(ws_->Count("Move WA WP WT"), 1u);
  EXPECT_EQ(ws_->Get("WA").parent, "WT");
  const SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.fsidparent, target.fsid);
  EXPECT_EQ(row.move, 0u);
  (void)from;
}

TEST_F(MovesTest, AVirtualEntryMovedBackIsFinishedAndMovedElsewhereBecomesRedWithTextOne) {
  struct Case {
    const char* wsid;
    bool back;
  };
  // The part before the dollar sign names the server folder a virtual object belongs to. WT$7
  // moved into the folder WT is therefore back home, while WQ$7 in the same folder is out of place
  // and refused.
  const Case cases[] = {{"WT$7", true}, {"WQ$7", false}};
  SEntry target = ServerFolder("t", "WT");
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wsid);
    // The counter gives each case a file name of its own, v0.txt and v1.txt, since both lie in the
    // root.
    SEntry doc = Document("v" + std::to_string(n++) + ".txt", c.wsid, 0);
    Mark(doc, Tyvo::MOVE_FS_GONE, &target);
    ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
    const SEntry row = Row(doc.fsid);
    const std::string log = doc.GetNameLogStr().GetStr();
    if (c.back) {
      EXPECT_TRUE(HasLine(log + " has been moved back"));
      EXPECT_EQ(row.red, 0);
      EXPECT_EQ(row.move, 0u);
      EXPECT_EQ(row.fsidparent, target.fsid);
    } else {
      EXPECT_TRUE(HasLine(log + " must not be moved"));
      EXPECT_NE(row.red, 0);
      const std::string note = row.note.GetStr();
      // rfind with position 0 tests for a prefix: the note starts with the text number and must
      // then also contain the item's name.
      EXPECT_EQ(note.rfind("text 1 ", 0), 0u) << note;
      EXPECT_NE(note.find(doc.wsname.GetStr()), std::string::npos) << note;
      // A refused move stays on the row together with the error, whereas the accepted case above
      // clears it and takes the new parent.
      EXPECT_EQ(row.move, static_cast<uint32_t>(Tyvo::MOVE_FS_GONE));
    }
  }
  EXPECT_EQ(ws_->Count("Move"), 0u);
}

TEST_F(MovesTest, ALocalDeletionDeletesTheLastPlaceAndUnsharesAnObjectThatStandsInAnotherServerFolder) {
  struct Case {
    const char* name;
    const char* otherFolderWsid;  // the server folder of the other place; null: none
    const char* call;
  };
  // The WSIDs contain the index of the case, so the order matters: the third case runs with k = 2,
  // and its other folder b2 reuses WA2, the server folder of a2. A case inserted before it would
  // need these numbers shifted.
  const Case cases[] = {
      {"last", nullptr, "Delete WA0 WO0"},
      {"shared", "WB1", "Move WO1 WA1 WB1 unshare"},
      // The same server folder synchronised at two places counts once: the object is deleted.
      {"twice", "WA2", "Delete WA2 WO2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = std::to_string(n++);
    SEntry a = ServerFolder("a" + k, "WA" + k);
    SEntry doc = DocumentIn("a" + k, "WA" + k, "o.txt", "WO" + k);
    if (c.otherFolderWsid != nullptr) {
      ServerFolder("b" + k, c.otherFolderWsid);
      // The second place carries the same WSID as the first but lies in another local folder; that
      // is how one server object gets two entries.
      Document("o.txt", "WO" + k, 0, "b" + k);
    }
    Mark(doc, Tyvo::MOVE_FS_GONE, nullptr);
    ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
    EXPECT_EQ(ws_->Count(c.call), 1u);
    // Row answers with fsid 0 when the entry is no longer in the store. The deleted place is
    // forgotten in each case, whether the object was deleted or unshared.
    EXPECT_EQ(Row(doc.fsid).fsid, 0u);
    (void)a;
  }
  EXPECT_TRUE(HasLine(" => UNSHARE"));
  EXPECT_TRUE(HasLine(" = [WA2]"));
}

TEST_F(MovesTest, AServerMoveDuringTheEntrysOwnDownloadIsRefusedCancelsItAndKeepsTheMove) {
  StartThreads();
  SEntry target = ServerFolder("t", "WT");
  SEntry doc = Document("a.txt", "WA", Tyvo::LOAD_DOWNLOAD);
  // Transfers are held before the work is selected; otherwise the download could finish before the
  // move is tried, and the entry would no longer be busy.
  ws_->HoldTransfers();
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  // Waits until the download is really under way, so that the move below meets a running transfer.
  ASSERT_TRUE(ws_->AwaitHeld(1));
  // The row is read again because the selection may have changed it; marking the older doc would
  // write stale values over the store.
  SEntry row = Row(doc.fsid);
  Mark(row, Tyvo::MOVE_WS_GONE, &target);
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  EXPECT_TRUE(HasLine(std::string(Row(doc.fsid).GetNameLogStr().GetStr()) + " must not be moved (in busy subtree)"));
  EXPECT_TRUE(HasLine(" downloader cancelled"));
  EXPECT_TRUE(worker_->GetTransfers().Downloader(0)->IsCancelled());
  row = Row(doc.fsid);
  // The refusal leaves move, parent and file as they were, so the move can be tried again once the
  // transfer has ended.
  EXPECT_EQ(row.move, static_cast<uint32_t>(Tyvo::MOVE_WS_GONE));
  EXPECT_EQ(row.fsidparent, rootId_.index);
  EXPECT_TRUE(Exists(root_ + "/a.txt"));
  ws_->ReleaseTransfers();
}

TEST_F(MovesTest, AServerMoveIsCarriedOutOnTheDisk) {
  SEntry target = ServerFolder("t", "WT");
  SEntry doc = Document("a.txt", "WA", 0);
  Mark(doc, Tyvo::MOVE_WS_GONE, &target);
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  // The file itself changes folders on the disk, and the row follows with its new parent and a
  // cleared move.
  EXPECT_TRUE(Exists(root_ + "/t/a.txt"));
  EXPECT_FALSE(Exists(root_ + "/a.txt"));
  const SEntry row = Row(doc.fsid);
  EXPECT_EQ(row.fsidparent, target.fsid);
  EXPECT_EQ(row.move, 0u);
}

TEST_F(MovesTest, AnEntryGoneOnBothSidesIsDroppedWithEverythingBelowIt) {
  SEntry folder = ServerFolder("d", "WD");
  ASSERT_EQ(mkdir((root_ + "/d/e").c_str(), 0755), 0);
  SEntry inner = Listed(root_ + "/d", "e");
  inner.wsid = "WE";
  inner.wstype = Tyvo::TYPE_FOLDER;
  // The inner folder was made directly on the disk, so its entry is inserted by hand before the
  // document below it is added.
  ASSERT_EQ(store_->Insert(inner), S_OK);
  SEntry doc = Document("x.txt", "WX", 0, "d/e");
  // With both bits set there is no side left to carry anything to: the entry is dropped from the
  // store and the server gets no deletion.
  Mark(folder, Tyvo::MOVE_FS_GONE | Tyvo::MOVE_WS_GONE, nullptr);
  ASSERT_TRUE(SUCCEEDED(Move(Row(folder.fsid))));
  // Folder, child and grandchild are checked, which shows that forgetting goes down more than one
  // level.
  for (const SEntry* e : {&folder, &inner, &doc}) EXPECT_EQ(Row(e->fsid).fsid, 0u);
  EXPECT_EQ(ws_->Count("Delete"), 0u);
}

TEST_F(MovesTest, AServerDeletionRemovesTheLocalItemAndARecreatedOneGivesItsParentANewLook) {
  SEntry parent = ServerFolder("p", "WP");
  SEntry doc = DocumentIn("p", "WP", "r.txt", "WR");
  // Set before Mark, which stores the entry; the flag is what makes the parent get its to-do
  // below.
  doc.fsflags = Tyvo::FLAG_RECREATE;
  Mark(doc, Tyvo::MOVE_WS_GONE, nullptr);
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  EXPECT_FALSE(Exists(root_ + "/p/r.txt"));
  EXPECT_EQ(Row(doc.fsid).fsid, 0u);
  EXPECT_EQ(Row(parent.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_FS_NEW));
}

TEST_F(MovesTest, AServerDeletionOfAChangedDocumentKeepsItAndItsMoveUnlessTheRootIsNuked) {
  SEntry doc = Document("c.txt", "WC", 0);
  Mark(doc, Tyvo::MOVE_WS_GONE, nullptr);
  // Written after the entry was stored, so the file no longer matches what the store knows of it.
  // That difference keeps the document here, while the unchanged r.txt in the test before is
  // removed.
  Put(root_ + "/c.txt", "changed since the last look at it");
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  EXPECT_TRUE(Exists(root_ + "/c.txt"));
  EXPECT_EQ(Row(doc.fsid).move, static_cast<uint32_t>(Tyvo::MOVE_WS_GONE));
  // While nuking the content is rescued and the entry goes.
  SetOffline(14);
  // The same row can be processed again because the first pass kept its move.
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  EXPECT_FALSE(Exists(root_ + "/c.txt"));
  EXPECT_TRUE(Exists(Path("rescue") + "/c.txt"));
  EXPECT_EQ(Row(doc.fsid).fsid, 0u);
}

TEST_F(MovesTest, TheTrivialCasesFinishOrDropWithoutAnyStoreCall) {
  SEntry target = ServerFolder("t", "WT");
  SEntry localOnly = Document("l.txt", "", 0);
  Mark(localOnly, Tyvo::MOVE_FS_GONE, &target);
  SEntry gone = Document("g.txt", "", 0);
  Mark(gone, Tyvo::MOVE_FS_GONE, nullptr);
  SEntry other = Document("o.txt", "WO", 0);
  Mark(other, Tyvo::MOVE_WS_GONE, &target);
  // Taken after the setup, so that the comparison at the end covers just the three calls below and
  // the commit.
  const size_t calls = ws_->Calls().size();
  Tyvo::DBXOps batch(engine_);
  Tyvo::StepCounters counters;
  bool handled = false;
  bool forgotten = false;
  SEntry e = Row(localOnly.fsid);
  // An entry without WSID that has a target is finished on the spot; the next one has neither WSID
  // nor target and is dropped. The third has a server object and a server move to carry out on the
  // disk, so it is left to the full processing with S_FALSE.
  ASSERT_EQ(Tyvo::ProcessTrivialMove(*worker_, stores_, nullptr, batch, e, handled, forgotten, counters), S_OK);
  EXPECT_TRUE(handled);
  e = Row(gone.fsid);
  ASSERT_EQ(Tyvo::ProcessTrivialMove(*worker_, stores_, nullptr, batch, e, handled, forgotten, counters), S_OK);
  EXPECT_TRUE(forgotten);
  e = Row(other.fsid);
  EXPECT_EQ(Tyvo::ProcessTrivialMove(*worker_, stores_, nullptr, batch, e, handled, forgotten, counters), S_FALSE);
  // The changes are collected in the batch, so the commit has to come before the rows are read
  // back.
  ASSERT_TRUE(SUCCEEDED(batch.Commit(stores_.db, stores_.fs)));
  EXPECT_EQ(Row(localOnly.fsid).fsidparent, target.fsid);
  EXPECT_EQ(Row(gone.fsid).fsid, 0u);
  EXPECT_EQ(ws_->Calls().size(), calls);
}

TEST_F(MovesTest, AnUnpinnedFolderMovedOnTheServerUnderAPinnedFolderIsMovedOnTheDiskAndAskedToBePinned) {
  SEntry target = ServerFolder("t", "WT");
  SEntry folder = ServerFolder("m", "WM");
  // Replaces the pinned flag that ServerFolder set, while the target stays pinned; this mismatch
  // is what leads to the pin request.
  folder.fsflags = Tyvo::FLAG_UNFIRM;
  Mark(folder, Tyvo::MOVE_WS_GONE, &target);
  ASSERT_TRUE(SUCCEEDED(Move(Row(folder.fsid))));
  EXPECT_TRUE(Exists(root_ + "/t/m"));
  const SEntry row = Row(folder.fsid);
  EXPECT_EQ(row.fsidparent, target.fsid);
  EXPECT_EQ(row.move, 0u);
  // The move is complete, and pinning is left on the row as a to-do of its own.
  EXPECT_EQ(row.todo, static_cast<uint32_t>(Tyvo::TODO_WS_PIN));
  EXPECT_EQ(CountLines("|work| MOVE +pin "), 1u);
}

TEST_F(MovesTest, AServerMoveOfAFolderIntoItselfIsRefusedAndFinishedWithoutMoving) {
  SEntry folder = ServerFolder("m", "WM");
  ASSERT_EQ(mkdir((root_ + "/m/in").c_str(), 0755), 0);
  SEntry inner = Listed(root_ + "/m", "in");
  inner.wsid = "WI";
  inner.wstype = Tyvo::TYPE_FOLDER;
  ASSERT_EQ(store_->Insert(inner), S_OK);
  // The target is a child of the folder that moves, so carrying the move out would put the folder
  // below itself.
  Mark(folder, Tyvo::MOVE_WS_GONE, &inner);
  ASSERT_TRUE(SUCCEEDED(Move(Row(folder.fsid))));
  EXPECT_TRUE(Exists(root_ + "/m/in"));
  const SEntry row = Row(folder.fsid);
  EXPECT_EQ(row.fsidparent, rootId_.index);
  // Unlike a move refused because of a running transfer, this one is closed: target and move are
  // cleared and the parent stays the root, so it is not tried again.
  EXPECT_EQ(row.fsidtarget, 0u);
  EXPECT_EQ(row.move, 0u);
}

TEST_F(MovesTest, AFailedServerDeletionOfAPlaceWithoutLocalItemMakesOnlyThatRowRed) {
  SEntry a = ServerFolder("a", "WA");
  // Inserts an entry without a file id, as for a place with no local item. Such rows can be told
  // apart by parent and WSID but not by fsid, so an update by fsid could also hit the neighbour.
  auto place = [&](const char* wsid, uint32_t move) {
    SEntry e;
    e.fsidparent = a.fsid;
    e.fsixparent = a.fscreatedat;
    e.wsid = wsid;
    e.wsname = wsid;
    e.wstype = Tyvo::TYPE_DOCUMENT;
    e.move = move;
    EXPECT_EQ(store_->Insert(e), S_OK);
    ws_->Put(wsid, "WA", wsid, Tyvo::TYPE_DOCUMENT, "bytes");
    return e;
  };
  // A place whose local item vanished, and another place of the folder without local item.
  SEntry vanished = place("WV", Tyvo::MOVE_FS_GONE);
  place("WOTHER", 0);
  // Applies to the next Delete call, so it is set right before the processing.
  ws_->FailNext("Delete", E_FAIL, Tyvo::RED_BLOCKING, "the server refused the deletion");
  Tyvo::EntryList rows;
  // The row is looked up by WSID, because Row needs a file id and this place has none.
  RowsOf("WV", rows);
  ASSERT_EQ(rows.GetCount(), 1u);
  // The processing itself succeeds although the server refused: the failure is recorded on the
  // row, and the move stays for a later try.
  ASSERT_TRUE(SUCCEEDED(Move(rows[0])));
  EXPECT_EQ(ws_->Count("Delete WA WV"), 1u);
  rows.Clear();
  RowsOf("WV", rows);
  ASSERT_EQ(rows.GetCount(), 1u);
  EXPECT_NE(rows[0].red, 0);
  EXPECT_EQ(rows[0].move, static_cast<uint32_t>(Tyvo::MOVE_FS_GONE));
  rows.Clear();
  RowsOf("WOTHER", rows);
  ASSERT_EQ(rows.GetCount(), 1u);
  // The other place shares the folder and also lacks a file id; it must keep neither error nor
  // note from its neighbour.
  EXPECT_EQ(rows[0].red, 0);
  EXPECT_FALSE(rows[0].note.IsValid());
  (void)vanished;
}

// A store that reports the server unreachable answers S_FALSE with its flag set: the local move or
// deletion is not taken as carried to the server. The entry keeps its move and goes red, and the
// pass after the server answers again carries it out.
TEST_F(MovesTest, AMoveOrDeletionThatFindsTheServerUnreachableKeepsItsMoveUntilTheServerAnswers) {
  struct Case {
    const char* name;
    bool intoTarget;              // a local move into the folder t<k>, else a local deletion
    const char* otherFolderWsid;  // for a deletion: the server folder of another place, or null
    const char* call;
  };
  // As in the deletion test, the numbers are the case index: the third case runs with k = 2 and
  // unshares WO2 from WA2, leaving it in WB2.
  const Case cases[] = {
      {"move", true, nullptr, "Move WO0 WA0 WT0"},
      {"delete", false, nullptr, "Delete WA1 WO1"},
      {"unshare", false, "WB2", "Move WO2 WA2 WB2 unshare"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = std::to_string(n++);
    ServerFolder("a" + k, "WA" + k);
    SEntry doc = DocumentIn("a" + k, "WA" + k, "o.txt", "WO" + k);
    SEntry target;
    if (c.intoTarget) target = ServerFolder("t" + k, "WT" + k);
    if (c.otherFolderWsid != nullptr) {
      ServerFolder("b" + k, c.otherFolderWsid);
      Document("o.txt", "WO" + k, 0, "b" + k);
    }
    Mark(doc, Tyvo::MOVE_FS_GONE, c.intoTarget ? &target : nullptr);
    // Remembered before the server becomes unreachable, to show afterwards that the object did not
    // change its server parent.
    const std::string parent = ws_->Get("WO" + k).parent;
    ws_->SetUnreachable(true);
    ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
    // The call was made and recorded although it had no effect, which is why the count reaches 2
    // after the second pass.
    EXPECT_EQ(ws_->Count(c.call), 1u);
    ASSERT_TRUE(ws_->Has("WO" + k));
    EXPECT_EQ(ws_->Get("WO" + k).parent, parent);
    SEntry row = Row(doc.fsid);
    ASSERT_EQ(row.fsid, doc.fsid) << "the entry was forgotten";
    EXPECT_EQ(row.move, static_cast<uint32_t>(Tyvo::MOVE_FS_GONE));
    EXPECT_EQ(row.fsidparent, doc.fsidparent);
    EXPECT_EQ(row.red, Tyvo::RED_BLOCKING);
    EXPECT_STREQ(row.note, "the server cannot be reached");

    ws_->SetUnreachable(false);
    // Passes the red row as stored: neither the error nor the note keeps the move from being
    // carried out, and success clears the error.
    ASSERT_TRUE(SUCCEEDED(Move(row)));
    EXPECT_EQ(ws_->Count(c.call), 2u);
    row = Row(doc.fsid);
    if (c.intoTarget) {
      EXPECT_EQ(ws_->Get("WO" + k).parent, "WT" + k);
      EXPECT_EQ(row.fsidparent, target.fsid);
      EXPECT_EQ(row.move, 0u);
      EXPECT_EQ(row.red, 0);
    } else {
      EXPECT_EQ(row.fsid, 0u) << "the deleted place is forgotten";
    }
  }
}

TEST_F(MovesTest, AMoveIntoAVirtualTargetAndTheDeletionOfAVirtualObjectAreRefusedWithTheirTexts) {
  SEntry target = ServerFolder("t", "WT");
  // An entry with a virtual WSID inside t is what makes t count as a virtual target; the folder's
  // own WSID is an ordinary one.
  Document("inside.txt", "WT$1", 0, "t");
  SEntry doc = Document("a.txt", "WA", 0);
  Mark(doc, Tyvo::MOVE_FS_GONE, &target);
  ASSERT_TRUE(SUCCEEDED(Move(Row(doc.fsid))));
  EXPECT_TRUE(HasLine(std::string(target.GetNameLogStr().GetStr()) + " is a virtual target"));
  SEntry row = Row(doc.fsid);
  // The note is kept on the moved document, with the target's name first and the item's second.
  EXPECT_STREQ(row.note.GetStr(), "text 0 t a.txt");
  EXPECT_EQ(row.move, static_cast<uint32_t>(Tyvo::MOVE_FS_GONE));
  EXPECT_EQ(ws_->Count("Move"), 0u);

  // A virtual object deleted locally is forgotten; its folder carries the refusal.
  SEntry folder = ServerFolder("p", "WP");
  SEntry virtualDoc = Document("v.txt", "WP$2", 0, "p");
  Mark(virtualDoc, Tyvo::MOVE_FS_GONE, nullptr);
  ASSERT_TRUE(SUCCEEDED(Move(Row(virtualDoc.fsid))));
  EXPECT_EQ(Row(virtualDoc.fsid).fsid, 0u);
  // The document's row is gone and cannot show an error, so the refusal is put on the parent
  // folder.
  row = Row(folder.fsid);
  EXPECT_NE(row.red, 0);
  EXPECT_STREQ(row.note.GetStr(), "text 1 p v.txt");
  EXPECT_EQ(ws_->Count("Delete"), 0u);
}

TEST_F(MovesTest, TheWorkSelectionRunsAPickedLocalDeletionAndThenAPickedCopy) {
  SEntry a = ServerFolder("a", "WA");
  SEntry doc = DocumentIn("a", "WA", "o.txt", "WO");
  Mark(doc, Tyvo::MOVE_FS_GONE, nullptr);
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  EXPECT_EQ(ws_->Count("Delete WA WO"), 1u);
  EXPECT_EQ(Row(doc.fsid).fsid, 0u);

  SEntry g = ServerFolder("g", "WG");
  // The content is 15 bytes long, which matches the wsblobsize given to the place below.
  SEntry source = Document("c.txt", "WC", 0, "", true, "content to copy");
  source.move = Tyvo::MOVE_WS_SOURCE;
  // The source points at the folder g by fsid and creation stamp, and the place below has the same
  // pair as its parent; together with the shared WSID this ties the two rows into one copy.
  source.fsidtarget = g.fsid;
  source.fsixtarget = g.fscreatedat;
  Store(source);
  SEntry place;
  place.fsidparent = g.fsid;
  place.fsixparent = g.fscreatedat;
  place.wsid = "WC";
  place.wsname = "c.txt";
  place.wstype = Tyvo::TYPE_DOCUMENT;
  place.wsblobsize = 15;
  place.move = Tyvo::MOVE_WS_TARGET;
  ASSERT_EQ(store_->Insert(place), S_OK);
  ASSERT_TRUE(SUCCEEDED(Tyvo::SelectWork(*worker_, stores_, false)));
  EXPECT_TRUE(Exists(root_ + "/g/c.txt"));
  // The copy leaves the source where it is and clears its mark, so the next selection does not
  // pick it again.
  EXPECT_EQ(Row(source.fsid).move, 0u);
  EXPECT_EQ(CountLines("|work| COPY >>>> "), 1u);
  (void)a;
}

}  // namespace
