// Arrays: growth, the element past the end, copy-on-write, element lifetimes and the array events.
#include "qiv/gui/base/memory/array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"

// Allocations far beyond the address space must fail with null under AddressSanitizer too, as they do
// without it, so that the allocation-failure path can be seen.
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  // The AddressSanitizer runtime looks this function up by its exact name at startup, so the name
  // and the C linkage must stay; without the sanitizer nothing calls it.
  return "allocator_may_return_null=1";
}

namespace {

using QivGuiBase::Array;
using QivGuiBase::GetArrayGrowth;

// ---------------------------------------------------------------------------------------------------
// An element type like the library's string handles: a pointer to a counted heap node, null (all zero
// bytes) for the empty value. A leaked or doubly released node shows up in liveNodes and under the
// sanitizers.

struct Node {
  // A plain int, so the values in one node must stay on one thread; the test with threads uses
  // Array<unsigned> for that reason.
  int refs;
  int value;
};

// Nodes created and not yet deleted. The fixture sets it to 0 before each test and expects 0
// afterwards: a leak leaves it above.
int liveNodes = 0;

// The single pointer is the whole state, so zeroed bytes equal a default-constructed value, which
// the array relies on for new and removed elements. The user-written copy operations and
// destructor make the type non-trivial, so the array takes its element-by-element paths instead of
// memmove. There is no move: a temporary passed to Append is copied and then released.
class Counted {
 public:
  Counted() = default;
  explicit Counted(int value) : node_(new Node{1, value}) { ++liveNodes; }
  Counted(const Counted& other) : node_(other.node_) {
    if (node_ != nullptr) ++node_->refs;
  }
  Counted& operator=(const Counted& other) {
    if (other.node_ != nullptr) ++other.node_->refs;
    Drop();
    node_ = other.node_;
    return *this;
  }
  ~Counted() { Drop(); }

  int Value() const { return node_ != nullptr ? node_->value : 0; }
  // Tells a shared body from copied elements: sharing the body leaves this count alone, while
  // copying the elements into a second body raises it by one for each copy.
  int Refs() const { return node_ != nullptr ? node_->refs : 0; }

 private:
  // The null check matters because the array assigns to zeroed elements and, when a body goes,
  // destroys every element up to the spare one, most of them empty here.
  void Drop() {
    if (node_ != nullptr && --node_->refs == 0) {
      delete node_;
      --liveNodes;
    }
    node_ = nullptr;
  }
  Node* node_ = nullptr;
};

// Reads only below the length, so it never reaches the path for an access past the end and leaves
// the body, capacity and spare element as they were. An empty Counted shows up as 0.
template <typename T>
std::vector<int> Values(Array<T>& array) {
  std::vector<int> values;
  for (unsigned i = 0; i < array.GetCount(); ++i) {
    if constexpr (std::is_same_v<T, Counted>) {
      values.push_back(array.Get(static_cast<int>(i)).Value());
    } else {
      values.push_back(static_cast<int>(array.Get(static_cast<int>(i))));
    }
  }
  return values;
}

// Built by single appends: the first one allocates GetArrayGrowth(1, 1) = 11 places, so for counts
// from 1 to 11 the capacity is 11. Several tests below depend on that number. A count of 0 gives
// an array without a body.
Array<unsigned> Numbers(unsigned count) {
  Array<unsigned> array;
  for (unsigned i = 1; i <= count; ++i) array.Append(i);
  return array;
}

// An array whose length equals its capacity, holding 1 to count.
Array<unsigned> FullNumbers(unsigned count) {
  Array<unsigned> array;
  // Equal capacity and length leave no room, so the next append has to reallocate. For a count of
  // 0 Clone returns false and the array simply has no body, which callers here use as the null
  // array.
  array.Clone(count, count, true);
  for (unsigned i = 0; i < count; ++i) array.Get(static_cast<int>(i)) = i + 1;
  return array;
}

// Each temporary is released at the end of its statement, so every node ends with one reference,
// held by the array, and liveNodes rises by the number of values.
Array<Counted> CountedValues(std::initializer_list<int> values) {
  Array<Counted> array;
  for (int value : values) array.Append(Counted(value));
  return array;
}

// Records every event raised while it is installed.
struct Event {
  // The texts are copied into strings and the fields into a vector, because the field array passed
  // to the sink is a local of the function that raises the event.
  std::string component;
  DWORD id;
  std::string message;
  int category;
  int type;
  std::vector<std::pair<std::string, long long>> fields;
};

class RecordingSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned fieldCount) override {
    Event event{component, id, message, static_cast<int>(category), static_cast<int>(type), {}};
    for (unsigned i = 0; i < fieldCount; ++i) event.fields.emplace_back(fields[i].name, fields[i].value);
    events.push_back(event);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // what a writer might do; the caller must not see it
    return true;
  }
  std::vector<Event> events;
};

