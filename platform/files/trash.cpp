// SHFileOperationW's delete: into the freedesktop Trash of the file's mount, or removed for good.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "files/trashdirs.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/shellapi.h"

namespace {

// These become the return value of SHFileOperationW, where 0 means success, so each of them is
// nonzero.
constexpr int kNotFound = 2;
constexpr int kAccessDenied = 0x78;
constexpr int kInvalidPath = 0x7C;
constexpr int kOtherFailure = 31;

// ENOTDIR counts as not found because a file stands where the path needs a folder. A read-only
// file system is reported as access denied.
int FailureOf(int err) {
  if (err == ENOENT || err == ENOTDIR) return kNotFound;
  if (err == EACCES || err == EPERM || err == EROFS) return kAccessDenied;
  return kOtherFailure;
}

// /a/b gives /a, while /a and / both give /. Loops that climb with it therefore end at the root.
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// $XDG_DATA_HOME, else ~/.local/share; empty when neither is an absolute path.
std::string UserDataFolder() {
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (const char* home = getenv("HOME"); home != nullptr && *home == '/') return std::string(home) + "/.local/share";
  return std::string();
}

// A directory that is already there is fine, so repeated deletes can call this freely. On failure
// errno still holds the reason, which MoveToTrash reads next.
bool MakeDirectory(const std::string& path, mode_t mode) { return mkdir(path.c_str(), mode) == 0 || errno == EEXIST; }

// The percent form of the trash info's Path: every byte but the unreserved ones and '/'.
std::string Escaped(const std::string& path) {
  // A space becomes %20 and the two UTF-8 bytes of ü become %C3%BC. The loop variable is unsigned
  // so that such bytes print as two digits.
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The trash directory for a file on device, and the Path the info file records for it.
bool TrashFor(const std::string& host, dev_t device, std::string& trash, std::string& recorded) {
  // The home trash is tried first and a trash at the top of the file's mount second. Both out
  // strings are set together, because the form of the recorded path depends on which trash was
  // chosen.
  const std::string data = UserDataFolder();
  struct stat st;
  if (!data.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(data, ignored);
    // MoveToTrash uses rename, which cannot cross file systems, so the home trash serves only
    // files on its own device.
    if (stat(data.c_str(), &st) == 0 && st.st_dev == device) {
      trash = data + "/Trash";
      recorded = host;
      return MakeDirectory(trash, 0700);
    }
  }
  // The top of the file's mount: the last parent on the same device.
  std::string top = Parent(host);
  // For /mnt/usb/d/f on a mount at /mnt/usb, top starts as /mnt/usb/d, moves up to /mnt/usb and
  // stops there, because /mnt is on another device.
  while (top != "/") {
    const std::string up = Parent(top);
    if (stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  trash = (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(getuid());
  // In a mount's trash the path is recorded relative to the top: /mnt/usb/d/f becomes d/f. When
  // the top is / only that one slash is cut off.
  recorded = host.substr(top == "/" ? 1 : top.size() + 1);
  return MakeDirectory(trash, 0700);
}

int MoveToTrash(const std::string& host) {
  struct stat st;
  // lstat looks at a symbolic link itself, so the link goes to the trash and its target stays.
  if (lstat(host.c_str(), &st) != 0) return FailureOf(errno);
  std::string trash, recorded;
  if (!TrashFor(host, st.st_dev, trash, recorded)) return FailureOf(errno);
  if (!MakeDirectory(trash + "/files", 0700) || !MakeDirectory(trash + "/info", 0700)) return FailureOf(errno);
  const std::string base = host.substr(host.find_last_of('/') + 1);
  char date[32];
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const std::string content = "[Trash Info]\nPath=" + Escaped(recorded) + "\nDeletionDate=" + date + "\n";
  // The first try uses the plain name, later ones a.txt.2, a.txt.3 and so on, until both info/ and
  // files/ have the name free.
  for (unsigned n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const std::string info = trash + "/info/" + name + ".trashinfo";
    // The info file claims the name first, as the other Trash users do.
    const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return FailureOf(errno);
    }
    // A short write or a failed close counts as failure, so the file is not moved unless its info
    // file is complete.
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const bool closed = close(fd) == 0;
    const std::string target = trash + "/files/" + name;
    struct stat existing;
    // rename would silently replace an existing file, hence the lstat just before it. The order of
    // the conditions means the move is the last thing that happens.
    if (written && closed && lstat(target.c_str(), &existing) != 0 && rename(host.c_str(), target.c_str()) == 0) return 0;
    // Saved at once, because unlink and lstat below may overwrite errno.
    const int err = errno;
    unlink(info.c_str());
    // A file of this name sits in files/ without an info file, so the next number is tried. Any
    // other failure ends the search.
    if (written && closed && lstat(target.c_str(), &existing) == 0) continue;
    return FailureOf(err);
  }
  return kOtherFailure;
}

int RemoveForGood(const std::string& host) {
  struct stat st;
  // remove_all does not treat a missing path as an error, so this check is what reports it as not
  // found.
  if (lstat(host.c_str(), &st) != 0) return FailureOf(errno);
  std::error_code error;
  std::filesystem::remove_all(host, error);
  return error ? FailureOf(error.value()) : 0;
}

}  // namespace

namespace QivPlat {

// The climb starts at the path itself, so a path that is a mount point is its own top. The device
// must be the one the path lies on.
std::string MountTop(const std::string& host, dev_t device) {
  std::string top = host;
  while (top != "/") {
    const std::string up = Parent(top);
    struct stat st;
    if (stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

std::vector<std::string> TrashFilesFolders(dev_t device, const std::string& mountTop) {
  std::vector<std::string> folders;
  // Only existing directories on the asked device are taken, and a folder reached by two routes is
  // listed once.
  auto add = [&](const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != device) return;
    for (const std::string& known : folders)
      if (known == folder) return;
    folders.push_back(folder);
  };
  const std::string data = UserDataFolder();
  if (!data.empty()) add(data + "/Trash/files");
  // A mount's trash counts only in the form the freedesktop rules allow: no symbolic links, the
  // user's own directory, and a shared .Trash with the sticky bit.
  const std::string top = mountTop == "/" ? std::string() : mountTop;
  const std::string uid = std::to_string(getuid());
  // lstat does not follow links, so a symbolic link to a directory fails the S_ISDIR test.
  auto own = [](const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
  };
  struct stat shared;
  if (lstat((top + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0 &&
      own(top + "/.Trash/" + uid))
    add(top + "/.Trash/" + uid + "/files");
  if (own(top + "/.Trash-" + uid)) add(top + "/.Trash-" + uid + "/files");
  return folders;
}

bool InTrashFiles(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  for (const std::string& folder : TrashFilesFolders(st.st_dev, MountTop(host, st.st_dev))) {
    // The slash after the prefix keeps files2/x from matching files, and the length test leaves
    // out the folder itself.
    if (host.size() > folder.size() + 1 && host.compare(0, folder.size(), folder) == 0 && host[folder.size()] == '/')
      return true;
  }
  return false;
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" int WINAPI SHFileOperationW(LPSHFILEOPSTRUCTW operation) {
  if (operation == nullptr || operation->pFrom == nullptr) return ERROR_INVALID_PARAMETER;
  operation->fAnyOperationsAborted = FALSE;
  if (operation->wFunc != FO_DELETE) return ERROR_INVALID_PARAMETER;
  // pFrom holds several strings one after the other, ended by an empty one. The first failure
  // stops the loop, and paths handled before it stay deleted.
  for (LPCWSTR source = operation->pFrom; *source != 0;) {
    const std::u16string path(source);
    source += path.size() + 1;
    std::string host;
    // Only a drive path with a slash after the colon passes; a.txt, C:a.txt and \\server\share\a
    // are refused.
    const bool full = path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
    if (!full || !ToHostPath(std::u16string_view(path), host)) return kInvalidPath;
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    // Trailing slashes are gone by now, which also gives MoveToTrash a last name to work with. A
    // path that maps to the host's root is refused, since deleting it would take everything below.
    if (host == "/") return kInvalidPath;
    const int result = (operation->fFlags & FOF_ALLOWUNDO) ? MoveToTrash(host) : RemoveForGood(host);
    if (result != 0) return result;
  }
  return 0;
}
