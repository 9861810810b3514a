// System facts the base library needs early: the operating-system version, processor counts and
// module names (with the command line and the locale settings, which it includes).
//
// The captured run reads what the child's pipes hold at each poll while it runs; after its end the
// pipes are read out at once, at most 16 MiB more from each. A child gets only its three standard
// handles.
#pragma once

#include <cstddef>

#include "plat/process.h"
#include "plat/types.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/cmdline.h"
#include "qiv/gui/base/export.h"
#include "qiv/gui/base/system/localesetup.h"

namespace QivGuiBase {

// Filled once: the extended record first, the basic one when that fails.
QIVGUI_API const OSVERSIONINFOEXA& GetCachedVersionInfo();

// Cores from the system's processor records, else the logical processors divided by the cores per
// package.
QIVGUI_API unsigned GetProcessorCoreCount();
// Cores per processor package from the processor's identification, else 1.
QIVGUI_API unsigned GetCoresPerPackage();

// The base name of the module's file: the text after its last path separator, cut before its last
// "." unless that dot is the name's first character; a null module is the program. Upper case
// unless keepCase. Writes at most size - 1 bytes and a terminator; returns the length written (0
// when the name is unknown).
QIVGUI_API size_t GetModuleName(HINSTANCE module, bool keepCase, char* buffer, size_t size);
// The same as a text; empty when the module's file name cannot be read.
QIVGUI_API AnsiStr GetModuleName(HINSTANCE module, bool keepCase);
// The full path of the module's file (a null module is the program); empty on failure.
QIVGUI_API AnsiStr GetModulePath(HINSTANCE module);

// Operating-system facts and the few system-wide actions of the suite. Every member may be called
// from any thread.
class QIVGUI_API System {
 public:
  enum ServiceState {
    ServiceUnknown = 0,
    ServiceStopped = 1,
    ServiceStartPending = 2,
    ServiceStopPending = 3,
    ServiceRunning = 4,
    ServiceContinuePending = 5,
    ServicePausePending = 6,
    ServicePaused = 7,
  };

  // The version record (GetCachedVersionInfo).
  static unsigned GetVersionMajor();
  static unsigned GetVersionMinor();
  static unsigned GetBuildNumber();
  static unsigned GetServicePackMajor();
  static unsigned GetServicePackMinor();
  static unsigned GetVersion();  // major * 100 + minor
  static AnsiStr GetVersionDescription();  // the service-pack text
  static AnsiStr GetPlatformName();  // "NT"
  static AnsiStr GetName();  // the product name, "Microsoft Windows 11" and so on
  static bool IsWinNT();
  static bool IsWorkstation();
  static bool IsDomainController();
  static bool IsServer();
  static bool IsWin2000();
  static bool IsWinXP();
  static bool IsWin2003();
  static bool IsWinVista();
  static bool IsWin2008();
  static bool IsWin7();
  static bool IsWin2008R2();
  static bool IsWin8();
  static bool IsWin2012();
  static bool IsWin81();
  static bool IsWin2012R2();
  static bool IsWin10();
  static bool IsWin11();
  static bool IsWin2016();
  static bool IsWin2019();
  static bool IsWin2022();
  static bool IsCentOS() { return false; }
  static bool IsDebian() { return false; }
  static bool IsRHEL() { return false; }

  // The DNS host name; empty on failure.
  static AnsiStr GetHostName();
  // Logical processors.
  static unsigned GetProcessorCount();
  // Processor packages.
  static unsigned GetCPUCount();
  // Cores: the smaller of the logical processors and packages times cores per package.
  static unsigned GetCoreCount();
  // Not settled what it should report; 0.
  static unsigned GetCPUFrequency();
  // Architecture, level and revision, for example "AMD64(6/158/10)".
  static AnsiStr GetProcessorName();
  // In KiB.
  static unsigned long long GetTotalMemory();
  static unsigned long long GetAvailableMemory();
  static unsigned long long GetTotalVirtualMemory();
  static unsigned long long GetAvailableVirtualMemory();
  static unsigned long long GetTotalVirtualProcessMemory();
  static unsigned long long GetAvailableVirtualProcessMemory();
  // Memory load in percent.
  static unsigned GetLoadIndex();

