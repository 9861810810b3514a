// System facts of the base library: command line, version, processors, module names, time-zone bias,
// and the process-wide objects of the application and account code that the start-up creates.

#include "qiv/gui/base/system/system.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "plat/error.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "plat/clock.h"
#include "plat/thread.h"
#include "qiv/gui/base/memory/alloc.h"
#include "qiv/gui/base/diagnostics/lockwatch.h"
#include "qiv/gui/base/system/startorder_internal.h"
#include "qiv/gui/base/system/startup.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Version and processors

namespace {

struct VersionInfo {
  VersionInfo() {
    QivPlat::LastErrorKeeper keep;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
      memset(&info, 0, sizeof(info));
      info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
      if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) memset(&info, 0, sizeof(info));
      // The basic record has no product type: a system that cannot give the extended one is taken
      // as a workstation.
      info.wServicePackMajor = 0;
      info.wServicePackMinor = 0;
      info.wProductType = VER_NT_WORKSTATION;
    }
    // Windows 9x kept other facts in the high word of the build number.
    if (info.dwPlatformId == 1) info.dwBuildNumber &= 0xFFFFu;
  }
  OSVERSIONINFOEXA info;
};

constinit LazyStatic<VersionInfo> g_version;
std::atomic<unsigned> g_processorCount{0};
std::atomic<unsigned> g_coreCount{0};
std::atomic<unsigned> g_coresPerPackage{0};

}  // namespace

const OSVERSIONINFOEXA& GetCachedVersionInfo() {
  if (const VersionInfo* version = g_version.Get()) return version->info;
  static const OSVERSIONINFOEXA kUnknown{};
  return kUnknown;
}

unsigned System::GetProcessorCount() {
  unsigned count = g_processorCount.load(std::memory_order_relaxed);
  if (count == 0) {
    SYSTEM_INFO info;
    memset(&info, 0, sizeof(info));
    GetSystemInfo(&info);
    count = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
    g_processorCount.store(count, std::memory_order_relaxed);
  }
  return count;
}

unsigned GetCoresPerPackage() {
  unsigned cores = g_coresPerPackage.load(std::memory_order_relaxed);
  if (cores != 0) return cores;
  cores = 1;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    const unsigned maxLeaf = eax;
    char vendor[13];
    memcpy(vendor, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    vendor[12] = '\0';
    if (strcmp(vendor, "GenuineIntel") == 0 && maxLeaf >= 4) {
      __cpuid_count(4, 0, eax, ebx, ecx, edx);
      if ((eax & 0x1F) != 0) cores = ((eax >> 26) & 0x3F) + 1;
    } else if (strcmp(vendor, "AuthenticAMD") == 0 && __get_cpuid(0x80000000, &eax, &ebx, &ecx, &edx) &&
               eax >= 0x80000008) {
      __cpuid(0x80000008, eax, ebx, ecx, edx);
      cores = (ecx & 0xFF) + 1;
    }
  }
#endif
  g_coresPerPackage.store(cores, std::memory_order_relaxed);
  return cores;
}

unsigned GetProcessorCoreCount() {
  unsigned cores = g_coreCount.load(std::memory_order_relaxed);
  if (cores != 0) return cores;
  QivPlat::LastErrorKeeper keep;
  DWORD length = 0;
  if (!GetLogicalProcessorInformation(nullptr, &length) && GetLastError() == ERROR_INSUFFICIENT_BUFFER && length > 0) {
    auto* records = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION*>(malloc(length));
    if (records != nullptr) {
      if (GetLogicalProcessorInformation(records, &length)) {
        const size_t count = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
        for (size_t i = 0; i < count; ++i)
          if (records[i].Relationship == RelationProcessorCore) ++cores;
      }
      free(records);
    }
  }
  if (cores == 0) {
    cores = System::GetProcessorCount() / GetCoresPerPackage();
    if (cores == 0) cores = 1;
  }
  g_coreCount.store(cores, std::memory_order_relaxed);
  return cores;
}

namespace {

// The module's file path in UTF-16, in a buffer of 261 characters; false when it cannot be read.
bool ModuleFilePath(HINSTANCE module, WCHAR (&path)[MAX_PATH + 1], DWORD& length) {
  length = GetModuleFileNameW(module, path, MAX_PATH + 1);
  return length != 0 && length < MAX_PATH + 1;
}

// The base name as UTF-8: after the last separator, cut before the last dot unless that dot leads.
AnsiStr BaseNameOf(const WCHAR* path, DWORD length, bool keepCase) {
  DWORD base = 0;
  for (DWORD i = 0; i < length; ++i)
    if (path[i] == u'\\' || path[i] == u'/') base = i + 1;
  DWORD end = length;
  for (DWORD i = length; i > base + 1; --i) {
    if (path[i - 1] == u'.') {
      end = i - 1;
      break;
    }
  }
  AnsiStr name(path + base, end - base);
  if (!keepCase) name.ToUpper();
  return name;
}

}  // namespace

AnsiStr GetModuleName(HINSTANCE module, bool keepCase) {
  QivPlat::LastErrorKeeper keep;
  WCHAR path[MAX_PATH + 1];
  DWORD length = 0;
  if (!ModuleFilePath(module, path, length)) return AnsiStr();
  return BaseNameOf(path, length, keepCase);
}

size_t GetModuleName(HINSTANCE module, bool keepCase, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  const AnsiStr name = GetModuleName(module, keepCase);
  size_t nameLength = name.GetLen();
  if (nameLength >= size) nameLength = size - 1;
  memcpy(buffer, name.GetStr(), nameLength);
  buffer[nameLength] = '\0';
  return nameLength;
}

AnsiStr GetModulePath(HINSTANCE module) {
  WCHAR path[MAX_PATH + 1];
  DWORD length = 0;
  if (!ModuleFilePath(module, path, length)) return AnsiStr();
  return AnsiStr(path, length);
}

// ---------------------------------------------------------------------------------------------------
// Objects of the application and account code that the start-up creates

namespace {

struct AppWaitEvent {
  AppWaitEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~AppWaitEvent() {
    if (handle != nullptr) CloseHandle(handle);
  }
  HANDLE handle;
};

constinit LazyStatic<AppWaitEvent> g_appWaitEvent;
constinit LazyStatic<AccountNameCache> g_accountNameCache;

}  // namespace

HANDLE GetAppWaitEvent() {
  AppWaitEvent* event = g_appWaitEvent.Get();
  return event != nullptr ? event->handle : nullptr;
}

AccountNameCache::AccountNameCache() : entries(nullptr), lastCheck(GetTickCount()) {
  InitializeCriticalSectionAndSpinCount(&section, DefaultCriticalSectionSpinCount());
}

AccountNameCache::~AccountNameCache() {
  FreeAccountNameEntries(entries);
  entries = nullptr;
  DeleteCriticalSection(&section);
}

AccountNameCache* GetAccountNameCache() { return g_accountNameCache.Get(); }

}  // namespace QivGuiBase
