// The shared pieces of the ZIP back end: the result tables, the entry-name rules, and the file
// functions over the platform's file calls with their share modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "qiv/oss/zip/minizip/zipshared_internal.h"
#include "qiv/oss/zip/testing/ziptests.h"

using namespace QivOssZip;
const HRESULT kErrorMessageHResult = static_cast<HRESULT>(QivGuiBase::kErrorMessageHResult);

namespace {

class ZipSharedTest : public QivTest::ZipFiles {};

// Runs both result tables over the same kinds of codes. They differ: -100 means no more files when
// reading but is a plain failure when writing, so a caller must use the function for its own
// direction.
TEST_F(ZipSharedTest, ResultTablesGiveTheirHResultsAndMessages) {
  struct Case {
    int result;
    bool reading;
    HRESULT hr;
    const char* message;  // null: none set
  } cases[] = {
      {0, true, S_OK, nullptr},
      {-1, true, kErrorMessageHResult, "Unzip error"},
      {-100, true, STG_E_NOMOREFILES, nullptr},
      {-102, true, E_INVALIDARG, nullptr},
      {-103, true, kErrorMessageHResult, "Bad ZIP file"},
      {-104, true, kErrorMessageHResult, "Internal error"},
      {-105, true, static_cast<HRESULT>(0x80070017u), nullptr},
      {-7, true, E_FAIL, nullptr},
      {0, false, S_OK, nullptr},
      {-1, false, kErrorMessageHResult, "Zip error"},
      {-102, false, E_INVALIDARG, nullptr},
      {-103, false, kErrorMessageHResult, "Bad ZIP file"},
      {-104, false, kErrorMessageHResult, "Internal error"},
      {-100, false, E_FAIL, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared before each conversion, so that a row without a message can show that the conversion
    // left the last error alone.
    SetLastError(0);
    const HRESULT hr = c.reading ? HrFromUnzResult(c.result) : HrFromZipResult(c.result);
    EXPECT_EQ(hr, c.hr) << c.result << " " << c.reading;
    if (c.message != nullptr) {
      EXPECT_EQ(Message(), c.message) << c.result;
    } else {
      EXPECT_EQ(GetLastError(), 0u) << c.result;
    }
  }
  // With no last error set there is nothing to convert; the function must still report a failure
  // and not turn 0 into success.
  SetLastError(0);
  EXPECT_EQ(HrFromLastErrorOrFail(), E_FAIL);
  // ERROR_ACCESS_DENIED is 5, and a Win32 error becomes an HRESULT as 0x80070000 plus its code,
  // hence 0x80070005.
  SetLastError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(HrFromLastErrorOrFail(), static_cast<HRESULT>(0x80070005u));
}

// The zip64 extra field holds only the values whose 32-bit fields are all ones, sizes first: the
// header's offset is the value after the sizes it replaces, and none without room for it.
TEST_F(ZipSharedTest, TheLocalHeadersOffsetIsTheZip64ValueAfterTheSizesItReplaces) {
  // Writes a number low byte first, as ZIP stores it: le(200, 2) gives the bytes C8 00.
  const auto le = [](unsigned long long value, unsigned bytes) {
    std::string out;
    for (unsigned i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  // An extra field is a two-byte id, a two-byte length and the body, so a field with one 8-byte
  // value takes 12 bytes.
  const auto field = [&](unsigned id, const std::string& body) { return le(id, 2) + le(body.size(), 2) + body; };
  // Both values need more than 32 bits, and they differ, so a size taken for the offset would
  // show.
  const unsigned long long big = 0x140000039ull, size = 0x140000000ull;
  // Besides the plain layouts the rows hold broken ones. "cut short" keeps 9 of 12 bytes, which
  // leaves 5 of the value's 8. "length past the end" announces 200 bytes where 8 follow. "behind
  // another field" makes the search step over a body of 5 bytes first.
  struct Case {
    const char* what;
    std::string extra;
    bool sizes;  // both 32-bit sizes all ones
    bool found;
    unsigned long long offset;
  } cases[] = {
      {"offset alone", field(1, le(big, 8)), false, true, big},
      {"after both sizes", field(1, le(size, 8) + le(size, 8) + le(big, 8)), true, true, big},
      {"sizes only", field(1, le(size, 8) + le(size, 8)), true, false, 0},
      {"behind another field", field(0x5455, "\x01\x02\x03\x04\x05") + field(1, le(big, 8)), false, true, big},
      {"with the disk number", field(1, le(big, 8) + le(0, 4)), false, true, big},
      {"cut short", field(1, le(big, 8)).substr(0, 9), false, false, 0},
      {"length past the end", le(1, 2) + le(200, 2) + le(big, 8), false, false, 0},
      {"no zip64 field", field(0x7875, "\x01\x04\x00\x00"), false, false, 0},
      {"empty", "", false, false, 0},
  };
  for (const Case& c : cases) {
    unz_file_info64 info{};
    // All ones in both sizes say that the field starts with two 8-byte sizes, which moves the
    // offset to byte 16 of the body. The size 10 is an ordinary value and takes no room there.
    info.compressed_size = info.uncompressed_size = c.sizes ? 0xFFFFFFFFull : 10;
    unsigned long long offset = 0;
    EXPECT_EQ(Zip64HeaderOffset(c.extra, info, offset), c.found) << c.what;
    // When nothing is found the offset must still be the 0 it was set to.
    EXPECT_EQ(offset, c.found ? c.offset : 0) << c.what;
  }
}

TEST_F(ZipSharedTest, NamesAreStoredIn850WhenTheyFitElseAsUtf8WithTheFlag) {
  // The flag goes in as a demand for UTF-8 and comes out as what was used. The same name "Müller"
  // is stored with the single byte 81 in code page 850 when the flag is off, but stays UTF-8 when
  // it was on already.
  struct Case {
    const char* name;
    bool utf8In;
    const char* stored;
    bool utf8Out;
  } cases[] = {
      {"plain.txt", false, "plain.txt", false},
      {"M\xc3\xbcller", false, "M\x81ller", false},
      {"\xc3\x84rger/\xc3\x9f", false, "\x8erger/\xe1", false},
      {"\xce\xb1.txt", false, "\xce\xb1.txt", true},
      {"\xe2\x82\xac", false, "\xe2\x82\xac", true},  // the euro sign is not in 850
      {"M\xc3\xbcller", true, "M\xc3\xbcller", true},
  };
  for (const Case& c : cases) {
    bool utf8 = c.utf8In;
    const AnsiStr stored = EncodeEntryName(AnsiStr(c.name), utf8);
    EXPECT_EQ(std::string(stored.GetStr(), stored.GetLen()), c.stored) << c.name;
    EXPECT_EQ(utf8, c.utf8Out) << c.name;
    // Decoding needs the flag that encoding gave back, not the one passed in: the stored bytes
    // alone do not tell which encoding they are in.
    const AnsiStr back = DecodeEntryName(stored.GetStr(), stored.GetLen(), utf8);
    EXPECT_EQ(std::string(back.GetStr()), c.name);
  }
}

TEST_F(ZipSharedTest, DirectoryEntriesAreEmptyAndEndInASlash) {
  // The zeroed record stands for an entry of size 0; with size 1 below, even a name ending in a
  // slash is a file.
  unz_file_info64 info{};
  EXPECT_TRUE(IsDirectoryEntry(info, AnsiStr("a/")));
  EXPECT_TRUE(IsDirectoryEntry(info, AnsiStr("a\\")));
  EXPECT_FALSE(IsDirectoryEntry(info, AnsiStr("a")));
  info.uncompressed_size = 1;
  EXPECT_FALSE(IsDirectoryEntry(info, AnsiStr("a/")));
}

TEST_F(ZipSharedTest, TheFileFunctionsAreBuiltOnceAndKeepTheirShareModes) {
  const zlib_filefunc64_def* table = GetZipFileFunctions();
  ASSERT_NE(table, nullptr);
  // A second call returns the same table, so callers may keep the pointer.
  EXPECT_EQ(GetZipFileFunctions(), table);
  Put(Path("a.zip"), "content");
  const QivGuiBase::WideStr path(File(Path("a.zip").c_str()).GetName());
  // Asks for access while sharing everything itself, so a refusal can only come from the share
  // mode of the handle under test.
  auto openOther = [&](DWORD access) {
    HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(path.GetStr()), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool opened = h != INVALID_HANDLE_VALUE;
    if (opened) CloseHandle(h);
    return opened;
  };
  // Reading shares reading (and deletion), not writing.
  void* reading = table->zopen64_file(table->opaque, path.GetStr(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(reading, nullptr);
  EXPECT_TRUE(openOther(GENERIC_READ));
  EXPECT_FALSE(openOther(GENERIC_WRITE));
  // Zeroed and one byte longer than the content, so the 7 bytes read end in a terminator.
  char buffer[8] = {};
  EXPECT_EQ(table->zread_file(table->opaque, reading, buffer, 7), 7u);
  EXPECT_EQ(std::string(buffer), "content");
  EXPECT_EQ(table->ztell64_file(table->opaque, reading), 7u);
  EXPECT_EQ(table->zseek64_file(table->opaque, reading, 2, ZLIB_FILEFUNC_SEEK_SET), 0);
  // Asked for 7 bytes from position 2 of 7, the read returns the 5 that are left.
  EXPECT_EQ(table->zread_file(table->opaque, reading, buffer, 7), 5u);
  EXPECT_EQ(table->zclose_file(table->opaque, reading), 0);
  // Appending shares nothing and needs the file.
  void* appending = table->zopen64_file(table->opaque, path.GetStr(),
                                        ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(appending, nullptr);
  EXPECT_FALSE(openOther(GENERIC_READ));
  EXPECT_EQ(table->zclose_file(table->opaque, appending), 0);
  const QivGuiBase::WideStr missing(File(Path("missing.zip").c_str()).GetName());
  // Without the create flag a missing file must not be made. The open for reading that follows
  // would succeed if this one had created it.
  EXPECT_EQ(table->zopen64_file(table->opaque, missing.GetStr(),
                                ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_EXISTING),
            nullptr);
  EXPECT_EQ(table->zopen64_file(table->opaque, missing.GetStr(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING),
            nullptr);
  // The failed open leaves its reason in the last error, where a caller can pick it up.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace

namespace {

TEST_F(ZipSharedTest, BufferedReadsSeeksAndTellsAgreeWithTheFile) {
  std::string content(300000, '\0');
  // The bytes vary with their position, so a read from a wrong place is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
  Put(Path("r.bin"), content);
  const zlib_filefunc64_def* table = GetZipFileFunctions();
  const QivGuiBase::WideStr path(File(Path("r.bin").c_str()).GetName());
  void* f = table->zopen64_file(table->opaque, path.GetStr(), ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING);
  ASSERT_NE(f, nullptr);
  // A fixed seed repeats the same steps in each run, so a failing step number can be reproduced.
  std::mt19937 random(5);
  unsigned long long position = 0;
  std::string got(200000, '\0');
  for (int step = 0; step < 2000; ++step) {
    const unsigned kind = random() % 10;
    if (kind == 0) {
      // The target may lie up to 9 bytes past the end. Seeking there succeeds, and a read from
      // there is expected to return 0 bytes.
      position = random() % (content.size() + 10);
      ASSERT_EQ(table->zseek64_file(table->opaque, f, position, ZLIB_FILEFUNC_SEEK_SET), 0);
    } else if (kind == 1) {
      const unsigned long long back = random() % (position + 1);
      position -= back;
      // The offset parameter is unsigned, so a move backwards is passed as 0 minus the distance
      // and relies on wrapping around.
      ASSERT_EQ(table->zseek64_file(table->opaque, f, static_cast<ZPOS64_T>(0) - back, ZLIB_FILEFUNC_SEEK_CUR), 0);
    } else if (kind == 2) {
      const unsigned long long tail = random() % 70000;
      // The tail is below 70000 and the file 300000 bytes long, so the position cannot fall below
      // zero.
      position = content.size() - tail;
      ASSERT_EQ(table->zseek64_file(table->opaque, f, static_cast<ZPOS64_T>(0) - tail, ZLIB_FILEFUNC_SEEK_END), 0);
    } else {
      // Mostly header-sized reads, now and then one larger than the buffer.
      const uLong wanted = kind == 3 ? 65536 + random() % 100000 : 1 + random() % 46;
      const uLong n = table->zread_file(table->opaque, f, got.data(), wanted);
      const unsigned long long expected =
          position >= content.size() ? 0 : std::min<unsigned long long>(wanted, content.size() - position);
      ASSERT_EQ(n, expected) << "step " << step << " at " << position;
      ASSERT_EQ(std::memcmp(got.data(), content.data() + position, n), 0) << "step " << step;
      position += n;
    }
    // The position told must be the one the caller has reached, however far a buffer has read
    // ahead.
    ASSERT_EQ(table->ztell64_file(table->opaque, f), position) << "step " << step;
  }
  EXPECT_EQ(table->zclose_file(table->opaque, f), 0);
}

}  // namespace

namespace {

TEST_F(ZipSharedTest, GatheredWritesLandInPlaceAcrossSeeksReadsAndTheClose) {
  const zlib_filefunc64_def* table = GetZipFileFunctions();
  const QivGuiBase::WideStr path(File(Path("w.bin").c_str()).GetName());
  void* f = table->zopen64_file(table->opaque, path.GetStr(),
                                ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_WRITE | ZLIB_FILEFUNC_MODE_CREATE);
  ASSERT_NE(f, nullptr);
  // Mirrors what the file should hold; each write is made to both.
  std::string expected;
  std::mt19937 random(9);
  for (int step = 0; step < 3000; ++step) {
    const unsigned kind = random() % 12;
    if (kind == 0 && !expected.empty()) {
      // Back to an earlier place, as minizip does to fill in a local header, and on again to the end.
      const size_t at = random() % expected.size();
      ASSERT_EQ(table->zseek64_file(table->opaque, f, at, ZLIB_FILEFUNC_SEEK_SET), 0);
      // The patch is cut at the end of the file: 2 bytes before the end it is 2 bytes long, so
      // patching never makes the file grow.
      const std::string patch(std::min<size_t>(4, expected.size() - at), static_cast<char>('A' + step % 26));
      ASSERT_EQ(table->zwrite_file(table->opaque, f, patch.data(), patch.size()), patch.size());
      expected.replace(at, patch.size(), patch);
      ASSERT_EQ(table->ztell64_file(table->opaque, f), at + patch.size());
      // Only when a byte follows the patch is there something to read. The switch from writing to
      // reading without a seek between is the point here.
      if (random() % 2 == 0 && at + patch.size() < expected.size()) {
        char got[8] = {};
        const uLong n = table->zread_file(table->opaque, f, got, 1);
        ASSERT_EQ(n, 1u);
        EXPECT_EQ(got[0], expected[at + patch.size()]) << "a read sees what was written before it";
      }
      // Back to the end, since the other branch takes it for granted that its bytes are appended.
      ASSERT_EQ(table->zseek64_file(table->opaque, f, 0, ZLIB_FILEFUNC_SEEK_END), 0);
    } else {
      // Mostly 1 to 30 bytes, which can be gathered, and now and then at least 65536 at once.
      const size_t size = kind == 1 ? 65536 + random() % 70000 : 1 + random() % 30;
      std::string bytes(size, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      ASSERT_EQ(table->zwrite_file(table->opaque, f, bytes.data(), bytes.size()), bytes.size());
      expected += bytes;
    }
    ASSERT_EQ(table->ztell64_file(table->opaque, f), expected.size()) << "step " << step;
  }
  EXPECT_EQ(table->zclose_file(table->opaque, f), 0);
  // Compared after the close, so bytes still held back at that time must have reached the file.
  // The plain comparison keeps a failure from printing the whole content.
  EXPECT_TRUE(Read(Path("w.bin")) == expected);
}

}  // namespace
