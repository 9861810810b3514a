// The queue that owns its objects: order of appending, and every object destroyed exactly once when
// the queue is cleared or goes.
#include <gtest/gtest.h>

#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/memory/collections.h"

using namespace QivGuiBase;

namespace {

int g_destroyed = 0;

struct Record : public ParticleAllocator {
  explicit Record(int v) : value(v) {}
  ~Record() { ++g_destroyed; }
  int value;
};

Record* Make(int v) { return ::new (AllocParticle(sizeof(Record))) Record(v); }

TEST(PtrContainerQueue, KeepsTheOrderOfAppendingAndDestroysEveryRecordOnce) {
  g_destroyed = 0;
  {
    PtrContainerQueue<Record> queue;
    EXPECT_TRUE(queue.IsEmpty());
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(queue.Append(Make(i)));
    ASSERT_EQ(queue.GetCount(), 5u);
    int expected = 1;
    for (PtrNode<Record>* node = queue.GetFirst(); node != nullptr; node = node->next) EXPECT_EQ(node->value->value, expected++);
    EXPECT_EQ(queue.Get(3)->value, 3);
    EXPECT_EQ(queue.Get(0), nullptr);
    EXPECT_EQ(queue.Get(6), nullptr);
    queue.Clear();
    EXPECT_EQ(g_destroyed, 5);
    EXPECT_EQ(queue.GetCount(), 0u);
    // Usable again after clearing; what it holds at its end goes with it.
    ASSERT_TRUE(queue.Append(Make(7)));
    ASSERT_TRUE(queue.Append(Make(8)));
    EXPECT_EQ(queue.Get(2)->value, 8);
  }
  EXPECT_EQ(g_destroyed, 7);
}

}  // namespace
