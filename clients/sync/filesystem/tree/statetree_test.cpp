// The state tree over a real store: which folders a merge reports, counting up to the root, renames,
// cycles, and the engine's four operations with the store's two user flags.
#include "clients/sync/filesystem/tree/statetree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clients/sync/filesystem/testing/startedengine.h"

namespace {

using Tyvo::DBXOps;
using Tyvo::SEntry;
using Tyvo::StateTree;
using Tyvo::TreeReports;

// Checks the tree by putting rows into a store, building, committing a batch and comparing the
// exact report lists and counters. TreeTest works on its own tree_ and calls Merge itself, so the
// steps can be seen one at a time. EngineTreeTest goes through the engine instead and observes its
// tree from outside, by the calls recorded on client_ and fs_, the two user flags and the log
// lines.
constexpr unsigned kTodo = 20;
constexpr uint64_t kA = 100;  // folder under the root
constexpr uint64_t kB = 101;  // folder under A

// Copies a list in its order, so the comparisons also check the order of the reports: the entry
// first, then its folders upwards.
std::vector<uint64_t> Of(const Tyvo::IndexList& list) {
  std::vector<uint64_t> out;
  for (unsigned i = 0; i < list.GetCount(); ++i) out.push_back(list[i]);
  return out;
}

class TreeTest : public TyvoTest::StartedEngine {
 protected:
  // Neither folder is pending, so a build does not select them by themselves; they enter the tree
  // as parents of other entries.
  void Folders() {
    Put(kA, kRoot, Tyvo::TYPE_FOLDER);
    Put(kB, kA, Tyvo::TYPE_FOLDER);
  }
  void Build() {
    // The reports of the build are dropped here, so reports_ holds merge results only.
    TreeReports reports;
    ASSERT_EQ(tree_.Build(store_, reports), S_OK);
    ASSERT_TRUE(tree_.IsEnabled());
  }
  // Commits the batch, then merges it into the test's tree.
  const TreeReports& Merge(DBXOps& ops) {
    // The tree appends to the lists, so without clearing them a second merge in a test would also
    // show the first one's reports. The returned reference is to the same member and is
    // overwritten by the next call.
    reports_.red.Clear();
    reports_.blue.Clear();
    reports_.clean.Clear();
    // The commit has to come first, since the merge reads entries missing from the tree out of the
    // store.
    EXPECT_TRUE(SUCCEEDED(ops.Commit(store_, nullptr)));
    EXPECT_TRUE(SUCCEEDED(tree_.Merge(store_, ops.GetTreeBatch(), reports_)));
    return reports_;
  }
  void SetRed(DBXOps& ops, uint64_t fsid) {
    SEntry e = Get(fsid);
    e.red = Tyvo::RED_RETRYING;
    ASSERT_TRUE(ops.RecordUpdate(e, SEntry::FLDNUM2SET(19)));
  }

