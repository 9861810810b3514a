// Operating-system information and actions: the version table, processors and memory, the desktop,
// session ends with their events, services, and the support report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <atomic>
#include <thread>

#include "plat/clock.h"
#include "plat/desktop.h"
#include "plat/error.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/service.h"
#include "plat/thread.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// Value-initialisation leaves the fields not set here, such as the service pack numbers and the
// suite mask, at zero. The default platform 2 is VER_PLATFORM_WIN32_NT. Product type 1 is a
// workstation, 2 a domain controller and 3 a server.
OSVERSIONINFOEXA Record(DWORD major, DWORD minor, DWORD build, BYTE productType, DWORD platform = 2) {
  OSVERSIONINFOEXA v{};
  v.dwOSVersionInfoSize = sizeof v;
  v.dwMajorVersion = major;
  v.dwMinorVersion = minor;
  v.dwBuildNumber = build;
  v.dwPlatformId = platform;
  v.wProductType = productType;
  return v;
}

TEST(VersionTable, BuildNumbersAndProductTypesGiveTheNames) {
  using namespace Internal;
  // A row with release -1 expects no release test to accept the record, and its name then carries
  // the plain version number, as 11.0.30000 does. The rows 21999 and 22000 sit on either side of
  // the boundary between Windows 10 and Windows 11.
  struct Case {
    DWORD major, minor, build;
    BYTE type;
    const char* name;
    int release;  // -1: none of the releases
  } cases[] = {
      {10, 0, 22000, 1, "Microsoft Windows 11", ReleaseWin11},
      {10, 0, 22631, 1, "Microsoft Windows 11", ReleaseWin11},
      {10, 0, 21999, 1, "Microsoft Windows 10", ReleaseWin10},
      {10, 0, 19045, 1, "Microsoft Windows 10", ReleaseWin10},
      {10, 0, 20348, 3, "Microsoft Windows Server 2022", ReleaseWin2022},
      {10, 0, 20348, 2, "Microsoft Windows Server 2022", ReleaseWin2022},  // a domain controller
      {10, 0, 17763, 3, "Microsoft Windows Server 2019", ReleaseWin2019},
      {10, 0, 14393, 3, "Microsoft Windows Server 2016", ReleaseWin2016},
      {10, 0, 26100, 3, "Microsoft Windows Server 10.0.26100", -1},
      {10, 0, 26100, 2, "Microsoft Windows 10.0.26100", -1},  // only type 3 says " Server"
      {6, 3, 9600, 1, "Microsoft Windows 8.1", ReleaseWin81},
      {6, 3, 9600, 3, "Microsoft Windows Server 2012 R2", ReleaseWin2012R2},
      {6, 2, 9200, 1, "Microsoft Windows 8", ReleaseWin8},
      {6, 2, 9200, 3, "Microsoft Windows Server 2012", ReleaseWin2012},
      {6, 1, 7601, 1, "Microsoft Windows 7", ReleaseWin7},
      {6, 1, 7601, 3, "Microsoft Windows Server 2008 R2", ReleaseWin2008R2},
      {6, 0, 6002, 1, "Microsoft Windows Vista", ReleaseWinVista},
      {6, 0, 6002, 3, "Microsoft Windows Server 2008", ReleaseWin2008},
      {5, 2, 3790, 3, "Microsoft Windows Server 2003", ReleaseWin2003},
      {5, 1, 2600, 1, "Microsoft Windows XP", ReleaseWinXP},
      {5, 0, 2195, 1, "Microsoft Windows 2000", ReleaseWin2000},
      {11, 0, 30000, 1, "Microsoft Windows 11.0.30000", -1},
  };
  for (const Case& c : cases) {
    const OSVERSIONINFOEXA v = Record(c.major, c.minor, c.build, c.type);
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(WindowsProductName(v).GetStr(), c.name);
    // Every release in the range is tried against each record, so a row fails both when its own
    // release is missed and when a second one also matches. For -1 no r is equal, and all of them
    // must answer false. The loop needs the enumerators to be consecutive, and a release outside
    // these two bounds goes unchecked.
    for (int r = ReleaseWin2000; r <= ReleaseWin2022; ++r)
      EXPECT_EQ(IsWindowsRelease(v, static_cast<WindowsRelease>(r)), r == c.release) << r;
  }
  // Every release test needs the NT platform.
  const OSVERSIONINFOEXA nine = Record(5, 1, 2600, 1, 1);
  // The numbers are those of the Windows XP row above, which is accepted with platform 2; only the
  // platform differs here, so it alone causes the refusal.
  EXPECT_FALSE(IsWindowsRelease(nine, ReleaseWinXP));
}

