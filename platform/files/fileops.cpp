// Calls on files and directories by name: attributes, removal, copies, moves, hard links,
// directories, listings, program types and the encryption state.
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "files/file_internal.h"
#include "files/peversion.h"
#include "kernel/handle.h"
#include "kernel/pathmap.h"
#include "plat/error.h"
#include "plat/fileops.h"
#include "plat/nls.h"
#include "plat/path.h"
#include "plat/sync.h"
#include "kernel/text.h"

using namespace QivPlat;

namespace {

// The attribute bits with no counterpart in a Unix mode. Read-only is missing on purpose: it is
// expressed through the mode's write bits, and SetFileAttributesW sets it by chmod.
constexpr DWORD kStoredBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// The size of one read in CopyHost, and so also how often a progress routine is called and the
// cancel flag looked at.
constexpr DWORD kChunk = 1u << 20;

// Read-only means that nobody has a write bit: 0444 counts, 0464 does not. It says nothing about
// whether the caller itself may write.
bool ReadOnlyMode(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Callers return at once on false and set no error of their own, so the last error has to be set
// by then. Null is answered here, before the path conversion.
bool HostOf(LPCWSTR path, std::string& host) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ToHostPath(path, host);
}

bool LstatPath(const std::string& host, struct stat& st) {
  if (lstat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return false;
  }
  return true;
}

// Removes a half-made target, keeping the error that made the copy fail.
void DropTarget(HANDLE& target, const std::string& host) {
  LastErrorKeeper keep;
  // The handle is closed before the name goes, and the caller's variable is cleared through the
  // reference so that it keeps no closed handle.
  if (target != nullptr) CloseHandle(target);
  target = nullptr;
  unlink(host.c_str());
}

LARGE_INTEGER Large(int64_t value) {
  LARGE_INTEGER l;
  l.QuadPart = value;
  return l;
}

// The copy behind CopyFileExW and the moves across file systems; keepAll also keeps the creation
// and last-access times, as a move does.
bool CopyHost(const std::string& from, const std::string& to, bool failIfExists, LPPROGRESS_ROUTINE progress,
              LPVOID data, LPBOOL cancel, bool keepAll) {
  // Both ends are checked by name first, then the content runs through two handles, and the
  // metadata goes on the target while it is still open. A failure after the target was opened ends
  // in DropTarget. As stat follows links, copying a link copies the content it leads to.
  struct stat source{};
  if (stat(from.c_str(), &source) != 0) {
    SetPathError(errno, from);
    return false;
  }
  if (S_ISDIR(source.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  struct stat existing{};
  // A stat that fails, also for a link leading nowhere, counts as no target here; opening the
  // target below then decides.
  if (stat(to.c_str(), &existing) == 0) {
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return false;
    }
    if (S_ISDIR(existing.st_mode) || ReadOnlyMode(existing)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // A copy onto itself would empty the source before reading it.
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
      // Device and inode also recognise the source under another name, such as a hard link or a
      // symbolic link to it, which comparing the paths would miss.
      SetLastError(ERROR_SHARING_VIOLATION);
      return false;
    }
  }
  // The source may stay open for writing elsewhere (a log being copied, say).
  HANDLE in = OpenHostFile(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
  if (in == nullptr) return false;
  // CREATE_NEW makes the check for an existing file again as part of the open, so a file that
  // appeared since the stat above is not overwritten.
  HANDLE out = OpenHostFile(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0);
  if (out == nullptr) {
    LastErrorKeeper keep;
    CloseHandle(in);
    return false;
  }
  // Taken before the first read, since reading can move the source's access time, which a move
  // hands on to the target.
  HostTimes times;
  ReadHostTimes(-1, from, times);
  // The size at the time of the stat. The loop reads to the end of the file instead of counting up
  // to this, so done can pass total when the source grows meanwhile.
  const int64_t total = source.st_size;
  int64_t done = 0;
  bool reporting = progress != nullptr;
  bool aborted = false;
  // The file is reported as a single stream, number 1, so the file's and the stream's sizes are
  // the same pair. Cancel and stop both end the copy and lose the target; quiet only ends the
  // reports while the copy goes on.
  auto report = [&](DWORD reason) {
    if (!reporting) return;
    const DWORD answer = progress(Large(total), Large(done), Large(total), Large(done), 1, reason, in, out, data);
    if (answer == PROGRESS_CANCEL || answer == PROGRESS_STOP) aborted = true;
    else if (answer == PROGRESS_QUIET) reporting = false;
  };
  report(CALLBACK_STREAM_SWITCH);
  std::vector<char> buffer(kChunk);
  bool ok = true;
  // The cancel flag is read anew in each round, so the progress routine or another thread can set
  // it in the middle of a copy.
  while (ok && !aborted && !(cancel && *cancel)) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, buffer.data(), kChunk, &got, nullptr)) {
      ok = false;
      break;
    }
    // Zero bytes mark the end of the file. An empty source leaves here in the first round, having
    // made only the stream-switch report.
    if (got == 0) break;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr)) {
      ok = false;
      break;
    }
    done += got;
    report(CALLBACK_CHUNK_FINISHED);
  }
  // A cancel in answer to the very last chunk still fails the copy, although everything has been
  // written. Testing ok first keeps the error of a failed read or write from being replaced.
  if (ok && (aborted || (cancel && *cancel))) {
    SetLastError(ERROR_REQUEST_ABORTED);
    ok = false;
  }
  ObjectRef<FileObject> target = ReferenceHandleAs<FileObject>(out, ObjectType::File);
  if (ok) {
    // Attributes, then times; read-only last, since it would stop the others for a plain user.
    const DWORD stored = StoredAttributes(-1, from);
    if (stored != 0) {
      LastErrorKeeper keep;  // a target file system without extended attributes keeps the rest
      StoreAttributes(target->fd, to, stored);
    }
    // Null leaves a time unchanged: a plain copy carries over only the last-write time, a move all
    // three. This has to follow the last write, which would set the write time anew.
    ok = WriteHostTimes(target->fd, to, keepAll ? &times.creation : nullptr, keepAll ? &times.access : nullptr,
                        &times.write);
    // fchmod applies the mode exactly, with no umask taken off, and 07777 includes the set-id and
    // sticky bits.
    if (ok && fchmod(target->fd, source.st_mode & 07777) != 0) {
      SetLastErrorFromErrno(errno);
      ok = false;
    }
  }
  // The reference is given up before the handle is closed, in DropTarget or below, so that it does
  // not keep the object alive past that point.
  target.Reset();
  {
    LastErrorKeeper keep;
    CloseHandle(in);
  }
  if (!ok) {
    DropTarget(out, to);
    return false;
  }
  CloseHandle(out);
  // Clears what opening with CREATE_ALWAYS leaves behind when it replaces a file:
  // ERROR_ALREADY_EXISTS, although the copy succeeded.
  SetLastError(ERROR_SUCCESS);
  return true;
}

