/*
 * Exercises a Windows-style file API on a POSIX host and checks results from two sides: the return
 * value and GetLastError, and the same files seen through stat, std::filesystem or getxattr. S()
 * builds the drive mapping once, before main, and publishes it in the environment, so a child
 * process works on the same directories. The FileTest fixture empties those directories before a
 * test runs. Where a second process is needed, the tests start this program again, fork a child
 * that answers through its exit status, or run a Python script; marker files tell the parent when
 * the other side is ready. GetLastError is read straight after the call it belongs to, before
 * another call can replace the code.
 */
#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/filefault.h"
#include "plat/namedattrs.h"
#include "plat/windows.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/privatehome.h"
#include "platform/testing/spawnself.h"

namespace {

namespace fs = std::filesystem;

// D: lies on the work disk, T: on a tmpfs, so that moves between them cross file systems. A child
// process of this program finds the same directories through QIVPLAT_TEST_FILE_TOP.
struct Setup {
  // Host directories behind D: and T:, without a trailing slash, so a host path is written as
  // S().disk + "/name". disk is a subdirectory of the temporary directory, which leaves room
  // beside it for things that must share its file system but lie outside the drive.
  std::string disk, shm;
};

// The function-local static runs the lambda on the first call, and later calls return the same
// object. The Setup is allocated and not freed, so the exit handler below can still read it while
// other statics are being destroyed.
const Setup& S() {
  static const Setup* setup = [] {
    // Stands before the branch, so a child that takes the early return goes through it as well.
    plattest::PrivatePlaces();
    auto* s = new Setup;
    // Set means that a parent process has already made the directories. The child takes them over
    // and returns before the exit handler is registered; otherwise its exit would delete what the
    // parent is still using.
    if (const char* top = std::getenv("QIVPLAT_TEST_FILE_TOP")) {
      s->disk = std::string(top) + "/disk";
      // Both variables are set together below. A std::string cannot be assigned a null pointer, so
      // whoever sets the first by hand must set this one too.
      s->shm = std::getenv("QIVPLAT_TEST_FILE_SHM");
      return s;
    }
    // mkdtemp writes the chosen name over the six X's, so these have to be writable arrays and not
    // pointers to literals.
    char disk[] = "/tmp/plat_file_XXXXXX";
    char shm[] = "/dev/shm/plat_file_XXXXXX";
    if (mkdtemp(disk) == nullptr || mkdtemp(shm) == nullptr) std::abort();
    s->disk = std::string(disk) + "/disk";
    s->shm = shm;
    // mkdtemp made only the parent of this directory; the one for T: is used as it is and needs no
    // further step.
    fs::create_directories(s->disk);
    // This passes on the parent directory, not s->disk, because the child's branch above appends
    // "/disk" itself.
    setenv("QIVPLAT_TEST_FILE_TOP", disk, 1);
    setenv("QIVPLAT_TEST_FILE_SHM", shm, 1);
    // The mapping has the form D=<directory>,T=<directory>. Child processes inherit it with the
    // two variables above and therefore see the same drive letters.
    setenv("QIVPLAT_DRIVES", ("D=" + s->disk + ",T=" + s->shm).c_str(), 1);
    // The exit handler captures nothing and the local array is gone by then, so the path needs a
    // static copy. It is constructed before atexit is called and is therefore destroyed only after
    // the handler has run.
    static std::string top = disk;
    // Removal uses the error_code overloads, since an exception leaving an exit handler would end
    // the program. Forked children leave through _exit, which skips this handler and so keeps the
    // directories for the parent.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(top, ignored);
      fs::remove_all(S().shm, ignored);
    });
    return s;
  }();
  return *setup;
}
// Forces the set-up during static initialisation, so the drives are in the environment before
// gtest runs the first test, even one that never calls S() itself.
const bool g_setup = (S(), true);

