// The places of one server object over the real store and the real folder: which new place is
// downloaded, which local place becomes a copy source, and the copy itself.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/move/moves.h"
#include "clients/sync/filesystem/testing/workerfixture.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

// The tests build the rows of one object in several folders and then call the worker's steps by
// hand, so that each step can be checked without a full pass.
class LocationsTest : public TyvoTest::WorkerFixture {
 protected:
  // A place of the object without a local item in the folder.
  SEntry NewPlace(const SEntry& folder, const std::string& wsid, const std::string& name, uint32_t move = 0,
                  uint32_t type = Tyvo::TYPE_DOCUMENT) {
    // The fsid stays unset, which is what makes the row a place without a local side. It can then
    // be found by folder and WSID, as PlaceRow does.
    SEntry e;
    e.fsidparent = folder.fsid;
    e.fsixparent = folder.fscreatedat;
    e.wsid = wsid.c_str();
    e.wsname = name.c_str();
    e.wstype = type;
    // A size other than 0 makes ProcessCopy install content for a document. The change time 5 on
    // the next line is the value that a copied place must later show as its clean point.
    e.wsblobsize = type == Tyvo::TYPE_DOCUMENT ? 12 : 0;
    e.wsblobchangedat = 5;
    e.move = move;
    EXPECT_EQ(store_->Insert(e), S_OK);
    return e;
  }
  SEntry PlaceRow(const SEntry& folder, const std::string& wsid) {
    Tyvo::EntryList rows;
    RowsOf(wsid.c_str(), rows);
    for (const SEntry& r : rows)
      if (r.fsidparent == folder.fsid) return r;
    // A place that is not found comes back as a default entry, so the callers can compare its
    // fields without asking first.
    return SEntry();
  }
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(LocationsTest, WhetherANewPlaceIsDownloadedDependsOnTheOtherPlacesOfItsObject) {
  SEntry f = Folder("f", "WF");
  SEntry g = Folder("g", "WG");
  struct Case {
    const char* name;
    bool otherPlace;
    uint32_t otherTodo;
    uint32_t otherMove;
    uint32_t ownMove;
    bool allowed;
    const char* line;
  };
  // One row for each way AllowCreation can decide. In "candidate" and "source" another place can
  // deliver the content, "plain" has another place that cannot, and "placeholder" is refused for
  // its own gone mark before any place is counted.
  const Case cases[] = {
      {"single", false, 0, 0, 0, true, nullptr},
      {"candidate", true, Tyvo::TODO_WS_LOCATION, 0, 0, false, "|WK|           copy candidate count = 1"},
      {"source", true, 0, Tyvo::MOVE_WS_SOURCE, 0, false, "|WK|           copy source count = 1"},
      {"plain", true, 0, 0, 0, true, "|WK|           allow additional creation in "},
      {"placeholder", true, 0, 0, Tyvo::MOVE_FS_GONE, false, "|WK| pl-holder "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own WSID, so that the rows which earlier cases left in the store are not
    // taken for places of this object.
    const std::string wsid = std::string("WX") + c.name;
    // The trace goes on through all cases, so the number of lines is noted here and compared with
    // the number after the call.
    const size_t totals = CountLines("|WK|           total location count = ");
    if (c.otherPlace) {
      SEntry other = Document(std::string(c.name) + ".txt", wsid, 0, "f");
      other.todo = c.otherTodo;
      other.move = c.otherMove;
      Store(other);
    }
    SEntry place = NewPlace(g, wsid, std::string(c.name) + ".txt", c.ownMove);
    EXPECT_EQ(worker_->GetParts().AllowCreation(*worker_, stores_, place), c.allowed);
    if (c.line != nullptr) {
      EXPECT_TRUE(HasLine(c.line));
    }
    // An object of a single place is downloaded without a word about its places.
    if (!c.otherPlace) {
      EXPECT_EQ(CountLines("|WK|           total location count = "), totals);
    }
  }
  (void)f;
}

TEST_F(LocationsTest, ALocalPlaceStillDownloadingIsNotUsedAndAFinishedOneBecomesTheSourceOfTheNewPlace) {
  SEntry g = Folder("g", "WG");
  SEntry source = Document("a.txt", "WA", Tyvo::LOAD_DOWNLOAD);
  NewPlace(g, "WA", "a.txt");
  {
    Tyvo::DBXOps batch(engine_);
    SEntry e = Row(source.fsid);
    ASSERT_EQ(worker_->GetParts().ApplyLocation(*worker_, stores_, batch, e), S_OK);
    EXPECT_TRUE(HasLine("|WK|           not yet usable as local source"));
    // The early return for a running download comes before any place is marked, so the batch has
    // nothing to commit.
    EXPECT_EQ(batch.GetChangeCount(), 0u);
  }
  source.load = 0;
  Store(source);
  Tyvo::DBXOps batch(engine_);
  // The row is read again because the stored one has changed since: with the load flag cleared,
  // the same call now gets past the check for downloads.
  SEntry e = Row(source.fsid);
  ASSERT_EQ(worker_->GetParts().ApplyLocation(*worker_, stores_, batch, e), S_OK);
  ASSERT_TRUE(SUCCEEDED(batch.Commit(stores_.db, stores_.fs)));
  EXPECT_TRUE(HasLine(" is source of"));
  const SEntry row = Row(source.fsid);
  EXPECT_EQ(row.move, static_cast<uint32_t>(Tyvo::MOVE_WS_SOURCE));
  // The source points to the folder of the new place, not to the place, which has no local id. The
  // place itself carries just the target mark.
  EXPECT_EQ(row.fsidtarget, g.fsid);
  EXPECT_EQ(PlaceRow(g, "WA").move, static_cast<uint32_t>(Tyvo::MOVE_WS_TARGET));
}

TEST_F(LocationsTest, ACopyFillsTheTargetPlaceFromTheLocalContentAndClearsBothMarks) {
  SEntry g = Folder("g", "WG");
  // The text exists in this local file alone, so finding it in g afterwards shows that the content
  // came from the disk. Marks and target are set as ChooseSource would leave them.
  SEntry source = Document("a.txt", "WA", 0, "", true, "the local content");
  source.move = Tyvo::MOVE_WS_SOURCE;
  source.fsidtarget = g.fsid;
  source.fsixtarget = g.fscreatedat;
  Store(source);
  NewPlace(g, "WA", "a.txt", Tyvo::MOVE_WS_TARGET);
  SEntry e = Row(source.fsid);
  ASSERT_TRUE(SUCCEEDED(Tyvo::ProcessCopy(*worker_, stores_, e)));
  EXPECT_EQ(Read(root_ + "/g/a.txt"), "the local content");
  // The source file has to remain, which tells the copy from a move.
  EXPECT_EQ(Read(root_ + "/a.txt"), "the local content");
  const SEntry copied = PlaceRow(g, "WA");
  EXPECT_NE(copied.fsid, 0u);
  EXPECT_EQ(copied.move, 0u);
  // The change time given by NewPlace: the copy counts as up to date with the server object, so
  // the place needs no download.
  EXPECT_EQ(copied.wscleanpoint, 5);
  const SEntry row = Row(source.fsid);
  EXPECT_EQ(row.move, 0u);
  EXPECT_EQ(row.fsidtarget, 0u);
  EXPECT_EQ(CountLines("|work| COPY >>>> "), 1u);
  EXPECT_EQ(CountLines("|work| COPY <<<< "), 1u);
  EXPECT_TRUE(HasLine(" will be copy source for"));
}

TEST_F(LocationsTest, ACopyIntoATargetFolderWithoutLocalSideCopiesNothingAndClearsTheMark) {
  SEntry source = Document("a.txt", "WA", 0);
  source.move = Tyvo::MOVE_WS_SOURCE;
  source.fsidtarget = 987654321;  // no such folder
  Store(source);
  SEntry e = Row(source.fsid);
  ASSERT_TRUE(SUCCEEDED(Tyvo::ProcessCopy(*worker_, stores_, e)));
  const SEntry row = Row(source.fsid);
  EXPECT_EQ(row.move, 0u);
  EXPECT_EQ(row.fsidtarget, 0u);
  // The copy ends at the lookup of the target row, before the creation is even opened, so not even
  // an empty BeginCreate may be seen.
  EXPECT_EQ(fs_->Count("CreateDocument"), 0u);
  EXPECT_EQ(fs_->Count("BeginCreate"), 0u);
}

TEST_F(LocationsTest, AFailingCreationMakesTheSourceRedAndKeepsItsMarkAndTarget) {
  SEntry g = Folder("g", "WG");
  SEntry source = Document("a.txt", "WA", 0);
  source.move = Tyvo::MOVE_WS_SOURCE;
  source.fsidtarget = g.fsid;
  source.fsixtarget = g.fscreatedat;
  Store(source);
  NewPlace(g, "WA", "a.txt", Tyvo::MOVE_WS_TARGET);
  // The call itself fails, not the single item. That is the case in which the source turns red; a
  // failure of the item would be noted on the target row.
  fs_->FailNext("CreateDocument", E_ACCESSDENIED, Tyvo::RED_RETRYING, "no room in g");
  SEntry e = Row(source.fsid);
  // The step still succeeds: the failure is now a red state in the store, and committing that
  // state worked.
  ASSERT_TRUE(SUCCEEDED(Tyvo::ProcessCopy(*worker_, stores_, e)));
  const SEntry row = Row(source.fsid);
  EXPECT_EQ(row.move, static_cast<uint32_t>(Tyvo::MOVE_WS_SOURCE));
  EXPECT_EQ(row.fsidtarget, g.fsid);
  EXPECT_STREQ(row.note.GetStr(), "no room in g");
  EXPECT_EQ(PlaceRow(g, "WA").fsid, 0u);
}

TEST_F(LocationsTest, ACopiedFolderTakesThePinningOfItsPlaceInAUserRoot) {
  SEntry g = Folder("g", "WG");
  SEntry source = Folder("s", "WS");
  source.move = Tyvo::MOVE_WS_SOURCE;
  source.fsidtarget = g.fsid;
  source.fsixtarget = g.fscreatedat;
  Store(source);
  NewPlace(g, "WS", "s", Tyvo::MOVE_WS_TARGET, Tyvo::TYPE_FOLDER);
  SEntry e = Row(source.fsid);
  ASSERT_TRUE(SUCCEEDED(Tyvo::ProcessCopy(*worker_, stores_, e)));
  struct stat st;
  EXPECT_EQ(stat((root_ + "/g/s").c_str(), &st), 0);
  const SEntry copied = PlaceRow(g, "WS");
  EXPECT_NE(copied.fsid, 0u);
  // The new folder takes its pinning from the place it was put in, and the trace tells of it once.
  EXPECT_TRUE(copied.IsPurged());
  EXPECT_EQ(CountLines("|work| COPY ~pin "), 1u);
  EXPECT_EQ(Row(source.fsid).move, 0u);
}

}  // namespace
