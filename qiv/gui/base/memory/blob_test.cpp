// Blob in memory: capacity and growth rules, buffers, content, sharing, shrinking, and the reports of
// a failed allocation and of an overflow.

#include "qiv/gui/base/memory/blob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "qiv/gui/base/testing/eventsink.h"
#include "plat/error.h"
#include "qiv/gui/base/testing/respawn.h"

using QivGuiBase::Blob;
using Imp = QivGuiBase::Blob::BlobImp;

namespace {

// Checks the blob's in-memory rules against literal numbers, telling a body written in place from
// a new one by comparing addresses and reading the reference count straight from the body. Tests
// that look at reports use fixtures built on RecordingSinkTest and read sink_.events. The
// allocation failure is split in two: BlobAllocation starts BlobAllocationChild in a child process
// with its own allocator options and judges it by exit status and output, while the child skips
// itself when run directly.
class BlobTest : public QivTest::RecordingSinkTest {};

TEST(BlobSizes, CapacityRoundingIsTheStringsAndGrowthHasItsOwnSteps) {
  // 1008 and 1009 lie on either side of a rounding step, and the largest value must come back
  // unchanged instead of wrapping.
  const struct {
    unsigned n, capacity;
  } rounding[] = {{1, 11}, {100, 107}, {1008, 1011}, {1009, 1027}, {0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : rounding) {
    EXPECT_EQ(Imp::GetAllocSize(c.n), c.capacity) << c.n;
    EXPECT_EQ(Imp::GetAllocSize(c.n), QivGuiBase::AnsiStr::AnsiStrImp::GetAllocSize(c.n)) << c.n;
  }
  // The pairs sit on both sides of each threshold. 0xFFFFDFFF is the last n whose sum with 8192
  // still fits, giving exactly 0xFFFFFFFF; 0xFFFFFFF0 would wrap and is capped.
  const struct {
    unsigned n, extended;
  } growth[] = {{0, 64},         {511, 575},         {512, 576},
                {8191, 9214},    {8192, 16384},      {100000, 108192},
                {0xFFFFDFFFu, 0xFFFFFFFFu}, {0xFFFFFFF0u, 0xFFFFFFFFu}};
  for (const auto& c : growth) EXPECT_EQ(Imp::GetExtendSize(c.n), c.extended) << c.n;
}

TEST_F(BlobTest, BodiesAreRoundedAndNothingIsReportedForAnEmptyInit) {
  EXPECT_EQ(Imp::Init(0, 0), nullptr);
  EXPECT_TRUE(sink_.events.empty());
  const struct {
    unsigned n, capacity;
  } cases[] = {{100, 107}, {1009, 1027}};
  for (const auto& c : cases) {
    Blob b;
    ASSERT_NE(b.Alloc(c.n), nullptr);
    EXPECT_EQ(b.GetLen(), c.n);
    EXPECT_EQ(b.GetSize(), c.capacity);
    EXPECT_EQ(b.GetImp()->count, 1);
    EXPECT_EQ(reinterpret_cast<BYTE*>(b.GetImp()) + 12, b.GetData()) << "content at offset 12";
  }
  // Length 5 with only 3 source bytes leaves bytes 3 and 4 unset, so just the first three are
  // compared.
  Imp* body = Imp::Init(20, 5, "abcdefgh", 3);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->length, 5u);
  EXPECT_EQ(memcmp(body->Data(), "abc", 3), 0) << "min(length, source length) bytes are copied";
  // No handle owns this body, so its single reference is dropped by hand.
  Imp::Unlink(body);
}

TEST(Blob, AnEmptyBlobHasNoDataAndIsNotValid) {
  Blob b;
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(b.GetLen(), 0u);
  EXPECT_EQ(b.GetSize(), 0u);
  EXPECT_FALSE(b.IsValid());
  // This holds for a blob without a body; an unshared body would be kept with length 0 and its
  // address returned.
  EXPECT_EQ(b.Alloc(0), nullptr) << "no body for no bytes";
}

TEST(Blob, AllocKeepsAnUnsharedBodyWithRoomAndReplacesASharedOne) {
  Blob b;
  BYTE* first = b.Alloc(50);
  ASSERT_NE(first, nullptr);
  memcpy(first, "0123456789", 10);
  EXPECT_EQ(b.Alloc(20), first) << "room enough: the same memory";
  EXPECT_EQ(b.GetLen(), 20u);
  EXPECT_EQ(memcmp(b.GetData(), "0123456789", 10), 0);

  Blob shared(b);
  EXPECT_EQ(b.GetImp()->count, 2);
  // The old body has room for 10 bytes, so only its count of 2 forces a new one.
  BYTE* fresh = b.Alloc(10);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, first) << "a shared body is never written";
  EXPECT_EQ(shared.GetData(), first);
  EXPECT_EQ(shared.GetLen(), 20u);
  // Moving b to its own body gave back its reference to the old one.
  EXPECT_EQ(shared.GetImp()->count, 1);

  BYTE* bigger = b.Alloc(500);
  ASSERT_NE(bigger, nullptr);
  EXPECT_EQ(b.GetLen(), 500u);
  EXPECT_GE(b.GetSize(), 500u);
}