// ---- Listings ----

class FindObject : public KernelObject {
 public:
  // A search is a snapshot: FindFirstFileW collects all matches before it returns, and
  // FindNextFileW only walks through them. Files made or removed later do not change a running
  // search.
  FindObject() : KernelObject(ObjectType::Find) {}
  std::vector<WIN32_FIND_DATAW> entries;
  // Index of the entry that FindNextFileW gives next; equal to entries.size() once the search is
  // used up.
  size_t next = 0;
};

// Pattern and names must both pass through here, as Matches compares code units exactly. The
// buffer is changed in place, so folding must not alter the length.
std::u16string Folded(std::u16string text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The Windows wildcard rules on folded texts (see plat/fileops.h).
bool Matches(std::u16string_view p, size_t pi, std::u16string_view n, size_t ni) {
  // pi and ni are the positions reached in pattern and name. Literals, question marks and dots
  // advance in this loop; only a star recurses. Success needs the pattern used up and, unless it
  // ends in a star, the name as well.
  while (pi < p.size()) {
    const char16_t c = p[pi];
    if (c == u'*') {
      while (pi < p.size() && p[pi] == u'*') ++pi;
      if (pi == p.size()) return true;
      // Tries the rest of the pattern at each position, the end of the name included. For "A*.TXT"
      // and "AB.TXT" the dot fails at position 1 and fits at 2. The end counts because "A*?"
      // matches "A": the question mark then matches nothing.
      for (size_t k = ni; k <= n.size(); ++k)
        if (Matches(p, pi, n, k)) return true;
      return false;
    }
    if (c == u'?') {
      ++pi;
      if (ni < n.size() && n[ni] != u'.') ++ni;  // else it matches nothing, at the end or before a dot
      continue;
    }
    if (c == u'.') {
      if (ni < n.size() && n[ni] == u'.') {
        ++pi;
        ++ni;
        continue;
      }
      // A dot followed by wildcards also matches the end of a name without one.
      if (ni == n.size() && pi + 1 < p.size() && (p[pi + 1] == u'*' || p[pi + 1] == u'?')) {
        // "README.*" finds "README" this way: the name is used up at the dot, a star follows, so
        // the dot is skipped and the star accepts the empty rest.
        ++pi;
        continue;
      }
      return false;
    }
    if (ni >= n.size() || n[ni] != c) return false;
    ++pi;
    ++ni;
  }
  return ni == n.size();
}

// Settles the patterns with a meaning as a whole before Matches goes through the text. Both
// arguments must already be folded.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  if (pattern == u"*" || pattern == u"*.*") return true;
  // The two dot entries appear only for the full wildcards above, for "*." or for their own name,
  // so "*.txt" or ".*" does not list them.
  if (name == u"." || name == u"..") return pattern == u"*." || pattern == name;
  // A dot at the end asks for names without any dot: "*." becomes "*" for "README" but rejects
  // "A.TXT". Patterns made only of dots are left alone, since removing one would change which name
  // they mean.
  if (!pattern.empty() && pattern.back() == u'.' && pattern.find_first_not_of(u'.') != std::u16string_view::npos) {
    if (name.find(u'.') != std::u16string_view::npos) return false;
    pattern.remove_suffix(1);
  }
  return Matches(pattern, 0, name, 0);
}

