#include "qiv/gui/base/files/dirlist.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);

std::string Disk(const std::string& below) { return QivTest::Places().disk + below; }

class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override { QivTest::EmptyDirectories({QivTest::Places().disk}); }
};

// What find says about one level: name and size of each entry.
std::map<std::string, long long> FindLevel(const std::string& host) {
  std::map<std::string, long long> found;
  const std::string command = "find '" + host + "' -mindepth 1 -maxdepth 1 -printf '%y %f\\t%s\\n'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return found;
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const size_t tab = text.rfind('\t');
    const char type = text[0];
    // Windows gives 0 for directories and links.
    found[text.substr(2, tab - 2)] = type == 'f' ? std::stoll(text.substr(tab + 1)) : 0;
  }
  pclose(pipe);
  return found;
}

void MakeFixture() {
  fs::create_directories(Disk("/level/sub"));
  fs::create_directories(Disk("/level/.git"));
  QivTest::WriteHostFile(Disk("/level/a.txt"), "hello");
  QivTest::WriteHostFile(Disk("/level/B.TXT"), std::string(70000, 'b'));
  QivTest::WriteHostFile(Disk("/level/c.doc"), "");
  QivTest::WriteHostFile(Disk("/level/\xC3\xA4nderung.txt"), "12");
  ASSERT_EQ(symlink("a.txt", Disk("/level/tofile").c_str()), 0);
  ASSERT_EQ(symlink("sub", Disk("/level/todir").c_str()), 0);
}

TEST_F(ListingTest, RecordsAgreeWithFind) {
  MakeFixture();
  for (int i = 0; i < 600; ++i) QivTest::WriteHostFile(Disk("/level/n" + std::to_string(i)), std::to_string(i));
  Array<DirectoryEntry::Data> records;
  SetLastError(1234);
  ASSERT_TRUE(Directory("D:\\level").GetContent(records));
  EXPECT_EQ(GetLastError(), 0u);
  std::map<std::string, long long> listed;
  std::map<std::string, DirectoryEntry::Data> byName;
  for (unsigned i = 0; i < records.GetCount(); ++i) {
    listed[records[static_cast<int>(i)].name.GetStr()] = static_cast<long long>(records[static_cast<int>(i)].size);
    byName[records[static_cast<int>(i)].name.GetStr()] = records[static_cast<int>(i)];
  }
  EXPECT_EQ(listed, FindLevel(Disk("/level")));
  EXPECT_TRUE(byName.at(".git").isDirectory);
  EXPECT_FALSE(byName.at(".git").isFile);
  EXPECT_TRUE(byName.at("a.txt").isFile);
  EXPECT_FALSE(byName.at("tofile").isFile);
  EXPECT_FALSE(byName.at("tofile").isDirectory);
  EXPECT_TRUE(byName.at("todir").isDirectory);
  EXPECT_FALSE(byName.at("todir").isFile);
  struct stat st{};
  ASSERT_EQ(stat(Disk("/level/a.txt").c_str(), &st), 0);
  EXPECT_EQ(byName.at("a.txt").indexNumber, st.st_ino);
  EXPECT_TRUE(byName.at("a.txt").shortName.IsInvalid());
}

TEST_F(ListingTest, RecordsCarryTheEntrysOwnTimesAndHiddenFlag) {
  fs::create_directories(Disk("/t"));
  QivTest::WriteHostFile(Disk("/t/f"), "x");
  const File file("D:\\t\\f");
  const uint64_t creation = 130000000000000000ull * 100;  // nanoseconds since 1601
  ASSERT_TRUE(file.SetTimeStamps(&creation, nullptr, nullptr));
  ASSERT_TRUE(file.SetHidden(true));
  Array<DirectoryEntry::Data> records;
  ASSERT_TRUE(Directory("D:\\t").GetContent(records));
  ASSERT_EQ(records.GetCount(), 1u);
  uint64_t c = 0, m = 0;
  ASSERT_TRUE(file.GetTimeStamps(&c, &m, nullptr));
  EXPECT_EQ(records[0].creationTime, c);
  EXPECT_EQ(records[0].creationTime, creation);
  EXPECT_EQ(records[0].modificationTime, m);
  EXPECT_TRUE(records[0].isHidden);
  EXPECT_EQ(records[0].isHidden, file.IsHidden());
}

TEST_F(ListingTest, EmptyAndMissingDirectories) {
  fs::create_directories(Disk("/empty"));
  Array<DirectoryEntry::Data> records;
  EXPECT_TRUE(Directory("D:\\empty").GetContent(records));
  EXPECT_EQ(records.GetCount(), 0u);
  Store<AnsiStr> directories, files;
  EXPECT_TRUE(Directory("D:\\empty").GetContent(directories, files));
  EXPECT_EQ(directories.GetCount() + files.GetCount(), 0u);
  for (const char* missing : {"D:\\missing", "D:\\missing\\deeper"}) {
    SetLastError(0);
    EXPECT_FALSE(Directory(missing).GetContent(records));
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) << error;
    SetLastError(0);
    EXPECT_FALSE(Directory(missing).GetContent(directories, files));
    EXPECT_TRUE(GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND);
  }
  EXPECT_FALSE(Directory().GetContent(records));
}

std::set<std::string> Names(Store<AnsiStr>& store) {
  std::set<std::string> names;
  for (unsigned i = 1; i <= store.GetCount(); ++i) names.insert(store.GetValue(i).GetStr());
  return names;
}

