/*
 * Exercises a skip-list set and map, a linked list with a built-in cursor, a pointer queue and the
 * random generator that picks skip-list levels. Helpers flatten a container into a vector, so a
 * test can compare contents and order with a plain expected list, while a structural check
 * recomputes the skip links by brute force. Two pieces of state are global and outlive a single
 * test: the generator's seed and the allocation hook. Tests that depend on node levels therefore
 * seed first, and tests that make allocation fail install the hook through a scope guard that
 * removes it again.
 */
#include "qiv/gui/base/memory/collections.h"

#include "plat/clock.h"
#include "qiv/gui/base/system/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace QivGuiBase;

namespace {

using IntSet = Set<int>;
using IntNode = SetNode<int>;

// Follows the plain next chain, which passes through the nodes whatever their level, so a lost,
// repeated or misplaced key shows up as a difference in the vector.
std::vector<int> Keys(const IntSet& set) {
  std::vector<int> keys;
  for (IntNode* n = set.GetFirst(); n != nullptr; n = n->next) keys.push_back(n->key);
  return keys;
}

// Every level's links must skip exactly to the next node in key order that reaches the level, and
// no node may stand above the top level.
template <class SetT, class NodeT>
void ExpectWellFormed(const SetT& set) {
  // The snapshot gives each node an index, so the expected link can be found by scanning forward
  // without using the forward pointers under test.
  std::vector<NodeT*> nodes;
  for (NodeT* n = set.GetFirst(); n != nullptr; n = n->next) nodes.push_back(n);
  for (size_t i = 0; i < nodes.size(); ++i) {
    // A failed ASSERT leaves this helper but not the test that called it, so the caller carries on
    // with its remaining checks.
    ASSERT_LE(static_cast<int>(nodes[i]->level), set.GetTopLevel());
    // Levels count from 1 while forward counts from 0: a node of level 2 has forward[0] and
    // forward[1] checked. A node of level 0 has no forward links to check and hangs on the next
    // chain alone.
    for (unsigned lvl = 1; lvl <= nodes[i]->level; ++lvl) {
      // Stays null when no later node reaches this level, so the last node on a level must end in
      // a null link rather than a stale one.
      NodeT* expected = nullptr;
      for (size_t j = i + 1; j < nodes.size(); ++j)
        if (nodes[j]->level >= lvl) {
          expected = nodes[j];
          break;
        }
      ASSERT_EQ(nodes[i]->forward[lvl - 1], expected) << "node " << i << " level " << lvl;
    }
  }
}

// Recomputes the top level from the nodes themselves. An empty set gives 0, the same value
// GetTopLevel must report once everything has been deleted.
int MaxLevel(const IntSet& set) {
  int top = 0;
  for (IntNode* n = set.GetFirst(); n != nullptr; n = n->next) top = std::max(top, static_cast<int>(n->level));
  return top;
}

// A hook receives just the size and has no room for context, so its counters have to be globals.
// Tests set them before relying on them, since values survive from one test to the next.
std::atomic<int> g_allocCalls{0};
std::atomic<int> g_allocsLeft{0};

void* CountingAlloc(size_t size) {
  ++g_allocCalls;
  return AllocParticle(size);
}

// Lets g_allocsLeft allocations through, then fails every one.
void* LimitedAlloc(size_t size) {
  // fetch_sub returns the value before the subtraction. With 1 left, the first call sees 1 and
  // passes, the second sees 0 and fails, and later calls see negative numbers and go on failing.
  if (g_allocsLeft.fetch_sub(1) <= 0) return nullptr;
  return AllocParticle(size);
}

// Ties the hook to a scope, so an ASSERT that returns early still removes it. The destructor
// installs null, which restores normal allocation, rather than the previous hook; an inner guard
// would therefore switch off an outer one.
struct HookGuard {
  explicit HookGuard(CollectionAllocHook hook) { SetCollectionAllocHook(hook); }
  ~HookGuard() { SetCollectionAllocHook(nullptr); }
};

}  // namespace

TEST(CollectionRandom, FollowsTheFifteenBitRunTimeSequence) {
  SeedCollectionRandom(1);
  // Fixed values after seed 1 pin down the exact sequence, not merely its range. The tick-count
  // seed below then checks the 15-bit upper bound from an arbitrary starting point.
  const unsigned expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (unsigned e : expected) EXPECT_EQ(CollectionRandom(), e);
  SeedCollectionRandom(GetTickCount());
  for (int i = 0; i < 1000; ++i) ASSERT_LE(CollectionRandom(), 0x7FFFu);
}

TEST(CollectionRandom, LaterInitializersDoNotReseed) {
  SeedCollectionRandom(12345);
  const unsigned expected = CollectionRandom();
  // Seeding again rewinds the generator to just before the value already drawn. If constructing or
  // destroying an initializer reseeded or consumed a number, the next draw would no longer match.
  SeedCollectionRandom(12345);
  for (int i = 0; i < 100; ++i) {
    BaseInitializer again;
    (void)again;
  }
  EXPECT_EQ(CollectionRandom(), expected);
}

