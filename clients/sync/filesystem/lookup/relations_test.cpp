// The lookups and relations over a real store: the selection among rows of one index, the key
// filter of children, paths and their depth limit, the walks over cyclic chains, type mismatches and
// the reset of location relations.
#include "clients/sync/filesystem/lookup/relations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/sync/filesystem/batch/dbxops.h"
#include "clients/sync/filesystem/testing/startedengine.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::EntrySelection;
using Tyvo::FsSyncId;
using Tyvo::SEntry;

// Each test inserts its own rows and calls the lookups directly. Trace lines are checked by taking
// Lines().size() just before a call and searching from that position, so that lines of earlier
// lookups do not count.
class LookupTest : public TyvoTest::StartedEngine {
 protected:
  // A row with its own creation time and its parent's.
  void Row(uint64_t fsid, uint64_t created, uint64_t parent, uint64_t parentCreated, const char* name,
           uint32_t move = 0, const char* wsid = "") {
    // Columns that are not set here keep the defaults of SEntry. A parentCreated of 0 makes the
    // link to the parent a weak one, which names the folder by its index alone.
    SEntry e;
    e.fsid = fsid;
    e.fscreatedat = created;
    e.fsidparent = parent;
    e.fsixparent = parentCreated;
    e.fstype = Tyvo::TYPE_FOLDER;
    e.fsname = name;
    e.move = move;
    e.wsid = wsid;
    // A failed ASSERT leaves just this helper: the test body goes on without the row, and later
    // failures of the same test may be mere consequences.
    ASSERT_EQ(store_->Insert(e), S_OK);
  }
  size_t Count(size_t from, const std::string& head) const { return LinesFrom(from, head).size(); }
};

TEST_F(LookupTest, ACreationTimeSelectsItsRowAndAWeakIdTheFirst) {
  Row(7, 100, kRoot, 0, "first");
  Row(7, 200, kRoot, 0, "second");
  struct Case {
    uint64_t created;
    const char* name;
    // Serves for the selected and the ignoring lines alike. 200 and 100 each match a row, and 0 as
    // a weak id takes the first row, all without such lines. 999 matches neither row, so the first
    // is taken and one line of each kind tells of it.
    size_t selectedLines;
  } cases[] = {{200, "second", 0}, {100, "first", 0}, {0, "first", 0}, {999, "first", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.created);
    const size_t before = Lines().size();
    EntrySelection s;
    Tyvo::SelectByIdFS(engine_, store_, FsSyncId(7, c.created), s);
    ASSERT_EQ(s.result, S_OK);
    ASSERT_EQ(s.entries.GetCount(), 2u);
    EXPECT_STREQ(s.Selected().fsname.GetStr(), c.name);
    // Both rows of index 7 are reported as ambiguous in every case, also when the creation time
    // settles which one is meant.
    EXPECT_EQ(Count(before, "|DB| ambiguous "), 2u);
    EXPECT_EQ(Count(before, "|DB| selected  "), c.selectedLines);
    EXPECT_EQ(Count(before, "|DB| ignoring  "), c.selectedLines);
  }
  // One row: no ambiguity.
  Row(8, 100, kRoot, 0, "alone");
  const size_t before = Lines().size();
  EntrySelection s;
  Tyvo::SelectByIdFS(engine_, store_, FsSyncId(8, 100), s);
  EXPECT_EQ(Count(before, "|DB| "), 0u);
}

