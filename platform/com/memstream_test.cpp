/*
 * Checks the streams that CreateStreamOnHGlobal lays over global memory, the way back from stream
 * to block through GetHGlobalFromStream, and WriteClassStg on a compound file. The stream tests
 * share one pattern: write or resize through the stream, then look at the block itself by its
 * handle. Together they pin down who frees the block, when it may grow, and that its handle stays
 * the same. BlockText and Rewind serve these tests; the storage tests work on temporary files that
 * they remove at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/commctrl.h"
#include "plat/message.h"
#include "plat/storage.h"

namespace {

// Takes the length from GlobalSize, since the blocks hold no terminator. The text is copied before
// the unlock, after which the address may no longer hold.
std::string BlockText(HGLOBAL block) {
  const char* bytes = static_cast<const char*>(GlobalLock(block));
  std::string text(bytes, GlobalSize(block));
  GlobalUnlock(block);
  return text;
}

// Reads and writes share one position, so a test that wrote has to come back to 0 before it can
// read its bytes.
void Rewind(IStream* stream) {
  LARGE_INTEGER start{};
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
}

TEST(CreateStreamOnHGlobal, ReadsAndGrowsTheCallersBlockUnderItsHandle) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 5);
  // Five bytes without a terminator, so that the block's size is exactly the text's length.
  std::memcpy(GlobalLock(block), "hello", 5);
  GlobalUnlock(block);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 5u) << "the stream's size is the block's";
  char read[8] = {};
  ULONG done = 0;
  // Eight bytes asked for and five there: a short read is S_FALSE, not an error. It leaves the
  // position at 5, which is why the next write appends.
  EXPECT_EQ(stream->Read(read, 8, &done), S_FALSE);
  EXPECT_EQ(std::string(read, done), "hello");
  // 5 + 6 = 11 bytes no longer fit, so this write grows the block, and the handle has to survive
  // that.
  EXPECT_EQ(stream->Write(" world", 6, &done), S_OK);
  HGLOBAL behind = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &behind), S_OK);
  EXPECT_EQ(behind, block);
  EXPECT_EQ(BlockText(block), "hello world");
  ULARGE_INTEGER size{};
  // Cuts the block from 11 bytes to 4; the position stays at 11, but nothing is read or written
  // through the stream after this.
  size.QuadPart = 4;
  EXPECT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(BlockText(block), "hell");
  EXPECT_EQ(stream->Release(), 0u);
  EXPECT_EQ(BlockText(block), "hell") << "without delete-on-release the block stays its owner's";
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(CreateStreamOnHGlobal, DeleteOnReleaseFreesTheBlockWithTheLastReference) {
  struct Case {
    BOOL deleteOnRelease;
    bool freed;
  };
  // Runs all four pairings of the delete flag with a block made by the stream or by the caller:
  // the flag alone decides whether the block is freed.
  for (const Case& c : {Case{TRUE, true}, Case{FALSE, false}}) {
    for (bool own : {true, false}) {
      HGLOBAL given = own ? nullptr : GlobalAlloc(GMEM_MOVEABLE, 0);
      IStream* stream = nullptr;
      ASSERT_EQ(CreateStreamOnHGlobal(given, c.deleteOnRelease, &stream), S_OK);
      ASSERT_EQ(stream->Write("abc", 3, nullptr), S_OK);
      HGLOBAL block = nullptr;
      ASSERT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
      ASSERT_NE(block, nullptr);
      if (!own) {
        EXPECT_EQ(block, given);
      }
      stream->AddRef();
      stream->Release();
      EXPECT_EQ(GlobalSize(block), 3u) << "a reference is left";
      stream->Release();
      // GlobalSize gives 0 for a freed handle, while a block that is still alive has the 3 bytes
      // written above.
      EXPECT_EQ(GlobalSize(block) == 0, c.freed) << "delete " << c.deleteOnRelease << " own " << own;
      if (!c.freed) {
        EXPECT_EQ(BlockText(block), "abc");
        // With FALSE, even a block that the stream allocated itself is left for the caller to
        // free.
        EXPECT_EQ(GlobalFree(block), nullptr);
      }
    }
  }
}

TEST(CreateStreamOnHGlobal, TheBlockStaysTheOwnersToLockBetweenCalls) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  HGLOBAL block = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &block), S_OK);
  std::string big(1 << 20, 'x');
  ASSERT_EQ(stream->Write(big.data(), static_cast<ULONG>(big.size()), nullptr), S_OK);
  char* locked = static_cast<char*>(GlobalLock(block));
  ASSERT_NE(locked, nullptr);
  // Written before the block grows, so reading it back shows that the old contents moved along.
  // The locked pointer is not used after the write, as the block may have moved.
  locked[0] = 'y';
  EXPECT_EQ(stream->Write("z", 1, nullptr), S_OK) << "growing a locked block may move it";
  GlobalUnlock(block);
  Rewind(stream);
  char first = 0;
  ASSERT_EQ(stream->Read(&first, 1, nullptr), S_OK);
  EXPECT_EQ(first, 'y');
  EXPECT_EQ(GlobalSize(block), big.size() + 1);
  stream->Release();
}

TEST(CreateStreamOnHGlobal, AFixedBlockIsReadAndWrittenInPlaceButDoesNotGrow) {
  // A fixed block's handle is its address, so it cannot move to a larger place without changing
  // its handle.
  HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 4);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
  ULONG done = 9;
  EXPECT_EQ(stream->Write("abcd", 4, &done), S_OK);
  // The position is 4, so one more byte needs 5 and is refused. done held 4 from the write before;
  // the 0 shows that a refused write resets it.
  EXPECT_EQ(stream->Write("e", 1, &done), STG_E_MEDIUMFULL);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(BlockText(block), "abcd");
  stream->Release();
  EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(GetHGlobalFromStream, RefusesStreamsItDidNotMakeAndMadeUpHandles) {
  IStorage* storage = nullptr;
  char path[] = "/tmp/memstream-XXXXXX";
  ASSERT_NE(mkstemp(path), -1);
  std::u16string name(path, path + std::strlen(path));
  ASSERT_EQ(StgCreateDocfile(reinterpret_cast<const WCHAR*>(name.c_str()),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
            S_OK);
  IStream* other = nullptr;
  // A compound file's stream is an IStream as well, but has no global block behind it to hand out.
  ASSERT_EQ(storage->CreateStream(u"s", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &other), S_OK);
  HGLOBAL block = reinterpret_cast<HGLOBAL>(1);
  EXPECT_EQ(GetHGlobalFromStream(other, &block), E_INVALIDARG);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(GetHGlobalFromStream(nullptr, &block), E_INVALIDARG);
  other->Release();
  storage->Release();
  std::remove(path);

  // The address of a local variable is not a block. It must be refused before a stream takes it
  // over, since TRUE would have that stream free it.
  int local = 0;
  IStream* stream = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(CreateStreamOnHGlobal(&local, TRUE, &stream), E_INVALIDARG);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_POINTER);
}

TEST(WriteClassStg, SetsTheStoragesClass) {
  char path[] = "/tmp/writeclassstg-XXXXXX";
  ASSERT_NE(mkstemp(path), -1);
  std::u16string name(path, path + std::strlen(path));
  IStorage* storage = nullptr;
  ASSERT_EQ(StgCreateDocfile(reinterpret_cast<const WCHAR*>(name.c_str()),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage),
            S_OK);
  constexpr CLSID kMail = {0x00020D0Bu, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  EXPECT_EQ(WriteClassStg(storage, kMail), S_OK);
  STATSTG stat{};
  // STATFLAG_NONAME leaves the name out of the result, so there is no string to free.
  ASSERT_EQ(storage->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.clsid, kMail);
  EXPECT_EQ(WriteClassStg(nullptr, kMail), STG_E_INVALIDPOINTER);
  storage->Release();
  std::remove(path);
}

}  // namespace