TEST(Set, FindOnNeverFilledSetAllocatesNothing) {
  IntSet set;
  // Installed after the set is constructed and cleared before the lookups, so the counter covers
  // exactly the calls on a set that has never held a key.
  HookGuard guard(CountingAlloc);
  g_allocCalls = 0;
  // One slot for the next chain at index 0 plus one for each possible level, hence the extra
  // element.
  IntNode* path[IntSet::kMaxLevel + 1];
  EXPECT_EQ(set.Find(5), nullptr);
  EXPECT_EQ(set.FindPath(5, path, true), nullptr);
  EXPECT_FALSE(set.Delete(5));
  EXPECT_EQ(g_allocCalls.load(), 0);
  EXPECT_TRUE(set.IsEmpty());
}

TEST(Set, KeepsKeysOrderedAndLinksEveryLevel) {
  SeedCollectionRandom(12345);
  IntSet set;
  std::vector<int> keys(3000);
  // Distinct keys in steps of 7 from -9000 to 11993. Around zero they run -5, 2, 9, 16, 23, 30,
  // which is why 1 is a miss below and why 23 is the direct predecessor of 30.
  for (int i = 0; i < 3000; ++i) keys[i] = i * 7 - 9000;
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (int k : keys) ASSERT_NE(set.InsertInternal(k, true), nullptr);
  std::vector<int> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Keys(set), sorted);
  // With about 1/e per further level, 3000 keys reach well above level 3.
  EXPECT_GT(set.GetTopLevel(), 3);
  // The stored top level has to agree with the highest node actually present; a value left too
  // high would go unnoticed by the key comparison alone.
  EXPECT_EQ(set.GetTopLevel(), MaxLevel(set));
  ExpectWellFormed<IntSet, IntNode>(set);
  for (int k : keys) {
    IntNode* n = set.Find(k);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->key, k);
  }
  EXPECT_EQ(set.Find(1), nullptr);          // between keys
  EXPECT_EQ(set.Find(-9001), nullptr);      // below all
  EXPECT_EQ(set.Find(3000 * 7), nullptr);   // above all

  // FindPath records the last node below the key on every level.
  IntNode* path[IntSet::kMaxLevel + 1];
  // Entry 0 must be the immediate predecessor, 23. Which nodes stand in the higher entries depends
  // on the random levels, so those are merely required to lie below the key.
  IntNode* n = set.FindPath(30, path, true);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(path[0]->key, 23);
  for (int lvl = 1; lvl <= set.GetTopLevel(); ++lvl) EXPECT_LT(path[lvl]->key, 30) << lvl;
}

TEST(Set, UniqueInsertTable) {
  struct Case {
    bool unique;
    bool secondReturnsNode;
    int keptValue;
  };
  // With unique false the second insert overwrites the value in place and returns the existing
  // node, so 2 is kept. With unique true it is refused with null and the first value, 1, stays.
  // Neither case may create a second node.
  const Case cases[] = {{false, true, 2}, {true, false, 1}};
  for (const Case& c : cases) {
    Map<int, int> map;
    MapNode<int, int>* first = map.InsertInternal(10, 1, c.unique);
    ASSERT_NE(first, nullptr);
    MapNode<int, int>* second = map.InsertInternal(10, 2, c.unique);
    EXPECT_EQ(second != nullptr, c.secondReturnsNode) << c.unique;
    if (second != nullptr) {
      EXPECT_EQ(second, first);
    }
    ASSERT_NE(map.Find(10), nullptr);
    EXPECT_EQ(map.Find(10)->value, c.keptValue) << c.unique;
    EXPECT_EQ(map.GetFirst()->next, nullptr) << "one node only";
  }
}

TEST(Set, DeletionLowersTopLevelToHighestRemainingNode) {
  SeedCollectionRandom(99);
  IntSet set;
  for (int i = 0; i < 500; ++i) set.InsertInternal(i, true);
  // Take the highest nodes first, so the top level has to come down repeatedly.
  std::vector<std::pair<unsigned, int>> byLevel;
  // Levels and keys are copied out before anything is deleted, so the loop below does not depend
  // on nodes that are already gone.
  for (IntNode* n = set.GetFirst(); n != nullptr; n = n->next) byLevel.push_back({n->level, n->key});
  std::stable_sort(byLevel.begin(), byLevel.end(), [](auto& a, auto& b) { return a.first > b.first; });
  int lowered = 0;
  // The top level may drop only when the last node standing at it goes. For levels 5, 5, 4 the
  // first deletion leaves the top at 5 and the second brings it down to 4.
  for (auto& [level, key] : byLevel) {
    int before = set.GetTopLevel();
    ASSERT_TRUE(set.Delete(key));
    EXPECT_FALSE(set.Delete(key));
    EXPECT_EQ(set.Find(key), nullptr);
    ASSERT_EQ(set.GetTopLevel(), MaxLevel(set)) << "after deleting " << key;
    if (set.GetTopLevel() < before) ++lowered;
  }
  // More than one drop shows that the level came down in stages, not in a single fall when the set
  // became empty.
  EXPECT_GT(lowered, 1);
  EXPECT_EQ(set.GetTopLevel(), 0);
  EXPECT_TRUE(set.IsEmpty());
  // The emptied set takes new keys.
  ASSERT_NE(set.InsertInternal(3, true), nullptr);
  EXPECT_EQ(Keys(set), std::vector<int>{3});
}

