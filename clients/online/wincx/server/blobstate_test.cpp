// The clean-point file, the "Content-Range" values and the state names of the blob download.
#include "clients/online/wincx/server/blobstate.h"

#include <gtest/gtest.h>

#include <string>

#include "clients/kro/base/files/tempfiles.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"

namespace {

// Runs PrivatePlaces during the initialization of the globals, before the clean-point test creates
// its folder.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

using QivGuiBase::AnsiStr;

TEST(ContentRange, OnlyTheExactFormWithNumbersThatFitIsRead) {
  // The refused cases each break the form at one spot: the unit, a blank, a sign, a missing part,
  // too many digits or the order of the numbers. The third accepted case has 20-digit numbers
  // close to the 64-bit limit.
  const struct {
    const char* text;
    bool parses;
    uint64_t first, last, total;
  } cases[] = {
      {"bytes 0-9/10", true, 0, 9, 10},
      {"bytes 4194306-4194306/4194307", true, 4194306, 4194306, 4194307},
      {"bytes 0-18446744073709551613/18446744073709551614", true, 0, 18446744073709551613ull, 18446744073709551614ull},
      {"bytes */100", false, 0, 0, 0},
      {"bytes 0-9/10 ", false, 0, 0, 0},
      {" bytes 0-9/10", false, 0, 0, 0},
      {"Bytes 0-9/10", false, 0, 0, 0},
      {"bytes  0-9/10", false, 0, 0, 0},
      {"bytes 0-9/*", false, 0, 0, 0},
      {"bytes 0-9", false, 0, 0, 0},
      {"bytes -9/10", false, 0, 0, 0},
      {"bytes 0--9/10", false, 0, 0, 0},
      {"bytes +0-9/10", false, 0, 0, 0},
      // 21 digits, and 2^64 itself, do not fit.
      {"bytes 000000000000000000000-9/10", false, 0, 0, 0},
      {"bytes 0-9/18446744073709551616", false, 0, 0, 0},
      // A range that ends before it starts, or at or past the whole, is no range of the blob.
      {"bytes 9-0/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // 77 occurs in no case, so an output that was written in spite of a refusal is noticed.
    uint64_t first = 77, last = 77, total = 77;
    EXPECT_EQ(CX::ParseContentRange(AnsiStr(c.text), first, last, total), c.parses);
    if (c.parses) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(last, c.last);
      EXPECT_EQ(total, c.total);
    } else {
      EXPECT_EQ(first, 77u) << "a refused value leaves the outputs";
    }
  }
}

TEST(CleanPoint, WrittenFieldsReadBackAndEveryCutShortFileIsRefused) {
  const QivGuiBase::Directory folder = KroBase::CreateNatDir(AnsiStr("Sync"));
  const QivGuiBase::File file(QivGuiBase::GetSlashedPath(folder.GetName()) + AnsiStr(".cleanpoint-test"));
  CX::CleanPoint point;
  // Eight different bytes, so that a swapped or wrong byte order cannot go unseen.
  point.size = 0x0102030405060708ull;
  point.hash = AnsiStr("0123456789abcdef0123456789abcdef01234567");
  point.blobTime = 134000000000000000ull;
  point.contentDate = AnsiStr("2026-12-01T10:00:00Z");
  // An empty text still takes its zero byte in the file, and must read back as empty rather than
  // as a missing field.
  point.lastChanged = AnsiStr("");
  ASSERT_EQ(CX::WriteCleanPoint(file, point), S_OK);
  const std::string bytes = QivTest::ReadHostFile(QivTest::HostPathOf(file.GetName().GetStr()));
  // Size 8, hash 40 + 1, blob time 8, content date 20 + 1 and the lone zero byte of the empty
  // date: 79 bytes.
  ASSERT_EQ(bytes.size(), 8u + 41 + 8 + 21 + 1);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)) << "little-endian";
  CX::CleanPoint read;
  ASSERT_EQ(CX::ReadCleanPoint(file, read), S_OK);
  EXPECT_EQ(read.size, point.size);
  EXPECT_STREQ(read.hash.GetStr(), point.hash.GetStr());
  EXPECT_EQ(read.blobTime, point.blobTime);
  EXPECT_STREQ(read.contentDate.GetStr(), point.contentDate.GetStr());
  EXPECT_STREQ(read.lastChanged.GetStr(), "");
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  // Runs over all lengths from 0 to 78. The longest one lacks only the final zero byte, and even
  // that is refused, since a text counts only with its end.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    CX::CleanPoint partial;
    EXPECT_EQ(CX::ParseCleanPoint(raw, cut, partial), HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) << cut;
  }
  // The file goes first, so that the read after it meets a missing file.
  file.Remove(true);
  EXPECT_TRUE(FAILED(CX::ReadCleanPoint(file, read))) << "a missing file";
}

TEST(DownloadStateName, APlainKeyStaysWithColonsAsDashesAnyOtherIsHashed) {
  // '$' is allowed in a plain name, so only the colons change and the id follows the last dash.
  EXPECT_STREQ(CX::DownloadStateName(AnsiStr("ws:obj:12$3"), 42).GetStr(), "ws-obj-12$3-42");
  const struct {
    const char* key;
  } hashed[] = {{"../x"}, {"a/b"}, {"a\\b"}, {"caf\xc3\xa9"}};
  for (const auto& c : hashed) {
    SCOPED_TRACE(c.key);
    const std::string name(CX::DownloadStateName(AnsiStr(c.key), 7).GetStr());
    ASSERT_EQ(name.size(), 64u + 2);
    // The first character that is no lower-case hex digit is the dash at 64, right behind the
    // SHA-256 text.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(name.substr(64), "-7");
  }
  // The limit for a plain key is 100 characters. At 101 the name is 64 hex digits and "-1", 66 in
  // all; the length has to tell, because 'a' is a hex digit itself.
  EXPECT_EQ(std::string(CX::DownloadStateName(AnsiStr(std::string(101, 'a').c_str()), 1).GetStr()).size(), 66u);
  EXPECT_EQ(std::string(CX::DownloadStateName(AnsiStr(std::string(100, 'a').c_str()), 1).GetStr()),
            std::string(100, 'a') + "-1");
}

}  // namespace
