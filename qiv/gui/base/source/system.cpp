// System facts of the base library: command line, version, processors, module names, time-zone bias,
// and the process-wide objects of the application and account code that the start-up creates.

#include "qiv/gui/base/include/system.h"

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
#include "qiv/gui/base/include/alloc.h"
#include "qiv/gui/base/include/lockwatch.h"
#include "qiv/gui/base/include/private/startorder.h"
#include "qiv/gui/base/include/startup.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// Command line

namespace {

// UTF-8 bytes of a UTF-16 text; an unpaired surrogate becomes U+FFFD. Writes the terminator when
// out is not null; returns the byte count without it.
size_t Utf16ToUtf8(const WCHAR* text, char* out) {
  size_t written = 0;
  // Counts each byte even when nothing is written, so the measuring pass and the writing pass of
  // CmdLine's constructor arrive at the same length.
  auto put = [&](unsigned byte) {
    if (out != nullptr) out[written] = static_cast<char>(byte);
    ++written;
  };
  for (const WCHAR* at = text; *at != 0; ++at) {
    uint32_t code = *at;
    // Looking at at[1] stays inside the text: the current unit is not the terminator, so the next
    // one is at worst the terminator, which is no low surrogate.
    if (code >= 0xD800 && code <= 0xDBFF && at[1] >= 0xDC00 && at[1] <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      // The extra step of at skips the second half of the pair.
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(at[1]) - 0xDC00);
      ++at;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    if (code < 0x80) {
      put(code);
    } else if (code < 0x800) {
      put(0xC0 | (code >> 6));
      put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
      put(0xE0 | (code >> 12));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    } else {
      put(0xF0 | (code >> 18));
      put(0x80 | ((code >> 12) & 0x3F));
      put(0x80 | ((code >> 6) & 0x3F));
      put(0x80 | (code & 0x3F));
    }
  }
  if (out != nullptr) out[written] = '\0';
  return written;
}

constinit LazyStatic<CmdLine> g_cmdLine;

}  // namespace

// Converts the wide arguments to UTF-8 in two passes, one to measure and one to write. count_ is
// set only once every string is in place, so after a failure Arg and FindOption never index a
// table that was not built.
CmdLine::CmdLine() {
  QivPlat::LastErrorKeeper keep;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count <= 0) {
    if (wide != nullptr) LocalFree(wide);
    return;
  }
  // One block holds the pointer table followed by all the texts. With 8-byte pointers, the
  // arguments "app" and "-v" need 16 + 4 + 3 = 23 bytes.
  size_t bytes = sizeof(char*) * static_cast<size_t>(count);
  for (int i = 0; i < count; ++i) bytes += Utf16ToUtf8(wide[i], nullptr) + 1;
  args_ = static_cast<char**>(malloc(bytes));
  if (args_ != nullptr) {
    char* text = reinterpret_cast<char*>(args_ + count);
    for (int i = 0; i < count; ++i) {
      args_[i] = text;
      text += Utf16ToUtf8(wide[i], text) + 1;
    }
    count_ = count;
  }
  // CommandLineToArgvW returns the array and its strings as a single allocation, so one LocalFree
  // releases both.
  LocalFree(wide);
}

// The strings live in the same block as the table, so pointers handed out by Arg or FindOption die
// with this object.
CmdLine::~CmdLine() { free(args_); }

const char* CmdLine::Arg(int index) const { return index >= 0 && index < count_ ? args_[index] : nullptr; }

