/*
 * Exercises File, Directory and their base DirectoryEntry on a platform layer whose drives are
 * temporary host directories. S() creates these directories once, before main, and publishes them
 * in environment variables, which both the layer and a respawned child process read. The FileOps
 * tests start from emptied directories; they act through drive paths and check or prepare the
 * result through host paths, so an error in one view shows in the other. The FilePaths tests work
 * on names alone. Rare conditions such as a failing search, a full disk or waiting between retries
 * come from the layer's test switches and its manual clock.
 */
#include "qiv/gui/base/files/file.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/filefault.h"
#include "plat/windows.h"
#include "qiv/gui/base/memory/blob.h"
#include "qiv/gui/base/files/device.h"
#include "qiv/gui/base/files/direntry.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/files/integrity_internal.h"
#include "platform/testing/hostfiles.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;

// D: lies on the work disk, T: on a tmpfs; Z: is the share \\srv\shr, whose directory is D:'s. A
// child process of this program finds the same directories through the environment.
struct Setup {
  // The disk directory lies inside top, beside the runtime and home paths; shm is a separate tree
  // on another file system, so both top and shm have to be removed at the end.
  std::string top, disk, shm;
};

// Builds the directories on the first call and returns the same object afterwards. The object is
// never deleted, so it is still valid when the exit handler asks for it.
const Setup& S() {
  static const Setup* setup = [] {
    auto* s = new Setup;
    // In a child process the parent's variables are already set. This branch returns before the
    // exit handler is registered, so a child that ends does not delete the directories its parent
    // is still using.
    if (const char* top = std::getenv("QIV_TEST_FILE_TOP")) {
      s->top = top;
      s->disk = s->top + "/disk";
      s->shm = std::getenv("QIV_TEST_FILE_SHM");
      return s;
    }
    char top[] = "/tmp/base_file_XXXXXX";
    char shm[] = "/dev/shm/base_file_XXXXXX";
    // mkdtemp writes the final name over the X characters, hence the writable arrays. Without the
    // directories no test could run, so the program stops here.
    if (mkdtemp(top) == nullptr || mkdtemp(shm) == nullptr) std::abort();
    s->top = top;
    s->disk = s->top + "/disk";
    s->shm = shm;
    fs::create_directories(s->disk);
    setenv("QIV_TEST_FILE_TOP", top, 1);
    setenv("QIV_TEST_FILE_SHM", shm, 1);
    // D and T name host directories, but Z names the share \\srv\shr, which the next variable
    // leads to the disk directory. So D: and Z: reach the same files, while only Z: counts as
    // connected to the share.
    setenv("QIVPLAT_DRIVES", ("D=" + s->disk + ",T=" + s->shm + ",Z=\\\\srv\\shr").c_str(), 1);
    setenv("QIVPLAT_SHARES", ("\\\\srv\\shr=" + s->disk).c_str(), 1);
    setenv("QIVPLAT_RUNTIME", (s->top + "/runtime").c_str(), 1);
    setenv("QIVPLAT_HOME", (s->top + "/home").c_str(), 1);
    // The lambda captures nothing, because atexit takes a plain function, and so it gets the paths
    // from S(). The error code overloads keep a failed removal from throwing during exit.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(S().top, ignored);
      fs::remove_all(S().shm, ignored);
    });
    return s;
  }();
  return *setup;
}
// Runs S() during static initialisation, so the variables are set before main and before a test
// uses a drive.
const bool g_setup = (S(), true);

std::string Text(const AnsiStr& text) { return text.GetStr(); }
void Write(const std::string& host, const std::string& content) { QivTest::WriteHostFile(host, content); }
std::string Read(const std::string& host) { return QivTest::ReadHostFile(host); }

class FileOps : public ::testing::Test {
 protected:
  // Clears both drives, so a file left by one test, even one that stopped at a failed assertion,
  // cannot affect the next.
  void SetUp() override { QivTest::EmptyDirectories({S().disk, S().shm}); }
};

TEST(FilePaths, ConstructorsNormalise) {
  const Directory dir("D:\\data\\sub");
  struct Case {
    File file;
    const char* path;
  } cases[] = {
      {File("d:/data//x.txt"), "D:\\data\\x.txt"},
      {File("C:\\dir\\"), ""},
      {File("C:\\dir\\."), ""},
      {File(""), ""},
      {File(dir, "..\\x.txt"), "D:\\data\\x.txt"},  // the unchecked form lets the program climb
      {File(dir, "a\\b.txt"), "D:\\data\\sub\\a\\b.txt"},
      {File(Directory(), "x.txt"), ""},
      {File(dir, ""), ""},
      // The checked form takes one valid name only.
      {File(dir, "x.txt", OutsideName), "D:\\data\\sub\\x.txt"},
      {File(dir, "..\\x.txt", OutsideName), ""},
      {File(dir, "a/b.txt", OutsideName), ""},
      {File(dir, "..", OutsideName), ""},
      {File(dir, "a:b", OutsideName), ""},
      {File(dir, "", OutsideName), ""},
      {File(Directory(), "x.txt", OutsideName), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.file.GetName()), c.path);
  // Unlike a file, a directory may be given with a closing separator, which is dropped. The climb
  // to D:\data by .. again works only without OutsideName.
  struct DirCase {
    Directory directory;
    const char* path;
  } dirs[] = {
      {Directory("C:\\dir\\"), "C:\\dir"},
      {Directory(dir, "a\\b"), "D:\\data\\sub\\a\\b"},
      {Directory(dir, ".."), "D:\\data"},
      {Directory(Directory("C:\\"), "x"), "C:\\x"},
      {Directory(dir, "a\\b", OutsideName), ""},
      {Directory(dir, "..", OutsideName), ""},
      {Directory(dir, "new", OutsideName), "D:\\data\\sub\\new"},
  };
  for (const DirCase& c : dirs) EXPECT_EQ(Text(c.directory.GetName()), c.path);
  // The root already ends in a separator and gets no second one; an empty directory stays empty
  // instead of becoming a lone separator, which would name a root.
  EXPECT_EQ(Text(Directory::GetSlashedPath(Directory("C:\\"))), "C:\\");
  EXPECT_EQ(Text(Directory::GetSlashedPath(dir)), "D:\\data\\sub\\");
  EXPECT_EQ(Text(Directory::GetSlashedPath(Directory())), "");
}

