// Access lists of files and directories, file protection, version resources and content comparison.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/testing/directoryplaces.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;
// The comma expression calls Places() during static initialisation, before main and so before the
// first test; the bool exists only to give that call a place to run.
const bool g_places = (QivTest::Places(), true);

// Runs a command through popen and returns what it wrote to standard output; standard error is not
// collected. The status becomes the exit code, or -1 when the command did not exit normally. If
// the pipe cannot be opened, status stays untouched, which is why callers preset it to -1.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int code = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(code) ? WEXITSTATUS(code) : -1;
  return out;
}

// Each test starts on an emptied disk directory. Host gives the host's path of a file that the
// code under test names through D:, so Host("a") and D:\a are the same file.
class FileSecurityVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { QivTest::EmptyDirectories({QivTest::Places().disk}); }
  static std::string Host(const std::string& relative) { return QivTest::Places().disk + "/" + relative; }
};

// The bytes of the DACL the layer answers for a path.
std::string DaclBytes(const std::u16string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor) != ERROR_SUCCESS)
    return "(none)";
  // The list lies inside the descriptor's memory, so its bytes are copied out before LocalFree.
  // AclSize covers the header and the entries. The two marker texts have six characters, fewer
  // than an ACL header, so Entries turns either into an empty vector.
  std::string bytes = dacl != nullptr ? std::string(reinterpret_cast<const char*>(dacl), dacl->AclSize) : "(null)";
  LocalFree(descriptor);
  return bytes;
}

// The two parts of an access entry the tests compare; the account it applies to is not kept.
struct Entry {
  BYTE flags;
  DWORD mask;
};
std::vector<Entry> Entries(const std::string& dacl) {
  std::vector<Entry> entries;
  if (dacl.size() < sizeof(ACL)) return entries;
  PACL acl = reinterpret_cast<PACL>(const_cast<char*>(dacl.data()));
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) break;
    // Allowing and denying entries have the same layout up to the mask, so this cast serves for
    // both; the entry's type is not looked at.
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    entries.push_back({allowed->Header.AceFlags, allowed->Mask});
  }
  return entries;
}

TEST_F(FileSecurityVersionTest, IsEqualContentAgreesWithCmp) {
  std::string big(200000, 'x');
  // Letters in steps of seven, repeating after 26 bytes, so neighbouring bytes differ and a
  // comparison at a shifted offset would fail.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  auto changed = [&big](size_t at) {
    std::string other = big;
    // Flipping the lowest bit always gives a different byte, so the copy differs from big at
    // exactly this one place.
    other[at] = static_cast<char>(other[at] ^ 1);
    return other;
  };
  // The changed bytes lie around the 65536-byte chunk of IsEqualContent: 65535 is the last byte of
  // the first chunk, 65536 the first of the second. A length of 65536 stops just before a change
  // at 65536, so that row is equal, while -1 compares everything and finds it. The 131072-byte
  // rows end exactly on a chunk boundary.
  struct Case {
    std::string a, b;
    long long length;
    bool asCmp = true;  // false: a length beyond the files is never equal, which cmp does not say
  } cases[] = {
      {"", "", -1},
      {"0123456789", "0123456789X", -1},
      {"0123456789", "0123456789X", 10},
      {"0123456789", "0123456789X", 11},
      {"0123456789", "0123456789X", 0},
      {"0123456789", "0123456789", 100, false},  // cmp -n says equal: both end at the same place
      {"0123456789", "0123456780", -1},
      {"0123456789", "0123456780", 9},
      {big, big, -1},
      {big, changed(0), -1},
      {big, changed(65535), -1},
      {big, changed(65536), -1},
      {big, changed(65536), 65536},
      {big, changed(65537), 65537},
      {big, changed(big.size() - 1), -1},
      {big, changed(big.size() - 1), static_cast<long long>(big.size() - 1)},
      {big, big.substr(0, 131072), 131072},
      {big, big.substr(0, 131072), -1},
  };
  for (const Case& c : cases) {
    QivTest::WriteHostFile(Host("a"), c.a);
    QivTest::WriteHostFile(Host("b"), c.b);
    int status = -1;
    // A length of 0 still passes a limit, so cmp compares nothing and reports equality, as
    // IsEqualContent does; only a negative length leaves the limit out.
    const std::string limit = c.length >= 0 ? " -n " + std::to_string(c.length) : "";
    Shell("cmp -s" + limit + " '" + Host("a") + "' '" + Host("b") + "'", &status);
    // cmp exits with 0 for equal and 1 for different. Its code for trouble, or the preset -1,
    // would otherwise pass for a difference below.
    ASSERT_TRUE(status == 0 || status == 1);
    EXPECT_EQ(File::IsEqualContent(File("D:\\a"), File("D:\\b"), c.length), c.asCmp ? status == 0 : status != 0)
        << c.a.size() << " " << c.b.size() << " " << c.length;
  }
  QivTest::WriteHostFile(Host("a"), "same");
  // Both spellings normalise to one path, so the answer comes from the comparison of names, before
  // a size or a byte is read.
  EXPECT_TRUE(File::IsEqualContent(File("D:\\a"), File("d:\\A\\..\\a"), -1));
  EXPECT_TRUE(File::IsEqualContent(File("D:\\missing"), File("D:\\missing"), -1));  // one file, never opened
  // An empty File equals nothing by name and is not valid, so the answer is false before sizes are
  // asked for.
  EXPECT_FALSE(File::IsEqualContent(File("D:\\a"), File(), -1));
}