// Finds the first argument after the program name that starts with '-' or '/' followed by name.
// The comparison is case-sensitive and covers only the length of name, so looking for "log" also
// matches "-logfile", with the value "file". The value points into this object or at a static
// empty string; the caller must not free it, and value itself must not be null.
bool CmdLine::FindOption(const char* name, const char** value) const {
  static const char kEmpty[] = "";
  *value = kEmpty;
  if (name == nullptr || name[0] == '\0') return false;
  const size_t nameLength = strlen(name);
  for (int i = 1; i < count_; ++i) {
    const char* arg = args_[i];
    if ((arg[0] != '-' && arg[0] != '/') || strncmp(arg + 1, name, nameLength) != 0) continue;
    const char* rest = arg + 1 + nameLength;
    // For the name "port", the forms "-port:80", "-port=80", "-port80" and "-port 80" all give
    // "80". "-port=" gives an empty value without looking at the next argument. A following
    // argument that starts with '-' is not taken as the value, but one that starts with '/' is, so
    // a path can be.
    if (*rest == ':' || *rest == '=') {
      *value = rest + 1;
    } else if (*rest != '\0') {
      *value = rest;
    } else if (i + 1 < count_ && args_[i + 1][0] != '-') {
      *value = args_[i + 1];
    }
    return true;
  }
  return false;
}

const CmdLine& GetCmdLine() {
  if (const CmdLine* line = g_cmdLine.Get()) return *line;
  // Without memory for the parsed line, or at process end: parsed once more, kept to the end.
  static const CmdLine lastResort;
  return lastResort;
}

// ---------------------------------------------------------------------------------------------------
// Version and processors

namespace {

// Asks for the extended version record first and, if that is refused, for the shorter one, which
// the size field selects. After the second attempt the extended fields stay zero; if both fail,
// the whole record is zero, including its size.
struct VersionInfo {
  VersionInfo() {
    QivPlat::LastErrorKeeper keep;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
      memset(&info, 0, sizeof(info));
      info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
      if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) memset(&info, 0, sizeof(info));
    }
  }
  OSVERSIONINFOEXA info;
};

constinit LazyStatic<VersionInfo> g_version;
// In these three caches 0 means not yet determined, so a computed count must be at least 1.
// Threads that race on the first call merely repeat the work.
std::atomic<unsigned> g_processorCount{0};
std::atomic<unsigned> g_coreCount{0};
std::atomic<unsigned> g_coresPerPackage{0};

}  // namespace

const OSVERSIONINFOEXA& GetCachedVersionInfo() {
  if (const VersionInfo* version = g_version.Get()) return version->info;
  static const OSVERSIONINFOEXA kUnknown{};
  return kUnknown;
}

// The result is never 0, even if the system reports none.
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