TEST(VersionTable, TheRunningRecordIsTheLayersWindows11Workstation) {
  // The setting replaces the version record, so the fixed numbers below hold only while it is
  // absent.
  if (getenv("QIVPLAT_WINVER") != nullptr) GTEST_SKIP() << "QIVPLAT_WINVER is set";
  EXPECT_TRUE(System::IsWin11());
  EXPECT_FALSE(System::IsWin10());
  EXPECT_TRUE(System::IsWinNT());
  EXPECT_TRUE(System::IsWorkstation());
  EXPECT_FALSE(System::IsServer());
  EXPECT_STREQ(System::GetName().GetStr(), "Microsoft Windows 11");
  // The combined number for version 10.0 is 1000, whereas the major number alone is 10.
  EXPECT_EQ(System::GetVersion(), 1000u);
  EXPECT_EQ(System::GetVersionMajor(), 10u);
  EXPECT_EQ(System::GetBuildNumber(), 22631u);
  EXPECT_EQ(System::GetServicePackMajor(), 0u);
  EXPECT_STREQ(System::GetVersionDescription().GetStr(), "");
  EXPECT_STREQ(System::GetPlatformName().GetStr(), "NT");
  EXPECT_FALSE(System::IsDebian());
}

TEST(VersionTable, AServerRecordFromTheSetting) {
  // The parent starts this same test by name in a child process that has the setting in its
  // environment. There InChild() is true, so the child passes over this block and checks the
  // record. The parent's own environment stays as it was for the other tests.
  if (!respawn::InChild()) {
    respawn::Result result =
        respawn::Run("VersionTable.AServerRecordFromTheSetting", {}, {"QIVPLAT_WINVER=10.0.20348 server"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // The exit status alone is not enough, because a run whose filter matches no test can also end
    // with 0. The count proves that the one test really ran and passed.
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    return;
  }
  EXPECT_TRUE(System::IsServer());
  EXPECT_TRUE(System::IsWin2022());
  EXPECT_FALSE(System::IsWin11());
  EXPECT_STREQ(System::GetName().GetStr(), "Microsoft Windows Server 2022");
}

TEST(Machine, ProcessorsAndMemory) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  const AnsiStr name = System::GetProcessorName();
#if defined(__x86_64__)
  EXPECT_TRUE(name.HasPrefix("AMD64(")) << name.GetStr();
#endif
  EXPECT_TRUE(name.HasSuffix(')'));
  SYSTEM_INFO sample{};
  sample.wProcessorArchitecture = 9;
  sample.wProcessorLevel = 6;
  // The revision holds the model in its high byte and the stepping in its low byte. With level 6,
  // model 158 and stepping 10 the text becomes "6/158/10".
  sample.wProcessorRevision = (158 << 8) | 10;
  EXPECT_STREQ(Internal::ProcessorName(sample).GetStr(), "AMD64(6/158/10)");
  // 0xFFFF is the system's own value for an unknown architecture and prints without a number. An
  // architecture that has no name in the table, such as 12 below, prints its number in brackets as
  // well.
  sample.wProcessorArchitecture = 0xFFFF;
  EXPECT_STREQ(Internal::ProcessorName(sample).GetStr(), "Unknown(6/158/10)");
  sample.wProcessorArchitecture = 12;
  EXPECT_STREQ(Internal::ProcessorName(sample).GetStr(), "Unknown (12)(6/158/10)");
  sample.wProcessorArchitecture = 10;
  EXPECT_STREQ(Internal::ProcessorName(sample).GetStr(), "x86 Emulation(6/158/10)");

  const unsigned logical = System::GetProcessorCount();
  EXPECT_GE(System::GetCPUCount(), 1u);
  // The counts depend on the machine, so only their bounds are checked: neither packages nor cores
  // can outnumber the logical processors.
  EXPECT_LE(System::GetCPUCount(), logical);
  EXPECT_GE(System::GetCoreCount(), 1u);
  EXPECT_LE(System::GetCoreCount(), logical);
  EXPECT_EQ(System::GetCPUFrequency(), 0u);

  const unsigned long long total = System::GetTotalMemory();
  // Memory is reported in KB: pages times page size, divided by 1024. With pages of 4096 bytes,
  // 1000 pages give 4000. Both factors are widened before the multiplication so that the byte
  // count does not overflow a narrower type.
  EXPECT_EQ(total, static_cast<unsigned long long>(sysconf(_SC_PHYS_PAGES)) *
                       static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) / 1024);
  // Free memory changes between two calls, so it is only compared with its upper limit.
  EXPECT_LE(System::GetAvailableMemory(), total);
  EXPECT_GE(System::GetTotalVirtualMemory(), total);
  EXPECT_LE(System::GetAvailableVirtualProcessMemory(), System::GetTotalVirtualProcessMemory());
  EXPECT_LE(System::GetLoadIndex(), 100u);

  char host[256] = {};
  // The last byte is kept out of the size given, so the zeroed buffer stays terminated even when
  // the name fills it.
  gethostname(host, sizeof host - 1);
  // The expected name ends before the first dot, so "node.local" gives "node". Without a dot
  // find() returns npos and substr() keeps the whole name.
  EXPECT_STREQ(System::GetHostName().GetStr(), std::string(host).substr(0, std::string(host).find('.')).c_str());
}

