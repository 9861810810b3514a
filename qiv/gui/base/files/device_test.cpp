/*
 * Checks Device and DeviceIterator against drives and shares that are really directories in a
 * temporary tree. S() builds the tree and describes it to the platform layer through environment
 * variables; g_setup runs it before main, since the drive table is read once. Expected sizes,
 * permissions and name lengths come from the host's own calls on the same directories, so the
 * tests do not depend on the disk they run on. The tests share the tree, and one that changes
 * permissions or the current directory puts them back.
 */
#include "qiv/gui/base/files/device.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/path.h"

using namespace QivGuiBase;

namespace {

namespace fs = std::filesystem;

// The drive table is read once, at the first path call: the settings are made before any test runs.
struct Setup {
  // Host paths: top holds the whole tree, and the others are the directories behind D:, E: and the
  // share \\srv\shr.
  std::string top, d, cd, share;
};

const Setup& S() {
  // The object is never deleted, so the exit handler below can still read top from it.
  static const Setup* setup = [] {
    auto* s = new Setup;
    // mkdtemp writes the final name over the X characters, so this must be an array that can be
    // modified, not a pointer to a literal.
    char pattern[] = "/tmp/base_device_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    s->top = pattern;
    s->d = s->top + "/d";
    s->cd = s->top + "/cd";
    s->share = s->top + "/share";
    fs::create_directories(s->d + "/sub");
    fs::create_directories(s->cd);
    fs::create_directories(s->share);
    // The directory behind \\lone\shr, a share that no drive is mapped to, for the lookups that
    // must find no letter.
    fs::create_directories(s->top + "/lone");
    // Commas separate the drives and semicolons the properties of one drive. Y: and Z: lead to the
    // same share, and the directory given for G: is never created, so G: is a known drive with
    // nothing behind it. C: is not listed; the layer supplies it.
    const std::string drives = "D=" + s->d + ";type=removable;label=DATA;serial=0BADF00D;fs=FAT32,E=" + s->cd +
                               ";type=cdrom,Z=\\\\srv\\shr,Y=\\\\srv\\shr,G=" + s->top + "/gone";
    setenv("QIVPLAT_DRIVES", drives.c_str(), 1);
    setenv("QIVPLAT_SHARES", ("\\\\srv\\shr=" + s->share + ",\\\\lone\\shr=" + s->top + "/lone").c_str(), 1);
    setenv("QIVPLAT_RUNTIME", (s->top + "/runtime").c_str(), 1);
    setenv("QIVPLAT_HOME", (s->top + "/home").c_str(), 1);
    // Registered for the end of the process rather than for one test, because the whole run uses
    // the same tree.
    std::atexit([] { fs::remove_all(S().top); });
    return s;
  }();
  return *setup;
}
// The initialiser of a namespace-scope variable calls S() while the program starts, ahead of the
// test runner in main.
const bool g_setup = (S(), true);

std::string Text(const AnsiStr& text) { return text.GetStr(); }

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings must have reached the layer before its first path call.
    ASSERT_NE(GetLogicalDrives() & (1u << 3), 0u) << "drive table read before the test set it";
    // Restores write permission in case an earlier test stopped between taking it away and giving
    // it back.
    ASSERT_EQ(chmod(S().d.c_str(), 0755), 0);
  }
};