// Tests that create Counted values or look at events need this fixture. Locals of a test body are
// destroyed before TearDown runs, so every array must have released its nodes by the time the
// count is checked.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveNodes = 0;
    previous_ = QivGuiBase::Internal::SetEventSink(&sink_);
  }
  void TearDown() override {
    // The earlier sink goes back before sink_ is destroyed with the fixture, so no event can reach
    // a dead object.
    QivGuiBase::Internal::SetEventSink(previous_);
    EXPECT_EQ(liveNodes, 0) << "element values leaked or released twice";
  }
  RecordingSink sink_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

// ---------------------------------------------------------------------------------------------------
// Growth

TEST(ArrayGrowth, FollowsTheRuleForEveryRange) {
  struct Case {
    unsigned n, added, expected;
  };
  // The rows sit on both sides of each limit. For n = 20 a quarter is 5: adding 5 still gives 20 +
  // 10 = 30, adding 6 gives exactly 20. Below 20 the size of the addition does not count, hence 29
  // for both rows with 19. Halves round down: 35 + 17 = 52.
  const Case cases[] = {
      {0, 1, 10},           {1, 1, 11},           {19, 1, 29},          {19, 19, 29},
      {20, 1, 30},          {20, 5, 30},          {20, 6, 20},          {21, 1, 31},
      {41, 11, 41},         {35, 5, 52},          {99999, 1, 149998},   {99999, 24999, 149998},
      {100000, 1, 150000},  {100001, 1, 150001},  {100000, 25001, 100000},
      {0xFFFF0000u, 1, 0xFFFFC350u},  {0xFFFFFFF0u, 1, 0xFFFFFFFFu},  // 50,000 more would wrap
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetArrayGrowth(c.n, c.added), c.expected) << "n " << c.n << " added " << c.added;
  }
}

TEST_F(ArrayTest, AppendingGrowsTheCapacityByTheRule) {
  struct Case {
    const char* name;
    unsigned fullLength;  // 0: no body
    unsigned appended;    // 1: the single form, otherwise the list form
    unsigned capacity;
  };
  // The growth rule gets the new length, not the old one. A full 20 plus one asks for n = 21 and
  // gets 31; 30 plus eleven asks for n = 41, where 11 exceeds 41 / 4 = 10, so there is no spare
  // room; 30 plus five gets 35 + 17 = 52.
  const Case cases[] = {
      {"null array, one element", 0, 1, 11},
      {"full 20, one element", 20, 1, 31},
      {"full 100,000, one element", 100000, 1, 150001},
      {"full 30, eleven elements", 30, 11, 41},
      {"full 30, five elements", 30, 5, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array<unsigned> array = FullNumbers(c.fullLength);
    // Confirms the start is really full; with spare room the append would stay in place and the
    // growth rule would not be exercised.
    ASSERT_EQ(array.GetSize(), c.fullLength);
    std::vector<unsigned> added;
    for (unsigned i = 0; i < c.appended; ++i) added.push_back(1000 + i);
    if (c.appended == 1) {
      array.Append(added[0]);
    } else {
      array.Append(added.data(), c.appended);
    }
    EXPECT_EQ(array.GetSize(), c.capacity);
    ASSERT_EQ(array.GetCount(), c.fullLength + c.appended);
    for (unsigned i = 0; i < c.fullLength; ++i) ASSERT_EQ(array.Get(static_cast<int>(i)), i + 1);
    for (unsigned i = 0; i < c.appended; ++i) ASSERT_EQ(array.Get(static_cast<int>(c.fullLength + i)), 1000 + i);
  }
  EXPECT_TRUE(sink_.events.empty());
}

TEST_F(ArrayTest, AppendsWithinTheCapacityStayInTheSameBody) {
  Array<unsigned> array;
  array.Append(1u);
  // The address of element 0 serves as the identity of the body: it stays the same exactly as long
  // as the array works in place.
  unsigned* first = &array.Get(0);
  for (unsigned i = 2; i <= 11; ++i) array.Append(i);
  EXPECT_EQ(&array.Get(0), first);
  EXPECT_EQ(array.GetSize(), 11u);
  // The eleventh element filled the body, so the twelfth needs a new one of 12 + 10 = 22 places.
  array.Append(12u);
  EXPECT_EQ(array.GetSize(), 22u);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(ArrayTest, AppendingANullListOrNoElementsChangesNothing) {
  Array<unsigned> array = Numbers(3);
  unsigned value = 9;
  array.Append(nullptr, 4);
  array.Append(&value, 0);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3}));
  Array<unsigned> empty;
  empty.Append(&value, 0);
  // The early return comes before any allocation, so an array without a body stays without one.
  EXPECT_EQ(empty.GetSize(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// The element past the end

TEST_F(ArrayTest, GetAtTheLengthGivesTheSpareElementAndKeepsTheLength) {
  Array<unsigned> array = Numbers(3);  // capacity 11
  // Index 3 is past the length but below the capacity of 11, so the access returns the slot at
  // position 3 without clearing or allocating anything.
  unsigned& spare = array.Get(3);
  EXPECT_EQ(&spare, &array.Get(0) + 3);
  EXPECT_EQ(spare, 0u);
  spare = 99;
  EXPECT_EQ(array.GetCount(), 3u);
  // Inside the capacity every index past the end names the same element, left as it is.
  EXPECT_EQ(array.Get(10), 99u);
  EXPECT_EQ(array.GetSize(), 11u);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3}));
}

