/*
 * Exercises shared memory sections through the Win32 mapping calls and checks both what those
 * calls report and the files that back named sections on disk. A temporary runtime directory is
 * made and exported during static initialisation, so the layer under test finds it on its first
 * lookup. Tests in one process share that directory, so they use different section names and
 * release their handles and views to make names disappear. The two-process check starts this same
 * binary again with an environment marker and the parent's directory; the child changes the shared
 * value and the parent reads it back after the child exits.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/spawnself.h"

extern char** environ;

namespace {

// This process's own runtime directory, set before the layer first looks for it.
const std::string& Runtime() {
  static const std::string* path = [] {
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/plat_mapping_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    static const std::string top = pattern;
    // Registered after top is constructed, so at exit this handler runs before the destructor of
    // top and still sees a valid path.
    std::atexit([] { std::filesystem::remove_all(top); });
    auto* p = new std::string(top + "/runtime");
    // A spawned child keeps the directory its parent passed in the environment. It still makes a
    // temporary directory of its own here, so in a child Runtime() does not name the directory the
    // layer uses.
    if (std::getenv("QIVPLAT_TEST_MAPPING_CHILD") == nullptr) setenv("QIVPLAT_RUNTIME", p->c_str(), 1);
    return p;
  }();
  return *path;
}
// Exists only for its initialiser, which runs before main and therefore before a test can make the
// layer look up its directory.
const bool g_runtimeSet = (Runtime(), true);

// Path of the file behind a named section: "View.Outlives" lives at mapping/s-View.Outlives under
// the runtime directory.
std::string SectionFile(const std::string& name) { return Runtime() + "/mapping/s-" + name; }

// Makes a section with no file of the caller's behind it. The size goes in the low half only, and
// a null or empty name gives an unnamed section.
HANDLE Create(const char16_t* name, DWORD size, DWORD protect = PAGE_READWRITE) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, size, name);
}

TEST(FileMapping, CreateOpenExistingKeepsSizeAndSharesMemory) {
  // A stale error is planted first, so the check below proves that a successful create resets it
  // rather than leaving it alone.
  SetLastError(1234);
  HANDLE first = Create(u"Shared.Size", 4);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

  // Asks for 1 MiB under a name that already has 4 bytes. The call succeeds, and only the last
  // error tells the caller that it got the existing section.
  HANDLE second = Create(u"Shared.Size", 1 << 20);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The section keeps its 4 bytes: a view asking for more fails.
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 8), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  auto* a = static_cast<uint32_t*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 0));
  // Four bytes is exactly the section's size, so this explicit length is accepted where 8 was
  // refused.
  auto* b = static_cast<uint32_t*>(MapViewOfFile(second, FILE_MAP_READ, 0, 0, 4));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  *a = 7;
  EXPECT_EQ(*b, 7u);

  HANDLE opened = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Local\\Shared.Size");  // same namespace
  ASSERT_NE(opened, nullptr);
  auto* c = static_cast<uint32_t*>(MapViewOfFile(opened, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(*c, 7u);

  for (void* view : {static_cast<void*>(a), static_cast<void*>(b), static_cast<void*>(c)}) EXPECT_TRUE(UnmapViewOfFile(view));
  for (HANDLE h : {first, second, opened}) EXPECT_TRUE(CloseHandle(h));
}

TEST(FileMapping, OpenOfMissingNameFails) {
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Never.Made"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, "Never.Made"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FileMapping, ViewOutlivesHandleAndHoldsTheName) {
  HANDLE h = Create(u"View.Outlives", 4096);
  ASSERT_NE(h, nullptr);
  auto* view = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // From here on only the view refers to the section; the write below goes through it after the
  // handle is closed.
  ASSERT_TRUE(CloseHandle(h));
  std::strcpy(view, "still here");

  // The view alone keeps the section and its name alive.
  HANDLE again = OpenFileMappingW(FILE_MAP_READ, FALSE, u"View.Outlives");
  ASSERT_NE(again, nullptr);
  auto* seen = static_cast<char*>(MapViewOfFile(again, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(seen, nullptr);
  EXPECT_STREQ(seen, "still here");
  EXPECT_TRUE(UnmapViewOfFile(seen));
  EXPECT_TRUE(CloseHandle(again));

  EXPECT_TRUE(UnmapViewOfFile(view + 100));  // any address inside the view
  // The last user is gone: so is the name, and a new create starts from zeroes.
  SetLastError(0);
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"View.Outlives"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // The backing file goes away with the last user, not just the ability to open the name.
  EXPECT_FALSE(std::filesystem::exists(SectionFile("View.Outlives")));
  HANDLE fresh = Create(u"View.Outlives", 4096);
  ASSERT_NE(fresh, nullptr);
  // Success instead of ERROR_ALREADY_EXISTS shows that this is a new section, not the old one
  // found again.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* zero = static_cast<char*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero[0], 0);
  UnmapViewOfFile(zero);
  CloseHandle(fresh);
}

TEST(FileMapping, SectionFileIsPrivateToTheUser) {
  HANDLE h = Create(u"Private.Mode", 4);
  ASSERT_NE(h, nullptr);
  struct stat st;
  ASSERT_EQ(stat(SectionFile("Private.Mode").c_str(), &st), 0);
  // The mask drops the file type bits that stat also puts in st_mode, leaving only the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(stat((Runtime() + "/mapping").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  CloseHandle(h);
}

// A file under the name that is open to others, or a link planted there, is never used.
TEST(FileMapping, RefusesWideModeAndLinks) {
  // Stays open for the whole test. The files below are written with plain streams, which cannot
  // create a missing directory.
  HANDLE made = Create(u"Setup", 4);  // makes the directory
  ASSERT_NE(made, nullptr);
  {
    std::ofstream(SectionFile("Wide.Mode")) << "xxxx";
    // Sets the mode explicitly, since the one a stream gives a new file depends on the umask.
    chmod(SectionFile("Wide.Mode").c_str(), 0644);
  }
  std::ofstream(Runtime() + "/target") << "xxxx";
  // The link points at a file that exists, so a refusal cannot be put down to a dangling target.
  ASSERT_EQ(symlink((Runtime() + "/target").c_str(), SectionFile("Linked").c_str()), 0);
  for (const char16_t* name : {u"Wide.Mode", u"Linked"}) {
    SetLastError(0);
    EXPECT_EQ(Create(name, 4), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SetLastError(0);
    // Opening must report access denied too; "file not found" would hide that something is sitting
    // under the name.
    EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  }
  CloseHandle(made);
}

TEST(FileMapping, RefusesAFileOfAnotherOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file of another owner needs root";
  HANDLE made = Create(u"Setup.Owner", 4);
  ASSERT_NE(made, nullptr);
  std::ofstream(SectionFile("Other.Owner")) << "xxxx";
  // With the mode a section file should have, the owner is the only thing left to cause the
  // refusal.
  chmod(SectionFile("Other.Owner").c_str(), 0600);
  ASSERT_EQ(chown(SectionFile("Other.Owner").c_str(), 65534, 65534), 0);
  SetLastError(0);
  EXPECT_EQ(Create(u"Other.Owner", 4), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(made);
}

// A file left by a process that died holds no lock: the next create makes the section anew.
TEST(FileMapping, LeftoverFileIsReinitialised) {
  HANDLE made = Create(u"Setup.Leftover", 4);
  ASSERT_NE(made, nullptr);
  {
    int fd = open(SectionFile("Left.Over").c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // The explicit count matters: the zero bytes would end the data early if it were treated as a
    // C string.
    ASSERT_EQ(write(fd, "\x05\x00\x00\x00", 4), 4);
    close(fd);
  }
  SetLastError(0);
  // The file exists, but no live process holds it, so to an opener the section does not exist.
  EXPECT_EQ(OpenFileMappingW(FILE_MAP_READ, FALSE, u"Left.Over"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A second name keeps the create check independent of whatever the failed open did to the first
  // file.
  std::ofstream(SectionFile("Left.Over2"), std::ios::binary) << std::string(4, '\x05');
  chmod(SectionFile("Left.Over2").c_str(), 0600);
  HANDLE h = Create(u"Left.Over2", 65536);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The leftover file had 4 bytes, so a view of 65536 can only succeed if the create resized it.
  auto* view = static_cast<uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 65536));  // the new size
  ASSERT_NE(view, nullptr);
  // Would read 0x05050505 if the old contents had survived.
  EXPECT_EQ(*view, 0u);
  UnmapViewOfFile(view);
  CloseHandle(h);
  CloseHandle(made);
}

TEST(FileMapping, AccessRights) {
  HANDLE readOnly = Create(u"Read.Only", 4, PAGE_READONLY);
  ASSERT_NE(readOnly, nullptr);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(readOnly, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  void* view = MapViewOfFile(readOnly, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);

  HANDLE writable = Create(u"Opened.For.Reading", 4);
  // The section itself is writable; the rights asked for here are what limit the views made
  // through this handle.
  HANDLE reader = OpenFileMappingW(FILE_MAP_READ, FALSE, u"Opened.For.Reading");
  ASSERT_NE(reader, nullptr);
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(reader, FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // A copy-on-write view changes only itself.
  auto* shared = static_cast<uint32_t*>(MapViewOfFile(writable, FILE_MAP_WRITE, 0, 0, 0));
  // Copy-on-write needs no more than read access, because its writes never reach the section.
  auto* copy = static_cast<uint32_t*>(MapViewOfFile(reader, FILE_MAP_COPY, 0, 0, 0));
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(copy, nullptr);
  *copy = 99;
  EXPECT_EQ(*shared, 0u);
  UnmapViewOfFile(shared);
  UnmapViewOfFile(copy);
  for (HANDLE h : {readOnly, writable, reader}) CloseHandle(h);
}

TEST(FileMapping, BadArguments) {
  struct Case {
    HANDLE file;
    DWORD protect;
    DWORD size;
    DWORD error;
  } cases[] = {
      {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},  // a page-file section needs a size
      {INVALID_HANDLE_VALUE, 0x1234, 4, ERROR_INVALID_PARAMETER},
      {nullptr, PAGE_READWRITE, 4, ERROR_INVALID_HANDLE},
      {reinterpret_cast<HANDLE>(0x40), PAGE_READWRITE, 4, ERROR_INVALID_HANDLE},  // no open handle
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CreateFileMappingW(c.file, nullptr, c.protect, 0, c.size, u"Bad"), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }

  // Three units of 65536 bytes, the granularity that view offsets must follow.
  HANDLE h = Create(nullptr, 3 * 65536);
  ASSERT_NE(h, nullptr);
  SetLastError(0);
  // 4096 is a multiple of the usual page size but not of 65536, so it is refused as misaligned.
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MAPPED_ALIGNMENT));
  SetLastError(0);
  // This offset is aligned but equals the section size, leaving nothing to map, hence a different
  // error.
  EXPECT_EQ(MapViewOfFile(h, FILE_MAP_READ, 0, 3 * 65536, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // A length of 0 maps from the offset to the end: 196608 - 131072 = 65536 bytes, so index 65535
  // below is the last valid byte.
  auto* tail = static_cast<char*>(MapViewOfFile(h, FILE_MAP_WRITE, 0, 2 * 65536, 0));
  ASSERT_NE(tail, nullptr);
  tail[65535] = 1;
  EXPECT_TRUE(FlushViewOfFile(tail + 10, 100));
  EXPECT_TRUE(UnmapViewOfFile(tail));

  int local = 0;
  // One address was never a view and the other was unmapped just above; both must be rejected.
  // They are passed only as addresses and not dereferenced.
  for (const void* address : {static_cast<const void*>(&local), static_cast<const void*>(tail)}) {
    SetLastError(0);
    EXPECT_FALSE(UnmapViewOfFile(address));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
  }
  SetLastError(0);
  EXPECT_EQ(MapViewOfFile(reinterpret_cast<HANDLE>(0x44), FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(h);
}

TEST(FileMapping, UnnamedSectionsAreSeparate) {
  HANDLE a = Create(nullptr, 4);
  // An empty name counts as no name, so this must not become a section that others could share.
  HANDLE b = Create(u"", 4);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto* va = static_cast<uint32_t*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  auto* vb = static_cast<uint32_t*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
  auto* va2 = static_cast<uint32_t*>(MapViewOfFile(a, FILE_MAP_READ, 0, 0, 0));
  *va = 1;
  *vb = 2;
  // Two views of one unnamed section still share memory, while the write through vb stays out of
  // it.
  EXPECT_EQ(*va2, 1u);
  for (void* v : {static_cast<void*>(va), static_cast<void*>(vb), static_cast<void*>(va2)}) UnmapViewOfFile(v);
  CloseHandle(a);
  CloseHandle(b);
}

// As a child: opens the field block by name, checks the parent's value and stores its own.
TEST(FileMappingChild, ChangesTheField) {
  // Without the marker this is an ordinary run of the whole suite, where no parent has prepared
  // the section.
  if (std::getenv("QIVPLAT_TEST_MAPPING_CHILD") == nullptr) GTEST_SKIP() << "runs as a child of FileMapping.SeenByAnotherProcess";
  HANDLE h = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"QozTraceMap");
  ASSERT_NE(h, nullptr);
  auto* field = static_cast<volatile uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(field, nullptr);
  // A failed assertion makes this process exit with a non-zero status, which is how the parent
  // learns of it.
  ASSERT_EQ(*field, 7u);
  *field = 0x1000;
  // The parent's handle keeps the section; the create here opens it.
  HANDLE again = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, u"QozTraceMap");
  ASSERT_NE(again, nullptr);
  // The handles and the view are left open on purpose of the check in the parent: process exit has
  // to release them.
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST(FileMapping, SeenByAnotherProcess) {
  HANDLE h = Create(u"QozTraceMap", 4);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // Volatile because another process changes the value, so the compiler must reload it instead of
  // assuming it is still 7.
  auto* field = static_cast<volatile uint32_t*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(field, nullptr);
  *field = 7;

  // Passing this process's directory is what makes both processes resolve the name to the same
  // file.
  pid_t pid = plattest::SpawnSelf(
      "FileMappingChild.ChangesTheField", {"QIVPLAT_TEST_MAPPING_CHILD=1", "QIVPLAT_RUNTIME=" + Runtime()},
      "QIVPLAT_RUNTIME=");
  ASSERT_GT(pid, 0);
  int status = 0;
  // Waiting for the exit orders the child's write before the read below and ensures its handles
  // are released.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Also catches a child that skipped its test: it would exit with 0 but leave the value at 7.
  EXPECT_EQ(*field, 0x1000u);
  // The child's handles are gone, ours still hold the name.
  EXPECT_TRUE(std::filesystem::exists(SectionFile("QozTraceMap")));
  UnmapViewOfFile(const_cast<uint32_t*>(field));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(SectionFile("QozTraceMap")));
}

}  // namespace