TEST(Set, DeleteFromMiddleKeepsStructure) {
  SeedCollectionRandom(4242);
  IntSet set;
  for (int i = 0; i < 400; ++i) set.InsertInternal(i, true);
  std::vector<int> left;
  // Removing the multiples of 3 takes out 0 and 399 as well, so both ends of the chain are
  // relinked along with the interior.
  for (int i = 0; i < 400; ++i) {
    if (i % 3 == 0)
      ASSERT_TRUE(set.Delete(i));
    else
      left.push_back(i);
  }
  EXPECT_EQ(Keys(set), left);
  ExpectWellFormed<IntSet, IntNode>(set);
}

TEST(Map, StringKeysCompareAsUnsignedBytesAndNullEqualsEmpty) {
  Map<AnsiStr, int> map;
  // The two-byte text starts with 0xC3. Compared as signed characters it would be negative and
  // sort before "B"; as an unsigned byte it follows "z", whose code is 0x7A.
  const char* texts[] = {"b", "\xC3\xA9", "a", "B", "ab", "z"};
  for (int i = 0; i < 6; ++i) ASSERT_NE(map.InsertInternal(AnsiStr(texts[i]), i, true), nullptr);
  ASSERT_NE(map.InsertInternal(AnsiStr(), 100, true), nullptr);
  std::vector<std::string> order;
  // The key inserted as a null string is read here too, and building a std::string needs a real
  // pointer, so GetStr has to yield an empty text for it.
  for (auto* n = map.GetFirst(); n != nullptr; n = n->next) order.push_back(n->key.GetStr());
  EXPECT_EQ(order, (std::vector<std::string>{"", "B", "a", "ab", "b", "z", "\xC3\xA9"}));
  auto* empty = map.Find(AnsiStr(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->value, 100);
  EXPECT_EQ(map.InsertInternal(AnsiStr(""), 5, true), nullptr) << "empty text is the null key";
  EXPECT_TRUE(map.Delete(AnsiStr("ab")));
  EXPECT_EQ(map.Find(AnsiStr("ab")), nullptr);
  EXPECT_NE(map.Find(AnsiStr("a")), nullptr);
}

TEST(Set, PointerOrdersByIdentityOrByPointee) {
  int values[4] = {30, 10, 40, 20};
  Set<int*, SortedCollectionType<int*>, PtrSetNode<int>, int*> byIdentity;
  for (int& v : values) ASSERT_NE(byIdentity.InsertInternal(&v, true), nullptr);
  for (int& v : values) EXPECT_EQ(byIdentity.Find(&v)->key, &v);
  // Equal to values[1] but at another address. The identity set must miss it, while the set
  // ordered by pointee must find it and hand back the stored pointer, &values[1].
  int other = 10;
  EXPECT_EQ(byIdentity.Find(&other), nullptr) << "identity, not value";

  Set<int*, SortedPtrCollectionType<int>, PtrSetNode<int>, int*> byValue;
  // The four pointees differ, so a unique insert accepts them all; two pointers to equal numbers
  // would count as duplicates under this ordering.
  for (int& v : values) ASSERT_NE(byValue.InsertInternal(&v, true), nullptr);
  std::vector<int> seen;
  for (auto* n = byValue.GetFirst(); n != nullptr; n = n->next) seen.push_back(*n->key);
  EXPECT_EQ(seen, (std::vector<int>{10, 20, 30, 40}));
  EXPECT_EQ(byValue.Find(&other)->key, &values[1]);
}

TEST(Set, FailedAllocationStoresNothing) {
  {
    // Declared before the guard, so it is destroyed after the hook has been removed. With a budget
    // of 0 even its first allocation fails, and the lookups must cope with a set that never got a
    // header.
    IntSet set;
    HookGuard guard(LimitedAlloc);
    g_allocsLeft = 0;  // not even the header
    EXPECT_EQ(set.InsertInternal(1, true), nullptr);
    EXPECT_TRUE(set.IsEmpty());
    EXPECT_EQ(set.Find(1), nullptr);
  }
  SeedCollectionRandom(3);
  IntSet set;
  for (int i = 0; i < 50; ++i) set.InsertInternal(i * 2, true);
  {
    HookGuard guard(LimitedAlloc);
    // The set holds the even numbers 0 to 98, so these odd keys are new and would each need a
    // node. A failed insert has to leave the links as they were, which the structural check after
    // the loop confirms.
    for (int k = 1; k < 40; k += 2) {
      g_allocsLeft = 0;
      EXPECT_EQ(set.InsertInternal(k, true), nullptr);
      EXPECT_EQ(set.Find(k), nullptr);
    }
  }
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i * 2);
  EXPECT_EQ(Keys(set), expected);
  ExpectWellFormed<IntSet, IntNode>(set);
  ASSERT_NE(set.InsertInternal(1, true), nullptr);
  EXPECT_EQ(set.GetFirst()->next->key, 1);
}