TEST_F(FileSecurityVersionTest, VersionsOfAProgramAndOfOtherFiles) {
  const std::string fixture = std::string(QIV_SOURCE_DIR) + "/qiv/gui/base/testing/data/version_fixture.exe";
  fs::copy_file(fixture, Host("program.exe"));
  QivTest::WriteHostFile(Host("text.txt"), "MZ is not enough");
  const File program("D:\\program.exe");
  EXPECT_EQ(program.GetFileVersion(), 23ull << 48 | 0ull << 32 | 3ull << 16 | 1ull);
  EXPECT_EQ(program.GetVersion(false), program.GetFileVersion());
  EXPECT_EQ(program.GetProductVersion(), 5ull << 48 | 6ull << 32 | 7ull << 16 | 8ull);
  EXPECT_EQ(File("D:\\text.txt").GetVersion(false), 0u);
  EXPECT_EQ(File("D:\\missing.exe").GetVersion(false), 0u);
  // The library itself is an ELF file: no version resource.
  EXPECT_EQ(File(AnsiStr("C:") + Shell("readlink -f /proc/" + std::to_string(getpid()) + "/exe").c_str()).GetVersion(true), 0u);

  // Another reader of PE files sees the same numbers.
  int status = -1;
  // The script joins the two halves of each version as GetVersion does and prints both numbers
  // with a space between them and a line end, the form the last check builds.
  const std::string seen = Shell("/usr/bin/python3 -c \"import pefile,sys; f=pefile.PE(sys.argv[1]).VS_FIXEDFILEINFO[0]; "
                               "print((f.FileVersionMS << 32) | f.FileVersionLS, (f.ProductVersionMS << 32) | "
                               "f.ProductVersionLS)\" '" + Host("program.exe") + "'", &status);
  ASSERT_EQ(status, 0) << seen;
  EXPECT_EQ(seen, std::to_string(program.GetFileVersion()) + " " + std::to_string(program.GetProductVersion()) + "\n");
}

TEST_F(FileSecurityVersionTest, NothingIsProtected) {
  QivTest::WriteHostFile(Host("f"), "");
  EXPECT_FALSE(File("D:\\f").IsProtected());
}

// What a process of another account may do with a file: 0 nothing, 1 read, 3 read and write.
int OtherAccountAccess(const std::string& host) {
  // The account is changed in a child, because a process that has given up its root identity could
  // not take it back for the rest of the tests.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user is changed, the right to change the group is gone. Exit
    // code 9 cannot be mistaken for an access value, which is at most 3.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
    int access = 0;
    int fd = open(host.c_str(), O_RDONLY);
    if (fd >= 0) {
      access |= 1;
      close(fd);
    }
    fd = open(host.c_str(), O_WRONLY);
    if (fd >= 0) {
      access |= 2;
      close(fd);
    }
    // _exit skips the exit handlers and buffered output inherited from the test program, which
    // belong to the parent.
    _exit(access);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FileSecurityVersionTest, RestrictThenAllowForAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to start a child of another account";
  // The other account must reach the directory to try the file at all.
  const fs::perms topWas = fs::status(QivTest::Places().top).permissions();
  fs::permissions(QivTest::Places().top, fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(QivTest::Places().disk, fs::perms::others_exec, fs::perm_options::add);
  QivTest::WriteHostFile(Host("shared.txt"), "text");
  // An explicit chmod is not narrowed by the umask, so the other account surely starts with read
  // and write, the 3 checked next.
  chmod(Host("shared.txt").c_str(), 0666);
  ASSERT_EQ(OtherAccountAccess(Host("shared.txt")), 3);

  const File file("D:\\shared.txt");
  ASSERT_TRUE(file.RestrictAccess());
  EXPECT_EQ(OtherAccountAccess(Host("shared.txt")), 0);
  ASSERT_TRUE(file.AllowAccess());
  EXPECT_EQ(OtherAccountAccess(Host("shared.txt")), 1);
  // Everyone reads and executes only; nothing of the list is inheritable on a file.
  const std::vector<Entry> entries = Entries(DaclBytes(u"D:\\shared.txt"));
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().mask, static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));
  for (const Entry& entry : entries) EXPECT_EQ(entry.flags, 0);
  fs::permissions(QivTest::Places().top, topWas);
}

