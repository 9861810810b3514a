// Opening beneath a directory: names that climb out, symbolic links on the way or at the end, and
// what is made when the name is sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/windows.h"
#include "platform/testing/hostfiles.h"

namespace {

class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qivplat_beneath_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
    std::filesystem::create_directories(top_ + "/target");
    std::filesystem::create_directories(top_ + "/outside");
    const std::u16string path = Wide(top_ + "/target");
    directory_ = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(directory_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(directory_);
    std::error_code ignored;
    std::filesystem::remove_all(top_, ignored);
  }
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  HANDLE Create(const std::string& name, DWORD disposition = CREATE_ALWAYS) {
    const std::u16string wide = Wide(name);
    return CreateFileBeneathW(directory_, wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, disposition, 0);
  }
  bool MakeDirectory(const std::string& name) {
    const std::u16string wide = Wide(name);
    return CreateDirectoryBeneathW(directory_, wide.c_str()) != FALSE;
  }
  bool OutsideIsEmpty() const { return std::filesystem::is_empty(top_ + "/outside"); }

  std::string top_;
  HANDLE directory_ = INVALID_HANDLE_VALUE;
};

TEST_F(BeneathTest, SoundNamesAreCreatedBelowTheDirectory) {
  ASSERT_TRUE(MakeDirectory("a\\b/c"));
  ASSERT_TRUE(MakeDirectory("a/b"));  // existing directories are fine
  HANDLE file = Create("a\\b\\c\\f.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "data", 4, &written, nullptr));
  // Nobody else may write while it is open without sharing.
  const std::u16string path = Wide(top_ + "/target/a/b/c/f.txt");
  HANDLE other = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(QivTest::ReadHostFile(top_ + "/target/a/b/c/f.txt"), "data");
  // CREATE_ALWAYS empties it, CREATE_NEW refuses it.
  file = Create("a/b/c/f.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(file);
  EXPECT_EQ(QivTest::ReadHostFile(top_ + "/target/a/b/c/f.txt"), "");
  EXPECT_EQ(Create("a/b/c/f.txt", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // A file in the way of a directory.
  EXPECT_FALSE(MakeDirectory("a/b/c/f.txt/d"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(BeneathTest, NamesThatLeaveTheDirectoryOrPassALinkAreRefused) {
  std::filesystem::create_directory_symlink(top_ + "/outside", top_ + "/target/link");
  std::filesystem::create_symlink(top_ + "/outside/victim", top_ + "/target/last");
  const char* names[] = {"../x", "..\\x", "a/../../x", "/x", "\\x", "C:x", "link/x", "link\\sub\\x", "last", "./x", ""};
  for (const char* name : names) {
    EXPECT_EQ(Create(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
    EXPECT_FALSE(MakeDirectory(name)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
  }
  EXPECT_TRUE(OutsideIsEmpty());
  EXPECT_FALSE(std::filesystem::exists(top_ + "/x"));
  // A handle that is no directory is refused as such.
  EXPECT_EQ(CreateFileBeneathW(nullptr, u"x", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
