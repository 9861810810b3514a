// Opening beneath a directory: names that climb out, symbolic links on the way or at the end, and
// what is made when the name is sound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "plat/fileremove.h"
#include "plat/windows.h"
#include "platform/testing/hostfiles.h"

namespace {

// Exercises the calls that create, query and remove entries by a name relative to an open
// directory handle, against real files in a fresh temporary tree. Each test gets a "target"
// directory, opened as directory_, and a sibling "outside" that no call should reach. Names go in
// through the handle, while the results are checked by whole host paths under top_. The removal
// fixture further down derives from this one and works on the same layout. An error code has to be
// read right after the call that failed, before another call replaces it.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the real name over the X's, so this must be a writable array, and it holds
    // the path only after the call.
    char pattern[] = "/tmp/qivplat_beneath_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    top_ = pattern;
    std::filesystem::create_directories(top_ + "/target");
    std::filesystem::create_directories(top_ + "/outside");
    const std::u16string path = Wide(top_ + "/target");
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS. Full sharing keeps this handle from
    // standing in the way of what the tests do below it.
    directory_ = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(directory_, INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    CloseHandle(directory_);
    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing out of the fixture.
    std::filesystem::remove_all(top_, ignored);
  }
  // Widens byte by byte, which is right for ASCII only; the names used here are all ASCII.
  static std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
  // Share mode 0 shuts out other opens while the handle lives. The sharing check and the held-file
  // removal test both depend on it.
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
  // Both separators count in one name, and missing parents are made: in the empty target this
  // makes a, a/b and a/b/c.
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
  // The handle shares nothing, so it has to be closed before the same file is created again below.
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(QivTest::ReadHostFile(top_ + "/target/a/b/c/f.txt"), "data");
  // CREATE_ALWAYS empties it, CREATE_NEW refuses it.
  file = Create("a/b/c/f.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // CREATE_ALWAYS succeeds on an existing file and reports through the last error that it was
  // there, so this is read before CloseHandle.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(file);
  EXPECT_EQ(QivTest::ReadHostFile(top_ + "/target/a/b/c/f.txt"), "");
  EXPECT_EQ(Create("a/b/c/f.txt", CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // A file in the way of a directory.
  EXPECT_FALSE(MakeDirectory("a/b/c/f.txt/d"));
  // The file stands in the middle of the name, yet the error is that of an existing entry, not of
  // a missing path.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST_F(BeneathTest, NamesThatLeaveTheDirectoryOrPassALinkAreRefused) {
  std::filesystem::create_directory_symlink(top_ + "/outside", top_ + "/target/link");
  // The link's target does not exist: a create that followed it would make outside/victim, which
  // the emptiness check would show.
  std::filesystem::create_symlink(top_ + "/outside/victim", top_ + "/target/last");
  // Covers climbing with either separator, rooted and drive names, and links in the middle or at
  // the end. "./x" is refused too, although it would stay beneath. No "a" exists here, so
  // "a/../../x" must fail for its form and not for a missing path.
  const char* names[] = {"../x", "..\\x", "a/../../x", "/x", "\\x", "C:x", "link/x", "link\\sub\\x", "last", "./x", ""};
  for (const char* name : names) {
    EXPECT_EQ(Create(name), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
    EXPECT_FALSE(MakeDirectory(name)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
  }
  EXPECT_TRUE(OutsideIsEmpty());
  // "../x" taken from target would land at top_/x, beside outside, where the check above cannot
  // see it.
  EXPECT_FALSE(std::filesystem::exists(top_ + "/x"));
  // A handle that is no directory is refused as such.
  EXPECT_EQ(CreateFileBeneathW(nullptr, u"x", GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(BeneathTest, AttributesBeneathAreThoseOfTheWholePathAndLinksOnTheWayAreRefused) {
  ASSERT_TRUE(MakeDirectory("a\\b"));
  HANDLE file = Create("a\\f.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  file = Create("plain.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  file = Create("hidden.txt");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  const std::u16string hidden = Wide(top_ + "/target/hidden.txt");
  ASSERT_TRUE(SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  std::filesystem::create_directory_symlink(top_ + "/outside", top_ + "/target/dirlink");
  // Nothing exists at this target, so attributes reported for deadlink can only be the link's own.
  std::filesystem::create_symlink(top_ + "/outside/none", top_ + "/target/deadlink");

  // Each one as GetFileAttributesW gives it by its whole path, the links' own attributes included.
  const char* present[] = {"plain.txt", "hidden.txt", "a", "a\\b", "a/f.txt", "dirlink", "deadlink"};
  for (const char* name : present) {
    // Only the whole path is turned to '/': "a\\b" is looked up as "a/b" there, while the call
    // beneath gets its backslash.
    std::string slashed = name;
    for (char& c : slashed)
      if (c == '\\') c = '/';
    const std::u16string whole = Wide(top_ + "/target/" + slashed);
    const DWORD expected = GetFileAttributesW(whole.c_str());
    // Without this, two failed lookups would compare equal and pass.
    ASSERT_NE(expected, INVALID_FILE_ATTRIBUTES) << name;
    const std::u16string wide = Wide(name);
    EXPECT_EQ(GetFileAttributesBeneathW(directory_, wide.c_str()), expected) << name;
  }
  // Fixed values catch the case where both calls are wrong in the same way, which the loop cannot
  // notice.
  EXPECT_EQ(GetFileAttributesBeneathW(directory_, u"hidden.txt"),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesBeneathW(directory_, u"dirlink"),
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

  struct Refusal {
    const char16_t* name;
    DWORD error;
  };
  // A missing last part gives ERROR_FILE_NOT_FOUND, a missing part on the way
  // ERROR_PATH_NOT_FOUND. "../target/plain.txt" is refused although it leads back to an existing
  // file, and dirlink, answered above as a last part, is refused as a part on the way.
  const Refusal refusals[] = {
      {u"gone.txt", ERROR_FILE_NOT_FOUND}, {u"none\\x", ERROR_PATH_NOT_FOUND}, {u"../target/plain.txt", ERROR_INVALID_NAME},
      {u"dirlink\\x", ERROR_INVALID_NAME}, {u"/plain.txt", ERROR_INVALID_NAME},  {u"C:plain.txt", ERROR_INVALID_NAME},
      {u"", ERROR_INVALID_NAME},
  };
  for (const Refusal& refusal : refusals) {
    const std::string shown(refusal.name, refusal.name + std::char_traits<char16_t>::length(refusal.name));
    EXPECT_EQ(GetFileAttributesBeneathW(directory_, refusal.name), INVALID_FILE_ATTRIBUTES) << shown;
    EXPECT_EQ(GetLastError(), refusal.error) << shown;
  }
  // An entry removed after it was seen is gone at once; a handle that is no directory is refused.
  std::filesystem::remove(top_ + "/target/plain.txt");
  EXPECT_EQ(GetFileAttributesBeneathW(directory_, u"plain.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesBeneathW(nullptr, u"plain.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace

namespace {

// Adds removal to the inherited tree and handle; each test still starts with a fresh tree.
class RemoveBeneath : public BeneathTest {
 protected:
  bool Remove(const std::string& name, bool tree) {
    const std::u16string wide = Wide(name);
    return RemoveBeneathW(directory_, wide.c_str(), tree ? TRUE : FALSE) != FALSE;
  }
};

TEST_F(RemoveBeneath, ATreeGoesWithItsReadOnlyEntriesWhileLinksInsideAreRemovedNotFollowed) {
  ASSERT_TRUE(MakeDirectory("drop/sub/deeper"));
  QivTest::WriteHostFile(top_ + "/target/drop/sub/deeper/f.txt", "f");
  QivTest::WriteHostFile(top_ + "/target/drop/ro.txt", "r");
  // A file without write permission must not stop the removal of its tree.
  chmod((top_ + "/target/drop/ro.txt").c_str(), 0444);
  QivTest::WriteHostFile(top_ + "/outside/kept.txt", "kept");
  // One link to a directory and one to a file, at different depths: following either would reach
  // outside/kept.txt.
  ASSERT_EQ(symlink((top_ + "/outside").c_str(), (top_ + "/target/drop/sub/away").c_str()), 0);
  ASSERT_EQ(symlink((top_ + "/outside/kept.txt").c_str(), (top_ + "/target/drop/file-away").c_str()), 0);
  // A directory without tree must be empty.
  EXPECT_FALSE(Remove("drop", false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  ASSERT_TRUE(Remove("drop", true));
  EXPECT_FALSE(std::filesystem::exists(top_ + "/target/drop"));
  EXPECT_EQ(QivTest::ReadHostFile(top_ + "/outside/kept.txt"), "kept");
  // A file, and an entry that is gone.
  QivTest::WriteHostFile(top_ + "/target/one.txt", "1");
  EXPECT_TRUE(Remove("one.txt", false));
  EXPECT_FALSE(Remove("one.txt", false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(RemoveBeneath, NamesThatLeaveTheDirectoryOrEndOrPassInALinkAreRefused) {
  QivTest::WriteHostFile(top_ + "/outside/kept.txt", "kept");
  ASSERT_EQ(symlink((top_ + "/outside").c_str(), (top_ + "/target/link").c_str()), 0);
  // Asks for whole trees, so a name let through would do the most damage: ".." is top_ itself. A
  // link named directly is refused, unlike the links met inside a tree, which are removed as
  // entries.
  for (const char* name : {"..", "../outside", "a/../../outside", "/tmp", "link", "link/kept.txt", "C:x"}) {
    EXPECT_FALSE(Remove(name, true)) << name;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME)) << name;
  }
  EXPECT_EQ(QivTest::ReadHostFile(top_ + "/outside/kept.txt"), "kept");
  // The refusal must leave the link itself in place as well.
  EXPECT_TRUE(std::filesystem::is_symlink(top_ + "/target/link"));
}

TEST_F(RemoveBeneath, AFileWhoseHolderDeniesDeletionStopsTheRemoval) {
  ASSERT_TRUE(MakeDirectory("drop"));
  // Opened without FILE_SHARE_DELETE, this handle denies deletion for as long as it is open.
  HANDLE held = Create("drop/held.txt");
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Remove("drop", true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(Remove("drop/held.txt", false));
  // Neither the tree removal nor the direct one may have unlinked the held file before failing.
  EXPECT_TRUE(std::filesystem::exists(top_ + "/target/drop/held.txt"));
  CloseHandle(held);
  // The same call that failed above now succeeds, which shows that the open handle alone was
  // stopping it.
  EXPECT_TRUE(Remove("drop", true));
}

}  // namespace