// Turns each byte into one UTF-16 unit, which is right for ASCII only. The host paths and names
// passed to it must stay within that range.
std::u16string W(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Write and Read take host paths, not drive paths. Content is thus prepared and checked without
// going through the drive mapping that the tests are checking.
void Write(const std::string& host, const std::string& content) { QivTest::WriteHostFile(host, content); }
std::string Read(const std::string& host) { return QivTest::ReadHostFile(host); }

class FileTest : public ::testing::Test {
 protected:
  // Clears the contents but works on the same two directories, so the mapping stays valid and
  // leftovers of a failed test do not reach the next one. What a test puts outside them, it has to
  // remove itself.
  void SetUp() override { QivTest::EmptyDirectories({S().disk, S().shm}); }
};

// Runs through the five dispositions, with the file missing and present. CREATE_ALWAYS on an
// existing file, for instance, opens it, leaves "" behind and still reports ERROR_ALREADY_EXISTS,
// so a non-zero last error does not by itself mean failure.
TEST_F(FileTest, Dispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;        // the last error after the call
    const char* after;  // the content afterwards; null: no file
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  const std::string host = S().disk + "/d.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Removing a file that is not there is no error for fs::remove, so a case starts from a known
    // state whatever the previous one left.
    fs::remove(host);
    if (c.exists) Write(host, "old");
    // A marker value: where the table expects 0, a successful open must have set the last error to
    // 0 and not merely left it alone.
    SetLastError(12345);
    HANDLE h = CreateFileW(u"D:\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // A null in the table stands for no file, while "" stands for an empty one; a refused
    // OPEN_EXISTING must not have created anything.
    EXPECT_EQ(fs::exists(host), c.after != nullptr);
    if (c.after) {
      EXPECT_EQ(Read(host), c.after);
    }
  }
  // A missing directory is a missing path; a bad disposition is a bad parameter.
  EXPECT_EQ(CreateFileW(u"D:\\no\\d.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // The valid dispositions run from CREATE_NEW, 1, to TRUNCATE_EXISTING, 5, so 6 is the first
  // value past them.
  EXPECT_EQ(CreateFileW(u"D:\\d.txt", GENERIC_READ, 0, nullptr, 6, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileTest, OpeningWithoutFollowingLinksRefusesASymbolicLink) {
  Write(S().disk + "/real.txt", "real");
  fs::create_symlink(S().disk + "/real.txt", S().disk + "/link.txt");
  // The counterpart without the flag: the link is followed and opens, which shows that the
  // refusals below come from the flag and not from a broken link.
  HANDLE followed = CreateFileW(u"D:\\link.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(followed, INVALID_HANDLE_VALUE);
  CloseHandle(followed);
  // OPEN_ALWAYS and CREATE_ALWAYS are included because they may create or empty a file. A link has
  // to be refused before either effect can reach its target.
  for (DWORD disposition : {static_cast<DWORD>(OPEN_EXISTING), static_cast<DWORD>(OPEN_ALWAYS), static_cast<DWORD>(CREATE_ALWAYS)}) {
    SCOPED_TRACE(disposition);
    EXPECT_EQ(CreateFileW(u"D:\\link.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANT_ACCESS_FILE));
  }
  // Still "real" after the refused CREATE_ALWAYS, so nothing was truncated through the link.
  EXPECT_EQ(Read(S().disk + "/real.txt"), "real");
  // On an ordinary file the flag changes nothing, so callers can pass it without first checking
  // what the name is.
  HANDLE plain = CreateFileW(u"D:\\real.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  CloseHandle(plain);
}

TEST_F(FileTest, ReadOnlyFilesRefuseWriting) {
  const std::string host = S().disk + "/ro.txt";
  Write(host, "keep");
  ASSERT_TRUE(SetFileAttributesW(u"D:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // CREATE_ALWAYS would empty the file if the attribute were looked at too late; the content check
  // after the loop shows that the refusal comes first.
  for (DWORD disposition : {OPEN_EXISTING, CREATE_ALWAYS}) {
    EXPECT_EQ(CreateFileW(u"D:\\ro.txt", GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(Read(host), "keep");
  HANDLE h = CreateFileW(u"D:\\ro.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // The handle itself is valid but was opened without write access, so the refusal comes from the
  // access it was granted, at the time of the write.
  EXPECT_FALSE(WriteFile(h, "x", 1, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(h);
}

// Follows one handle's file position. Writes and reads move it, SetFilePointerEx places it, and
// SetEndOfFile uses it as the new length, so the order of the steps below matters.
TEST_F(FileTest, ReadWritePositionsAndSize) {
  HANDLE h = CreateFileW(u"D:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  LARGE_INTEGER size, position, move;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);
  // The file holds 10 bytes, so 3 back from the end is position 7, and the next read delivers
  // "789".
  move.QuadPart = -3;
  ASSERT_TRUE(SetFilePointerEx(h, move, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 7);
  char buffer[16] = {};
  // Asks for 16 bytes with 3 left. A short read is a success and n tells how much arrived, so the
  // buffer's size must not be taken for the amount read.
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "789");
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  // One byte before the start. The call fails with an error code of its own instead of stopping at
  // 0.
  move.QuadPart = -1;
  EXPECT_FALSE(SetFilePointerEx(h, move, nullptr, FILE_BEGIN));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // Cuts the file: the position goes to 4 and SetEndOfFile makes that the length, dropping
  // "456789".
  move.QuadPart = 4;
  ASSERT_TRUE(SetFilePointerEx(h, move, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  // The same two calls lengthen the file when the position lies past the end, here from 4 bytes to
  // 1000.
  move.QuadPart = 1000;
  ASSERT_TRUE(SetFilePointerEx(h, move, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  CloseHandle(h);
  EXPECT_EQ(fs::file_size(S().disk + "/rw.bin"), 1000u);
  // The first four bytes were inside both new lengths and must have survived the cut and the
  // growth.
  EXPECT_EQ(Read(S().disk + "/rw.bin").substr(0, 4), "0123");
}

TEST_F(FileTest, ShareModesInOneProcess) {
  // Sharing is checked both ways: the first handle must share the access the second asks for, and
  // the second must share the access the first already has. In the fourth row the first shares
  // reading, but the second does not share writing with a writer, so it is refused; adding
  // FILE_SHARE_WRITE in the fifth row lets it in.
  struct Case {
    DWORD access1, share1, access2, share2;
    bool second;
  } cases[] = {
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, 0, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, false},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false},
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // the second refuses the writer
      {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {GENERIC_READ, 0, FILE_READ_ATTRIBUTES, 0, true},  // attributes alone never conflict
      {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ, false},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, FILE_SHARE_READ, true},
  };
  Write(S().disk + "/share.txt", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/"
                                    << c.share2);
    HANDLE first = CreateFileW(u"D:\\share.txt", c.access1, c.share1, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = CreateFileW(u"D:\\share.txt", c.access2, c.share2, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second);
    // Both handles must be gone before the next case, because a leftover one would take part in
    // that case's check.
    if (second == INVALID_HANDLE_VALUE) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    } else {
      CloseHandle(second);
    }
    CloseHandle(first);
  }
  // A refused CREATE_ALWAYS does not empty the file.
  HANDLE holder = CreateFileW(u"D:\\share.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The holder shares nothing, so this open is refused; the content check after it shows that
  // truncation waits for the share check.
  EXPECT_EQ(CreateFileW(u"D:\\share.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Read(S().disk + "/share.txt"), "x");
  // Deleting and renaming need FILE_SHARE_DELETE from every open handle.
  EXPECT_FALSE(DeleteFileW(u"D:\\share.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(MoveFileExW(u"D:\\share.txt", u"D:\\moved.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(holder);
  // Opened again with FILE_SHARE_DELETE alone. The delete now succeeds although the handle is
  // still open, and the handle is closed normally afterwards.
  holder = CreateFileW(u"D:\\share.txt", GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_TRUE(DeleteFileW(u"D:\\share.txt"));
  CloseHandle(holder);
}

// The child holds the file open without sharing until the parent removes the signal file.
TEST(FileChild, HoldWithoutSharing) {
  // Skips in an ordinary run, since only the parent test sets the variable. This is TEST and not
  // TEST_F with FileTest, whose SetUp would empty the directories and delete the file the parent
  // has prepared.
  if (std::getenv("QIVPLAT_TEST_FILE_CHILD") == nullptr) GTEST_SKIP();
  HANDLE h = CreateFileW(u"D:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Written after the open succeeded, so a parent that sees the marker knows that the file is
  // already held.
  Write(S().disk + "/holding", "");
  while (fs::exists(S().disk + "/holding")) usleep(1000);
  CloseHandle(h);
}

// The parent makes the file, waits for the child's marker, tries its opens, and then removes the
// marker to let the child go. It shows that share modes hold between processes as well as between
// handles of one process.
TEST_F(FileTest, ShareModesAcrossProcesses) {
  // Must exist before the child starts, because the child opens it with OPEN_EXISTING.
  Write(S().disk + "/held.txt", "data");
  const pid_t child = plattest::SpawnSelf("FileChild.HoldWithoutSharing", {"QIVPLAT_TEST_FILE_CHILD=1"});
  ASSERT_GT(child, 0);
  while (!fs::exists(S().disk + "/holding")) {
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child is running. Anything else means that the
    // marker will not come, and the assertion ends a loop that would otherwise not finish.
    ASSERT_EQ(waitpid(child, &status, WNOHANG), 0) << "the child ended early";
    usleep(1000);
  }
  // This side shares reading and writing; the refusal comes from the child's share mode of 0.
  HANDLE h = CreateFileW(u"D:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Attributes can still be read through a handle without data access.
  h = CreateFileW(u"D:\\held.txt", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // Releases the child from its waiting loop. The waitpid below would block for good if the marker
  // stayed.
  fs::remove(S().disk + "/holding");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status of 0 also carries the child's own assertions: a failed open there would make
  // its test run end with another value.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child's handles are gone with it.
  h = CreateFileW(u"D:\\held.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Opened with share mode 0, so it would be refused if any trace of the child's handle were left.
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

// Runs on both file systems, since inode numbers, serials and stored times come from the host and
// could differ between a disk and a tmpfs.
TEST_F(FileTest, InformationTimesAndIdentity) {
  for (const char16_t* path : {u"D:\\info.txt", u"T:\\info.txt"}) {
    SCOPED_TRACE(testing::Message() << (path[0] == u'D' ? "work disk" : "tmpfs"));
    // The attribute travels in the flags argument and is given to the new file; it must come back
    // below without any extra bit.
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "abc", 3, &n, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    std::string host = (path[0] == u'D' ? S().disk : S().shm) + "/info.txt";
    struct stat st{};
    ASSERT_EQ(stat(host.c_str(), &st), 0);
    // The file index is the host's inode number split into two 32-bit halves, so the high half has
    // to be shifted up by 32 before the comparison.
    EXPECT_EQ((static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, st.st_ino);
    EXPECT_EQ(info.nFileSizeLow, 3u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    const char16_t root[] = {path[0], u':', u'\\', 0};
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(info.dwVolumeSerialNumber, serial);
    // A creation time that is set is the one read back; the others follow the host.
    FILETIME creation{0x12345670u, 0x01D00000u}, write{0x0BCDEF00u, 0x01D80000u}, got{}, gotWrite{};
    // GENERIC_WRITE includes the right to write attributes, which this call needs. The null
    // pointer leaves the last access time out. Both halves are compared below, so a loss of
    // precision in storing the 100-nanosecond units would show.
    ASSERT_TRUE(SetFileTime(h, &creation, nullptr, &write));
    ASSERT_TRUE(GetFileTime(h, &got, nullptr, &gotWrite));
    EXPECT_EQ(got.dwLowDateTime, creation.dwLowDateTime);
    EXPECT_EQ(got.dwHighDateTime, creation.dwHighDateTime);
    EXPECT_EQ(gotWrite.dwLowDateTime, write.dwLowDateTime);
    EXPECT_EQ(gotWrite.dwHighDateTime, write.dwHighDateTime);
    CloseHandle(h);
    // Setting times needs the attribute right.
    h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // GENERIC_READ does not include the right to write attributes, so this handle can read times
    // but not set them.
    EXPECT_FALSE(SetFileTime(h, &creation, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
  }
}

TEST_F(FileTest, HandleInformationClassesAndDeleteOnClose) {
  // The file has to stay reachable by name while the handle is open, as the stat below relies on
  // it, and must be gone once CloseHandle returns.
  HANDLE h = CreateFileW(u"D:\\tmp.bin", GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(h, "12345", 5, &n, nullptr);
  FILE_STANDARD_INFO standard{};
  ASSERT_TRUE(GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard));
  EXPECT_EQ(standard.EndOfFile.QuadPart, 5);
  EXPECT_EQ(standard.NumberOfLinks, 1u);
  EXPECT_EQ(standard.Directory, 0);
  FILE_ID_INFO id{};
  ASSERT_TRUE(GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id));
  uint64_t index = 0;
  // The identifier is a byte array. Its first eight bytes hold the inode number in the machine's
  // own byte order, so copying them into a 64-bit integer is enough.
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  struct stat st{};
  ASSERT_EQ(stat((S().disk + "/tmp.bin").c_str(), &st), 0);
  EXPECT_EQ(index, st.st_ino);
  FILE_BASIC_INFO basic{};
  // Four bytes cannot hold the structure, so the call fails instead of filling a part of it.
  EXPECT_FALSE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, 4));
  ASSERT_TRUE(GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
  EXPECT_EQ(basic.FileAttributes, FILE_ATTRIBUTE_NORMAL);
  // FileNameInfo gets ERROR_INVALID_PARAMETER; the buffer is one that was large enough for the
  // class asked for just before.
  EXPECT_FALSE(GetFileInformationByHandleEx(h, FileNameInfo, &basic, sizeof basic));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(h);
  EXPECT_FALSE(fs::exists(S().disk + "/tmp.bin"));
}

TEST_F(FileTest, DirectoriesOpenWithBackupSemantics) {
  ASSERT_TRUE(CreateDirectoryW(u"D:\\dir", nullptr));
  // A directory without FILE_FLAG_BACKUP_SEMANTICS is refused with ERROR_ACCESS_DENIED, even for a
  // handle that asks for no access at all.
  EXPECT_EQ(CreateFileW(u"D:\\dir", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  HANDLE h = CreateFileW(u"D:\\dir", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
}

// Takes a file's number, moves the file to another directory, and then opens it by that number.
// The final path must be the present one, which shows that the number and not a remembered name
// leads to the file.
TEST_F(FileTest, OpenByIdAndFinalPath) {
  ASSERT_TRUE(CreateDirectoryW(u"D:\\a", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"D:\\b", nullptr));
  Write(S().disk + "/a/x.txt", "x");
  struct stat st{};
  ASSERT_EQ(stat((S().disk + "/a/x.txt").c_str(), &st), 0);
  ASSERT_TRUE(MoveFileExW(u"D:\\a\\x.txt", u"D:\\b\\y.txt", 0));
  // The handle names the volume to search. Access 0 is enough for that, but a directory still
  // needs the backup flag.
  HANDLE root = CreateFileW(u"D:\\", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(root, INVALID_HANDLE_VALUE);
  FILE_ID_DESCRIPTOR id{};
  id.dwSize = sizeof id;
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>(st.st_ino);
  HANDLE file = OpenFileById(root, &id, GENERIC_READ, FILE_SHARE_READ, nullptr, 0);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  char16_t buffer[MAX_PATH];
  // On success the result is the length without the terminator: \\?\D:\b\y.txt has 14 units. With
  // a buffer of 3 the call below returns 15, the size including the terminator, so a caller tells
  // the two apart by comparing the result with its buffer's size.
  const DWORD n = GetFinalPathNameByHandleW(file, buffer, MAX_PATH, 0);
  EXPECT_EQ(std::u16string(buffer, n), u"\\\\?\\D:\\b\\y.txt");
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer, 3, 0), n + 1);  // too small: the size needed
  // VOLUME_NAME_NONE leaves out both the prefix and the drive: \b\y.txt has 8 units.
  EXPECT_EQ(GetFinalPathNameByHandleW(file, buffer, MAX_PATH, VOLUME_NAME_NONE), 8u);
  EXPECT_EQ(std::u16string(buffer), u"\\b\\y.txt");
  CloseHandle(file);
  // The handle was closed first, so removing the last name really frees the inode. A number that
  // belongs to nothing gives ERROR_INVALID_PARAMETER, not a file-not-found code.
  fs::remove(S().disk + "/b/y.txt");
  EXPECT_EQ(OpenFileById(root, &id, GENERIC_READ, FILE_SHARE_READ, nullptr, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  id.dwSize = 16;
  EXPECT_EQ(OpenFileById(root, &id, GENERIC_READ, FILE_SHARE_READ, nullptr, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  CloseHandle(root);
}

// The index of an entry found from a hint on its volume, as the final path of what was opened; empty
// when nothing is found.
std::u16string FoundById(const char16_t* hintPath, ino_t inode) {
  // Opened with access 0 and the backup flag, so a folder can serve as the hint. When this fails
  // the result is "no hint", which keeps a bad hint path apart from a search that found nothing.
  HANDLE hint = CreateFileW(hintPath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (hint == INVALID_HANDLE_VALUE) return u"no hint";
  FILE_ID_DESCRIPTOR id{};
  id.dwSize = sizeof id;
  id.Type = FileIdType;
  id.FileId.QuadPart = static_cast<LONGLONG>(inode);
  // The backup flag lets the number belong to a folder as well as to a file.
  HANDLE file = OpenFileById(hint, &id, GENERIC_READ, FILE_SHARE_READ, nullptr, FILE_FLAG_BACKUP_SEMANTICS);
  std::u16string found;
  if (file != INVALID_HANDLE_VALUE) {
    // n is the length only while the path fits; 1024 units leave ample room for the temporary
    // paths used here.
    char16_t buffer[1024];
    const DWORD n = GetFinalPathNameByHandleW(file, buffer, 1024, 0);
    found.assign(buffer, n);
    CloseHandle(file);
  }
  // Callers read GetLastError after this function to learn why nothing was found, so closing the
  // hint must leave the search's error in place.
  CloseHandle(hint);
  return found;
}

// Gives 0 when the path cannot be examined. stat follows symbolic links, so for a link this is the
// target's number.
ino_t InodeOf(const std::string& host) {
  struct stat st{};
  return stat(host.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(FileTest, OpenByIdSearchesTheMountOfTheHintNotOnlyTheDrivesRoot) {
  // C: is the host root, /dev/shm a mount below it: a hint there searches that file system from
  // its top, where the drive's root would never cross into it.
  fs::create_directories(S().shm + "/a/Sales");
  fs::create_directories(S().shm + "/b");
  // A rename inside one file system keeps the inode, so the number taken here still identifies the
  // folder under its new name.
  const ino_t inode = InodeOf(S().shm + "/a/Sales");
  fs::rename(S().shm + "/a/Sales", S().shm + "/b/Moved");
  // The hint is spelled through C:, but the answer comes back through T:, the drive whose
  // directory contains the folder.
  EXPECT_EQ(FoundById(u"C:\\dev\\shm", inode), u"\\\\?\\T:\\b\\Moved");
  // Here the hint is a folder beside the one that holds the target, so the search has to climb
  // above the hint. The path also mixes in forward slashes from the host path.
  EXPECT_EQ(FoundById((u"C:" + W(S().shm) + u"/a").c_str(), inode), u"\\\\?\\T:\\b\\Moved");
}

// C: is the host root and /dev/shm a file system mounted below it: a folder there is on a volume of
// its own, whose serial is that file system's (the one T:, a folder of it, reports), not C:'s.
TEST_F(FileTest, AFolderOnADiskMountedInsideADriveHasThatDisksVolumeSerial) {
  // The order is the mounted folder, the root of C:, and the root of T:. The checks below expect
  // the first and third to be equal and the first and second to differ.
  DWORD serials[3] = {0, 0, 0};
  const char16_t* paths[3] = {u"C:\\dev\\shm", u"C:\\", u"T:\\"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(testing::Message() << i);
    HANDLE h = CreateFileW(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    serials[i] = info.dwVolumeSerialNumber;
  }
  DWORD driveSerial = 0;
  // Ties the two ways of asking together: the serial from the handle's information must be the one
  // the volume call reports for the drive.
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, &driveSerial, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(serials[1], driveSerial);
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_EQ(serials[0], serials[2]);
}

TEST_F(FileTest, OpenByIdFindsWhatWentIntoTheTrashOfTheUsersHome) {
  // The home trash lies beside D:'s directory on the same file system, outside the drive.
  const std::string data = fs::path(S().disk).parent_path().string() + "/data";
  // Points the user's data directory, and with it the home trash, at a place on the same file
  // system as D: but outside its directory.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  fs::create_directories(data + "/Trash/files");
  fs::create_directories(S().disk + "/a/Sales");
  const ino_t inode = InodeOf(S().disk + "/a/Sales");
  // Imitates a file manager moving a folder to the trash: a plain rename that keeps the inode.
  fs::rename(S().disk + "/a/Sales", data + "/Trash/files/Sales");
  // The trash is outside D:'s directory, so the expected path goes through C:, the host root. The
  // loop below turns the host's slashes into backslashes.
  std::u16string expected = u"\\\\?\\C:" + W(data) + u"/Trash/files/Sales";
  for (char16_t& c : expected)
    if (c == u'/') c = u'\\';
  // The hint D:\a is the folder's former parent, which is still there after the move.
  EXPECT_EQ(FoundById(u"D:\\a", inode), expected);
  unsetenv("XDG_DATA_HOME");
  // Without the trash, the search keeps to the drive's part of the file system.
  EXPECT_EQ(FoundById(u"D:\\a", inode), u"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // This directory lies outside the two that SetUp empties, so it has to be removed here.
  fs::remove_all(data);
}

// While alive, the calling thread is held to the permission bits even when it runs as root: the
// capabilities that override them are dropped from its effective set (the kernel keeps them per
// thread) and raised again from the permitted set at the end.
class PermissionBitsApply {
 public:
  PermissionBitsApply() {
    // Fills saved_ with the present sets, which the destructor puts back. On failure applied_
    // stays false and the destructor changes nothing.
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32 and so sit in the first of the two data blocks. Only
    // the effective set is reduced: a capability dropped from the permitted set could not be
    // raised again.
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // The kernel may write a version of its own choosing into the header, so it is set again
    // before each capset call.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    applied_ = syscall(SYS_capset, &header_, dropped) == 0;
  }
  ~PermissionBitsApply() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (applied_) syscall(SYS_capset, &header_, saved_);
  }
  // False when either system call failed. A caller running as root must check it, because the
  // permission bits would then not bind the thread.
  bool Applied() const { return applied_; }

 private:
  // Version 3 goes with two data blocks, and a pid of 0 means the calling thread.
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool applied_ = false;
};

// A search that could not look into a folder, or at an entry of one, cannot tell that the number is
// gone: it gives the host's error, and still finds what lies elsewhere.
TEST_F(FileTest, OpenByIdThatCouldNotSearchEverywhereSaysWhy) {
  // Compares three outcomes for a number: found, surely absent (ERROR_INVALID_PARAMETER), and not
  // found although some place could not be examined (the host's error). A caller may treat the
  // file as gone only in the second case.
  fs::create_directories(S().disk + "/a");
  Write(S().disk + "/a/here.txt", "x");
  Write(S().disk + "/gone.txt", "x");
  const ino_t here = InodeOf(S().disk + "/a/here.txt");
  const ino_t gone = InodeOf(S().disk + "/gone.txt");
  // Held open, the removed file keeps its number from the folders made below.
  const int held = open((S().disk + "/gone.txt").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  fs::remove(S().disk + "/gone.txt");
  // The starting point: with every folder readable, the missing number is reported as absent.
  ASSERT_EQ(FoundById(u"D:\\a", gone), u"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  struct Case {
    const char* name;
    mode_t mode;  // of a folder holding one file: 0 cannot be read, 0444 read but not entered
  } cases[] = {{"unreadable", 0}, {"unsearchable", 0444}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = S().disk + "/" + c.name;
    fs::create_directories(folder);
    Write(folder + "/inside.txt", "x");
    // The mode is changed only after the file inside has been written, since neither mode would
    // let an ordinary user create it.
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    {
      // The block limits how long the capabilities are gone: they are back before the folder's
      // mode is restored and its content removed.
      PermissionBitsApply bits;
      // For root the drop must have worked, or the modes would have no effect. An ordinary user is
      // bound by them in any case.
      ASSERT_TRUE(bits.Applied() || geteuid() != 0);
      // The folder might have held the number, so the failed search has to say access denied
      // instead of absent.
      EXPECT_EQ(FoundById(u"D:\\a", gone), u"");
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      // The same obstacle does not hide a file that the search can reach elsewhere on the drive.
      EXPECT_EQ(FoundById(u"D:\\", here), u"\\\\?\\D:\\a\\here.txt");
    }
    // Without read and search permission an ordinary user could not list the folder, and
    // remove_all would fail.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    fs::remove_all(folder);
  }

  // The switch fails the next search only, whatever it would have found.
  QivPlat::FailNextFileIdSearch(EIO);
  // The file exists and would be found, yet the switch makes this search fail, with EIO turned
  // into ERROR_IO_DEVICE.
  EXPECT_EQ(FoundById(u"D:\\", here), u"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));
  QivPlat::FailNextFileIdSearch(EACCES);
  EXPECT_EQ(FoundById(u"D:\\", gone), u"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Both injected errors have been used up, so an existing and a missing number give their
  // ordinary answers again.
  EXPECT_EQ(FoundById(u"D:\\", here), u"\\\\?\\D:\\a\\here.txt");
  EXPECT_EQ(FoundById(u"D:\\", gone), u"");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  close(held);
}

// A test gives a folder its encryption state; EncryptFileW encrypts an encryptable one, and the state
// stays the folder's own through a rename.
TEST_F(FileTest, EncryptionStatesATestGaveFolders) {
  ASSERT_TRUE(CreateDirectoryW(u"D:\\enc", nullptr));
  Write(S().disk + "/enc/inside.txt", "x");
  // Given state, result of EncryptFileW, and state afterwards. An encryptable folder becomes
  // encrypted, an encrypted one succeeds and stays so, and an unsupported one fails with its state
  // unchanged.
  struct Case {
    DWORD given;
    BOOL encrypts;
    DWORD error;  // of EncryptFileW when it fails
    DWORD after;
  } cases[] = {
      {FILE_ENCRYPTABLE, TRUE, 0, FILE_IS_ENCRYPTED},
      {FILE_IS_ENCRYPTED, TRUE, 0, FILE_IS_ENCRYPTED},
      {FILE_SYSTEM_NOT_SUPPORT, FALSE, ERROR_NOT_SUPPORTED, FILE_SYSTEM_NOT_SUPPORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    // Sets the state afresh on the same folder, so a case does not depend on what the one before
    // left there.
    ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(u"D:\\enc", c.given));
    // 99 is none of the expected states, so a call that succeeds without writing the result would
    // be noticed.
    DWORD status = 99;
    ASSERT_TRUE(FileEncryptionStatusW(u"D:\\enc", &status));
    EXPECT_EQ(status, c.given);
    // What the folder holds keeps the host's answer.
    ASSERT_TRUE(FileEncryptionStatusW(u"D:\\enc\\inside.txt", &status));
    EXPECT_EQ(status, FILE_SYSTEM_NOT_SUPPORT);
    EXPECT_EQ(EncryptFileW(u"D:\\enc"), c.encrypts);
    if (!c.encrypts) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    ASSERT_TRUE(FileEncryptionStatusW(u"D:\\enc", &status));
    EXPECT_EQ(status, c.after);
  }
  ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(u"D:\\enc", FILE_ENCRYPTABLE));
  ASSERT_TRUE(MoveFileExW(u"D:\\enc", u"D:\\renamed", 0));
  DWORD status = 99;
  ASSERT_TRUE(FileEncryptionStatusW(u"D:\\renamed", &status));
  EXPECT_EQ(status, FILE_ENCRYPTABLE);
  // Leaves a state that differs from the one two of the refusals ask for. The check after them
  // then shows whether a refused call changed anything.
  ASSERT_TRUE(QivPlat::SetTestEncryptionStatus(u"D:\\renamed", FILE_SYSTEM_NOT_SUPPORT));

  // Three different reasons: the path is a file and not a folder, the status is not one that can
  // be given, and the path does not exist.
  struct Refusal {
    const char16_t* path;
    DWORD status;
    DWORD error;
  } refusals[] = {
      {u"D:\\renamed\\inside.txt", FILE_ENCRYPTABLE, ERROR_DIRECTORY},
      {u"D:\\renamed", FILE_READ_ONLY, ERROR_INVALID_PARAMETER},
      {u"D:\\none", FILE_ENCRYPTABLE, ERROR_FILE_NOT_FOUND},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.error);
    EXPECT_FALSE(QivPlat::SetTestEncryptionStatus(r.path, r.status));
    EXPECT_EQ(GetLastError(), r.error);
  }
  ASSERT_TRUE(FileEncryptionStatusW(u"D:\\renamed", &status));
  EXPECT_EQ(status, FILE_SYSTEM_NOT_SUPPORT);
}

// Covers which bits can be stored, what an empty set looks like, how links are reported, and the
// two ways in which a path can be missing.
TEST_F(FileTest, Attributes) {
  Write(S().disk + "/a.txt", "a");
  EXPECT_EQ(GetFileAttributesW(u"D:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
  const DWORD all = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  // The directory and compressed bits are passed along but do not come back: the call succeeds and
  // keeps the four storable ones.
  ASSERT_TRUE(SetFileAttributesW(u"D:\\a.txt", all | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_COMPRESSED));
  EXPECT_EQ(GetFileAttributesW(u"D:\\a.txt"), all);
  ASSERT_TRUE(SetFileAttributesW(u"D:\\a.txt", FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(GetFileAttributesW(u"D:\\a.txt"), FILE_ATTRIBUTE_ARCHIVE);
  // FILE_ATTRIBUTE_NORMAL stands for no other attribute, so setting it clears the archive bit, and
  // a file without stored bits reports it.
  ASSERT_TRUE(SetFileAttributesW(u"D:\\a.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(u"D:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
  // A link is a reparse point, with the directory bit when it leads to a directory.
  fs::create_directory(S().disk + "/dir");
  fs::create_symlink(S().disk + "/a.txt", S().disk + "/file.lnk");
  fs::create_directory_symlink(S().disk + "/dir", S().disk + "/dir.lnk");
  // The link itself is described, not its target, so there is no FILE_ATTRIBUTE_NORMAL here
  // although the target would report it.
  EXPECT_EQ(GetFileAttributesW(u"D:\\file.lnk"), FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesW(u"D:\\dir.lnk"), FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributesW(u"D:\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The last name missing gives file not found; a missing directory on the way gives path not
  // found.
  EXPECT_EQ(GetFileAttributesW(u"D:\\none\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Passed to the copy as its opaque pointer and filled in by CountProgress. The -1 starting values
// of the byte counts show whether the callback was ever reached.
struct Progress {
  int calls = 0;
  // The number of the call, counted from 1, that cancels the copy. The default of -1 cannot match,
  // because calls only counts upward from 0.
  int cancelAt = -1;
  int64_t lastTransferred = -1, total = -1;
};

DWORD CALLBACK CountProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* p = static_cast<Progress*>(data);
  p->total = total.QuadPart;
  p->lastTransferred = transferred.QuadPart;
  // Increments before comparing, so cancelAt = 3 lets two calls continue and cancels at the third.
  return ++p->calls == p->cancelAt ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

TEST_F(FileTest, CopyWithProgressAndCancel) {
  // 3 MiB plus 5 bytes, so that the copy ends with a partial chunk: three of 1 MiB and one of 5
  // bytes. Together with the call for the stream switch that makes the five calls expected below.
  const std::string big(3 * 1024 * 1024 + 5, 'q');
  Write(S().disk + "/big.bin", big);
  ASSERT_TRUE(SetFileAttributesW(u"D:\\big.bin", FILE_ATTRIBUTE_HIDDEN));
  Progress all;
  ASSERT_TRUE(CopyFileExW(u"D:\\big.bin", u"T:\\copy.bin", CountProgress, &all, nullptr, 0));
  EXPECT_EQ(all.calls, 5);  // the stream switch and four chunks
  EXPECT_EQ(all.total, static_cast<int64_t>(big.size()));
  EXPECT_EQ(all.lastTransferred, static_cast<int64_t>(big.size()));
  EXPECT_EQ(Read(S().shm + "/copy.bin"), big);
  EXPECT_EQ(GetFileAttributesW(u"T:\\copy.bin"), FILE_ATTRIBUTE_HIDDEN);
  Progress cancel;
  // The first call announces the stream and the second follows a chunk, so the third call comes in
  // the middle of the data. The partly written target must then be removed.
  cancel.cancelAt = 3;
  EXPECT_FALSE(CopyFileExW(u"D:\\big.bin", u"D:\\cancelled.bin", CountProgress, &cancel, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REQUEST_ABORTED));
  EXPECT_FALSE(fs::exists(S().disk + "/cancelled.bin"));
  // TRUE asks the copy to fail when the target exists. T:\copy.bin is left over from the first
  // copy.
  EXPECT_FALSE(CopyFileW(u"D:\\big.bin", u"T:\\copy.bin", TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  // A copy onto itself must not empty it.
  EXPECT_FALSE(CopyFileW(u"D:\\big.bin", u"D:\\big.bin", FALSE));
  EXPECT_EQ(fs::file_size(S().disk + "/big.bin"), big.size());
}

TEST_F(FileTest, MoveAcrossFileSystemsKeepsEverything) {
  Write(S().shm + "/m.txt", "moved content");
  // Asks for the right to write attributes only, which is all that SetFileTime needs.
  HANDLE h = CreateFileW(u"T:\\m.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME creation{0x11111110u, 0x01C00000u}, write{0x22222220u, 0x01D00000u};
  ASSERT_TRUE(SetFileTime(h, &creation, nullptr, &write));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesW(u"T:\\m.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  // Without MOVEFILE_COPY_ALLOWED a move between volumes is refused. The source has to stay, since
  // the next call moves it.
  EXPECT_FALSE(MoveFileExW(u"T:\\m.txt", u"D:\\m.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SAME_DEVICE));
  ASSERT_TRUE(MoveFileExW(u"T:\\m.txt", u"D:\\m.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(fs::exists(S().shm + "/m.txt"));
  EXPECT_EQ(Read(S().disk + "/m.txt"), "moved content");
  // The read-only bit must be on the target, yet must not have stopped the move from writing the
  // content or removing the source.
  EXPECT_EQ(GetFileAttributesW(u"D:\\m.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  h = CreateFileW(u"D:\\m.txt", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME gotCreation{}, gotWrite{};
  ASSERT_TRUE(GetFileTime(h, &gotCreation, nullptr, &gotWrite));
  CloseHandle(h);
  EXPECT_EQ(gotCreation.dwLowDateTime, creation.dwLowDateTime);
  EXPECT_EQ(gotCreation.dwHighDateTime, creation.dwHighDateTime);
  EXPECT_EQ(gotWrite.dwLowDateTime, write.dwLowDateTime);
  EXPECT_EQ(gotWrite.dwHighDateTime, write.dwHighDateTime);
}

// A set creation time lives in the stored attribute and is read before the birth time: a move to
// another volume takes it along, while a copy is a new file with a creation time of its own.
// A move across file systems onto a file it replaces: when the copy cannot be finished (here a
// file size limit, as a full disk would) the target keeps its content and the source stays, with
// nothing else left beside them; when it can, the target holds the source's content at once.
TEST_F(FileTest, AMoveAcrossFileSystemsThatCannotFinishLeavesTheTargetItReplacesAsItWas) {
  Write(S().shm + "/big.bin", std::string(64 * 1024, 'n'));
  Write(S().disk + "/kept.bin", "old content");
  // The size limit applies to a whole process and its hard value cannot be raised again by an
  // ordinary user, so it is set in a forked child and the parent remains unlimited.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Exceeding the limit raises SIGXFSZ, which would kill the child. Ignored, the write fails
    // with an error that the move can handle and report.
    signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes is well below the 64 KiB source, so the copy starts but cannot finish.
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const BOOL moved = MoveFileExW(u"T:\\big.bin", u"D:\\kept.bin", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
    // The exit status tells the cases apart: 2 when the move succeeded despite the limit, 3 when
    // it failed without an error code, 0 for the expected failure. _exit also skips the handler
    // that would delete the test directories.
    _exit(moved ? 2 : GetLastError() == ERROR_SUCCESS ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Read(S().disk + "/kept.bin"), "old content");
  EXPECT_EQ(Read(S().shm + "/big.bin").size(), 64u * 1024u);
  // The listing must hold the target alone; a temporary file left by the broken copy would appear
  // here.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(S().disk)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.bin"});
  // The same move again in the parent, without a limit: it succeeds and must leave no temporary
  // name behind either.
  ASSERT_TRUE(MoveFileExW(u"T:\\big.bin", u"D:\\kept.bin", MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(S().disk + "/kept.bin"), std::string(64 * 1024, 'n'));
  EXPECT_FALSE(fs::exists(S().shm + "/big.bin"));
  names.clear();
  for (const auto& entry : fs::directory_iterator(S().disk)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"kept.bin"});
}

TEST_F(FileTest, ASetCreationTimeTravelsWithAMoveAcrossVolumesButNotWithACopy) {
  Write(S().shm + "/c.txt", "content");
  HANDLE h = CreateFileW(u"T:\\c.txt", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME creation{0x33333330u, 0x01C10000u};
  ASSERT_TRUE(SetFileTime(h, &creation, nullptr, nullptr));
  CloseHandle(h);
  char stored[32] = {};
  // Looks at the host's extended attribute directly. getxattr returns the length of the value, so
  // a result above 0 means that one is stored.
  EXPECT_GT(getxattr((S().shm + "/c.txt").c_str(), "user.qivplat.crtime", stored, sizeof stored), 0);
  // The copy comes before the move, because the move takes the source away.
  ASSERT_TRUE(CopyFileW(u"T:\\c.txt", u"D:\\copy.txt", FALSE));
  ASSERT_TRUE(MoveFileExW(u"T:\\c.txt", u"D:\\c.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_GT(getxattr((S().disk + "/c.txt").c_str(), "user.qivplat.crtime", stored, sizeof stored), 0);
  struct Case {
    const char16_t* path;
    bool keeps;
  };
  for (const Case& c : {Case{u"D:\\c.txt", true}, Case{u"D:\\copy.txt", false}}) {
    h = CreateFileW(c.path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME got{};
    ASSERT_TRUE(GetFileTime(h, &got, nullptr, nullptr));
    CloseHandle(h);
    // Both halves are compared and joined into one truth value, since for the copy a difference is
    // the expected result.
    EXPECT_EQ(got.dwLowDateTime == creation.dwLowDateTime && got.dwHighDateTime == creation.dwHighDateTime, c.keeps);
  }
}

// Named attributes answer as the Windows client's library does until a test reaches the host's.
TEST_F(FileTest, NamedAttributesNeedTheTestSwitchAndThenReachUserAttributes) {
  Write(S().disk + "/n.txt", "n");
  // A recognisable content, so the later check can show that a failed read leaves the caller's
  // vector as it was.
  std::vector<unsigned char> value{1, 2};
  EXPECT_FALSE(QivPlat::SetNamedAttribute(u"D:\\n.txt", "tags", "x", 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_FALSE(QivPlat::GetNamedAttribute(u"D:\\n.txt", "tags", value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  // From here on the calls reach the host's attributes, and a missing one is reported as
  // ERROR_NOT_FOUND instead of not implemented. The switch is turned off again at the end so that
  // later tests start from the default.
  QivPlat::ReachNamedAttributes(true);
  EXPECT_FALSE(QivPlat::GetNamedAttribute(u"D:\\n.txt", "tags", value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_EQ(value, (std::vector<unsigned char>{1, 2}));
  ASSERT_TRUE(QivPlat::SetNamedAttribute(u"D:\\n.txt", "tags", "abc", 3));
  char stored[8] = {};
  // The name gets the prefix "user." on the host, and the value is stored as its three bytes
  // without a terminator.
  EXPECT_EQ(getxattr((S().disk + "/n.txt").c_str(), "user.tags", stored, sizeof stored), 3);
  ASSERT_TRUE(QivPlat::GetNamedAttribute(u"D:\\n.txt", "tags", value));
  EXPECT_EQ(value, (std::vector<unsigned char>{'a', 'b', 'c'}));
  // 65537 is one byte more than 64 KiB. The value is refused as a bad parameter.
  const std::vector<unsigned char> big(65537, 'x');
  EXPECT_FALSE(QivPlat::SetNamedAttribute(u"D:\\n.txt", "tags", big.data(), big.size()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(QivPlat::GetNamedAttribute(u"D:\\none.txt", "tags", value));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  QivPlat::ReachNamedAttributes(false);
}

TEST_F(FileTest, MoveReplaceRules) {
  Write(S().disk + "/src.txt", "new");
  Write(S().disk + "/dst.txt", "old");
  EXPECT_FALSE(MoveFileExW(u"D:\\src.txt", u"D:\\dst.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // MOVEFILE_REPLACE_EXISTING does not override the target's read-only attribute. It has to be
  // cleared first, as done below.
  ASSERT_TRUE(SetFileAttributesW(u"D:\\dst.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(MoveFileExW(u"D:\\src.txt", u"D:\\dst.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(SetFileAttributesW(u"D:\\dst.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(MoveFileExW(u"D:\\src.txt", u"D:\\dst.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(S().disk + "/dst.txt"), "new");
  EXPECT_FALSE(MoveFileExW(u"D:\\none.txt", u"D:\\x.txt", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A file moved over another from a folder of its own: the name then holds the moved file itself (its
// index), nothing is left at the old name or beside it, and a reader of the replaced file still reads
// what it had.
TEST_F(FileTest, AFileMovedOverAnotherTakesItsNameAndLeavesNothingBehind) {
  fs::create_directories(S().disk + "/staging");
  Write(S().disk + "/staging/new.bin", std::string(70000, 'n'));
  Write(S().disk + "/kept.bin", "old content");
  struct stat moved{};
  // The number is taken before the move; finding it again under the target's name shows that the
  // file was renamed and not copied.
  ASSERT_EQ(stat((S().disk + "/staging/new.bin").c_str(), &moved), 0);
  // The reader shares deletion as well: without FILE_SHARE_DELETE from this handle the replacement
  // would be refused with a sharing violation.
  HANDLE reader = CreateFileW(u"D:\\kept.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(MoveFileExW(u"D:\\staging\\new.bin", u"D:\\kept.bin", MOVEFILE_REPLACE_EXISTING));
  struct stat now{};
  ASSERT_EQ(stat((S().disk + "/kept.bin").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, moved.st_ino);
  EXPECT_EQ(Read(S().disk + "/kept.bin"), std::string(70000, 'n'));
  EXPECT_TRUE(fs::is_empty(S().disk + "/staging"));
  char buffer[32] = {};
  DWORD n = 0;
  // The handle still refers to the replaced file, which lives on without a name until it is
  // closed.
  ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &n, nullptr));
  EXPECT_EQ(std::string(buffer, n), "old content");
  CloseHandle(reader);
}

TEST_F(FileTest, HardLinksAndDirectories) {
  Write(S().disk + "/f.txt", "f");
  // The new name comes first and the existing file second; swapping them would ask for a link to a
  // file that is not there.
  ASSERT_TRUE(CreateHardLinkW(u"D:\\g.txt", u"D:\\f.txt", nullptr));
  EXPECT_EQ(fs::hard_link_count(S().disk + "/f.txt"), 2u);
  EXPECT_FALSE(CreateHardLinkW(u"D:\\g.txt", u"D:\\f.txt", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(CreateDirectoryW(u"D:\\d", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"D:\\d", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(u"D:\\none\\d", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // One entry is enough to keep the directory from being removed, and the removal succeeds once it
  // is deleted.
  Write(S().disk + "/d/inner", "");
  EXPECT_FALSE(RemoveDirectoryW(u"D:\\d"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
  EXPECT_FALSE(RemoveDirectoryW(u"D:\\f.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  fs::remove(S().disk + "/d/inner");
  EXPECT_TRUE(RemoveDirectoryW(u"D:\\d"));
  // Here a file stands where a directory is needed. That counts as a missing path, not a missing
  // file.
  EXPECT_FALSE(DeleteFileW(u"D:\\f.txt\\x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// Collects a whole listing in the order in which it is delivered. A failure to start becomes a
// single entry such as "error 2", so that expected errors and expected names fit into the same
// table.
std::vector<std::string> Find(const char16_t* pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) {
    names.push_back("error " + std::to_string(GetLastError()));
    return names;
  }
  // FindFirstFileW has already filled in the first entry, so the body runs before the next one is
  // fetched.
  do {
    std::string name;
    // Narrows unit by unit, which is enough for the ASCII names used here.
    for (const char16_t* c = data.cFileName; *c; ++c) name += static_cast<char>(*c);
    names.push_back(name);
  } while (FindNextFileW(h, &data));
  // FindNextFileW returns false for the end and for a failure alike; this code tells that the
  // listing was complete. It is read before FindClose can change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  FindClose(h);
  return names;
}

TEST_F(FileTest, WildcardListings) {
  fs::create_directory(S().disk + "/w");
  for (const char* name : {"b.txt", "A.TXT", "readme", "c.tar.gz", "ab", "a", ".profile", "x.t"})
    Write(S().disk + "/w/" + name, "");
  fs::create_directory(S().disk + "/w/Sub");
  using V = std::vector<std::string>;
  struct Case {
    const char16_t* pattern;
    V names;
  } cases[] = {
      {u"D:\\w\\*", {".", "..", ".profile", "a", "A.TXT", "ab", "b.txt", "c.tar.gz", "readme", "Sub", "x.t"}},
      {u"D:\\w\\*.*", {".", "..", ".profile", "a", "A.TXT", "ab", "b.txt", "c.tar.gz", "readme", "Sub", "x.t"}},
      {u"D:\\w\\*.txt", {"A.TXT", "b.txt"}},
      {u"D:\\w\\*.", {".", "..", "a", "ab", "readme", "Sub"}},
      {u"D:\\w\\a?", {"a", "ab"}},
      {u"D:\\w\\?.t??", {"A.TXT", "b.txt", "x.t"}},
      {u"D:\\w\\readme.*", {"readme"}},
      {u"D:\\w\\*.gz", {"c.tar.gz"}},
      {u"D:\\w\\SUB", {"Sub"}},
      {u"D:\\w\\*z*", {"c.tar.gz"}},
      {u"D:\\w\\nothing*", {"error 2"}},
      {u"D:\\none\\*", {"error 3"}},
      {u"D:\\w\\", {"error 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern)));
    EXPECT_EQ(Find(c.pattern), c.names);
  }
  // A drive's root lists no "." and "..".
  EXPECT_EQ(Find(u"D:\\*"), V({"w"}));
  WIN32_FIND_DATAW data;
  // A pattern without wildcards works as a lookup of one name, here to read the attributes of a
  // folder.
  HANDLE h = FindFirstFileW(u"D:\\w\\Sub", &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
}

TEST_F(FileTest, ProgramTypesAndEncryption) {
  DWORD type = 99;
  // The running test program is itself a 64-bit binary that surely exists. C: is the host root, so
  // its path needs only the drive letter and backslashes.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::u16string windows = u"C:" + W(self);
  for (char16_t& c : windows)
    if (c == u'/') c = u'\\';
  ASSERT_TRUE(GetBinaryTypeW(windows.c_str(), &type));
  EXPECT_EQ(type, SCS_64BIT_BINARY);
  Write(S().disk + "/script.sh", "#!/bin/sh\n");
  EXPECT_FALSE(GetBinaryTypeW(u"D:\\script.sh", &type));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  // A shared library is no program.
  bool foundLibrary = false;
  // Searches the directory above the one that holds this program for the shared library.
  for (const auto& entry : fs::directory_iterator(fs::path(self).parent_path().parent_path()))
    if (entry.path().filename() == "libqivplat.so") {
      foundLibrary = true;
      std::u16string library = u"C:" + W(entry.path().string());
      for (char16_t& c : library)
        if (c == u'/') c = u'\\';
      EXPECT_FALSE(GetBinaryTypeW(library.c_str(), &type));
    }
  // Without this check the test would pass without having tried any library when none is in that
  // directory.
  EXPECT_TRUE(foundLibrary);
  DWORD status = 99;
  ASSERT_TRUE(FileEncryptionStatusW(u"D:\\script.sh", &status));
  EXPECT_EQ(status, FILE_SYSTEM_NOT_SUPPORT);
  EXPECT_FALSE(FileEncryptionStatusW(u"D:\\none", &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, WindowsImagesAreProgramsByTheirMachine) {
  struct Case {
    const char* name;
    bool program;
    DWORD type;
  };
  // The machine field decides: i386 counts as 32-bit, amd64 and arm64 both count as 64-bit, and
  // ia64 is not accepted as a program.
  const Case cases[] = {
      {"platform/testing/data/pe_i386.exe", true, SCS_32BIT_BINARY},
      {"platform/testing/data/pe_amd64.exe", true, SCS_64BIT_BINARY},
      {"platform/testing/data/pe_arm64.exe", true, SCS_64BIT_BINARY},
      {"platform/testing/data/pe_ia64.exe", false, 0},
      {"qiv/gui/base/testing/data/version_fixture.exe", true, SCS_64BIT_BINARY},
  };
  for (const Case& c : cases) {
    // The source directory must be an absolute path, because it is put directly behind the drive
    // letter.
    std::u16string path = u"C:" + W(std::string(QIV_SOURCE_DIR) + "/" + c.name);
    for (char16_t& ch : path)
      if (ch == u'/') ch = u'\\';
    DWORD type = 99;
    // Clears the error first, so that ERROR_BAD_EXE_FORMAT below must come from this call and not
    // from an earlier case.
    SetLastError(0);
    EXPECT_EQ(GetBinaryTypeW(path.c_str(), &type) != FALSE, c.program) << c.name;
    if (c.program)
      EXPECT_EQ(type, c.type) << c.name;
    else
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << c.name;
  }
  // An MZ header whose PE headers lie beyond the file's end is no program.
  std::string truncated(0x40, '\0');
  truncated[0] = 'M';
  truncated[1] = 'Z';
  // The four bytes at 0x3C give the offset of the PE headers, lowest byte first: 0x10 and 0x27
  // make 0x2710, which is 10000, while the file is only 64 bytes long.
  truncated[0x3C] = 0x10;
  truncated[0x3D] = 0x27;
  Write(S().disk + "/cut.exe", truncated);
  DWORD type = 99;
  EXPECT_FALSE(GetBinaryTypeW(u"D:\\cut.exe", &type));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
}

// The path is a drive path, but the result is an ordinary stream that works with fputs and fclose.
TEST_F(FileTest, WideFopenMapsThePath) {
  FILE* f = _wfopen(u"D:\\fopen.txt", u"wb");
  ASSERT_NE(f, nullptr);
  fputs("mapped", f);
  fclose(f);
  EXPECT_EQ(Read(S().disk + "/fopen.txt"), "mapped");
  EXPECT_EQ(_wfopen(u"D:\\none\\x.txt", u"rb"), nullptr);
}

TEST_F(FileTest, AFailedWideFopenKeepsItsWindowsCodeBesideErrno) {
  EXPECT_EQ(_wfopen(u"D:\\none\\x.txt", u"rb"), nullptr);
  const DWORD missing = GetLastError();
  EXPECT_NE(missing, 0u);
  // _doserrno must hold the same Windows code as GetLastError. The code is kept in a variable
  // because the last error changes with later calls.
  EXPECT_EQ(_doserrno, missing);
  // A later success on this thread neither clears nor changes it.
  SetLastError(0);
  FILE* f = _wfopen(u"D:\\doserr.txt", u"wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  EXPECT_EQ(_doserrno, missing);
  // "qq" is no valid mode, so this new failure replaces the remembered code and sets errno to
  // EINVAL, although the file exists.
  EXPECT_EQ(_wfopen(u"D:\\doserr.txt", u"qq"), nullptr);
  EXPECT_EQ(_doserrno, static_cast<unsigned long>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(errno, EINVAL);
}

// ---- file mappings of files ----

HANDLE OpenHost(const char16_t* path, DWORD access, DWORD disposition = OPEN_EXISTING) {
  // Takes a drive path despite its name. It shares reading and writing but not deletion, so the
  // tests can reach the file in other ways while the handle is open.
  return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
}

TEST_F(FileTest, AFileMappingSharesTheFilesBytes) {
  Write(S().disk + "/map.bin", "hello");
  HANDLE file = OpenHost(u"D:\\map.bin", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // A size of zero in both halves means the present size of the file.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  ASSERT_TRUE(CloseHandle(file));  // the section keeps the file
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // With the file and the mapping handle both closed, the view alone keeps the section alive.
  ASSERT_TRUE(CloseHandle(mapping));
  // The length is given because the file's five bytes have no terminator of their own.
  EXPECT_EQ(std::string(view, 5), "hello");
  view[0] = 'J';
  // A length of 0 flushes from the address to the end of the view. The host then reads the change
  // while the view is still mapped.
  ASSERT_TRUE(FlushViewOfFile(view, 0));
  EXPECT_EQ(Read(S().disk + "/map.bin"), "Jello");
  ASSERT_TRUE(UnmapViewOfFile(view));
}

TEST_F(FileTest, AFileMappingLargerThanTheFileLengthensIt) {
  Write(S().disk + "/grow.bin", "ab");
  HANDLE file = OpenHost(u"D:\\grow.bin", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file has 2 bytes and the section asks for 100000, so creating the mapping sets the new
  // length before any view exists.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 100000, nullptr);
  ASSERT_NE(mapping, nullptr);
  struct stat st;
  ASSERT_EQ(stat((S().disk + "/grow.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  // st_blocks counts units of 512 bytes. A file that was only lengthened would show a much smaller
  // number here.
  EXPECT_GE(st.st_blocks * 512, 100000);  // the blocks are reserved, not a hole
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The last byte of the new length, which the check on content.back() finds again after the
  // unmapping.
  view[99999] = 'z';
  EXPECT_TRUE(UnmapViewOfFile(view));
  EXPECT_TRUE(CloseHandle(mapping));
  EXPECT_TRUE(CloseHandle(file));
  const std::string content = Read(S().disk + "/grow.bin");
  EXPECT_EQ(content.substr(0, 2), "ab");
  EXPECT_EQ(content.back(), 'z');
}

TEST_F(FileTest, FileMappingRefusals) {
  Write(S().disk + "/ro.bin", "abc");
  Write(S().disk + "/empty.bin", "");
  fs::create_directories(S().disk + "/dir");
  HANDLE readOnly = OpenHost(u"D:\\ro.bin", GENERIC_READ);
  HANDLE empty = OpenHost(u"D:\\empty.bin", GENERIC_READ | GENERIC_WRITE);
  // Opened with the backup flag so that the handle is valid; the mapping has to refuse it because
  // it is a directory.
  HANDLE dir = CreateFileW(u"D:\\dir", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  ASSERT_NE(empty, INVALID_HANDLE_VALUE);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  struct Case {
    HANDLE file;
    DWORD protect, size;
    const char16_t* name;
    DWORD error;
  };
  // A writable section needs a writable handle; a read-only one cannot grow a file from 3 bytes to
  // 10; an empty file with size 0 leaves nothing to map; a directory is no file to map; and a name
  // for a file's section is not supported.
  const Case cases[] = {
      {readOnly, PAGE_READWRITE, 0, nullptr, ERROR_ACCESS_DENIED},
      {readOnly, PAGE_READONLY, 10, nullptr, ERROR_NOT_ENOUGH_MEMORY},
      {empty, PAGE_READWRITE, 0, nullptr, ERROR_FILE_INVALID},
      {dir, PAGE_READONLY, 0, nullptr, ERROR_INVALID_HANDLE},
      {readOnly, PAGE_READONLY, 0, u"named", ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    // A failed CreateFileMappingW returns null and not INVALID_HANDLE_VALUE, unlike CreateFileW.
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, 0, c.size, c.name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
  }
  HANDLE mapping = CreateFileMappingW(readOnly, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The section was created read-only, so a writable view of it is refused even though the mapping
  // handle is valid.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(mapping);
  CloseHandle(readOnly);
  CloseHandle(empty);
  CloseHandle(dir);
}

// Touching a view beyond the end of a file that was cut short is an in-page error in a guarded call.
TEST_F(FileTest, AViewPastTheEndOfACutFileFaultsAsAnInPageError) {
  // Two pages of 4096 bytes, so that offset 4096 is the first byte of the second page.
  Write(S().disk + "/cut.bin", std::string(8192, 'c'));
  HANDLE file = OpenHost(u"D:\\cut.bin", GENERIC_READ | GENERIC_WRITE);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // volatile keeps the compiler from dropping the store below, whose result is not read by anyone.
  volatile char* view = static_cast<volatile char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Cuts the file through the host while the view stays mapped, so its pages no longer have file
  // content behind them.
  ASSERT_EQ(truncate((S().disk + "/cut.bin").c_str(), 0), 0);
  EXCEPTION_RECORD record{};
  // The filter accepts the fault, so Guarded returns false instead of ending the program, and
  // record receives the exception's details. Had the store gone through, the result would be true.
  const bool returned = QivPlat::Guarded([&] { view[4096] = 'x'; },
                                         [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_EXECUTE_HANDLER; },
                                         &record);
  EXPECT_FALSE(returned);
  EXPECT_EQ(record.ExceptionCode, static_cast<DWORD>(STATUS_IN_PAGE_ERROR));
  UnmapViewOfFile(const_cast<char*>(view));
  CloseHandle(mapping);
  CloseHandle(file);
}

// A file-size limit that growth would pass fails in CreateFileMapping, not at the first write.
TEST_F(FileTest, GrowthPastTheFileSizeLimitFailsInTheMappingCall) {
  Write(S().disk + "/limit.bin", "x");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // As in the move test, the limit is confined to a forked child and SIGXFSZ is ignored, so the
  // failure comes back as an error code.
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    HANDLE file = OpenHost(u"D:\\limit.bin", GENERIC_READ | GENERIC_WRITE);
    // Asks for 1 MiB with a limit of 4096 bytes, so the growth has to fail inside this call.
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 1 << 20, nullptr);
    _exit(mapping == nullptr && GetLastError() == ERROR_FILE_TOO_LARGE ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The failed growth must not have left the file longer than its one byte.
  EXPECT_EQ(Read(S().disk + "/limit.bin"), "x");
}

// ---- the C run time's streams ----

TEST_F(FileTest, WideFopenModeTexts) {
  struct Case {
    const char16_t* mode;
    std::string before;  // the file's content first ("" with missing: no file)
    bool missing;
    std::string written;  // what is written through the stream
    std::string after;    // the file's bytes afterwards; "-" when the open fails
  };
  // Text mode, also the default, turns LF into CR LF on writing, while binary mode leaves bytes
  // alone. Appending translates only what is added, so "old\n" keeps its bare LF. Opens fail for a
  // missing file to be read, an unknown letter, t together with b, and an unknown encoding name.
  const Case cases[] = {
      {u"wtS", "old", false, "a\nb\n", "a\r\nb\r\n"},
      {u"w", "old", false, "a\n", "a\r\n"},  // text is the default
      {u"wbS", "old", false, "a\nb\n", "a\nb\n"},
      {u"atS", "old\n", false, "c\n", "old\nc\r\n"},
      {u"abS", "old\n", false, "c\n", "old\nc\n"},
      {u"at", "", true, "n\n", "n\r\n"},
      {u"wb,ccs=UNICODE", "", true, "u", "u"},
      {u"rbS", "", true, "", "-"},
      {u"q", "old", false, "", "-"},
      {u"wtb", "old", false, "", "-"},
      {u"w,ccs=KOI8", "old", false, "", "-"},
  };
  for (const Case& c : cases) {
    const std::string host = S().disk + "/modes.txt";
    // The result is ignored, because the file may be missing already.
    unlink(host.c_str());
    if (!c.missing) Write(host, c.before);
    FILE* f = _wfopen(u"D:\\modes.txt", c.mode);
    if (c.after == "-") {
      EXPECT_EQ(f, nullptr);
      if (f != nullptr) fclose(f);
      continue;
    }
    ASSERT_NE(f, nullptr);
    // fwrite counts the caller's bytes, not those stored: "a\nb\n" gives 4 although the file
    // receives 6.
    EXPECT_EQ(fwrite(c.written.data(), 1, c.written.size(), f), c.written.size());
    // Buffered output may be written only now, so the result of fclose is checked before the
    // file's bytes are read.
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(Read(host), c.after);
  }
}

TEST_F(FileTest, WideFopenTextModeReadsCrLfAsLf) {
  // CR LF pairs at every offset, so that some straddle the stream's buffer.
  std::string bytes, expected;
  // Line lengths run from 0 to 12 and start over, which shifts the pairs steadily over about
  // 40,000 bytes.
  for (int i = 0; i < 5000; ++i) {
    bytes += std::string(static_cast<size_t>(i % 13), 'x') + "\r\n";
    expected += std::string(static_cast<size_t>(i % 13), 'x') + "\n";
  }
  // A CR that is not followed by LF must be kept, also as the very last byte, where no further
  // byte comes to decide it.
  bytes += "lone\rcr\r";
  expected += "lone\rcr\r";
  Write(S().disk + "/dos.txt", bytes);
  FILE* f = _wfopen(u"D:\\dos.txt", u"rtS");
  ASSERT_NE(f, nullptr);
  std::string got;
  // c is an int, so that EOF stays distinct from a byte of value 0xFF.
  for (int c; (c = fgetc(f)) != EOF;) got.push_back(static_cast<char>(c));
  fclose(f);
  // A plain comparison in EXPECT_TRUE keeps a failure from printing both long texts.
  EXPECT_TRUE(got == expected);
  // The same file in binary mode has to deliver its bytes unchanged, CR included.
  f = _wfopen(u"D:\\dos.txt", u"rbS");
  ASSERT_NE(f, nullptr);
  got.clear();
  for (int c; (c = fgetc(f)) != EOF;) got.push_back(static_cast<char>(c));
  fclose(f);
  EXPECT_TRUE(got == bytes);
}

TEST_F(FileTest, FgetwsReadsLittleEndianUnits) {
  // The length is explicit because the text contains zero bytes. The nine bytes are four units, a,
  // LF, b and c, and half of a fifth.
  Write(S().disk + "/le.txt", std::string("a\0\n\0b\0c\0d", 9));
  FILE* f = _wfopen(u"D:\\le.txt", u"rb,ccs=UNICODE");
  ASSERT_NE(f, nullptr);
  char16_t buffer[8];
  // There is room for more, but reading stops after the newline, which is kept in the buffer.
  ASSERT_NE(fgetws(buffer, 8, f), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"a\n");
  ASSERT_NE(fgetws(buffer, 2, f), nullptr);  // one unit and the terminator
  EXPECT_EQ(std::u16string(buffer), u"b");
  ASSERT_NE(fgetws(buffer, 8, f), nullptr);
  EXPECT_EQ(std::u16string(buffer), u"c");  // the half unit at the end is dropped
  // Nothing is left after the dropped half unit, so the end is reported by a null result.
  EXPECT_EQ(fgetws(buffer, 8, f), nullptr);
  fclose(f);
}

}  // namespace

TEST_F(FileTest, FifosAndSocketsReadAsDevicesAndDoNotOpen) {
  // 0600 lets the owner read and write, so the refusal below is due to the kind of file and not to
  // its permissions.
  ASSERT_EQ(mkfifo((S().disk + "/pipe").c_str(), 0600), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array, so the path has to fit; the temporary directory's name is
  // brief enough. snprintf also writes the terminator.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/sock", S().disk.c_str());
  // Binding is what creates the socket's entry in the directory.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  Write(S().disk + "/plain", "x");
  for (const char16_t* name : {u"D:\\pipe", u"D:\\sock"}) {
    // Both names have exactly 7 units, which is where the 7 comes from; a longer name added here
    // would be cut in the trace.
    SCOPED_TRACE(std::string(name, name + 7));
    EXPECT_NE(GetFileAttributesW(name) & FILE_ATTRIBUTE_DEVICE, 0u);
    // A blocking open of the FIFO would wait here for a writer that never comes.
    EXPECT_EQ(CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(GetFileAttributesW(u"D:\\plain") & FILE_ATTRIBUTE_DEVICE, 0u);
  WIN32_FIND_DATAW data{};
  // A listing must describe the FIFO in the same way as the direct attribute query above.
  HANDLE find = FindFirstFileW(u"D:\\pipe", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE, 0u);
  FindClose(find);
  close(sock);
}

TEST_F(FileTest, TheWriteFailureSwitchFailsOneWrite) {
  HANDLE file = CreateFileW(u"D:\\w.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  QivPlat::FailNextFileWrite(ERROR_DISK_FULL);
  // A value other than 0, so the check below shows that the failing write sets the count itself.
  DWORD written = 7;
  EXPECT_FALSE(WriteFile(file, "abc", 3, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
  // The switch was used up by the write before, so the same call now succeeds, and the file holds
  // "abc" once.
  EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  CloseHandle(file);
  EXPECT_EQ(Read(S().disk + "/w.txt"), "abc");
}
namespace {

// A program outside the layer that opens the file ("w": for appending, "r": for reading), takes a
// POSIX record lock when lock names one (the arguments of Python's fcntl.lockf after the file),
// says so in ready and waits to be killed.
pid_t Holder(const std::string& host, const char* mode, const char* lock, const std::string& ready) {
  // "w" becomes Python's append mode, since its "w" would empty the file. The paths are put
  // between single quotes, so they must not contain one. The marker is written after the lock is
  // taken, so its presence means that the lock is held.
  const std::string script = std::string("import fcntl, time\nf = open('") + host + "', '" +
                             (mode[0] == 'w' ? "a" : "r") + "')\n" +
                             (lock != nullptr ? std::string("fcntl.lockf(f, ") + lock + ")\n" : "") + "open('" + ready +
                             "', 'w').close()\ntime.sleep(60)\n";
  const pid_t pid = fork();
  if (pid == 0) {
    // execlp returns only when it fails. The child then has to leave at once, or it would go on
    // running the tests as a second copy of the parent.
    execlp("python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Waits at most 3000 times 10 ms, about 30 seconds, and returns the pid even when the marker did
  // not appear, so callers check for it. The marker's name must be new, because an old file would
  // end the wait immediately.
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) usleep(10000);
  return pid;
}

void Stop(pid_t pid) {
  kill(pid, SIGKILL);
  // Collecting the killed process makes sure that its descriptors and locks are gone before the
  // caller goes on.
  waitpid(pid, nullptr, 0);
}

TEST_F(FileTest, AnExclusiveOpenMeetsAnotherProgramsWriter) {
  const std::string host = S().disk + "/held.txt";
  Write(host, "data");
  // Holds the file open for writing without any lock, so it can be noticed only through its open
  // descriptor.
  const pid_t writer = Holder(host, "w", nullptr, S().disk + "/ready");
  ASSERT_TRUE(fs::exists(S().disk + "/ready"));
  // Refusing write sharing fails while the other program writes; sharing it does not.
  for (DWORD access : {GENERIC_READ, GENERIC_READ | GENERIC_WRITE}) {
    EXPECT_EQ(CreateFileW(u"D:\\held.txt", access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }
  // Sharing writing admits the other program's access, so this open succeeds while the writer is
  // running.
  HANDLE shared = CreateFileW(u"D:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(shared, INVALID_HANDLE_VALUE);
  CloseHandle(shared);
  Stop(writer);
  // Refuses all sharing, which can succeed only because the writer has ended.
  HANDLE alone = CreateFileW(u"D:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE);
  CloseHandle(alone);
  // A reader elsewhere does not stop an exclusive open (share modes of foreign readers are unknown).
  const pid_t reader = Holder(host, "r", nullptr, S().disk + "/ready2");
  // Asks for an exclusive handle while the other program has the file open for reading, and is
  // expected to get it.
  alone = CreateFileW(u"D:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE);
  CloseHandle(alone);
  Stop(reader);
}

// An office suite editing a document holds it open for writing under a POSIX lock over the whole
// file, which also covers the bytes the layer's share modes live on. It reads as an editor holding
// its document on Windows: it reads (and writes, under a write lock) and shares reading only, so a
// copy of the document, which reads it sharing writing, goes through, and what would write or
// delete the file, or keep the holder from its access, is still refused.
TEST_F(FileTest, AnotherProgramsLockOverTheWholeFileReadsAsAnEditorHoldingIt) {
  const std::string host = S().disk + "/held.txt";
  const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The expected result under each kind of lock. With a write lock the holder counts as reading
  // and writing, with a read lock as reading only. That is why an open that shares just reading,
  // the third row, fails under the first and passes under the second.
  struct Case {
    DWORD access, share;
    bool underWriteLock, underReadLock;
  } cases[] = {
      {GENERIC_READ, all, true, true},
      {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true, true},
      {GENERIC_READ, FILE_SHARE_READ, false, true},  // refuses the writer's access
      {GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, false},  // refuses the reading
      {GENERIC_READ | GENERIC_WRITE, all, false, false},
      {GENERIC_WRITE, all, false, false},
      {DELETE, all, false, false},
      {FILE_READ_ATTRIBUTES, 0, true, true},
  };
  for (bool writeLock : {true, false}) {
    SCOPED_TRACE(writeLock ? "write lock" : "read lock");
    Write(host, "document");
    // A marker name for each round, since the one from the first round still exists in the second.
    const std::string ready = S().disk + (writeLock ? "/ready-w" : "/ready-r");
    // An exclusive POSIX lock needs a descriptor open for writing and a shared one a descriptor
    // open for reading, so the mode goes with the lock.
    const pid_t holder = Holder(host, writeLock ? "w" : "r", writeLock ? "fcntl.LOCK_EX" : "fcntl.LOCK_SH", ready);
    ASSERT_TRUE(fs::exists(ready));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.access << "/" << c.share);
      HANDLE file = CreateFileW(u"D:\\held.txt", c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
      EXPECT_EQ(file != INVALID_HANDLE_VALUE, writeLock ? c.underWriteLock : c.underReadLock);
      if (file == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
      else CloseHandle(file);
    }
    std::error_code ignored;
    // The copy below is told to fail on an existing target, so the first round's copy has to go.
    fs::remove(S().disk + "/copy.txt", ignored);
    EXPECT_TRUE(CopyFileW(u"D:\\held.txt", u"D:\\copy.txt", TRUE)) << GetLastError();
    EXPECT_EQ(Read(S().disk + "/copy.txt"), "document");
    EXPECT_FALSE(DeleteFileW(u"D:\\held.txt"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    Stop(holder);
    // Once the holder is gone its lock no longer counts, and even an open without sharing goes
    // through.
    HANDLE alone = CreateFileW(u"D:\\held.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(alone, INVALID_HANDLE_VALUE);
    CloseHandle(alone);
  }
}

// An open that refuses write sharing, on a file no other descriptor holds, learns from the kernel
// that no outside writer exists: it searches no other program's descriptors, whichever way it opens
// and whatever access it asks. Another program that only reads the file still lets it open, after
// the search that tells its descriptor from a writer's.
TEST_F(FileTest, AnOpenWithoutSharingSearchesNoOtherProgramWhenNoOneElseHoldsTheFile) {
  // Serves as the starting directory for the opens by relative name, the rows with beneath set. It
  // shares everything, so it does not stand in the way of them.
  HANDLE drive = CreateFileW(u"D:\\", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(drive, INVALID_HANDLE_VALUE);
  // Each row opens with share mode 0, either by full path or relative to the drive handle, over
  // new and existing files and over reading, writing and truncating.
  struct Case {
    const char* name;
    bool exists, beneath;
    DWORD access, disposition;
  } cases[] = {
      {"new.txt", false, false, GENERIC_WRITE, CREATE_ALWAYS},
      {"old.txt", true, false, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
      {"old.txt", true, false, GENERIC_WRITE, TRUNCATE_EXISTING},
      {"old.txt", true, false, GENERIC_WRITE, CREATE_ALWAYS},
      {"old.txt", true, false, GENERIC_READ, OPEN_EXISTING},
      {"new.txt", false, true, GENERIC_WRITE, CREATE_ALWAYS},
      {"old.txt", true, true, GENERIC_WRITE, CREATE_ALWAYS},
      {"old.txt", true, true, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING},
  };
  for (const Case& c : cases) {
    const std::string host = S().disk + "/" + c.name;
    std::error_code ignored;
    fs::remove(host, ignored);
    if (c.exists) Write(host, "data");
    const std::u16string name = W(c.name);
    // The counter goes on rising over the process's life, so the test compares it with its value
    // just before the open and not with 0.
    const unsigned long long before = QivPlat::ForeignWriterSearches();
    HANDLE file = c.beneath ? CreateFileBeneathW(drive, name.c_str(), c.access, 0, c.disposition, 0)
                            : CreateFileW((u"D:\\" + name).c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << c.name << " " << c.access << " " << c.disposition << " " << c.beneath;
    EXPECT_EQ(QivPlat::ForeignWriterSearches(), before)
        << c.name << " " << c.access << " " << c.disposition << " " << c.beneath;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }

  const std::string host = S().disk + "/read.txt";
  Write(host, "data");
  // Now another descriptor exists, so the kernel's answer no longer settles the matter and one
  // search is expected for each open.
  const pid_t reader = Holder(host, "r", nullptr, S().disk + "/ready");
  ASSERT_TRUE(fs::exists(S().disk + "/ready"));
  for (bool beneath : {false, true}) {
    const unsigned long long before = QivPlat::ForeignWriterSearches();
    HANDLE file = beneath ? CreateFileBeneathW(drive, u"read.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0)
                          : CreateFileW(u"D:\\read.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                        nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << beneath;
    // Exactly one more than before: the search has taken place, and was not repeated for the same
    // open.
    EXPECT_EQ(QivPlat::ForeignWriterSearches(), before + 1) << beneath;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  Stop(reader);
  CloseHandle(drive);
}

// The arguments of LockFile are the offset's low and high halves, then the length's low and high
// halves. The two handles share reading and writing, so conflicts below come from the locks and
// not from the opens.
TEST_F(FileTest, ByteRangeLocks) {
  const std::string host = S().disk + "/locked.txt";
  Write(host, "0123456789");
  HANDLE a = CreateFileW(u"D:\\locked.txt", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  HANDLE b = CreateFileW(u"D:\\locked.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // Covers bytes 0 to 4294967294, far beyond the 10 bytes of content; a range need not lie within
  // the file.
  ASSERT_TRUE(LockFile(a, 0, 0, 0xFFFFFFFFu, 0));
  // The first row uses the handle that already owns the lock: an overlapping range is refused to
  // it as well. The other two ask from the second handle for the same range and for a part past
  // the end of the file.
  struct Case {
    HANDLE handle;
    DWORD offset, length;
  } conflicts[] = {{a, 5, 1}, {b, 0, 0xFFFFFFFFu}, {b, 100, 10}};
  for (const Case& c : conflicts) {
    EXPECT_FALSE(LockFile(c.handle, c.offset, 0, c.length, 0)) << c.offset;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  }
  // A high half of 1 puts the offset at 4294967296, just past the first range.
  EXPECT_TRUE(LockFile(b, 0, 1, 10, 0));  // beyond the first range
  // Only a range that was locked as such can be released; the first 10 bytes of a longer lock
  // count as not locked.
  EXPECT_FALSE(UnlockFile(a, 0, 0, 10, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_TRUE(UnlockFile(a, 0, 0, 0xFFFFFFFFu, 0));
  EXPECT_FALSE(UnlockFile(a, 0, 0, 0xFFFFFFFFu, 0));
  EXPECT_TRUE(LockFile(b, 0, 0, 0xFFFFFFFFu, 0));
  CloseHandle(b);  // its locks go with it
  // Would be refused if closing the other handle had left its lock on the same range.
  EXPECT_TRUE(LockFile(a, 0, 0, 0xFFFFFFFFu, 0));
  CloseHandle(a);

  // A POSIX lock of another program on a part of the range.
  const pid_t locker = Holder(host, "r", "fcntl.LOCK_SH, 16, 0", S().disk + "/ready");
  ASSERT_TRUE(fs::exists(S().disk + "/ready"));
  // The other program only reads, and its lock covers a part of the file, so opening without
  // sharing still works; the conflict appears at the locking calls.
  a = CreateFileW(u"D:\\locked.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  // The other program's lock covers bytes 0 to 15, which this range includes. The lock below
  // starts at 16, directly behind it, and is granted.
  EXPECT_FALSE(LockFile(a, 0, 0, 0xFFFFFFFFu, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_LOCK_VIOLATION));
  EXPECT_TRUE(LockFile(a, 16, 0, 16, 0));
  Stop(locker);
  // The very bytes that were held are free once the other program has ended.
  EXPECT_TRUE(LockFile(a, 0, 0, 16, 0));
  CloseHandle(a);
}

}  // namespace
