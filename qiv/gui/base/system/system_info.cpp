// Operating-system information and actions: version and product, processors, memory, desktop,
// session ends, services, and the support report.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "plat/clock.h"
#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "plat/sysinfo.h"
#include "plat/systime.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/strings/widestr.h"

namespace QivGuiBase {

namespace {

std::atomic<bool> g_service{false};

const OSVERSIONINFOEXA& V() { return GetCachedVersionInfo(); }

bool Is(const OSVERSIONINFOEXA& v, DWORD major, DWORD minor) {
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion == major && v.dwMinorVersion == minor;
}
bool Workstation(const OSVERSIONINFOEXA& v) { return v.wProductType == VER_NT_WORKSTATION; }

}  // namespace

namespace Internal {

bool IsWindowsRelease(const OSVERSIONINFOEXA& v, WindowsRelease release) {
  switch (release) {
    case ReleaseWin2000:
      return Is(v, 5, 0);
    case ReleaseWinXP:
      return Is(v, 5, 1);
    case ReleaseWin2003:
      return Is(v, 5, 2);
    case ReleaseWinVista:
      return Is(v, 6, 0) && Workstation(v);
    case ReleaseWin2008:
      return Is(v, 6, 0) && !Workstation(v);
    case ReleaseWin7:
      return Is(v, 6, 1) && Workstation(v);
    case ReleaseWin2008R2:
      return Is(v, 6, 1) && !Workstation(v);
    case ReleaseWin8:
      return Is(v, 6, 2) && Workstation(v);
    case ReleaseWin2012:
      return Is(v, 6, 2) && !Workstation(v);
    case ReleaseWin81:
      return Is(v, 6, 3) && Workstation(v);
    case ReleaseWin2012R2:
      return Is(v, 6, 3) && !Workstation(v);
    case ReleaseWin10:
      return Is(v, 10, 0) && Workstation(v) && v.dwBuildNumber <= 21999;
    case ReleaseWin11:
      return Is(v, 10, 0) && Workstation(v) && v.dwBuildNumber >= 22000;
    case ReleaseWin2016:
      return Is(v, 10, 0) && !Workstation(v) && v.dwBuildNumber == 14393;
    case ReleaseWin2019:
      return Is(v, 10, 0) && !Workstation(v) && v.dwBuildNumber == 17763;
    case ReleaseWin2022:
      return Is(v, 10, 0) && !Workstation(v) && v.dwBuildNumber == 20348;
  }
  return false;
}

AnsiStr WindowsProductName(const OSVERSIONINFOEXA& v) {
  struct Entry {
    WindowsRelease release;
    const char* name;
  };
  // First match wins.
  static const Entry kNames[] = {
      {ReleaseWin2022, "Microsoft Windows Server 2022"},  {ReleaseWin2019, "Microsoft Windows Server 2019"},
      {ReleaseWin2016, "Microsoft Windows Server 2016"},  {ReleaseWin11, "Microsoft Windows 11"},
      {ReleaseWin10, "Microsoft Windows 10"},              {ReleaseWin2012R2, "Microsoft Windows Server 2012 R2"},
      {ReleaseWin81, "Microsoft Windows 8.1"},             {ReleaseWin2012, "Microsoft Windows Server 2012"},
      {ReleaseWin8, "Microsoft Windows 8"},                {ReleaseWin2008R2, "Microsoft Windows Server 2008 R2"},
      {ReleaseWin7, "Microsoft Windows 7"},                {ReleaseWin2008, "Microsoft Windows Server 2008"},
      {ReleaseWinVista, "Microsoft Windows Vista"},        {ReleaseWin2003, "Microsoft Windows Server 2003"},
      {ReleaseWinXP, "Microsoft Windows XP"},              {ReleaseWin2000, "Microsoft Windows 2000"},
  };
  for (const Entry& entry : kNames)
    if (IsWindowsRelease(v, entry.release)) return AnsiStr(entry.name);
  char text[128];
  snprintf(text, sizeof text, "Microsoft Windows%s %u.%u.%u", v.wProductType == VER_NT_SERVER ? " Server" : "",
           static_cast<unsigned>(v.dwMajorVersion), static_cast<unsigned>(v.dwMinorVersion),
           static_cast<unsigned>(v.dwBuildNumber));
  return AnsiStr(text);
}

AnsiStr ProcessorName(const SYSTEM_INFO& info) {
  static const char* const kNames[] = {"x86", "MIPS",  "Alpha", "PPC",  "SHX",          "ARM",
                                       "IA64", "Alpha64", "MSIL", "AMD64", "x86 Emulation"};
  char text[96];
  if (info.wProcessorArchitecture < sizeof kNames / sizeof kNames[0]) {
    snprintf(text, sizeof text, "%s", kNames[info.wProcessorArchitecture]);
  } else if (info.wProcessorArchitecture == 0xFFFF) {
    snprintf(text, sizeof text, "Unknown");
  } else {
    snprintf(text, sizeof text, "Unknown (%u)", static_cast<unsigned>(info.wProcessorArchitecture));
  }
  AnsiStr name(text);
  snprintf(text, sizeof text, "(%u/%u/%u)", static_cast<unsigned>(info.wProcessorLevel),
           static_cast<unsigned>(info.wProcessorRevision >> 8), static_cast<unsigned>(info.wProcessorRevision & 0xFF));
  name += text;
  return name;
}

}  // namespace Internal

// ---------------------------------------------------------------------------------------------------
// Version and product

unsigned System::GetVersionMajor() { return V().dwMajorVersion; }
unsigned System::GetVersionMinor() { return V().dwMinorVersion; }
unsigned System::GetBuildNumber() { return V().dwBuildNumber; }
unsigned System::GetServicePackMajor() { return V().wServicePackMajor; }
unsigned System::GetServicePackMinor() { return V().wServicePackMinor; }
unsigned System::GetVersion() { return V().dwMajorVersion * 100 + V().dwMinorVersion; }
AnsiStr System::GetVersionDescription() {
  const OSVERSIONINFOEXA& v = V();
  return AnsiStr(v.szCSDVersion, static_cast<unsigned>(strnlen(v.szCSDVersion, sizeof v.szCSDVersion)));
}
AnsiStr System::GetPlatformName() { return AnsiStr("NT"); }
AnsiStr System::GetName() { return Internal::WindowsProductName(V()); }
bool System::IsWinNT() { return V().dwPlatformId == VER_PLATFORM_WIN32_NT; }
bool System::IsWorkstation() { return V().wProductType == VER_NT_WORKSTATION; }
bool System::IsDomainController() { return V().wProductType == VER_NT_DOMAIN_CONTROLLER; }
bool System::IsServer() { return V().wProductType == VER_NT_SERVER; }
bool System::IsWin2000() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2000); }
bool System::IsWinXP() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWinXP); }
bool System::IsWin2003() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2003); }
bool System::IsWinVista() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWinVista); }
bool System::IsWin2008() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2008); }
bool System::IsWin7() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin7); }
bool System::IsWin2008R2() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2008R2); }
bool System::IsWin8() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin8); }
bool System::IsWin2012() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2012); }
bool System::IsWin81() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin81); }
bool System::IsWin2012R2() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2012R2); }
bool System::IsWin10() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin10); }
bool System::IsWin11() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin11); }
bool System::IsWin2016() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2016); }
bool System::IsWin2019() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2019); }
bool System::IsWin2022() { return Internal::IsWindowsRelease(V(), Internal::ReleaseWin2022); }