// The rows of many indexes read in one query select for each index what its own query selects, with
// the same lines, and an index without rows has none.
TEST_F(LookupTest, RowsReadTogetherSelectAsEachIndexsOwnQuery) {
  Row(7, 100, kRoot, 0, "first");
  Row(8, 100, kRoot, 0, "alone");
  Row(7, 200, kRoot, 0, "second");
  // Index 9 has no row, and the rows of 7 were inserted with the row of 8 between them, so the
  // shared list has to be filtered by index rather than cut by position.
  const uint64_t indexes[] = {7, 9, 8};
  Tyvo::EntryList rows;
  ASSERT_EQ(store_->SelectByField(indexes, nullptr, 3, 1, rows), S_OK);
  // In order: each of the two rows by its exact time, a weak id, a time that neither row has, a
  // single row with its exact time, the same row with a wrong time, and an index without rows.
  const FsSyncId ids[] = {{7, 200}, {7, 100}, {7, 0}, {7, 999}, {8, 100}, {8, 5}, {9, 1}};
  for (const FsSyncId& id : ids) {
    SCOPED_TRACE(std::to_string(id.index) + "/" + std::to_string(id.createdAt));
    size_t before = Lines().size();
    EntrySelection own;
    Tyvo::SelectByIdFS(engine_, store_, id, own);
    // The lines of the first call are copied out before the second one runs; the start position is
    // then taken anew, so that the two calls can be compared line by line.
    const std::vector<std::string> ownLines = LinesFrom(before, "|DB| ");
    before = Lines().size();
    EntrySelection shared;
    Tyvo::SelectByIdFS(engine_, rows, id, shared);
    EXPECT_EQ(LinesFrom(before, "|DB| "), ownLines);
    ASSERT_EQ(shared.result, S_OK);
    ASSERT_EQ(shared.entries.GetCount(), own.entries.GetCount());
    for (unsigned i = 0; i < own.entries.GetCount(); ++i)
      EXPECT_STREQ(shared.entries[i].fsname.GetStr(), own.entries[i].fsname.GetStr());
    // For the id 9/1 both selections are empty and no row is selected, so the positions are
    // compared just where there are rows.
    if (own.HasEntries()) {
      EXPECT_EQ(shared.selected, own.selected);
    }
  }
}

// A child names its folder by index and creation time. Of the three children of 50, "same" carries
// the folder's 1234, "weak" carries 0 and passes as unknown, and "other" carries 99, which belongs
// to a different folder of the same index.
TEST_F(LookupTest, ChildrenAreFilteredByTheFoldersCreationTime) {
  Row(50, 1234, kRoot, kRootCreated, "folder");
  Row(51, 1, 50, 1234, "same");
  Row(52, 1, 50, 0, "weak");
  Row(53, 1, 50, 99, "other");
  const size_t before = Lines().size();
  EntrySelection s;
  Tyvo::SelectChildrenFS(engine_, store_, FsSyncId(50, 1234), s);
  ASSERT_EQ(s.result, S_OK);
  std::vector<std::string> names;
  for (unsigned i = 0; i < s.entries.GetCount(); ++i) names.push_back(s.entries[i].fsname.GetStr());
  EXPECT_EQ(names, (std::vector<std::string>{"same", "weak"}));
  const std::vector<std::string> filtered = LinesFrom(before, "|DB| keyfilter ");
  ASSERT_EQ(filtered.size(), 1u);
  EXPECT_NE(filtered[0].find("other"), std::string::npos) << filtered[0];
  // A weak folder id keeps every child.
  Tyvo::SelectChildrenFS(engine_, store_, FsSyncId(50, 0), s);
  // The selection is used a second time: 3 rows, not 2 + 3 = 5, show that a lookup replaces what
  // an earlier one left in it.
  EXPECT_EQ(s.entries.GetCount(), 3u);
}

TEST_F(LookupTest, APathRunsFromBelowTheRootAndStopsAfter51Names) {
  // 60 levels: 1000 under the root, 1001 under 1000, ...
  for (uint64_t i = 0; i < 60; ++i) Row(1000 + i, 1, i == 0 ? kRoot : 999 + i, 1, ("d" + std::to_string(i)).c_str());
  {
    // The walk climbs 1002, 1001, 1000 and ends at the root, yet the names come out from the top
    // down: d0, d1, d2. The name of the start entry belongs to the path, that of the root does
    // not.
    Tyvo::EntryPath path;
    path.rootIndex = kRoot;
    path.start = FsSyncId(1002, 1);
    path.Resolve(engine_, store_);
    ASSERT_EQ(path.names.GetCount(), 3u);
    EXPECT_STREQ(path.names[0].GetStr(), "d0");
    EXPECT_STREQ(path.names[2].GetStr(), "d2");
    EXPECT_FALSE(path.tooDeep);
  }
  const size_t before = Lines().size();
  Tyvo::EntryPath path;
  path.rootIndex = kRoot;
  path.start = FsSyncId(1059, 1);
  path.Resolve(engine_, store_);
  EXPECT_TRUE(path.tooDeep);
  // The names next to the start are the ones kept: the last of the 51 is d59, the start itself, so
  // the walk gave up on the upper end of the chain and the path does not begin below the root.
  EXPECT_EQ(path.names.GetCount(), 51u);
  EXPECT_STREQ(path.names[50].GetStr(), "d59");
  EXPECT_EQ(Count(before, "|DB| deep path "), 1u);
  // The root itself gives no names; a missing link is not found.
  Tyvo::EntryPath root;
  root.rootIndex = kRoot;
  root.start = FsSyncId(kRoot, 0);
  root.Resolve(engine_, store_);
  EXPECT_EQ(root.names.GetCount(), 0u);
  Tyvo::EntryPath lost;
  lost.rootIndex = kRoot;
  lost.start = FsSyncId(777, 0);
  lost.Resolve(engine_, store_);
  EXPECT_TRUE(lost.notFound);
}