TEST(Desktop, TheServiceFlagAndTheDesktopState) {
  // The desktop state belongs to the whole process, so it is saved here and put back at the end.
  // The checks in between are EXPECTs, which do not leave the test early and so cannot skip the
  // restoring.
  const QivPlat::DesktopState saved = QivPlat::GetDesktopState();
  QivPlat::DesktopState state;
  state.interactive = state.visible = state.highContrast = state.snapToDefaultButton = true;
  QivPlat::SetDesktopState(state);
  EXPECT_TRUE(System::IsInteractive());
  EXPECT_TRUE(System::IsVisible());
  EXPECT_TRUE(System::IsHighContrast());
  EXPECT_TRUE(System::SnapPointerToDefaultButton());
  // The state set above still says interactive and visible; the service flag overrides both
  // answers.
  System::SetService();
  EXPECT_FALSE(System::IsInteractive());
  EXPECT_FALSE(System::IsVisible());
  // The flag is cleared before the default state is set, so the false answers that follow come
  // from the state and not from the flag.
  System::UnsetService();
  QivPlat::SetDesktopState(QivPlat::DesktopState());
  EXPECT_FALSE(System::IsInteractive());
  EXPECT_FALSE(System::IsVisible());
  EXPECT_FALSE(System::IsHighContrast());
  EXPECT_FALSE(System::SnapPointerToDefaultButton());
  QivPlat::SetDesktopState(saved);
}

// Component and message are held as strings, because the sink receives only pointers and the tests
// read the events after the call has returned.
struct SeenEvent {
  std::string component;
  DWORD id;
  std::string message;
  ReportEventCategory category;
  ReportEventType type;
  unsigned fields;
};