// ---------------------------------------------------------------------------------------------------
// Machine

AnsiStr System::GetHostName() {
  DWORD size = 1025;
  WCHAR* buffer = new (std::nothrow) WCHAR[size];
  if (buffer == nullptr) return AnsiStr();
  BOOL ok = GetComputerNameExW(ComputerNameDnsHostname, buffer, &size);
  if (!ok && GetLastError() == ERROR_MORE_DATA) {
    delete[] buffer;
    buffer = new (std::nothrow) WCHAR[size];
    if (buffer == nullptr) return AnsiStr();
    ok = GetComputerNameExW(ComputerNameDnsHostname, buffer, &size);
  }
  AnsiStr name = ok ? AnsiStr(buffer, size) : AnsiStr();
  delete[] buffer;
  return name;
}

namespace {

// Logical processors per package from the processor's identification, else 1.
unsigned LogicalPerPackage() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx) || eax < 1) return 1;
  char vendor[13];
  memcpy(vendor, &ebx, 4);
  memcpy(vendor + 4, &edx, 4);
  memcpy(vendor + 8, &ecx, 4);
  vendor[12] = '\0';
  if (strcmp(vendor, "GenuineIntel") != 0 && strcmp(vendor, "AuthenticAMD") != 0) return 1;
  __cpuid(1, eax, ebx, ecx, edx);
  const unsigned count = (ebx >> 16) & 0xFF;
  if ((edx & (1u << 28)) != 0 && count != 0) return count;
#endif
  return 1;
}

std::atomic<unsigned> g_packageCount{0};

}  // namespace

