// Drives and volumes: which drives exist, their kinds, labels, serial numbers, file systems and space.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "kernel/pathmap.h"
#include "plat/path.h"
#include "kernel/text.h"

using namespace QivPlat;

namespace {

// The root a volume call names: "X:" with an optional backslash, or \\server\share with one; after any
// "\\?\" prefix. Returns the root without its backslash, or empty for anything that is no root. With
// needSlash, the backslash must be there.
std::u16string RootOf(LPCWSTR given, bool needSlash) {
  std::u16string text;
  // A null root means the root of the current directory. It is returned at once, so needSlash does
  // not apply to it.
  if (given == nullptr) {
    if (!ToFullWindowsPath(u".", text)) return std::u16string();
    text.resize(FullPathRootLength(text));
    return text;
  }
  std::u16string_view view(given);
  if (view.size() >= 4 && view[0] == u'\\' && view[1] == u'\\' && (view[2] == u'?' || view[2] == u'.') &&
      view[3] == u'\\') {
    view.remove_prefix(4);
    if (view.size() >= 4 && (view.substr(0, 4) == u"UNC\\" || view.substr(0, 4) == u"unc\\")) {
      // GCC 12 at -O3 reports a memcpy of impossible sizes inside the inlined assignment of a short
      // literal to a std::u16string (GCC bug 105329, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
      text = u"\\\\";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
      view.remove_prefix(4);
    }
  }
  text.append(view);
  for (char16_t& c : text)
    if (c == u'/') c = u'\\';
  const bool slashed = !text.empty() && text.back() == u'\\';
  if (slashed) text.pop_back();
  if (needSlash && !slashed) return std::u16string();
  if (text.size() == 2 && IsDriveLetter(text[0]) && text[1] == u':') return text;
  // The root length must equal the whole text, so a folder below the share is refused. The
  // positions then make sure that both the server and the share have a name: \\srv alone has no
  // further backslash and fails.
  if (text.size() > 2 && text[0] == u'\\' && text[1] == u'\\' && FullPathRootLength(text) == text.size()) {
    const size_t serverEnd = text.find(u'\\', 2);
    if (serverEnd != std::u16string::npos && serverEnd > 2 && serverEnd + 1 < text.size()) return text;
  }
  return std::u16string();
}

// The host directory behind a root and the drive, if the root is one.
bool RootHost(const std::u16string& root, std::string& host, const DriveEntry*& drive) {
  drive = nullptr;
  // RootOf returns either a letter with a colon or a longer share name, so the length alone tells
  // them apart. For a share, drive stays null, and callers must allow for that.
  if (root.size() == 2) {
    drive = FindDrive(root[0]);
    return DriveHost(root[0], host);
  }
  return FindShare(root, host);
}

// The mount table writes special characters as a backslash and three octal digits: \040 gives 0*64
// + 4*8 + 0 = 32, a space. A first digit of at most 3 keeps the value within a byte.
std::string Unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The Windows name of a host file-system type where there is one.
std::string WindowsFileSystemName(const std::string& type) {
  // A type that is not listed goes through unchanged, so ext4 is reported as ext4.
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"vfat", "FAT32"}, {"msdos", "FAT"},  {"ntfs", "NTFS"},   {"ntfs3", "NTFS"}, {"exfat", "exFAT"},
      {"iso9660", "CDFS"}, {"udf", "UDF"}, {"cifs", "SMBFS"}, {"smb3", "SMBFS"}, {"hfs", "HFS"},
      {"hfsplus", "HFS"}};
  for (const auto& [host, windows] : kNames)
    if (type == host) return std::string(windows);
  return type;
}

