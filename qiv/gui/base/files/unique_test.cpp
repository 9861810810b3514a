/*
 * Checks the creation of unique entries by their effect on a test disk, and the temporary
 * directory by the reference it hands out. The calls name the disk as D:\, while the checks look
 * at the same entries through the host path Places().disk. Three callbacks play the caller's part:
 * one numbers the names, one records candidates through a global pointer and one refuses. The
 * fixture empties the disk before each of its tests, so expected names and counts start from
 * nothing.
 */
#include "qiv/gui/base/files/unique.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);

// The buffer holds the longest case: two characters, ten digits, the bracket and the terminator
// make 14.
AnsiStr Numbered(unsigned number) {
  char text[16];
  snprintf(text, sizeof text, " (%u)", number);
  return AnsiStr(text);
}

// Points to a local vector during one call and is then put back to null, so that Record does not
// write to a vector that is gone.
std::vector<std::string>* g_candidates = nullptr;
bool Record(const AnsiStr& candidate, const AnsiStr&, bool, void*) {
  if (g_candidates != nullptr) g_candidates->push_back(candidate.GetStr());
  return true;
}
bool Refuse(const AnsiStr&, const AnsiStr&, bool, void*) { return false; }

class UniqueTest : public ::testing::Test {
 protected:
  void SetUp() override { QivTest::EmptyDirectories({QivTest::Places().disk}); }
};

TEST_F(UniqueTest, NumberedNamesAfterThePlainOne) {
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    AnsiStr result, base("name"), extension("txt");
    // Each call starts again at the plain name: the third finds name.txt and name (1).txt taken
    // before name (2).txt is free.
    ASSERT_TRUE(CreateUniqueEntry(result, true, "D:\\", base, extension, true, AnsiStr(), Numbered, nullptr, nullptr));
    made.push_back(result.GetStr());
  }
  EXPECT_EQ(made, (std::vector<std::string>{"D:\\name.txt", "D:\\name (1).txt", "D:\\name (2).txt"}));
  EXPECT_TRUE(fs::is_regular_file(QivTest::Places().disk + "/name (2).txt"));
  // Directories take the same names beside them.
  AnsiStr result, base("name"), extension("txt");
  ASSERT_TRUE(CreateUniqueEntry(result, false, "D:\\", base, extension, true, AnsiStr(), Numbered, nullptr, nullptr));
  EXPECT_STREQ(result.GetStr(), "D:\\name (3).txt");
  EXPECT_TRUE(fs::is_directory(QivTest::Places().disk + "/name (3).txt"));
}

