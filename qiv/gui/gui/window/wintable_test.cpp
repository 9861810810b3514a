// The window and control tables: lookups move what they find to the front, and taking a node out
// while a walk runs never lets a lookup or the walk see it again, nor frees it under the walk.
#include "qiv/gui/gui/window/wintable.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using QivGuiGui::HandleTable;
using QivGuiGui::InstanceClass;

HWND Key(int n) { return reinterpret_cast<HWND>(static_cast<intptr_t>(0x5000 + n)); }

std::vector<int> Order(HandleTable& table) {
  std::vector<int> order;
  table.Walk([&](HWND, void* value) {
    order.push_back(*static_cast<int*>(value));
    return true;
  });
  return order;
}

// The DDE client list is used by nothing yet, so the test owns it.
TEST(HandleTable, LookupsMoveTheFoundNodeToTheFrontOutsideWalks) {
  HandleTable table(InstanceClass::DdeClientImp);
  int values[3] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(table.Insert(Key(i), &values[i]));
  EXPECT_EQ(Order(table), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(table.Find(Key(0)), &values[0]);
  EXPECT_EQ(Order(table), (std::vector<int>{1, 3, 2}));
  // During a walk the order stays.
  table.Walk([&](HWND, void*) {
    EXPECT_EQ(table.Find(Key(1)), &values[1]);
    return true;
  });
  EXPECT_EQ(Order(table), (std::vector<int>{1, 3, 2}));
  for (int i = 0; i < 3; ++i) table.RemoveKey(Key(i));
  EXPECT_EQ(table.Count(), 0u);
}

TEST(HandleTable, ANodeTakenOutDuringAWalkIsGoneForLookupsAndFreedAfterIt) {
  HandleTable table(InstanceClass::DdeClientImp);
  int values[4] = {10, 20, 30, 40};
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(table.Insert(Key(i), &values[i]));
  std::vector<int> visited;
  table.Walk([&](HWND key, void* value) {
    visited.push_back(*static_cast<int*>(value));
    if (key == Key(3)) {
      // The node being visited and one still ahead go; the walk goes on past both.
      EXPECT_TRUE(table.RemoveKey(Key(3)));
      EXPECT_TRUE(table.RemoveValue(&values[1]));
      EXPECT_EQ(table.Find(Key(3)), nullptr);
      EXPECT_EQ(table.Find(Key(1)), nullptr);
      EXPECT_FALSE(table.RemoveKey(Key(1)));
      // A new node for a removed key is a different entry.
      EXPECT_TRUE(table.Insert(Key(1), &values[3]));
    }
    return true;
  });
  EXPECT_EQ(visited, (std::vector<int>{40, 30, 10}));
  // Retired nodes were swept: the new node for key 1 leads, the others keep their order.
  EXPECT_EQ(Order(table), (std::vector<int>{40, 30, 10}));
  EXPECT_EQ(table.Find(Key(1)), &values[3]);
  EXPECT_EQ(table.Count(), 3u);
  for (int i = 0; i < 4; ++i) table.RemoveKey(Key(i));
  EXPECT_EQ(table.Count(), 0u);
}

TEST(HandleTable, ThreadsInsertingAndRemovingAtOnceLoseNothing) {
  HandleTable table(InstanceClass::DdeClientImp);
  constexpr int kThreads = 4, kEach = 500;
  static int values[kThreads * kEach];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&table, t] {
      for (int i = 0; i < kEach; ++i) {
        const int n = t * kEach + i;
        table.Insert(Key(100 + n), &values[n]);
        if (table.Find(Key(100 + n)) != &values[n]) ADD_FAILURE() << n;
        if (i % 2) table.RemoveKey(Key(100 + n));
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(table.Count(), static_cast<unsigned>(kThreads * kEach / 2));
  for (int n = 0; n < kThreads * kEach; ++n) table.RemoveKey(Key(100 + n));
  EXPECT_EQ(table.Count(), 0u);
}

}  // namespace