TEST(FilePaths, NameParts) {
  const File file("C:\\a\\report.tar.gz");
  EXPECT_EQ(Text(file.GetTail()), "report.tar.gz");
  // The last dot divides the name, so the basename keeps the inner one: report.tar and gz.
  EXPECT_EQ(Text(file.GetBasename()), "report.tar");
  EXPECT_EQ(Text(file.GetExtension()), "gz");
  EXPECT_EQ(Text(file.GetDirectory().GetName()), "C:\\a");
  // A root has no parent, and asking for one gives an empty directory, so a loop that walks
  // upwards comes to an end.
  EXPECT_EQ(Text(Directory("C:\\").GetDirectory().GetName()), "");
  EXPECT_EQ(Text(File("\\\\srv\\shr\\x").GetDevice().GetName()), "\\\\srv\\shr");
  // GetTail with a base gives the part of the path below it. Case is ignored, but the base must
  // end where a folder name ends: C:\Dat is a prefix of C:\Data as text and still gives nothing. A
  // path equal to its base, or an empty base, gives nothing either.
  struct Case {
    const char* path;
    const char* base;
    const char* tail;
  } tails[] = {
      {"C:\\Data\\Sub\\x.txt", "c:\\data", "Sub\\x.txt"},
      {"C:\\Data\\Sub\\x.txt", "C:\\Dat", ""},
      {"C:\\Data", "C:\\Data", ""},
      {"C:\\Data\\x", "", ""},
  };
  for (const Case& c : tails) EXPECT_EQ(Text(File(c.path).GetTail(Directory(c.base))), c.tail) << c.path;
  EXPECT_EQ(Text(File().GetTail(Directory("C:\\"))), "");
}

TEST(FilePaths, SetBasenameAndExtension) {
  // Each row goes to SetExtension or SetBasename by its flag. Only the last dot counts: old.tar.gz
  // with the basename new becomes new.gz, and x.tar.gz with the extension zip becomes x.tar.zip.
  // The leading dot of .profile starts no extension, so a new basename replaces it whole and an
  // extension is appended.
  struct Case {
    const char* path;
    const char* part;
    bool extension;
    const char* result;  // the path afterwards
    bool ok;
  } cases[] = {
      {"C:\\a\\old.tar.gz", "new", false, "C:\\a\\new.gz", true},
      {"C:\\a\\.profile", "new", false, "C:\\a\\new", true},
      {"C:\\a\\old", "new", false, "C:\\a\\new", true},
      {"C:\\x.txt", "y", false, "C:\\y.txt", true},
      {"C:\\a\\old.txt", "", false, "C:\\a\\old.txt", false},
      {"C:\\", "new", false, "C:\\", false},
      {"C:\\a\\report.txt", "pdf", true, "C:\\a\\report.pdf", true},
      {"C:\\a\\report.txt", ".pdf", true, "C:\\a\\report.pdf", true},
      {"C:\\a\\README", "md", true, "C:\\a\\README.md", true},
      {"C:\\a\\README", ".md", true, "C:\\a\\README.md", true},
      {"C:\\a\\report.txt", "", true, "C:\\a\\report", true},
      {"C:\\a\\name", "", true, "C:\\a\\name", true},
      {"C:\\a\\.profile", "bak", true, "C:\\a\\.profile.bak", true},
      {"C:\\a\\x.tar.gz", "zip", true, "C:\\a\\x.tar.zip", true},
      {"C:\\", "txt", true, "C:\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << " " << c.part);
    // A root is no file name: it is tried as a directory.
    DirectoryEntry entry = File(c.path);
    if (!entry.IsValid()) entry = Directory(c.path);
    // A number no call here would set by itself, so finding it again shows that the failure did
    // not touch the last error.
    SetLastError(4242);
    const bool ok = c.extension ? entry.SetExtension(c.part) : entry.SetBasename(c.part);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(Text(entry.GetName()), c.result);
    if (!ok) {
      EXPECT_EQ(GetLastError(), 4242u);  // failures leave the last error alone
    }
  }
  // A copy keeps its own path when the other one changes.
  File a("C:\\a\\x.txt");
  File b = a;
  ASSERT_TRUE(b.SetExtension("md"));
  EXPECT_EQ(Text(a.GetName()), "C:\\a\\x.txt");
}

TEST(FilePaths, IsEqual) {
  // The comparison is of names and connections, not of the directories behind them: Z: equals its
  // share, yet D: does not, although both lead to the same host directory.
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"C:\\X", "c:\\x", true},
      {"C:\\x\\Y.txt", "C:\\X\\y.TXT", true},
      {"C:\\\xC3\x84rger\\\xC3\x89t\xC3\xA9", "c:\\\xC3\xA4RGER\\\xC3\xA9T\xC3\x89", true},  // beyond ASCII too
      {"C:\\x", "D:\\x", false},
      {"C:\\x", "C:\\x\\y", false},
      {"Z:\\Docs\\a.txt", "\\\\srv\\shr\\docs\\A.TXT", true},  // Z: is connected to the share
      {"\\\\SRV\\SHR\\x", "\\\\srv\\shr\\X", true},
      {"Z:\\", "\\\\srv\\shr", true},
      {"D:\\Docs\\a.txt", "\\\\srv\\shr\\Docs\\a.txt", false},  // same directory, but no connection
      {"C:\\x", "", false},
      {"", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    // Directory takes the rows that are roots, such as Z:\, which File would turn into an empty
    // path.
    const Directory a(c.a), b(c.b);
    EXPECT_EQ(DirectoryEntry::IsEqual(a, b), c.equal);
    // Both orders are tried, since the drive letter that has to be resolved may stand on either
    // side.
    EXPECT_EQ(DirectoryEntry::IsEqual(b, a), c.equal);
    // IsDifferent is the exact opposite even for the row of two empty entries: they are not equal,
    // therefore different.
    EXPECT_EQ(DirectoryEntry::IsDifferent(a, b), !c.equal);
  }
  EXPECT_TRUE(File("C:\\A") == File("c:\\a"));
  EXPECT_TRUE(File("C:\\A") != File("D:\\a"));
}