TEST(Set, ConcurrentInsertsIntoSeparateSetsShareTheGenerator) {
  SeedCollectionRandom(GetTickCount());
  constexpr int kThreads = 6;
  constexpr int kKeys = 4000;
  // Sized before the threads start and not resized afterwards, so the references the threads hold
  // stay valid. Each thread touches one set, leaving the random generator as the state they share.
  std::vector<IntSet> sets(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&sets, t] {
      // Multiplying by the thread count and adding t gives each set its own residue class. For t =
      // 2 the keys are 2, 8, 14 and so on. Descending order makes every insert land at the front.
      for (int i = kKeys - 1; i >= 0; --i) sets[t].InsertInternal(i * kThreads + t, true);
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<int> expected;
    for (int i = 0; i < kKeys; ++i) expected.push_back(i * kThreads + t);
    EXPECT_EQ(Keys(sets[t]), expected);
    // Guards against a generator that concurrent use has driven into a state yielding hardly any
    // tall nodes.
    EXPECT_GT(sets[t].GetTopLevel(), 3);
    ExpectWellFormed<IntSet, IntNode>(sets[t]);
  }
}

namespace {

// Moves the store's own cursor: the walk starts before the head and ends with the cursor on no
// node. A test that needs a position afterwards has to call Reset(n) again, or an insert would go
// to the front.
std::vector<std::string> Texts(Store<AnsiStr>& store) {
  std::vector<std::string> out;
  store.Reset();
  while (store.ToNext()) out.push_back(store.GetValue().GetStr());
  return out;
}

void Fill(Store<AnsiStr>& store, std::initializer_list<const char*> texts) {
  for (const char* t : texts) store.Append(AnsiStr(t));
}

}  // namespace

TEST(Store, HundredThousandNodesWalkAndPositions) {
  Store<int> store;
  constexpr unsigned kCount = 100000;
  for (unsigned i = 1; i <= kCount; ++i) store.Append(static_cast<int>(i));
  EXPECT_EQ(store.GetCount(), kCount);
  store.Reset();
  unsigned walked = 0;
  while (store.ToNext()) {
    ++walked;
    ASSERT_EQ(store.GetValue(), static_cast<int>(walked));
  }
  EXPECT_EQ(walked, kCount);
  EXPECT_EQ(store.Get(), nullptr) << "the walk ends off the end";
  EXPECT_TRUE(store.ToNext()) << "from null the next node is the head";
  EXPECT_EQ(store.GetValue(), 1);

  EXPECT_TRUE(store.ToLast());
  EXPECT_EQ(store.GetValue(), static_cast<int>(kCount));
  EXPECT_EQ(store.Get()->next, nullptr);
  // Clears the cursor so that GetLast has to find the end without starting from a node.
  store.Reset();
  EXPECT_EQ(store.GetLast(), static_cast<int>(kCount));

  struct Case {
    unsigned n;
    bool exists;
  };
  // Positions count from 1, so 0 and count + 1 are the nearest misses. A failed Reset(n) leaves
  // the cursor on no node, which is why the plain GetValue then yields 0 as well.
  const Case cases[] = {{1, true}, {2, true}, {4711, true}, {50000, true}, {kCount - 1, true},
                        {kCount, true}, {0, false}, {kCount + 1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(store.Reset(c.n), c.exists) << c.n;
    EXPECT_EQ(store.GetValue(c.n), c.exists ? static_cast<int>(c.n) : 0) << c.n;
    EXPECT_EQ(store.GetValue(), c.exists ? static_cast<int>(c.n) : 0) << c.n;
    EXPECT_EQ(store.Get(c.n) != nullptr, c.exists) << c.n;
  }
}

TEST(Store, InsertPlacesAfterCursorOrInFront) {
  Store<AnsiStr> store;
  EXPECT_TRUE(store.IsEmpty());
  EXPECT_FALSE(static_cast<bool>(store));
  Fill(store, {"a", "b", "c"});
  // With the cursor on no node, Insert puts the new node before the head. The Reset(2) further
  // down stands on "a", so "x" lands between "a" and "b" and becomes the current node.
  store.Reset();
  store.Insert(AnsiStr("front"));
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"front", "a", "b", "c"}));
  store.Reset(2);
  store.Insert(AnsiStr("x"));
  EXPECT_STREQ(store.GetValue().GetStr(), "x");
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"front", "a", "x", "b", "c"}));
  EXPECT_EQ(store.GetCount(), 5u);
  // True with five nodes although the append below still succeeds, so it reports a store that
  // holds something, not one that has reached a limit.
  EXPECT_TRUE(store.IsFull());

  // Append from a cursor in the middle still goes to the end.
  store.Reset(1);
  store.Append(AnsiStr("end"));
  EXPECT_EQ(Texts(store).back(), "end");
  EXPECT_EQ(store.GetCount(), 6u);
}