unsigned System::GetCPUCount() {
  unsigned packages = g_packageCount.load(std::memory_order_relaxed);
  if (packages != 0) return packages;
  QivPlat::LastErrorKeeper keep;
  constexpr DWORD kRoom = 131072;
  auto* records = new (std::nothrow) SYSTEM_LOGICAL_PROCESSOR_INFORMATION[kRoom / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION)];
  DWORD length = kRoom;
  bool answered = false;
  if (records != nullptr && GetLogicalProcessorInformation(records, &length)) {
    answered = true;
    const DWORD count = length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
    unsigned cores = 0;
    for (DWORD i = 0; i < count; ++i) {
      if (records[i].Relationship == RelationProcessorPackage) ++packages;
      if (records[i].Relationship == RelationProcessorCore) ++cores;
    }
    if (packages == 0) packages = cores;
  }
  delete[] records;
  if (!answered) packages = GetProcessorCount() / LogicalPerPackage();
  // 0 is what the system said (no records); it is not kept, so the question is asked again.
  if (packages != 0) g_packageCount.store(packages, std::memory_order_relaxed);
  return packages;
}

unsigned System::GetCoreCount() {
  const unsigned logical = GetProcessorCount();
  const unsigned cores = GetCPUCount() * GetCoresPerPackage();
  return cores < logical ? cores : logical;
}

unsigned System::GetCPUFrequency() { return 0; }

AnsiStr System::GetProcessorName() {
  SYSTEM_INFO info;
  memset(&info, 0, sizeof info);
  GetSystemInfo(&info);
  return Internal::ProcessorName(info);
}

namespace {

MEMORYSTATUS ReadMemory() {
  MEMORYSTATUS status;
  memset(&status, 0, sizeof status);
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status;
}

}  // namespace

unsigned long long System::GetTotalMemory() { return ReadMemory().dwTotalPhys >> 10; }
unsigned long long System::GetAvailableMemory() { return ReadMemory().dwAvailPhys >> 10; }
unsigned long long System::GetTotalVirtualMemory() { return ReadMemory().dwTotalPageFile >> 10; }
unsigned long long System::GetAvailableVirtualMemory() { return ReadMemory().dwAvailPageFile >> 10; }
unsigned long long System::GetTotalVirtualProcessMemory() { return ReadMemory().dwTotalVirtual >> 10; }
unsigned long long System::GetAvailableVirtualProcessMemory() { return ReadMemory().dwAvailVirtual >> 10; }
unsigned System::GetLoadIndex() { return ReadMemory().dwMemoryLoad; }

// ---------------------------------------------------------------------------------------------------
// Desktop

