// The computer's names, its machine identity and its memory figures. See plat/sysinfo.h.
#include "plat/sysinfo.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "security/accounts.h"
#include "plat/error.h"
#include "plat/security.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

std::string FullHostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return std::string();
  return std::string(host);
}

// A value of the kernel's memory table in bytes; false when it is not there.
bool ReadMemInfo(const char* key, uint64_t& bytes) {
  FILE* file = fopen("/proc/meminfo", "re");
  if (!file) return false;
  char line[256];
  bool found = false;
  const size_t keyLength = strlen(key);
  while (fgets(line, sizeof line, file)) {
    if (strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      unsigned long long kib = 0;
      if (sscanf(line + keyLength + 1, "%llu", &kib) == 1) {
        bytes = kib * 1024ull;
        found = true;
      }
      break;
    }
  }
  fclose(file);
  return found;
}

// The process's mapped address space in bytes.
uint64_t MappedBytes() {
  FILE* file = fopen("/proc/self/statm", "re");
  if (!file) return 0;
  unsigned long long pages = 0;
  if (fscanf(file, "%llu", &pages) != 1) pages = 0;
  fclose(file);
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

constexpr uint64_t kUserAddressSpace = 0x7FFFFFFF0000ull;  // 128 TiB less the guard region

bool Give(const std::u16string& text, LPWSTR buffer, LPDWORD size, DWORD tooSmall) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(tooSmall);
    return false;
  }
  memcpy(buffer, text.c_str(), needed * sizeof(char16_t));
  *size = needed - 1;
  return true;
}

}  // namespace

const uint32_t* MachineWords() {
  static const uint32_t* words = [] {
    static uint32_t value[3] = {0, 0, 0};
    char id[64] = {};
    const int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const ssize_t got = read(fd, id, sizeof id - 1);
      close(fd);
      bool hex = got >= 24;
      for (int i = 0; hex && i < 24; ++i) {
        const char c = id[i];
        hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      }
      if (hex) {
        for (int i = 0; i < 3; ++i) {
          char part[9];
          memcpy(part, id + i * 8, 8);
          part[8] = '\0';
          value[i] = static_cast<uint32_t>(strtoul(part, nullptr, 16));
        }
      }
    }
    return value;
  }();
  return words;
}

std::string HostName() {
  const std::string full = FullHostName();
  return full.substr(0, full.find('.'));
}

namespace {

// The domain part of the host's canonical name, looked up once: a short host name (as Debian sets
// it) leaves its domain to the resolver.
std::string CanonicalDomain(const std::string& host) {
  static const std::string domain = [&host] {
    if (host.empty()) return std::string();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
    std::string canonical = found->ai_canonname != nullptr ? found->ai_canonname : "";
    freeaddrinfo(found);
    const size_t dot = canonical.find('.');
    if (dot == std::string::npos || dot + 1 >= canonical.size()) return std::string();
    std::string tail = canonical.substr(dot + 1);
    if (!tail.empty() && tail.back() == '.') tail.pop_back();
    return tail;
  }();
  return domain;
}

}  // namespace

std::string HostDomain() {
  // The tests' setting: the machine's DNS domain as given (empty: none).
  if (const char* setting = getenv("QIVPLAT_DNS_DOMAIN")) return std::string(setting);
  const std::string full = FullHostName();
  const size_t dot = full.find('.');
  if (dot != std::string::npos) return full.substr(dot + 1);
  return CanonicalDomain(full);
}

std::u16string ComputerNetBiosName() {
  std::string name = HostName();
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Utf8ToUtf16(name);
}

}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

BOOL WINAPI GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  return Give(ComputerNetBiosName(), buffer, size, ERROR_BUFFER_OVERFLOW) ? TRUE : FALSE;
}

BOOL WINAPI GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = QivPlat::Utf16ToUtf8(ComputerNetBiosName());
  const DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  memcpy(buffer, name.c_str(), needed);
  *size = needed - 1;
  return TRUE;
}

BOOL WINAPI GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
  std::string text;
  switch (format) {
    case ComputerNameNetBIOS:
    case ComputerNamePhysicalNetBIOS:
      return Give(ComputerNetBiosName(), buffer, size, ERROR_MORE_DATA) ? TRUE : FALSE;
    case ComputerNameDnsHostname:
    case ComputerNamePhysicalDnsHostname:
      text = HostName();
      break;
    case ComputerNameDnsDomain:
    case ComputerNamePhysicalDnsDomain:
      text = HostDomain();
      break;
    case ComputerNameDnsFullyQualified:
    case ComputerNamePhysicalDnsFullyQualified:
      text = HostName();
      if (!HostDomain().empty()) {
        // Appended in place: a temporary made by "." + name is misread at -O3 as an overlapping copy.
        text += '.';
        text += HostDomain();
      }
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  return Give(Utf8ToUtf16(text), buffer, size, ERROR_MORE_DATA) ? TRUE : FALSE;
}

BOOL WINAPI GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string wide;
  DWORD room = 0;
  GetComputerNameExW(format, nullptr, &room);
  if (GetLastError() == ERROR_INVALID_PARAMETER) return FALSE;
  wide.resize(room);
  if (!GetComputerNameExW(format, reinterpret_cast<LPWSTR>(wide.data()), &room)) return FALSE;
  wide.resize(room);
  const std::string text = QivPlat::Utf16ToUtf8(wide);
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), needed);
  *size = needed - 1;
  return TRUE;
}

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct sysinfo info;
  memset(&info, 0, sizeof info);
  if (sysinfo(&info) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  const uint64_t totalPhys = static_cast<uint64_t>(info.totalram) * unit;
  uint64_t availPhys = 0;
  if (!ReadMemInfo("MemAvailable", availPhys)) availPhys = static_cast<uint64_t>(info.freeram) * unit;
  if (availPhys > totalPhys) availPhys = totalPhys;
  const uint64_t totalSwap = static_cast<uint64_t>(info.totalswap) * unit;
  const uint64_t freeSwap = static_cast<uint64_t>(info.freeswap) * unit;
  const uint64_t mapped = MappedBytes();
  status->dwMemoryLoad = totalPhys != 0 ? static_cast<DWORD>((totalPhys - availPhys) * 100 / totalPhys) : 0;
  status->ullTotalPhys = totalPhys;
  status->ullAvailPhys = availPhys;
  status->ullTotalPageFile = totalPhys + totalSwap;
  status->ullAvailPageFile = availPhys + freeSwap;
  status->ullTotalVirtual = kUserAddressSpace;
  status->ullAvailVirtual = mapped < kUserAddressSpace ? kUserAddressSpace - mapped : 0;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (status == nullptr) return;
  MEMORYSTATUSEX ex;
  memset(&ex, 0, sizeof ex);
  ex.dwLength = sizeof ex;
  const DWORD length = status->dwLength;
  memset(status, 0, sizeof *status);
  status->dwLength = length;
  if (!GlobalMemoryStatusEx(&ex)) return;
  status->dwMemoryLoad = ex.dwMemoryLoad;
  status->dwTotalPhys = static_cast<SIZE_T>(ex.ullTotalPhys);
  status->dwAvailPhys = static_cast<SIZE_T>(ex.ullAvailPhys);
  status->dwTotalPageFile = static_cast<SIZE_T>(ex.ullTotalPageFile);
  status->dwAvailPageFile = static_cast<SIZE_T>(ex.ullAvailPageFile);
  status->dwTotalVirtual = static_cast<SIZE_T>(ex.ullTotalVirtual);
  status->dwAvailVirtual = static_cast<SIZE_T>(ex.ullAvailVirtual);
}

}  // extern "C"
