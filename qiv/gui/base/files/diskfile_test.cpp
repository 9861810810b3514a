// Open files: modes, exact and partial transfers, pointer moves (across 4 GiB too), Init and Close.
#include "qiv/gui/base/files/diskfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "plat/error.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

class DiskFileTest : public QivTest::TempFiles {};

// The two-argument Read wants every byte it asks for and fails on less; the form with a count
// takes the end of the file as a success with nothing read.
TEST_F(DiskFileTest, ExactReadsFailAtTheEndWhilePartialReadsGiveZero) {
  const std::string path = Path("ten.bin");
  Put(path, "0123456789");
  DiskFile file;
  ASSERT_TRUE(file.Open(File(path.c_str())));
  char buffer[16] = {};
  EXPECT_TRUE(file.Read(buffer, 4));
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Fewer bytes than asked: 38, and what came stays read.
  EXPECT_FALSE(file.Read(buffer, 10));
  // After the first four bytes six are left, so the request for ten comes up short. The pointer
  // stays at 10 behind the bytes that did come and does not go back to 4.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_EQ(file.GetPos(), 10);
  // Starts at 99 so that the 0 expected below can only come from the call.
  unsigned read = 99;
  EXPECT_TRUE(file.Read(buffer, 5, read));
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(file.Read(buffer, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
  EXPECT_EQ(file.GetSize(), 10);
}

TEST_F(DiskFileTest, UnreadPastTheStartStopsThere) {
  const std::string path = Path("u.bin");
  Put(path, "abcdefgh");
  DiskFile file;
  ASSERT_TRUE(file.Open(File(path.c_str())));
  ASSERT_TRUE(file.Reset(3));
  // Going back 5 from position 3 would give -2. The exact form refuses and does not move at all,
  // while the counting form below stops at 0 and reports the 3 bytes it went.
  EXPECT_FALSE(file.Unread(5));
  EXPECT_EQ(file.GetPos(), 3);
  unsigned moved = 0;
  EXPECT_TRUE(file.Unread(5, moved));
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(file.GetPos(), 0);
  EXPECT_TRUE(file.Skip(6, moved));
  EXPECT_EQ(moved, 6u);
  EXPECT_TRUE(file.Unread(2));
  EXPECT_EQ(file.GetPos(), 4);
}

TEST_F(DiskFileTest, InitLengthensWithZerosAndPlacesThePointer) {
  const std::string path = Path("init.bin");
  DiskFile file;
  ASSERT_TRUE(file.Create(File(path.c_str())));
  // The second argument is where the pointer lands and the first is the room behind it, so the
  // size becomes 50 + 100 = 150.
  ASSERT_TRUE(file.Init(100, 50));
  EXPECT_EQ(file.GetPos(), 50);
  EXPECT_EQ(file.GetSize(), 150);
  // The largest signed 64-bit value plus 1 does not fit in 64 bits; the call must be refused with
  // size and pointer as they were.
  EXPECT_FALSE(file.Init(0x7FFFFFFFFFFFFFFFll, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(file.GetSize(), 150);
  EXPECT_EQ(file.GetPos(), 50);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Read(path), std::string(150, '\0'));

  ASSERT_TRUE(file.Create(File(path.c_str()), 20));
  EXPECT_EQ(file.GetPos(), 0);
  // The pointer is at 0, so "xy" lands at the start and leaves it at 2. Trunc(1) then cuts the
  // file to "x" and the pointer comes back to 1.
  EXPECT_TRUE(file.Write("xy", 2));
  EXPECT_TRUE(file.Trunc(1));
  EXPECT_EQ(file.GetPos(), 1);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Read(path), "x");
}

TEST_F(DiskFileTest, ModesOpenByTheirTable) {
  const std::string path = Path("m.bin");
  struct Case {
    int mode;
    bool existing;  // the file is there before
    bool opens;
    bool writes;
    // An empty text also stands for a file that is not there, as in the missing-file cases of
    // modes 0 and 6.
    const char* after;  // the file's content after writing "w" (or trying to)
  };
  // Modes 2 and 4 empty an existing file. Modes 3 and 6 keep it and write from its start, so "old"
  // becomes "wld"; 3 also makes a missing file, 6 does not. Mode 8 opens only a name not yet
  // taken. Modes 0, 1, 5 and 7 open but refuse the write.
  const Case cases[] = {
      {0, true, true, false, "old"},  {1, true, true, false, "old"},  {2, true, true, true, "w"},
      {3, true, true, true, "wld"},   {3, false, true, true, "w"},    {4, true, true, true, "w"},
      {5, true, true, false, "old"},  {6, true, true, true, "wld"},   {6, false, false, false, ""},
      {7, true, true, false, "old"},  {8, true, false, false, "old"}, {8, false, true, true, "w"},
      {0, false, false, false, ""},
  };
  for (const Case& c : cases) {
    // The cases share one path, so what the case before left must go first.
    unlink(path.c_str());
    if (c.existing) Put(path, "old");
    DiskFile file;
    EXPECT_EQ(file.Open(File(path.c_str()), static_cast<DiskFile::Mode>(c.mode)), c.opens) << "mode " << c.mode;
    EXPECT_EQ(file.IsValid(), c.opens);
    if (c.opens) {
      EXPECT_EQ(file.Write("w", 1), c.writes) << "mode " << c.mode;
    }
    file.Close();
    EXPECT_EQ(Read(path), c.after) << "mode " << c.mode;
  }
}

TEST_F(DiskFileTest, AnUnknownModeFailsAndLeavesTheObjectClosed) {
  const std::string path = Path("x.bin");
  Put(path, "x");
  DiskFile file;
  ASSERT_TRUE(file.Open(File(path.c_str())));
  // The object still holds the file from the first Open. A refused mode must drop that file too,
  // path included, and not leave the old one open behind a false result.
  EXPECT_FALSE(file.Open(File(path.c_str()), static_cast<DiskFile::Mode>(9)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(file.IsValid());
  EXPECT_FALSE(static_cast<bool>(file));
  EXPECT_FALSE(file.GetPath().IsValid());
}

TEST_F(DiskFileTest, CloseTwiceIsTrueBothTimes) {
  const std::string path = Path("c.bin");
  DiskFile file;
  EXPECT_TRUE(file.Close());
  ASSERT_TRUE(file.Create(File(path.c_str())));
  EXPECT_TRUE(file.GetPath().IsValid());
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.GetPath().IsValid());
  EXPECT_EQ(file.GetHandle(), INVALID_HANDLE_VALUE);
}

TEST_F(DiskFileTest, InformationByHandleGivesSizeAndTimes) {
  const std::string path = Path("i.bin");
  Put(path, "12345");
  DiskFile file;
  ASSERT_TRUE(file.Open(File(path.c_str())));
  STATSTG info{};
  info.type = 77;
  ASSERT_TRUE(GetFileInfoByHandle(file.GetPath(), file.GetHandle(), info));
  EXPECT_EQ(info.cbSize.QuadPart, 5u);
  EXPECT_NE(info.mtime.dwHighDateTime, 0u);
  EXPECT_EQ(info.type, 77u);  // untouched
  // The value -1 cannot be a real size, so it shows that the failed call left the output alone.
  long long size = -1;
  EXPECT_FALSE(GetFileSizeByHandle(file.GetPath(), INVALID_HANDLE_VALUE, size));
  EXPECT_EQ(size, -1);
}

// Positions beyond 32 bits: the moves are 64-bit, so they land where asked on a 5 GiB sparse file.
TEST_F(DiskFileTest, SkipAndUnreadCrossFourGibibytes) {
  const std::string path = Path("sparse.bin");
  const long long size = 5ll << 30;
  {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Sets the length without writing data, so a file system with sparse files stores next to
    // nothing for it.
    ASSERT_EQ(ftruncate(fileno(f), size), 0);
    fclose(f);
  }
  DiskFile file;
  ASSERT_TRUE(file.Open(File(path.c_str()), DiskFile::ModeReadWriteExisting));
  // Ten bytes below the 4 GiB border: 4294967286 + 100 = 4294967386, which a 32-bit position would
  // wrap to 90.
  const long long start = (4ll << 30) - 10;
  ASSERT_TRUE(file.Reset(start));
  EXPECT_TRUE(file.Skip(100));
  EXPECT_EQ(file.GetPos(), start + 100);
  unsigned moved = 0;
  // Taken as a signed 32-bit number this count would be -1. The target, 8589934681, also lies
  // beyond the file's 5368709120 bytes: Skip still goes there in full, and the size check below
  // shows that the file did not grow.
  EXPECT_TRUE(file.Skip(0xFFFFFFFFu, moved));
  EXPECT_EQ(moved, 0xFFFFFFFFu);
  EXPECT_EQ(file.GetPos(), start + 100 + 0xFFFFFFFFll);
  EXPECT_TRUE(file.Unread(0xFFFFFFFFu));
  EXPECT_TRUE(file.Unread(100, moved));
  EXPECT_EQ(moved, 100u);
  EXPECT_EQ(file.GetPos(), start);
  // The two moves back undo the two skips, so this byte falls inside the file and the size stays.
  // Reading it at the same offset proves where the pointer really was.
  EXPECT_TRUE(file.Write("z", 1));
  EXPECT_EQ(file.GetSize(), size);
  char c = 0;
  ASSERT_TRUE(file.Reset(start));
  ASSERT_TRUE(file.Read(&c, 1));
  EXPECT_EQ(c, 'z');
}

}  // namespace