class Sink final : public Internal::IEventSink {
 public:
  // The field array is ignored and only its count is kept, which is enough to check that an event
  // carried no fields.
  bool ReportEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                   ReportEventType type, const Internal::EventField*, unsigned count) override {
    events.push_back(SeenEvent{component, id, message, category, type, count});
    return true;
  }
  std::vector<SeenEvent> events;
};

class SessionTest : public ::testing::Test {
 protected:
  // SetEventSink hands back the sink it replaces. TearDown installs that one again before the
  // fixture and its sink_ are destroyed, so no pointer to a dead sink stays behind.
  void SetUp() override { previous_ = Internal::SetEventSink(&sink_); }
  void TearDown() override { Internal::SetEventSink(previous_); }
  Sink sink_;

 private:
  Internal::IEventSink* previous_ = nullptr;
};

void ExpectInformational(const SeenEvent& event, DWORD id, const char* message) {
  EXPECT_EQ(event.component, "QIVGUI");
  EXPECT_EQ(event.id, id);
  EXPECT_EQ(event.message, message);
  EXPECT_EQ(event.category, ReportCategoryInternal);
  EXPECT_EQ(event.type, ReportEventInformation);
  EXPECT_EQ(event.fields, 0u);
}

TEST_F(SessionTest, ShutdownWithThePrivilegeReachesItsActionAndItsEvent) {
  // The recorded actions accumulate over the whole process and other tests add to them, so each
  // test counts from the size it found.
  const size_t before = QivPlat::RecordedSystemActions().size();
  ASSERT_TRUE(System::Shutdown(false));
  ASSERT_TRUE(System::Shutdown(true));
  const std::vector<QivPlat::SystemAction> actions = QivPlat::RecordedSystemActions();
  // This has to be an ASSERT, since the lines below index the two new entries.
  ASSERT_EQ(actions.size(), before + 2);
  // The argument of Shutdown chooses between the two: false powers down with event 403, true
  // restarts with event 402.
  EXPECT_EQ(actions[before].kind, QivPlat::SystemActionKind::Shutdown);
  EXPECT_EQ(actions[before + 1].kind, QivPlat::SystemActionKind::Reboot);
  ASSERT_EQ(sink_.events.size(), 2u);
  ExpectInformational(sink_.events[0], 403, "Shutdown requested");
  ExpectInformational(sink_.events[1], 402, "Reboot requested");
}

TEST_F(SessionTest, LogoffWritesItsEventAndIsRecorded) {
  const size_t before = QivPlat::RecordedSystemActions().size();
  ASSERT_TRUE(System::Logoff());
  const std::vector<QivPlat::SystemAction> actions = QivPlat::RecordedSystemActions();
  ASSERT_EQ(actions.size(), before + 1);
  // The list grew by exactly one, so its last entry is the one made by this call.
  EXPECT_EQ(actions.back().kind, QivPlat::SystemActionKind::Logoff);
  ASSERT_EQ(sink_.events.size(), 1u);
  ExpectInformational(sink_.events[0], 401, "Logoff requested");
}

TEST_F(SessionTest, ATokenWithoutThePrivilegeGivesFalseAndNoEvent) {
  // Removing a privilege cannot be undone for a running process. Done in the parent, it would make
  // the other shutdown test fail whenever that ran later, so the work is left to a child.
  if (!respawn::InChild()) {
    respawn::Result result = respawn::Run("SessionTest.ATokenWithoutThePrivilegeGivesFalseAndNoEvent", {}, {});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_EQ(respawn::CountOf(result.output, "[  PASSED  ] 1 test"), 1u) << result.output;
    return;
  }
  // The privilege goes from this child's token for good.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  TOKEN_PRIVILEGES change{};
  change.PrivilegeCount = 1;
  ASSERT_TRUE(LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &change.Privileges[0].Luid));
  change.Privileges[0].Attributes = SE_PRIVILEGE_REMOVED;
  ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr));
  CloseHandle(token);
  // AdjustTokenPrivileges can report success without having changed every privilege asked for, so
  // the effect is checked separately before the test relies on it.
  ASSERT_FALSE(Account::CheckPrivilege(Account::PrivilegeShutdown));

  const size_t before = QivPlat::RecordedSystemActions().size();
  EXPECT_FALSE(System::Shutdown(false));
  EXPECT_FALSE(System::Shutdown(true));
  EXPECT_EQ(QivPlat::RecordedSystemActions().size(), before);
  // A refused request must leave no trace: neither a recorded action nor an event that claims a
  // shutdown was requested.
  EXPECT_TRUE(sink_.events.empty());
}