bool System::IsHighContrast() {
  HIGHCONTRASTA contrast;
  memset(&contrast, 0, sizeof contrast);
  contrast.cbSize = sizeof contrast;
  return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
         (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

bool System::SnapPointerToDefaultButton() {
  BOOL snap = FALSE;
  return SystemParametersInfoA(SPI_GETSNAPTODEFBUTTON, 0, &snap, 0) && snap != FALSE;
}

bool System::IsInteractive() {
  if (g_service.load(std::memory_order_relaxed)) return false;
  HDESK desktop = OpenInputDesktop(0, FALSE,
                                   DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU |
                                       DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS);
  if (desktop == nullptr) return false;
  CloseDesktop(desktop);
  return true;
}

bool System::IsVisible() {
  if (g_service.load(std::memory_order_relaxed)) return false;
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags;
  memset(&flags, 0, sizeof flags);
  DWORD needed = 0;
  if (!GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void System::SetService() { g_service.store(true, std::memory_order_relaxed); }
void System::UnsetService() { g_service.store(false, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------------------------------
// Session ends

namespace {

// Informational events of the internal category; the event path chooses the source (the process's
// event source, else the program's name).
void ReportSessionEvent(DWORD id, const char* message) {
  Internal::RaiseEvent("QIVGUI", id, message, ReportCategoryInternal, ReportEventInformation);
}

}  // namespace

bool System::Logoff() {
  ReportSessionEvent(401, "Logoff requested");
  return ExitWindowsEx(EWX_LOGOFF, 0) != FALSE;
}

bool System::Shutdown(bool reboot) {
  if (!Account::EnablePrivilege(Account::PrivilegeShutdown, true)) return false;
  if (reboot) ReportSessionEvent(402, "Reboot requested");
  else ReportSessionEvent(403, "Shutdown requested");
  return ExitWindowsEx(reboot ? EWX_REBOOT : EWX_SHUTDOWN, 0) != FALSE;
}

// ---------------------------------------------------------------------------------------------------
// Services

namespace {

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) {
      QivPlat::LastErrorKeeper keep;
      CloseServiceHandle(handle_);
    }
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  SC_HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// A tenth of the wait hint, at least 100 and at most 1000 ms.
DWORD PollPause(DWORD waitHint) {
  DWORD pause = waitHint / 10;
  if (pause < 100) pause = 100;
  if (pause > 1000) pause = 1000;
  return pause;
}

// Waits while the service reports stop-pending; false with ERROR_TIMEOUT when the time since start
// exceeds timeout, false when a query fails.
bool WaitWhileStopPending(SC_HANDLE service, SERVICE_STATUS& status, DWORD start, unsigned timeout) {
  while (status.dwCurrentState == SERVICE_STOP_PENDING) {
    Sleep(PollPause(status.dwWaitHint));
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == SERVICE_STOP_PENDING && GetTickCount() - start > timeout) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  return true;
}

bool StopDependents(SC_HANDLE manager, SC_HANDLE service, DWORD start, unsigned timeout) {
  DWORD needed = 0;
  DWORD returned = 0;
  if (EnumDependentServicesA(service, SERVICE_ACTIVE, nullptr, 0, &needed, &returned)) return true;
  if (GetLastError() != ERROR_MORE_DATA) return false;
  auto* list = static_cast<LPENUM_SERVICE_STATUSA>(operator new(needed, std::nothrow));
  if (list == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  bool ok = EnumDependentServicesA(service, SERVICE_ACTIVE, list, needed, &needed, &returned) != FALSE;
  for (DWORD i = 0; ok && i < returned; ++i) {
    ServiceHandle dependent(OpenServiceA(manager, list[i].lpServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
    SERVICE_STATUS status;
    memset(&status, 0, sizeof status);
    ok = dependent && ControlService(dependent.Get(), SERVICE_CONTROL_STOP, &status) &&
         WaitWhileStopPending(dependent.Get(), status, start, timeout) && status.dwCurrentState == SERVICE_STOPPED;
  }
  operator delete(list);
  return ok;
}

}  // namespace

System::ServiceState System::GetServiceState(const AnsiStr& name) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return ServiceUnknown;
  ServiceHandle service(OpenServiceA(manager.Get(), name, SERVICE_QUERY_STATUS));
  if (!service) return ServiceUnknown;
  SERVICE_STATUS status;
  memset(&status, 0, sizeof status);
  if (!QueryServiceStatus(service.Get(), &status)) return ServiceUnknown;
  switch (status.dwCurrentState) {
    case SERVICE_STOPPED:
      return ServiceStopped;
    case SERVICE_START_PENDING:
      return ServiceStartPending;
    case SERVICE_STOP_PENDING:
      return ServiceStopPending;
    case SERVICE_RUNNING:
      return ServiceRunning;
    case SERVICE_CONTINUE_PENDING:
      return ServiceContinuePending;
    case SERVICE_PAUSE_PENDING:
      return ServicePausePending;
    case SERVICE_PAUSED:
      return ServicePaused;
    default:
      return ServiceUnknown;
  }
}

bool System::StartServiceA(const AnsiStr& name, unsigned argc, const char** argv) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ServiceHandle service(OpenServiceA(manager.Get(), name, SERVICE_ALL_ACCESS));
  if (!service) return false;
  auto* texts = new (std::nothrow) WideStr[argc > 0 ? argc : 1];
  auto* pointers = new (std::nothrow) LPCWSTR[argc > 0 ? argc : 1];
  if (texts == nullptr || pointers == nullptr) {
    delete[] texts;
    delete[] pointers;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  for (unsigned i = 0; i < argc; ++i) {
    texts[i] = WideStr(argv != nullptr && argv[i] != nullptr ? argv[i] : "");
    pointers[i] = texts[i].GetStr();
  }
  const BOOL started = StartServiceW(service.Get(), argc, argc > 0 ? pointers : nullptr);
  delete[] texts;
  delete[] pointers;
  if (!started) return GetLastError() == static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING);
  SERVICE_STATUS status;
  memset(&status, 0, sizeof status);
  if (!QueryServiceStatus(service.Get(), &status)) return false;
  DWORD since = GetTickCount();
  DWORD checkPoint = status.dwCheckPoint;
  while (status.dwCurrentState == SERVICE_START_PENDING) {
    if (status.dwCheckPoint > checkPoint) {
      checkPoint = status.dwCheckPoint;
      since = GetTickCount();
    } else if (GetTickCount() - since > status.dwWaitHint) {
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
    Sleep(PollPause(status.dwWaitHint));
    if (!QueryServiceStatus(service.Get(), &status)) return false;
  }
  return status.dwCurrentState == SERVICE_RUNNING;
}

bool System::StopService(const AnsiStr& name, unsigned timeout, bool stopDependents) {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return false;
  ServiceHandle service(
      OpenServiceA(manager.Get(), name, SERVICE_STOP | SERVICE_ENUMERATE_DEPENDENTS | SERVICE_QUERY_STATUS));
  if (!service) return false;
  SERVICE_STATUS status;
  memset(&status, 0, sizeof status);
  if (!QueryServiceStatus(service.Get(), &status)) return false;
  const DWORD start = GetTickCount();
  if (status.dwCurrentState == SERVICE_STOPPED) return true;
  if (status.dwCurrentState != SERVICE_STOP_PENDING) {
    if (stopDependents && !StopDependents(manager.Get(), service.Get(), start, timeout)) return false;
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) return false;
  }
  if (!WaitWhileStopPending(service.Get(), status, start, timeout)) return false;
  return status.dwCurrentState == SERVICE_STOPPED;
}

// ---------------------------------------------------------------------------------------------------
// The support report

namespace {

void Append(AnsiStr& text, const char* format, unsigned long long value) {
  char line[128];
  snprintf(line, sizeof line, format, value);
  text += line;
}

void AppendInstalled(AnsiStr& text, HKEY root, const char16_t* subKey, const char* label, const char* keyLine) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  text += label;
  text += keyLine;
  DWORD count = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr) == ERROR_SUCCESS) {
    for (DWORD i = 0; i < count; ++i) {
      WCHAR name[256];
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) continue;
      text += AnsiStr(name, length);
      text += ";";
    }
  }
  text += "\n";
  RegCloseKey(key);
}

}  // namespace

AnsiStr GetOSInformation() {
  AnsiStr text(System::GetName());
  text += "\n";

  SYSTEMTIME now;
  GetLocalTime(&now);
  AnsiStr stamp = DateTime2ISOStr(now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond, nullptr,
                                  nullptr);
  stamp.Replace('T', ' ');
  text += stamp;
  text += "\n\n";

  text += "Memory:\n=======\n";
  MEMORYSTATUS memory;
  memset(&memory, 0, sizeof memory);
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  char line[128];
  snprintf(line, sizeof line, "in use: %i%%\n", static_cast<int>(memory.dwMemoryLoad));
  text += line;
  Append(text, "total physical: %llu KB\n", memory.dwTotalPhys >> 10);
  Append(text, "free physical:  %llu KB\n", memory.dwAvailPhys >> 10);
  Append(text, "total virtual:  %llu KB\n", memory.dwTotalVirtual >> 10);
  Append(text, "free virtual:   %llu KB\n", memory.dwAvailVirtual >> 10);
  Append(text, "total paging:   %llu KB\n", memory.dwTotalPageFile >> 10);
  Append(text, "free paging:    %llu KB\n", memory.dwAvailPageFile >> 10);
  MEMORYSTATUSEX extended;
  memset(&extended, 0, sizeof extended);
  extended.dwLength = sizeof extended;
  GlobalMemoryStatusEx(&extended);
  Append(text, "free extended:  %llu KB\n\n", extended.ullAvailExtendedVirtual >> 10);

  SYSTEM_INFO info;
  memset(&info, 0, sizeof info);
  GetSystemInfo(&info);
  text += "Browser architecture: ";
  text += info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64   ? "64bit"
          : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "32bit"
                                                                         : "unknown";
  text += "\n\n";

  text += "\nInstalled Programs:\n===================\n";
  AppendInstalled(text, HKEY_CURRENT_USER, u"Software\\OpenOffice.org", "OpenOffice.org: ",
                  "Key: HKEY_CURRENT_USER\\Software\\OpenOffice.org\nSubkeys: ");
  AppendInstalled(text, HKEY_LOCAL_MACHINE, u"SOFTWARE\\OpenOffice.org", "OpenOffice.org: ",
                  "Key: HKEY_LOCAL_MACHINE\\SOFTWARE\\OpenOffice.org\nSubkeys: ");
  AppendInstalled(text, HKEY_CURRENT_USER, u"Software\\Microsoft\\Office", "Microsoft Office: ",
                  "Key: HKEY_CURRENT_USER\\Software\\Microsoft\\Office\nSubkeys: ");
  AppendInstalled(text, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Office", "Microsoft Office: ",
                  "Key: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\nSubkeys: ");
  return text;
}

}  // namespace QivGuiBase
