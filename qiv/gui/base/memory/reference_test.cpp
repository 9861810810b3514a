// Reference counts: the counting itself, its atomicity, and the two fatal checks.
#include "qiv/gui/base/memory/reference.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using QivGuiBase::Reference;

struct Body : Reference {
  int payload = 0;
};

std::string PointerText(const void* pointer) {
  char text[32];
  snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

TEST(Reference, CountsLinksAndReportsTheLastUnlink) {
  Body body;
  EXPECT_EQ(body.GetReferenceCount(), 1);
  EXPECT_EQ(body.Link(), 2u);
  EXPECT_EQ(body.Link(), 3u);
  EXPECT_EQ(body.UnlinkGet(), 2);
  EXPECT_FALSE(body.Unlink());
  EXPECT_EQ(body.GetReferenceCount(), 1);
  EXPECT_TRUE(body.Unlink());
  EXPECT_EQ(body.GetReferenceCount(), 0);
}

TEST(Reference, ACopiedBodyStartsWithItsOwnCountAndAssignmentKeepsIt) {
  Body original;
  original.Link();
  original.Link();
  Body copy(original);
  EXPECT_EQ(copy.GetReferenceCount(), 1);
  Body assigned;
  assigned = original;
  EXPECT_EQ(assigned.GetReferenceCount(), 1);
  EXPECT_EQ(original.GetReferenceCount(), 3);
}

TEST(Reference, TheWordFunctionsCountAPlainWord) {
  LONG count = 1;
  EXPECT_EQ(QivGuiBase::LinkCount(&count), 2u);
  EXPECT_EQ(QivGuiBase::GetReferenceCount(&count), 2);
  EXPECT_FALSE(QivGuiBase::UnlinkCount(&count));
  EXPECT_EQ(QivGuiBase::UnlinkGetCount(&count), 0);
}

TEST(Reference, LinksAndUnlinksFromManyThreadsAtOnceBalanceOut) {
  Body body;
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&body] {
      for (int i = 0; i < kRounds; ++i) {
        body.Link();
        body.Link();
        body.Unlink();
        body.Unlink();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(body.GetReferenceCount(), 1);
}

// A count that links to 1 or less, or unlinks below 0, ends the process with the body's address and
// the new count in the message.
struct BrokenCount {
  const char* name;
  LONG start;
  bool link;
  const char* expectedCount;
};

// The death tests fork (the default style), so the child reports the very address the parent computed.
class ReferenceDeath : public ::testing::TestWithParam<BrokenCount> {};

TEST_P(ReferenceDeath, EndsTheProcessWithTheExactMessage) {
  const BrokenCount& c = GetParam();
  static LONG word;
  word = c.start;
  std::string expected = std::string(c.link ? "Reference::Link: " : "Reference::Unlink: ") + PointerText(&word) +
                         ": Invalid reference count \\(" + c.expectedCount + "\\)\n";
  if (c.link) {
    EXPECT_EXIT(QivGuiBase::LinkCount(&word), ::testing::KilledBySignal(SIGABRT), "^" + expected);
  } else {
    EXPECT_EXIT(QivGuiBase::UnlinkCount(&word), ::testing::KilledBySignal(SIGABRT), "^" + expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, ReferenceDeath,
    ::testing::Values(BrokenCount{"LinkOfDeadBody", 0, true, "1"}, BrokenCount{"LinkOfNegative", -7, true, "-6"},
                      BrokenCount{"LinkThatWraps", 0x7FFFFFFF, true, "-2147483648"},
                      BrokenCount{"UnlinkOfDeadBody", 0, false, "-1"},
                      BrokenCount{"UnlinkOfNegative", -3, false, "-4"}),
    [](const ::testing::TestParamInfo<BrokenCount>& info) { return std::string(info.param.name); });

TEST(ReferenceDeathClass, TheClassReportsTheAddressOfItsCount) {
  static Body body;
  body.Unlink();
  std::string address = PointerText(&body);
  EXPECT_EXIT(body.Link(), ::testing::KilledBySignal(SIGABRT),
              "^Reference::Link: " + address + ": Invalid reference count \\(1\\)\n");
  EXPECT_EXIT(body.UnlinkGet(), ::testing::KilledBySignal(SIGABRT),
              "^Reference::Unlink: " + address + ": Invalid reference count \\(-1\\)\n");
}

}  // namespace