// Asks the processor itself through CPUID. Other architectures, other vendors and processors
// without the needed leaf get 1, so the result can be used as a divisor.
unsigned GetCoresPerPackage() {
  unsigned cores = g_coresPerPackage.load(std::memory_order_relaxed);
  if (cores != 0) return cores;
  cores = 1;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0, &eax, &ebx, &ecx, &edx)) {
    const unsigned maxLeaf = eax;
    char vendor[13];
    // The vendor name is spread over EBX, EDX and ECX in that order, not in register order:
    // "Genu", "ineI", "ntel".
    memcpy(vendor, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    vendor[12] = '\0';
    if (strcmp(vendor, "GenuineIntel") == 0 && maxLeaf >= 4) {
      __cpuid_count(4, 0, eax, ebx, ecx, edx);
      // The low five bits are the cache type, and 0 means that the leaf describes no cache. The
      // core field holds the count less one, so 7 stands for 8.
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
  // The first call is meant to fail: with no buffer it only reports the size needed. Any other
  // outcome skips to the fallback below.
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
    // The integer division gives 0 when there are fewer processors than cores per package, as in 2
    // / 4. Storing 0 would also make each later call start over.
    if (cores == 0) cores = 1;
  }
  g_coreCount.store(cores, std::memory_order_relaxed);
  return cores;
}

// Writes the module's file name without directory and last extension, in ASCII capitals unless
// keepCase is set: "/opt/tool.main.so" gives "TOOL.MAIN". A name too long for the buffer is cut to
// size - 1 characters, and the length actually written is returned. Failure gives 0 and, if there
// is a buffer, an empty string.
size_t GetModuleName(HINSTANCE module, bool keepCase, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  QivPlat::LastErrorKeeper keep;
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(module, path, sizeof(path));
  // A length that fills the buffer means the path was cut, and its end, where the name stands,
  // would be missing.
  if (length == 0 || length >= sizeof(path)) return 0;
  const char* base = path;
  for (const char* at = path; *at != '\0'; ++at)
    if (*at == '\\' || *at == '/') base = at + 1;
  // The search starts at the base name, so a dot in a directory name is not taken for an
  // extension.
  const char* dot = strrchr(base, '.');
  size_t nameLength = dot != nullptr ? static_cast<size_t>(dot - base) : strlen(base);
  if (nameLength >= size) nameLength = size - 1;
  for (size_t i = 0; i < nameLength; ++i) {
    char c = base[i];
    if (!keepCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    buffer[i] = c;
  }
  buffer[nameLength] = '\0';
  return nameLength;
}

// ---------------------------------------------------------------------------------------------------
// Time-zone bias of a thread

namespace {

struct TimeZoneRecord {
  TimeZoneRecord() : threadId(GetCurrentThreadId()), set(false), bias(0) {}  // the fallback record
  static TimeZoneRecord* CreateRecord(DWORD threadId) {
    void* memory = AllocParticle(sizeof(TimeZoneRecord));
    if (memory == nullptr) return nullptr;
    auto* record = new (memory) TimeZoneRecord();
    record->threadId = threadId;
    return record;
  }
  static void ReleaseRecord(TimeZoneRecord* record) {
    record->~TimeZoneRecord();
    FreeParticle(sizeof(TimeZoneRecord), record);
  }

  uint32_t threadId;
  bool set;
  int bias;
};

void ReleaseTimeZoneRecordOfThread();
// constinit makes the slot's construction happen at compile time, so it does not depend on the
// order in which source files are initialised.
constinit ThreadSlot<TimeZoneRecord> g_timeZoneSlot(&ReleaseTimeZoneRecordOfThread, -1000);
void ReleaseTimeZoneRecordOfThread() { g_timeZoneSlot.ReleaseThreadRecord(); }

int SystemTimeZoneBias() {
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return 0;
  return -static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace

void BuildTimeZoneSlot() { g_timeZoneSlot.Build(); }

// Without an override the system's offset is worked out anew on each call, so a daylight-saving
// change shows up in the result.
int Setup::GetTimeZoneBias() {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  if (record != nullptr && record->set) return record->bias;
  return SystemTimeZoneBias();
}

bool Setup::SetTimeZoneBias(int bias) {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  if (record == nullptr) return false;
  record->bias = bias;
  // From here on GetTimeZoneBias returns the stored value, even 0; nothing here resets the flag.
  record->set = true;
  return true;
}

bool Setup::IsTimeZoneBiasSet() {
  TimeZoneRecord* record = g_timeZoneSlot.Get();
  return record != nullptr && record->set;
}

// ---------------------------------------------------------------------------------------------------
// Objects of the application and account code that the start-up creates

namespace {

// Owns an unnamed manual-reset event that starts unsignalled: once set, it releases all waiters
// until someone resets it. The handle is null if creation failed.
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

// Null can mean either that the object is not available or that the event could not be created.
// The handle still belongs to the object, so callers must not close it.
HANDLE GetAppWaitEvent() {
  AppWaitEvent* event = g_appWaitEvent.Get();
  return event != nullptr ? event->handle : nullptr;
}

// The cache starts with no entries, and lastCheck begins at the current tick count instead of 0.
AccountNameCache::AccountNameCache() : entries(nullptr), lastCheck(GetTickCount()) {
  InitializeCriticalSectionAndSpinCount(&section, DefaultCriticalSectionSpinCount());
}

AccountNameCache::~AccountNameCache() { DeleteCriticalSection(&section); }

// Passes on the result of Get unchecked, so callers must be ready for null, as the other users of
// a LazyStatic here are.
AccountNameCache* GetAccountNameCache() { return g_accountNameCache.Get(); }

}  // namespace QivGuiBase
