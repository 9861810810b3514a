// The worker's path sets: their buckets, each path once, handed out sorted.
#include "clients/sync/filesystem/worker/pathset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QivGuiBase::AnsiStr;
using Tyvo::TextList;

std::vector<std::string> Strings(const TextList& list) {
  std::vector<std::string> out;
  for (const AnsiStr& text : list) out.push_back(text.GetStr());
  return out;
}

TEST(PathSet, BucketsByTheSignedByteHashHoldEachPathOnceAndHandThemOutSorted) {
  // The hash over signed bytes: "\xE9" counts as -23, so h = -23 and as unsigned 4294967273 % 23.
  EXPECT_EQ(Tyvo::PathSet::Bucket("\xE9"), static_cast<unsigned>(4294967273u % 23u));
  EXPECT_EQ(Tyvo::PathSet::Bucket("ab"), static_cast<unsigned>((97u * 31u + 98u) % 23u));
  EXPECT_EQ(Tyvo::PathSet::Bucket(""), 0u);
  Tyvo::PathSet set;
  TextList out;
  EXPECT_TRUE(set.Take(out));  // nothing made yet
  EXPECT_TRUE(set.Insert("/r/b"));
  EXPECT_TRUE(set.Insert("/r/a"));
  EXPECT_FALSE(set.Insert("/r/b"));
  EXPECT_TRUE(set.Insert("/r/B"));
  EXPECT_EQ(set.GetCount(), 3u);
  ASSERT_TRUE(set.Take(out));
  // The base library's comparison, not the bytes': the letters first, then their case.
  EXPECT_EQ(Strings(out), (std::vector<std::string>{"/r/a", "/r/b", "/r/B"}));
  EXPECT_EQ(set.GetCount(), 0u);
  TextList again;
  ASSERT_TRUE(set.Take(again));
  EXPECT_EQ(again.GetCount(), 0u);
}

}  // namespace