TEST(Store, InsertStoreCopiesInOrderAfterCursor) {
  Store<AnsiStr> other;
  Fill(other, {"1", "2", "3"});
  Store<AnsiStr> store;
  Fill(store, {"a", "b"});
  store.Reset(1);
  ASSERT_TRUE(store.Insert(other));
  EXPECT_STREQ(store.GetValue().GetStr(), "3") << "cursor on the last copy";
  EXPECT_EQ(store.GetCount(), 5u);
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"a", "1", "2", "3", "b"}));
  EXPECT_EQ(Texts(other), (std::vector<std::string>{"1", "2", "3"})) << "source untouched";

  Store<AnsiStr> empty;
  store.Reset(2);
  EXPECT_TRUE(store.Insert(empty));
  EXPECT_STREQ(store.GetValue().GetStr(), "1") << "empty source changes nothing";
  EXPECT_EQ(store.GetCount(), 5u);

  Store<AnsiStr> front;
  Fill(front, {"z"});
  // No current node means the copies go in front, and they must still keep the source order
  // instead of being reversed by repeated front inserts.
  front.Reset();
  front.Insert(other);
  EXPECT_EQ(Texts(front), (std::vector<std::string>{"1", "2", "3", "z"}));

  // Copying a store into itself copies what it held before, once.
  Store<AnsiStr> self;
  Fill(self, {"p", "q"});
  // The cursor is on "p", so copies of "p" and "q" go between the two originals, giving p, p, q,
  // q. A copy loop that followed the live chain would meet its own new nodes.
  self.Reset(1);
  ASSERT_TRUE(self.Insert(self));
  EXPECT_EQ(Texts(self), (std::vector<std::string>{"p", "p", "q", "q"}));
  EXPECT_EQ(self.GetCount(), 4u);

  Store<AnsiStr> patched;
  Fill(patched, {"old1", "old2"});
  ASSERT_TRUE(patched.Patch(other));
  EXPECT_EQ(Texts(patched), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(patched.GetCount(), 3u);
  // Patch replaces the contents, so patching a store with itself must not empty the source before
  // it has been read.
  EXPECT_TRUE(patched.Patch(patched));
  EXPECT_EQ(patched.GetCount(), 3u);

  Store<AnsiStr> cloned;
  ASSERT_TRUE(cloned.Clone(other));
  EXPECT_EQ(Texts(cloned), Texts(other));

  cloned.Clear();
  EXPECT_EQ(cloned.GetCount(), 0u);
  EXPECT_EQ(cloned.Get(), nullptr);
  EXPECT_TRUE(cloned.IsEmpty());
  EXPECT_FALSE(cloned.ToNext());
}

TEST(Store, UniqueAndFindTreatNullAsEmpty) {
  Store<AnsiStr> store;
  EXPECT_TRUE(store.AppendUnique(AnsiStr()));
  EXPECT_FALSE(store.AppendUnique(AnsiStr("")));
  EXPECT_TRUE(store.AppendUnique(AnsiStr("a")));
  EXPECT_FALSE(store.AppendUnique(AnsiStr("a")));
  EXPECT_TRUE(store.AppendUnique(AnsiStr("A"))) << "byte for byte, case counts";
  EXPECT_EQ(store.GetCount(), 3u);
  EXPECT_EQ(store.Find(AnsiStr("A")), store.Get(3));
  EXPECT_EQ(store.Find(AnsiStr("b")), nullptr);
  // The search includes the node it is given. From node 1 the empty text is found at once; from
  // node 2 it lies behind the start and is missed.
  EXPECT_EQ(Store<AnsiStr>::FindNode(store.Get(1), AnsiStr("")), store.Get(1));
  EXPECT_EQ(Store<AnsiStr>::FindNode(store.Get(2), AnsiStr()), nullptr) << "search starts at the given node";
  EXPECT_EQ(Store<AnsiStr>::FindNode(nullptr, AnsiStr("a")), nullptr);
  EXPECT_EQ(store.GetValue(0).GetStr()[0], 0);
}