TEST(Blob, CreateCopiesAndASourceInsideTheBlobAlwaysGetsANewBody) {
  Blob b;
  ASSERT_TRUE(b.Create("hello world", 11));
  EXPECT_EQ(b.GetLen(), 11u);
  EXPECT_EQ(memcmp(b.GetData(), "hello world", 11), 0);
  Imp* before = b.GetImp();
  // The body made for 11 bytes has room for 3, so only content and length change.
  ASSERT_TRUE(b.Create("bye", 3));
  EXPECT_EQ(b.GetImp(), before) << "unshared with room: in place";
  EXPECT_EQ(b.GetLen(), 3u);

  ASSERT_TRUE(b.Create("hello world", 11));
  // Taken again after the refill, so that the next comparison concerns the body the source points
  // into.
  before = b.GetImp();
  ASSERT_TRUE(b.Create(b.GetData() + 6, 5));
  EXPECT_NE(b.GetImp(), before) << "the source lies in the blob's own bytes";
  EXPECT_EQ(memcmp(b.GetData(), "world", 5), 0);

  Blob other(b);
  ASSERT_TRUE(b.Create("x", 1));
  EXPECT_EQ(memcmp(other.GetData(), "world", 5), 0) << "a shared body keeps its content";

  // Both calls report success yet leave the "x" from above, hence the length of 1.
  EXPECT_TRUE(b.Create(nullptr, 5));
  EXPECT_TRUE(b.Create("y", 0));
  EXPECT_EQ(b.GetLen(), 1u) << "nothing to copy changes nothing";
}

TEST(Blob, ShrinkMovesOnlyABodyThatUsesTooLittleOfItsCapacity) {
  // All start at capacity 107, where the limit is 107 * 80 / 100 = 85. A length of 86 already
  // exceeds it and stays; 80 rounds to 83 and 10 to 19, so both move.
  struct Case {
    unsigned length;
    unsigned capacityAfter;
  } cases[] = {{90, 107}, {86, 107}, {80, 83}, {10, 19}};
  for (const Case& c : cases) {
    Blob b;
    ASSERT_NE(b.Alloc(100), nullptr);
    ASSERT_EQ(b.GetSize(), 107u);
    for (unsigned i = 0; i < 100; ++i) b.GetData()[i] = static_cast<BYTE>(i);
    // The length is cut directly, which leaves the capacity at 107 and the bytes in place.
    b.GetImp()->length = c.length;
    b.Shrink();
    EXPECT_EQ(b.GetSize(), c.capacityAfter) << c.length;
    ASSERT_EQ(b.GetLen(), c.length);
    for (unsigned i = 0; i < c.length; ++i) ASSERT_EQ(b.GetData()[i], static_cast<BYTE>(i)) << c.length;
  }
}

TEST(Blob, ShrinkMovesASharedBodyTooAndLeavesTheOtherHandleAlone) {
  Blob b;
  ASSERT_NE(b.Alloc(100), nullptr);
  memcpy(b.GetData(), "shared", 6);
  b.GetImp()->length = 6;
  // The second handle raises the count to 2; Shrink must then give up only b's reference.
  Blob other(b);
  b.Shrink();
  EXPECT_NE(b.GetImp(), other.GetImp());
  EXPECT_EQ(b.GetLen(), 6u);
  EXPECT_EQ(memcmp(b.GetData(), "shared", 6), 0);
  EXPECT_EQ(other.GetSize(), 107u);
  EXPECT_EQ(other.GetImp()->count, 1);
}

TEST(Blob, CloneCopiesThePrefixUnlessDiscardedAndUnlinksTheOldBody) {
  Blob b;
  ASSERT_TRUE(b.Create("abcdef", 6));
  Blob other(b);
  // Four of the six bytes fit the new length, so the copy stops after "abcd".
  ASSERT_TRUE(b.Clone(40, 4, false));
  EXPECT_EQ(b.GetLen(), 4u);
  EXPECT_EQ(b.GetSize(), Imp::GetAllocSize(40));
  EXPECT_EQ(memcmp(b.GetData(), "abcd", 4), 0);
  EXPECT_EQ(other.GetImp()->count, 1);
  // With discard the new bytes are uninitialised, so only the length can be checked.
  ASSERT_TRUE(b.Clone(8, 8, true));
  EXPECT_EQ(b.GetLen(), 8u);
  ASSERT_TRUE(b.Clone(2, 5, false)) << "a length above the capacity raises it";
  EXPECT_GE(b.GetSize(), 5u);
  // False here does not mean the blob was kept: its body is gone, as the next line shows.
  EXPECT_FALSE(b.Clone(0, 0, false)) << "no body for nothing";
  EXPECT_EQ(b.GetData(), nullptr);
}