// The rows 60 and 61 name each other as parent, so no walk upward reaches the root. Each of the
// three walks has to notice this and return false instead of running on.
TEST_F(LookupTest, AParentLoopEndsEveryWalkWithNo) {
  Row(60, 1, 61, 1, "A", 0, "WA");
  Row(61, 1, 60, 1, "B", 0, "WB");
  SEntry outsider;
  // Neither row carries the index 999 or the WSID WZ, so no match can end the walks early; what
  // ends them is the loop itself.
  outsider.fsid = 999;
  outsider.fscreatedat = 1;
  outsider.wsid = "WZ";
  Tyvo::Vector<FsSyncId, 200> below;
  EXPECT_FALSE(outsider.IsAncestorFS(nullptr, engine_, store_, FsSyncId(60, 1), below, '^'));
  // The ids passed on a walk without result are not kept. If they were, the next question with the
  // same vector would take them for entries below the outsider.
  EXPECT_EQ(below.GetCount(), 0u);
  SEntry folder;
  folder.fsidparent = 60;
  folder.fsixparent = 1;
  folder.wsid = "WX";
  EXPECT_FALSE(outsider.IsAncestorWS(engine_, store_, folder));
  SEntry child;
  child.fsidparent = 60;
  child.fsixparent = 1;
  SEntry cause;
  EXPECT_FALSE(child.IsVolatile(engine_, store_, cause));
}

// The chain is 72 in 71 in 70 in the root, with the gone mark on the middle row alone. One chain
// thus serves the walk by id, the walk by WSID and the search for a move above an entry.
TEST_F(LookupTest, TheWalksFindWhatLiesAbove) {
  Row(70, 1, kRoot, kRootCreated, "top", 0, "WT");
  Row(71, 1, 70, 1, "mid", Tyvo::MOVE_WS_GONE, "WM");
  Row(72, 1, 71, 1, "low", 0, "WL");
  SEntry top;
  top.fsid = 70;
  top.fscreatedat = 1;
  top.wsid = "WT";
  Tyvo::Vector<FsSyncId, 200> below;
  const size_t before = Lines().size();
  EXPECT_TRUE(top.IsAncestorFS(nullptr, engine_, store_, FsSyncId(72, 1), below, '^'));
  // One id is kept for each of 72, 71 and 70, and the trace has as many lines, headed by the
  // character passed as the last argument.
  EXPECT_EQ(below.GetCount(), 3u);
  EXPECT_EQ(Count(before, "^ |"), 3u);
  // The cache answers the next question without a lookup line.
  EXPECT_TRUE(top.IsAncestorFS(nullptr, engine_, store_, FsSyncId(71, 1), below, '^'));
  SEntry folder;
  folder.fsidparent = 72;
  folder.fsixparent = 1;
  folder.wsid = "WX";
  EXPECT_TRUE(top.IsAncestorWS(engine_, store_, folder));
  SEntry cause;
  EXPECT_TRUE(folder.IsVolatile(engine_, store_, cause));
  // The entry 72 between the folder and 71 has no move mark, so the search passes it by and
  // reports the row that does carry one.
  EXPECT_EQ(cause.fsid, 71u);
}

