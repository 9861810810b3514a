// Facts about the process and the machine: the command line, processors and the version record.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kernel/environment.h"
#include "kernel/handle.h"
#include "kernel/process_internal.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/winmain.h"
#include "kernel/text.h"

namespace QivPlat {
namespace {

bool ReadWholeFile(const char* path, std::string& content) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    content.append(chunk, static_cast<size_t>(n));
  }
}

// ---- command line ----

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Quotes one argument so that the Windows splitting rules give it back unchanged.
void AppendQuotedArgument(std::string& line, std::string_view arg) {
  const bool plain = !arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos;
  if (plain) {
    line.append(arg);
    return;
  }
  line.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and one more escapes the quote.
      line.append(backslashes * 2 + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line.push_back(c);
  }
  // Backslashes before the closing quote are doubled so they do not escape it.
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

// The program name is split without escapes: quotes only toggle. A name holding a space is quoted; a
// quote in it cannot be written at all and is left out.
void AppendProgramName(std::string& line, std::string_view name) {
  std::string cleaned;
  for (char c : name) {
    if (c != '"') cleaned.push_back(c);
  }
  const bool quote = cleaned.empty() || cleaned.find_first_of(" \t") != std::string::npos;
  if (quote) line.push_back('"');
  line.append(cleaned);
  if (quote) line.push_back('"');
}

struct CommandLine {
  std::string narrow;
  std::u16string wide;
};

const CommandLine& TheCommandLine() {
  // Never destroyed: callers keep the pointer for the life of the process.
  static const CommandLine* line = [] {
    auto* built = new CommandLine;
    std::string raw;
    if (ReadWholeFile("/proc/self/cmdline", raw)) {
      size_t start = 0;
      bool first = true;
      while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        const std::string arg = SanitizeUtf8(std::string_view(raw).substr(start, end - start));
        if (first) {
          AppendProgramName(built->narrow, arg);
          first = false;
        } else {
          built->narrow.push_back(' ');
          AppendQuotedArgument(built->narrow, arg);
        }
        start = end + 1;
      }
    }
    built->wide = Utf8ToUtf16(built->narrow);
    return built;
  }();
  return *line;
}

