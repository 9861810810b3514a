// The pinning lists and the pins tree over the real store: list comparisons, the roots the lists ask
// for, the folders to pin and unpin, and the worker's step that writes them.
#include "clients/sync/filesystem/pinning/pinning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/sync/filesystem/testing/workerfixture.h"

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::SEntry;

Tyvo::TextList& List(Tyvo::TextList& list, std::initializer_list<const char*> items) {
  list.Clear();
  for (const char* item : items) list.Add(AnsiStr(item));
  return list;
}

class PinningTest : public TyvoTest::WorkerFixture {
 protected:
  // A folder row under parent (0: the root) with no folder behind it.
  SEntry Node(uint64_t fsid, uint64_t parent, const char* wsid, uint32_t flags) {
    SEntry e;
    e.fsid = fsid;
    // The creation time equals the id, so one number is enough to name a parent: Node(6002, 6001,
    // ...) stores 6001 in both parent fields, which matches the row made by Node(6001, ...). A
    // non-zero parent therefore has to come from Node as well.
    e.fscreatedat = fsid;
    e.fsidparent = parent != 0 ? parent : rootId_.index;
    e.fsixparent = parent != 0 ? parent : rootId_.createdAt;
    e.fstype = e.wstype = Tyvo::TYPE_FOLDER;
    e.fsname = e.wsname = ("n" + std::to_string(fsid)).c_str();
    e.wsid = wsid;
    e.fsflags = flags;
    EXPECT_EQ(store_->Insert(e), S_OK);
    return e;
  }
  // Labels are padded to ten characters in the log, hence the trailing blanks that callers pass
  // after a short label such as make.
  size_t CountPins(const std::string& head) const { return CountLines("|PINS| " + head); }
  // Lists known from the store first, then the server's: the tree is rebuilt with the server's.
  bool Load(Tyvo::PinningState& state, std::initializer_list<const char*> storeIn,
            std::initializer_list<const char*> storeEx, std::initializer_list<const char*> serverIn,
            std::initializer_list<const char*> serverEx) {
    Tyvo::TextStore in;
    Tyvo::TextStore ex;
    for (const char* item : storeIn) in.Append(AnsiStr(item));
    for (const char* item : storeEx) ex.Append(AnsiStr(item));
    HRESULT hr = S_OK;
    state.LoadFromScan(nullptr, engine_, hr, store_, fs_, in, ex, true);
    EXPECT_TRUE(SUCCEEDED(hr));
    Tyvo::TextList sin;
    Tyvo::TextList sex;
    // The server's answer alone is returned: true means its lists differ from those just loaded as
    // the store's. The return value of the scan's load is dropped.
    const bool differ = state.LoadFromServer(nullptr, engine_, hr, store_, List(sin, serverIn), List(sex, serverEx));
    EXPECT_TRUE(SUCCEEDED(hr));
    return differ;
  }
  void Apply(Tyvo::PinningState& state) {
    HRESULT hr = S_OK;
    int todo = 0;
    state.ApplyChanges(nullptr, engine_, hr, store_, fs_, todo);
    EXPECT_TRUE(SUCCEEDED(hr));
  }
};

TEST_F(PinningTest, EqualListsLogNoDifferenceButTheTreeIsStillRebuilt) {
  Node(5001, 0, "WA", Tyvo::FLAG_PINNED | Tyvo::FLAG_PIN_ROOT);
  Tyvo::PinningState state;
  // Row flags, store list and server list agree on WA, so nothing differs. The update line is
  // still written, with 1 => 1, while the lines naming a difference stay absent.
  EXPECT_FALSE(Load(state, {"WA"}, {}, {"WA"}, {}));
  EXPECT_EQ(CountPins("startup   |inclusion: 1, exclusion: 0|"), 1u);
  EXPECT_EQ(CountPins("update    |inclusion: 1 => 1, exclusion: 0 => 0|"), 1u);
  EXPECT_EQ(CountPins("WS pin(v) "), 0u);
  EXPECT_EQ(CountPins("WS pin(-) "), 0u);
  // The listed folder and, one level up, the root.
  EXPECT_EQ(CountPins("tree node "), 2u);
  EXPECT_EQ(CountPins("tree      |parent count = 1|"), 1u);
}

