#include "qiv/gui/base/files/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/windows.h"
#include "qiv/gui/base/files/device.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/path.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
const bool g_places = (QivTest::Places(), true);

std::string Disk(const std::string& below) { return QivTest::Places().disk + below; }

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { QivTest::EmptyDirectories({QivTest::Places().disk}); }
};

TEST_F(DirectoryTest, CreateByItsArguments) {
  fs::create_directories(Disk("/a"));
  EXPECT_TRUE(Directory("D:\\a\\b\\c").Create(true, true));
  EXPECT_TRUE(fs::is_directory(Disk("/a/b/c")));
  struct Case {
    const char* path;
    bool withParents, mustBeNew, result;
    DWORD error;  // checked on failure
  } cases[] = {
      {"D:\\a\\b\\c", true, true, true, 0},
      {"D:\\a\\b\\c", false, false, true, 0},
      {"D:\\a\\b\\c", false, true, false, ERROR_ALREADY_EXISTS},
      {"D:\\none\\x", false, false, false, ERROR_PATH_NOT_FOUND},
      {"D:\\none\\x", false, true, false, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(Directory(c.path).Create(c.withParents, c.mustBeNew), c.result) << c.path << c.withParents << c.mustBeNew;
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(Disk("/none")));
  // A file in the way is not a directory.
  QivTest::WriteHostFile(Disk("/plain"), "x");
  EXPECT_FALSE(Directory("D:\\plain").Create(true, false));
}

TEST_F(DirectoryTest, RemoveByItsArguments) {
  fs::create_directories(Disk("/full/sub"));
  SetLastError(0);
  EXPECT_FALSE(Directory("D:\\full").Remove(false, false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_TRUE(Directory("D:\\missing").Remove(true, false));
  SetLastError(0);
  EXPECT_FALSE(Directory("D:\\missing").Remove(false, false));
  EXPECT_NE(GetLastError(), 0u);
}

TEST_F(DirectoryTest, ForcedRecursiveRemoveTakesReadOnlyEntriesAndLeavesLinkTargets) {
  fs::create_directories(Disk("/tree/ro/deeper"));
  fs::create_directories(Disk("/outside/kept"));
  QivTest::WriteHostFile(Disk("/outside/kept/file"), "stays");
  QivTest::WriteHostFile(Disk("/tree/a.txt"), "a");
  QivTest::WriteHostFile(Disk("/tree/ro/deeper/b.txt"), "b");
  QivTest::WriteHostFile(Disk("/tree/.hidden"), "h");
  ASSERT_EQ(symlink(Disk("/outside").c_str(), Disk("/tree/link").c_str()), 0);
  ASSERT_EQ(symlink(Disk("/outside/kept/file").c_str(), Disk("/tree/filelink").c_str()), 0);
  ASSERT_EQ(chmod(Disk("/tree/a.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Disk("/tree/ro/deeper/b.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Disk("/tree/ro/deeper").c_str(), 0555), 0);
  ASSERT_EQ(chmod(Disk("/tree/ro").c_str(), 0555), 0);
  ASSERT_EQ(chmod(Disk("/tree").c_str(), 0555), 0);
  EXPECT_TRUE(Directory("D:\\tree").Remove(true, true)) << GetLastError();
  EXPECT_FALSE(fs::exists(fs::symlink_status(Disk("/tree"))));
  EXPECT_EQ(QivTest::ReadHostFile(Disk("/outside/kept/file")), "stays");
}

TEST_F(DirectoryTest, RecursiveRemoveThatCannotTakeTheDirectoryReportsWhy) {
  // Every child goes, the read-only directory itself stays (not forced): its own error, not 0.
  fs::create_directories(Disk("/stays/child"));
  QivTest::WriteHostFile(Disk("/stays/file"), "x");
  ASSERT_EQ(chmod(Disk("/stays").c_str(), 0555), 0);
  SetLastError(0);
  EXPECT_FALSE(Directory("D:\\stays").Remove(false, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(fs::is_empty(Disk("/stays")));
}

TEST_F(DirectoryTest, MoveCopyAndChange) {
  fs::create_directories(Disk("/from/in"));
  fs::create_directories(Disk("/taken"));
  QivTest::WriteHostFile(Disk("/taken/x"), "x");
  SetLastError(0);
  EXPECT_FALSE(Directory("D:\\from").Move(Directory("D:\\taken"), true));
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_TRUE(Directory("D:\\from").Move(Directory("D:\\to"), true));
  EXPECT_TRUE(fs::is_directory(Disk("/to/in")));
  SetLastError(0);
  EXPECT_FALSE(Directory("D:\\to").Copy(Directory("D:\\copy"), false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_FALSE(fs::exists(Disk("/copy")));
  WCHAR before[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
  EXPECT_TRUE(Directory("D:\\to").Change());
  EXPECT_STREQ(Directory(DirectoryCurrent).GetName().GetStr(), "D:\\to");
  SetCurrentDirectoryW(before);
}

TEST_F(DirectoryTest, AppendAndReduce) {
  Directory d("D:\\a");
  EXPECT_TRUE(d.Append("b"));
  EXPECT_STREQ(d.GetName().GetStr(), "D:\\a\\b");
  EXPECT_FALSE(d.Append(""));
  EXPECT_STREQ(d.GetName().GetStr(), "D:\\a\\b");
  EXPECT_TRUE(d.Reduce());
  EXPECT_TRUE(d.Reduce());
  EXPECT_STREQ(d.GetName().GetStr(), "D:\\");
  EXPECT_FALSE(d.Reduce());
  Directory empty;
  EXPECT_FALSE(empty.Append("x"));
}

TEST_F(DirectoryTest, UniqueSubdirectoriesAndFiles) {
  Directory parent("D:\\u");
  Directory con(parent);
  ASSERT_TRUE(con.AppendUnique("con", "", true));
  EXPECT_STREQ(con.GetName().GetStr(), "D:\\u\\con_");
  Directory again(parent);
  ASSERT_TRUE(again.AppendUnique("con", true));
  const std::string second = again.GetName().GetStr();
  EXPECT_EQ(second.rfind("D:\\u\\con_", 0), 0u);
  EXPECT_NE(second, "D:\\u\\con_");
  EXPECT_TRUE(fs::is_directory(Disk("/u/con_")));

  Directory made;
  ASSERT_TRUE(parent.CreateUnique(made, "sub", nullptr, nullptr, nullptr));
  EXPECT_STREQ(made.GetName().GetStr(), "D:\\u\\sub");
  File file;
  ASSERT_TRUE(parent.CreateUnique(file, "report.txt", nullptr, nullptr, nullptr));
  EXPECT_STREQ(file.GetName().GetStr(), "D:\\u\\report.txt");
  File second_file;
  ASSERT_TRUE(parent.CreateUnique(second_file, "report.txt", nullptr, nullptr, nullptr));
  EXPECT_NE(std::string(second_file.GetName().GetStr()), "D:\\u\\report.txt");
  EXPECT_TRUE(fs::is_regular_file(Disk("/u/report.txt")));

  // Moving a directory beside a taken name.
  fs::create_directories(Disk("/target/sub"));
  Directory result;
  ASSERT_TRUE(made.MoveUnique(result, Directory("D:\\target"), "sub", nullptr, nullptr, nullptr));
  EXPECT_NE(std::string(result.GetName().GetStr()), "D:\\target\\sub");
  EXPECT_TRUE(result.Exists());
  EXPECT_FALSE(made.Exists());
  Directory wanted("D:\\target\\sub");
  ASSERT_TRUE(result.MoveUnique(wanted, nullptr, nullptr, nullptr));
  EXPECT_TRUE(wanted.Exists());
  EXPECT_FALSE(result.Exists());
}

TEST_F(DirectoryTest, Locations) {
  const auto& places = QivTest::Places();
  EXPECT_FALSE(Directory(static_cast<DirectoryType>(28)).IsValid());
  EXPECT_FALSE(Directory(static_cast<DirectoryType>(-1)).IsValid());
  EXPECT_STREQ(Directory(DirectoryTemporary).GetName().GetStr(), GetTempDirectory().GetStr());
  const std::string home = "C:" + places.home;
  auto windows = [](std::string host) {
    for (char& c : host)
      if (c == '/') c = '\\';
    return host;
  };
  EXPECT_STREQ(Directory(DirectoryUserProfile).GetName().GetStr(), windows(home).c_str());
  EXPECT_STREQ(Directory(DirectoryAllUsersProfile).GetName().GetStr(), windows("C:" + places.common).c_str());
  EXPECT_STREQ(Directory(DirectoryDesktop).GetName().GetStr(), windows(home + "/Desktop").c_str());
  EXPECT_STREQ(Directory(DirectoryAppData).GetName().GetStr(), windows(home + "/.config").c_str());
  EXPECT_STREQ(Directory(DirectoryCommonDocuments).GetName().GetStr(), windows("C:" + places.common + "/Documents").c_str());
  EXPECT_STREQ(Directory(DirectoryWindows).GetName().GetStr(), windows("C:" + places.common + "/Windows").c_str());
  EXPECT_STREQ(Directory(DirectorySystem).GetName().GetStr(),
               windows("C:" + places.common + "/Windows/System32").c_str());
  AnsiStr program = GetModulePath(nullptr);
  ASSERT_TRUE(ReducePath(program));
  EXPECT_STREQ(Directory(DirectoryProgram).GetName().GetStr(), program.GetStr());
  // The downloads folder is made when it is missing.
  EXPECT_STREQ(Directory(DirectoryDownloads).GetName().GetStr(), windows(home + "/Downloads").c_str());
  EXPECT_TRUE(fs::is_directory(places.home + "/Downloads"));
  // Every shell folder has a place, and none is made by asking.
  for (int type = DirectoryDesktop; type <= DirectoryProgramFilesCommonX86; ++type) {
    if (type == DirectoryAllUsersProfile) continue;
    EXPECT_TRUE(Directory(static_cast<DirectoryType>(type)).IsValid()) << type;
  }
  EXPECT_FALSE(fs::exists(places.home + "/Desktop"));
}

// Where the downloads folder cannot be had (a file stands in its place), the temporary directory is
// the place, and the file is left alone.
TEST_F(DirectoryTest, DownloadsFallBackToTheTemporaryDirectory) {
  const std::string downloads = QivTest::Places().home + "/Downloads";
  std::error_code ignored;
  fs::remove_all(downloads, ignored);
  QivTest::WriteHostFile(downloads, "not a folder");
  const Directory place(DirectoryDownloads);
  EXPECT_STREQ(place.GetName().GetStr(), GetTempDirectory().GetStr());
  EXPECT_TRUE(place.Exists());
  EXPECT_TRUE(fs::is_regular_file(downloads));
  fs::remove(downloads, ignored);
}

TEST_F(DirectoryTest, DeviceConstructors) {
  Device d("D:");
  EXPECT_STREQ(Directory(d, true).GetName().GetStr(), "D:\\");
  EXPECT_STREQ(Directory(d, "x\\y", true).GetName().GetStr(), "D:\\x\\y");
  EXPECT_FALSE(Directory(Device(), true).IsValid());
  EXPECT_FALSE(Directory(d, "", true).IsValid());
}

TEST_F(DirectoryTest, AccessByTryingAndByAttributes) {
  fs::create_directories(Disk("/open"));
  fs::create_directories(Disk("/locked"));
  ASSERT_EQ(chmod(Disk("/locked").c_str(), 0555), 0);
  EXPECT_EQ(Directory("D:\\open").GetAccess(0, false), 7u);
  EXPECT_TRUE(fs::is_empty(Disk("/open")));
  EXPECT_EQ(Directory("D:\\open").GetAccess(0, true), 7u);
  EXPECT_EQ(Directory("D:\\locked").GetAccess(0, true), 5u);
  EXPECT_TRUE(Directory("D:\\locked").IsReadable());
  EXPECT_FALSE(Directory("D:\\locked").IsWritable());
  EXPECT_EQ(Directory("D:\\missing").GetAccess(0, true), 0u);
  EXPECT_EQ(Directory("Q:\\nothing").GetAccess(0, false), 0u);
  EXPECT_TRUE(Directory("D:\\open").IsSearchable());
  EXPECT_FALSE(Directory("D:\\missing").IsSearchable());
  // The error mode is back as it was.
  EXPECT_EQ(GetThreadErrorMode(), 0u);
  ASSERT_EQ(chmod(Disk("/locked").c_str(), 0755), 0);
}

TEST_F(DirectoryTest, AttributesOfTheDirectory) {
  fs::create_directories(Disk("/attr"));
  Directory d("D:\\attr");
  EXPECT_TRUE(d.Exists());
  EXPECT_FALSE(d.IsHidden());
  EXPECT_TRUE(d.SetHidden(true));
  EXPECT_TRUE(d.IsHidden());
  EXPECT_TRUE(d.SetAccess(FileRead));
  EXPECT_EQ(d.GetAccess(0, true), 5u);
  EXPECT_TRUE(d.SetAccess(FileRead | FileWrite));
  EXPECT_EQ(d.GetAccess(0, true), 7u);
}

}  // namespace