std::u16string ProgramPath16() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::u16string();
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      // The Linux path as it is; the Windows form comes with the path mapping (plat/path.h).
      return Utf8ToUtf16(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::u16string> SplitCommandLine(const char16_t* line) {
  std::vector<std::u16string> args;
  const char16_t* p = line;
  // The program name: up to the first blank outside quotes; quotes toggle and backslashes are plain.
  std::u16string program;
  bool quoted = false;
  for (; *p != 0; ++p) {
    if (*p == u'"') {
      quoted = !quoted;
    } else if (IsBlank(*p) && !quoted) {
      break;
    } else {
      program.push_back(*p);
    }
  }
  args.push_back(std::move(program));
  for (;;) {
    while (IsBlank(*p)) ++p;
    if (*p == 0) break;
    std::u16string arg;
    quoted = false;
    while (*p != 0) {
      size_t backslashes = 0;
      while (*p == u'\\') {
        ++backslashes;
        ++p;
      }
      if (*p == u'"') {
        // 2n backslashes and a quote: n backslashes and the quote toggles quoting;
        // 2n+1 backslashes and a quote: n backslashes and a literal quote.
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          arg.push_back(u'"');
          ++p;
        } else if (quoted && p[1] == u'"') {
          // A doubled quote inside quotes is a literal quote.
          arg.push_back(u'"');
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      arg.append(backslashes, u'\\');
      if (*p == 0) break;
      if (IsBlank(*p) && !quoted) break;
      arg.push_back(*p);
      ++p;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// ---- processors ----

DWORD OnlineProcessors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // A processor mask holds 64 processors, as one Windows processor group does.
  return static_cast<DWORD>(std::clamp<long>(n, 1, 64));
}

void FillSystemInfo(LPSYSTEM_INFO info) {
  std::memset(info, 0, sizeof *info);
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = 8664;
#elif defined(__aarch64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = 586;
#endif
  const long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(
      static_cast<uintptr_t>(sizeof(void*) == 8 ? 0x00007FFFFFFEFFFFull : 0x7FFEFFFFull));
  info->dwNumberOfProcessors = OnlineProcessors();
  info->dwActiveProcessorMask =
      info->dwNumberOfProcessors >= 64 ? ~DWORD_PTR{0} : ((DWORD_PTR{1} << info->dwNumberOfProcessors) - 1);
  info->dwAllocationGranularity = 65536;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0) {
    unsigned family = (eax >> 8) & 0xF;
    unsigned model = (eax >> 4) & 0xF;
    const unsigned stepping = eax & 0xF;
    if (family == 0xF) family += (eax >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model += ((eax >> 16) & 0xF) << 4;
    info->wProcessorLevel = static_cast<WORD>(family);
    info->wProcessorRevision = static_cast<WORD>(((model & 0xFF) << 8) | stepping);
  }
#endif
}

// Parses a sysfs CPU list ("0-3,8,10-11").
std::vector<unsigned> ParseCpuList(std::string_view text) {
  std::vector<unsigned> cpus;
  size_t i = 0;
  auto number = [&](unsigned& value) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      if (value > 65535) return false;
      ++i;
    }
    return true;
  };
  while (i < text.size()) {
    unsigned first, last;
    if (!number(first)) break;
    last = first;
    if (i < text.size() && text[i] == '-') {
      ++i;
      if (!number(last) || last < first) break;
    }
    for (unsigned c = first; c <= last; ++c) cpus.push_back(c);
    if (i < text.size() && text[i] == ',') {
      ++i;
    } else {
      break;
    }
  }
  return cpus;
}

bool ReadNumber(const std::string& path, long& value) {
  std::string text;
  if (!ReadWholeFile(path.c_str(), text) || text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end != text.c_str();
}

struct Placement {
  long package;
  long core;
};

// Package and core of each online logical processor, in processor number order. Sysfs first, then
// /proc/cpuinfo; where neither tells, each logical processor is its own core in one package.
std::vector<Placement> ProcessorPlacement() {
  const DWORD count = OnlineProcessors();
  std::vector<Placement> placement;
  std::string online;
  std::vector<unsigned> cpus;
  if (ReadWholeFile("/sys/devices/system/cpu/online", online)) cpus = ParseCpuList(online);
  if (!cpus.empty()) {
    for (unsigned cpu : cpus) {
      if (placement.size() >= count) break;
      const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
      long package = 0, core = 0;
      if (!ReadNumber(base + "physical_package_id", package) || !ReadNumber(base + "core_id", core)) {
        placement.clear();
        break;
      }
      placement.push_back({package, core});
    }
  }
  if (placement.size() != count) {
    placement.clear();
    std::string info;
    if (ReadWholeFile("/proc/cpuinfo", info)) {
      long package = -1, core = -1;
      bool inProcessor = false;
      auto flush = [&] {
        if (inProcessor && placement.size() < count) placement.push_back({package < 0 ? 0 : package, core});
        package = core = -1;
        inProcessor = false;
      };
      size_t start = 0;
      while (start <= info.size()) {
        size_t end = info.find('\n', start);
        if (end == std::string::npos) end = info.size();
        const std::string_view line(info.data() + start, end - start);
        const size_t colon = line.find(':');
        auto key = [&](std::string_view k) {
          return colon != std::string_view::npos && line.substr(0, k.size()) == k &&
                 line.substr(k.size(), colon - k.size()).find_first_not_of(" \t") == std::string_view::npos;
        };
        const long value = colon == std::string_view::npos ? -1 : std::strtol(std::string(line.substr(colon + 1)).c_str(), nullptr, 10);
        if (key("processor")) {
          flush();
          inProcessor = true;
        } else if (key("physical id")) {
          package = value;
        } else if (key("core id")) {
          core = value;
        }
        start = end + 1;
      }
      flush();
    }
    bool known = placement.size() == count;
    for (const Placement& p : placement) known = known && p.core >= 0;
    if (!known) {
      placement.clear();
      for (DWORD i = 0; i < count; ++i) placement.push_back({0, static_cast<long>(i)});
    }
  }
  return placement;
}

std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> ProcessorRecords() {
  const std::vector<Placement> placement = ProcessorPlacement();
  std::map<std::pair<long, long>, ULONG_PTR> cores;
  std::map<long, ULONG_PTR> packages;
  for (size_t i = 0; i < placement.size(); ++i) {
    const ULONG_PTR bit = ULONG_PTR{1} << i;
    cores[{placement[i].package, placement[i].core}] |= bit;
    packages[placement[i].package] |= bit;
  }
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
  for (const auto& [key, mask] : cores) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r{};
    r.ProcessorMask = mask;
    r.Relationship = RelationProcessorCore;
    // Flags 1: the core runs more than one logical processor.
    r.ProcessorCore.Flags = (mask & (mask - 1)) != 0 ? 1 : 0;
    records.push_back(r);
  }
  for (const auto& [key, mask] : packages) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r{};
    r.ProcessorMask = mask;
    r.Relationship = RelationProcessorPackage;
    records.push_back(r);
  }
  return records;
}

// ---- version ----

struct Version {
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 22631;  // Windows 11 23H2
  BYTE productType = VER_NT_WORKSTATION;
};

// "major.minor.build", each a decimal number, optionally followed by one blank and the product type
// ("workstation", "dc" for a domain controller, "server"); anything else leaves the default.
bool ParseVersion(std::string_view text, Version& version) {
  BYTE productType = VER_NT_WORKSTATION;
  const size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    const std::string_view type = text.substr(blank + 1);
    if (type == "workstation") productType = VER_NT_WORKSTATION;
    else if (type == "dc") productType = VER_NT_DOMAIN_CONTROLLER;
    else if (type == "server") productType = VER_NT_SERVER;
    else return false;
    text = text.substr(0, blank);
  }
  DWORD parts[3];
  size_t i = 0;
  for (int n = 0; n < 3; ++n) {
    if (n > 0) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    uint64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFull) return false;
      ++i;
    }
    parts[n] = static_cast<DWORD>(value);
  }
  if (i != text.size()) return false;
  version.major = parts[0];
  version.minor = parts[1];
  version.build = parts[2];
  version.productType = productType;
  return true;
}