// The mount that holds a real (resolved) path: the longest mount point that is a prefix of it, the
// later of equal ones (it covers the earlier). False when the mount table cannot be read.
bool MountOf(const std::string& path, std::string& point, std::string& type) {
  FILE* table = fopen("/proc/self/mountinfo", "re");
  if (table == nullptr) return false;
  bool found = false;
  char* line = nullptr;
  size_t capacity = 0;
  // getline reuses and enlarges the same buffer for each line, so it is freed once after the loop.
  while (getline(&line, &capacity, table) > 0) {
    std::string_view rest(line);
    std::string_view fields[5];
    // Cuts off the first five fields, the last of which is the mount point, and leaves the
    // remainder in rest.
    for (std::string_view& field : fields) {
      const size_t space = rest.find(' ');
      field = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    // The number of optional fields before the dash varies, so the type is found by the separator
    // and not by counting. From "rw shared:1 - ext4 /dev/sda1 rw" this takes ext4.
    const size_t dash = rest.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::string_view kind = rest.substr(dash + 3);
    kind = kind.substr(0, kind.find(' '));
    const std::string mount = Unescape(fields[4]);
    // A mount at /mnt/a covers /mnt/a and /mnt/a/b but not /mnt/ab, hence the test of the
    // character after the prefix. The root needs its own case because its slash is already part of
    // the prefix.
    const bool covers = mount == "/" || (path.compare(0, mount.size(), mount) == 0 &&
                                         (path.size() == mount.size() || path[mount.size()] == '/'));
    if (covers && (!found || mount.size() >= point.size())) {
      point = mount;
      type.assign(kind);
      found = true;
    }
  }
  free(line);
  fclose(table);
  return found;
}

// Resolves symbolic links and dots. An empty result means the path does not exist or cannot be
// resolved, which GetVolumePathNameW uses to climb to an existing parent.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  free(real);
  return out;
}

// The type of the mount that holds the directory.
std::string MountType(const std::string& directory) {
  // Mount points are listed by their real paths, so a directory reached through a link has to be
  // resolved before it is compared.
  const std::string path = RealPath(directory);
  std::string point, type;
  if (path.empty() || !MountOf(path, point, type)) return std::string();
  return WindowsFileSystemName(type);
}

// A null buffer means the caller does not want this text and counts as success. The size includes
// the terminator, so NTFS needs 5.
bool CopyText(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr) return true;
  if (text.size() + 1 > size) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return true;
}

}  // namespace

UINT WINAPI GetDriveTypeW(LPCWSTR root) {
  const std::u16string name = RootOf(root, false);
  if (name.empty()) return DRIVE_NO_ROOT_DIR;
  if (name.size() == 2) {
    const DriveEntry* drive = FindDrive(name[0]);
    return drive ? drive->type : DRIVE_NO_ROOT_DIR;
  }
  std::string host;
  LastErrorKeeper keep;
  return FindShare(name, host) ? DRIVE_REMOTE : DRIVE_NO_ROOT_DIR;
}

DWORD WINAPI GetLogicalDrives() {
  // Bit 0 stands for A, so drives A and C together give 1 + 4 = 5.
  DWORD mask = 0;
  for (int i = 0; i < 26; ++i)
    if (FindDrive(static_cast<char16_t>(u'A' + i))) mask |= 1u << i;
  SetLastError(ERROR_SUCCESS);
  return mask;
}

