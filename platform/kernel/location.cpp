/*
 * Resolves the home and runtime directories from the environment, falling back to defaults, and
 * prepares the runtime one for use. Both results are kept for the life of the process, so later
 * changes to the environment have no effect. Subdirectories and table files build on this: each is
 * created private to the user, then checked for type, owner and mode before it is handed out.
 * Table files also come back locked, and the caller must unlock them once the table is set up.
 */
#include "kernel/location.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "kernel/environment.h"
#include "plat/error.h"

namespace QivPlat {
namespace {

// An empty or relative value counts as unset, so the callers go on to their next choice.
bool AbsoluteSetting(const char* name, std::string& value) {
  return ReadEnvironment(name, value) && !value.empty() && value[0] == '/';
}

std::string UserHome() {
  std::string home;
  if (AbsoluteSetting("HOME", home)) return home;
  // getpwuid_r puts the strings of the entry in this buffer; the return below copies pw_dir out
  // before the buffer goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] == '/') {
    return result->pw_dir;
  }
  return std::string();
}

std::string ResolveHome() {
  std::string value;
  if (AbsoluteSetting("QIVPLAT_HOME", value)) return value;
  if (AbsoluteSetting("XDG_DATA_HOME", value)) return value + "/qivplat";
  const std::string home = UserHome();
  if (home.empty()) return std::string();
  return home + "/.local/share/qivplat";
}

std::string ResolveRuntime() {
  std::string value;
  if (AbsoluteSetting("QIVPLAT_RUNTIME", value)) return value;
  if (AbsoluteSetting("XDG_RUNTIME_DIR", value)) return value + "/qivplat";
  // The user id keeps users apart in the shared /tmp. Because of this last choice the path is
  // never empty.
  return "/tmp/qivplat-" + std::to_string(geteuid());
}

// Creates the directory and its missing parents, each mode 0700.
bool MakeDirectories(const std::string& path) {
  // The search starts at 1 to pass over the leading slash: "/a/b" makes "/a", then "/a/b". EEXIST
  // is accepted even for a plain file, which then fails the next mkdir or the O_DIRECTORY open in
  // CheckOwnDirectory.
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Opens the directory itself (never through a symbolic link) and checks it on the open descriptor, so
// what is checked is what is used.
bool CheckOwnDirectory(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (ok && st.st_uid != geteuid()) {
    // No system call failed here, so errno is set by hand for the caller to report.
    errno = EACCES;
    ok = false;
  }
  if (ok && (st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) ok = false;
  // close may change errno, and the caller needs the value from the failed check.
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

// path is written once under lock. After ready is set it no longer changes and is read without the
// lock.
struct Runtime {
  std::mutex lock;
  std::string path;
  bool resolved = false;
  std::atomic<bool> ready{false};
};

Runtime& TheRuntime() {
  static Runtime* runtime = new Runtime;  // never destroyed: late calls from exiting threads
  return *runtime;
}

}  // namespace

const std::string& HomeDirectory() {
  static const std::string* home = new std::string(ResolveHome());
  return *home;
}

bool RuntimeDirectory(std::string& path) {
  Runtime& runtime = TheRuntime();
  // Pairs with the release store below: a thread that sees ready also sees the finished path.
  if (runtime.ready.load(std::memory_order_acquire)) {
    path = runtime.path;
    return true;
  }
  std::lock_guard<std::mutex> hold(runtime.lock);
  // Kept apart from ready, so a failed creation is tried again later, but with the same path.
  if (!runtime.resolved) {
    runtime.path = ResolveRuntime();
    runtime.resolved = true;
  }
  if (!runtime.ready.load(std::memory_order_relaxed)) {
    if (!MakeDirectories(runtime.path) || !CheckOwnDirectory(runtime.path)) return false;
    runtime.ready.store(true, std::memory_order_release);
  }
  path = runtime.path;
  return true;
}

bool RuntimeSubdirectory(const char* name, std::string& path) {
  std::string runtime;
  if (!RuntimeDirectory(runtime)) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  path = runtime + "/" + name;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  struct stat st;
  // lstat does not follow a symbolic link, so a link in this place is refused. A mode open to
  // others, such as 0755, is refused as well, not narrowed as for the runtime directory.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// fd is for use only when the result is not null; it is then open and holds the exclusive lock.
void* MapLockedTableFile(const std::string& path, size_t size, int& fd) {
  fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // The first process to lock the file makes the table; the others wait for it here.
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Added bytes read as zero. A file that is already long enough keeps its length and contents.
  if (static_cast<size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    SetLastErrorFromErrno(errno);
    close(fd);
    return nullptr;
  }
  return map;
}

void UnlockTableFile(int fd) {
  // An explicit unlock frees the lock even if a forked child still holds a copy of the descriptor.
  flock(fd, LOCK_UN);
  close(fd);  // the mapping stays for the life of the process
}

}  // namespace QivPlat