TEST_F(LookupTest, TypeMismatches) {
  // Both type columns get the same value, so that one entry can be used in the comparison of the
  // local and of the server side.
  auto doc = [](const char* name, uint32_t type = Tyvo::TYPE_DOCUMENT) {
    SEntry e;
    e.fsid = 1;
    e.fstype = type;
    e.wstype = type;
    e.fsname = name;
    return e;
  };
  // Two documents are compared by their extension without regard to case; without an extension the
  // whole name takes its place, so README matches readme but not other. Two folders match whatever
  // their names, and a folder never matches a document here.
  struct Case {
    SEntry a;
    SEntry b;
    bool mismatch;
  } cases[] = {
      {doc("a.docx"), doc("b.xlsx"), true},
      {doc("a.DOCX"), doc("b.docx"), false},
      {doc("README"), doc("readme"), false},
      {doc("README"), doc("other"), true},
      {doc("a", Tyvo::TYPE_FOLDER), doc("b", Tyvo::TYPE_FOLDER), false},
      {doc("a", Tyvo::TYPE_FOLDER), doc("a"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a.fsname.GetStr()) + " " + c.b.fsname.GetStr());
    EXPECT_EQ(c.a.IsTypeMismatchFS(c.b), c.mismatch);
  }
  SEntry local = doc("a.txt");
  SEntry server = doc("a.txt", Tyvo::TYPE_FOLDER);
  EXPECT_TRUE(local.IsTypeMismatchWS(server));
  // With fsid 0 the entry has no local side left to compare, and both checks answer false although
  // the types still differ.
  local.fsid = 0;
  EXPECT_FALSE(local.IsTypeMismatchFS(server));
  EXPECT_FALSE(local.IsTypeMismatchWS(server));
}

TEST_F(LookupTest, ResettingLocationRelationsKeepsOnlyTheGoneMarkers) {
  // The value is 0x4000000, the copy marker, plus 0x1, the gone marker. Each weighs one in the
  // count of moves, so dropping the first takes the count from 2 to 1.
  Row(80, 1, kRoot, kRootCreated, "x", 0x4000001);
  SEntry e;
  EntrySelection s;
  Tyvo::SelectByIdFS(engine_, store_, FsSyncId(80, 1), s);
  ASSERT_TRUE(s.HasEntries());
  e = s.Selected();
  int moves = 2;  // the weight of the copy marker and of the gone marker
  Tyvo::DBXOps ops(engine_);
  e.ResetLocationRelations(engine_, ops, moves);
  EXPECT_EQ(e.move, 0x1u);
  EXPECT_EQ(moves, 1) << "only the gone marker is left to count";
  // S_FALSE is a success code as well; the exact value is compared because SUCCEEDED could not
  // tell it from S_OK.
  ASSERT_EQ(ops.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Cli("SELECT move FROM QRNEntry WHERE fsid=80"), "1\n");
}

TEST_F(LookupTest, ParentsAndNameMatches) {
  Row(90, 5, kRoot, kRootCreated, "p");
  Tyvo::EntryList children;
  SEntry a;
  a.fsidparent = 90;
  a.fsixparent = 5;
  children.Add(a);
  // The same child twice asks for the same parent twice; the parent must still be returned once.
  children.Add(a);
  Tyvo::EntryList parents;
  EXPECT_EQ(SEntry::GetParents(store_, children, parents), S_OK);
  ASSERT_EQ(parents.GetCount(), 1u);
  EXPECT_EQ(a.FindParent(parents), &parents[0]);
  // The index 90 still fits, but the creation times 6 and 5 differ and neither is 0, so the row is
  // another folder of that index.
  a.fsixparent = 6;
  EXPECT_EQ(a.FindParent(parents), nullptr);
  Tyvo::EntryList none;
  EXPECT_EQ(SEntry::GetParents(store_, none, parents), S_FALSE);

  SEntry doc;
  doc.fstype = Tyvo::TYPE_DOCUMENT;
  doc.fsname = "Report.DOCX";
  Tyvo::EntryList candidates;
  SEntry folder;
  folder.fstype = Tyvo::TYPE_FOLDER;
  folder.fsname = "report.docx";
  // The folder stands first and has the same name apart from case. The document must pass it by
  // because of its type and take the second candidate.
  candidates.Add(folder);
  SEntry other = folder;
  other.fstype = Tyvo::TYPE_DOCUMENT;
  candidates.Add(other);
  SEntry* match = doc.FindNameMatch(candidates);
  ASSERT_EQ(match, &candidates[1]);
  // The match is also noted in the candidate, which points back to the entry that took it; doc
  // therefore has to outlive the use of that pointer.
  EXPECT_EQ(match->partner, &doc);
  EXPECT_EQ(folder.FindNameMatch(candidates), nullptr);
}

}  // namespace