const Version& TheVersion() {
  static const Version* version = [] {
    auto* v = new Version;
    std::string text;
    // QIVPLAT_WINVER lets a test run the suite as another Windows version (build 22000 and up reads
    // as Windows 11), for example "10.0.20348 server".
    if (ReadEnvironment("QIVPLAT_WINVER", text)) ParseVersion(text, *v);
    return v;
  }();
  return *version;
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

LPWSTR WINAPI GetCommandLineW() { return const_cast<LPWSTR>(TheCommandLine().wide.c_str()); }

LPSTR WINAPI GetCommandLineA() { return const_cast<LPSTR>(TheCommandLine().narrow.c_str()); }

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR commandLine, int* count) {
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (commandLine == nullptr || commandLine[0] == 0) {
    // An empty command line stands for the program alone.
    args.push_back(ProgramPath16());
  } else {
    args = SplitCommandLine(commandLine);
  }
  size_t units = 0;
  for (const auto& a : args) units += a.size() + 1;
  const size_t table = (args.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<unsigned char*>(std::malloc(table + units * sizeof(WCHAR)));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + table);
  for (size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    args[i].copy(text, args[i].size());
    text[args[i].size()] = 0;
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *count = static_cast<int>(args.size());
  return argv;
}

HANDLE WINAPI LocalFree(HANDLE memory) {
  std::free(memory);
  return nullptr;
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (info != nullptr) FillSystemInfo(info);
}

void WINAPI GetNativeSystemInfo(LPSYSTEM_INFO info) {
  if (info != nullptr) FillSystemInfo(info);
}

BOOL WINAPI GetLogicalProcessorInformation(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION buffer, LPDWORD length) {
  if (length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records = ProcessorRecords();
  const DWORD needed = static_cast<DWORD>(records.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(records.begin(), records.end(), buffer);
  *length = needed;
  return TRUE;
}

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD size = info->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const Version& version = TheVersion();
  std::memset(reinterpret_cast<unsigned char*>(info) + sizeof(DWORD), 0, size - sizeof(DWORD));
  info->dwMajorVersion = version.major;
  info->dwMinorVersion = version.minor;
  info->dwBuildNumber = version.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  if (size == sizeof(OSVERSIONINFOEXA)) {
    auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(info);
    ex->wSuiteMask = 0x0100;  // single-user terminal services, as every workstation reports
    ex->wProductType = version.productType;
  }
  return TRUE;
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT exitCode) {
  if (process != QivPlat::CurrentProcessPseudoHandle()) return QivPlat::TerminateOtherProcess(process, exitCode) ? TRUE : FALSE;
  _exit(static_cast<int>(exitCode & 0xFFu));
}

}  // extern "C"

namespace QivPlat {

const char* CommandLineAfterProgram(const char* commandLine) {
  if (commandLine == nullptr) return "";
  const char* at = commandLine;
  // The program's name ends at the first blank outside quotes.
  bool quoted = false;
  for (; *at != '\0'; ++at) {
    if (*at == '"') quoted = !quoted;
    else if (!quoted && (*at == ' ' || *at == '\t')) break;
  }
  while (*at == ' ' || *at == '\t') ++at;
  return at;
}

}  // namespace QivPlat
