/*
 * Runs the file streams against real files in a temporary directory and compares the results with
 * what the host then finds there. The fixture makes a new directory for each test and offers two
 * spellings of a file's name, a Windows path for the stream functions and a host path for
 * preparing and checking contents. The tests cover positions and sizes, the access a mode grants,
 * and the sharing between two openers. A stream is released before its directory is removed.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/windows.h"
#include "plat/shlwapi.h"
#include "platform/testing/hostfiles.h"

namespace {

class FileStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the final name in place of the X's.
    char dir[] = "/tmp/plat_filestream_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // "/tmp/d/r.bin" becomes "C:\tmp\d\r.bin". Bytes are widened one by one, so names have to be
  // ASCII.
  std::u16string Wide(const std::string& name) const {
    std::u16string out = u"C:";
    for (char c : dir_ + "/" + name) out += c == '/' ? u'\\' : static_cast<char16_t>(c);
    return out;
  }
  std::string Host(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileStream, ReadWriteExclusiveWritesOverAnExistingFileAndKeepsOthersOut) {
  QivTest::WriteHostFile(Host("r.bin"), "0123456789");
  IStream* stream = nullptr;
  ASSERT_EQ(SHCreateStreamOnFileEx(Wide("r.bin").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                   FILE_ATTRIBUTE_NORMAL, FALSE, nullptr, &stream),
            S_OK);
  IStream* second = nullptr;
  // The second opener itself allows all sharing, so the refusal can only come from the first
  // stream's exclusive mode.
  EXPECT_EQ(SHCreateStreamOnFileEx(Wide("r.bin").c_str(), STGM_READ | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &second),
            HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION))
      << "exclusive keeps every other opener out";
  EXPECT_EQ(second, nullptr);
  ULONG written = 0;
  EXPECT_EQ(stream->Write("abc", 3, &written), S_OK);
  EXPECT_EQ(written, 3u);
  char read[4] = {};
  ULONG got = 0;
  EXPECT_EQ(stream->Read(read, 3, &got), S_OK) << "reading goes on after what was written";
  EXPECT_EQ(std::string(read, got), "345");
  ULARGE_INTEGER size;
  size.QuadPart = 5;
  EXPECT_EQ(stream->SetSize(size), S_OK);
  EXPECT_EQ(stream->Write("Z", 1, &written), S_OK) << "SetSize leaves the position at 6: the file grows again";
  EXPECT_EQ(stream->Commit(STGC_DEFAULT), S_OK);
  STATSTG stat{};
  EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // The cut to 5 leaves "abc34"; "Z" then lands at offset 6, offset 5 is filled with a zero, and
  // the size is 7.
  EXPECT_EQ(stat.cbSize.QuadPart, 7u);
  EXPECT_EQ(stat.grfMode, STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
  stream->Release();
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  EXPECT_EQ(QivTest::ReadHostFile(Host("r.bin")), std::string("abc34\0Z", 7));
}

TEST_F(FileStream, AccessIsWhatTheModeGrants) {
  QivTest::WriteHostFile(Host("a.bin"), "xyz");
  struct Case {
    DWORD mode;
    HRESULT read, write;
  };
  const Case cases[] = {{STGM_READ, S_OK, STG_E_ACCESSDENIED},
                        {STGM_WRITE, STG_E_ACCESSDENIED, S_OK},
                        {STGM_READWRITE, S_OK, S_OK}};
  for (const Case& c : cases) {
    IStream* stream = nullptr;
    // These modes carry no sharing bits, which the function takes as denying nothing.
    ASSERT_EQ(SHCreateStreamOnFileEx(Wide("a.bin").c_str(), c.mode, 0, FALSE, nullptr, &stream), S_OK) << c.mode;
    char buffer[1];
    ULONG n = 0;
    EXPECT_EQ(stream->Read(buffer, 1, &n), c.read) << c.mode;
    LARGE_INTEGER start{};
    // Back to the start, so that "x" is written over "x". With SetSize(3) on a file of 3 bytes,
    // the contents stay the same for the next case.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(stream->Write("x", 1, &n), c.write) << c.mode;
    ULARGE_INTEGER size;
    size.QuadPart = 3;
    EXPECT_EQ(stream->SetSize(size), c.write) << c.mode;
    stream->Release();
  }
  IStream* stream = nullptr;
  EXPECT_EQ(SHCreateStreamOnFileEx(Wide("a.bin").c_str(), 3u, 0, FALSE, nullptr, &stream), E_INVALIDARG);
  EXPECT_EQ(SHCreateStreamOnFileEx(Wide("a.bin").c_str(), STGM_READWRITE, 0, TRUE, nullptr, &stream), E_INVALIDARG);
  EXPECT_EQ(SHCreateStreamOnFileEx(Wide("none.bin").c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, FALSE, nullptr,
                                   &stream),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << "the file must exist";
  EXPECT_FALSE(std::filesystem::exists(Host("none.bin")));
}

// The short form reads from the start and keeps writers out while it is open.
TEST_F(FileStream, TheShortFormReadsFromTheStartAndDeniesWriters) {
  QivTest::WriteHostFile(Host("s.bin"), "shortcut");
  IStream* stream = nullptr;
  ASSERT_EQ(SHCreateStreamOnFileW(Wide("s.bin").c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &stream), S_OK);
  char read[16] = {};
  ULONG got = 0;
  // The file holds exactly the 8 bytes asked for, so this is S_OK; asking for 9 would give
  // S_FALSE.
  EXPECT_EQ(stream->Read(read, 8, &got), S_OK);
  EXPECT_EQ(std::string(read, got), "shortcut");
  IStream* writer = nullptr;
  // The writer denies nothing, so it is the open reader's STGM_SHARE_DENY_WRITE that keeps it out.
  EXPECT_EQ(SHCreateStreamOnFileEx(Wide("s.bin").c_str(), STGM_WRITE | STGM_SHARE_DENY_NONE, 0, FALSE, nullptr, &writer),
            HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  stream->Release();
  EXPECT_EQ(SHCreateStreamOnFileW(Wide("missing.bin").c_str(), STGM_READ, &stream), static_cast<HRESULT>(0x80070002L));
}

}  // namespace
