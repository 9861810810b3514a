#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/hostpath.h"
#include "plat/path.h"
#include "plat/windows.h"
#include "platform/testing/mountspace.h"
#include "platform/testing/spawnself.h"

namespace {

namespace fs = std::filesystem;

// The drive table is read once, so this process's settings are made before any path call. A child
// started with QIVPLAT_TEST_PATH_CHILD=default runs with no settings at all.
struct Setup {
  // The mkdtemp directory; the other three paths lie below it, so removing it at exit clears
  // everything.
  std::string top;
  std::string d, share, runtime;
};

// Builds the setup on first use and hands out the same object afterwards. The object is allocated
// and not freed, so the exit handler can still read its top directory whatever order statics are
// destroyed in.
const Setup& S() {
  static const Setup* setup = [] {
    auto* s = new Setup;
    char pattern[] = "/tmp/plat_path_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    s->top = pattern;
    s->d = s->top + "/d";
    s->share = s->top + "/share";
    // Only named here, not created: TempPathIsPrivate later finds a tmp directory below it with
    // mode 0700, which the layer has to have made.
    s->runtime = s->top + "/runtime";
    fs::create_directories(s->d + "/sub/deeper");
    fs::create_directories(s->share);
    setenv("QIVPLAT_RUNTIME", s->runtime.c_str(), 1);
    if (const char* child = std::getenv("QIVPLAT_TEST_PATH_CHILD"); child && std::string(child) == "default") {
      // Unset rather than left alone, because the child inherits the parent's environment and
      // would otherwise see the parent's drives.
      unsetenv("QIVPLAT_DRIVES");
      unsetenv("QIVPLAT_SHARES");
    } else {
      // Commas separate drives and semicolons separate a drive's options. The directory of e: is
      // deliberately never created, F: lies inside D:, and Z: points at a share name that has to
      // be looked up in the second table. The entries Q, R, S and T are malformed on purpose;
      // DriveTable expects them to be dropped without harming their neighbours.
      const std::string drives = "D=" + s->d + ";type=removable;label=DATA;serial=1234abcd,e=" + s->top +
                                 "/missing;type=cdrom,F=" + s->d + "/sub;fs=FAT32,Z=\\\\srv\\shr," +
                                 "Q=relative/dir,R=/x;type=floppy,S=;label=x,T=/x;serial=123456789";
      setenv("QIVPLAT_DRIVES", drives.c_str(), 1);
      // Spelled in a different case from the Z: entry, so reaching Z: already depends on share
      // names being compared without case.
      setenv("QIVPLAT_SHARES", ("\\\\SRV\\Shr=" + s->share).c_str(), 1);
    }
    // Every process that runs the setup, the child included, has its own tree and removes it here.
    // The handler calls S() only at exit, when the static is initialized, so it does not re-enter
    // this initializer.
    std::atexit([] { fs::remove_all(S().top); });
    return s;
  }();
  return *setup;
}
// Forces the setup to run during static initialization, before main starts any test. Without it
// the first path call could read the drive table before the variables are set.
const bool g_setup = (S(), true);

// Widens byte by byte, which is right for ASCII text only; a UTF-8 sequence would come out as
// several wrong units.
std::u16string W(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Folds failures into the returned text, so one table can list good results and errors side by
// side: a failure with code 53 reads as "<error 53>". A result of 1024 or more is the size needed,
// not a length, and the buffer must not be read then.
std::u16string FullPath(const std::u16string& path) {
  WCHAR buffer[1024];
  const DWORD n = GetFullPathNameW(path.c_str(), 1024, buffer, nullptr);
  return n == 0 || n >= 1024 ? u"<error " + W(std::to_string(GetLastError())) + u">" : std::u16string(buffer, n);
}

std::u16string CurrentDirectory() {
  WCHAR buffer[1024];
  const DWORD n = GetCurrentDirectoryW(1024, buffer);
  return n == 0 || n >= 1024 ? u"<error>" : std::u16string(buffer, n);
}

// Adds no drive letter. Callers put "C:" in front, which works because C: is the host root:
// "/tmp/a" becomes "\tmp\a" and then "C:\tmp\a".
std::u16string Backslashed(const std::string& host) {
  std::u16string text = W(host);
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  return text;
}

// The temporary stream is closed at the end of the statement, so the file is complete on disk when
// the caller goes on. An existing file is truncated.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// Each test starts on D:\ with fresh per-drive directories of its own making.
class PathTest : public ::testing::Test {
 protected:
  // Resets D: only. The directory remembered for another drive carries over from earlier tests in
  // the same process, so a test that relies on one sets it itself.
  void SetUp() override { ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\")); }
  // Leaves the process outside the tree that is removed at exit.
  void TearDown() override { ASSERT_EQ(chdir("/"), 0); }
};

TEST_F(PathTest, FullPathForms) {
  // The last of these three calls decides what plain relative paths resolve against. The middle
  // one pins the directory of C: to its root, so that C:x gives C:\x whatever an earlier test left
  // there.
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\sub"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\sub"));
  // Resolution works on text alone, so none of these names has to exist. Parent steps stop at the
  // root, which for a network path is the share: \\srv\shr\..\..\y stays \\srv\shr\y. A trailing
  // separator survives, and \\?\d: means the root of the drive while plain D: means its current
  // directory.
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"D:\\a\\.\\b\\..\\c", u"D:\\a\\c"},
      {u"d:/a//b/", u"D:\\a\\b\\"},
      {u"D:\\..\\..\\x", u"D:\\x"},
      {u"D:", u"D:\\sub"},
      {u"D:x", u"D:\\sub\\x"},
      {u"C:x", u"C:\\x"},
      {u"x\\y", u"D:\\sub\\x\\y"},
      {u"..\\..\\y", u"D:\\y"},
      {u"\\root", u"D:\\root"},
      {u"\\\\?\\D:\\a\\..\\b", u"D:\\b"},
      {u"\\\\?\\d:", u"D:\\"},
      {u"\\\\.\\D:\\a", u"D:\\a"},
      {u"\\\\?\\UNC\\srv\\shr\\x", u"\\\\srv\\shr\\x"},
      {u"\\\\srv\\shr\\..\\..\\y", u"\\\\srv\\shr\\y"},
      {u"//srv/shr/a/", u"\\\\srv\\shr\\a\\"},
      {u"\\\\srv", u"<error 53>"},
      {u"\\\\", u"<error 123>"},
      {u"1:\\x", u"<error 123>"},
      {u"\\\\?\\relative", u"<error 123>"},
      {u"\\\\.\\nodevice", u"<error 2>"},
      {u"", u"<error 123>"},
  };
  for (const Case& c : cases) {
    // Narrows unit by unit, which is enough for these ASCII inputs.
    SCOPED_TRACE(std::string(c.in, c.in + std::char_traits<char16_t>::length(c.in)));
    EXPECT_EQ(FullPath(c.in), c.out);
  }
}