TEST(FilePaths, IndexNumberText) {
  EXPECT_EQ(Text(DirectoryEntry::IndexNumber2Str(0)), "0000-0000-0000-0000");
  EXPECT_EQ(Text(DirectoryEntry::IndexNumber2Str(~0ull)), "FFFF-FFFF-FFFF-FFFF");
  // Sixteen hexadecimal digits with the highest first, zeros kept, in groups of four. Each group
  // is 16 bits, so 0xABCD shifted by 32 in the next check lands in the second group from the left.
  EXPECT_EQ(Text(DirectoryEntry::IndexNumber2Str(0x0001000200030004ull)), "0001-0002-0003-0004");
  EXPECT_EQ(Text(DirectoryEntry::IndexNumber2Str(0xABCDull << 32)), "0000-ABCD-0000-0000");
}

TEST_F(FileOps, CreateAndRemove) {
  // Force makes Remove succeed when there is nothing to remove and lets it delete a read-only
  // file; without it both are errors. The error column is compared only in rows that fail.
  struct Case {
    const char* setup;  // "missing", "plain", "readonly", "nodir"
    bool force;
    bool ok;
    DWORD error;
  } cases[] = {
      {"missing", true, true, 0},
      {"missing", false, false, ERROR_FILE_NOT_FOUND},
      {"nodir", true, true, 0},
      {"nodir", false, false, ERROR_PATH_NOT_FOUND},
      {"plain", false, true, 0},
      {"plain", true, true, 0},
      {"readonly", false, false, ERROR_ACCESS_DENIED},
      {"readonly", true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setup << " force " << c.force);
    const std::string kind = c.setup;
    // D:\none is never created, so this row asks about a missing folder, which has an error code
    // other than that of a missing file.
    const File file(kind == "nodir" ? "D:\\none\\f.txt" : "D:\\f.txt");
    // The unforced read-only row leaves its file behind and SetUp does not run between rows, so
    // the host removes it here.
    fs::remove(S().disk + "/f.txt");
    if (kind == "plain" || kind == "readonly") {
      ASSERT_TRUE(file.Create());
      EXPECT_TRUE(file.Exists());
      EXPECT_EQ(file.GetSize(), 0);
    }
    if (kind == "readonly") {
      ASSERT_TRUE(file.SetAccess(FileRead));
    }
    SetLastError(0);
    EXPECT_EQ(file.Remove(c.force), c.ok);
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    // One row keeps its file: read-only without force. In the others it was never there or has
    // been removed.
    EXPECT_EQ(fs::exists(S().disk + "/f.txt"), kind == "readonly" && !c.force);
  }
  // Create empties an existing file; Exists is false for a directory and an empty File.
  const File file("D:\\f.txt");
  Write(S().disk + "/f.txt", "content");
  EXPECT_EQ(file.GetSize(), 7);
  ASSERT_TRUE(file.Create());
  EXPECT_EQ(file.GetSize(), 0);
  EXPECT_FALSE(File().Exists());
  // Exists tells about files, so an existing root or folder gives false. The checks below separate
  // the questions by kind: file, directory and symbolic link.
  EXPECT_FALSE(File("D:\\").Exists());
  fs::create_directory(S().disk + "/dir");
  EXPECT_FALSE(File("D:\\dir").Exists());
  EXPECT_TRUE(File("D:\\dir").ExistsAsDirectory());
  EXPECT_FALSE(File("D:\\dir").ExistsAsFile());
  EXPECT_TRUE(file.ExistsAsFile());
  fs::create_symlink(S().disk + "/f.txt", S().disk + "/link");
  EXPECT_TRUE(File("D:\\link").ExistsAsSymLink());
  EXPECT_FALSE(file.ExistsAsSymLink());
}

