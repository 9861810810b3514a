// The update pass's writer on its own: the archives it writes read back in unzip and python3's
// zipfile, with the zip64 end records once the entries no longer fit 16 bits, and a copy given
// fewer bytes than it declared fails the archive.
#include "qiv/oss/zip/doccontent/packagewriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "qiv/gui/base/strings/widestr.h"
#include "qiv/oss/zip/testing/packagetests.h"

using namespace QivOssZip;

namespace {

// Gives each test a writer on a file of the fixture and headers that differ only in what the test
// sets.
class PackageWriterTest : public QivTest::PackageFiles {
 protected:
  bool Create(PackageWriter& writer, const std::string& name) {
    // Create takes an untyped pointer and hands it to the open function, which here gets a wide
    // string.
    const QivGuiBase::WideStr path(FileOf(name).GetName());
    return writer.Create(path.GetStr());
  }
  static PackageEntryHeader Named(const std::string& name) {
    PackageEntryHeader header;
    header.rawName = AnsiStr(name.c_str());
    // DOS format: the date in the high half as (year - 1980) * 512 + month * 32 + day, the time in
    // the low half as hour * 2048 + minute * 32. This is 7 March 2025, 12:30:00, the value Python
    // prints below.
    header.dosDate = (static_cast<uint32_t>(45 * 512 + 3 * 32 + 7) << 16) | (12 * 2048 + 30 * 32);
    return header;
  }
};

TEST_F(PackageWriterTest, StoredCopiesAndDeflatedEntriesReadBackWithTheirCommentsAndAttributes) {
  PackageWriter writer;
  ASSERT_TRUE(Create(writer, "mixed.zip"));
  const std::string stored = "stored bytes, kept as they are";
  PackageEntryHeader copy = Named("a/stored.txt");
  copy.comment = AnsiStr("entry note");
  // The high 16 bits carry the Unix mode, and the 3 in the next line's high byte names Unix as the
  // creating system; Python shows them as 0o644 and 3.
  copy.externalAttributes = 0644u << 16;
  copy.versionMadeBy = 3 << 8;
  copy.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size()));
  // 30 bytes, written below as 10 and 20. EndCopy demands exactly this sum.
  copy.compressedSize = copy.uncompressedSize = stored.size();
  ASSERT_EQ(writer.BeginCopy(copy), S_OK);
  // In two parts, as a copy arrives in chunks.
  ASSERT_EQ(writer.WriteStored(stored.data(), 10), S_OK);
  ASSERT_EQ(writer.WriteStored(stored.data() + 10, stored.size() - 10), S_OK);
  ASSERT_EQ(writer.EndCopy(), S_OK);
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "<w:t>line " + std::to_string(i) + "</w:t>";
  ASSERT_EQ(writer.BeginDeflate(Named("word/document.xml"), text.size()), S_OK);
  ASSERT_EQ(writer.Deflate(text.data(), text.size() / 3), S_OK);
  // The second part starts where the first ended and takes what the division by 3 left over, so no
  // byte is lost.
  ASSERT_EQ(writer.Deflate(text.data() + text.size() / 3, text.size() - text.size() / 3), S_OK);
  ASSERT_EQ(writer.EndDeflate(), S_OK);
  // No Deflate call at all: EndDeflate alone must still produce a valid deflate stream, so the
  // entry reads back as method 8 with length 0.
  ASSERT_EQ(writer.BeginDeflate(Named("empty.xml"), 0), S_OK);
  ASSERT_EQ(writer.EndDeflate(), S_OK);
  ASSERT_EQ(writer.Close(AnsiStr("archive note")), S_OK);

  EXPECT_NE(Shell("unzip -t " + Path("mixed.zip") + " && echo fine").find("No errors detected"), std::string::npos);
  EXPECT_EQ(Python("import zipfile\n"
                   "z = zipfile.ZipFile('" + Path("mixed.zip") + "')\n"
                   "for i in z.infolist():\n"
                   "  print(i.filename, i.compress_type, i.date_time, i.comment, oct(i.external_attr >> 16), "
                   "i.create_system, len(z.read(i)))\n"
                   "print(z.comment)\n"),
            "a/stored.txt 0 (2025, 3, 7, 12, 30, 0) b'entry note' 0o644 3 30\n"
            "word/document.xml 8 (2025, 3, 7, 12, 30, 0) b'' 0o0 0 " + std::to_string(text.size()) + "\n"
            "empty.xml 8 (2025, 3, 7, 12, 30, 0) b'' 0o0 0 0\n"
            "b'archive note'\n");
  EXPECT_EQ(Entry(Path("mixed.zip"), "word/document.xml"), text);
}

TEST_F(PackageWriterTest, MoreEntriesThanSixteenBitsCountAreFoundThroughTheZip64EndRecords) {
  PackageWriter writer;
  ASSERT_TRUE(Create(writer, "many.zip"));
  // Above 65535, where Close adds the zip64 end records. Cut to 16 bits the count would read 70000
  // - 65536 = 4464, so a reader that sees all 70000 names has used the wide count.
  constexpr unsigned kEntries = 70000;
  for (unsigned i = 0; i < kEntries; ++i) {
    const std::string body = std::to_string(i);
    ASSERT_EQ(writer.BeginDeflate(Named("e" + body), body.size()), S_OK);
    ASSERT_EQ(writer.Deflate(body.data(), body.size()), S_OK);
    ASSERT_EQ(writer.EndDeflate(), S_OK);
  }
  ASSERT_EQ(writer.Close(AnsiStr()), S_OK);
  EXPECT_NE(Shell("unzip -tq " + Path("many.zip")).find("No errors detected"), std::string::npos);
  // testzip reads every entry and gives None when no check sum fails; the last name proves that
  // the directory was read to its end.
  EXPECT_EQ(Python("import zipfile\n"
                   "z = zipfile.ZipFile('" + Path("many.zip") + "')\n"
                   "n = z.namelist()\n"
                   "print(len(n), n[-1], z.read(n[-1]).decode(), z.testzip())\n"),
            "70000 e69999 69999 None\n");
}

TEST_F(PackageWriterTest, ACopyShortOfItsDeclaredSizeFailsAndSoDoesTheArchive) {
  PackageWriter writer;
  ASSERT_TRUE(Create(writer, "short.zip"));
  PackageEntryHeader copy = Named("short.bin");
  // The check sum stays 0, as the copy fails on its length before anyone could read it.
  copy.compressedSize = copy.uncompressedSize = 10;
  ASSERT_EQ(writer.BeginCopy(copy), S_OK);
  ASSERT_EQ(writer.WriteStored("12345", 5), S_OK);
  // Nor may a copy take more than it declared.
  EXPECT_TRUE(FAILED(writer.WriteStored("1234567", 7)));
  // The refused 7 bytes were not counted, so written is still 5 against the declared 10.
  EXPECT_TRUE(FAILED(writer.EndCopy()));
  // The failure sticks to the writer, so a new entry is refused with the first error, and Close
  // returns it as well.
  EXPECT_TRUE(FAILED(writer.BeginDeflate(Named("later.xml"), 0)));
  EXPECT_TRUE(FAILED(writer.Close(AnsiStr())));
}

}  // namespace