TEST_F(ArrayTest, GetBeyondTheCapacityZeroesTheSpareElementInPlace) {
  // As an unsigned number -1 is 4294967295, so it takes the same path as 11 and 1000: not below
  // the capacity, yet the body has room for one more element, and the slot at the length is zeroed
  // without a new body.
  for (int index : {11, 1000, -1}) {
    SCOPED_TRACE(index);
    Array<unsigned> array = Numbers(3);  // capacity 11
    unsigned* first = &array.Get(0);
    array.Get(3) = 99;
    EXPECT_EQ(array.Get(index), 0u);
    EXPECT_EQ(&array.Get(0), first);
    EXPECT_EQ(array.GetCount(), 3u);
    EXPECT_EQ(array.GetSize(), 11u);
    // Index 3 is below the capacity and would show the 99 if it were still there, so the 0 proves
    // that the earlier access cleared this very slot.
    EXPECT_EQ(array.Get(3), 0u);
  }
}

TEST_F(ArrayTest, GetAtTheCapacityOfAFullArrayGrowsIt) {
  for (int index : {5, -1}) {
    SCOPED_TRACE(index);
    Array<unsigned> array = FullNumbers(5);
    // There is no room for a sixth element, so the array moves to a body of GetArrayGrowth(6, 1) =
    // 16 places, made with length 6 and then set back to 5. The reference is taken after the move
    // and points into the new body.
    unsigned& element = array.Get(index);
    EXPECT_EQ(element, 0u);
    element = 42;
    EXPECT_EQ(array.GetCount(), 5u);
    EXPECT_EQ(array.GetSize(), GetArrayGrowth(6, 1));
    EXPECT_EQ(&element, &array.Get(0) + 5);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 4, 5}));
  }
}

TEST_F(ArrayTest, GetOnAnArrayWithoutBodyMakesAnEmptyBody) {
  Array<unsigned> array;
  // The access allocates a body of 11 places with length 1 and cuts the length back to 0, so the
  // array now has a capacity but still no content.
  EXPECT_EQ(array.Get(7), 0u);
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetSize(), 11u);
  EXPECT_FALSE(array.IsValid());
}

TEST_F(ArrayTest, GetIdxNamesTheElementOrTheLength) {
  Array<unsigned> array = Numbers(3);
  // Every index outside the content maps to the length, 3, whether it is inside the capacity (10),
  // at it (11) or negative. The smallest int is written as a subtraction because 2147483648 does
  // not fit an int literal.
  const std::pair<int, unsigned> cases[] = {{0, 0}, {2, 2}, {3, 3}, {10, 3}, {11, 3}, {-1, 3}, {-2147483647 - 1, 3}};
  for (auto [index, expected] : cases) EXPECT_EQ(array.GetIdx(index), expected) << index;
  EXPECT_EQ(array.GetCount(), 3u);
}

