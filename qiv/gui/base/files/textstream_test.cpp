// Text streams that read: encodings by byte-order mark, UTF-16 in both byte orders, ANSI text,
// long lines, NUL bytes, byte-order marks written, and the standard streams. The fixtures are made by
// the system's iconv.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/stream.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

class TextStreamTest : public QivTest::TempFiles {
 protected:
  // The UTF-8 text converted by iconv into the encoding, with the mark before it when given.
  std::string Fixture(const std::string& name, const std::string& utf8, const std::string& encoding,
                      const std::string& mark = "") {
    const std::string source = Path(name + ".src");
    Put(source, utf8);
    const std::string converted = Shell("iconv -f UTF-8 -t " + encoding + " " + source);
    const std::string path = Path(name);
    Put(path, mark + converted);
    return path;
  }
  static std::vector<std::string> Lines(const std::string& path, ReadStreamMode mode, TextEncoding* encoding = nullptr) {
    ReadStream stream(File(path.c_str()), mode);
    EXPECT_EQ(stream.GetState(), StreamGood);
    if (encoding != nullptr) *encoding = stream.GetEncoding();
    std::vector<std::string> lines;
    AnsiStr line;
    while (stream.ReadLn(line)) lines.emplace_back(line.IsValid() ? line.GetStr() : "");
    EXPECT_EQ(stream.GetState(), StreamGood);
    return lines;
  }
};

TEST_F(TextStreamTest, DetectTextEncodingByMarkAndProbe) {
  const std::string text = "caf\xC3\xA9 au lait\n";
  struct Case {
    std::string path;
    TextEncoding plain, probed;
  };
  const Case cases[] = {
      {Fixture("bom8", text, "UTF-8", "\xEF\xBB\xBF"), TextEncodingUTF8, TextEncodingUTF8},
      {Fixture("plain8", text, "UTF-8"), TextEncodingAnsi, TextEncodingUTF8Plain},
      {Fixture("le", text, "UTF-16LE", "\xFF\xFE"), TextEncodingUTF16LE, TextEncodingUTF16LE},
      {Fixture("be", text, "UTF-16BE", "\xFE\xFF"), TextEncodingUTF16BE, TextEncodingUTF16BE},
      {Fixture("ansi", text, "CP1252"), TextEncodingAnsi, TextEncodingAnsi},
      {Fixture("empty", "", "UTF-8"), TextEncodingAnsi, TextEncodingUTF8Plain},
      {Fixture("twobytes", "", "UTF-8", "\xFF\xFE"), TextEncodingAnsi, TextEncodingAnsi},
      {Path("missing"), TextEncodingUnknown, TextEncodingUnknown},
  };
  for (const Case& c : cases) {
    File file(c.path.c_str());
    EXPECT_EQ(file.DetectTextEncoding(false), c.plain) << c.path;
    EXPECT_EQ(file.DetectTextEncoding(true), c.probed) << c.path;
  }
  File twoBytes(Path("twobytes").c_str());
  twoBytes.DetectTextEncoding(false);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST_F(TextStreamTest, UTF16TwinsReadTheSameLines) {
  // A character outside the basic plane (a surrogate pair in UTF-16) and an accented one.
  const std::string text = "a\r\nb\xC3\xA9\xF0\x9F\x98\x80\r\nlast";
  const std::vector<std::string> expected = {"a", "b\xC3\xA9\xF0\x9F\x98\x80", "last"};
  TextEncoding encoding;
  EXPECT_EQ(Lines(Fixture("le", text, "UTF-16LE", "\xFF\xFE"), ReadStreamDetect, &encoding), expected);
  EXPECT_EQ(encoding, TextEncodingUTF16LE);
  EXPECT_EQ(Lines(Fixture("be", text, "UTF-16BE", "\xFE\xFF"), ReadStreamDetect, &encoding), expected);
  EXPECT_EQ(encoding, TextEncodingUTF16BE);
  EXPECT_EQ(Lines(Fixture("le2", "a\r\nb", "UTF-16LE", "\xFF\xFE"), ReadStreamDetect),
            (std::vector<std::string>{"a", "b"}));

  ReadStream whole(File(Path("be").c_str()), ReadStreamDetect);
  AnsiStr all;
  ASSERT_TRUE(whole.Read(all));
  EXPECT_STREQ(all.GetStr(), text.c_str());
  char c;
  EXPECT_FALSE(whole.Read(c));  // byte reads are for 8-bit text only
}

TEST_F(TextStreamTest, MarksAreSkippedAndAnsiBecomesUTF8) {
  const std::string bom = Fixture("bom8", "first\nsecond\n", "UTF-8", "\xEF\xBB\xBF");
  EXPECT_EQ(Lines(bom, ReadStreamDetectUTF8), (std::vector<std::string>{"first", "second"}));
  const std::string ansi = Fixture("ansi", "caf\xC3\xA9\n\xE2\x82\xAC", "CP1252");
  ASSERT_EQ(Read(ansi), "caf\xE9\n\x80");
  EXPECT_EQ(Lines(ansi, ReadStreamDetect), (std::vector<std::string>{"caf\xC3\xA9", "\xE2\x82\xAC"}));
  // Probed as UTF-8 it is not (0xE9 alone is no sequence), so it stays ANSI.
  EXPECT_EQ(Lines(ansi, ReadStreamDetectUTF8), (std::vector<std::string>{"caf\xC3\xA9", "\xE2\x82\xAC"}));
  // Without examination the bytes are kept.
  EXPECT_EQ(Lines(ansi, ReadStreamBinary), (std::vector<std::string>{"caf\xE9", "\x80"}));
}

TEST_F(TextStreamTest, LineShapes) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string longLine(3000, 'q');
  const Case cases[] = {
      {longLine + "\nz\n", {longLine, "z"}},
      {"one\ntwo", {"one", "two"}},
      {"x\r\r\n", {"x\r"}},
      {"\n\n", {"", ""}},
      {"", {}},
  };
  for (const Case& c : cases) {
    const std::string path = Path("shape.txt");
    Put(path, c.bytes);
    EXPECT_EQ(Lines(path, ReadStreamDetect), c.lines) << c.bytes.substr(0, 20);
    EXPECT_EQ(Lines(path, ReadStreamBinary), c.lines) << c.bytes.substr(0, 20);
  }
  // The text mode of the run time turns CR LF into LF itself.
  const std::string dos = Path("dos.txt");
  Put(dos, "a\r\nb\r\n");
  EXPECT_EQ(Lines(dos, ReadStreamText), (std::vector<std::string>{"a", "b"}));
  ReadStream text(File(dos.c_str()), ReadStreamText);
  AnsiStr all;
  ASSERT_TRUE(text.Read(all));
  EXPECT_STREQ(all.GetStr(), "a\nb\n");
}

