// Regular files and directories behind file handles: opening with dispositions and share modes,
// reading and writing, positions and sizes, information, times, opening by index number and the
// final path of a handle.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <dirent.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_internal.h"
#include "files/trashdirs.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/file.h"
#include "plat/filefault.h"
#include "plat/fileremove.h"
#include "plat/path.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

constexpr const char* kAttributesName = "user.qivplat.attributes";
constexpr const char* kCreationName = "user.qivplat.crtime";
constexpr uint64_t kEpochTicks = 116444736000000000ull;  // 1970-01-01 in ticks since 1601
constexpr DWORD kStoredBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Share-mode locks: one byte per kind near the largest offset, far from any range LockFile takes.
// An open holds a read lock on the byte of each access kind it uses and of each kind it refuses to
// share; a write-lock test on a byte finds whether any other open holds it.
constexpr off_t kLockBase = LLONG_MAX - 64;
enum Kind { kRead = 0, kWrite = 1, kDelete = 2 };
constexpr off_t kAccessSlot = 0;
constexpr off_t kDenySlot = 3;

bool WantsRead(DWORD access) {
  return (access & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | MAXIMUM_ALLOWED | FILE_READ_DATA |
                    FILE_EXECUTE)) != 0;
}
bool WantsWrite(DWORD access) {
  return (access & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}
bool WantsDelete(DWORD access) { return (access & (GENERIC_ALL | DELETE)) != 0; }
bool WantsAttributeWrite(DWORD access) {
  return (access & (GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_ATTRIBUTES)) != 0;
}

// A byte-range lock request of the given type over [start, start + length).
struct flock RangeLock(short type, off_t start, off_t length) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

// A lock of a program outside the layer over the whole file (an office suite locks the document
// it edits so) covers the slot bytes too. It is read as that program's use of the file: it reads,
// writes under a write lock, and shares reading only, as an editor on Windows holds its document.
bool ForeignLockHolds(short type, off_t slot) {
  switch (slot) {
    case kAccessSlot + kRead: return true;
    case kAccessSlot + kWrite: return type == F_WRLCK;
    case kDenySlot + kWrite:
    case kDenySlot + kDelete: return true;
    default: return false;
  }
}

bool SlotHeld(int fd, off_t slot) {
  struct flock lock = RangeLock(F_WRLCK, kLockBase + slot, 1);
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  if (lock.l_type == F_UNLCK) return false;
  // The layer's own announcements lie wholly among the slot bytes; LockFile's ranges end below them.
  if (lock.l_start >= kLockBase) return true;
  // The test names the first conflicting lock only. A write lock leaves no room for the layer's read
  // locks; beside a read lock, an open of the layer after it holds only what the foreign lock stands
  // for already, and one before it comes first in the kernel's list.
  return ForeignLockHolds(lock.l_type, slot);
}

bool HoldSlot(int fd, off_t slot) {
  struct flock lock = RangeLock(F_RDLCK, kLockBase + slot, 1);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A lease asked and given back at once. A lease broken meanwhile signals its holder; the signal is
// one whose default is to be ignored, so that another program's open in that moment cannot end this
// process (SIGIO, the default, would). The descriptor's signal is restored.
bool BriefLease(int fd, int type) {
  const int signal = fcntl(fd, F_GETSIG);
  fcntl(fd, F_SETSIG, SIGURG);
  const bool granted = fcntl(fd, F_SETLEASE, type) == 0;
  const int err = errno;
  if (granted) fcntl(fd, F_SETLEASE, F_UNLCK);
  fcntl(fd, F_SETSIG, signal < 0 ? 0 : signal);
  errno = err;
  return granted;
}

// Whether a descriptor other than fd has the file open for writing, as the kernel's leases tell: a
// read lease is granted only while no descriptor at all has the file open for writing, fd included,
// and a write lease only while no descriptor but the one asking has the file open. So a read-only
// fd asks a read lease of a read-only descriptor of its own, and a writable fd asks a write lease
// on itself: its own write access then does not count. 0 none, 1 perhaps one (for a writable fd:
// some other descriptor has the file open), -1 unknown (no lease for us: another owner's file, a
// file system without leases). A writer's open waits for no longer than the lease is held.
int OtherWriter(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_ACCMODE) != O_RDONLY) {
    if (BriefLease(fd, F_WRLCK)) return 0;
    return errno == EAGAIN ? 1 : -1;
  }
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  const int probe = open(self, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (probe < 0) return -1;
  int answer = -1;
  if (BriefLease(probe, F_RDLCK)) answer = 0;
  else if (errno == EAGAIN) answer = 1;
  close(probe);
  return answer;
}

thread_local unsigned long long g_foreignWriterSearches = 0;

// Whether another process of the user holds the file open for writing. Programs outside the layer
// announce nothing, so their descriptors are read from /proc: each one's target is compared by
// device and inode, and its open flags come from fdinfo.
bool ForeignWriter(int fd) {
  struct stat own{};
  if (fstat(fd, &own) != 0 || !S_ISREG(own.st_mode)) return false;
  // Walking every process's descriptors costs milliseconds; most files have no other opener at all,
  // which the kernel says at once.
  if (OtherWriter(fd) == 0) return false;
  ++g_foreignWriterSearches;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  const pid_t self = getpid();
  const uid_t uid = getuid();
  bool found = false;
  char path[64];
  while (!found) {
    const dirent* process = readdir(proc);
    if (process == nullptr) break;
    char* end = nullptr;
    const long pid = strtol(process->d_name, &end, 10);
    if (*end != 0 || pid <= 0 || pid == self) continue;
    struct stat owner{};
    snprintf(path, sizeof path, "/proc/%ld", pid);
    if (stat(path, &owner) != 0 || owner.st_uid != uid) continue;
    snprintf(path, sizeof path, "/proc/%ld/fd", pid);
    DIR* fds = opendir(path);
    if (fds == nullptr) continue;
    while (!found) {
      const dirent* entry = readdir(fds);
      if (entry == nullptr) break;
      if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
      struct stat target{};
      snprintf(path, sizeof path, "/proc/%ld/fd/%.16s", pid, entry->d_name);
      if (stat(path, &target) != 0 || target.st_ino != own.st_ino || target.st_dev != own.st_dev) continue;
      snprintf(path, sizeof path, "/proc/%ld/fdinfo/%.16s", pid, entry->d_name);
      FILE* info = fopen(path, "re");
      if (info == nullptr) continue;
      char line[128];
      while (fgets(line, sizeof line, info) != nullptr) {
        if (strncmp(line, "flags:", 6) != 0) continue;
        const unsigned long flags = strtoul(line + 6, nullptr, 8);
        found = (flags & O_ACCMODE) != O_RDONLY;
        break;
      }
      fclose(info);
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

// Checks the open against the others and announces it; false with ERROR_SHARING_VIOLATION. A file
// this open made cannot be open elsewhere: foreignWriters false skips their search.
bool TakeShareLocks(int fd, DWORD access, DWORD share, bool foreignWriters = true) {
  const bool uses[3] = {WantsRead(access), WantsWrite(access), WantsDelete(access)};
  if (!uses[kRead] && !uses[kWrite] && !uses[kDelete]) return true;  // attributes only: never conflicts
  const bool refuses[3] = {(share & FILE_SHARE_READ) == 0, (share & FILE_SHARE_WRITE) == 0,
                           (share & FILE_SHARE_DELETE) == 0};
  // The gate makes the test and the announcement one step against other openers.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  bool conflict = false;
  for (int k = 0; k < 3 && !conflict; ++k)
    conflict = (uses[k] && SlotHeld(fd, kDenySlot + k)) || (refuses[k] && SlotHeld(fd, kAccessSlot + k));
  if (!conflict)
    for (int k = 0; k < 3; ++k) {
      if (uses[k]) HoldSlot(fd, kAccessSlot + k);
      if (refuses[k]) HoldSlot(fd, kDenySlot + k);
    }
  flock(fd, LOCK_UN);
  // An open that refuses write sharing also meets the writers of programs outside the layer.
  // The slots just taken go with the descriptor, which the caller closes.
  if (!conflict && foreignWriters && refuses[kWrite] && ForeignWriter(fd)) conflict = true;
  if (conflict) SetLastError(ERROR_SHARING_VIOLATION);
  return !conflict;
}

bool ReadOnlyMode(const struct stat& st) { return (st.st_mode & 0222) == 0; }

bool ParseTicks(const char* text, size_t length, uint64_t& ticks) {
  if (length == 0 || length > 20) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  ticks = value;
  return true;
}

ssize_t GetAttr(int fd, const std::string& host, const char* name, char* buffer, size_t size) {
  return fd >= 0 ? fgetxattr(fd, name, buffer, size) : getxattr(host.c_str(), name, buffer, size);
}

int SetAttr(int fd, const std::string& host, const char* name, const std::string& value) {
  return fd >= 0 ? fsetxattr(fd, name, value.data(), value.size(), 0)
                 : setxattr(host.c_str(), name, value.data(), value.size(), 0);
}

void SetXattrError(int err) {
  SetLastError(err == ENOTSUP || err == EOPNOTSUPP ? static_cast<DWORD>(ERROR_NOT_SUPPORTED) : ErrorFromErrno(err));
}

void SplitTicks(uint64_t ticks, struct timespec& ts) {
  const int64_t since = static_cast<int64_t>(ticks - kEpochTicks);
  int64_t seconds = since / 10000000;
  int64_t rest = since % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest * 100);
}

}  // namespace

FileObject::~FileObject() {
  if (watch) EndDirectoryWatch(watch);
  if (deleteOnClose && !host.empty()) {
    std::string now;
    if (DescriptorPath(fd, now)) {
      if (directory) rmdir(now.c_str());
      else unlink(now.c_str());
    }
  }
  if (fd >= 0) close(fd);
}

uint64_t TicksFromTimespec(int64_t seconds, int64_t nanoseconds) {
  const int64_t ticks = seconds * 10000000 + nanoseconds / 100 + static_cast<int64_t>(kEpochTicks);
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

DWORD StoredAttributes(int fd, const std::string& host) {
  char buffer[24];
  const ssize_t n = GetAttr(fd, host, kAttributesName, buffer, sizeof buffer - 1);
  uint64_t bits = 0;
  if (n <= 0 || !ParseTicks(buffer, static_cast<size_t>(n), bits)) return 0;
  return static_cast<DWORD>(bits) & kStoredBits;
}

bool StoreAttributes(int fd, const std::string& host, DWORD bits) {
  bits &= kStoredBits;
  int rc;
  if (bits == 0) {
    rc = fd >= 0 ? fremovexattr(fd, kAttributesName) : removexattr(host.c_str(), kAttributesName);
    if (rc != 0 && (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP)) rc = 0;
  } else {
    rc = SetAttr(fd, host, kAttributesName, std::to_string(bits));
  }
  if (rc != 0) {
    SetXattrError(errno);
    return false;
  }
  return true;
}

DWORD AttributesFromStat(const struct stat& st, DWORD stored, bool link, bool linkToDirectory) {
  DWORD attributes = stored & kStoredBits;
  if (link) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (linkToDirectory) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (ReadOnlyMode(st)) attributes |= FILE_ATTRIBUTE_READONLY;
    // What holds no bytes of its own reads as a device, so that listings can pass it by.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
      attributes |= FILE_ATTRIBUTE_DEVICE;
  }
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

DWORD HostAttributes(const std::string& host) {
  struct stat st{};
  if (lstat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target{};
    const bool toDirectory = stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return AttributesFromStat(st, 0, true, toDirectory);
  }
  return AttributesFromStat(st, StoredAttributes(-1, host), false, false);
}

bool ReadHostTimes(int fd, const std::string& host, HostTimes& times, bool ofLink) {
  struct statx sx{};
  const int rc = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                         : statx(AT_FDCWD, host.c_str(), ofLink ? AT_SYMLINK_NOFOLLOW : 0,
                                 STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (rc != 0) {
    SetPathError(errno, host);
    return false;
  }
  times.access = TicksFromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  times.write = TicksFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  char buffer[24];
  // A link carries no user attributes: its creation time is the host's.
  const ssize_t n = ofLink ? -1 : GetAttr(fd, host, kCreationName, buffer, sizeof buffer - 1);
  if (n > 0 && ParseTicks(buffer, static_cast<size_t>(n), times.creation)) return true;
  if (sx.stx_mask & STATX_BTIME) {
    times.creation = TicksFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  } else {
    // Without a birth time, the earliest time the host keeps.
    const uint64_t change = TicksFromTimespec(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    times.creation = change < times.write ? change : times.write;
  }
  return true;
}

namespace {

#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif

// The names of an entry's extended attributes, as llistxattr gives them; by its name in the open
// directory where the host can (listxattrat), which spares the walk along its path.
ssize_t ListEntryAttributes(int directoryFd, const char* name, const std::string& host, char* names, size_t size) {
  static std::atomic<bool> relative{true};
  if (relative.load(std::memory_order_relaxed)) {
    const long n = syscall(SYS_listxattrat, directoryFd, name, AT_SYMLINK_NOFOLLOW, names, size);
    // A host without the call (or a filter that refuses it) answers by path from then on.
    if (n >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<ssize_t>(n);
    relative.store(false, std::memory_order_relaxed);
  }
  return llistxattr(host.c_str(), names, size);
}

// Whether the list of extended attribute names (each ended by a zero) holds the name.
bool ListHolds(const char* list, size_t length, const char* name) {
  const size_t nameLength = strlen(name) + 1;
  for (size_t at = 0; at < length;) {
    const size_t entry = strnlen(list + at, length - at) + 1;
    if (entry == nameLength && memcmp(list + at, name, nameLength) == 0) return true;
    at += entry;
  }
  return false;
}

}  // namespace

bool ReadHostEntry(int directoryFd, const char* name, const std::string& host, HostEntry& entry) {
  struct statx sx{};
  if (statx(directoryFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    SetPathError(errno, host);
    return false;
  }
  struct stat st{};
  st.st_mode = sx.stx_mode;
  const bool link = S_ISLNK(sx.stx_mode);
  // Most entries carry no attributes of the layer: one look at the names spares the reads.
  bool storedAttributes = false, storedCreation = false;
  if (!link) {
    char names[512];
    const ssize_t n = ListEntryAttributes(directoryFd, name, host, names, sizeof names);
    if (n > 0) {
      storedAttributes = ListHolds(names, static_cast<size_t>(n), kAttributesName);
      storedCreation = ListHolds(names, static_cast<size_t>(n), kCreationName);
    } else if (n < 0 && errno == ERANGE) {
      storedAttributes = storedCreation = true;
    }
  }
  if (link) {
    struct stat target{};
    const bool toDirectory = stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    entry.attributes = AttributesFromStat(st, 0, true, toDirectory);
  } else {
    entry.attributes = AttributesFromStat(st, storedAttributes ? StoredAttributes(-1, host) : 0, false, false);
  }
  entry.times.access = TicksFromTimespec(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  entry.times.write = TicksFromTimespec(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  entry.change = TicksFromTimespec(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
  char buffer[24];
  const ssize_t n = storedCreation ? GetAttr(-1, host, kCreationName, buffer, sizeof buffer - 1) : -1;
  if (n > 0 && ParseTicks(buffer, static_cast<size_t>(n), entry.times.creation)) {
  } else if (sx.stx_mask & STATX_BTIME) {
    entry.times.creation = TicksFromTimespec(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  } else {
    entry.times.creation = entry.change < entry.times.write ? entry.change : entry.times.write;
  }
  const bool regular = S_ISREG(sx.stx_mode);
  entry.size = regular ? sx.stx_size : 0;
  entry.allocation = regular ? sx.stx_blocks * 512 : 0;
  return true;
}

bool WriteHostTimes(int fd, const std::string& host, const uint64_t* creation, const uint64_t* access,
                    const uint64_t* write) {
  if (creation && SetAttr(fd, host, kCreationName, std::to_string(*creation)) != 0) {
    SetXattrError(errno);
    return false;
  }
  if (access || write) {
    struct timespec ts[2];
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_nsec = UTIME_OMIT;
    ts[0].tv_sec = ts[1].tv_sec = 0;
    if (access) SplitTicks(*access, ts[0]);
    if (write) SplitTicks(*write, ts[1]);
    const int rc = fd >= 0 ? futimens(fd, ts) : utimensat(AT_FDCWD, host.c_str(), ts, 0);
    if (rc != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return true;
}

bool DescriptorPath(int fd, std::string& host) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buffer[PATH_MAX];
  const ssize_t n = readlink(link, buffer, sizeof buffer - 1);
  struct stat st{};
  if (n <= 0 || fstat(fd, &st) != 0 || (!S_ISDIR(st.st_mode) && st.st_nlink == 0)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  host.assign(buffer, static_cast<size_t>(n));
  return true;
}

bool DeleteRefused(const std::string& host) {
  const int fd = open(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = SlotHeld(fd, kDenySlot + kDelete);
  close(fd);
  return held;
}

HANDLE OpenHostFile(const std::string& host, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !WantsWrite(access))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool read = WantsRead(access);
  const bool write = WantsWrite(access);
  // With FILE_FLAG_OPEN_REPARSE_POINT a symbolic link is not followed; a handle to the link itself
  // holds no data here, so the open fails.
  const bool noFollow = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
  struct stat st{};
  bool existed = (noFollow ? lstat(host.c_str(), &st) : stat(host.c_str(), &st)) == 0;
  if (!existed && errno != ENOENT) {
    SetPathError(errno, host);
    return nullptr;
  }
  if (existed && S_ISLNK(st.st_mode)) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  if (existed && S_ISDIR(st.st_mode)) {
    // A directory opens only for backup semantics, and never for writing its data.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || write ||
        (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS)) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return nullptr;
    }
    const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      SetPathError(errno, host);
      return nullptr;
    }
    auto* object = new FileObject;
    object->fd = fd;
    object->access = access;
    object->readable = true;
    object->directory = true;
    object->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    object->host = host;
    HANDLE handle = InsertHandle(object);
    if (handle) SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
  }
  if (existed && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return nullptr;
  }
  // Opening a FIFO blocks until a peer opens the other end, and a socket does not open at all: a
  // planted one must not hang its opener.
  if (existed && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    SetPathError(ENOENT, host);
    return nullptr;
  }
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  // Windows refuses to write into a read-only file whoever asks, the owner and administrators too.
  if (existed && ReadOnlyMode(st) && (write || truncate)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int mode = write ? O_RDWR : O_RDONLY;
  const int linkFlag = noFollow ? O_NOFOLLOW : 0;
  int fd = -1;
  bool created = false;
  for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
    if (!existed) {
      fd = open(host.c_str(), mode | O_CREAT | O_EXCL | O_CLOEXEC | linkFlag, 0666);
      if (fd >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) break;
      if (disposition == CREATE_NEW) break;
      existed = true;  // made by someone else meanwhile
    }
    fd = open(host.c_str(), mode | O_CLOEXEC | linkFlag);
    if (fd < 0 && errno == EACCES && write && !read) {
      mode = O_WRONLY;
      fd = open(host.c_str(), mode | O_CLOEXEC | linkFlag);
    }
    if (fd < 0 && errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) {
      existed = false;  // removed meanwhile: create it after all
      continue;
    }
    break;
  }
  if (fd < 0) {
    if (errno == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else if (errno == ELOOP && noFollow) SetLastError(ERROR_CANT_ACCESS_FILE);
    else SetPathError(errno, host);
    return nullptr;
  }
  const bool lockable = mode != O_WRONLY;
  if (lockable && !TakeShareLocks(fd, access, share, !created)) {
    close(fd);
    return nullptr;
  }
  if (truncate && !created) {
    const int rc = mode != O_RDONLY ? ftruncate(fd, 0) : ::truncate(host.c_str(), 0);
    if (rc != 0) {
      SetLastErrorFromErrno(errno);
      close(fd);
      return nullptr;
    }
  }
  if (created) {
    // The attributes of a new file; a file system without extended attributes keeps read-only only.
    const DWORD stored = flags & kStoredBits;
    if (stored != 0) {
      LastErrorKeeper keep;
      StoreAttributes(fd, host, stored);
    }
    if (flags & FILE_ATTRIBUTE_READONLY) {
      struct stat now{};
      if (fstat(fd, &now) == 0) fchmod(fd, now.st_mode & 07555);
    }
  }
  auto* object = new FileObject;
  object->fd = fd;
  object->access = access;
  object->readable = mode != O_WRONLY;
  object->writable = mode != O_RDONLY;
  object->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  object->host = host;
  HANDLE handle = InsertHandle(object);
  if (handle)
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                         : ERROR_SUCCESS);
  return handle;
}

bool ReadFileObject(FileObject* file, void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (file->directory) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  if (!file->readable || !WantsRead(file->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  auto* bytes = static_cast<char*>(buffer);
  while (*done < size) {
    const ssize_t n = read(file->fd, bytes + *done, size - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) break;  // the end of the file: success with fewer bytes
    *done += static_cast<DWORD>(n);
  }
  return true;
}

namespace {
thread_local DWORD g_failNextWrite = 0;
}  // namespace

bool WriteFileObject(FileObject* file, const void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (g_failNextWrite != 0 && !file->directory) {
    SetLastError(g_failNextWrite);
    g_failNextWrite = 0;
    return false;
  }
  if (file->directory) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  if (!file->writable || !WantsWrite(file->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // A handle with append access alone writes at the end, as on Windows.
  if ((file->access & FILE_APPEND_DATA) && !(file->access & (FILE_WRITE_DATA | GENERIC_WRITE | GENERIC_ALL)))
    lseek(file->fd, 0, SEEK_END);
  const auto* bytes = static_cast<const char*>(buffer);
  while (*done < size) {
    const ssize_t n = write(file->fd, bytes + *done, size - *done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      SetLastErrorFromErrno(n < 0 ? errno : ENOSPC);
      return false;
    }
    *done += static_cast<DWORD>(n);
  }
  return true;
}

namespace {

ObjectRef<FileObject> FileOf(HANDLE handle) { return ReferenceHandleAs<FileObject>(handle, ObjectType::File); }

DWORD VolumeSerial(int fd) {
  std::string host;
  std::u16string windows;
  struct stat st{};
  const bool known = fstat(fd, &st) == 0;
  {
    LastErrorKeeper keep;
    std::string driveHost;
    struct stat driveStat{};
    // The drive's serial is its own file system's: a disk mounted on a folder inside the drive is
    // a volume of its own and has a serial of its own.
    if (known && DescriptorPath(fd, host) && FromHostPath(host, windows) && windows.size() >= 2 &&
        windows[1] == u':' && DriveHost(windows[0], driveHost) && stat(driveHost.c_str(), &driveStat) == 0 &&
        driveStat.st_dev == st.st_dev) {
      const char16_t root[4] = {windows[0], u':', u'\\', 0};
      DWORD serial = 0;
      if (GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return serial;
    }
  }
  struct statvfs vfs{};
  uint64_t id = 0;
  if (fstatvfs(fd, &vfs) == 0 && vfs.f_fsid != 0) id = vfs.f_fsid;
  else if (known) id = st.st_dev;
  return static_cast<DWORD>(id ^ (id >> 32));
}

// The search of OpenFileById: one at a time per thread, so the walk's callback finds its target here.
struct InodeSearch {
  ino_t inode;
  dev_t device;
  const std::vector<std::string>* walked;  // subtrees searched before, left out
  std::string found;
  int missed;  // the errno of the first entry the walk could not look at or into; 0: none
};
thread_local InodeSearch* t_search;
// The volume searches of OpenFileById the calling thread made.
thread_local unsigned long long t_fileIdSearches = 0;

// A test's failure for the next search, as the errno its walk failed with.
std::atomic<int> g_failNextIdSearch{0};

int MatchInode(const char* path, const struct stat* st, int kind, struct FTW*) {
  // An entry that could not be examined leaves nothing to compare (its stat buffer is undefined),
  // and a search that passed it cannot call the inode absent.
  if (kind == FTW_NS) {
    if (t_search->missed == 0) t_search->missed = errno != 0 ? errno : EACCES;
    return FTW_CONTINUE;
  }
  if (st->st_ino == t_search->inode && st->st_dev == t_search->device) {
    t_search->found = path;
    return FTW_STOP;
  }
  if (kind == FTW_DNR) {
    if (t_search->missed == 0) t_search->missed = errno != 0 ? errno : EACCES;
    return FTW_CONTINUE;
  }
  if (kind == FTW_D) {
    for (const std::string& done : *t_search->walked)
      if (done == path) return FTW_SKIP_SUBTREE;
  }
  return FTW_CONTINUE;
}

// Searches the volume of the hint's directory: the part of its device that its drive holds (from
// the mount's top, or from the drive's directory when that lies deeper). Where an entry went is
// most likely near where it was, so the Trash folders come first, then the hint's directory, then
// each parent up to the volume's top without the subtree searched before; all of the volume is
// searched in the end either way. Without a find, error is 0 when all of it was searched, else the
// errno of the first part that could not be.
bool FindInode(const std::string& hint, dev_t device, ino_t inode, std::string& found, int& error) {
  error = 0;
  const std::string mountTop = MountTop(hint, device);
  std::string top = mountTop;
  std::u16string windows;
  std::string driveHost;
  if (FromHostPath(hint, windows) && windows.size() >= 2 && windows[1] == u':' && DriveHost(windows[0], driveHost)) {
    while (driveHost.size() > 1 && driveHost.back() == '/') driveHost.pop_back();
    if (driveHost.size() > top.size() && driveHost.compare(0, top.size(), top) == 0) top = driveHost;
  }
  auto inside = [](const std::string& path, const std::string& outer) {
    return outer == "/" || path == outer || (path.size() > outer.size() && path.compare(0, outer.size(), outer) == 0 &&
                                             path[outer.size()] == '/');
  };
  std::vector<std::string> starts = TrashFilesFolders(device, mountTop);
  std::string at = inside(hint, top) ? hint : top;
  for (;;) {
    starts.push_back(at);
    if (at == top) break;
    const size_t slash = at.find_last_of('/');
    at = slash == 0 ? std::string("/") : at.substr(0, slash);
  }
  ++t_fileIdSearches;
  if (const int injected = g_failNextIdSearch.exchange(0); injected != 0) {
    error = injected;
    return false;
  }
  std::vector<std::string> walked;
  InodeSearch search{inode, device, &walked, std::string(), 0};
  for (const std::string& start : starts) {
    t_search = &search;
    errno = 0;
    const int rc = nftw(start.c_str(), MatchInode, 32, FTW_PHYS | FTW_MOUNT | FTW_ACTIONRETVAL);
    const int walkError = errno;
    t_search = nullptr;
    if (rc == FTW_STOP) {
      found = search.found;
      return true;
    }
    if (rc == -1 && search.missed == 0) search.missed = walkError != 0 ? walkError : EIO;
    walked.push_back(start);
  }
  error = search.missed;
  return false;
}

}  // namespace

}  // namespace QivPlat

using namespace QivPlat;

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (method > FILE_END) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  off_t base = 0;
  if (method == FILE_CURRENT) {
    base = lseek(object->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st{};
    base = fstat(object->fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  const int64_t target = static_cast<int64_t>(base) + distance.QuadPart;
  if (target < 0 || (distance.QuadPart > 0 && target < base)) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  if (lseek(object->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
  LARGE_INTEGER move, position;
  move.QuadPart = distanceHigh ? static_cast<LONGLONG>((static_cast<uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                       static_cast<DWORD>(distance))
                               : static_cast<LONGLONG>(distance);
  if (!SetFilePointerEx(file, move, &position, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position.QuadPart >> 32);
  else if (position.QuadPart > 0xFFFFFFFFll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position.QuadPart);
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (object->directory || !object->writable || !WantsWrite(object->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const off_t here = lseek(object->fd, 0, SEEK_CUR);
  if (here < 0 || ftruncate(object->fd, here) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st{};
  if (fstat(object->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  size->QuadPart = object->directory ? 0 : st.st_size;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL WINAPI FlushFileBuffers(HANDLE file) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (!object->directory && !object->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (fsync(object->fd) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat st{};
  HostTimes times;
  if (fstat(object->fd, &st) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (!ReadHostTimes(object->fd, object->host, times)) return FALSE;
  information->dwFileAttributes = AttributesFromStat(st, StoredAttributes(object->fd, object->host), false, false);
  information->ftCreationTime = ToFileTime(times.creation);
  information->ftLastAccessTime = ToFileTime(times.access);
  information->ftLastWriteTime = ToFileTime(times.write);
  information->dwVolumeSerialNumber = VolumeSerial(object->fd);
  const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const uint64_t index = st.st_ino;
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI GetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer, DWORD size) {
  BY_HANDLE_FILE_INFORMATION info;
  if (buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  switch (kind) {
    case FileBasicInfo: {
      if (size < sizeof(FILE_BASIC_INFO)) break;
      if (!GetFileInformationByHandle(file, &info)) return FALSE;
      ObjectRef<FileObject> object = FileOf(file);
      struct stat st{};
      if (!object || fstat(object->fd, &st) != 0) return FALSE;
      auto* basic = static_cast<FILE_BASIC_INFO*>(buffer);
      basic->CreationTime.QuadPart = static_cast<LONGLONG>(FromFileTime(info.ftCreationTime));
      basic->LastAccessTime.QuadPart = static_cast<LONGLONG>(FromFileTime(info.ftLastAccessTime));
      basic->LastWriteTime.QuadPart = static_cast<LONGLONG>(FromFileTime(info.ftLastWriteTime));
      basic->ChangeTime.QuadPart = static_cast<LONGLONG>(TicksFromTimespec(st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
      basic->FileAttributes = info.dwFileAttributes;
      return TRUE;
    }
    case FileStandardInfo: {
      if (size < sizeof(FILE_STANDARD_INFO)) break;
      ObjectRef<FileObject> object = FileOf(file);
      if (!object) return FALSE;
      struct stat st{};
      if (fstat(object->fd, &st) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
      }
      auto* standard = static_cast<FILE_STANDARD_INFO*>(buffer);
      standard->AllocationSize.QuadPart = static_cast<LONGLONG>(st.st_blocks) * 512;
      standard->EndOfFile.QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
      standard->NumberOfLinks = static_cast<DWORD>(st.st_nlink);
      standard->DeletePending = object->deleteOnClose ? 1 : 0;
      standard->Directory = S_ISDIR(st.st_mode) ? 1 : 0;
      return TRUE;
    }
    case FileIdBothDirectoryInfo:
    case FileIdBothDirectoryRestartInfo:
      return ListDirectoryByHandle(file, kind == FileIdBothDirectoryRestartInfo, buffer, size) ? TRUE : FALSE;
    case FileIdInfo: {
      if (size < sizeof(FILE_ID_INFO)) break;
      if (!GetFileInformationByHandle(file, &info)) return FALSE;
      auto* id = static_cast<FILE_ID_INFO*>(buffer);
      id->VolumeSerialNumber = info.dwVolumeSerialNumber;
      const uint64_t index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
      std::memset(id->FileId.Identifier, 0, sizeof id->FileId.Identifier);
      std::memcpy(id->FileId.Identifier, &index, sizeof index);
      return TRUE;
    }
    default:
      break;
  }
  SetLastError(kind == FileBasicInfo || kind == FileStandardInfo || kind == FileIdInfo
                   ? static_cast<DWORD>(ERROR_BAD_LENGTH)
                   : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  return FALSE;
}

BOOL WINAPI GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  HostTimes times;
  if (!ReadHostTimes(object->fd, object->host, times)) return FALSE;
  if (creation) *creation = ToFileTime(times.creation);
  if (lastAccess) *lastAccess = ToFileTime(times.access);
  if (lastWrite) *lastWrite = ToFileTime(times.write);
  return TRUE;
}

BOOL WINAPI SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  if (!WantsAttributeWrite(object->access)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // 0 leaves a time alone, and so does all bits set (Windows' "stop updating" value).
  auto given = [](const FILETIME* t, uint64_t& ticks) {
    if (t == nullptr) return false;
    ticks = FromFileTime(*t);
    return ticks != 0 && ticks != ~0ull;
  };
  uint64_t c = 0, a = 0, w = 0;
  const bool hasC = given(creation, c), hasA = given(lastAccess, a), hasW = given(lastWrite, w);
  return WriteHostTimes(object->fd, object->host, hasC ? &c : nullptr, hasA ? &a : nullptr, hasW ? &w : nullptr)
             ? TRUE
             : FALSE;
}

HANDLE WINAPI OpenFileById(HANDLE volumeHint, LPFILE_ID_DESCRIPTOR id, DWORD access, DWORD shareMode,
                           LPSECURITY_ATTRIBUTES attributes, DWORD flags) {
  (void)attributes;
  ObjectRef<FileObject> hint = FileOf(volumeHint);
  if (!hint) return INVALID_HANDLE_VALUE;
  if (id == nullptr || id->dwSize != sizeof(FILE_ID_DESCRIPTOR) || id->Type != FileIdType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string hintPath;
  struct stat hintStat{};
  if (!DescriptorPath(hint->fd, hintPath) || fstat(hint->fd, &hintStat) != 0) return INVALID_HANDLE_VALUE;
  if (!S_ISDIR(hintStat.st_mode)) {
    const size_t slash = hintPath.find_last_of('/');
    hintPath = slash == 0 ? std::string("/") : hintPath.substr(0, slash);
  }
  std::string found;
  int searchError = 0;
  if (!FindInode(hintPath, hintStat.st_dev, static_cast<ino_t>(id->FileId.QuadPart), found, searchError)) {
    // Only a search of all of the volume tells that the entry is gone; one cut short says why.
    if (searchError != 0) SetLastErrorFromErrno(searchError);
    else SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = OpenHostFile(found, access, shareMode, OPEN_EXISTING, flags);
  return handle ? handle : INVALID_HANDLE_VALUE;
}

DWORD WINAPI GetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return 0;
  const DWORD volume = flags & 0x7;
  if (volume != VOLUME_NAME_DOS && volume != VOLUME_NAME_NONE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::string host;
  std::u16string windows;
  if (!DescriptorPath(object->fd, host) || !FromHostPath(host, windows)) return 0;
  std::u16string text;
  if (volume == VOLUME_NAME_DOS) {
    // GCC 12 at -O3 reports a memcpy of impossible sizes inside the inlined assignment of a short
    // literal to a std::u16string (GCC bug 105329, a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    text = u"\\\\?\\";
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    text += windows;
  } else {
    text = windows.substr(2);
  }
  if (buffer == nullptr || text.size() + 1 > size) return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// ---------------------------------------------------------------------------------------------------
// Opening beneath a directory: every component of the name is resolved inside the directory by the
// kernel (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so neither ".." nor a symbolic link,
// already there or planted meanwhile, can carry the open outside it.


namespace QivPlat {
namespace {

// The name as a relative host path ('/' between components); false with ERROR_INVALID_NAME for an
// empty or absolute name, a drive or stream colon, or a ".." or "." component.
bool BeneathName(LPCWSTR name, std::string& relative) {
  relative.clear();
  if (name == nullptr || *name == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  std::string text = Utf16ToUtf8(name);
  for (char& c : text)
    if (c == '\\') c = '/';
  if (text.empty() || text[0] == '/' || text.find(':') != std::string::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    if (part == ".." || part == ".") {
      SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    if (!part.empty()) {
      if (!relative.empty()) relative += '/';
      relative += part;
    }
    start = end + 1;
  }
  if (relative.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

int OpenBeneath(int directory, const std::string& relative, int flags, mode_t mode) {
  struct open_how how{};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, directory, relative.c_str(), &how, sizeof(how));
  } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  return static_cast<int>(fd);
}

// A symbolic link on the way or a climb out gives ERROR_INVALID_NAME; everything else as errno says.
void SetBeneathError(int err, const std::string& host) {
  if (err == ELOOP || err == EXDEV) SetLastError(ERROR_INVALID_NAME);
  else if (err == ENOSYS) SetLastError(ERROR_NOT_SUPPORTED);
  else SetPathError(err, host);
}

bool DirectoryDescriptor(HANDLE directory, int& fd, std::string& host) {
  ObjectRef<FileObject> object = ReferenceHandleAs<FileObject>(directory, ObjectType::File);
  if (!object || !object->directory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  fd = fcntl(object->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  host = object->host;
  return true;
}

}  // namespace
}  // namespace QivPlat

HANDLE WINAPI CreateFileBeneathW(HANDLE directory, LPCWSTR name, DWORD access, DWORD shareMode, DWORD disposition,
                                 DWORD flags) {
  std::string relative;
  if (!BeneathName(name, relative)) return INVALID_HANDLE_VALUE;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING || (flags & FILE_FLAG_OVERLAPPED) ||
      (disposition == TRUNCATE_EXISTING && !WantsWrite(access))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int base = -1;
  std::string baseHost;
  if (!DirectoryDescriptor(directory, base, baseHost)) return INVALID_HANDLE_VALUE;
  const std::string host = baseHost + "/" + relative;
  const bool read = WantsRead(access);
  const bool write = WantsWrite(access);
  int mode = write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (write && !read) mode = O_RDWR;  // the share locks need a readable descriptor
  int open = mode;
  if (disposition == CREATE_NEW) open |= O_CREAT | O_EXCL;
  else if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) open |= O_CREAT;
  struct stat before{};
  const bool existed = disposition != CREATE_NEW && fstatat(base, relative.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  int fd = OpenBeneath(base, relative, open, 0666);
  if (fd < 0 && errno == EISDIR) {
    close(base);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const int openErrno = errno;
  close(base);
  if (fd < 0) {
    if (openErrno == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else SetBeneathError(openErrno, host);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const bool truncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (existed && ReadOnlyMode(st) && (write || truncate)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // The others' share modes are checked before anything of the file changes.
  if (!TakeShareLocks(fd, access, shareMode)) {
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  if (truncate && existed && ftruncate(fd, 0) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return INVALID_HANDLE_VALUE;
  }
  auto* object = new FileObject;
  object->fd = fd;
  object->access = access;
  object->readable = true;
  object->writable = write;
  object->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  object->host = host;
  HANDLE handle = InsertHandle(object);
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI CreateDirectoryBeneathW(HANDLE directory, LPCWSTR name) {
  std::string relative;
  if (!BeneathName(name, relative)) return FALSE;
  int current = -1;
  std::string host;
  if (!DirectoryDescriptor(directory, current, host)) return FALSE;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    host += "/" + part;
    if (mkdirat(current, part.c_str(), 0777) != 0 && errno != EEXIST) {
      const int err = errno;
      close(current);
      SetBeneathError(err, host);
      return FALSE;
    }
    // What stands there now must be a real directory: a link (made by anyone, at any time) is refused.
    const int next = OpenBeneath(current, part, O_PATH | O_DIRECTORY, 0);
    const int err = errno;
    close(current);
    if (next < 0) {
      if (err == ENOTDIR) SetLastError(ERROR_ALREADY_EXISTS);
      else SetBeneathError(err, host);
      return FALSE;
    }
    current = next;
    start = end + 1;
  }
  close(current);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetFileAttributesBeneathW(HANDLE directory, LPCWSTR name) {
  std::string relative;
  if (!BeneathName(name, relative)) return INVALID_FILE_ATTRIBUTES;
  // The handle's reference keeps its descriptor open while it is used here, so no copy of it is made.
  ObjectRef<FileObject> object = ReferenceHandleAs<FileObject>(directory, ObjectType::File);
  if (!object || !object->directory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string host = object->host + "/" + relative;
  int parent = object->fd;
  int opened = -1;
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos) {
    opened = OpenBeneath(object->fd, relative.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    if (opened < 0) {
      SetBeneathError(errno, host);
      return INVALID_FILE_ATTRIBUTES;
    }
    parent = opened;
  }
  const char* leaf = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  HostEntry entry;
  const bool found = ReadHostEntry(parent, leaf, host, entry);
  if (opened >= 0) {
    LastErrorKeeper keep;
    close(opened);
  }
  if (!found) return INVALID_FILE_ATTRIBUTES;
  SetLastError(ERROR_SUCCESS);
  return entry.attributes;
}

namespace QivPlat {
namespace {

// Whether the entry's holder denies its deletion (its share locks, as DeleteRefused by path).
bool DeleteRefusedAt(int parent, const char* leaf) {
  const int fd = openat(parent, leaf, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = SlotHeld(fd, kDenySlot + kDelete);
  close(fd);
  return held;
}

// Deeper trees than this are not taken apart (the walk recurses per level).
constexpr int kRemoveBeneathDepth = 256;

// Everything inside the directory descriptor, which the call takes over; links are removed as they are.
bool RemoveTreeAt(int directory, const std::string& host, int depth) {
  if (depth > kRemoveBeneathDepth) {
    close(directory);
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  DIR* listing = fdopendir(directory);
  if (listing == nullptr) {
    SetLastErrorFromErrno(errno);
    close(directory);
    return false;
  }
  // Read first: removing while reading may pass over entries.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  const int fd = dirfd(listing);
  bool removed = true;
  for (const std::string& name : names) {
    const std::string path = host + "/" + name;
    struct stat st{};
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      SetPathError(errno, path);
      removed = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      const int below = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below < 0) {
        SetBeneathError(errno, path);
        removed = false;
        break;
      }
      if (!RemoveTreeAt(below, path, depth + 1)) {
        removed = false;
        break;
      }
      if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
        SetPathError(errno, path);
        removed = false;
        break;
      }
      continue;
    }
    if (!S_ISLNK(st.st_mode) && DeleteRefusedAt(fd, name.c_str())) {
      SetLastError(ERROR_SHARING_VIOLATION);
      removed = false;
      break;
    }
    if (unlinkat(fd, name.c_str(), 0) != 0) {
      SetPathError(errno, path);
      removed = false;
      break;
    }
  }
  LastErrorKeeper keep;
  closedir(listing);
  return removed;
}

}  // namespace
}  // namespace QivPlat

BOOL WINAPI RemoveBeneathW(HANDLE directory, LPCWSTR name, BOOL tree) {
  std::string relative;
  if (!BeneathName(name, relative)) return FALSE;
  ObjectRef<FileObject> object = ReferenceHandleAs<FileObject>(directory, ObjectType::File);
  if (!object || !object->directory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::string host = object->host + "/" + relative;
  int parent = object->fd;
  int opened = -1;
  const size_t slash = relative.rfind('/');
  if (slash != std::string::npos) {
    opened = OpenBeneath(object->fd, relative.substr(0, slash), O_PATH | O_DIRECTORY, 0);
    if (opened < 0) {
      SetBeneathError(errno, host);
      return FALSE;
    }
    parent = opened;
  }
  const char* leaf = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  BOOL done = FALSE;
  struct stat st{};
  if (fstatat(parent, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) SetLastError(ERROR_FILE_NOT_FOUND);
    else SetPathError(errno, host);
  } else if (S_ISLNK(st.st_mode)) {
    SetLastError(ERROR_INVALID_NAME);
  } else if (S_ISDIR(st.st_mode)) {
    bool emptied = true;
    if (tree) {
      const int inside = OpenBeneath(parent, leaf, O_RDONLY | O_DIRECTORY, 0);
      if (inside < 0) {
        SetBeneathError(errno, host);
        emptied = false;
      } else {
        emptied = RemoveTreeAt(inside, host, 1);
      }
    }
    if (emptied) {
      if (unlinkat(parent, leaf, AT_REMOVEDIR) == 0) done = TRUE;
      else if (errno == ENOTEMPTY || errno == EEXIST) SetLastError(ERROR_DIR_NOT_EMPTY);
      else SetPathError(errno, host);
    }
  } else if (DeleteRefusedAt(parent, leaf)) {
    SetLastError(ERROR_SHARING_VIOLATION);
  } else if (unlinkat(parent, leaf, 0) == 0) {
    done = TRUE;
  } else {
    SetPathError(errno, host);
  }
  if (opened >= 0) {
    LastErrorKeeper keep;
    close(opened);
  }
  if (done) SetLastError(ERROR_SUCCESS);
  return done;
}

namespace QivPlat {

void FailNextFileWrite(DWORD error) { g_failNextWrite = error; }

void FailNextFileIdSearch(int error) { g_failNextIdSearch = error; }

unsigned long long ForeignWriterSearches() { return g_foreignWriterSearches; }

unsigned long long FileIdSearches() { return t_fileIdSearches; }

}  // namespace QivPlat
namespace {

// A byte range of LockFile: below the share-mode bytes, so the two never meet.
bool LockRange(DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh, off_t& start, off_t& length) {
  const unsigned long long offset = (static_cast<unsigned long long>(offsetHigh) << 32) | offsetLow;
  const unsigned long long size = (static_cast<unsigned long long>(lengthHigh) << 32) | lengthLow;
  if (size == 0 || offset >= static_cast<unsigned long long>(kLockBase)) return false;
  start = static_cast<off_t>(offset);
  length = static_cast<off_t>(std::min<unsigned long long>(size, static_cast<unsigned long long>(kLockBase) - offset));
  return true;
}

}  // namespace

BOOL WINAPI LockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  off_t start = 0, length = 0;
  if (object->directory || !LockRange(offsetLow, offsetHigh, lengthLow, lengthHigh, start, length)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(object->rangeLock);
  for (const auto& range : object->lockedRanges)
    if (start < range.first + range.second && range.first < start + length) {
      SetLastError(ERROR_LOCK_VIOLATION);
      return FALSE;
    }
  // Any lock of another descriptor, POSIX or open-file-description, on the range is a conflict.
  struct flock probe = RangeLock(F_WRLCK, start, length);
  if (fcntl(object->fd, F_OFD_GETLK, &probe) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  if (probe.l_type != F_UNLCK) {
    SetLastError(ERROR_LOCK_VIOLATION);
    return FALSE;
  }
  struct flock lock = RangeLock(object->writable ? F_WRLCK : F_RDLCK, start, length);
  if (fcntl(object->fd, F_OFD_SETLK, &lock) != 0) {
    SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : SetLastErrorFromErrno(errno));
    return FALSE;
  }
  object->lockedRanges.emplace_back(start, length);
  return TRUE;
}

BOOL WINAPI UnlockFile(HANDLE file, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
  ObjectRef<FileObject> object = FileOf(file);
  if (!object) return FALSE;
  off_t start = 0, length = 0;
  if (!LockRange(offsetLow, offsetHigh, lengthLow, lengthHigh, start, length)) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(object->rangeLock);
  for (auto it = object->lockedRanges.begin(); it != object->lockedRanges.end(); ++it) {
    if (it->first != start || it->second != length) continue;
    struct flock lock = RangeLock(F_UNLCK, start, length);
    if (fcntl(object->fd, F_OFD_SETLK, &lock) != 0) {
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    object->lockedRanges.erase(it);
    return TRUE;
  }
  SetLastError(ERROR_NOT_LOCKED);
  return FALSE;
}
