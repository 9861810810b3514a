// The process status functions over /proc.
#include "plat/psapi.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/crossprocess.h"
#include "kernel/handle.h"
#include "kernel/linkmap.h"
#include "kernel/pathmap.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/path.h"
#include "plat/process.h"

namespace QivPlat {
namespace {

// One mebibyte. ReadSmallFile stops before the chunk that would pass this size and keeps the
// chunks it already has.
constexpr size_t kMaxFile = 1 << 20;

// Reads until read gives 0, since files under /proc don't tell their length beforehand. True means
// only that the file opened: a read error or the size limit ends the loop with what was gathered
// so far, possibly nothing, so a caller that needs data must also test for empty content.
bool ReadSmallFile(const char* path, std::string& content) {
  content.clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    // A signal can interrupt the read before any byte arrives; that is no end of file, so it is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || content.size() + static_cast<size_t>(n) > kMaxFile) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// A "Name:   123 kB" value of /proc/meminfo in KiB; 0 when missing.
unsigned long long MemInfoKiB(const std::string& info, std::string_view name) {
  size_t at = 0;
  while ((at = info.find(name, at)) != std::string::npos) {
    // The name must begin a line and be followed by a colon. "Cached" also occurs inside
    // "SwapCached:", but there the character before it is 'p', so that match is passed over.
    if ((at == 0 || info[at - 1] == '\n') && at + name.size() < info.size() && info[at + name.size()] == ':')
      return std::strtoull(info.c_str() + at + name.size() + 1, nullptr, 10);
    at += name.size();
  }
  return 0;
}

// Each process has a directory in /proc named by its number. The order is that of readdir, not
// sorted, and the list is empty when /proc can't be opened.
std::vector<DWORD> ProcessIds() {
  std::vector<DWORD> ids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return ids;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(entry->d_name, &end, 10);
    // The whole name must be a number: "self" leaves end at the start, and "12ab" leaves it at
    // 'a', so both are dropped.
    if (end != entry->d_name && *end == '\0' && id > 0 && id <= 0x3FFFFFFFul) ids.push_back(static_cast<DWORD>(id));
  }
  closedir(dir);
  return ids;
}

// The highest commit charge, in KiB, that calls of GetPerformanceInfo in this process have seen.
// It isn't a system-wide record: the first call reports its own commit as the peak.
std::atomic<unsigned long long> g_commitPeak{0};

// The pid behind a process handle (the pseudo handle: this process).
bool ProcessIdOf(HANDLE process, pid_t& pid) {
  if (process == CurrentProcessPseudoHandle()) {
    pid = getpid();
    return true;
  }
  ProcessTarget target;
  // Callers return at once on false and set no error themselves, so the last error stays as
  // ProcessOfHandle left it.
  if (!ProcessOfHandle(process, target, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ)) return false;
  pid = static_cast<pid_t>(target.processId);
  return true;
}

// Only absolute host paths are translated. Any other name, or a path FromHostPath refuses, comes
// back unchanged, so there is still a text to copy out.
std::string DriveText(const std::string& host) {
  if (host.empty() || host[0] != '/') return host;
  std::u16string windows;
  if (FromHostPath(host, windows)) return Utf16ToUtf8(windows);
  return host;
}

// A null module means the first in the list, so the order ListRemoteModules gives matters here.
// Any other handle must equal a module's base exactly; an address inside the module doesn't match.
// Both failures set the last error, so callers just return 0.
bool FindModule(pid_t pid, HMODULE module, std::string& path) {
  std::vector<RemoteModule> modules;
  if (!ListRemoteModules(pid, modules) || modules.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  const auto base = reinterpret_cast<uintptr_t>(module);
  for (size_t i = 0; i < modules.size(); ++i) {
    if ((module == nullptr && i == 0) || (module != nullptr && modules[i].base == base)) {
      path = modules[i].path;
      if (path.empty()) break;
      return true;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

// Text that doesn't fit is cut and still counts as success. With "libc.so" and a size of 5, four
// characters and the zero are written and 4 is returned; the zero is never counted.
DWORD CopyOut(const std::string& text, LPSTR name, DWORD size) {
  if (name == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const size_t count = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(name, text.data(), count);
  name[count] = '\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(count);
}

// The address serves as the key: EnumDeviceDrivers hands it out and GetDeviceDriverFileNameA finds
// the name by it.
struct Driver {
  uintptr_t address;
  std::string name;
};

std::vector<Driver> Drivers() {
  std::vector<Driver> drivers;
  std::string text;
  if (!ReadSmallFile("/proc/modules", text)) return drivers;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string::npos) continue;
    // The address is taken from the last " 0x" of the line; the added 1 steps over the blank, and
    // base 16 accepts the prefix.
    const size_t hex = line.rfind(" 0x");
    uintptr_t address = hex != std::string::npos ? std::strtoull(line.c_str() + hex + 1, nullptr, 16) : 0;
    // The kernel shows zeros to a user it hides addresses from; each module still needs one of its own.
    if (address == 0) address = drivers.size() + 1;
    drivers.push_back({address, line.substr(0, blank)});
  }
  return drivers;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

// Only /proc/meminfo is required. When file-nr or loadavg can't be read, the handle or thread
// count just stays zero.
BOOL WINAPI GetPerformanceInfo(PPERFORMANCE_INFORMATION information, DWORD size) {
  if (information == nullptr || size != sizeof(PERFORMANCE_INFORMATION)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  std::string info;
  if (!ReadSmallFile("/proc/meminfo", info) || info.empty()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const long pageBytes = sysconf(_SC_PAGESIZE);
  // With 4096-byte pages this is 4, so 8190 KiB becomes 2047 pages, rounded down. The same 4 is
  // used when sysconf fails, and PageSize is computed from it so that the two agree.
  const unsigned long long pageKiB = pageBytes > 0 ? static_cast<unsigned long long>(pageBytes) / 1024 : 4;
  auto pages = [&](unsigned long long kib) { return static_cast<SIZE_T>(kib / pageKiB); };
  const unsigned long long commit = MemInfoKiB(info, "Committed_AS");
  unsigned long long peak = g_commitPeak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak with the stored value, so the loop ends when this commit is
  // stored or another thread has stored one at least as high.
  while (commit > peak && !g_commitPeak.compare_exchange_weak(peak, commit, std::memory_order_relaxed)) {
  }
  // After a successful exchange peak still holds the old value, so it is raised here for the
  // report.
  if (commit > peak) peak = commit;
  const unsigned long long slab = MemInfoKiB(info, "Slab");
  const unsigned long long reclaimable = MemInfoKiB(info, "SReclaimable");
  const unsigned long long kernelOther = MemInfoKiB(info, "KernelStack") + MemInfoKiB(info, "PageTables");
  *information = PERFORMANCE_INFORMATION{};
  information->cb = sizeof(PERFORMANCE_INFORMATION);
  information->CommitTotal = pages(commit);
  information->CommitLimit = pages(MemInfoKiB(info, "CommitLimit"));
  information->CommitPeak = pages(peak);
  information->PhysicalTotal = pages(MemInfoKiB(info, "MemTotal"));
  information->PhysicalAvailable = pages(MemInfoKiB(info, "MemAvailable"));
  information->SystemCache = pages(MemInfoKiB(info, "Cached"));
  information->KernelTotal = pages(slab + kernelOther);
  information->KernelPaged = pages(reclaimable);
  // The subtraction is held at zero, as an unsigned difference would wrap. With slab 300,
  // reclaimable 100 and other kernel memory 50, the total is 350, paged 100 and nonpaged 250, all
  // in KiB before conversion.
  information->KernelNonpaged = pages(slab - (reclaimable < slab ? reclaimable : slab) + kernelOther);
  information->PageSize = static_cast<SIZE_T>(pageKiB * 1024);
  std::string files;
  if (ReadSmallFile("/proc/sys/fs/file-nr", files)) information->HandleCount = static_cast<DWORD>(std::strtoul(files.c_str(), nullptr, 10));
  information->ProcessCount = static_cast<DWORD>(ProcessIds().size());
  // The fourth field of loadavg: running/total scheduling entities.
  std::string load;
  if (ReadSmallFile("/proc/loadavg", load)) {
    const size_t slash = load.find('/');
    if (slash != std::string::npos) information->ThreadCount = static_cast<DWORD>(std::strtoul(load.c_str() + slash + 1, nullptr, 10));
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Here needed receives the bytes written, not the bytes required. A 10-byte buffer holds two ids
// and gives 8; a completely filled buffer is the caller's hint to retry with a larger one.
BOOL WINAPI EnumProcesses(DWORD* ids, DWORD size, DWORD* needed) {
  if (ids == nullptr || needed == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<DWORD> all = ProcessIds();
  const size_t fit = size / sizeof(DWORD);
  const size_t count = all.size() < fit ? all.size() : fit;
  std::memcpy(ids, all.data(), count * sizeof(DWORD));
  *needed = static_cast<DWORD>(count * sizeof(DWORD));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Unlike EnumProcesses, needed receives the size of the full list even when fewer entries fit, so
// a null array with size 0 asks for the size. Three modules and a 16-byte buffer of 8-byte handles
// store two and give 24.
BOOL WINAPI EnumProcessModules(HANDLE process, HMODULE* modules, DWORD size, LPDWORD needed) {
  if (needed == nullptr || (modules == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pid_t pid = 0;
  if (!ProcessIdOf(process, pid)) return FALSE;
  std::vector<RemoteModule> list;
  if (!ListRemoteModules(pid, list)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const size_t fit = size / sizeof(HMODULE);
  for (size_t i = 0; i < list.size() && i < fit; ++i) modules[i] = reinterpret_cast<HMODULE>(list[i].base);
  *needed = static_cast<DWORD>(list.size() * sizeof(HMODULE));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD WINAPI GetModuleFileNameExA(HANDLE process, HMODULE module, LPSTR name, DWORD size) {
  pid_t pid = 0;
  if (!ProcessIdOf(process, pid)) return 0;
  std::string path;
  if (!FindModule(pid, module, path)) return 0;
  return CopyOut(DriveText(path), name, size);
}

// The name is cut from the host path, before any translation to drive form, so the separator is
// always '/'.
DWORD WINAPI GetModuleBaseNameA(HANDLE process, HMODULE module, LPSTR name, DWORD size) {
  pid_t pid = 0;
  if (!ProcessIdOf(process, pid)) return 0;
  std::string path;
  if (!FindModule(pid, module, path)) return 0;
  const size_t slash = path.rfind('/');
  return CopyOut(slash == std::string::npos ? path : path.substr(slash + 1), name, size);
}

// The values are identifiers to pass to GetDeviceDriverFileNameA; they may be mere positions, so
// they must not be dereferenced.
BOOL WINAPI EnumDeviceDrivers(LPVOID* addresses, DWORD size, LPDWORD needed) {
  if (needed == nullptr || (addresses == nullptr && size != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<Driver> drivers = Drivers();
  const size_t fit = size / sizeof(LPVOID);
  for (size_t i = 0; i < drivers.size() && i < fit; ++i) addresses[i] = reinterpret_cast<LPVOID>(drivers[i].address);
  *needed = static_cast<DWORD>(drivers.size() * sizeof(LPVOID));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// An address whose module has gone since the enumeration ends in ERROR_INVALID_HANDLE. The text is
// the bare module name, without a path.
DWORD WINAPI GetDeviceDriverFileNameA(LPVOID address, LPSTR name, DWORD size) {
  for (const Driver& driver : Drivers())
    if (driver.address == reinterpret_cast<uintptr_t>(address)) return CopyOut(driver.name, name, size);
  SetLastError(ERROR_INVALID_HANDLE);
  return 0;
}

}  // extern "C"