TEST_F(ArrayTest, AnAccessPastTheEndOfASharedArrayLeavesTheOtherAlone) {
  // Full on purpose: the access must need room for the handle to get a private body. Get with an
  // index below the capacity does not split a shared body.
  Array<unsigned> array = FullNumbers(4);
  Array<unsigned> other = array;
  array.Get(4) = 77;  // beyond the capacity: array gets its own, larger body
  EXPECT_NE(&array.Get(0), &other.Get(0));
  EXPECT_EQ(other.GetSize(), 4u);
  EXPECT_EQ(Values(other), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ArrayTest, IsValidNeedsABodyWithElements) {
  Array<unsigned> none;
  Array<unsigned> emptied = Numbers(2);
  emptied.Trunc(0);
  Array<unsigned> one = Numbers(1);
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(emptied.IsValid());
  EXPECT_TRUE(one.IsValid());
}

// ---------------------------------------------------------------------------------------------------
// Copy-on-write and element lifetimes

TEST_F(ArrayTest, ACopySharesTheBodyUntilOneOfThemChanges) {
  Array<Counted> array = CountedValues({1, 2, 3});
  Array<Counted> copy = array;
  EXPECT_EQ(&copy.Get(0), &array.Get(0));
  EXPECT_EQ(array.Get(0).Refs(), 1);

  copy.Append(Counted(4));
  EXPECT_NE(&copy.Get(0), &array.Get(0));
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Values(copy), (std::vector<int>{1, 2, 3, 4}));
  // Two bodies now each hold a handle to the node of value 1.
  EXPECT_EQ(array.Get(0).Refs(), 2);  // the element copied into the new body, not moved

  // This drops the last reference to the first body, whose three elements are destroyed; the nodes
  // survive with one reference each from copy, plus the node of value 4.
  array.Clear();
  EXPECT_EQ(copy.Get(0).Refs(), 1);
  EXPECT_EQ(liveNodes, 4);
}

TEST_F(ArrayTest, AssignmentSharesAndReleasesTheOldBody) {
  Array<Counted> array = CountedValues({1, 2});
  Array<Counted> other = CountedValues({7});
  other = array;
  // The node of value 7 went with the old body, and sharing the other body created no nodes.
  EXPECT_EQ(liveNodes, 2);
  EXPECT_EQ(&other.Get(0), &array.Get(0));
  // Assignment links the incoming body before it releases the old one, so assigning a handle to
  // itself never lets the count touch zero.
  other = other;
  EXPECT_EQ(Values(other), (std::vector<int>{1, 2}));
}

TEST_F(ArrayTest, AppendingAnElementOfTheArrayItselfSurvivesTheMove) {
  Array<Counted> array;
  array.Clone(3, 3, true);
  for (int i = 0; i < 3; ++i) array.Get(i) = Counted(i + 1);
  // The argument refers to an element inside the body that is about to be replaced. Append copies
  // it into the new body first and releases the old one last.
  array.Append(array.Get(0));  // full: the old body goes while the value is being copied
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 1}));
  // The previous append left 14 places, so these four elements are copied in place, from positions
  // 0 to 3 to positions 4 to 7, without overlap.
  array.Append(&array.Get(0), array.GetCount());
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 1, 1, 2, 3, 1}));
  // The value 1 stands at positions 0, 3, 4 and 7, all naming one node.
  EXPECT_EQ(array.Get(0).Refs(), 4);
}

TEST_F(ArrayTest, AValueWrittenPastTheEndIsReleasedWithTheBody) {
  {
    Array<Counted> array = CountedValues({1});
    array.Get(1) = Counted(5);
    EXPECT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(liveNodes, 2);
  }
  EXPECT_EQ(liveNodes, 0);
}

