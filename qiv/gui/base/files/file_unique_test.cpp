// New files under free names, moves under free names and the temporary-file holder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/base/testing/fileholder.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
// The comma expression calls Places() while the globals are initialised, before the tests run. The
// value itself is always true.
const bool g_places = (QivTest::Places(), true);

// The trace handler is a plain function without a context argument, so the lines it collects have
// to live in a global.
std::vector<std::string> g_traced;
bool KeepLine(const char* line) {
  g_traced.emplace_back(line);
  return true;
}

// Each test starts on an emptied disk. Otherwise a file left by an earlier test could hold a
// wished name and force a number onto it.
class FileUniqueTest : public ::testing::Test {
 protected:
  void SetUp() override { QivTest::EmptyDirectories({QivTest::Places().disk}); }
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole path is returned.
  static std::string Tail(const File& file) {
    const std::string path = file.GetName().GetStr();
    return path.substr(path.rfind('\\') + 1);
  }
};

// Every wish is used twice in a row. The first file shows whether the plain name is taken when
// useName allows it; the second must get a number, because the first still exists.
TEST_F(FileUniqueTest, NamesByTheWishOrByANumber) {
  const Directory dir("D:\\made");
  struct Case {
    const char* base;
    const char* extension;
    bool useName;
    const char* pattern;  // of the name, twice in a row
    const char* second;
  } cases[] = {
      {"report", "pdf", true, "report\\.pdf", "report[0-9]{1,4}\\.pdf"},
      {"report", "pdf", false, "report[0-9]{1,4}\\.pdf", "report[0-9]{1,4}\\.pdf"},
      {"", "", true, "tmp", "tmp[0-9]{1,4}"},
      {"", "", false, "tmp[0-9]{1,4}", "tmp[0-9]{1,4}"},
      {"con", "txt", true, "con_\\.txt", "con_[0-9]{1,4}\\.txt"},
      {"con", "txt", false, "con[0-9]{1,4}\\.txt", "con[0-9]{1,4}\\.txt"},
      {" a|b ", " t*t ", true, "a-b\\.t-t", "a-b[0-9]{1,4}\\.t-t"},
  };
  for (const Case& c : cases) {
    // Cases share wishes, such as "report" with "pdf", so files of the case before would spoil the
    // expected first name.
    QivTest::EmptyDirectories({QivTest::Places().disk});
    const File first(FileTypeUnique, dir, c.base, c.extension, c.useName);
    const File second(FileTypeUnique, dir, c.base, c.extension, c.useName);
    ASSERT_TRUE(first.IsValid()) << c.base;
    ASSERT_TRUE(second.IsValid()) << c.base;
    // regex_match has to match the whole name, so extra characters before or after the pattern
    // fail the case.
    EXPECT_TRUE(std::regex_match(Tail(first), std::regex(c.pattern))) << Tail(first);
    EXPECT_TRUE(std::regex_match(Tail(second), std::regex(c.second))) << Tail(second);
    EXPECT_NE(Tail(first), Tail(second));
    EXPECT_TRUE(first.Exists() && second.Exists());
    EXPECT_EQ(first.GetSize(), 0);
  }
}

TEST_F(FileUniqueTest, NameFormsTempDirectoryAndOtherTypes) {
  const Directory dir("D:\\a\\b");
  const File named(FileTypeUnique, dir, AnsiStr("report.pdf"), true);
  EXPECT_STREQ(named.GetName().GetStr(), "D:\\a\\b\\report.pdf");  // the directory made with its parents
  EXPECT_TRUE(fs::is_regular_file(QivTest::Places().disk + "/a/b/report.pdf"));

  const File temp(FileTypeUnique, AnsiStr("scratch.dat"), true);
  ASSERT_TRUE(temp.IsValid());
  EXPECT_EQ(temp.GetDirectory().GetName(), Directory(DirectoryTemporary).GetName());
  EXPECT_EQ(Tail(temp), "scratch.dat");
  EXPECT_TRUE(temp.Remove(false));

  // The directory exists by now, so it is the type check in InitUnique that leaves this file
  // empty. The next line does the same for an invalid directory.
  EXPECT_FALSE(File(static_cast<FileType>(1), dir, "x", "y", true).IsValid());
  EXPECT_FALSE(File(FileTypeUnique, Directory(), "x", "y", true).IsValid());
  // A directory that cannot be made leaves the file empty.
  QivTest::WriteHostFile(QivTest::Places().disk + "/plain", "");
  // "plain" is a regular file, so no directory can be made beneath it.
  EXPECT_FALSE(File(FileTypeUnique, Directory("D:\\plain\\sub"), "x", "y", true).IsValid());
}