  StateTree tree_;
  TreeReports reports_;
};

TEST_F(TreeTest, RedOnAFileReportsItAndTheFoldersAboveThatWereNotRedYet) {
  Folders();
  // File 300 gives A and the root redCount 1 at build time. When 200 turns red, B goes from 0 to 1
  // and is reported, while A and the root go from 1 to 2 in silence.
  Put(300, kA, Tyvo::TYPE_DOCUMENT, Tyvo::RED_RETRYING);  // A and the root are red already
  Put(200, kB, Tyvo::TYPE_DOCUMENT);
  Put(201, kB, Tyvo::TYPE_DOCUMENT);
  Build();
  {
    DBXOps ops(engine_);
    SetRed(ops, 200);
    const TreeReports& reports = Merge(ops);
    EXPECT_EQ(Of(reports.red), (std::vector<uint64_t>{200, kB}));
    EXPECT_TRUE(reports.blue.GetCount() == 0 && reports.clean.GetCount() == 0);
  }
  {
    DBXOps ops(engine_);
    SetRed(ops, 201);
    EXPECT_EQ(Of(Merge(ops).red), (std::vector<uint64_t>{201}));
  }
  // The root counts 300, 200 and 201; B counts only the last two.
  EXPECT_EQ(tree_.Find(kRoot)->redCount, 3u);
  EXPECT_EQ(tree_.Find(kB)->redCount, 2u);
  // Clearing one of the two leaves the folder red.
  DBXOps ops(engine_);
  SEntry e = Get(200);
  e.red = 0;
  ASSERT_TRUE(ops.RecordUpdate(e, SEntry::FLDNUM2SET(19)));
  // B drops from 2 to 1 and does not reach zero, so the file is the only clean one.
  EXPECT_EQ(Of(Merge(ops).clean), (std::vector<uint64_t>{200}));
}

TEST_F(TreeTest, ClearingBlueBesideABlueSiblingReportsOnlyTheFile) {
  Folders();
  Put(200, kB, Tyvo::TYPE_DOCUMENT, 0, Tyvo::TODO_FS_BLOB);
  Put(201, kB, Tyvo::TYPE_DOCUMENT, 0, Tyvo::TODO_FS_NAME);
  Build();
  DBXOps ops(engine_);
  // Both files are in the tree from the build, so this runs through Walk: B goes from blueCount 2
  // to 1 and stops being a candidate for the clean list.
  ASSERT_TRUE(ops.RecordValue(kTodo, 0, Get(200)));
  const TreeReports& reports = Merge(ops);
  EXPECT_EQ(Of(reports.clean), (std::vector<uint64_t>{200}));
  EXPECT_EQ(reports.red.GetCount() + reports.blue.GetCount(), 0u);
  EXPECT_EQ(tree_.Find(kB)->blueCount, 1u);
  // The last blue file of the folder takes every clean folder with it.
  DBXOps last(engine_);
  ASSERT_TRUE(last.RecordValue(kTodo, 0, Get(201)));
  EXPECT_EQ(Of(Merge(last).clean), (std::vector<uint64_t>{201, kB, kA, kRoot}));
}

TEST_F(TreeTest, BlueIsCountedToTheRootButReportedOnlyWhereRedIsZero) {
  Folders();
  Put(300, kA, Tyvo::TYPE_DOCUMENT, Tyvo::RED_RETRYING);
  // Pending, but only with the server's pinning bits, which the tree leaves out of blue.
  Put(400, kB, Tyvo::TYPE_DOCUMENT, 0, Tyvo::TODO_WS_PIN);
  Build();
  // The entry is a node with blue 0. The change below therefore raises the counters of an existing
  // node instead of loading a new one.
  ASSERT_NE(tree_.Find(400), nullptr);
  EXPECT_EQ(tree_.Find(400)->blueCount, 0u);
  DBXOps ops(engine_);
  ASSERT_TRUE(ops.RecordValue(kTodo, Tyvo::TODO_FS_NAME, Get(400)));
  const TreeReports& reports = Merge(ops);
  EXPECT_EQ(Of(reports.blue), (std::vector<uint64_t>{400, kB}));
  EXPECT_EQ(tree_.Find(kA)->blueCount, 1u);
  // A and the root have redCount 1 from file 300, so their blueCount rises although the list above
  // leaves them out.
  EXPECT_EQ(tree_.Find(kRoot)->blueCount, 1u);
}

TEST_F(TreeTest, AMergeOfIdUpdatesAloneRenamesAndReportsNothing) {
  Folders();
  Put(200, kB, Tyvo::TYPE_DOCUMENT, 0, Tyvo::TODO_FS_BLOB);
  Build();
  DBXOps ops(engine_);
  Tyvo::IdUpdate id;
  id.oldIndex = kB;
  id.oldCreatedAt = kB * 10;
  id.newIndex = 151;
  id.newCreatedAt = 1510;
  ASSERT_TRUE(ops.RecordIdUpdate(id));
  const TreeReports& reports = Merge(ops);
  EXPECT_TRUE(reports.IsEmpty());
  // The hash was rebuilt during the merge, so the old index leads nowhere, while the link from 200
  // still reaches the same node.
  EXPECT_EQ(tree_.Find(kB), nullptr);
  ASSERT_NE(tree_.Find(151), nullptr);
  EXPECT_EQ(tree_.Find(200)->parentIndex, 151u);
  EXPECT_EQ(tree_.GetParent(*tree_.Find(200)), tree_.Find(151));
  // A later change under the new index counts on the renamed folder.
  DBXOps later(engine_);
  ASSERT_TRUE(later.RecordValue(kTodo, 0, Get(200)));
  EXPECT_EQ(Of(Merge(later).clean), (std::vector<uint64_t>{200, 151, kA, kRoot}));
}

TEST_F(TreeTest, AnEntryWhoseParentIsItsOwnDescendantKeepsParentZero) {
  // Only 500 is red, so it is loaded first and 501 follows as its parent. 500 is linked under 501
  // before 501 is looked at, which is why 501 is the one that loses its parent.
  Put(500, 501, Tyvo::TYPE_FOLDER, Tyvo::RED_RETRYING);
  Put(501, 500, Tyvo::TYPE_FOLDER);
  Build();
  const StateTree::Node* parent = tree_.Find(501);
  const StateTree::Node* child = tree_.Find(500);
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(parent->parentIndex, 0u);
  EXPECT_EQ(tree_.GetParent(*parent), nullptr);
  EXPECT_EQ(tree_.GetParent(*child), parent);
  // The count of 500 reached 501 before the cut and is not added a second time.
  EXPECT_EQ(parent->redCount, 1u);
  EXPECT_EQ(tree_.GetNodeCount(), 2u);
}

TEST_F(TreeTest, InsertedEntriesAndEntriesMissingFromTheTreeAreLoadedWithTheirFolders) {
  Folders();
  Build();
  // Nothing is pending, so the tree is built but empty. The merge has to fetch the new entry and
  // then B, A and the root, one selection for each level.
  EXPECT_EQ(tree_.GetNodeCount(), 0u);
  DBXOps ops(engine_);
  SEntry e;
  e.fsid = 600;
  e.fscreatedat = 6000;
  e.fsidparent = kB;
  e.fstype = Tyvo::TYPE_DOCUMENT;
  e.todo = Tyvo::TODO_FS_NEW;
  ASSERT_TRUE(ops.RecordInsert(e));
  const TreeReports& reports = Merge(ops);
  EXPECT_EQ(Of(reports.blue), (std::vector<uint64_t>{600, kB, kA, kRoot}));
  // The loaded row already carries its blue bits, so it is counted once and not again by the
  // insert step.
  EXPECT_EQ(tree_.Find(kRoot)->blueCount, 1u);
}

TEST_F(TreeTest, RedOfAnEntryWithoutLocalSideIsFoundByItsWsidAndParent) {
  Folders();
  // File index 0 means the node cannot be in the hash; wsid and parent together identify it.
  Put(0, kB, Tyvo::TYPE_DOCUMENT, 0, 0, 0, 0, "W9");
  Build();
  DBXOps ops(engine_);
  SEntry e;
  e.wsid = "W9";
  e.fsidparent = kB;
  e.fsixparent = kB * 10;
  e.red = Tyvo::RED_BLOCKING;
  ASSERT_TRUE(ops.RecordUpdateByParentWsid(e, SEntry::FLDNUM2SET(19)));
  const TreeReports& reports = Merge(ops);
  // The entry is reported under its index, which is 0, followed by the folders that do have one.
  EXPECT_EQ(Of(reports.red), (std::vector<uint64_t>{0, kB, kA, kRoot}));
  ASSERT_NE(tree_.Find("W9", kB), nullptr);
}

// ---- the engine's operations ----

class EngineTreeTest : public TreeTest {
 protected:
  // A running total, so the tests compare it with the value taken before the operation.
  size_t Configured() const { return client_->Count("FsConfigure"); }
};

TEST_F(EngineTreeTest, RebuildWithoutTheRebuildFlagAnswersFalseAndBuildsNothing) {
  EXPECT_EQ(engine_->DisableStateTree(nullptr), S_FALSE);
  EXPECT_EQ(engine_->RebuildStateTree(nullptr, fs_), S_FALSE);
  // Makes the precondition explicit, so that the S_FALSE below comes from the flag and not from a
  // missing store.
  store_->SetUserFlag2(false);
  const size_t before = Configured();
  EXPECT_EQ(engine_->RebuildStateTree(store_, fs_), S_FALSE);
  EXPECT_EQ(Configured(), before);
  EXPECT_FALSE(store_->GetUserFlag1());
}

TEST_F(EngineTreeTest, ADisabledTreeIsClearedAndRebuiltOnceEnabledAgain) {
  Folders();
  Put(200, kB, Tyvo::TYPE_DOCUMENT, Tyvo::RED_RETRYING);
  EXPECT_EQ(engine_->DisableStateTree(store_), S_OK);
  EXPECT_TRUE(store_->GetUserFlag1());
  size_t before = Configured();
  // Applying to a disabled tree does no work but raises the second flag, which the rebuild below
  // needs.
  EXPECT_EQ(engine_->ApplyStateTree(store_, fs_), S_FALSE);
  EXPECT_TRUE(store_->GetUserFlag2());
  EXPECT_EQ(Configured(), before) << "a cleared tree repaints nothing";

  const size_t notes = fs_->Count("NotifyStates");
  before = Configured();
  EXPECT_EQ(engine_->RebuildStateTree(store_, fs_), S_OK);
  EXPECT_FALSE(store_->GetUserFlag1());
  EXPECT_FALSE(store_->GetUserFlag2());
  EXPECT_EQ(Configured(), before + 1);
  std::vector<std::string> calls = client_->Calls();
  // Other client calls may be recorded in between, so only those that begin with the prefix are
  // kept and the last of them is compared in full.
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.rfind("FsConfigure ", 0) != 0; }),
              calls.end());
  EXPECT_EQ(calls.back(), "FsConfigure 3 " + root_ + " " + Path("bin") + " 42 420 128");
  EXPECT_EQ(fs_->Count("NotifyStates"), notes + 1);
  EXPECT_EQ(fs_->Calls().back(), "NotifyStates 4 0 0");  // the file, B, A and the root
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines.back(), "|tyvo|           re-building state succeeded");
}

TEST_F(EngineTreeTest, AMergeIntoATreeNotBuiltYetBuildsIt) {
  Folders();
  Put(200, kB, Tyvo::TYPE_DOCUMENT);
  DBXOps ops(engine_);
  ASSERT_TRUE(ops.RecordValue(kTodo, Tyvo::TODO_FS_NAME, Get(200)));
  const size_t before = Configured();
  // The rows are committed before the tree is built, so the build already sees 200 as blue and
  // reports it with its three folders.
  EXPECT_EQ(ops.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Configured(), before + 1);
  EXPECT_EQ(fs_->Calls().back(), "NotifyStates 0 4 0");
  // Built now: the next batch merges, with no repaint of the whole root.
  DBXOps next(engine_);
  ASSERT_TRUE(next.RecordValue(kTodo, 0, Get(200)));
  EXPECT_EQ(next.Commit(store_, fs_), S_FALSE);
  EXPECT_EQ(Configured(), before + 1);
  // The three numbers are red, blue and clean. Clearing the only blue file takes all four nodes to
  // zero.
  EXPECT_EQ(fs_->Calls().back(), "NotifyStates 0 0 4");
}

}  // namespace