DWORD WINAPI GetLogicalDriveStringsW(DWORD size, LPWSTR buffer) {
  // Each drive adds four units, the letter, colon, backslash and a zero, and one more zero ends
  // the list.
  std::u16string list;
  for (int i = 0; i < 26; ++i) {
    if (!FindDrive(static_cast<char16_t>(u'A' + i))) continue;
    list += static_cast<char16_t>(u'A' + i);
    list.append(u":\\", 2);
    list += u'\0';
  }
  // The two results count differently. A missing or short buffer gets the size needed with the
  // final zero, a successful copy the length without it: for one drive, 5 and 4.
  if (buffer == nullptr || list.size() + 1 > size) return static_cast<DWORD>(list.size() + 1);
  list.copy(buffer, list.size());
  buffer[list.size()] = 0;
  return static_cast<DWORD>(list.size());
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serialNumber,
                                  LPDWORD maximumComponentLength, LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                  DWORD fileSystemNameSize) {
  const std::u16string name = RootOf(root, true);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  std::string host;
  const DriveEntry* drive = nullptr;
  if (!RootHost(name, host, drive)) return FALSE;
  struct stat st{};
  struct statvfs vfs{};
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || statvfs(host.c_str(), &vfs) != 0) {
    // A drive whose directory is gone is a drive without its medium.
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  const std::u16string label = drive ? drive->label : std::u16string();
  std::u16string fileSystem = drive ? drive->fileSystem : std::u16string();
  // A file system named in the drive's entry wins; otherwise the type of the mount that holds the
  // directory is used.
  if (fileSystem.empty()) fileSystem = Utf8ToUtf16(MountType(host));
  // The texts come before the numbers, so a buffer that is too short fails the call with the
  // serial number, length and flags untouched. The label may already have been copied by then.
  if (!CopyText(label, volumeName, volumeNameSize) || !CopyText(fileSystem, fileSystemName, fileSystemNameSize))
    return FALSE;
  if (serialNumber) {
    // Without a serial in the drive's entry, one is made by folding 64 bits into 32:
    // 0x0000000500000003 gives 3 ^ 5 = 6. The device number stands in when the file system reports
    // an id of zero.
    const uint64_t id = vfs.f_fsid != 0 ? static_cast<uint64_t>(vfs.f_fsid) : static_cast<uint64_t>(st.st_dev);
    *serialNumber = drive && drive->hasSerial ? drive->serial : static_cast<DWORD>(id ^ (id >> 32));
  }
  if (maximumComponentLength) *maximumComponentLength = static_cast<DWORD>(vfs.f_namemax);
  if (fileSystemFlags) {
    *fileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (vfs.f_flag & ST_RDONLY) *fileSystemFlags |= FILE_READ_ONLY_VOLUME;
  }
  return TRUE;
}