// Both forms of MoveUnique are covered: the first takes a directory and a name, the second reads
// its wish from the target.
TEST_F(FileUniqueTest, MoveUniqueOntoAFreeAndATakenName) {
  const std::string disk = QivTest::Places().disk;
  QivTest::WriteHostFile(disk + "/one", "1");
  QivTest::WriteHostFile(disk + "/two", "2");
  fs::create_directories(disk + "/to");
  File result;
  ASSERT_TRUE(File("D:\\one").MoveUnique(result, Directory("D:\\to"), "doc.txt", nullptr, nullptr, nullptr));
  EXPECT_STREQ(result.GetName().GetStr(), "D:\\to\\doc.txt");
  EXPECT_EQ(QivTest::ReadHostFile(disk + "/to/doc.txt"), "1");
  EXPECT_FALSE(fs::exists(disk + "/one"));

  File target("D:\\to\\doc.txt");
  // The move before left doc.txt in place, so this one has to settle for a numbered name, and
  // target must come back holding that name instead of the wish.
  ASSERT_TRUE(File("D:\\two").MoveUnique(target, nullptr, nullptr, nullptr));
  EXPECT_TRUE(std::regex_match(Tail(target), std::regex("doc[0-9]{1,4}\\.txt"))) << Tail(target);
  EXPECT_EQ(QivTest::ReadHostFile(disk + "/to/doc.txt"), "1");  // never replaced
  EXPECT_EQ(QivTest::ReadHostFile(disk + "/to/" + Tail(target)), "2");

  // A device name is made safe in the first form.
  QivTest::WriteHostFile(disk + "/three", "3");
  ASSERT_TRUE(File("D:\\three").MoveUnique(result, Directory("D:\\to"), "aux.log", nullptr, nullptr, nullptr));
  EXPECT_STREQ(result.GetName().GetStr(), "D:\\to\\aux_.log");
  // Result still holds aux_.log from the move above. That it is invalid afterwards shows that it
  // is cleared even when the directory is refused at once.
  EXPECT_FALSE(File("D:\\to\\aux_.log").MoveUnique(result, Directory(), "x", nullptr, nullptr, nullptr));
  EXPECT_FALSE(result.IsValid());
}

unsigned g_tries = 0;
// Returning true accepts every candidate name, so the count tells how many names were tried.
bool Count(const AnsiStr&, const AnsiStr&, bool, void*) {
  ++g_tries;
  return true;
}

// A sharing violation on the source would meet any other name just the same, so one try is
// expected, with the error left for the caller.
TEST_F(FileUniqueTest, MoveUniqueOfASourceInUseFailsWithoutRetrying) {
  const std::string disk = QivTest::Places().disk;
  QivTest::WriteHostFile(disk + "/busy", "b");
  fs::create_directories(disk + "/to");
  QivTest::FileHolder holder(u"D:\\busy");
  ASSERT_TRUE(holder.Held());
  File result;
  g_tries = 0;
  EXPECT_FALSE(File("D:\\busy").MoveUnique(result, Directory("D:\\to"), "busy", nullptr, Count, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(g_tries, 1u);
  EXPECT_FALSE(result.IsValid());
  EXPECT_TRUE(fs::exists(disk + "/busy"));
  // The failed move must not leave an entry under the name it tried.
  EXPECT_TRUE(fs::is_empty(disk + "/to"));
}

TEST_F(FileUniqueTest, CleanupOfAFileHeldByAnotherProcess) {
  const std::string disk = QivTest::Places().disk;
  QivTest::WriteHostFile(disk + "/held.tmp", "h");
  TempFile temp(File("D:\\held.tmp"));
  {
    QivTest::FileHolder holder(u"D:\\held.tmp");
    ASSERT_TRUE(holder.Held());
    g_traced.clear();
    QivGuiTrace::TraceSetStrHandler(KeepLine);
    // Zeroed first, so the code read below can only have been set during Cleanup().
    SetLastError(0);
    EXPECT_FALSE(temp.Cleanup());
    // Read before the handler is reset and before any expectation runs, since either could change
    // the last error.
    const DWORD error = GetLastError();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(temp.IsValid());
    bool found = false;
    for (const std::string& line : g_traced) found |= line.find("Could not remove temporary file D:\\held.tmp") != std::string::npos;
    EXPECT_TRUE(found) << (g_traced.empty() ? "(no trace line)" : g_traced.front());
    EXPECT_TRUE(temp.Cleanup());  // empty now
  }
  // The other holder has let go by now, yet the file stays: the failed Cleanup() forgot the path,
  // and the second one had nothing to remove.
  EXPECT_TRUE(fs::exists(disk + "/held.tmp"));

  // The holder removes what it holds when it goes.
  {
    // The disk has no gone.tmp yet and useName is true, so the plain name is what the check after
    // the block looks for.
    TempFile gone(File(FileTypeUnique, Directory("D:\\"), "gone", "tmp", true));
    ASSERT_TRUE(gone.Exists());
  }
  EXPECT_FALSE(fs::exists(disk + "/gone.tmp"));
}

}  // namespace
