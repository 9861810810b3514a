/*
 * Checks how GlobalReAlloc treats movable, fixed and locked blocks, using the other Global calls
 * as probes. Counting fills a block with a known pattern and hands it back unlocked; after a
 * resize StillCounts reads the pattern again, so lost or shifted bytes show up. After a refusal
 * the tests go on using the same block, which proves it survived. Blocks are freed at the end, and
 * the null from GlobalFree shows that the handle was still live.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "plat/error.h"
#include "plat/message.h"

namespace {

// A block of n bytes 0, 1, 2, ... .
HGLOBAL Counting(UINT flags, SIZE_T n) {
  HGLOBAL block = GlobalAlloc(flags, n);
  auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
  for (SIZE_T i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(i);
  GlobalUnlock(block);
  return block;
}

// A handle that cannot be locked counts as a mismatch, so the caller gets a failed expectation
// instead of a read through null.
bool StillCounts(HGLOBAL block, SIZE_T n) {
  auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
  bool same = bytes != nullptr;
  for (SIZE_T i = 0; same && i < n; ++i) same = bytes[i] == static_cast<unsigned char>(i);
  GlobalUnlock(block);
  return same;
}

TEST(GlobalReAlloc, GrowingAMovableBlockKeepsItsHandleAndBytesAndZeroesWhatItGains) {
  HGLOBAL block = Counting(GMEM_MOVEABLE, 100);
  ASSERT_EQ(GlobalReAlloc(block, 1 << 20, GMEM_ZEROINIT), block);
  EXPECT_EQ(GlobalSize(block), SIZE_T{1} << 20);
  EXPECT_TRUE(StillCounts(block, 100));
  auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
  // Index 100 is the first byte gained and the next check reads the last, so both ends of the
  // zeroed range are covered.
  EXPECT_EQ(bytes[100], 0);
  EXPECT_EQ(bytes[(1 << 20) - 1], 0);
  GlobalUnlock(block);
  ASSERT_EQ(GlobalReAlloc(block, 10, 0), block) << "shrinking stays in place";
  EXPECT_EQ(GlobalSize(block), SIZE_T{10});
  EXPECT_TRUE(StillCounts(block, 10));
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GlobalReAlloc, AFixedOrLockedBlockGrowsOnlyWhenAllowedToMove) {
  HGLOBAL fixed = Counting(GMEM_FIXED, 16);
  SetLastError(0);
  EXPECT_EQ(GlobalReAlloc(fixed, 32, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalSize(fixed), SIZE_T{16}) << "a refused resize leaves the block";
  HGLOBAL moved = GlobalReAlloc(fixed, 1 << 16, GMEM_MOVEABLE);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(GlobalSize(moved), SIZE_T{1} << 16);
  EXPECT_TRUE(StillCounts(moved, 16));
  // realloc may grow the block where it stands, and then the old handle equals the new one and is
  // still valid.
  if (moved != fixed) {
    EXPECT_EQ(GlobalSize(fixed), SIZE_T{0}) << "the old handle is gone";
  }
  EXPECT_EQ(GlobalFree(moved), nullptr);

  HGLOBAL movable = Counting(GMEM_MOVEABLE, 16);
  ASSERT_NE(GlobalLock(movable), nullptr);
  EXPECT_EQ(GlobalReAlloc(movable, 1 << 16, 0), nullptr) << "its address is in the locker's hands";
  EXPECT_EQ(GlobalReAlloc(movable, 1 << 16, GMEM_MOVEABLE), movable);
  GlobalUnlock(movable);
  EXPECT_TRUE(StillCounts(movable, 16));
  EXPECT_EQ(GlobalFree(movable), nullptr);
}

TEST(GlobalReAlloc, RefusesWhatIsNoBlockAndUnknownFlags) {
  int local = 0;
  SetLastError(0);
  EXPECT_EQ(GlobalReAlloc(&local, 8, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 8);
  // The size is unchanged and would be accepted, so only the unknown flag can cause the refusal.
  EXPECT_EQ(GlobalReAlloc(block, 8, 0x0080u), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // 2^40 bytes lies above the 2^36 limit and is refused before any allocation is tried.
  EXPECT_EQ(GlobalReAlloc(block, SIZE_T(1) << 40, GMEM_MOVEABLE), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(GlobalSize(block), SIZE_T{8});
  EXPECT_EQ(GlobalFree(block), nullptr);
}

}  // namespace