// The length limit leaves room for the terminating zero in cFileName, and FillEntry copies without
// checking again. U+FFFD, the replacement character, is refused because it can stand for text that
// could not be converted.
bool WindowsName(std::u16string_view name) {
  if (name.empty() || name.size() >= MAX_PATH) return false;
  for (char16_t c : name)
    if (c < 32 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*' ||
        c == u'\\' || c == u'/' || c == 0xFFFD)
      return false;
  return true;
}

// Describes the entry itself, not what a link leads to. False means that it could not be looked
// at, for example because it was removed after the directory was read; the caller then leaves it
// out.
bool FillEntry(const std::string& host, std::u16string_view name, WIN32_FIND_DATAW& data) {
  std::memset(&data, 0, sizeof data);
  struct stat st{};
  if (lstat(host.c_str(), &st) != 0) return false;
  const bool link = S_ISLNK(st.st_mode);
  struct stat target{};
  // A link whose target is missing makes stat fail and is listed as a link that does not lead to a
  // directory.
  const bool toDirectory = link && stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
  data.dwFileAttributes = AttributesFromStat(st, link ? 0 : StoredAttributes(-1, host), link, toDirectory);
  if (link) data.dwReserved0 = IO_REPARSE_TAG_SYMLINK;
  HostTimes times;
  if (!link && ReadHostTimes(-1, host, times)) {
    data.ftCreationTime = ToFileTime(times.creation);
    data.ftLastAccessTime = ToFileTime(times.access);
    data.ftLastWriteTime = ToFileTime(times.write);
  } else {
    // Used for links, and for files whose times could not be read. lstat gives no creation time,
    // so the last-write time stands in for it.
    const uint64_t write = TicksFromTimespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    data.ftCreationTime = data.ftLastWriteTime = ToFileTime(write);
    data.ftLastAccessTime = ToFileTime(TicksFromTimespec(st.st_atim.tv_sec, st.st_atim.tv_nsec));
  }
  // Directories and links keep the size 0 from the memset. The size is split in two halves: 5 GiB
  // is 0x140000000, so high is 1 and low is 0x40000000.
  if (!S_ISDIR(st.st_mode) && !link) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
  }
  name.copy(data.cFileName, name.size());
  data.cFileName[name.size()] = 0;
  return true;
}

}  // namespace