TEST_F(FileOps, SizeAttributesAndAccess) {
  const File file("D:\\a.txt");
  EXPECT_FALSE(file.SetSize(10));  // missing
  ASSERT_TRUE(file.Create());
  ASSERT_TRUE(file.SetSize(4096));
  EXPECT_EQ(file.GetSize(), 4096);
  ASSERT_TRUE(file.SetSize(0));
  EXPECT_EQ(file.GetSize(), 0);
  // The result is a sum of bits: 1 for reading and 2 for writing, so a plain new file gives 3 and
  // a read-only one gives 1.
  EXPECT_EQ(file.GetAccess(), 3u);
  // Read-only and hidden survive a round trip, and neither disturbs the other.
  ASSERT_TRUE(file.SetAccess(FileRead, 7, 7));
  EXPECT_EQ(file.GetAccess(), 1u);
  ASSERT_TRUE(file.SetHidden(true));
  EXPECT_TRUE(file.IsHidden());
  EXPECT_EQ(file.GetAccess(), 1u);  // still read-only
  EXPECT_TRUE(file.SetHidden(true));
  ASSERT_TRUE(file.SetSystem(true));
  ASSERT_TRUE(file.SetArchive(true));
  EXPECT_TRUE(file.IsSystem());
  EXPECT_TRUE(file.IsArchive());
  ASSERT_TRUE(file.SetAccess(FileRead | FileWrite));
  EXPECT_EQ(file.GetAccess(), 3u);
  EXPECT_TRUE(file.IsHidden());
  ASSERT_TRUE(file.SetHidden(false));
  EXPECT_FALSE(file.IsHidden());
  EXPECT_TRUE(file.IsSystem());
  // Exact equality: read-only and hidden were both taken back, and the system and archive
  // attributes set in between are still there.
  EXPECT_EQ(GetFileAttributesW(u"D:\\a.txt"), FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  // A missing file and a directory.
  const File missing("D:\\none.txt");
  EXPECT_FALSE(missing.SetHidden(true));
  EXPECT_FALSE(missing.IsHidden());
  EXPECT_EQ(missing.GetAccess(), 0u);
  fs::create_directory(S().disk + "/dir");
  EXPECT_EQ(File("D:\\dir").GetAccess(), 0u);
  // A program is executable too.
  fs::copy_file("/proc/self/exe", S().disk + "/prog");
  // Read and write make 3, and the further 8 appears only for this file, the one that IsExecutable
  // accepts.
  EXPECT_EQ(File("D:\\prog").GetAccess(), 11u);
  EXPECT_TRUE(File("D:\\prog").IsExecutable());
  EXPECT_FALSE(file.IsExecutable());
}

TEST_F(FileOps, CreationTimeReadsBack) {
  // Both drives are tried because they lie on different file systems.
  for (const char* path : {"D:\\t.txt", "T:\\t.txt"}) {
    SCOPED_TRACE(path);
    const File file(path);
    ASSERT_TRUE(file.Create());
    // The two dates differ in each field except neither being now, so a swap of creation and
    // modification would show.
    const datetime creation{2001, 2, 3, 4, 5, 6};
    const datetime modification{2019, 12, 31, 23, 59, 58};
    ASSERT_TRUE(file.SetCreationTime(creation));
    ASSERT_TRUE(file.SetModificationTime(modification));
    const datetime c = file.GetCreationTime();
    const datetime m = file.GetModificationTime();
    EXPECT_EQ(std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}),
              std::vector<int>({2001, 2, 3, 4, 5, 6}));
    EXPECT_EQ(std::vector<int>({m.year, m.month, m.day, m.hour, m.minute, m.second}),
              std::vector<int>({2019, 12, 31, 23, 59, 58}));
    // In order: the first creation time, the modification time, and the creation time read again
    // after the change. A null pointer leaves out a stamp that is not wanted.
    uint64_t stamps[3] = {};
    ASSERT_TRUE(file.GetTimeStamps(&stamps[0], &stamps[1], nullptr));
    const uint64_t later = stamps[0] + 123456789;  // nanoseconds: kept to 100 ns
    ASSERT_TRUE(file.SetTimeStamps(&later, nullptr, nullptr));
    ASSERT_TRUE(file.GetTimeStamps(&stamps[2], nullptr, nullptr));
    // Stamps are kept in steps of 100 nanoseconds and rounded down. The old stamp is a whole
    // second, so adding 123456789 is read back as an addition of 123456700.
    EXPECT_EQ(stamps[2], later / 100 * 100);
    uint64_t index = 0, created = 0, modified = 0;
    ASSERT_TRUE(file.Identify(index, created, &modified));
    EXPECT_EQ(index, file.GetIndexNumber());
    EXPECT_EQ(created, stamps[2]);
    // Only the creation time was passed to SetTimeStamps, so the modification time must still be
    // the one read before it.
    EXPECT_EQ(modified, stamps[1]);
  }
  // A date before 1601 cannot be set, and says so.
  const File file("D:\\t.txt");
  // Windows file times count from the start of 1601, so a date in 1500 has no value to be stored
  // as.
  EXPECT_FALSE(file.SetCreationTime(datetime{1500, 1, 1, 0, 0, 0}));
  const datetime zero = File("D:\\none").GetCreationTime();
  EXPECT_EQ(zero.year + zero.month + zero.day + zero.hour + zero.minute + zero.second, 0);
  EXPECT_EQ(File("D:\\none").GetIndexNumber(), 0u);
  // Identify must leave its results alone when it fails; a 7 that survives shows it, where a
  // starting 0 could also have been written by the call.
  uint64_t index = 7, created = 7;
  EXPECT_FALSE(File("D:\\none").Identify(index, created, nullptr));
  EXPECT_EQ(index, 7u);
}