TEST_F(DeviceTest, NamesFromPaths) {
  // The rows cover a lower-case letter that comes out upper-case, the long UNC prefix that is
  // reduced to the plain share, and paths without a root.
  struct Case {
    const char* path;
    const char* name;
    bool local, remote;
  } cases[] = {
      {"c:\\dir\\file.txt", "C:", true, false},
      {"\\\\srv\\shr\\dir", "\\\\srv\\shr", false, true},
      {"\\\\?\\UNC\\srv\\shr\\x", "\\\\srv\\shr", false, true},
      {"rel\\x", "", false, false},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Device device{AnsiStr(c.path)};
    EXPECT_EQ(Text(device.GetName()), c.name);
    EXPECT_EQ(device.IsLocal(), c.local);
    EXPECT_EQ(device.IsRemote(), c.remote);
    EXPECT_EQ(Text(device.GetRoot()), c.name[0] ? std::string(c.name) + "\\" : "");
  }
  const Device empty{AnsiStr("rel\\x")};
  EXPECT_FALSE(empty.Exists());
  EXPECT_EQ(empty.GetType(), DeviceNone);
  EXPECT_EQ(empty.GetAvailableSpace(), 0u);
  EXPECT_EQ(Text(empty.GetRemoteName()), "");
  EXPECT_EQ(Text(empty.GetLocalName()), "");
  EXPECT_EQ(empty.GetAccess(0, true), 0u);
  // Copies share the name; Clear empties only the one cleared.
  Device first{AnsiStr("D:\\x")};
  Device copy = first;
  first.Clear();
  EXPECT_EQ(Text(first.GetName()), "");
  EXPECT_EQ(Text(copy.GetName()), "D:");
}

