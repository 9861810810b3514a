// Tool Help snapshots over /proc and the link maps of the user's processes.
#include "plat/tlhelp32.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/handle.h"
#include "kernel/linkmap.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/debug.h"
#include "plat/error.h"
#include "plat/path.h"

namespace QivPlat {
namespace {

// One process as it was when the snapshot was taken. threads stays 0 when the status file cannot
// be read or has no Threads line.
struct ToolhelpProcess {
  DWORD id = 0;
  DWORD parent = 0;
  DWORD threads = 0;
  std::u16string exe;
};

struct ToolhelpModule {
  uintptr_t base = 0;
  std::u16string name;
  std::u16string path;
};

// The kernel object behind a snapshot handle. CreateToolhelp32Snapshot fills both lists before the
// handle exists, and afterwards just the two cursors change, so a walk sees the state of that
// moment even if processes end meanwhile.
class SnapshotObject : public KernelObject {
 public:
  SnapshotObject() : KernelObject(ObjectType::Snapshot) {}
  DWORD owner = 0;  // the process of a module snapshot
  std::vector<ToolhelpProcess> processes;
  std::vector<ToolhelpModule> modules;
  std::mutex lock;  // the cursors: a snapshot may be walked from several threads
  size_t nextProcess = 0;
  size_t nextModule = 0;
};

// False means that the open failed; an empty or partly read file still gives true, so callers
// check the content. The limit is tested before appending: with at most 65536 bytes held, one more
// chunk of up to 4096 may be added, which bounds the content at 69632 bytes.
bool ReadToolhelpFile(const std::string& path, std::string& content) {
  content.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || content.size() > (1u << 16)) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// The name, parent and threads from /proc/<pid>/stat and status; false for a process that has ended
// (gone or a zombie) or is another user's.
bool ReadToolhelpProcess(DWORD id, ToolhelpProcess& process) {
  const std::string dir = "/proc/" + std::to_string(id);
  struct stat st;
  // The owner of the /proc directory stands for the owner of the process; comparing it with the
  // effective user keeps other users' processes out of both kinds of snapshot.
  if (stat(dir.c_str(), &st) != 0 || st.st_uid != geteuid()) return false;
  std::string stat;
  if (!ReadToolhelpFile(dir + "/stat", stat)) return false;
  // "pid (comm) S ppid ...": the name may hold blanks and parentheses, so the last ')' ends it.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  // With ')' at close, the state letter is at close + 2 and the parent id begins at close + 4. In
  // "7 (a) b) S 1" the last ')' is at 7, so 'S' is at 9 and the parent 1 at 11.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > stat.size()) return false;
  const char state = stat[close + 2];
  if (state == 'Z' || state == 'X') return false;
  process.id = id;
  process.parent = static_cast<DWORD>(std::strtoul(stat.c_str() + close + 4, nullptr, 10));
  std::string name = stat.substr(open + 1, close - open - 1);
  // The kernel cuts the name to 15 bytes; the program's file tells the whole of it.
  char target[4096];
  // readlink adds no terminator, so the string is built from the returned length. When the link
  // cannot be read, the short name from stat is kept.
  const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    static constexpr char kDeleted[] = " (deleted)";
    // sizeof counts the terminator, hence the - 1: the suffix has 10 characters. "/opt/a
    // (deleted)" goes from 16 characters to the 6 of "/opt/a".
    if (path.size() > sizeof kDeleted - 1 && path.compare(path.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
      path.resize(path.size() - (sizeof kDeleted - 1));
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  process.exe = Utf8ToUtf16(name);
  std::string status;
  if (ReadToolhelpFile(dir + "/status", status)) {
    const size_t at = status.find("\nThreads:");
    // The 9 skips the newline and "Threads:", and strtoul passes over the blanks before the
    // number.
    if (at != std::string::npos) process.threads = static_cast<DWORD>(std::strtoul(status.c_str() + at + 9, nullptr, 10));
  }
  return true;
}

// Gives an absolute host path its Windows form when FromHostPath can map it; other text is just
// converted to UTF-16.
std::u16string ToolhelpDriveText(const std::string& host) {
  if (!host.empty() && host[0] == '/') {
    std::u16string windows;
    if (FromHostPath(host, windows)) return windows;
  }
  return Utf8ToUtf16(host);
}

// N is deduced from the destination array, so no size has to be passed. Longer text is cut to N -
// 1 units and the result is always terminated: with N = 4, "abcdef" becomes "abc" and a zero.
template <size_t N>
void CopyToolhelpText(const std::u16string& text, WCHAR (&out)[N]) {
  const size_t count = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(out, text.data(), count * sizeof(WCHAR));
  out[count] = u'\0';
}

ObjectRef<SnapshotObject> ReferenceSnapshot(HANDLE handle) {
  return ReferenceHandleAs<SnapshotObject>(handle, ObjectType::Snapshot);
}

// Shared by the First and Next calls, which differ only in rewinding the cursor. At the end of the
// list the cursor stays put, so further Next calls keep failing with ERROR_NO_MORE_FILES until a
// First call rewinds it.
BOOL NextToolhelpProcess(HANDLE snapshot, LPPROCESSENTRY32W entry, bool first) {
  if (entry == nullptr || entry->dwSize != sizeof(PROCESSENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  ObjectRef<SnapshotObject> object = ReferenceSnapshot(snapshot);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> hold(object->lock);
  if (first) object->nextProcess = 0;
  if (object->nextProcess >= object->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const ToolhelpProcess& process = object->processes[object->nextProcess++];
  // dwSize is left alone so that the caller can pass the same entry to the next call; the fields
  // not set below read as zero.
  std::memset(reinterpret_cast<char*>(entry) + sizeof entry->dwSize, 0, sizeof *entry - sizeof entry->dwSize);
  entry->th32ProcessID = process.id;
  entry->th32ParentProcessID = process.parent;
  entry->cntThreads = process.threads;
  entry->pcPriClassBase = 8;
  CopyToolhelpText(process.exe, entry->szExeFile);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Walks the module list by the same rules as NextToolhelpProcess but with its own cursor, so a
// snapshot that holds both lists can be walked through each independently.
BOOL NextToolhelpModule(HANDLE snapshot, LPMODULEENTRY32W entry, bool first) {
  if (entry == nullptr || entry->dwSize != sizeof(MODULEENTRY32W)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  ObjectRef<SnapshotObject> object = ReferenceSnapshot(snapshot);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> hold(object->lock);
  if (first) object->nextModule = 0;
  if (object->nextModule >= object->modules.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const ToolhelpModule& module = object->modules[object->nextModule++];
  std::memset(reinterpret_cast<char*>(entry) + sizeof entry->dwSize, 0, sizeof *entry - sizeof entry->dwSize);
  entry->th32ModuleID = 1;
  entry->th32ProcessID = object->owner;
  entry->GlblcntUsage = 0xFFFF;
  entry->ProccntUsage = 0xFFFF;
  entry->modBaseAddr = reinterpret_cast<BYTE*>(module.base);
  entry->hModule = reinterpret_cast<HMODULE>(module.base);
  CopyToolhelpText(module.name, entry->szModule);
  CopyToolhelpText(module.path, entry->szExePath);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

// Builds the whole snapshot up front and returns its handle. One call may ask for processes and
// modules together, and a failure in either part fails the call. processId matters only for
// modules, where 0 means the calling process.
extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
  const bool wantProcesses = (flags & TH32CS_SNAPPROCESS) != 0;
  const bool wantModules = (flags & (TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32)) != 0;
  if (!wantProcesses && !wantModules) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* object = new (std::nothrow) SnapshotObject();
  if (object == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  ObjectRef<SnapshotObject> hold(object);
  if (wantProcesses) {
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    while (dirent* item = readdir(dir)) {
      char* end = nullptr;
      const unsigned long id = std::strtoul(item->d_name, &end, 10);
      // Keeps entries whose whole name is a positive number, so "self" and "12a" are skipped and
      // "12" is kept.
      if (end == item->d_name || *end != '\0' || id == 0 || id > 0x3FFFFFFFul) continue;
      ToolhelpProcess process;
      // A process that ended since readdir named it is left out without failing the snapshot.
      if (ReadToolhelpProcess(static_cast<DWORD>(id), process)) object->processes.push_back(std::move(process));
    }
    closedir(dir);
  }
  if (wantModules) {
    const DWORD owner = processId == 0 ? static_cast<DWORD>(getpid()) : processId;
    if (owner > 0x3FFFFFFFu) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    ToolhelpProcess process;
    if (!ReadToolhelpProcess(owner, process)) {
      struct stat st;
      const std::string dir = "/proc/" + std::to_string(owner);
      // Separates the two refusals: a directory owned by another user gives ERROR_ACCESS_DENIED,
      // while an id that is gone or a zombie of this user gives ERROR_INVALID_PARAMETER.
      SetLastError(stat(dir.c_str(), &st) == 0 && st.st_uid != geteuid() ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    std::vector<RemoteModule> list;
    if (!ListRemoteModules(static_cast<pid_t>(owner), list) || list.empty()) {
      SetLastError(ERROR_PARTIAL_COPY);
      return INVALID_HANDLE_VALUE;
    }
    object->owner = owner;
    // The order of the list is kept, so Module32FirstW returns the first listed module that has a
    // path.
    for (const RemoteModule& module : list) {
      if (module.path.empty()) continue;
      const size_t slash = module.path.rfind('/');
      object->modules.push_back({module.base, Utf8ToUtf16(slash == std::string::npos ? module.path : module.path.substr(slash + 1)),
                                 ToolhelpDriveText(module.path)});
    }
  }
  HANDLE handle = InsertHandle(hold.Detach());
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL WINAPI Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextToolhelpProcess(snapshot, entry, true);
}
extern "C" BOOL WINAPI Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return NextToolhelpProcess(snapshot, entry, false);
}
extern "C" BOOL WINAPI Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  return NextToolhelpModule(snapshot, entry, true);
}
extern "C" BOOL WINAPI Module32NextW(HANDLE snapshot, LPMODULEENTRY32W entry) {
  return NextToolhelpModule(snapshot, entry, false);
}