TEST_F(FileSecurityVersionTest, DirectoryListsAreInheritedAndResetKeepsWhatIsInherited) {
  fs::create_directories(Host("open"));
  fs::create_directories(Host("closed"));
  ASSERT_TRUE(Directory("D:\\open").AllowAccess());
  ASSERT_TRUE(Directory("D:\\closed").RestrictAccess());
  const std::vector<Entry> open = Entries(DaclBytes(u"D:\\open"));
  ASSERT_GE(open.size(), 4u);
  // Exact equality also shows that INHERITED_ACE is absent: these entries were set on the
  // directory itself.
  for (const Entry& entry : open) EXPECT_EQ(entry.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_EQ(open.back().mask, static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_EXECUTE));  // everyone: read, list
  const std::vector<Entry> closed = Entries(DaclBytes(u"D:\\closed"));
  EXPECT_LE(closed.size(), 2u);
  for (const Entry& entry : closed) EXPECT_EQ(entry.mask, 0x1FFFFFu);

  // A new file takes the inheritable entries, marked as inherited; a reset changes nothing of it.
  const File made("D:\\open\\made.txt");
  ASSERT_TRUE(made.Create());
  const std::string before = DaclBytes(u"D:\\open\\made.txt");
  const std::vector<Entry> inherited = Entries(before);
  ASSERT_EQ(inherited.size(), open.size());
  // On the file the two inheritance flags are gone, as a file has nothing below it, and only the
  // mark of origin is left.
  for (const Entry& entry : inherited) EXPECT_EQ(entry.flags, INHERITED_ACE);
  // The options leave out the header with file name and owner, so the text holds the permission
  // entries alone.
  const std::string hostBefore = Shell("getfacl -cp '" + Host("open/made.txt") + "'");
  ASSERT_TRUE(made.ResetAccess());
  EXPECT_EQ(DaclBytes(u"D:\\open\\made.txt"), before);
  EXPECT_EQ(Shell("getfacl -cp '" + Host("open/made.txt") + "'"), hostBefore);

  // Explicit entries go; what the directory gives comes back.
  ASSERT_TRUE(made.RestrictAccess());
  EXPECT_NE(DaclBytes(u"D:\\open\\made.txt"), before);
  // RestrictAccess left explicit entries. ResetAccess deletes those without INHERITED_ACE and
  // lifts the protection from inheritance, so the directory's entries apply again.
  ASSERT_TRUE(made.ResetAccess());
  EXPECT_EQ(Entries(DaclBytes(u"D:\\open\\made.txt")).size(), open.size());
  for (const Entry& entry : Entries(DaclBytes(u"D:\\open\\made.txt"))) EXPECT_EQ(entry.flags, INHERITED_ACE);
  EXPECT_EQ(Shell("getfacl -cp '" + Host("open/made.txt") + "'"), hostBefore);

  // Outside such a directory a reset of an explicit list leaves what the host gives a new file.
  QivTest::WriteHostFile(Host("plain.txt"), "p");
  QivTest::WriteHostFile(Host("fresh.txt"), "f");
  // The untouched twin, written by the same host call, gives the expected list, so the test needs
  // no knowledge of the host's default permissions.
  const std::string fresh = DaclBytes(u"D:\\fresh.txt");
  const File plain("D:\\plain.txt");
  ASSERT_TRUE(plain.RestrictAccess());
  ASSERT_TRUE(plain.ResetAccess());
  EXPECT_EQ(DaclBytes(u"D:\\plain.txt"), fresh);
  EXPECT_EQ(QivTest::ReadHostFile(Host("plain.txt")), "p");
  EXPECT_FALSE(File("D:\\missing").ResetAccess());
}

}  // namespace