TEST_F(ArrayTest, DeleteRemovesARunInPlaceOrIntoANewBody) {
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared" : "unshared");
    Array<Counted> array = CountedValues({1, 2, 3, 4, 5});
    Counted* first = &array.Get(0);
    Array<Counted> other;
    if (shared) other = array;
    // In place, elements 3 and 4 move to positions 1 and 2, then positions 3 and 4 are reset. When
    // shared, a new body of exactly 3 places takes element 0 and elements 3 and 4.
    array.Delete(1, 2);
    EXPECT_EQ(Values(array), (std::vector<int>{1, 4, 5}));
    if (shared) {
      EXPECT_NE(&array.Get(0), first);
      EXPECT_EQ(array.GetSize(), 3u);
      EXPECT_EQ(Values(other), (std::vector<int>{1, 2, 3, 4, 5}));
      // The other handle still holds all five nodes; the new body only added references to three
      // of them.
      EXPECT_EQ(liveNodes, 5);
    } else {
      EXPECT_EQ(&array.Get(0), first);
      EXPECT_EQ(array.GetSize(), 11u);
      EXPECT_EQ(liveNodes, 3);  // the removed values are released at once
      EXPECT_EQ(array.Get(3).Value(), 0);
    }
  }
}

TEST_F(ArrayTest, DeleteCases) {
  struct Case {
    unsigned index, count;
    std::vector<int> expected;
  };
  // A count reaching the end or beyond it, as in {2, 100}, becomes a truncation at the index. An
  // index at or past the length does nothing and is checked first, so the last row never reaches
  // the arithmetic on index and count.
  const Case cases[] = {
      {2, 100, {1, 2}}, {2, 3, {1, 2}}, {0, 5, {}}, {0, 1, {2, 3, 4, 5}}, {4, 1, {1, 2, 3, 4}},
      {3, 0, {1, 2, 3, 4, 5}}, {5, 1, {1, 2, 3, 4, 5}}, {0xFFFFFFFFu, 0xFFFFFFFFu, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    Array<Counted> array = CountedValues({1, 2, 3, 4, 5});
    array.Delete(c.index, c.count);
    EXPECT_EQ(Values(array), c.expected) << "Delete(" << c.index << ", " << c.count << ")";
  }
}

TEST_F(ArrayTest, TruncToZeroKeepsAnUnsharedBodyAndReleasesASharedOne) {
  Array<Counted> array = CountedValues({1, 2, 3});
  Counted* first = &array.Get(0);
  array.Trunc(0);
  EXPECT_EQ(array.GetCount(), 0u);
  EXPECT_EQ(array.GetSize(), 11u);
  // With length 0, index 0 is already past the end, but it lies within the kept capacity and so
  // names the first slot of the same body.
  EXPECT_EQ(&array.Get(0), first);
  EXPECT_EQ(liveNodes, 0);

  Array<Counted> shared = CountedValues({1, 2, 3});
  Array<Counted> other = shared;
  // A shared body cannot be emptied in place, so the handle lets go of it and ends without one.
  shared.Trunc(0);
  EXPECT_EQ(shared.GetSize(), 0u);
  EXPECT_EQ(Values(other), (std::vector<int>{1, 2, 3}));
}

TEST_F(ArrayTest, TruncShortensInPlaceOrIntoAPrivateBody) {
  Array<Counted> array = CountedValues({1, 2, 3, 4});
  array.Trunc(2);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2}));
  EXPECT_EQ(array.GetSize(), 11u);
  EXPECT_EQ(liveNodes, 2);
  array.Trunc(5);  // longer than the array: nothing
  EXPECT_EQ(array.GetCount(), 2u);

  Array<Counted> shared = CountedValues({1, 2, 3, 4});
  Array<Counted> other = shared;
  shared.Trunc(3);
  EXPECT_EQ(Values(shared), (std::vector<int>{1, 2, 3}));
  // A shared array cut short gets a body of exactly the new length, whereas the unshared one above
  // kept its 11 places.
  EXPECT_EQ(shared.GetSize(), 3u);
  EXPECT_EQ(Values(other), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(ArrayTest, CloneGivesAPrivateBodyOfTheAskedShape) {
  struct Case {
    const char* name;
    std::function<bool(Array<Counted>&)> clone;
    // Whether the handle has a body afterwards, so the "nothing" row expects false although no
    // allocation failed.
    bool result;
    unsigned capacity;
    std::vector<int> expected;
  };
  // Zeros are the untouched, zeroed elements beyond what was copied. The form without arguments
  // takes the length as capacity, so 11 places shrink to 3; a length of 4 raises a capacity of 2
  // to 4.
  const Case cases[] = {
      {"shorter", [](Array<Counted>& a) { return a.Clone(10, 2, false); }, true, 10, {1, 2}},
      {"longer", [](Array<Counted>& a) { return a.Clone(10, 5, false); }, true, 10, {1, 2, 3, 0, 0}},
      {"discarding", [](Array<Counted>& a) { return a.Clone(4, 2, true); }, true, 4, {0, 0}},
      {"same", [](Array<Counted>& a) { return a.Clone(); }, true, 3, {1, 2, 3}},
      {"length above capacity", [](Array<Counted>& a) { return a.Clone(2, 4, false); }, true, 4, {1, 2, 3, 0}},
      {"nothing", [](Array<Counted>& a) { return a.Clone(0, 0, false); }, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array<Counted> array = CountedValues({1, 2, 3});
    Array<Counted> other = array;
    EXPECT_EQ(c.clone(array), c.result);
    EXPECT_EQ(array.GetSize(), c.capacity);
    EXPECT_EQ(Values(array), c.expected);
    EXPECT_EQ(Values(other), (std::vector<int>{1, 2, 3}));
    // Get(0) on the array without a body would allocate one, so the empty case is left out.
    if (array.GetCount() > 0) {
      EXPECT_NE(&array.Get(0), &other.Get(0));
    }
  }
}

TEST_F(ArrayTest, HandlesOfOneBodyMayBeCopiedAndReleasedOnManyThreads) {
  Array<unsigned> array = Numbers(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads only read the captured handle and change handles of their own, so the reference
    // count is the one thing they contend for. The array outlives them because all are joined
    // below.
    threads.emplace_back([&array] {
      for (int i = 0; i < 20000; ++i) {
        Array<unsigned> copy = array;
        Array<unsigned> second;
        second = copy;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Every copy is gone again, so the body is unshared and changes in place.
  unsigned* first = &array.Get(0);
  // Stays in place only if the count is exactly 1 again; a single lost release would send this
  // append to a new body and change the address.
  array.Append(6u);
  EXPECT_EQ(&array.Get(0), first);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

struct Metrics {
  uint32_t a, b, c, d;
};

TEST_F(ArrayTest, ElementsAreAlignedForTheirType) {
  Array<void*> pointers;
  pointers.Append(nullptr);
  Array<double> doubles;
  doubles.Append(1.5);
  Array<Metrics> metrics;
  metrics.Append(Metrics{1, 2, 3, 4});
  Array<uint16_t> shorts;
  shorts.Append(uint16_t{7});
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&pointers.Get(0)) % alignof(void*), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&doubles.Get(0)) % alignof(double), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&metrics.Get(0)) % alignof(Metrics), 0u);
  EXPECT_EQ(metrics.Get(0).d, 4u);
  EXPECT_EQ(shorts.Get(0), 7u);
  // The elements follow the three header words directly, rounded up to the element's alignment.
  EXPECT_EQ(Array<unsigned>::ArrayImp::kHeaderSize, 12u);
  // The three header words take 12 bytes, rounded up to 16 for 8-byte elements. BlockSize(10) then
  // counts eleven elements, the spare one included: 16 + 88 = 104 bytes.
  EXPECT_EQ(Array<void*>::ArrayImp::kHeaderSize, 16u);
  EXPECT_EQ(Array<void*>::ArrayImp::BlockSize(10), 16u + 11u * 8u);
}

// ---------------------------------------------------------------------------------------------------
// Events

TEST_F(ArrayTest, TheReportsRaiseTheirEventsAndKeepTheLastError) {
  struct Case {
    std::function<void()> report;
    DWORD id;
    std::string message;
    std::vector<std::pair<std::string, long long>> fields;
  };
  const Case cases[] = {
      {[] { QivGuiBase::ReportArrayAllocFail(0xFFFFFFFFu, 3); }, 800, "Array allocation failed",
       {{"size_bytes", 0xFFFFFFFFll}, {"length", 3}}},
      {[] { QivGuiBase::ReportArrayIndexFail(17, 4); }, 800, "Array access failed", {{"index", 17}, {"length", 4}}},
      {[] { QivGuiBase::ReportArrayOverflow(10, 20); }, 801, "Array overflow detected",
       {{"length1", 10}, {"length2", 20}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sink_.events.clear();
    // The recording sink overwrites the last error during the report, so finding 1234 afterwards
    // shows that it is restored around the sink call.
    SetLastError(1234);
    c.report();
    EXPECT_EQ(GetLastError(), 1234u);
    ASSERT_EQ(sink_.events.size(), 1u);
    const Event& event = sink_.events[0];
    EXPECT_EQ(event.component, "QIVGUI");
    EXPECT_EQ(event.id, c.id);
    EXPECT_EQ(event.message, c.message);
    EXPECT_EQ(event.category, 2);
    EXPECT_EQ(event.type, 0);
    EXPECT_EQ(event.fields, c.fields);
  }
}

TEST_F(ArrayTest, AListThatWouldPassTheLengthLimitIsReportedAndNotAppended) {
  Array<unsigned> array = Numbers(3);
  unsigned* first = &array.Get(0);
  unsigned value = 9;  // never read: the guard comes first
  SetLastError(55);
  // 3 + 0xFFFFFFFE is 0x100000001, past 32 bits. The sum is formed in 64 bits, so it is seen as
  // too large instead of wrapping to 1.
  array.Append(&value, 0xFFFFFFFEu);
  EXPECT_EQ(GetLastError(), 55u);
  EXPECT_EQ(Values(array), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(&array.Get(0), first);
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 801u);
  EXPECT_EQ(sink_.events[0].fields,
            (std::vector<std::pair<std::string, long long>>{{"length1", 3}, {"length2", 0xFFFFFFFEll}}));
}

// Elements so large that no capacity near the 32-bit limit fits into the address space.
struct Huge {
  // With 64 KiB per element, a capacity of 0xFFFFFFFF plus the spare element comes to 2^48 bytes,
  // or 256 TiB, before the header.
  unsigned char bytes[65536];
};

TEST_F(ArrayTest, ABodyThatCannotBeAllocatedIsReportedAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(Array<Huge>&)> change;
    long long sizeField;
    long long lengthField;
  };
  Huge value{};
  // In the second row 2 + 0xFFFFFFFD is exactly 0xFFFFFFFF, so the overflow guard lets it pass and
  // the allocation is what fails. The single value is never read past its end, since copying
  // starts only after a body was obtained.
  const Case cases[] = {
      {"clone", [](Array<Huge>& a) { EXPECT_FALSE(a.Clone(0xFFFFFFFFu, 2, false)); }, 0xFFFFFFFFll, 2},
      {"append list", [&value](Array<Huge>& a) { a.Append(&value, 0xFFFFFFFDu); }, 0xFFFFFFFFll, 0xFFFFFFFFll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.events.clear();
    Array<Huge> array;
    Huge element{};
    element.bytes[0] = 1;
    array.Append(element);
    element.bytes[0] = 2;
    array.Append(element);
    Huge* first = &array.Get(0);
    SetLastError(66);
    c.change(array);
    EXPECT_EQ(GetLastError(), 66u);
    EXPECT_EQ(array.GetCount(), 2u);
    EXPECT_EQ(array.GetSize(), 11u);
    EXPECT_EQ(&array.Get(0), first);
    EXPECT_EQ(array.Get(1).bytes[0], 2);
    // Alloc fails silently and Init reports, while Clone and Append only pass the failure on, so
    // there is one event per failed change.
    ASSERT_EQ(sink_.events.size(), 1u);
    EXPECT_EQ(sink_.events[0].id, 800u);
    EXPECT_EQ(sink_.events[0].message, "Array allocation failed");
    EXPECT_EQ(sink_.events[0].fields, (std::vector<std::pair<std::string, long long>>{
                                          {"size_bytes", c.sizeField}, {"length", c.lengthField}}));
  }
}

TEST_F(ArrayTest, InitOfNoCapacityIsNullWithoutAReport) {
  // Capacity 0 is a valid request for no body and returns before any allocation is tried.
  EXPECT_EQ(Array<unsigned>::ArrayImp::Init(0, 0), nullptr);
  EXPECT_EQ(Array<Huge>::ArrayImp::Init(0xFFFFFFFFu, 0), nullptr);
  ASSERT_EQ(sink_.events.size(), 1u);  // only the second one failed
  EXPECT_EQ(sink_.events[0].fields[0].second, 0xFFFFFFFFll);
}

}  // namespace
