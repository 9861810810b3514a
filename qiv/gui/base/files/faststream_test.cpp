// Buffered streams over mapped files: the line ends they read, the line ends they write, NUL bytes,
// empty and missing files.
#include "qiv/gui/base/files/faststream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

class FastStreamTest : public QivTest::TempFiles {
 protected:
  std::vector<std::string> Lines(const std::string& content) {
    const std::string path = Path("in.txt");
    Put(path, content);
    FastReadStream stream{File(path.c_str())};
    EXPECT_EQ(stream.GetState(), FastStreamGood);
    std::vector<std::string> lines;
    // ReadLn empties this on each call, and an empty line may come with a null GetStr, which is
    // turned into "" before it reaches std::string.
    AnsiStr line;
    while (stream.ReadLn(line)) lines.emplace_back(line.GetStr() != nullptr ? line.GetStr() : "");
    return lines;
  }
};

TEST_F(FastStreamTest, ReadLnTakesEveryLineEnd) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // In "x\r\r\ny" the first CR ends a line by itself and only the second pairs with the LF, hence
  // the empty line between. Content ending in a line end gives no extra empty line. The NUL case
  // passes its length, 6, because the literal would otherwise stop at the NUL.
  const Case cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"\n\n", {"", ""}},
      {"x\r\r\ny", {"x", "", "y"}},
      {std::string("ab\0cd\n", 6), {"ab", "cd"}},  // a NUL ends a line
      {"", {}},
      {"caf\xC3\xA9\n", {"caf\xC3\xA9"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.content), c.lines) << c.content;
}

TEST_F(FastStreamTest, ReadGivesTheRestWithLineFeedsUpToANul) {
  const std::string path = Path("t.txt");
  // Eleven bytes: the first read uses seven, the NUL included, and the second takes the four of
  // "tail". The third finds nothing left and fails.
  Put(path, std::string("a\r\nb\rc\0tail", 11));
  FastReadStream stream{File(path.c_str())};
  AnsiStr text;
  ASSERT_TRUE(stream.Read(text));
  EXPECT_STREQ(text.GetStr(), "a\nb\nc");
  ASSERT_TRUE(stream.Read(text));
  EXPECT_STREQ(text.GetStr(), "tail");
  EXPECT_FALSE(stream.Read(text));
}

TEST_F(FastStreamTest, CharacterReads) {
  const std::string path = Path("c.txt");
  // Six bytes but four characters: "a", CR LF as one line feed, the two-byte sequence, and the
  // NUL. The length keeps that NUL in the file.
  Put(path, std::string("a\r\n\xC3\xA9\0", 6));
  FastReadStream stream{File(path.c_str())};
  AnsiChar c;
  ASSERT_TRUE(stream.Read(c));
  EXPECT_STREQ(c.GetStr(), "a");
  ASSERT_TRUE(stream.Read(c));
  EXPECT_STREQ(c.GetStr(), "\n");
  ASSERT_TRUE(stream.Read(c));
  EXPECT_STREQ(c.GetStr(), "\xC3\xA9");
  ASSERT_TRUE(stream.Read(c));
  EXPECT_TRUE(c.IsEmpty());
  EXPECT_FALSE(stream.Read(c));

  // A second reader on the same file while the first is still open; each has its own position, so
  // this one starts at "a" again.
  FastReadStream bytes{File(path.c_str())};
  char b = 1;
  ASSERT_TRUE(bytes.Read(b));
  EXPECT_EQ(b, 'a');
  ASSERT_TRUE(bytes.Read(b));
  EXPECT_EQ(b, '\n');  // the CR skipped
}