TEST_F(PathTest, FullPathBufferAndFilePart) {
  WCHAR small[4];
  EXPECT_EQ(GetFullPathNameW(u"D:\\abc", 4, small, nullptr), 7u);  // size needed with the terminator
  WCHAR buffer[32];
  LPWSTR part = nullptr;
  EXPECT_EQ(GetFullPathNameW(u"D:\\dir\\name.txt", 32, buffer, &part), 15u);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(std::u16string(part), u"name.txt");
  // The pointer still holds the file part of the call before, so the null check shows that a path
  // ending in a separator clears it rather than leaving it untouched.
  EXPECT_EQ(GetFullPathNameW(u"D:\\dir\\", 32, buffer, &part), 7u);
  EXPECT_EQ(part, nullptr);
  char narrow[32];
  LPSTR narrowPart = nullptr;
  EXPECT_EQ(GetFullPathNameA("d:/x/y", 32, narrow, &narrowPart), 6u);
  EXPECT_STREQ(narrow, "D:\\x\\y");
  EXPECT_STREQ(narrowPart, "y");
}

// Host directories come back as the drive with the longest matching directory; F: lies inside D:.
TEST_F(PathTest, HostDirectoriesMapBack) {
  // The sub directory matches both D: and F:, and the longer match wins. The share directory comes
  // back as Z: rather than as a network path, and the top directory, which no other drive covers,
  // falls to C:.
  struct Case {
    std::string host;
    std::u16string windows;
  } cases[] = {
      {S().d, u"D:\\"},
      {S().d + "/sub", u"F:\\"},
      {S().d + "/sub/deeper", u"F:\\deeper"},
      {S().share, u"Z:\\"},
      {"/", u"C:\\"},
      {S().top, u"C:" + Backslashed(S().top)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Moves the host's directory behind the layer's back, so the answer has to come from the
    // mapping and not from a remembered Windows path.
    ASSERT_EQ(chdir(c.host.c_str()), 0);
    EXPECT_EQ(CurrentDirectory(), c.windows);
  }
}

TEST_F(PathTest, TheHostPathOfAProgramsArgument) {
  // The files do not have to exist. In F:\x\..\y.odt the missing x is folded away before the
  // mapping, and relative.txt resolves against D:\, where the fixture put the process.
  struct Case {
    std::string windows;
    std::string host;  // empty: no mapping
  } cases[] = {
      {"D:\\sub\\a b.odt", S().d + "/sub/a b.odt"},
      {"F:\\x\\..\\y.odt", S().d + "/sub/y.odt"},
      {"C:\\tmp\\z.odt", "/tmp/z.odt"},
      {"\\\\srv\\shr\\f.txt", S().share + "/f.txt"},
      {"relative.txt", S().d + "/relative.txt"},
      {"Y:\\nothing", ""},
      {"D:\\bad\\na\"me", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows);
    char buffer[1024];
    const DWORD n = GetHostPathA(c.windows.c_str(), buffer, sizeof buffer);
    if (c.host.empty()) {
      EXPECT_EQ(n, 0u);
      EXPECT_NE(GetLastError(), 0u);
    } else {
      ASSERT_GT(n, 0u);
      EXPECT_EQ(std::string(buffer, n), c.host);
      // Too small a buffer: the size needed, nothing written.
      char small[4] = "abc";
      // The size needed counts the terminator, unlike the length returned on success.
      EXPECT_EQ(GetHostPathA(c.windows.c_str(), small, sizeof small), c.host.size() + 1);
      EXPECT_STREQ(small, "abc");
    }
  }
}

TEST_F(PathTest, CurrentDirectoryKeepsTheDriveItWasSetThrough) {
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\sub"));
  // This host directory is also F:\, the longer match. D:\sub comes back because the text it was
  // set with still describes where the process is.
  EXPECT_EQ(CurrentDirectory(), u"D:\\sub");
  char host[4096];
  ASSERT_NE(getcwd(host, sizeof host), nullptr);
  EXPECT_EQ(std::string(host), S().d + "/sub");
  // Someone else moving the host's directory wins over the remembered text.
  ASSERT_EQ(chdir(S().d.c_str()), 0);
  EXPECT_EQ(CurrentDirectory(), u"D:\\");
}

TEST_F(PathTest, EachDriveKeepsItsCurrentDirectory) {
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\sub\\deeper"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\tmp"));
  EXPECT_EQ(CurrentDirectory(), u"C:\\tmp");
  // D: is no longer the current drive here, yet a drive-relative path still resolves against the
  // directory last set on it.
  EXPECT_EQ(FullPath(u"D:file"), u"D:\\sub\\deeper\\file");
  EXPECT_EQ(FullPath(u"E:file"), u"E:\\file");  // a drive never visited: its root
  // Without a backslash this returns to the drive's remembered directory, not to its root.
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:"));
  EXPECT_EQ(CurrentDirectory(), u"D:\\sub\\deeper");
  EXPECT_EQ(FullPath(u"C:x"), u"C:\\tmp\\x");
}