TEST(Store, PointerStoreComparesIdentityAndOwnsNothing) {
  int a = 1, b = 1;
  PtrStore<int> store;
  store.Append(&a);
  EXPECT_TRUE(store.AppendUnique(&b)) << "equal values, different objects";
  EXPECT_FALSE(store.AppendUnique(&a));
  EXPECT_EQ(store.GetValue(2), &b);
  EXPECT_EQ(store.GetValue(3), nullptr);
  store.Clear();
  // The pointers refer to locals, so Clear must drop its nodes without touching the objects they
  // point to.
  EXPECT_EQ(a + b, 2);
}

TEST(Store, DeleteUnchainsTheFirstEqualNodeAndMovesACursorOnIt) {
  Store<AnsiStr> store;
  Fill(store, {"a", "b", "a", "c"});
  // The cursor sits on the very node that Delete("a") will find first. The second "a" must
  // survive, and the cursor has to move to "b" rather than keep a removed node.
  store.Reset(1);
  EXPECT_STREQ(store.Delete(AnsiStr("a")).GetStr(), "a");
  EXPECT_STREQ(store.GetValue().GetStr(), "b") << "the cursor moved on to the following node";
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_STREQ(store.Delete(AnsiStr("x")).GetStr(), "");
  EXPECT_EQ(store.GetCount(), 3u);
  store.Reset(3);
  EXPECT_STREQ(store.Delete().GetStr(), "c");
  EXPECT_EQ(store.Get(), nullptr) << "no node after the last one";
  EXPECT_STREQ(store.Delete().GetStr(), "") << "nothing to remove without a cursor";
  store.Append(AnsiStr("d"));
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"b", "a", "d"})) << "appends after the new last node";
  EXPECT_EQ(store.GetCount(), 3u);

  int x = 1, y = 1;
  PtrStore<int> pointers;
  pointers.Append(&x);
  pointers.Append(&y);
  EXPECT_EQ(pointers.Delete(&y), &y) << "by identity, not by value";
  EXPECT_EQ(pointers.GetCount(), 1u);
  EXPECT_EQ(pointers.GetValue(1), &x);
  EXPECT_EQ(pointers.Delete(&y), nullptr);
}

TEST(Store, IteratorsMayRemoveTheCurrentNodeDuringTheWalk) {
  Store<AnsiStr> store;
  Fill(store, {"keep1", "drop", "drop", "keep2", "drop"});
  std::vector<std::string> seen;
  Iterator<AnsiStr> it(store);
  // The iterator's place is separate from the store's cursor, which the body moves freely.
  // Removing the node it stands on must not end the walk: five texts are seen although two remain
  // in the store.
  while (it.ToNext()) {
    seen.push_back(it.GetValue().GetStr());
    if (it.GetValue() == AnsiStr("drop")) {
      store.Reset();
      // Find the iterator's own node: Delete by value would take the first "drop".
      while (store.ToNext() && store.Get() != it.Get()) {
      }
      store.Delete();
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"keep1", "drop", "drop", "keep2", "drop"}));
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"keep1", "keep2"}));
  EXPECT_EQ(store.GetCount(), 2u);
  it.Reset();
  EXPECT_TRUE(it.ToNext());
  EXPECT_STREQ(it.GetValue().GetStr(), "keep1");

  int values[6] = {0, 1, 2, 3, 4, 5};
  PtrStore<int> pointers;
  for (int& v : values) pointers.Append(&v);
  std::vector<int> walked;
  PtrIterator<int> walk(pointers);
  while (walk.ToNext()) {
    walked.push_back(*walk.GetValue());
    pointers.Delete(walk.GetValue());  // every node, as the walk reaches it
  }
  EXPECT_EQ(walked, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(pointers.IsEmpty());
  EXPECT_EQ(pointers.GetCount(), 0u);
  PtrIterator<int> none(pointers);
  EXPECT_FALSE(none.ToNext());
  EXPECT_EQ(none.GetValue(), nullptr);
}

TEST(Store, FailedNodeLeavesCountMatchingNodes) {
  Store<AnsiStr> store;
  Fill(store, {"a", "b"});
  {
    HookGuard guard(LimitedAlloc);
    g_allocsLeft = 0;
    // Append hands back the value even when no node could be made, so its result does not reveal
    // the failure; Insert and AppendUnique do report it.
    EXPECT_STREQ(store.Append(AnsiStr("c")).GetStr(), "c");
    EXPECT_FALSE(store.Insert(AnsiStr("d")));
    EXPECT_FALSE(store.AppendUnique(AnsiStr("e")));
    Store<AnsiStr> other;
    // One copy succeeds, the second fails.
    g_allocsLeft = 0;
    // The source store needs both of its nodes, so normal allocation returns while it is filled.
    // The budget of 1 then applies to the copy alone: "x" is linked, "y" fails.
    SetCollectionAllocHook(nullptr);
    Fill(other, {"x", "y"});
    SetCollectionAllocHook(LimitedAlloc);
    g_allocsLeft = 1;
    store.Reset(2);
    EXPECT_FALSE(store.Insert(other));
  }
  // Insert does not roll back on failure. The copy of "x" stays and is counted, giving 2 + 1 = 3.
  EXPECT_EQ(store.GetCount(), 3u);
  EXPECT_EQ(Texts(store), (std::vector<std::string>{"a", "b", "x"}));
  EXPECT_TRUE(store.ToLast());
  EXPECT_STREQ(store.GetValue().GetStr(), "x");
  EXPECT_EQ(store.Get()->next, nullptr) << "the count-th node is the last node";
}