bool QivPlat::WindowsEntryName(std::u16string_view name) { return WindowsName(name); }

DWORD WINAPI GetFileAttributesW(LPCWSTR path) {
  std::string host;
  if (!HostOf(path, host)) return INVALID_FILE_ATTRIBUTES;
  return HostAttributes(host);
}

BOOL WINAPI SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  std::string host;
  struct stat st{};
  if (!HostOf(path, host)) return FALSE;
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  // Clearing read-only gives the owner write access back; the other write bits stay as they were.
  const mode_t mode = st.st_mode & 07777;
  // Setting read-only turns 0664 into 0444. Clearing it turns 0444 into 0644, while 0464 stays as
  // it is because it has a write bit already.
  const mode_t wanted =
      (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : ((mode & 0222) ? mode : (mode | 0200));
  const DWORD stored = StoredAttributes(-1, host);
  const DWORD wantedStored = attributes & kStoredBits;
  if (wantedStored != stored) {
    // A plain user writes extended attributes only while the file is writable.
    const bool lift = ReadOnlyMode(st) && geteuid() != 0;
    if (lift && chmod(host.c_str(), mode | 0200) != 0) {
      SetPathError(errno, host);
      return FALSE;
    }
    const bool ok = StoreAttributes(-1, host, wantedStored);
    // The old mode returns whether or not the store worked. It must be back before the comparison
    // below: when wanted equals mode no further chmod runs, and the file would be left writable.
    if (lift) {
      LastErrorKeeper keep;
      chmod(host.c_str(), mode);
    }
    if (!ok) return FALSE;
  }
  if (wanted != mode && chmod(host.c_str(), wanted) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI PathMakeSystemFolderW(LPCWSTR path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return FALSE;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if ((attributes & FILE_ATTRIBUTE_SYSTEM) != 0) return TRUE;
  // The directory bit describes the entry and is not a settable attribute, so it is taken out. The
  // other bits are passed back, since SetFileAttributesW replaces the whole set and would
  // otherwise clear hidden or read-only.
  return SetFileAttributesW(path, (attributes & ~FILE_ATTRIBUTE_DIRECTORY) | FILE_ATTRIBUTE_SYSTEM);
}

BOOL WINAPI DeleteFileW(LPCWSTR path) {
  std::string host;
  if (!HostOf(path, host)) return FALSE;
  struct stat st{};
  if (!LstatPath(host, st)) return FALSE;
  // unlink needs write access only to the containing directory, so the read-only rule has to be
  // applied here. Links are exempt, as their own mode bits say nothing about read-only.
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && ReadOnlyMode(st))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!S_ISLNK(st.st_mode) && DeleteRefused(host)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(host.c_str()) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CopyFileExW(LPCWSTR existing, LPCWSTR target, LPPROGRESS_ROUTINE progress, LPVOID data, LPBOOL cancel,
                        DWORD flags) {
  std::string from, to;
  if (!HostOf(existing, from) || !HostOf(target, to)) return FALSE;
  return CopyHost(from, to, (flags & COPY_FILE_FAIL_IF_EXISTS) != 0, progress, data, cancel, false) ? TRUE : FALSE;
}

BOOL WINAPI CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  return CopyFileExW(existing, target, nullptr, nullptr, nullptr, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  // Handled before the paths are converted, because a delayed move without a target is a deletion,
  // and HostOf would reject the null.
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return DelayMoveUntilReboot(existing, target, flags);
  std::string from, to;
  if (!HostOf(existing, from) || !HostOf(target, to)) return FALSE;
  struct stat source{};
  if (!LstatPath(from, source)) return FALSE;
  const bool sourceIsDirectory = S_ISDIR(source.st_mode);
  if (!S_ISLNK(source.st_mode) && !sourceIsDirectory && DeleteRefused(from)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  // Comes after the checks above, so moving a name onto itself still fails when the file is
  // missing or held open by a handle that refuses deletion.
  if (from == to) return TRUE;
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  struct stat existingTarget{};
  const bool targetExists = lstat(to.c_str(), &existingTarget) == 0;
  if (targetExists && !(existingTarget.st_dev == source.st_dev && existingTarget.st_ino == source.st_ino)) {
    if (!replace) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
    const bool link = S_ISLNK(existingTarget.st_mode);
    // Even with the replace flag a directory neither replaces anything nor is replaced.
    if (sourceIsDirectory || S_ISDIR(existingTarget.st_mode) || (!link && ReadOnlyMode(existingTarget))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (!link && DeleteRefused(to)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (replace && targetExists && S_ISREG(existingTarget.st_mode) && S_ISREG(source.st_mode) &&
      !(existingTarget.st_dev == source.st_dev && existingTarget.st_ino == source.st_ino)) {
    // A file put over another trades places with it and the one replaced then goes: the name never
    // lacks a file, as with a rename over it, but the file system does not first send all of the
    // moved file's unwritten content to the disk, as it does for a rename that replaces a file (to
    // keep a new file's content safe from a crash the data would come too late for), which holds
    // the mover as long as a busy disk takes.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
      // After the exchange the name from stands for the replaced file, so this removes the old
      // content and not the moved one. When the exchange itself fails, for example on a file
      // system without it, the plain rename below does the work.
      if (unlink(from.c_str()) == 0) return TRUE;
      // The replaced file cannot go: back as they were, for the plain rename below; should even that
      // fail, the target holds what it should and only the replaced file stays behind.
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0) return TRUE;
    }
  }
  // RENAME_NOREPLACE lets the kernel refuse a target that appeared after the lstat above; a plain
  // rename would silently replace it.
  const int rc = replace ? rename(from.c_str(), to.c_str())
                         : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (rc == 0) return TRUE;
  const int err = errno;
  if (err == EEXIST || err == ENOTEMPTY) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (err != EXDEV) {
    // The source was found above, so a missing path is put down to the target, typically a folder
    // that does not exist.
    if (err == ENOENT) SetPathError(err, to);
    else SetLastErrorFromErrno(err);
    return FALSE;
  }
  // Only EXDEV, two different file systems, gets this far. The copy that replaces the rename needs
  // the caller's flag and does not take directories or links.
  if (!(flags & MOVEFILE_COPY_ALLOWED) || sourceIsDirectory || S_ISLNK(source.st_mode)) {
    SetLastError(ERROR_NOT_SAME_DEVICE);
    return FALSE;
  }
  // The copy goes beside the target first and then takes its place at once: a copy cut short (a
  // full disk) leaves the target as it was, neither cut nor removed, and no part of it in view.
  const size_t slash = to.find_last_of('/');
  // "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". The staged file has to be in the target's
  // own folder, or the final rename could meet another file-system boundary.
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : to.substr(0, slash);
  static std::atomic<unsigned> stagedCount{0};
  std::string staged;
  bool copied = false;
  for (int attempt = 0; attempt < 8 && !copied; ++attempt) {
    // The process id keeps processes apart, the counter threads and attempts. A name can still be
    // taken, by a file left from an earlier process with the same id; only then does the loop go
    // on to the next one.
    staged = folder + (folder == "/" ? "" : "/") + ".qivmove-" + std::to_string(getpid()) + "-" +
             std::to_string(stagedCount.fetch_add(1));
    copied = CopyHost(from, staged, true, nullptr, nullptr, nullptr, true);
    if (!copied && GetLastError() != ERROR_FILE_EXISTS) return FALSE;
  }
  if (!copied) return FALSE;
  const int placed = replace ? rename(staged.c_str(), to.c_str())
                             : renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (placed != 0) {
    // errno is saved first, since the unlink may overwrite it. The source has not been touched
    // yet, so a failure here leaves it complete.
    const int placeError = errno;
    unlink(staged.c_str());
    if (placeError == EEXIST || placeError == ENOTEMPTY) SetLastError(ERROR_ALREADY_EXISTS);
    else SetLastErrorFromErrno(placeError);
    return FALSE;
  }
  if (unlink(from.c_str()) != 0) {
    // Never both: a source that stays takes its copy with it.
    const int unlinkError = errno;
    unlink(to.c_str());
    SetPathError(unlinkError, from);
    return FALSE;
  }
  return TRUE;
}

// Without the replace flag an existing target fails the move, while a move to another file system
// may be done by copying.
BOOL WINAPI MoveFileW(LPCWSTR existing, LPCWSTR target) { return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED); }

BOOL WINAPI CreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES attributes) {
  (void)attributes;
  std::string name, from;
  if (!HostOf(link, name) || !HostOf(existing, from)) return FALSE;
  struct stat source{};
  if (stat(from.c_str(), &source) != 0) {
    SetPathError(errno, from);
    return FALSE;
  }
  if (S_ISDIR(source.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::link(from.c_str(), name.c_str()) != 0) {
    if (errno == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
    else SetPathError(errno, name);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  (void)attributes;
  std::string host;
  if (!HostOf(path, host)) return FALSE;
  if (mkdir(host.c_str(), 0777) != 0) {
    // ENOENT from mkdir means that a parent folder is missing, so it is reported as a missing path
    // and not as a missing file.
    SetLastErrorFromErrno(errno, errno == ENOENT ? ErrnoContext::PathMissing : ErrnoContext::Directory);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR path) {
  std::string host;
  if (!HostOf(path, host)) return FALSE;
  struct stat st{};
  if (!LstatPath(host, st)) return FALSE;
  // A link to a directory is removed as a link, by unlink, because rmdir does not accept one; the
  // directory it leads to keeps its content. Links to files and links leading nowhere are refused.
  if (S_ISLNK(st.st_mode)) {
    struct stat target{};
    if (stat(host.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
    if (unlink(host.c_str()) != 0) {
      SetPathError(errno, host);
      return FALSE;
    }
    return TRUE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (ReadOnlyMode(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (rmdir(host.c_str()) != 0) {
    // POSIX lets rmdir report a folder with content by either of these two codes.
    if (errno == ENOTEMPTY || errno == EEXIST) SetLastError(ERROR_DIR_NOT_EMPTY);
    else SetPathError(errno, host);
    return FALSE;
  }
  return TRUE;
}

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (pattern == nullptr || data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string text(pattern);
  const size_t separator = text.find_last_of(u"\\/");
  // The separator stays with the directory: "C:\logs\*.txt" splits into "C:\logs\" and "*.txt". A
  // pattern ending in a separator leaves no name and fails as not found.
  std::u16string directory = separator == std::u16string::npos ? std::u16string() : text.substr(0, separator + 1);
  if (directory.empty() && text.size() >= 2 && text[1] == u':') directory = text.substr(0, 2);  // "C:*.txt"
  const std::u16string name = text.substr(directory.size());
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string full;
  std::string host;
  if (!ToFullWindowsPath(directory.empty() ? u"." : directory, full) || !ToHostPath(full, host))
    return INVALID_HANDLE_VALUE;
  struct stat st{};
  if (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DIR* listing = opendir(host.c_str());
  if (listing == nullptr) {
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string wanted = Folded(name);
  std::vector<std::pair<std::u16string, std::u16string>> names;  // folded, as written
  while (dirent* entry = readdir(listing)) {
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    // A name that is not valid UTF-8 would change in the conversion, and the caller could not open
    // the file by the name listed, so it is left out.
    if (SanitizeUtf8(raw) != raw) continue;
    std::u16string wide = Utf8ToUtf16(raw);
    if (!WindowsName(wide)) continue;
    std::u16string folded = Folded(wide);
    if (WildcardMatch(wanted, folded)) names.emplace_back(std::move(folded), std::move(wide));
  }
  closedir(listing);
  // Ordered by the folded name first, so letter case does not matter: "a.txt" comes before
  // "B.txt". Names differing only in case are then ordered as written.
  std::sort(names.begin(), names.end());
  // A drive's or share's root has no "." and "..".
  const bool root = FullPathRootLength(full) + 1 >= full.size();
  // Kept apart from the sorted names so that they come first; sorted in with them, a name such as
  // "!a" would precede ".".
  std::vector<std::pair<std::u16string, std::u16string>> dots;
  if (!root)
    for (const char16_t* dot : {u".", u".."})
      if (WildcardMatch(wanted, dot)) dots.emplace_back(dot, dot);
  auto* find = new FindObject;
  // Empty for the host's root, so that a child becomes "/name" and not "//name".
  const std::string base = host == "/" ? std::string() : host;
  for (const auto* list : {&dots, &names})
    for (const auto& [folded, written] : *list) {
      WIN32_FIND_DATAW entry;
      std::string path = base + "/";
      if (written == u"..") path = host + "/..";
      else if (written != u".") AppendUtf8(path, written);
      else path = host;
      // An entry that disappeared since it was read is dropped here, so the list can end up empty
      // although names had matched; the check below answers that as not found.
      if (FillEntry(path, written, entry)) find->entries.push_back(entry);
    }
  if (find->entries.empty()) {
    find->Release();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  // Entry 0 has just been given to the caller, so FindNextFileW begins at 1.
  find->next = 1;
  HANDLE handle = InsertHandle(find);
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
  ObjectRef<FindObject> find = ReferenceHandleAs<FindObject>(handle, ObjectType::Find);
  if (!find) return FALSE;
  if (data == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // next is not moved at the end, so further calls keep answering ERROR_NO_MORE_FILES.
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = find->entries[find->next++];
  return TRUE;
}

BOOL WINAPI FindClose(HANDLE handle) {
  {
    // Looking the handle up as a search keeps this call from closing a handle of another kind. The
    // inner block ends the reference before the handle is removed.
    ObjectRef<FindObject> find = ReferenceHandleAs<FindObject>(handle, ObjectType::Find);
    if (!find) return FALSE;
  }
  return RemoveHandle(handle) ? TRUE : FALSE;
}

BOOL WINAPI GetBinaryTypeW(LPCWSTR path, LPDWORD type) {
  std::string host;
  if (!HostOf(path, host)) return FALSE;
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  unsigned char ident[EI_NIDENT] = {};
  bool program = false;
  bool wide = false;
  // A Windows image by the machine of its file header: the DOS header, then the PE headers it names.
  unsigned char dos[0x40] = {};
  // A file shorter than 64 bytes fails the full read and goes on to the ELF test, which needs only
  // the 16 identification bytes.
  if (pread(fd, dos, sizeof dos, 0) == static_cast<ssize_t>(sizeof dos) && dos[0] == 'M' && dos[1] == 'Z') {
    // The offset of the PE headers, put together low byte first: the bytes 80 00 00 00 give 0x80,
    // or 128.
    const uint32_t at = static_cast<uint32_t>(dos[0x3C]) | (static_cast<uint32_t>(dos[0x3D]) << 8) |
                        (static_cast<uint32_t>(dos[0x3E]) << 16) | (static_cast<uint32_t>(dos[0x3F]) << 24);
    // 24 bytes are the 4 of the signature and the 20 of the file header; with the offset at 128
    // the buffer takes 152. The offset comes from the file, so above 1 MiB in total the buffer
    // stays empty and the file does not count as a program.
    std::vector<unsigned char> head(static_cast<size_t>(at) + 24 <= (1u << 20) ? static_cast<size_t>(at) + 24 : 0);
    size_t pe = 0;
    if (!head.empty() && pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        FindPeHeader(head.data(), head.size(), pe)) {
      const unsigned machine = PeMachine(head.data(), pe);
      constexpr unsigned kI386 = 0x14C, kAmd64 = 0x8664, kArm64 = 0xAA64;
      program = machine == kI386 || machine == kAmd64 || machine == kArm64;
      wide = machine != kI386;
    }
  } else if (pread(fd, ident, sizeof ident, 0) == static_cast<ssize_t>(sizeof ident) &&
             std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_DATA] == ELFDATA2LSB) {
    // A position-independent program differs from a shared library by its interpreter.
    auto hasInterpreter = [&](uint64_t offset, unsigned size, unsigned count, auto header) {
      // Count, stride and offset come from the file, hence the cap on the rounds; a short read
      // ends the search as well. The last argument only passes the 32-bit or 64-bit header type.
      for (unsigned i = 0; i < count && i < 4096; ++i) {
        decltype(header) ph{};
        if (pread(fd, &ph, sizeof ph, static_cast<off_t>(offset + static_cast<uint64_t>(i) * size)) !=
            static_cast<ssize_t>(sizeof ph))
          return false;
        if (ph.p_type == PT_INTERP) return true;
      }
      return false;
    };
    if (ident[EI_CLASS] == ELFCLASS64) {
      Elf64_Ehdr h{};
      if (pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h)) {
        wide = true;
        // ET_EXEC is a program without further question. ET_DYN needs the search, and its entry
        // size must hold a whole header, since that many bytes are read from each entry.
        program = h.e_type == ET_EXEC ||
                  (h.e_type == ET_DYN && h.e_phentsize >= sizeof(Elf64_Phdr) &&
                   hasInterpreter(h.e_phoff, h.e_phentsize, h.e_phnum, Elf64_Phdr{}));
      }
    } else if (ident[EI_CLASS] == ELFCLASS32) {
      Elf32_Ehdr h{};
      if (pread(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h)) {
        program = h.e_type == ET_EXEC ||
                  (h.e_type == ET_DYN && h.e_phentsize >= sizeof(Elf32_Phdr) &&
                   hasInterpreter(h.e_phoff, h.e_phentsize, h.e_phnum, Elf32_Phdr{}));
      }
    }
  }
  close(fd);
  if (!program) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return FALSE;
  }
  // type is optional; a null only asks whether the file is a program.
  if (type) *type = wide ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
  return TRUE;
}

namespace {

// The folders a test gave an encryption state, by device and inode: the state is the folder's own,
// whatever its name becomes.
struct EncryptionStates {
  std::mutex lock;
  std::map<std::pair<dev_t, ino_t>, DWORD> states;
};

// Made at first use and not destroyed, so it remains usable for calls that run while other static
// objects are being torn down at exit.
EncryptionStates& TestEncryption() {
  static EncryptionStates* states = new EncryptionStates;
  return *states;
}

// Takes the lock itself, so it must not be called with the lock held. A file or folder without an
// entry answers FILE_SYSTEM_NOT_SUPPORT.
DWORD EncryptionStatusOf(const struct stat& st) {
  EncryptionStates& tests = TestEncryption();
  std::lock_guard<std::mutex> hold(tests.lock);
  const auto it = tests.states.find({st.st_dev, st.st_ino});
  return it == tests.states.end() ? FILE_SYSTEM_NOT_SUPPORT : it->second;
}

}  // namespace

BOOL QivPlat::SetTestEncryptionStatus(LPCWSTR folder, DWORD status) {
  std::string host;
  struct stat st{};
  if (!HostOf(folder, host)) return FALSE;
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (status != FILE_ENCRYPTABLE && status != FILE_IS_ENCRYPTED && status != FILE_SYSTEM_NOT_SUPPORT) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  EncryptionStates& tests = TestEncryption();
  std::lock_guard<std::mutex> hold(tests.lock);
  // Erasing is the same as storing this value, because EncryptionStatusOf gives it for whatever
  // has no entry.
  if (status == FILE_SYSTEM_NOT_SUPPORT) tests.states.erase({st.st_dev, st.st_ino});
  else tests.states[{st.st_dev, st.st_ino}] = status;
  return TRUE;
}

BOOL WINAPI FileEncryptionStatusW(LPCWSTR path, LPDWORD status) {
  std::string host;
  struct stat st{};
  if (!HostOf(path, host)) return FALSE;
  // The path is checked before the status pointer, so a missing file is reported as such even when
  // status is null.
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *status = EncryptionStatusOf(st);
  return TRUE;
}

BOOL WINAPI EncryptFileW(LPCWSTR path) {
  std::string host;
  struct stat st{};
  if (!HostOf(path, host)) return FALSE;
  if (stat(host.c_str(), &st) != 0) {
    SetPathError(errno, host);
    return FALSE;
  }
  {
    EncryptionStates& tests = TestEncryption();
    std::lock_guard<std::mutex> hold(tests.lock);
    const auto it = tests.states.find({st.st_dev, st.st_ino});
    if (it != tests.states.end()) {
      // Only the recorded state changes; the folder's content is not touched. A folder already
      // marked as encrypted succeeds again.
      it->second = FILE_IS_ENCRYPTED;
      return TRUE;
    }
  }
  // Reached by anything that exists but has no recorded state, ordinary files included.
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