TEST_F(PinningTest, ListsOfEqualLengthThatDifferLogOnlyTheirFirstDifference) {
  struct Case {
    std::initializer_list<const char*> current;
    std::initializer_list<const char*> next;
    const char* line;
  } cases[] = {
      {{"A", "B", "D"}, {"A", "C", "E"}, "|PINS| lbl       |C| seen"},
      {{"A", "B"}, {"B", "C"}, "|PINS| lbl       |A| gone"},
      {{"A"}, {"A", "B"}, "|PINS| lbl       |1 => 2|"},
  };
  // In the first case B meets C at index 1, and C, which the current list lacks, is reported as
  // seen although B is gone too. In the second A meets B, which both lists hold, so A is reported
  // as gone. With unequal lengths the line gives the two counts and no entry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t before = Lines().size();
    Tyvo::TextList current;
    Tyvo::TextList next;
    List(current, c.current);
    List(next, c.next);
    EXPECT_TRUE(Tyvo::CompareLists(nullptr, engine_, current, next, "lbl"));
    const std::vector<std::string> lines = Lines();
    // Exactly one new line proves that later differences, such as D against E, stay unlogged.
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), c.line);
    ASSERT_EQ(current.GetCount(), next.GetCount());
    for (unsigned i = 0; i < next.GetCount(); ++i) EXPECT_STREQ(current[i], next[i]);
  }
  Tyvo::TextList a;
  Tyvo::TextList b;
  // The second list is sorted to X, Y before the comparison, so the order in which entries arrive
  // is no difference.
  EXPECT_FALSE(Tyvo::CompareLists(nullptr, engine_, List(a, {"X", "Y"}), List(b, {"Y", "X"}), "lbl"));
}

TEST_F(PinningTest, AnObjectIncludedAtTwoPlacesMakesTheShallowerOneOrOnATieTheSmallerIdThePinRoot) {
  // WX under a folder of the root (depth 3) and directly under the root (depth 2); WY twice at depth 2.
  Node(6001, 0, "WP", Tyvo::FLAG_UNFIRM);
  const SEntry deep = Node(6002, 6001, "WX", Tyvo::FLAG_UNFIRM);
  const SEntry shallow = Node(6010, 0, "WX", Tyvo::FLAG_UNFIRM);
  const SEntry first = Node(6020, 0, "WY", Tyvo::FLAG_UNFIRM);
  const SEntry second = Node(6021, 0, "WY", Tyvo::FLAG_UNFIRM);
  Tyvo::PinningState state;
  // The store's lists are empty, so the two inclusions are new and Load reports a difference.
  EXPECT_TRUE(Load(state, {}, {}, {"WX", "WY"}, {}));
  Apply(state);
  EXPECT_EQ(Row(shallow.fsid).fsflags & Tyvo::FLAG_PIN_ROOT, static_cast<uint32_t>(Tyvo::FLAG_PIN_ROOT));
  EXPECT_EQ(Row(shallow.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_WS_PIN));
  EXPECT_EQ(Row(deep.fsid).fsflags & Tyvo::FLAG_PIN_ROOT, 0u);
  EXPECT_EQ(Row(deep.fsid).todo, 0u);
  EXPECT_EQ(Row(first.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_WS_PIN));
  EXPECT_NE(Row(first.fsid).fsflags & Tyvo::FLAG_PIN_ROOT, 0u);
  EXPECT_EQ(Row(second.fsid).todo, 0u);
  // One make line for WX and one for WY: the losing duplicates 6002 and 6021 get no work.
  EXPECT_EQ(CountPins("make      "), 2u);
  // A second application without a rebuild finds nothing.
  Apply(state);
  EXPECT_EQ(CountPins("idle      |root list changes did not trigger work|"), 1u);
}

TEST_F(PinningTest, RemovingAnInclusionUnderAnIncludedAncestorOnlyClearsItsRootBit) {
  Node(7001, 0, "WA", Tyvo::FLAG_PINNED | Tyvo::FLAG_PIN_ROOT);
  const SEntry inner = Node(7002, 7001, "WB", Tyvo::FLAG_PINNED | Tyvo::FLAG_PIN_ROOT);
  Tyvo::PinningState state;
  EXPECT_TRUE(Load(state, {"WA", "WB"}, {}, {"WA"}, {}));
  EXPECT_EQ(CountPins("WS pin(v) |2 => 1|"), 1u);
  Apply(state);
  const SEntry row = Row(inner.fsid);
  EXPECT_EQ(row.fsflags & 0x30700u, static_cast<uint32_t>(Tyvo::FLAG_PINNED));
  EXPECT_EQ(row.todo, 0u);
  EXPECT_EQ(CountPins("gone      "), 1u);
  EXPECT_EQ(CountPins("take      "), 0u);
}