TEST(Store, SortNodesTable) {
  struct Case {
    std::vector<const char*> in;
    bool ascending;
    std::vector<std::string> out;
    bool changed;
  };
  const Case cases[] = {
      {{"b", "a", "c"}, true, {"a", "b", "c"}, true},
      {{"a", "b", "c"}, true, {"a", "b", "c"}, false},
      {{"a", "b", "c"}, false, {"c", "b", "a"}, true},
      {{"c", "b", "a"}, false, {"c", "b", "a"}, false},
      {{"only"}, true, {"only"}, false},
      {{"d", "c", "b", "a", "e"}, true, {"a", "b", "c", "d", "e"}, true},
      {{"x", "x", "x"}, true, {"x", "x", "x"}, false},
      {{"b", "a"}, true, {"a", "b"}, true},
  };
  for (const Case& c : cases) {
    Store<AnsiStr> store;
    for (const char* t : c.in) store.Append(AnsiStr(t));
    // Cleared for each case because the sort just sets the flag. Input already in the requested
    // order, including all-equal texts, must leave it false.
    bool changed = false;
    store.SortNodes(c.ascending, changed);
    EXPECT_EQ(Texts(store), c.out) << c.in.size() << " ascending " << c.ascending;
    EXPECT_EQ(changed, c.changed) << c.in.size() << " ascending " << c.ascending;
    EXPECT_EQ(store.GetCount(), c.in.size());
  }
  // changed is never cleared by the sort.
  Store<AnsiStr> sorted;
  Fill(sorted, {"a", "b"});
  bool changed = true;
  sorted.SortNodes(true, changed);
  EXPECT_TRUE(changed);
}

TEST(Store, SortNodesIsStable) {
  // Equal texts must keep their nodes' order; node identity tells them apart.
  Store<AnsiStr> store;
  const char* texts[] = {"m", "a", "m", "z", "a", "m", "b", "a", "z", "m", "a"};
  for (const char* t : texts) store.Append(AnsiStr(t));
  std::vector<std::pair<std::string, StringNode*>> before;
  for (unsigned i = 1; i <= store.GetCount(); ++i) before.push_back({store.GetValue(i).GetStr(), store.Get(i)});
  for (bool ascending : {true, false}) {
    Store<AnsiStr> copy;
    // A fresh clone for each direction starts from the original order, and the expected list is
    // built from the clone's own nodes because their addresses are what gets compared.
    copy.Clone(store);
    std::vector<std::pair<std::string, StringNode*>> expected;
    for (unsigned i = 1; i <= copy.GetCount(); ++i) expected.push_back({copy.GetValue(i).GetStr(), copy.Get(i)});
    // Descending order uses > instead of reversing an ascending result, since a reversal would
    // also turn equal texts around.
    std::stable_sort(expected.begin(), expected.end(), [ascending](auto& x, auto& y) {
      return ascending ? x.first < y.first : x.first > y.first;
    });
    bool changed = false;
    copy.SortNodes(ascending, changed);
    EXPECT_TRUE(changed);
    for (unsigned i = 1; i <= copy.GetCount(); ++i) {
      // Comparing addresses requires the sort to relink nodes; swapping values between nodes would
      // produce the right texts and still fail here.
      EXPECT_EQ(copy.Get(i), expected[i - 1].second) << "position " << i << " ascending " << ascending;
    }
  }
  bool changed = false;
  StringNode* first = Store<AnsiStr>::SortNodes(nullptr, true, changed);
  EXPECT_EQ(first, nullptr);
  EXPECT_FALSE(changed);
}

namespace {

struct Keyed {
  int key;
  int id;
};

// Compares instead of subtracting, so keys far apart cannot overflow int and flip the sign.
int CompareKeyed(Keyed* a, Keyed* b) { return a->key < b->key ? -1 : (a->key > b->key ? 1 : 0); }

std::vector<int> Ids(Store<Keyed*>& store) {
  std::vector<int> ids;
  for (unsigned i = 1; i <= store.GetCount(); ++i) ids.push_back(store.GetValue(i)->id);
  return ids;
}

}  // namespace

