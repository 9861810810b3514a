// Text writers over files and the standard streams, and the base name of a path.
#include "qiv/gui/base/files/stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "qiv/gui/base/files/file.h"

using namespace QivGuiBase;

namespace {

class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qiv_stream_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  std::string dir_;
};

TEST_F(StreamFiles, TheModesCreateAppendAndTranslateLineFeeds) {
  struct Case {
    WriteStreamMode mode;
    std::string expected;  // after "old\n" was in the file and "a\nb" and '\n' were written
  };
  const Case cases[] = {
      {WriteStreamCreateText, "a\r\nb\r\n"},
      {WriteStreamAppendText, "old\na\r\nb\r\n"},
      {WriteStreamCreateBinary, "a\nb\n"},
      {WriteStreamAppendBinary, "old\na\nb\n"},
      {static_cast<WriteStreamMode>(7), "a\r\nb\r\n"},  // values above 3 create text
  };
  for (const Case& c : cases) {
    const std::string path = Path("modes.txt");
    Put(path, "old\n");
    {
      WriteStream stream(File(path.c_str()), c.mode);
      EXPECT_EQ(stream.GetState(), StreamGood);
      EXPECT_TRUE(stream.Write("a\nb"));
      EXPECT_TRUE(stream.Write('\n'));
      EXPECT_TRUE(stream.Write(""));
    }  // the destructor closes and so flushes
    EXPECT_EQ(Read(path), c.expected) << "mode " << c.mode;
  }
}

TEST_F(StreamFiles, AppendingCreatesAMissingFile) {
  const std::string path = Path("new.txt");
  WriteStream stream(File(path.c_str()), WriteStreamAppendText);
  ASSERT_TRUE(stream.IsOpen());
  EXPECT_TRUE(stream.WriteFmt("%s=%d|%04ld", "n", 42, static_cast<LONG>(7)));
  EXPECT_TRUE(stream.Flush());
  EXPECT_EQ(Read(path), "n=42|0007");
}

TEST_F(StreamFiles, AStreamThatCouldNotOpenExistsAndRefusesToWrite) {
  WriteStream missingDir(File(Path("no/such/dir.txt").c_str()), WriteStreamAppendText);
  EXPECT_FALSE(missingDir.IsOpen());
  EXPECT_EQ(missingDir.GetState(), StreamOpenFailed);
  EXPECT_FALSE(missingDir.Write("x"));
  EXPECT_FALSE(missingDir.Write('x'));
  EXPECT_FALSE(missingDir.WriteFmt("%d", 1));

  WriteStream noPath(File(), WriteStreamCreateText);
  EXPECT_EQ(noPath.GetState(), StreamOpenFailed);
  EXPECT_FALSE(noPath.Write("x"));
  EXPECT_FALSE(noPath.Close());
  EXPECT_EQ(noPath.GetState(), StreamCloseFailed);
}

TEST_F(StreamFiles, ANullTextIsRefusedWithoutChangingTheState) {
  const std::string path = Path("null.txt");
  WriteStream stream(File(path.c_str()), WriteStreamCreateBinary);
  EXPECT_FALSE(stream.Write(static_cast<const char*>(nullptr)));
  EXPECT_FALSE(stream.WriteFmt(nullptr));
  EXPECT_EQ(stream.GetState(), StreamGood);
  EXPECT_TRUE(stream.Write("still"));
  EXPECT_TRUE(stream.Close());
  EXPECT_TRUE(stream.Close());  // nothing open: fine
  EXPECT_FALSE(stream.Write("closed"));
  EXPECT_EQ(Read(path), "still");
  // Opening again sets the state back and starts the file afresh.
  EXPECT_TRUE(stream.Open(WriteStreamCreateBinary));
  EXPECT_TRUE(stream.Write("again"));
  EXPECT_TRUE(stream.Close());
  EXPECT_EQ(Read(path), "again");
}

TEST_F(StreamFiles, AFailedWriteSetsTheWriteError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteStream full(File("/dev/full"), WriteStreamAppendBinary);
  ASSERT_TRUE(full.IsOpen());
  const std::string big(1 << 16, 'z');  // more than the stream's buffer, so the write reaches the device
  EXPECT_FALSE(full.Write(big.c_str()));
  EXPECT_EQ(full.GetState(), StreamWriteFailed);
  EXPECT_FALSE(full.Write("x"));  // refused from now on
}

TEST(StandardStreams, OnlyOutputAndErrorCanBeWritten) {
  WriteStream input(StdInput);
  EXPECT_EQ(input.GetState(), StreamOpenFailed);
  EXPECT_FALSE(input.IsOpen());
  EXPECT_FALSE(input.Write("x"));
  WriteStream other(static_cast<StdStream>(9));
  EXPECT_EQ(other.GetState(), StreamOpenFailed);

  WriteStream output(StdOutput);
  EXPECT_EQ(output.GetFile(), stdout);
  EXPECT_TRUE(output.Write(""));
  EXPECT_TRUE(output.Flush());
  // A standard stream is never closed.
  EXPECT_FALSE(output.Close());
  EXPECT_EQ(output.GetState(), StreamCloseFailed);
  EXPECT_NE(fflush(stdout), EOF);
  WriteStream error(StdError);
  EXPECT_EQ(error.GetFile(), stderr);
  EXPECT_EQ(error.GetState(), StreamGood);
}

TEST(PathBasename, TheLastComponentWithoutItsExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\Program Files\\Qiv\\client.exe", "client"},
      {"/usr/bin/base_trace_test", "base_trace_test"},
      {"dir/archive.tar.gz", "archive.tar"},
      {"mixed\\dir/name.txt", "name"},
      {"dir/.profile", ".profile"},
      {".hidden.txt", ".hidden"},
      {"trailing.", "trailing"},
      {"dir/", ""},
      {"dir.d/file", "file"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GetPathBasename(AnsiStr(c.path)).GetStr(), c.name) << c.path;
}

TEST(FileValue, CopiesShareThePath) {
  File a("some/path.txt");
  File b = a;
  EXPECT_EQ(a.GetName().GetStr(), b.GetName().GetStr());  // one body, not a copy of the text
  EXPECT_TRUE(a.IsValid());
  EXPECT_FALSE(File().IsValid());
}

}  // namespace