BOOL WINAPI GetVolumePathNameW(LPCWSTR fileName, LPWSTR volumePathName, DWORD bufferLength) {
  if (fileName == nullptr || fileName[0] == 0 || volumePathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string full;
  if (!ToFullWindowsPath(fileName, full)) return FALSE;
  const size_t rootLength = FullPathRootLength(full);
  const std::u16string root = full.substr(0, rootLength);
  std::string host, rootHost;
  if (!ToHostPath(full, host) || !ToHostPath(root + u"\\", rootHost)) return FALSE;
  // A path that does not exist (yet) lies on the volume of its nearest existing ancestor.
  std::string real = RealPath(host);
  // Cuts one name at a time: /mnt/a/new/x is tried as /mnt/a/new and then /mnt/a. The loop stops
  // at the latest when only the root slash is left.
  while (real.empty() && host.size() > 1) {
    const size_t slash = host.find_last_of('/');
    host.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    real = RealPath(host);
  }
  // The root is resolved too, because the mount point it is compared with is a real path.
  const std::string realRoot = RealPath(rootHost);
  std::string point, type;
  std::u16string answer = root;
  // Only a mount point below the drive's (or share's) own directory is a volume of its own; any
  // mount at or above that directory is the drive itself.
  if (!real.empty() && !realRoot.empty() && MountOf(real, point, type)) {
    // With a drive at /srv/d, a mount at /srv/d/usb counts, while /srv/d itself and /srv/dx do
    // not. For a drive at / any mount point other than / counts.
    const bool below = realRoot == "/" ? point.size() > 1
                                       : point.size() > realRoot.size() && point.compare(0, realRoot.size(), realRoot) == 0 &&
                                             point[realRoot.size()] == '/';
    if (below) {
      const std::u16string rest = Utf8ToUtf16(point.substr(realRoot == "/" ? 0 : realRoot.size()));
      for (char16_t c : rest) answer += c == u'/' ? u'\\' : c;
    }
  }
  answer += u'\\';
  if (answer.size() + 1 > bufferLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  answer.copy(volumePathName, answer.size());
  volumePathName[answer.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {

// The free space tests gave host directories, by their resolved paths.
struct FreeSpaceHooks {
  // Guards the map below; every function that touches the map takes it first.
  std::mutex lock;
  std::map<std::string, ULONGLONG> bytes;
};

// Created on first use and never deleted, so it stays usable while other static objects are
// destroyed at exit.
FreeSpaceHooks& TestFreeSpace() {
  static FreeSpaceHooks* hooks = new FreeSpaceHooks;
  return *hooks;
}

// On failure errno is left as realpath set it, and SetTestFreeSpace reports it.
bool ResolvedHostDirectory(const char* host, std::string& resolved) {
  char* real = realpath(host, nullptr);
  if (real == nullptr) return false;
  resolved = real;
  free(real);
  return true;
}

// The hooked space of the directory's deepest hooked ancestor (itself included).
bool HookedFreeSpace(const std::string& host, ULONGLONG& bytes) {
  FreeSpaceHooks& hooks = TestFreeSpace();
  {
    // With no hooks set the call ends here, before any path is resolved. The lock is released for
    // realpath and taken again for the search; if the hooks are cleared in between, the search
    // simply finds nothing.
    std::lock_guard<std::mutex> hold(hooks.lock);
    if (hooks.bytes.empty()) return false;
  }
  std::string at;
  if (!ResolvedHostDirectory(host.c_str(), at)) return false;
  std::lock_guard<std::mutex> hold(hooks.lock);
  // With a hook on /tmp/q, a query for /tmp/q/a/b tries b, then a, then finds q. The root is
  // looked up as well before the search gives up, and the nearest hook wins.
  for (;;) {
    const auto it = hooks.bytes.find(at);
    if (it != hooks.bytes.end()) {
      bytes = it->second;
      return true;
    }
    if (at == "/") return false;
    const size_t slash = at.find_last_of('/');
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
  }
}

}  // namespace

BOOL QivPlat::SetTestFreeSpace(const char* hostDirectory, ULONGLONG freeBytes) {
  std::string resolved;
  if (hostDirectory == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The directory must exist, because hooks are stored under the resolved path, the same form
  // HookedFreeSpace searches with. A link and its target therefore share one hook.
  if (!ResolvedHostDirectory(hostDirectory, resolved)) {
    SetPathError(errno, hostDirectory);
    return FALSE;
  }
  FreeSpaceHooks& hooks = TestFreeSpace();
  std::lock_guard<std::mutex> hold(hooks.lock);
  // A second call for the same directory replaces the earlier value.
  hooks.bytes[resolved] = freeBytes;
  return TRUE;
}

void QivPlat::ClearTestFreeSpace(const char* hostDirectory) {
  std::string resolved;
  FreeSpaceHooks& hooks = TestFreeSpace();
  // A null directory removes all hooks at once.
  if (hostDirectory == nullptr) {
    std::lock_guard<std::mutex> hold(hooks.lock);
    hooks.bytes.clear();
    return;
  }
  // The directory may already have been deleted and can then no longer be resolved. The given text
  // is used as it stands, which finds the hook if it equals the resolved path.
  if (!ResolvedHostDirectory(hostDirectory, resolved)) resolved = hostDirectory;
  std::lock_guard<std::mutex> hold(hooks.lock);
  hooks.bytes.erase(resolved);
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                PULARGE_INTEGER totalFree) {
  std::string host;
  // A null directory means the current one.
  if (!ToHostPath(directory == nullptr ? u"." : directory, host)) return FALSE;
  struct stat st{};
  struct statvfs vfs{};
  if (stat(host.c_str(), &st) != 0 || statvfs(host.c_str(), &vfs) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  // The block counts are in units of f_frsize; f_bsize serves only where that is zero. The counts
  // are widened to 64 bits before the multiplication so that large volumes do not overflow.
  const ULONGLONG unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  ULONGLONG available = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
  ULONGLONG total = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
  ULONGLONG freeAll = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
  // A hook replaces both free figures. The total is raised when it is smaller, so free space never
  // exceeds it: a total of 100 with a hook of 500 is reported as 500.
  if (ULONGLONG hooked = 0; HookedFreeSpace(host, hooked)) {
    available = freeAll = hooked;
    if (total < hooked) total = hooked;
  }
  if (freeToCaller) freeToCaller->QuadPart = available;
  if (totalBytes) totalBytes->QuadPart = total;
  if (totalFree) totalFree->QuadPart = freeAll;
  return TRUE;
}