TEST(Blob, CopiesShareTheBodyAndClearUnlinksIt) {
  Blob a;
  ASSERT_TRUE(a.Create("data", 4));
  Blob b(a);
  Blob c;
  c = b;
  EXPECT_EQ(a.GetImp()->count, 3);
  b.Clear();
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(a.GetImp()->count, 2);
  // A move hands over the reference, so the count stays at 2.
  Blob d(std::move(c));
  EXPECT_EQ(c.GetData(), nullptr);
  EXPECT_EQ(a.GetImp()->count, 2);
  // Both handles hold the same body, so d's former reference is dropped and the count falls from 2
  // to 1.
  d = std::move(a);
  EXPECT_EQ(d.GetImp()->count, 1);
  // Self-assignment links before it unlinks; the count passes through 2 and the body survives.
  d = d;
  EXPECT_EQ(d.GetImp()->count, 1);
  EXPECT_EQ(memcmp(d.GetData(), "data", 4), 0);
}

TEST_F(BlobTest, OverflowReportsNameTheLengths) {
  // Cleared first, so the code checked below must come from ReportOverflow.
  SetLastError(ERROR_SUCCESS);
  Imp::ReportOverflow(0xFFFFFFF0u, 0x20u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  // 0x1FFFFFFFE is twice 0xFFFFFFFF, a total that needs more than 32 bits and must reach the event
  // uncut.
  Imp::ReportOverflow(0x1FFFFFFFEull);
  Imp::ReportOverflow(0xFFFFFFFFFFFFFFFFull);
  ASSERT_EQ(sink_.events.size(), 3u);
  for (const QivTest::Event& e : sink_.events) {
    EXPECT_EQ(e.id, 101u);
    EXPECT_EQ(e.message, "Blob overflow detected");
  }
  EXPECT_EQ(sink_.events[0].fields,
            (std::vector<std::pair<std::string, long long>>{{"length1", 0xFFFFFFF0ll}, {"length2", 0x20}}));
  EXPECT_EQ(sink_.events[1].fields, (std::vector<std::pair<std::string, long long>>{{"length", 0x1FFFFFFFEll}}));
  EXPECT_GT(sink_.events[2].fields[0].second, 0) << "never a negative length";
}

// An allocation that fails. The child runs with the sanitizer's allocator told to refuse large blocks
// and to say so by a null result; a build whose allocator grants the block skips.
TEST(BlobAllocation, AFailureIsReportedAndLosesNothing) {
  std::string options = "allocator_may_return_null=1:max_allocation_size_mb=64";
  // Options already set are kept in front; these come last so that they win where the same flag
  // appears twice.
  if (const char* existing = getenv("ASAN_OPTIONS")) options = std::string(existing) + ":" + options;
  respawn::Result result = respawn::Run("BlobAllocationChild.Failure", {}, {"ASAN_OPTIONS=" + options});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizer the block is always refused, so the child must have run.
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] BlobAllocationChild.Failure"), 1u) << result.output;
#else
  // A skipped child also exits with 0, so the output must show exactly one result line; a run that
  // matched no test would show none.
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] BlobAllocationChild.Failure") +
                respawn::CountOf(result.output, "[  SKIPPED ] BlobAllocationChild.Failure"),
            1u)
      << result.output;
#endif
}

class BlobAllocationChild : public QivTest::RecordingSinkTest {};

TEST_F(BlobAllocationChild, Failure) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const unsigned huge = 0x40000000u;  // 1 GiB
  // Alloc reports nothing on failure, so the probe leaves the event list empty for the count
  // below.
  if (Imp* probe = Imp::Alloc(huge, 0)) {
    Imp::Free(probe);
    GTEST_SKIP() << "a 1 GiB block can be had here";
  }
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(Imp::Init(huge, 7), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  ASSERT_EQ(sink_.events.size(), 1u);
  EXPECT_EQ(sink_.events[0].id, 100u);
  EXPECT_EQ(sink_.events[0].message, "Blob allocation failed");
  EXPECT_EQ(sink_.events[0].fields,
            (std::vector<std::pair<std::string, long long>>{{"size_bytes", huge}, {"length_bytes", 7}}));

  // Growing or replacing leaves the content as it was.
  Blob b;
  ASSERT_TRUE(b.Create("keep", 4));
  // Clone asks for the new body before touching the old one, so a refusal costs nothing but an
  // event.
  EXPECT_FALSE(b.Clone(huge, 4, false));
  EXPECT_EQ(b.GetLen(), 4u);
  EXPECT_EQ(memcmp(b.GetData(), "keep", 4), 0);
  // A content too long for the body asks for a new one, which cannot be had: the old content stays
  // (the source is never read).
  const char source[] = "never read beyond";
  EXPECT_FALSE(b.Create(source, huge));
  EXPECT_EQ(b.GetLen(), 4u);
  EXPECT_EQ(memcmp(b.GetData(), "keep", 4), 0);
  // One event each from Init, Clone and Create.
  EXPECT_EQ(sink_.events.size(), 3u);
  // Holds a second reference, because the failing Alloc below unlinks b's body.
  Blob shared(b);

  // A buffer that cannot be had leaves the blob empty.
  EXPECT_EQ(b.Alloc(huge), nullptr);
  EXPECT_EQ(b.GetData(), nullptr);
  EXPECT_EQ(memcmp(shared.GetData(), "keep", 4), 0);
}

}  // namespace