  static bool IsHighContrast();
  static bool SnapPointerToDefaultButton();
  // False when the program declared itself a service; else whether the input desktop opens.
  static bool IsInteractive();
  // False when the program declared itself a service; else whether its window station is visible.
  static bool IsVisible();
  static void SetService();
  static void UnsetService();

  // Each writes its event (401 logoff, 402 reboot, 403 shutdown) and asks the system to end the
  // session. Shutdown first enables the shutdown privilege and, when that fails, returns false
  // without an event.
  static bool Logoff();
  static bool Shutdown(bool reboot);

  // Running other programs. The command is a command line whose first token names the program
  // (split as CreateProcessW splits it; no shell sees it). A start writes event 404 with the process
  // id, a failed start event 405 with the system's text. The second flag of the forms with two is not
  // consulted.
  // Starts it shown and does not wait; true when it started.
  static bool Exec(const AnsiStr& command);
  // Starts it and waits without limit for its end: true with its exit code (an exit code of 259 cannot
  // be told from a running process and counts as failure).
  static bool Exec(const AnsiStr& command, unsigned& exitCode);
  static bool Exec(const AnsiStr& command, bool show, bool unused, unsigned& exitCode);
  // Started in directory (empty: the current directory).
  static bool Exec(const AnsiStr& command, const AnsiStr& directory, bool show, bool unused, unsigned& exitCode);
  // Starts it without waiting and gives its id and, when creationTime is not null, its creation time;
  // both 0 on failure.
  static bool Exec(const AnsiStr& command, unsigned long& processId, FILETIME* creationTime);
  // Runs a console program with its standard output and error captured into output and errors (bytes
  // as they come), standard input at its end, in the folder of the program file when the first token
  // names an existing file. A non-empty environment (NAME=value texts) replaces the child's whole
  // environment. With a timeoutSeconds other than 0 the child is ended when that time has passed: false
  // with ERROR_TIMEOUT, what was captured so far kept. After the child's end everything it left in the
  // pipes is read, without waiting for programs it left running.
  static bool Exec(const AnsiStr& command, int& exitCode, AnsiStr& output, AnsiStr& errors,
                   const Store<AnsiStr, const AnsiStr&>& environment, unsigned timeoutSeconds);

  static ServiceState GetServiceState(const AnsiStr& name);
  // True when the service runs afterwards (also when it already ran); ERROR_TIMEOUT when it made no
  // progress within its wait hint.
  static bool StartServiceA(const AnsiStr& name, unsigned argc, const char** argv);
  // Stops the service, first its active dependents when stopDependents; timeout in milliseconds for
  // the whole operation (ERROR_TIMEOUT when it is exceeded).
  static bool StopService(const AnsiStr& name, unsigned timeout, bool stopDependents);
};

// A plain-text report of the system for support: product name, local time, memory, architecture
// and the installed office suites found in the registry.
QIVGUI_API AnsiStr GetOSInformation();

namespace Internal {
// The common start of the Exec forms that do not capture: the process id (-1 for an id of 0), 0 when
// the program did not start. With processHandle the caller receives the process handle to close.
QIVGUI_API unsigned long StartCommand(const AnsiStr& command, const AnsiStr* directory, bool show, HANDLE* processHandle);
// The classifications of System over a given version record.
QIVGUI_API AnsiStr WindowsProductName(const OSVERSIONINFOEXA& version);
enum WindowsRelease {
  ReleaseWin2000,
  ReleaseWinXP,
  ReleaseWin2003,
  ReleaseWinVista,
  ReleaseWin2008,
  ReleaseWin7,
  ReleaseWin2008R2,
  ReleaseWin8,
  ReleaseWin2012,
  ReleaseWin81,
  ReleaseWin2012R2,
  ReleaseWin10,
  ReleaseWin11,
  ReleaseWin2016,
  ReleaseWin2019,
  ReleaseWin2022,
};
QIVGUI_API bool IsWindowsRelease(const OSVERSIONINFOEXA& version, WindowsRelease release);
// The architecture name and the level and revision of GetProcessorName for a processor record.
QIVGUI_API AnsiStr ProcessorName(const SYSTEM_INFO& info);
}  // namespace Internal

}  // namespace QivGuiBase