// Counts the progress calls of one copy and holds the number of the call at which it is to be
// cancelled.
struct CancelAfter {
  int calls = 0;
  int cancelAt;
};

bool CountAndCancel(long long, long long, void* context) {
  auto* c = static_cast<CancelAfter*>(context);
  // Returning true cancels. The count is raised first, so with cancelAt 2 the first call gives 1
  // and goes on, and the second gives 2 and stops the copy.
  return ++c->calls >= c->cancelAt;
}

TEST_F(FileOps, CopyMoveAndLinks) {
  // Large enough for the copy to report progress several times, which the cancel at the second
  // call and the count of at least three depend on; the odd last byte also makes the final piece
  // an uneven one.
  const std::string data(2 * 1024 * 1024 + 1, 'x');
  Write(S().disk + "/src.bin", data);
  const File source("D:\\src.bin");
  CancelAfter cancel{0, 2};
  EXPECT_FALSE(source.Copy(File("T:\\copy.bin"), false, CountAndCancel, &cancel));
  EXPECT_FALSE(fs::exists(S().shm + "/copy.bin"));  // a cancelled copy leaves no target
  CancelAfter never{0, 1000};
  ASSERT_TRUE(source.Copy(File("T:\\copy.bin"), false, CountAndCancel, &never));
  EXPECT_GE(never.calls, 3);
  EXPECT_EQ(Read(S().shm + "/copy.bin"), data);
  // The target is there from the copy before. Copy reports it with another code than
  // CreateHardLinkA does further down, so callers cannot test for one code in both cases.
  EXPECT_FALSE(source.Copy(File("T:\\copy.bin"), true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));

  // Across file systems a move keeps content, modification time, attributes and creation time.
  const File moving("T:\\copy.bin");
  ASSERT_TRUE(moving.SetCreationTime(datetime{1999, 9, 9, 9, 9, 9}));
  ASSERT_TRUE(moving.SetModificationTime(datetime{2009, 10, 11, 12, 13, 14}));
  ASSERT_TRUE(moving.SetHidden(true));
  // The source is thus read-only when it is moved. Between file systems a move has to copy and
  // then delete, and the deletion must succeed all the same.
  ASSERT_TRUE(moving.SetAccess(FileRead));
  const File moved("D:\\moved.bin");
  ASSERT_TRUE(moving.Move(moved, true));
  EXPECT_FALSE(moving.ExistsAsFile());
  EXPECT_EQ(Read(S().disk + "/moved.bin"), data);
  EXPECT_TRUE(moved.IsHidden());
  EXPECT_EQ(moved.GetAccess(), 1u);
  const datetime c = moved.GetCreationTime();
  const datetime m = moved.GetModificationTime();
  EXPECT_EQ(std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second}),
            std::vector<int>({1999, 9, 9, 9, 9, 9}));
  EXPECT_EQ(std::vector<int>({m.year, m.month, m.day, m.hour, m.minute, m.second}),
            std::vector<int>({2009, 10, 11, 12, 13, 14}));

  // Onto an existing target: replaced unless failIfExists.
  Write(S().disk + "/other.bin", "other");
  const File other("D:\\other.bin");
  EXPECT_FALSE(other.Move(source, true));
  // The refused move must leave both sides as they were; src.bin still has its long content here,
  // and the move without failIfExists then replaces it.
  EXPECT_EQ(Read(S().disk + "/src.bin"), data);
  ASSERT_TRUE(other.Move(source, false));
  EXPECT_EQ(Read(S().disk + "/src.bin"), "other");

  // A hard link replaces an existing name only without failIfExists.
  Write(S().disk + "/name.bin", "name");
  const File link("D:\\name.bin");
  // The entry the method is called on is the existing file, and the argument is the new name for
  // it.
  EXPECT_FALSE(source.CreateHardLinkA(link, true));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(source.CreateHardLinkA(link, false));
  EXPECT_EQ(Read(S().disk + "/name.bin"), "other");
  // Equal content could also come from a copy; the same index number shows that both names lead to
  // one file.
  EXPECT_EQ(source.GetIndexNumber(), link.GetIndexNumber());
}