// Registered services are shared by the whole process. Clearing them on both sides keeps a test
// from seeing leftovers and from leaving its own.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { QivPlat::UnregisterAllServices(); }
  void TearDown() override { QivPlat::UnregisterAllServices(); }
};

TEST_F(ServiceTest, StatesStartsAndStops) {
  EXPECT_EQ(System::GetServiceState("Missing"), System::ServiceUnknown);
  EXPECT_FALSE(System::StartServiceA("Missing", 0, nullptr));
  EXPECT_FALSE(System::StopService("Missing", 1000, false));

  QivPlat::ServiceDefinition running;
  running.name = "Running";
  running.state = SERVICE_RUNNING;
  QivPlat::RegisterService(running);
  EXPECT_EQ(System::GetServiceState("Running"), System::ServiceRunning);
  EXPECT_TRUE(System::StartServiceA("Running", 0, nullptr));  // already running

  QivPlat::ServiceDefinition paused;
  paused.name = "Paused";
  paused.state = SERVICE_PAUSED;
  QivPlat::RegisterService(paused);
  EXPECT_EQ(System::GetServiceState("Paused"), System::ServicePaused);

  // No state is given, and the checks below rely on the default being a stopped service.
  QivPlat::ServiceDefinition stopped;
  stopped.name = "Stopped";
  QivPlat::RegisterService(stopped);
  const size_t before = QivPlat::RecordedSystemActions().size();
  EXPECT_TRUE(System::StopService("Stopped", 1000, true));  // at once, nothing asked of it
  EXPECT_EQ(QivPlat::RecordedSystemActions().size(), before);
  // The second argument is a UTF-8 "ü", so the start is tried with text beyond ASCII too.
  const char* args[] = {"-x", "\xc3\xbc"};
  EXPECT_TRUE(System::StartServiceA("Stopped", 2, args));
  EXPECT_EQ(System::GetServiceState("Stopped"), System::ServiceRunning);
  EXPECT_TRUE(System::StopService("Stopped", 1000, false));
  EXPECT_EQ(System::GetServiceState("Stopped"), System::ServiceStopped);
}

TEST_F(ServiceTest, DependentsAreStoppedOnlyWhenAsked) {
  QivPlat::ServiceDefinition base, child;
  base.name = "Base";
  base.state = SERVICE_RUNNING;
  child.name = "Child";
  child.state = SERVICE_RUNNING;
  child.dependsOn = {"Base"};
  QivPlat::RegisterService(base);
  QivPlat::RegisterService(child);
  EXPECT_FALSE(System::StopService("Base", 1000, false));
  // The last error is read directly after the call that failed, before another call can replace
  // it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEPENDENT_SERVICES_RUNNING));
  // The refused stop must not have touched the dependent service.
  EXPECT_EQ(System::GetServiceState("Child"), System::ServiceRunning);
  EXPECT_TRUE(System::StopService("Base", 1000, true));
  EXPECT_EQ(System::GetServiceState("Child"), System::ServiceStopped);
  EXPECT_EQ(System::GetServiceState("Base"), System::ServiceStopped);
}