TEST(Store, PointerSortTable) {
  struct Case {
    std::vector<int> keys;  // ids are the positions 0, 1, 2 ...
    bool ascending;
    std::vector<int> ids;
    bool moved;
  };
  // Unlike SortNodes, this sort is not stable, and moved is true even when just equal keys trade
  // places. For keys 4, 1, 3, 5, 2 ascending, the ids follow the keys 1, 2, 3, 4, 5 at positions
  // 1, 4, 2, 0, 3.
  const Case cases[] = {
      {{}, true, {}, false},
      {{5}, true, {0}, false},
      {{1, 2, 3}, true, {0, 1, 2}, false},
      {{3, 2, 1}, true, {2, 1, 0}, true},
      {{1, 2, 3}, false, {2, 1, 0}, true},
      {{3, 2, 1}, false, {0, 1, 2}, false},
      {{4, 1, 3, 5, 2}, true, {1, 4, 2, 0, 3}, true},
      // Ties: the first part holds ceil(n / 2) nodes and on a tie the node of the second part goes
      // first, so two equal nodes trade places.
      {{7, 7}, true, {1, 0}, true},
      {{7, 7}, false, {1, 0}, true},
      // {0:1, 1:1 | 2:0}: the first half sorts to (1, 0), then 2 leads.
      {{1, 1, 0}, true, {2, 1, 0}, true},
  };
  for (const Case& c : cases) {
    std::vector<Keyed> items;
    // Filled completely before the store takes element addresses; a later push_back could
    // reallocate the vector and leave those pointers dangling.
    for (size_t i = 0; i < c.keys.size(); ++i) items.push_back({c.keys[i], static_cast<int>(i)});
    Store<Keyed*> store;
    for (Keyed& item : items) store.Append(&item);
    EXPECT_EQ(store.Sort(&CompareKeyed, c.ascending), c.moved) << c.keys.size();
    EXPECT_EQ(Ids(store), c.ids) << c.keys.size() << " ascending " << c.ascending;
    EXPECT_EQ(store.GetCount(), c.keys.size());
    if (!c.keys.empty()) {
      EXPECT_TRUE(store.ToLast());
      EXPECT_EQ(store.Get()->next, nullptr) << "the chain ends at its count-th node";
    }
  }
}

TEST(Store, PointerSortOfManyKeepsEveryNodeAndTheCursor) {
  std::vector<Keyed> items;
  // The remainder by 101 scatters the keys and repeats each one 9 or 10 times over 1000 items, so
  // the merge meets many ties.
  for (int i = 0; i < 1000; ++i) items.push_back({(i * 7919) % 101, i});
  Store<Keyed*> store;
  for (Keyed& item : items) store.Append(&item);
  store.Reset(10);
  Keyed* current = store.GetValue();
  EXPECT_TRUE(store.Sort(&CompareKeyed, true));
  EXPECT_EQ(store.GetValue(), current) << "the cursor stays on its node";
  std::vector<int> keys, ids;
  for (unsigned i = 1; i <= store.GetCount(); ++i) {
    keys.push_back(store.GetValue(i)->key);
    ids.push_back(store.GetValue(i)->id);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Sorting the ids and expecting 0 to 999 proves that no node was lost or doubled, without fixing
  // an order among equal keys.
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ids[i], i);
  // Appending after a sort walks from the cursor to the real end.
  Keyed extra{-1, 1000};
  store.Append(&extra);
  EXPECT_EQ(store.GetValue(1001), &extra);
}

TEST(PtrQueue, CloneKeepsOrderAndAFailedCloneLeavesNothing) {
  int values[4] = {1, 2, 3, 4};
  PtrQueue<int> queue;
  // Pushing to the front reverses the array, so the queue reads 4, 3, 2, 1 and the clone must read
  // the same.
  for (int& v : values) ASSERT_TRUE(queue.PushFront(&v));
  PtrQueue<int> copy;
  int stale = 0;
  // Gives the target previous content, which Clone has to discard rather than extend.
  ASSERT_TRUE(copy.PushFront(&stale));
  // The argument is the destination here, whereas Store's Clone copies from its argument into the
  // object it is called on.
  ASSERT_TRUE(queue.Clone(copy));
  std::vector<int*> seen;
  for (PtrNode<int>* n = copy.GetFirst(); n != nullptr; n = n->next) seen.push_back(n->value);
  EXPECT_EQ(seen, (std::vector<int*>{&values[3], &values[2], &values[1], &values[0]}));
  // The copy has nodes of its own: emptying it leaves the original whole.
  copy.Clear();
  EXPECT_EQ(queue.GetCount(), 4u);
  {
    // Two allocations cannot cover four nodes, so the clone fails partway. The target must end up
    // empty, in contrast to a store insert, which keeps the copies it managed to make.
    g_allocsLeft = 2;
    HookGuard guard(LimitedAlloc);
    EXPECT_FALSE(queue.Clone(copy));
  }
  EXPECT_TRUE(copy.IsEmpty());
  EXPECT_EQ(queue.GetCount(), 4u);
  PtrQueue<int> empty;
  ASSERT_TRUE(empty.Clone(copy));
  EXPECT_TRUE(copy.IsEmpty());
}