TEST_F(PathTest, SetCurrentDirectoryFailures) {
  Touch(S().d + "/plainfile");
  // A missing last component gives the file error and a missing one before it the path error. An
  // unknown drive letter counts as a missing path, while an unknown share gives the network error.
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {
      {u"D:\\nothing", ERROR_FILE_NOT_FOUND},  {u"D:\\nothing\\deeper", ERROR_PATH_NOT_FOUND},
      {u"D:\\plainfile", ERROR_DIRECTORY},      {u"Y:\\", ERROR_PATH_NOT_FOUND},
      {u"\\\\other\\shr\\", ERROR_BAD_NETPATH}, {u"D:\\a|b", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Cleared so that the code checked below comes from this row's call and not from the row
    // before.
    SetLastError(0);
    EXPECT_FALSE(SetCurrentDirectoryW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // None of the failed calls may have moved the process off the directory the fixture set.
  EXPECT_EQ(CurrentDirectory(), u"D:\\");
}

TEST_F(PathTest, SharesThroughTheTable) {
  Touch(S().share + "/f.txt");
  // Server and share names ignore case; the names below them do not.
  EXPECT_EQ(GetFileAttributesW(u"\\\\srv\\SHR\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u"\\\\?\\UNC\\Srv\\shr\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  // Takes both tables: Z: names the share, and the share table gives the host directory.
  EXPECT_EQ(GetFileAttributesW(u"Z:\\f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u"\\\\srv\\shr\\F.TXT"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(u"\\\\srv\\other\\f.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  // A share root can be the current directory without a drive letter, and a path that starts with
  // one backslash then hangs below the share.
  ASSERT_TRUE(SetCurrentDirectoryW(u"\\\\srv\\shr\\"));
  EXPECT_EQ(CurrentDirectory(), u"\\\\srv\\shr\\");
  EXPECT_EQ(FullPath(u"\\x"), u"\\\\srv\\shr\\x");
}

TEST_F(PathTest, CreateFileGoesThroughTheMapping) {
  SetLastError(0);
  EXPECT_EQ(CreateFileW(u"\\\\nosrv\\shr\\f", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  // The name is refused by the mapping, so the error is about its form and not about a missing
  // file.
  EXPECT_EQ(CreateFileW(u"D:\\a?b", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

// The loader takes Windows path forms through the same mapping.
TEST_F(PathTest, LoadLibraryByWindowsPath) {
  Dl_info info{};
  // Finds the library file that holds the layer itself. It is already loaded, so loading it again
  // by its Windows path has to give the handle known by its name.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&GetFullPathNameW), &info), 0);
  // The loader may report a relative name or a link; prefixing C: needs an absolute host path.
  const std::string host = fs::canonical(info.dli_fname).string();
  const HMODULE module = LoadLibraryW((u"C:" + Backslashed(host)).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module, GetModuleHandleA("qivplat"));
  // Balances the LoadLibraryW above; GetModuleHandleA adds no reference of its own.
  FreeLibrary(module);
  // The loader reports an unmapped share as a missing module, where the file calls answer
  // ERROR_BAD_NETPATH.
  EXPECT_EQ(LoadLibraryW(u"\\\\nosrv\\shr\\x.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(PathTest, NamesTheMappingRefuses) {
  // A high surrogate followed by an ordinary letter has no UTF-8 form, so it cannot become a host
  // name. It gets its own error, distinct from that for forbidden characters.
  const char16_t lone[] = {u'D', u':', u'\\', 0xD800, u'x', 0};
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {
      {u"D:\\a*b", ERROR_INVALID_NAME},   {u"D:\\a<b", ERROR_INVALID_NAME}, {u"D:\\x\\a:b", ERROR_INVALID_NAME},
      {u"D:\\a\x01", ERROR_INVALID_NAME}, {lone, ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(GetFileAttributesW(c.path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A paired surrogate is a character like any other.
  const std::string name = S().d + "/\xF0\x9F\x98\x80";
  Touch(name);
  const char16_t paired[] = {u'D', u':', u'\\', 0xD83D, 0xDE00, 0};
  EXPECT_EQ(GetFileAttributesW(paired), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PathTest, DriveTable) {
  // C (default), D, E, F, Z; Q (relative directory), R (unknown type), S (no target) and T (serial
  // too long) were skipped.
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4) | (1u << 5) | (1u << 25));
  WCHAR buffer[64];
  const DWORD n = GetLogicalDriveStringsW(64, buffer);
  // Five roots of four units each make 20, counting each root's own null but not the closing one.
  // The explicit length is needed because the text contains nulls.
  EXPECT_EQ(std::u16string(buffer, n), std::u16string(u"C:\\\0D:\\\0E:\\\0F:\\\0Z:\\\0", 20));
  // A buffer that is too small gets the size needed, the 20 units plus the closing null.
  EXPECT_EQ(GetLogicalDriveStringsW(5, buffer), 21u);
  // The type comes from the table entry; F: names none and counts as fixed, Z: is remote because
  // its target is a share. A folder below a root is no root. A null root means the current
  // directory's drive, D: here.
  struct Case {
    const char16_t* root;
    UINT type;
  } cases[] = {
      {u"C:\\", DRIVE_FIXED},          {u"d:\\", DRIVE_REMOVABLE},       {u"D:", DRIVE_REMOVABLE},
      {u"E:\\", DRIVE_CDROM},          {u"F:\\", DRIVE_FIXED},           {u"Z:\\", DRIVE_REMOTE},
      {u"\\\\srv\\shr\\", DRIVE_REMOTE}, {u"\\\\x\\y\\", DRIVE_NO_ROOT_DIR}, {u"Q:\\", DRIVE_NO_ROOT_DIR},
      {u"D:\\sub\\", DRIVE_NO_ROOT_DIR}, {u"\\\\?\\D:\\", DRIVE_REMOVABLE}, {nullptr, DRIVE_REMOVABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(GetDriveTypeW(c.root), c.type);
  }
}

TEST_F(PathTest, VolumeInformation) {
  WCHAR label[MAX_PATH + 1], fsName[MAX_PATH + 1];
  DWORD serial = 0, maxComponent = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"D:\\", label, MAX_PATH + 1, &serial, &maxComponent, &flags, fsName,
                                    MAX_PATH + 1));
  EXPECT_EQ(std::u16string(label), u"DATA");
  // The serial in the drive table is read as hexadecimal digits.
  EXPECT_EQ(serial, 0x1234ABCDu);
  struct statvfs vfs{};
  ASSERT_EQ(statvfs(S().d.c_str(), &vfs), 0);
  EXPECT_EQ(maxComponent, vfs.f_namemax);
  EXPECT_NE(flags & FILE_CASE_SENSITIVE_SEARCH, 0u);
  // D: sets no file system name, so it depends on where /tmp lies and can only be checked for
  // being present.
  EXPECT_NE(std::u16string(fsName), u"");
  // F: names its file system; C: has no label.
  ASSERT_TRUE(GetVolumeInformationW(u"F:\\", label, MAX_PATH + 1, nullptr, nullptr, nullptr, fsName, MAX_PATH + 1));
  EXPECT_EQ(std::u16string(fsName), u"FAT32");
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(std::u16string(label), u"");
  ASSERT_TRUE(GetVolumeInformationW(u"\\\\srv\\shr\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));

  // The root has to end in a backslash here, although GetDriveTypeW accepts a bare D:. E: is in
  // the table but its directory is missing, which reads as a drive that is not ready.
  struct Case {
    const char16_t* root;
    DWORD error;
  } failures[] = {
      {u"D:", ERROR_INVALID_NAME},      {u"D:\\sub\\", ERROR_INVALID_NAME},       {u"E:\\", ERROR_NOT_READY},
      {u"Y:\\", ERROR_PATH_NOT_FOUND},  {u"\\\\srv\\none\\", ERROR_BAD_NETPATH},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(GetVolumeInformationW(c.root, label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The label DATA needs five units with its terminator.
  WCHAR tiny[3];
  EXPECT_FALSE(GetVolumeInformationW(u"D:\\", tiny, 3, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
}

// Uses the same error text as FullPath. The call reports only success or failure, so a buffer that
// is too small shows up as an error and not as a size.
std::u16string VolumePath(const char16_t* path) {
  WCHAR buffer[1024];
  if (!GetVolumePathNameW(path, buffer, 1024)) return u"<error " + W(std::to_string(GetLastError())) + u">";
  return buffer;
}

// A tmpfs mounted in a mount namespace of the test's own: the volume of what lies in it is its mount
// point, named through whichever drive holds it; a mount above a drive's directory is the drive.
TEST_F(PathTest, VolumePathIsTheDeepestMountBelowTheDrive) {
  const std::string mounted = S().d + "/sub/mounted";
  fs::create_directories(mounted);
  // Has to come before the mount, or the tmpfs would appear in the namespace the process shares
  // with others. Both helpers return an empty string on success and an explanation otherwise.
  ASSERT_EQ(QivTest::EnterOwnMountSpace(), "");
  ASSERT_EQ(QivTest::MountTmpfs(mounted), "");
  // Created after mounting, since the mount hides whatever the directory held before.
  fs::create_directories(mounted + "/inner");
  // Missing components do not matter: the deepest existing mount above the path decides. Names are
  // compared whole, so mountedx does not count as lying inside mounted. Through F: the same mount
  // is named F:\mounted\.
  struct Case {
    const char16_t* path;
    const char16_t* volume;
  } cases[] = {
      {u"D:\\sub\\mounted\\inner\\file.txt", u"D:\\sub\\mounted\\"},
      {u"D:\\sub\\mounted", u"D:\\sub\\mounted\\"},
      {u"d:/sub/mounted/missing/deeper", u"D:\\sub\\mounted\\"},
      {u"F:\\mounted\\inner", u"F:\\mounted\\"},
      {u"D:\\sub\\deeper", u"D:\\"},
      {u"D:\\sub\\mountedx", u"D:\\"},
      {u"D:\\", u"D:\\"},
      {u"F:\\", u"F:\\"},
      {u"\\\\srv\\shr\\folder", u"\\\\srv\\shr\\"},
      {u"sub\\mounted\\inner", u"D:\\sub\\mounted\\"},  // relative to D:\, the current directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    EXPECT_EQ(VolumePath(c.path), c.volume);
  }
  WCHAR small[16];  // "D:\sub\mounted\" needs 16 with its terminator
  EXPECT_TRUE(GetVolumePathNameW(u"D:\\sub\\mounted\\inner", small, 16));
  EXPECT_FALSE(GetVolumePathNameW(u"D:\\sub\\mounted\\inner", small, 15));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  EXPECT_FALSE(GetVolumePathNameW(u"Y:\\x", small, 16));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(umount(mounted.c_str()), 0);
  // With the mount gone inner no longer exists either, yet the call succeeds and falls back to the
  // drive's root.
  EXPECT_EQ(VolumePath(u"D:\\sub\\mounted\\inner"), u"D:\\");
}

TEST_F(PathTest, FreeSpaceOfARealDirectory) {
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\sub", &available, &total, &free));
  struct statvfs vfs{};
  ASSERT_EQ(statvfs((S().d + "/sub").c_str(), &vfs), 0);
  // statvfs counts blocks in units of f_frsize, so that is the factor for a size in bytes.
  EXPECT_EQ(total.QuadPart, static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize);
  // Other programs write meanwhile: the free counts agree within a margin.
  const auto near = [](ULONGLONG a, ULONGLONG b) { return (a > b ? a - b : b - a) < (256ull << 20); };
  EXPECT_TRUE(near(available.QuadPart, static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize));
  EXPECT_TRUE(near(free.QuadPart, static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize));
  // Space reserved for the superuser counts as free but not as available to the caller.
  EXPECT_GE(free.QuadPart, available.QuadPart);
  // A null directory means the current one, and outputs the caller does not want may be null.
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr));
  EXPECT_FALSE(GetDiskFreeSpaceExW(u"D:\\nothing\\deeper", &available, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathTest, TempPathIsPrivate) {
  WCHAR buffer[1024];
  DWORD n = GetTempPathW(1024, buffer);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, 1024u);
  const std::u16string expected = u"C:" + Backslashed(S().runtime + "/tmp/");
  EXPECT_EQ(std::u16string(buffer, n), expected);
  struct stat st{};
  const std::string host = S().runtime + "/tmp";
  // The setup did not create this directory, so its presence shows that the call made it.
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A loosened directory is narrowed again; a link in its place is refused.
  ASSERT_EQ(chmod(host.c_str(), 0777), 0);
  ASSERT_GT(GetTempPathW(1024, buffer), 0u);
  ASSERT_EQ(stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Moved aside rather than deleted, so that the end of the test can restore it for later callers.
  fs::rename(host, host + ".real");
  // The link leads to a usable directory, so the refusal below comes from its being a link and not
  // from a broken target.
  fs::create_directory_symlink(S().d, host);
  EXPECT_EQ(GetTempPathW(1024, buffer), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Removes the link and not the directory it points to. It has to go first, because a directory
  // cannot be renamed onto a link.
  fs::remove(host);
  fs::rename(host + ".real", host);
}

TEST_F(PathTest, TempFileNames) {
  fs::create_directories(S().d + "/t");
  WCHAR name[MAX_PATH];
  // The prefix is cut to its first three characters. Number 0 asks the call to choose a number and
  // create the file, which reserves the name.
  const UINT number = GetTempFileNameW(u"D:\\t", u"abcdef", 0, name);
  ASSERT_NE(number, 0u);
  char hex[8];
  snprintf(hex, sizeof hex, "%X", number);
  EXPECT_EQ(std::u16string(name), u"D:\\t\\abc" + W(hex) + u".tmp");
  EXPECT_TRUE(fs::exists(S().d + "/t/abc" + hex + ".tmp"));
  // A second call picks another name, since the first one now exists.
  WCHAR second[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(u"D:\\t\\", u"abc", 0, second), 0u);
  EXPECT_NE(std::u16string(second), std::u16string(name));
  // A given number only builds the name.
  EXPECT_EQ(GetTempFileNameW(u"D:\\t", u"x", 0x1234, name), 0x1234u);
  // Only the low 16 bits reach the name, while the whole number is returned: 0x51234 gives
  // x1234.tmp.
  EXPECT_EQ(GetTempFileNameW(u"D:\\t", u"x", 0x51234, name), 0x51234u);
  EXPECT_EQ(std::u16string(name), u"D:\\t\\x1234.tmp");
  EXPECT_FALSE(fs::exists(S().d + "/t/x1234.tmp"));
  EXPECT_EQ(GetTempFileNameW(u"D:\\no\\such", u"x", 0, name), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// A test's free space answers for its directory and what lies below it, the deepest hook counting,
// while the rest of the volume keeps the file system's own.
TEST_F(PathTest, FreeSpaceATestGaveADirectory) {
  fs::create_directories(S().d + "/low/deeper/deepest");
  fs::create_symlink(S().d + "/low", S().d + "/link");
  ULARGE_INTEGER realTotal{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\", nullptr, &realTotal, nullptr));
  // Set through the link but checked below on the directory it leads to, so a hook belongs to the
  // real directory and not to the spelling of its path.
  ASSERT_TRUE(QivPlat::SetTestFreeSpace((S().d + "/link").c_str(), 268435456ull));
  ASSERT_TRUE(QivPlat::SetTestFreeSpace((S().d + "/low/deeper/deepest").c_str(), 5ull));
  struct Case {
    const char16_t* directory;
    ULONGLONG free;  // 0: the file system's own
  } cases[] = {
      {u"D:\\low", 268435456ull},
      {u"D:\\low\\deeper", 268435456ull},
      {u"D:\\link\\deeper", 268435456ull},
      {u"D:\\low\\deeper\\deepest", 5ull},
      {u"D:\\", 0},
      {u"D:\\sub", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.directory, c.directory + std::char_traits<char16_t>::length(c.directory)));
    ULARGE_INTEGER available{}, total{}, free{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(c.directory, &available, &total, &free));
    // A hook below the volume's size changes the free counts only.
    EXPECT_EQ(total.QuadPart, realTotal.QuadPart);
    if (c.free != 0) {
      EXPECT_EQ(available.QuadPart, c.free);
      EXPECT_EQ(free.QuadPart, c.free);
    } else {
      // The real free space moves while the test runs, so it can only be checked for not being one
      // of the hooked values.
      EXPECT_NE(available.QuadPart, 268435456ull);
      EXPECT_NE(available.QuadPart, 5ull);
    }
  }
  // More than the volume holds: the total grows with it.
  ASSERT_TRUE(QivPlat::SetTestFreeSpace((S().d + "/low").c_str(), realTotal.QuadPart + 1));
  ULARGE_INTEGER available{}, total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\low", &available, &total, nullptr));
  EXPECT_EQ(available.QuadPart, realTotal.QuadPart + 1);
  EXPECT_EQ(total.QuadPart, realTotal.QuadPart + 1);
  // Clears this directory's hook alone; the one on deepest still answers 5.
  QivPlat::ClearTestFreeSpace((S().d + "/low").c_str());
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\low\\deeper\\deepest", &available, nullptr, nullptr));
  EXPECT_EQ(available.QuadPart, 5ull);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\low", &available, nullptr, nullptr));
  EXPECT_NE(available.QuadPart, realTotal.QuadPart + 1);
  // A null path clears every hook. Left in place, they would go on answering for these directories
  // in the same process.
  QivPlat::ClearTestFreeSpace(nullptr);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"D:\\low\\deeper\\deepest", &available, nullptr, nullptr));
  EXPECT_NE(available.QuadPart, 5ull);
  EXPECT_FALSE(QivPlat::SetTestFreeSpace((S().d + "/none/deeper").c_str(), 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  fs::remove(S().d + "/link");
  fs::remove_all(S().d + "/low");
}

// A system folder keeps its other attributes; only a folder can become one.
TEST_F(PathTest, MakingASystemFolder) {
  fs::create_directories(S().d + "/custom");
  ASSERT_TRUE(SetFileAttributesW(u"D:\\custom", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(PathMakeSystemFolderW(u"D:\\custom"));
  EXPECT_EQ(GetFileAttributesW(u"D:\\custom"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Repeating the call on a folder that already has the attribute succeeds and changes nothing.
  ASSERT_TRUE(PathMakeSystemFolderW(u"D:\\custom"));
  EXPECT_EQ(GetFileAttributesW(u"D:\\custom"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // Kept beside the folder, where another process of the layer reads it.
  char stored[64];
  EXPECT_GT(getxattr((S().d + "/custom").c_str(), "user.qivplat.attributes", stored, sizeof stored), 0);
  Touch(S().d + "/custom/desktop.ini");
  struct Case {
    const char16_t* path;
    DWORD error;
  } failures[] = {
      {u"D:\\custom\\desktop.ini", ERROR_DIRECTORY},
      {u"D:\\none", ERROR_FILE_NOT_FOUND},
      {u"D:\\none\\deeper", ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(PathMakeSystemFolderW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // The refused call must not have left the system attribute on the plain file.
  EXPECT_EQ(GetFileAttributesW(u"D:\\custom\\desktop.ini"), FILE_ATTRIBUTE_NORMAL);
  fs::remove_all(S().d + "/custom");
}

TEST_F(PathTest, AttributesAndDeletion) {
  const std::string file = S().d + "/attr.txt";
  Touch(file);
  // Fixes the mode, so the umask of whoever runs the test does not decide the attributes read
  // next.
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(GetFileAttributesW(u"D:\\attr.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesW(u"D:\\sub"), FILE_ATTRIBUTE_DIRECTORY);
  ASSERT_TRUE(SetFileAttributesW(u"D:\\attr.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // Read-only clears the write bits for owner, group and others, turning 0644 into 0444.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  // Hidden has no mode bit: it is kept beside the file.
  EXPECT_EQ(GetFileAttributesW(u"D:\\attr.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  // Windows refuses to delete a read-only file.
  EXPECT_FALSE(DeleteFileW(u"D:\\attr.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Setting the normal attribute drops both flags, which brings the write bits back and makes the
  // deletion below possible.
  ASSERT_TRUE(SetFileAttributesW(u"D:\\attr.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(DeleteFileW(u"D:\\attr.txt"));
  EXPECT_FALSE(fs::exists(file));

  // A directory is refused with access denied and not reported as missing.
  struct Case {
    const char16_t* path;
    DWORD error;
  } failures[] = {
      {u"D:\\attr.txt", ERROR_FILE_NOT_FOUND},
      {u"D:\\none\\attr.txt", ERROR_PATH_NOT_FOUND},
      {u"D:\\sub", ERROR_ACCESS_DENIED},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(DeleteFileW(c.path));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetFileAttributesW(u"D:\\none\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(PathTest, LongAndShortNamesAreThePathItself) {
  WCHAR buffer[64];
  EXPECT_EQ(GetLongPathNameW(u"D:\\sub\\deeper", buffer, 64), 13u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\sub\\deeper");
  // A relative path stays relative: the call does not expand it to a full one.
  EXPECT_EQ(GetShortPathNameW(u"sub", buffer, 64), 3u);
  EXPECT_EQ(std::u16string(buffer), u"sub");
  // The path has 13 characters, so the size needed is 14 with the terminator.
  EXPECT_EQ(GetShortPathNameW(u"D:\\sub\\deeper", buffer, 5), 14u);
  EXPECT_EQ(GetLongPathNameW(u"D:\\missing", buffer, 64), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PathTest, AShortAliasIsAnsweredByTheNameCallsAndTakenByTheFileCalls) {
  // The alias holds for the whole process until it is cleared with nulls, as done near the end of
  // this test.
  QivPlat::SetShortPathAlias(u"D:\\sub", u"D:\\SUB~1");
  WCHAR buffer[64];
  // SUB~1 is two characters longer than sub, hence 15 where the long form has 13.
  EXPECT_EQ(GetShortPathNameW(u"D:\\sub\\deeper", buffer, 64), 15u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\SUB~1\\deeper");
  // The short name is matched without regard to case, and the answer uses the spelling given for
  // the long form.
  EXPECT_EQ(GetLongPathNameW(u"d:\\sub~1\\deeper", buffer, 64), 13u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\sub\\deeper");
  // The file calls take the short form for the long one; a name that merely begins alike is not it.
  EXPECT_NE(GetFileAttributesW(u"D:\\SUB~1\\deeper"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetShortPathNameW(u"D:\\subway", buffer, 64), 0u);
  EXPECT_EQ(GetFileAttributesW(u"D:\\SUB~10"), INVALID_FILE_ATTRIBUTES);
  QivPlat::SetShortPathAlias(nullptr, nullptr);
  EXPECT_EQ(GetFileAttributesW(u"D:\\SUB~1\\deeper"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetShortPathNameW(u"D:\\sub\\deeper", buffer, 64), 13u);
  EXPECT_EQ(std::u16string(buffer), u"D:\\sub\\deeper");
}

TEST_F(PathTest, NetworkConnections) {
  WCHAR remote[32];
  DWORD length = 32;
  EXPECT_EQ(WNetGetConnectionW(u"Z:", remote, &length), static_cast<DWORD>(NO_ERROR));
  // The spelling comes from the Z: entry of the drive table, not from the differently cased share
  // table.
  EXPECT_EQ(std::u16string(remote), u"\\\\srv\\shr");
  length = 4;
  EXPECT_EQ(WNetGetConnectionW(u"z:", remote, &length), static_cast<DWORD>(ERROR_MORE_DATA));
  // The length is both input and output: the name has 9 characters and needs 10 with its
  // terminator. It is set again before the next call because this one overwrote it.
  EXPECT_EQ(length, 10u);
  length = 32;
  // A local drive and an unknown one both count as not connected, while text that is more than a
  // drive letter and colon is not a device name at all.
  EXPECT_EQ(WNetGetConnectionW(u"D:", remote, &length), static_cast<DWORD>(ERROR_NOT_CONNECTED));
  EXPECT_EQ(WNetGetConnectionW(u"Y:", remote, &length), static_cast<DWORD>(ERROR_NOT_CONNECTED));
  EXPECT_EQ(WNetGetConnectionW(u"D:\\x", remote, &length), static_cast<DWORD>(ERROR_BAD_DEVICE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DEVICE));
}

// Covers two separate settings, the thread's mode and the process's mode. Each is put back to what
// it was, so the other tests run unaffected.
TEST(ErrorMode, SetReturnsTheOldMode) {
  DWORD old = 99;
  ASSERT_TRUE(SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old));
  EXPECT_EQ(old, 0u);
  EXPECT_EQ(GetThreadErrorMode(), SEM_FAILCRITICALERRORS);
  ASSERT_TRUE(SetThreadErrorMode(0, &old));
  EXPECT_EQ(old, SEM_FAILCRITICALERRORS);
  // This flag is refused for a thread, and a null pointer for the old mode is allowed.
  EXPECT_FALSE(SetThreadErrorMode(SEM_NOALIGNMENTFAULTEXCEPT, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  const UINT first = SetErrorMode(SEM_NOGPFAULTERRORBOX);
  // Restores the first mode and, through the return value, shows that the call before took effect.
  EXPECT_EQ(SetErrorMode(first), SEM_NOGPFAULTERRORBOX);
  EXPECT_EQ(GetErrorMode(), first);
}

// Runs in a child without settings: only C: exists, and no share is known.
TEST(PathDefaultChild, OnlyDriveC) {
  // In the parent the drives are configured and the expectations below would not hold, so an
  // ordinary run skips this test.
  if (std::getenv("QIVPLAT_TEST_PATH_CHILD") == nullptr) GTEST_SKIP() << "runs as a child";
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetFileAttributesW(u"\\\\srv\\shr\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
  // The child has a tree of its own, but no drive is mapped to it, so the directory comes back
  // under C:.
  ASSERT_EQ(chdir(S().d.c_str()), 0);
  EXPECT_EQ(CurrentDirectory(), u"C:" + Backslashed(S().d));
  EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(PathDefault, WithoutSettings) {
  // The name has to match the suite and test above, and the variable is what switches the child's
  // setup to no settings.
  const pid_t pid = plattest::SpawnSelf("PathDefaultChild.OnlyDriveC", {"QIVPLAT_TEST_PATH_CHILD=default"});
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a child killed by a signal from one that ended with a failing status, which the next
  // check covers.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