// NUL bytes and units are dropped: a line holding one stays apart from the next, and a line that
// begins with one does not end the reading.
TEST_F(TextStreamTest, NulsAreDroppedWithoutJoiningOrEndingLines) {
  const std::string utf8 = std::string("ab\0cd\n\0xy\nz\n", 13);
  const std::vector<std::string> expected = {"abcd", "xy", "z"};
  const std::string plain = Path("nul8.txt");
  Put(plain, utf8);
  EXPECT_EQ(Lines(plain, ReadStreamDetect), expected);
  EXPECT_EQ(Lines(Fixture("nulle", utf8, "UTF-16LE", "\xFF\xFE"), ReadStreamDetect), expected);
  EXPECT_EQ(Lines(Fixture("nulbe", utf8, "UTF-16BE", "\xFE\xFF"), ReadStreamDetect), expected);
  ReadStream whole(File(plain.c_str()), ReadStreamDetect);
  AnsiStr all;
  ASSERT_TRUE(whole.Read(all));
  EXPECT_STREQ(all.GetStr(), "abcd\nxy\nz\n");
}

TEST_F(TextStreamTest, ByteAndCharacterReads) {
  const std::string path = Path("bytes.bin");
  Put(path, std::string("\xFF\0a", 3));
  ReadStream stream(File(path.c_str()), ReadStreamBinary);
  char c = 0;
  ASSERT_TRUE(stream.Read(c));
  EXPECT_EQ(static_cast<unsigned char>(c), 0xFFu);
  AnsiChar ch("z");
  ASSERT_TRUE(stream.Read(ch));
  EXPECT_TRUE(ch.IsEmpty());
  ASSERT_TRUE(stream.Read(ch));
  EXPECT_STREQ(ch.GetStr(), "a");
  EXPECT_FALSE(stream.Read(ch));
  EXPECT_FALSE(stream.Read(c));
  EXPECT_EQ(c, 0);
  EXPECT_EQ(stream.GetState(), StreamGood);
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(stream.GetEncoding(), TextEncodingUnknown);
}

TEST_F(TextStreamTest, WriteBOMWritesTheMarkOfTheEncoding) {
  struct Case {
    TextEncoding encoding;
    std::string bytes;
  };
  const Case cases[] = {{TextEncodingUTF8Plain, ""},
                        {TextEncodingAnsi, ""},
                        {TextEncodingUTF8, "\xEF\xBB\xBF"},
                        {TextEncodingUTF16BE, "\xFE\xFF"},
                        {TextEncodingUTF16LE, "\xFF\xFE"}};
  for (const Case& c : cases) {
    const std::string path = Path("bom.txt");
    {
      WriteStream stream(File(path.c_str()), WriteStreamCreateBinary);
      EXPECT_TRUE(stream.WriteBOM(c.encoding));
      EXPECT_TRUE(stream.Write("x"));
    }
    EXPECT_EQ(Read(path), c.bytes + "x");
  }
}

TEST_F(TextStreamTest, TextModeWritesEachLineFeedAsCrLfOnce) {
  const std::string path = Path("crlf.txt");
  {
    WriteStream stream(File(path.c_str()), WriteStreamCreateText);
    EXPECT_TRUE(stream.Write("a\nb"));
    EXPECT_TRUE(stream.Write('\n'));
  }
  EXPECT_EQ(Read(path), "a\r\nb\r\n");
  // What it wrote reads back in text mode as it was.
  ReadStream back(File(path.c_str()), ReadStreamText);
  AnsiStr all;
  ASSERT_TRUE(back.Read(all));
  EXPECT_STREQ(all.GetStr(), "a\nb\n");
}

TEST(TextStandardStreams, OnlyInputCanBeRead) {
  ReadStream input(StdInput);
  EXPECT_EQ(input.GetState(), StreamGood);
  EXPECT_EQ(input.GetFile(), stdin);
  for (StdStream other : {StdOutput, StdError, static_cast<StdStream>(5)}) {
    ReadStream stream(other);
    EXPECT_EQ(stream.GetState(), StreamOpenFailed);
    AnsiStr line;
    EXPECT_FALSE(stream.ReadLn(line));
  }
  WriteStream toInput(StdInput);
  EXPECT_EQ(toInput.GetState(), StreamOpenFailed);
  EXPECT_FALSE(toInput.Write("x"));
  EXPECT_FALSE(toInput.WriteBOM(TextEncodingUTF8));
  WriteStream output(StdOutput);
  EXPECT_FALSE(output.Close());
  EXPECT_EQ(output.GetState(), StreamCloseFailed);
  EXPECT_NE(fileno(stdout), -1);
  EXPECT_GE(fflush(stdout), 0);
}

}  // namespace
