// The one-pass data file: the expected size chooses a mapping or plain writes at exactly 4 MiB, and
// resuming keeps the present content and writes behind it in both forms.
#include "clients/common/http/request/streams/datafile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/earlyplaces.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string TempPath(const char* name) { return testing::TempDir() + name + std::to_string(getpid()); }

TEST(DataFile, BelowFourMiBItIsMappedFromThereOnADiskFile) {
  const std::string path = TempPath("datafile-limit");
  const QivGuiBase::File file{QivGuiBase::AnsiStr(path.c_str())};
  CXHttp::DataFile data;
  ASSERT_TRUE(data.Open(file, 4194303, false));
  EXPECT_TRUE(data.IsMapped());
  ASSERT_TRUE(data.Close());
  ASSERT_TRUE(data.Open(file, 4194304, false));
  EXPECT_FALSE(data.IsMapped());
  ASSERT_TRUE(data.Close());
  unlink(path.c_str());
}

TEST(DataFile, ResumingKeepsTheContentAndWritesBehindItAndStartingAfreshEmptiesIt) {
  const std::string path = TempPath("datafile-resume");
  const QivGuiBase::File file{QivGuiBase::AnsiStr(path.c_str())};
  const std::string first(1000, 'a');
  for (uint64_t size : {uint64_t{2000}, uint64_t{5000000}}) {
    SCOPED_TRACE(size);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << first;
    }
    CXHttp::DataFile data;
    ASSERT_TRUE(data.Open(file, size, true));
    ASSERT_TRUE(data.Write("tail", 4));
    ASSERT_TRUE(data.Close());
    EXPECT_EQ(Read(path), first + "tail");
    ASSERT_TRUE(data.Open(file, size, false));
    ASSERT_TRUE(data.Write("new", 3));
    ASSERT_TRUE(data.Close());
    EXPECT_EQ(Read(path), "new");
  }
  // A missing file is made when resuming.
  unlink(path.c_str());
  CXHttp::DataFile data;
  ASSERT_TRUE(data.Open(file, 10, true));
  ASSERT_TRUE(data.Write("x", 1));
  ASSERT_TRUE(data.Close());
  EXPECT_EQ(Read(path), "x");
  unlink(path.c_str());
}

}  // namespace