TEST_F(FastStreamTest, WriteMakesCrLfAndPutKeepsTheBytes) {
  struct Case {
    bool write;
    std::string text;
    std::string bytes;
  };
  // The Write cases show that LF and CR LF come out alike and that lone CRs vanish, leaving an
  // empty file. The Put cases change nothing.
  const Case cases[] = {
      {true, "a\nb", "a\r\nb"},
      {true, "a\r\nb", "a\r\nb"},
      {true, "\r\r", ""},
      {false, "a\nb", "a\nb"},
      {false, "a\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) {
    const std::string path = Path("w.txt");
    {
      // The inner block matters: the destructor closes the stream and cuts the file to its written
      // size before the content is read back.
      FastWriteStream stream{File(path.c_str())};
      ASSERT_EQ(stream.GetState(), FastStreamGood);
      EXPECT_TRUE(c.write ? stream.Write(c.text.c_str()) : stream.Put(c.text.c_str()));
    }
    EXPECT_EQ(Read(path), c.bytes) << c.text;
  }
  const std::string path = Path("chars.txt");
  FastWriteStream stream{File(path.c_str())};
  EXPECT_TRUE(stream.Write('x'));
  EXPECT_TRUE(stream.Write('\r'));
  EXPECT_TRUE(stream.Write('\n'));
  EXPECT_TRUE(stream.Write('\0'));
  EXPECT_TRUE(stream.Put('\n'));
  EXPECT_TRUE(stream.Put('\0'));
  EXPECT_TRUE(stream.PutFmt("%d-%s", 5, "z"));
  EXPECT_TRUE(stream.WriteFmt("|%s\n", "q"));
  // A null text gives false without touching the state, so the stream stays usable.
  EXPECT_FALSE(stream.Put(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(stream.Write(static_cast<const char*>(nullptr)));
  ASSERT_TRUE(stream.Close());
  // Write gave "x", nothing for the CR, CR LF for the LF and nothing for the NUL. Put gave the
  // bare LF and nothing for its NUL, and the two formatted calls gave "5-z" and "|q" with CR LF:
  // 11 bytes.
  EXPECT_EQ(Read(path), "x\r\n\n5-z|q\r\n");
}

// The same bytes as the system's own converter gives.
TEST_F(FastStreamTest, WriteOfLineFeedTextMatchesUnix2dos) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + (i % 7 == 0 ? "\n\n" : "\n");
  text += "last";
  const std::string source = Path("unix.txt");
  Put(source, text);
  // With -n the converter writes a new file and leaves its source as it is.
  Shell("unix2dos -q -n " + source + " " + Path("dos.txt"));
  const std::string path = Path("ours.txt");
  {
    FastWriteStream stream{File(path.c_str())};
    ASSERT_TRUE(stream.Write(text.c_str()));
  }
  EXPECT_EQ(Read(path), Read(Path("dos.txt")));
}

TEST_F(FastStreamTest, AppendWritesBehindTheContent) {
  const std::string path = Path("a.txt");
  Put(path, "one\r\n");
  {
    FastWriteStream stream(File(path.c_str()), true);
    ASSERT_TRUE(stream.Write("two\n"));
  }
  EXPECT_EQ(Read(path), "one\r\ntwo\r\n");
}

TEST_F(FastStreamTest, PutDataWritesEveryByteZerosTooAndAppendsToAMissingFile) {
  const std::string path = Path("bytes.bin");
  const std::string first("a\0\r\n", 4), second("\0\xFFz", 3);
  // The first round finds no file and must make it; the second must go on behind its four bytes,
  // for seven in all.
  for (const std::string& block : {first, second}) {
    FastWriteStream stream(File(path.c_str()), true);
    ASSERT_TRUE(stream.PutData(block.data(), block.size()));
    ASSERT_TRUE(stream.Close());
  }
  EXPECT_EQ(Read(path), first + second);
}

TEST_F(FastStreamTest, EmptyAndMissingFiles) {
  const std::string empty = Path("empty.txt");
  {
    FastWriteStream stream{File(empty.c_str())};
    // Nothing has been written yet, so this is the case of a file open without a view.
    EXPECT_TRUE(stream.IsOpen());
  }
  EXPECT_EQ(SizeOf(empty), 0);
  FastReadStream reader{File(empty.c_str())};
  // An empty file is a good stream whose first read finds the end, unlike the missing file below,
  // which fails to open.
  EXPECT_EQ(reader.GetState(), FastStreamGood);
  AnsiStr line;
  EXPECT_FALSE(reader.ReadLn(line));

  FastReadStream missing{File(Path("missing.txt").c_str())};
  EXPECT_EQ(missing.GetState(), FastStreamOpenFailed);
  EXPECT_FALSE(missing.ReadLn(line));
  EXPECT_FALSE(missing.Read(line));
  char c;
  EXPECT_FALSE(missing.Read(c));

  // The braces are needed: with parentheses this line would declare a function.
  FastWriteStream noPath{File()};
  EXPECT_EQ(noPath.GetState(), FastStreamOpenFailed);
  EXPECT_FALSE(noPath.Put("x"));
  EXPECT_FALSE(noPath.Close());
  // The refused Close replaces the state that the failed open had left.
  EXPECT_EQ(noPath.GetState(), FastStreamCloseFailed);
}

}  // namespace