TEST_F(PinningTest, AnExclusionInsideAnInclusionUnpinsItsPinnedFolderAndMakesItAPexRoot) {
  Node(7101, 0, "WA", Tyvo::FLAG_PINNED | Tyvo::FLAG_PIN_ROOT);
  const SEntry inner = Node(7102, 7101, "WC", Tyvo::FLAG_PINNED);
  Tyvo::PinningState state;
  // The inclusion is the same on both sides; the added exclusion WC alone makes the lists differ.
  // The inner folder is pinned through WA and has no root bit of its own, so excluding it means
  // real unpinning work.
  EXPECT_TRUE(Load(state, {"WA"}, {}, {"WA"}, {"WC"}));
  EXPECT_EQ(CountPins("WS pin(-) |0 => 1|"), 1u);
  Apply(state);
  const SEntry row = Row(inner.fsid);
  EXPECT_NE(row.fsflags & Tyvo::FLAG_PEX_ROOT, 0u);
  EXPECT_EQ(row.todo, static_cast<uint32_t>(Tyvo::TODO_WS_UNPIN));
  EXPECT_EQ(CountPins("take      "), 1u);
}

TEST_F(PinningTest, AWsidInBothListsCountsAsIncluded) {
  const SEntry both = Node(7201, 0, "WB", Tyvo::FLAG_UNFIRM);
  Tyvo::PinningState state;
  EXPECT_TRUE(Load(state, {}, {}, {"WB"}, {"WB"}));
  const Tyvo::PinsTree::Node* node = state.GetTree().Find(both.fsid);
  ASSERT_NE(node, nullptr);
  // Equality, not a test of one bit, so that an additional FLAG_PEX_ROOT would fail here.
  EXPECT_EQ(node->wanted, static_cast<uint32_t>(Tyvo::FLAG_PIN_ROOT));
  Apply(state);
  EXPECT_EQ(Row(both.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_WS_PIN));
}

TEST_F(PinningTest, FourEmptyListsTouchNoStoreAndUnknownWsidsAreOnlyLogged) {
  Tyvo::PinsTree tree;
  Tyvo::TextList none;
  // No store at all: a look at it would fail the test.
  EXPECT_EQ(tree.Update(engine_, nullptr, none, none), S_FALSE);
  EXPECT_EQ(tree.GetCount(), 0u);
  Tyvo::TextList in;
  // A listed WSID without a row is no error: the update succeeds and leaves a log line.
  EXPECT_TRUE(SUCCEEDED(tree.Update(engine_, store_, List(in, {"WNOWHERE"}), none)));
  EXPECT_EQ(CountPins("inclusion |WNOWHERE| unknown"), 1u);
}

TEST_F(PinningTest, TheNewPinningStepWritesTheChangesAndBootLinesForTheRootsFolders) {
  const SEntry in = Node(7301, 0, "WI", Tyvo::FLAG_UNFIRM);
  Node(7302, 0, "WO", Tyvo::FLAG_UNFIRM);
  Tyvo::TextStore none;
  HRESULT hr = S_OK;
  // The worker's own pinning state is loaded here, not a local one, because NewPinning is handed
  // the worker and works on its state.
  worker_->GetPinning().LoadFromScan(nullptr, engine_, hr, store_, fs_, none, none, false);
  Tyvo::TextList serverIn;
  Tyvo::TextList serverEx;
  EXPECT_TRUE(worker_->GetPinning().LoadFromServer(nullptr, engine_, hr, store_, List(serverIn, {"WI"}), serverEx));
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().NewPinning(*worker_, stores_)));
  EXPECT_EQ(Row(in.fsid).todo, static_cast<uint32_t>(Tyvo::TODO_WS_PIN));
  // Of the two folders under the root WI is included and WO is not, which gives one line of each
  // kind.
  EXPECT_EQ(CountPins("BOOT +pin "), 1u);
  EXPECT_EQ(CountPins("BOOT ~pin "), 1u);
  // Again without a rebuild: only the boot lines.
  ASSERT_TRUE(SUCCEEDED(worker_->GetParts().NewPinning(*worker_, stores_)));
  // The idle line comes from the second call alone, whereas the boot lines are written by both
  // calls and so reach two.
  EXPECT_EQ(CountPins("idle      "), 1u);
  EXPECT_EQ(CountPins("BOOT +pin "), 2u);
}

}  // namespace