TEST_F(FileOps, TrackFollowsARename) {
  fs::create_directories(S().disk + "/a/b");
  Write(S().disk + "/a/x.txt", "x");
  File file("D:\\a\\x.txt");
  // The number is taken while the path is still right; after the move it is the only thing that
  // leads to the file.
  const uint64_t index = file.GetIndexNumber();
  ASSERT_NE(index, 0u);
  ASSERT_TRUE(file.Move(File("D:\\a\\b\\renamed.txt"), true));
  // Move works on a const File and does not change its path, so file still says D:\a\x.txt until
  // Track replaces that by the path found for the number.
  ASSERT_TRUE(file.Track(index));
  EXPECT_EQ(Text(file.GetName()), "D:\\a\\b\\renamed.txt");
  // Through the share, the entry keeps its device's spelling.
  File shared("\\\\srv\\shr\\a\\b\\renamed.txt");
  ASSERT_TRUE(fs::exists(S().disk + "/a/b/renamed.txt"));
  fs::rename(S().disk + "/a/b/renamed.txt", S().disk + "/a/again.txt");
  // The number read through D: is valid here, because the share lies on the same host directory.
  // The search starts from the entry's own device, so the result begins with the share and not
  // with D:.
  ASSERT_TRUE(shared.Track(index));
  EXPECT_EQ(Text(shared.GetName()), "\\\\srv\\shr\\a\\again.txt");
  // Removed, or moved to another volume: Track fails and the path stays.
  ASSERT_TRUE(File("D:\\a\\again.txt").Move(File("T:\\gone.txt"), true));
  // An index number identifies a file only within its volume. T: is another one, so the file
  // counts as gone although it still exists there.
  EXPECT_FALSE(file.Track(index));
  EXPECT_EQ(Text(file.GetName()), "D:\\a\\b\\renamed.txt");
  File empty;
  EXPECT_FALSE(empty.Track(index));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileOps, VolumeEncryptionAndShortNames) {
  const File file("D:\\e.txt");
  ASSERT_TRUE(file.Create());
  // Both variables start with values that the call must overwrite, so the checks cannot pass on
  // what was there before.
  EncryptionNature nature = NatureEncrypted;
  EncryptionExclusion exclusion = ExclusionNone;
  EXPECT_FALSE(file.IsEncrypted(nature, exclusion));
  EXPECT_EQ(nature, NatureNotEncryptable);
  EXPECT_EQ(exclusion, ExclusionNotSupported);
  EXPECT_FALSE(file.Encrypt(nature, exclusion));
  EXPECT_EQ(nature, NatureNotEncryptable);
  EXPECT_FALSE(File("D:\\none").IsEncrypted(nature, exclusion));
  // Two kinds of no are told apart: a missing file has an unknown nature, while an existing one on
  // a volume without encryption is known not to be encryptable.
  EXPECT_EQ(nature, NatureUnknown);
  // With no short form available, the path comes back unchanged, also for a file that does not
  // exist.
  EXPECT_EQ(Text(file.GetShortName()), "D:\\e.txt");
  EXPECT_EQ(Text(File("D:\\none").GetShortName()), "D:\\none");
  const Directory disk("D:\\");
  EXPECT_GT(disk.GetTotalSpace(), 0u);
  EXPECT_GT(disk.GetAvailableSpace(), 0u);
  EXPECT_GE(disk.GetTotalSpace(), disk.GetAvailableSpace());
  EXPECT_EQ(File().GetTotalSpace(), 0u);
  EXPECT_TRUE(file.HasExtendedAttribute(""));
  EXPECT_FALSE(file.HasExtendedAttribute("name"));
  // Only the unnamed attribute exists, and it is always empty.
  Blob value;
  // The blob starts with three bytes so that the successful read must visibly empty it. The empty
  // value can then be stored, but a value of three bytes cannot.
  ASSERT_TRUE(value.Create("xyz", 3));
  EXPECT_TRUE(file.GetExtendedAttribute("", value));
  EXPECT_EQ(value.GetLen(), 0u);
  EXPECT_TRUE(file.SetExtendedAttribute("", value));
  ASSERT_TRUE(value.Create("xyz", 3));
  EXPECT_FALSE(file.SetExtendedAttribute("", value));
  SetLastError(0);
  EXPECT_FALSE(file.GetExtendedAttribute("name", value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  // A failed read leaves the caller's blob as it was, with its three bytes.
  EXPECT_EQ(value.GetLen(), 3u);
}

// The three states a folder can be in, as the layer's test switch gives them: Encrypt encrypts an
// encryptable folder, IsEncrypted only tells.
TEST_F(FileOps, FolderEncryptionNatures) {
  fs::create_directories(S().disk + "/enc");
  const Directory folder("D:\\enc");
  // The status is set before the call and read back as after. Only one row changes it: Encrypt on
  // an encryptable folder. Asking with IsEncrypted never does, and an already encrypted folder
  // counts as success.
  struct Case {
    DWORD status;
    bool encrypt;
    bool encrypted;
    EncryptionNature nature;
    EncryptionExclusion exclusion;
    DWORD after;
  } cases[] = {
      {FILE_ENCRYPTABLE, false, false, NatureEncryptable, ExclusionNone, FILE_ENCRYPTABLE},
      {FILE_ENCRYPTABLE, true, true, NatureEncrypted, ExclusionNone, FILE_IS_ENCRYPTED},
      {FILE_IS_ENCRYPTED, false, true, NatureEncrypted, ExclusionNone, FILE_IS_ENCRYPTED},
      {FILE_IS_ENCRYPTED, true, true, NatureEncrypted, ExclusionNone, FILE_IS_ENCRYPTED},
      {FILE_SYSTEM_NOT_SUPPORT, false, false, NatureNotEncryptable, ExclusionNotSupported, FILE_SYSTEM_NOT_SUPPORT},
      {FILE_SYSTEM_NOT_SUPPORT, true, false, NatureNotEncryptable, ExclusionNotSupported, FILE_SYSTEM_NOT_SUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << (c.encrypt ? " encrypt" : " ask"));
    ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(u"D:\\enc", c.status));
    EncryptionNature nature = NatureUnknown;
    // A starting value that no row expects, so an exclusion the call forgot to write would be
    // noticed.
    EncryptionExclusion exclusion = ExclusionEncryptFailed;
    EXPECT_EQ(c.encrypt ? folder.Encrypt(nature, exclusion) : folder.IsEncrypted(nature, exclusion), c.encrypted);
    EXPECT_EQ(nature, c.nature);
    EXPECT_EQ(exclusion, c.exclusion);
    DWORD status = 99;
    ASSERT_TRUE(FileEncryptionStatusW(u"D:\\enc", &status));
    EXPECT_EQ(status, c.after);
  }
}

// A search for the number that could not be completed is no proof that the entry is gone: Track
// fails with the search's error and keeps the path.
TEST_F(FileOps, TrackKeepsTheErrorOfASearchCutShort) {
  fs::create_directories(S().disk + "/a");
  Write(S().disk + "/a/x.txt", "x");
  File file("D:\\a\\x.txt");
  const uint64_t index = file.GetIndexNumber();
  ASSERT_NE(index, 0u);
  // The host renames the file behind the entry's back, so its path is out of date and Track has to
  // search.
  fs::rename(S().disk + "/a/x.txt", S().disk + "/y.txt");
  // The fault applies to one search. The same Track succeeds just below, which shows that the
  // failed attempt lost neither the path nor the ability to find the file.
  QivPlat::FailNextFileIdSearch(EACCES);
  EXPECT_FALSE(file.Track(index));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Text(file.GetName()), "D:\\a\\x.txt");
  ASSERT_TRUE(file.Track(index));
  EXPECT_EQ(Text(file.GetName()), "D:\\y.txt");
  fs::remove(S().disk + "/y.txt");
  EXPECT_FALSE(file.Track(index));
  // When the search runs to its end without a hit the error is this one, so a caller can tell a
  // file that is gone from a search that was refused.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A folder that is the top of a file system of its own (a disk mounted on it) is found again by
// its number on that file system, not searched for on the one below it; so is a folder inside it.
// Mounting needs the right to mount: without it the test says so and skips.
TEST_F(FileOps, TrackFindsTheTopOfAVolumeMountedOnAFolderAndItsItems) {
  const std::string point = S().disk + "/mounted";
  fs::create_directories(point);
  if (mount("qivtest", point.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
  // The destructor unmounts on each way out of the test, also after a failed assertion, so the
  // next SetUp does not meet a mounted folder. The detaching form works even while something in it
  // is still in use.
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{point};
  fs::create_directories(point + "/a/b");
  Directory top("D:\\mounted");
  const uint64_t topIndex = top.GetIndexNumber();
  ASSERT_NE(topIndex, 0u);
  // Track is called through the base type, on the same object, so the new path is seen in top as
  // well.
  QivGuiBase::DirectoryEntry& topEntry = top;
  ASSERT_TRUE(topEntry.Track(topIndex)) << GetLastError();
  EXPECT_EQ(Text(top.GetName()), "D:\\mounted");
  EXPECT_TRUE(DirectoryEntry::IsEqual(top, Directory("D:\\mounted")));
  // A folder made inside and then moved within the disk.
  Directory inner("D:\\mounted\\a\\b");
  const uint64_t innerIndex = inner.GetIndexNumber();
  ASSERT_NE(innerIndex, 0u);
  // Renamed by the host within the mounted disk, so the number stays valid while the path of inner
  // no longer exists.
  fs::rename(point + "/a/b", point + "/c");
  QivGuiBase::DirectoryEntry& innerEntry = inner;
  ASSERT_TRUE(innerEntry.Track(innerIndex)) << GetLastError();
  EXPECT_EQ(Text(inner.GetName()), "D:\\mounted\\c");
  // Gone from the disk, it is not found, and the path stays.
  fs::remove(point + "/c");
  EXPECT_FALSE(innerEntry.Track(innerIndex));
  EXPECT_EQ(Text(inner.GetName()), "D:\\mounted\\c");
}

// The space a test gave a host directory is what an entry below it sees.
TEST_F(FileOps, AvailableSpaceThroughTheTestHook) {
  fs::create_directories(S().disk + "/low/inner");
  // One byte less than 256 MiB, an exact figure that the real disk will hardly report by chance.
  // It is given to the host path of low and must reach inner, one level further down.
  ASSERT_TRUE(QivPlat::SetTestFreeSpace((S().disk + "/low").c_str(), 268435455ull));
  EXPECT_EQ(Directory("D:\\low\\inner").GetAvailableSpace(), 268435455ull);
  EXPECT_GE(Directory("D:\\low\\inner").GetTotalSpace(), 268435455ull);
  // The root lies above the prepared directory and must go on seeing the real space.
  EXPECT_NE(Directory("D:\\").GetAvailableSpace(), 268435455ull);
  QivPlat::ClearTestFreeSpace(nullptr);
  EXPECT_NE(Directory("D:\\low\\inner").GetAvailableSpace(), 268435455ull);
}

// The child holds the file open without sharing until the parent removes the signal file.
TEST(FileChild, HoldWithoutSharing) {
  // In an ordinary run this test does nothing; it has a body only for the child process that the
  // next test starts by this name.
  if (!respawn::InChild()) GTEST_SKIP();
  // A share mode of 0 refuses other opens for reading or writing until the handle is closed.
  HANDLE h = CreateFileW(u"D:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The signal file is made after the handle is open, so once the parent sees it the file is
  // surely held.
  Write(S().disk + "/holding", "");
  while (fs::exists(S().disk + "/holding")) usleep(1000);
  CloseHandle(h);
}

TEST_F(FileOps, SecondProcessWithoutSharingAndRetries) {
  Write(S().disk + "/held.txt", "data");
  // Set when the child has ended for whatever reason, so the wait for the signal file also stops
  // if the child fails before creating it.
  std::atomic<bool> childDone{false};
  respawn::Result result;
  std::thread child([&] {
    result = respawn::Run("FileChild.HoldWithoutSharing", {}, {});
    childDone = true;
  });
  while (!fs::exists(S().disk + "/holding") && !childDone) usleep(1000);
  ASSERT_FALSE(childDone) << result.output;
  EXPECT_EQ(File("D:\\held.txt").GetSize(), 4);  // no data access: no conflict
  // Each attempt runs on the layer's manual clock, which counts the 10 ms waits between the calls.
  struct Attempt {
    int sleeps = 0;
    DWORD error = 0;
  };
  // Opens the file on a thread of its own while this thread drives the clock, and returns how
  // often the opener slept and its final error. The shared result is read only after the join.
  auto attempt = [](DWORD access, DWORD disposition) {
    Attempt result;
    // Installed before the opener starts, so that its first wait is already on this clock and
    // takes no real time.
    QivPlat::ManualClock::Install();
    std::atomic<bool> done{false};
    std::thread opener([&] {
      HANDLE h = CreateFileWithRetry(u"D:\\held.txt", access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr);
      // The last error belongs to the thread that made the call, so it must be read here and not
      // after the join.
      result.error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      done = true;
    });
    // Advance takes the woken sleep off the count at once, so a waiter seen afterwards is always the
    // opener's next sleep, however soon it comes.
    while (!done) {
      // The wait has a limit, so an opener that finishes without sleeping again does not block
      // this loop: it returns to the test of done.
      if (QivPlat::ManualClock::WaitForWaiters(1, 200)) {
        ++result.sleeps;
        // Ten million nanoseconds are the 10 ms of one wait, so each step wakes the opener exactly
        // once and the count of sleeps is the count of retries.
        QivPlat::ManualClock::Advance(10ull * 1000 * 1000);
      }
    }
    opener.join();
    // Only after the join, when no thread can still be sleeping on the manual clock.
    QivPlat::ManualClock::Uninstall();
    return result;
  };
  // Not CREATE_ALWAYS: one call, failing at once with the sharing violation.
  const Attempt once = attempt(GENERIC_READ, OPEN_EXISTING);
  EXPECT_EQ(once.sleeps, 0);
  EXPECT_EQ(once.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // CREATE_ALWAYS: five retries, so six calls, before it gives up with the last call's error.
  const Attempt retried = attempt(GENERIC_WRITE, CREATE_ALWAYS);
  EXPECT_EQ(retried.sleeps, 5);
  EXPECT_EQ(retried.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // CREATE_ALWAYS would have emptied the file had one of the six calls got through; the old
  // content shows that none did.
  EXPECT_EQ(Read(S().disk + "/held.txt"), "data");
  // Removing the signal file lets the child close its handle and end. Only then can the join
  // return, and result is complete only after it.
  fs::remove(S().disk + "/holding");
  child.join();
  EXPECT_EQ(result.exitStatus, 0) << result.output;
}

}  // namespace

namespace {

TEST_F(FileOps, IntegrityLabels) {
  const File file("D:\\label.txt");
  ASSERT_TRUE(file.Create());
  ASSERT_TRUE(file.SetIntegrityLevel(IntegrityLow));
  char value[32] = {};
  const std::string host = S().disk + "/label.txt";
  // The layer keeps the label as an extended attribute of the host file, which is read directly
  // here. The size leaves one byte of the zeroed array free as the end of the text.
  ssize_t n = getxattr(host.c_str(), "user.qivplat.integrity", value, sizeof value - 1);
  ASSERT_GT(n, 0);
  // The text is the level's number and the policy: 4096 is 0x1000 for low, and the 1 stands for no
  // write up. High is 12288, or 0x3000, with the same policy.
  EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "4096;1");  // low, no write up
  ASSERT_TRUE(file.SetIntegrityLevel(IntegrityHigh));
  n = getxattr(host.c_str(), "user.qivplat.integrity", value, sizeof value - 1);
  EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "12288;1");
  // The cast makes a value that is none of the levels, and it must be refused before anything is
  // written.
  EXPECT_FALSE(file.SetIntegrityLevel(static_cast<IntegrityLevel>(5)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(File("D:\\none.txt").SetIntegrityLevel(IntegrityLow));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Through a handle, and with a level the platform does not know.
  HANDLE h = CreateFileW(u"D:\\label.txt", GENERIC_READ | WRITE_OWNER, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // With a handle the path may be empty. The handle was opened with WRITE_OWNER, the right that
  // changing a label needs.
  EXPECT_TRUE(ApplyIntegrityLevel(h, AnsiStr(), IntegrityMedium));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"S:(ML;;NW;;;S-1-16-1234)", SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL sacl = nullptr;
  // The list points into the descriptor, which therefore must live until SetSecurityInfo has used
  // it.
  ASSERT_TRUE(GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted));
  // The text was well formed and could be converted, but 1234 is no known level, so the refusal
  // comes only when the label is to be set.
  EXPECT_EQ(SetSecurityInfo(h, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, sacl),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  LocalFree(descriptor);
  CloseHandle(h);
  n = getxattr(host.c_str(), "user.qivplat.integrity", value, sizeof value - 1);
  // Still the 8192, or 0x2000, of the medium level set through the handle: the refused label
  // changed nothing.
  EXPECT_EQ(std::string(value, static_cast<size_t>(n)), "8192;1");
  // Four texts that must not convert: one without an account, one with an unknown right, one of
  // the audit type with a label's right, and one without its closing bracket.
  for (const char16_t* bad : {u"S:(ML;;NW;;;)", u"S:(ML;;XX;;;LW)", u"S:(AU;;NW;;;LW)", u"S:(ML;;NW;;;LW"})
    EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorW(bad, SDDL_REVISION_1, &descriptor, nullptr));
}

}  // namespace