TEST_F(ServiceTest, AStartWithoutProgressTimesOut) {
  // Time now moves only when the test advances it, so the timeout below needs no real waiting and
  // its length can be checked exactly.
  QivPlat::ManualClock::Install();
  std::atomic<bool> done{false};
  // The driver advances the clock by 100 ms whenever someone waits on it; without it StartServiceA
  // would wait for a time that never comes. When no waiter shows up it looks at done again, so it
  // can end. Until the join the test must not return early, because destroying a joinable thread
  // terminates the process; that is why only EXPECTs are used here.
  std::thread driver([&] {
    while (!done.load())
      if (QivPlat::ManualClock::WaitForWaiters(1, 20)) QivPlat::ManualClock::AdvanceMilliseconds(100);
  });
  QivPlat::ServiceDefinition hung;
  hung.name = "Hung";
  // With -1 the service never leaves its pending state, so no query shows progress.
  hung.pendingQueries = -1;
  hung.waitHint = 2000;
  QivPlat::RegisterService(hung);
  const DWORD start = GetTickCount();
  EXPECT_FALSE(System::StartServiceA("Hung", 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // Polled every 200 ms (a tenth of the hint) until more than the hint passed without progress.
  EXPECT_EQ(GetTickCount() - start, 2200u);

  QivPlat::ServiceDefinition slow;
  slow.name = "Slow";
  slow.pendingQueries = 5;  // each query is progress
  // The clock moves by at least 100 ms for each wait, so the start as a whole takes longer than
  // its hint. It still succeeds, because the time is measured from the last progress and not from
  // the start.
  slow.waitHint = 100;
  QivPlat::RegisterService(slow);
  EXPECT_TRUE(System::StartServiceA("Slow", 0, nullptr));
  // The flag comes before the join, which would otherwise never return, and the clock is
  // uninstalled only once the driver no longer uses it.
  done = true;
  driver.join();
  QivPlat::ManualClock::Uninstall();
}

TEST(Report, HoldsTheSectionsAndOnlyTheSuitesFound) {
  const AnsiStr report = GetOSInformation();
  const std::string text(report.GetStr());
  // Searching backwards from position 0 can match only at the very start, so the result is 0
  // exactly when the report begins with the system name.
  EXPECT_EQ(text.rfind(std::string(System::GetName().GetStr()) + "\n", 0), 0u);
  EXPECT_NE(text.find("\n\nMemory:\n=======\nin use: "), std::string::npos);
  EXPECT_NE(text.find("total physical: "), std::string::npos);
  EXPECT_NE(text.find("free extended:  0 KB\n\n"), std::string::npos);
  EXPECT_NE(text.find("Browser architecture: "), std::string::npos);
  EXPECT_NE(text.find("\n\n\nInstalled Programs:\n===================\n"), std::string::npos);
  // This holds only while the current user has no such key, which is why the test deletes its keys
  // at the end.
  EXPECT_EQ(text.find("OpenOffice.org: "), std::string::npos);
  // The second line is the local time as "YYYY-MM-DD hh:mm:ss".
  const std::string stamp = text.substr(text.find('\n') + 1, 19);
  EXPECT_EQ(stamp.size(), 19u);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[10], ' ');
  EXPECT_EQ(stamp[13], ':');

  HKEY key = nullptr;
  // RegCreateKeyExW also creates the missing keys on the way, so this one call makes the suite's
  // parent key as well.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\OpenOffice.org\\4.1", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\OpenOffice.org\\Layers", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  const std::string withSuite(GetOSInformation().GetStr());
  // Each subkey name is followed by a semicolon, the last one included.
  EXPECT_NE(withSuite.find("OpenOffice.org: Key: HKEY_CURRENT_USER\\Software\\OpenOffice.org\nSubkeys: 4.1;Layers;\n"),
            std::string::npos)
      << withSuite;
  RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\OpenOffice.org");
}

}  // namespace