TEST_F(ListingTest, StoresSplitDirectoriesFromTheRest) {
  MakeFixture();
  Store<AnsiStr> directories, files;
  ASSERT_TRUE(Directory("D:\\level").GetContent(directories, files));
  EXPECT_EQ(Names(directories), (std::set<std::string>{".git", "sub", "todir"}));
  EXPECT_EQ(Names(files), (std::set<std::string>{"a.txt", "B.TXT", "c.doc", "\xC3\xA4nderung.txt", "tofile"}));
  Store<AnsiStr> mixed;
  ASSERT_TRUE(Directory("D:\\level").GetContent(mixed, false, true));
  EXPECT_EQ(Names(mixed), Names(files));
  Store<WideStr> wideDirectories, wideFiles;
  ASSERT_TRUE(Directory("D:\\level").GetContent(wideDirectories, wideFiles, true));
  EXPECT_EQ(wideDirectories.GetCount(), 3u);
  EXPECT_EQ(wideFiles.GetCount(), 5u);
}

std::vector<std::string> Walk(FileIterator& it) {
  std::vector<std::string> paths;
  while (it.ToNext()) paths.push_back(it.GetFile().GetName().GetStr());
  return paths;
}

TEST_F(ListingTest, IteratorCases) {
  MakeFixture();
  FileIterator texts(Directory("D:\\level"), "*.txt");
  EXPECT_EQ(texts.GetCount(), 3u);  // a.txt, B.TXT, änderung.txt
  FileIterator two(Directory("D:\\level"), "?.txt");
  ASSERT_EQ(two.GetCount(), 2u);
  two.Sort(false);
  EXPECT_TRUE(two.Sort(true));
  EXPECT_EQ(Walk(two), (std::vector<std::string>{"D:\\level\\a.txt", "D:\\level\\B.TXT"}));
  EXPECT_FALSE(two.Sort(true));  // already in order
  FileIterator one(Directory("D:\\level"), "c.*");
  EXPECT_EQ(one.GetCount(), 1u);
  EXPECT_FALSE(one.Sort(false));

  // A fresh iterator walks backwards from the last item; forwards it wraps after the end.
  FileIterator fresh(Directory("D:\\level"), "?.txt");
  fresh.Sort(true);
  ASSERT_TRUE(fresh.ToPrev());
  EXPECT_STREQ(fresh.GetFile().GetName().GetStr(), "D:\\level\\B.TXT");
  EXPECT_TRUE(fresh.ToPrev());
  EXPECT_FALSE(fresh.ToPrev());
  EXPECT_FALSE(fresh);
  EXPECT_TRUE(fresh.ToNext());
  EXPECT_TRUE(fresh.ToNext());
  EXPECT_FALSE(fresh.ToNext());
  ASSERT_TRUE(fresh.ToNext());
  EXPECT_STREQ(fresh.GetFile().GetName().GetStr(), "D:\\level\\a.txt");

  // Copies share the listing but keep their own positions once either moves.
  FileIterator copy(fresh);
  ASSERT_TRUE(copy.ToNext());
  EXPECT_STREQ(copy.GetFile().GetName().GetStr(), "D:\\level\\B.TXT");
  EXPECT_STREQ(fresh.GetFile().GetName().GetStr(), "D:\\level\\a.txt");
  FileIterator assigned;
  assigned = copy;
  assigned = assigned;
  copy.Reset();
  EXPECT_FALSE(copy);
  EXPECT_STREQ(assigned.GetFile().GetName().GetStr(), "D:\\level\\B.TXT");
  // Sorting keeps the current item.
  EXPECT_TRUE(assigned.Sort(false));
  EXPECT_STREQ(assigned.GetFile().GetName().GetStr(), "D:\\level\\B.TXT");
  EXPECT_TRUE(assigned.ToNext());
  EXPECT_STREQ(assigned.GetFile().GetName().GetStr(), "D:\\level\\a.txt");
  EXPECT_STREQ(fresh.GetFile().GetName().GetStr(), "D:\\level\\a.txt");
  assigned.Clear();
  EXPECT_EQ(assigned.GetCount(), 0u);
  EXPECT_EQ(fresh.GetCount(), 2u);
}

TEST_F(ListingTest, DirectoryIteratorsAndPatternsInSubdirectories) {
  MakeFixture();
  QivTest::WriteHostFile(Disk("/level/sub/inner.txt"), "");
  DirectoryIterator directories(Directory("D:\\level"));
  std::set<std::string> names;
  while (directories.ToNext()) names.insert(directories.GetDirectory().GetName().GetStr());
  EXPECT_EQ(names, (std::set<std::string>{"D:\\level\\.git", "D:\\level\\sub", "D:\\level\\todir"}));
  EXPECT_EQ(GetLastError(), 0u);
  FileIterator inner(Directory("D:\\level"), "sub\\*.txt");
  ASSERT_EQ(inner.GetCount(), 1u);
  ASSERT_TRUE(inner.ToFirst());
  EXPECT_STREQ(inner.GetFile().GetName().GetStr(), "D:\\level\\sub\\inner.txt");
  SetLastError(0);
  FileIterator missing(Directory("D:\\missing"));
  EXPECT_EQ(missing.GetCount(), 0u);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_FALSE(missing.ToFirst());
  FileIterator none;
  EXPECT_FALSE(none.ToNext());
  EXPECT_FALSE(none.GetFile().IsValid());
}

}  // namespace