TEST_F(UniqueTest, MissingDirectoryShortensBaseThenExtensionAndCreatesNothing) {
  struct Case {
    const char* base;
    const char* extension;
    const char* lastBase;
    const char* lastExtension;
    // The first try counts too: abc.txt, ab (1).txt, a (2).txt, a (3).tx and a (4).t make five,
    // after which neither part can lose a character.
    size_t tries;
  } cases[] = {
      {"abc", "txt", "a", "t", 5},
      // Whole UTF-8 characters go, never parts of one.
      {"\xC3\xA4\xC3\xB6", "\xE2\x82\xAC\xE2\x82\xAC", "\xC3\xA4", "\xE2\x82\xAC", 3},
      {"x", "", "x", "", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> candidates;
    g_candidates = &candidates;
    AnsiStr result, base(c.base), extension(c.extension);
    // Clears the last error so that an old value cannot satisfy the check below.
    SetLastError(0);
    EXPECT_FALSE(CreateUniqueEntry(result, true, "D:\\missing\\", base, extension, true, AnsiStr(), Numbered, Record,
                                   nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    g_candidates = nullptr;
    EXPECT_FALSE(result.IsValid());
    EXPECT_STREQ(base.GetStr(), c.lastBase);
    EXPECT_STREQ(extension.GetStr(), c.lastExtension);
    EXPECT_EQ(candidates.size(), c.tries) << c.base;
    EXPECT_FALSE(fs::exists(QivTest::Places().disk + "/missing"));
  }
}

TEST_F(UniqueTest, RefusingValidationCreatesNothing) {
  AnsiStr result, base("kept"), extension("txt");
  EXPECT_FALSE(CreateUniqueEntry(result, true, "D:\\", base, extension, true, AnsiStr(), nullptr, Refuse, nullptr));
  EXPECT_TRUE(fs::is_empty(QivTest::Places().disk));
}

TEST_F(UniqueTest, WithoutCallbackNumbersAreRandomAndEmptyNamesBecomeTmp) {
  AnsiStr result, base, extension;
  // With plainFirst false the first number is 10000, so the suffix is a remainder from 0 to 9999.
  ASSERT_TRUE(CreateUniqueEntry(result, true, "D:\\", base, extension, false, AnsiStr(), nullptr, nullptr, nullptr));
  const std::string name = result.GetStr();
  ASSERT_EQ(name.rfind("D:\\tmp", 0), 0u) << name;
  const std::string digits = name.substr(6);
  EXPECT_FALSE(digits.empty());
  EXPECT_LE(digits.size(), 4u);  // below 10000 on the first numbered try
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
}

TEST_F(UniqueTest, MovesNeverReplace) {
  const std::string disk = QivTest::Places().disk;
  QivTest::WriteHostFile(disk + "/doc.txt", "old");
  QivTest::WriteHostFile(disk + "/source", "new");
  AnsiStr result, base("doc"), extension("txt");
  // doc.txt is taken, so the first rename fails with ERROR_ALREADY_EXISTS and the next candidate
  // gets the number 1.
  ASSERT_TRUE(CreateUniqueEntry(result, true, "D:\\", base, extension, true, "D:\\source", Numbered, nullptr, nullptr));
  EXPECT_STREQ(result.GetStr(), "D:\\doc (1).txt");
  EXPECT_EQ(QivTest::ReadHostFile(disk + "/doc.txt"), "old");
  EXPECT_EQ(QivTest::ReadHostFile(disk + "/doc (1).txt"), "new");
  EXPECT_FALSE(fs::exists(disk + "/source"));
}

// Several processes with several threads each, all creating files of one base at once.
TEST_F(UniqueTest, ConcurrentCreatorsNeverShareAName) {
  const std::string disk = QivTest::Places().disk;
  constexpr int kProcesses = 3, kThreads = 4, kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // One list per thread, so the threads need no lock; the processes share no memory and hand
      // their names over in files.
      std::vector<std::string> names[kThreads];
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &names] {
          for (int i = 0; i < kEach; ++i) {
            AnsiStr result, base("same"), extension("dat");
            if (CreateUniqueEntry(result, true, "D:\\", base, extension, true, AnsiStr(), Numbered, nullptr, nullptr))
              names[t].push_back(result.GetStr());
          }
        });
      for (auto& thread : threads) thread.join();
      std::ofstream out(QivTest::Places().top + "/names" + std::to_string(getpid()));
      for (const auto& list : names)
        for (const auto& name : list) out << name << "\n";
      // _exit runs no destructors, so the buffered names must be written out here.
      out.close();
      // Ends the child without exit handlers and without going on into the parent's checks below.
      _exit(0);
    }
    children.push_back(child);
  }
  // A multiset keeps a name that was handed out twice, which the comparison with a set then shows.
  std::multiset<std::string> all;
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(QivTest::Places().top + "/names" + std::to_string(child));
    for (std::string line; std::getline(in, line);) all.insert(line);
  }
  // 3 * 4 * 15 = 180; a failed creation is not listed, so it shows up here as a shortfall.
  EXPECT_EQ(all.size(), static_cast<size_t>(kProcesses * kThreads * kEach));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(disk)) files += entry.is_regular_file() ? 1 : 0;
  // More files than names would mean that a call made an entry without reporting it.
  EXPECT_EQ(files, all.size());
}

TEST(TempDirectory, IsTheSystemsTemporaryPathUntilReplaced) {
  WCHAR buffer[MAX_PATH + 1];
  ASSERT_GT(GetTempPathW(MAX_PATH + 1, buffer), 0u);
  EXPECT_STREQ(GetTempDirectory().GetStr(), NormalizePath(AnsiStr(buffer), false).GetStr());
  // A copy, not a reference: SetTempDirectory changes the string in place, and the old text is
  // needed to restore it.
  const AnsiStr first = GetTempDirectory();
  EXPECT_EQ(&GetTempDirectory(), &GetTempDirectory());
  SetTempDirectory("D:\\elsewhere\\");
  EXPECT_STREQ(GetTempDirectory().GetStr(), "D:\\elsewhere\\");  // as given
  SetTempDirectory(first);
}

TEST(TempDirectory, FirstUseFromManyThreadsGivesOneValue) {
  std::vector<std::thread> threads;
  std::vector<const AnsiStr*> seen(8);
  // The vector has its full size beforehand and each thread writes its own element, so no lock is
  // needed.
  for (int i = 0; i < 8; ++i) threads.emplace_back([i, &seen] { seen[static_cast<size_t>(i)] = &GetTempDirectory(); });
  for (auto& thread : threads) thread.join();
  for (const AnsiStr* value : seen) EXPECT_EQ(value, seen[0]);
  EXPECT_TRUE(seen[0]->IsValid());
}

}  // namespace