TEST_F(DeviceTest, TypesAndExistence) {
  // G: and \\nosuch\shr show that type and existence are separate questions: the first has a type
  // from the drive table, the second from the form of its name, yet neither has a directory.
  struct Case {
    const char* name;
    DeviceType type;
    bool exists;
  } cases[] = {
      {"C:", DeviceFixed, true},           {"D:", DeviceRemovable, true}, {"E:", DeviceCdRom, true},
      {"Z:", DeviceNetwork, true},         {"Q:", DeviceNone, false},     {"G:", DeviceFixed, false},
      {"\\\\srv\\shr", DeviceNetwork, true}, {"\\\\nosuch\\shr", DeviceNetwork, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Device device{AnsiStr(c.name)};
    EXPECT_EQ(device.GetType(), c.type);
    EXPECT_EQ(device.Exists(), c.exists);
    EXPECT_EQ(device.IsSearchable(), c.exists);
  }
}

TEST_F(DeviceTest, VolumeInformation) {
  const Device d{AnsiStr("D:")};
  EXPECT_EQ(Text(d.GetVolumeName()), "DATA");
  EXPECT_EQ(d.GetSerialNumber(), 0x0BADF00Du);
  EXPECT_EQ(Text(d.GetFileSystemName()), "FAT32");
  EXPECT_TRUE(d.IsFAT32());
  EXPECT_FALSE(d.IsFAT());
  EXPECT_FALSE(d.IsNTFS());
  struct statvfs vfs{};
  ASSERT_EQ(statvfs(S().d.c_str(), &vfs), 0);
  // The limit is taken from the host's file system under the directory, not from the FAT32 label
  // that the drive table gives the drive.
  EXPECT_EQ(d.GetMaximumComponentLength(), vfs.f_namemax);
  // A drive without a volume behind it answers empty and 0.
  const Device gone{AnsiStr("G:")};
  EXPECT_EQ(Text(gone.GetVolumeName()), "");
  EXPECT_EQ(Text(gone.GetFileSystemName()), "");
  EXPECT_EQ(gone.GetSerialNumber(), 0u);
  EXPECT_EQ(gone.GetTotalSpace(), 0u);
  // C: lies on whatever the host uses, so only the presence of a name can be checked.
  EXPECT_NE(Text(Device(AnsiStr("C:")).GetFileSystemName()), "");
}

TEST_F(DeviceTest, SpaceOfARealDirectory) {
  // The path goes below the root on purpose: only "D:" is kept from it, so the figures must be
  // those of the volume.
  const Device d{AnsiStr("D:\\sub")};
  struct statvfs vfs{};
  ASSERT_EQ(statvfs(S().d.c_str(), &vfs), 0);
  EXPECT_EQ(d.GetTotalSpace(), static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  // f_bavail counts the blocks open to ordinary users, leaving out those reserved for root, which
  // matches space available to the caller.
  const uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // Read once into a local, so the comparison and the subtraction below use the same figure; the
  // larger is the one subtracted from, as an unsigned difference would otherwise wrap.
  const uint64_t available = d.GetAvailableSpace();
  // Other programs write meanwhile: within a margin.
  EXPECT_LT(available > expected ? available - expected : expected - available, 256ull << 20);
  EXPECT_GT(Device(AnsiStr("\\\\srv\\shr")).GetTotalSpace(), 0u);
}

TEST_F(DeviceTest, RemoteAndLocalNames) {
  EXPECT_EQ(Text(Device(AnsiStr("Z:")).GetRemoteName()), "\\\\srv\\shr");
  EXPECT_EQ(Text(Device(AnsiStr("D:")).GetRemoteName()), "");
  EXPECT_EQ(Text(Device(AnsiStr("\\\\srv\\shr")).GetRemoteName()), "\\\\srv\\shr");
  EXPECT_EQ(Text(Device(AnsiStr("D:")).GetLocalName()), "D:");
  // The first drive from A: mapped to the share, ignoring case.
  EXPECT_EQ(Text(Device(AnsiStr("\\\\SRV\\Shr\\dir")).GetLocalName()), "Y:");
  // No letter resolves to this share, so the search runs through Z: and ends empty.
  EXPECT_EQ(Text(Device(AnsiStr("\\\\lone\\shr")).GetLocalName()), "");
}

TEST_F(DeviceTest, Comparison) {
  struct Case {
    const char* first;
    const char* second;
    bool equal;
  } cases[] = {
      {"d:", "D:\\x", true},
      {"C:", "D:", false},
      {"Z:", "\\\\srv\\SHR", true},
      {"\\\\srv\\shr", "Y:", true},
      {"\\\\srv\\shr", "\\\\SRV\\Shr\\x", true},
      {"\\\\lone\\shr", "Z:", false},
      {"Y:", "Z:", false},  // two drives compare by name
      {"", "", false},
      {"D:", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " / " + c.second);
    // For "Z:" and "\\srv\SHR" the drive resolves to \\srv\shr and the share to itself, and they
    // match without regard to case.
    EXPECT_EQ(Device::IsEqual(Device(AnsiStr(c.first)), Device(AnsiStr(c.second))), c.equal);
  }
}

TEST_F(DeviceTest, AccessQuickAndThorough) {
  const Device d{AnsiStr("D:")};
  // A mode other than the default is set first; with 0, a call that forgot to restore the old mode
  // could go unnoticed.
  ASSERT_TRUE(SetThreadErrorMode(SEM_NOOPENFILEERRORBOX, nullptr));
  EXPECT_EQ(d.GetAccess(0, true), 7u);
  // The number of entries before the probe, to show afterwards that the temporary file was
  // removed.
  const auto before = std::distance(fs::directory_iterator(S().d), fs::directory_iterator());
  EXPECT_EQ(d.GetAccess(0, false), 7u);
  // The probe file is gone again, and the thread's error mode is what it was.
  EXPECT_EQ(std::distance(fs::directory_iterator(S().d), fs::directory_iterator()), before);
  EXPECT_EQ(GetThreadErrorMode(), SEM_NOOPENFILEERRORBOX);
  ASSERT_TRUE(SetThreadErrorMode(0, nullptr));
  EXPECT_TRUE(d.IsReadable());
  EXPECT_TRUE(d.IsWritable());
  const Device cd{AnsiStr("E:")};
  // 5 is read (1) plus search (4); a writable device adds 2 and gives 7. The medium's type decides
  // here, so both modes agree.
  EXPECT_EQ(cd.GetAccess(0, true), 5u);
  EXPECT_EQ(cd.GetAccess(0, false), 5u);
  EXPECT_EQ(Device(AnsiStr("Q:")).GetAccess(0, false), 0u);
  // A drive whose directory is missing cannot take the probe file.
  EXPECT_EQ(Device(AnsiStr("G:")).GetAccess(0, false), 5u);
  EXPECT_EQ(Device(AnsiStr("G:")).GetAccess(0, true), 0u);
}

TEST_F(DeviceTest, SetAccessMapsTheReadOnlyAttribute) {
  const Device d{AnsiStr("D:")};
  // The argument lacks the write bit, so the root becomes read-only.
  ASSERT_TRUE(d.SetAccess(DeviceRead | DeviceSearch));
  struct stat st{};
  ASSERT_EQ(stat(S().d.c_str(), &st), 0);
  // 0222 covers the write bits of owner, group and others; all three must be gone.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(d.GetAccess(0, true), 5u);
  EXPECT_TRUE(d.SetAccess(DeviceRead | DeviceSearch));  // nothing to change
  // Also gives the directory its write permission back for the tests that follow.
  ASSERT_TRUE(d.SetAccess(DeviceRead | DeviceWrite | DeviceSearch));
  EXPECT_EQ(d.GetAccess(0, true), 7u);
  EXPECT_FALSE(Device(AnsiStr("G:")).SetAccess(7));
  EXPECT_FALSE(Device().SetAccess(7));
}

TEST_F(DeviceTest, ChangeSelectsTheDrivesOwnDirectory) {
  // Gives D: a current directory other than its root; the move to C: then leaves D: with that
  // directory remembered. Without the \sub part, selecting the root and selecting the remembered
  // directory would look the same.
  ASSERT_TRUE(SetCurrentDirectoryW(u"D:\\sub"));
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  ASSERT_TRUE(Device(AnsiStr("D:")).Change());
  WCHAR buffer[512];
  const DWORD n = GetCurrentDirectoryW(512, buffer);
  EXPECT_EQ(std::u16string(buffer, n), u"D:\\sub");
  EXPECT_FALSE(Device(AnsiStr("Q:")).Change());
  // Takes the process out of the temporary tree, where the last successful move had put it.
  ASSERT_EQ(chdir("/"), 0);
}

// The volume's protection from a sysfs tree of the test's own: the block device of the host root,
// a device-mapper device whose uuid, or whose underlying device's uuid, may name dm-crypt.
TEST_F(DeviceTest, ProtectionFollowsTheDeviceMapperTables) {
  namespace fs = std::filesystem;
  char top[] = "/tmp/base_sysfs_XXXXXX";
  ASSERT_NE(mkdtemp(top), nullptr);
  struct stat root{};
  ASSERT_EQ(stat("/", &root), 0);
  // Block devices are listed by "major:minor" under dev/block, so this text names the entry for
  // the device on which the host's root lies.
  const std::string number = std::to_string(major(root.st_dev)) + ":" + std::to_string(minor(root.st_dev));
  struct Case {
    const char* uuid;       // of the device the root lies on; null: no such device
    const char* slaveUuid;  // of a device below it; null: none
    // 1 where the device or the one below it has a uuid beginning with CRYPT, 2 where neither has.
    int expected;
  } cases[] = {
      {"CRYPT-LUKS2-0123456789abcdef-root", nullptr, 1},
      {"LVM-abcdef", "CRYPT-LUKS1-feedface-pv", 1},
      {"LVM-abcdef", "LVM-other", 2},
      {"LVM-abcdef", nullptr, 2},
      {nullptr, nullptr, 2},
  };
  setenv("QIVPLAT_SYSFS", top, 1);
  for (const Case& c : cases) {
    // The tree is rebuilt for each case, or a link left by the previous one would still lead to
    // its device.
    fs::remove_all(std::string(top) + "/dev");
    fs::remove_all(std::string(top) + "/devices");
    fs::create_directories(std::string(top) + "/dev/block");
    if (c.uuid != nullptr) {
      const std::string device = std::string(top) + "/devices/virtual/block/dm-1";
      fs::create_directories(device + "/dm");
      fs::create_directories(device + "/slaves");
      std::ofstream(device + "/dm/uuid") << c.uuid << "\n";
      if (c.slaveUuid != nullptr) {
        const std::string slave = std::string(top) + "/devices/virtual/block/dm-0";
        fs::create_directories(slave + "/dm");
        std::ofstream(slave + "/dm/uuid") << c.slaveUuid << "\n";
        // A relative link is resolved from the directory that holds it: two steps up from
        // dm-1/slaves is the block directory, where dm-0 lies beside dm-1.
        fs::create_directory_symlink("../../dm-0", device + "/slaves/dm-0");
      }
      fs::create_directory_symlink("../../devices/virtual/block/dm-1", std::string(top) + "/dev/block/" + number);
    }
    // 7 is not a possible answer in the table, so a value that was never written would show.
    int value = 7;
    EXPECT_EQ(Device(AnsiStr("C:")).GetProtectionType(value), DeviceProtectionRead) << (c.uuid ? c.uuid : "none");
    EXPECT_EQ(value, c.expected) << (c.uuid ? c.uuid : "none");
  }
  int value = 7;
  EXPECT_EQ(Device(AnsiStr("Q:")).GetProtectionType(value), DeviceProtectionNotRead);  // no such drive
  EXPECT_EQ(value, -1);
  EXPECT_EQ(Device(AnsiStr()).GetProtectionType(value), DeviceProtectionNotRead);
  // Later calls must not be sent to the tree that is removed next.
  unsetenv("QIVPLAT_SYSFS");
  fs::remove_all(top);
}

// Drives here: C, D, E, G, Y, Z.
TEST_F(DeviceTest, IteratorWalksExistingDrives) {
  DeviceIterator it;
  // A new iterator stands before the first drive and is false until it has been moved.
  EXPECT_FALSE(it);
  EXPECT_EQ(Text(it.GetDevice().GetName()), "");
  std::string forward;
  // ToFirst already stands on a drive, so the name is read before ToNext is called; the loop ends
  // on the first failed move.
  for (bool more = it.ToFirst(); more; more = it.ToNext()) forward += Text(it.GetDevice().GetName());
  EXPECT_EQ(forward, "C:D:E:G:Y:Z:");
  EXPECT_FALSE(it);  // the failed move left the position at 0
  std::string backward;
  // The first ToLast starts from position 0 and has to come round to Z:.
  for (bool more = it.ToLast(); more; more = it.ToPrev()) backward += Text(it.GetDevice().GetName());
  EXPECT_EQ(backward, "Z:Y:G:E:D:C:");
  EXPECT_EQ(DeviceIterator::GetCount(), 6u);
}

TEST_F(DeviceTest, IteratorCopiesKeepTheirPosition) {
  DeviceIterator it;
  ASSERT_TRUE(it.ToFirst());
  ASSERT_TRUE(it.ToNext());
  // Both handles share one body at D: from here; the next move of it must split them, leaving the
  // copy where it is.
  DeviceIterator copy(it);
  ASSERT_TRUE(it.ToNext());
  EXPECT_EQ(Text(it.GetDevice().GetName()), "E:");
  EXPECT_EQ(Text(copy.GetDevice().GetName()), "D:");
  DeviceIterator assigned;
  assigned = copy;
  // copy and assigned share a body at this point, so the reset has to detach copy first, or
  // assigned would lose its place too.
  copy.Reset();
  EXPECT_FALSE(copy);
  EXPECT_EQ(Text(assigned.GetDevice().GetName()), "D:");
  assigned.Clear();
  EXPECT_FALSE(assigned);
  EXPECT_EQ(Text(it.GetDevice().GetName()), "E:");
}

}  // namespace
