// The update service: its control and wait loop run in the test process on the manual clock (a step
// that counts stands for the update step), and the program itself under qivsc, the host's service
// manager, with the real update step.
#include "clients/online/update/service/updateservice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/kro/base/utility/policy.h"
#include "clients/online/update/step/updatestep.h"
#include "clients/scope/kt/scope.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/registry.h"
#include "plat/service.h"
#include "plat/sync.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/peerprocess.h"

namespace {

namespace fs = std::filesystem;
using QivGuiBase::AnsiStr;

// The machine-wide push event's directory, the test program's own (root's and 0755, as it must be).
std::string& MachineRuntime() {
  static std::string dir;
  return dir;
}
const bool g_machineRuntime = [] {
  char pattern[] = "/tmp/updateservice_machine.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return false;
  chmod(pattern, 0755);
  MachineRuntime() = pattern;
  setenv("QIVPLAT_MACHINE_RUNTIME", pattern, 1);
  std::atexit([] { fs::remove_all(MachineRuntime()); });
  return true;
}();

std::atomic<int> g_steps{0};
std::atomic<int> g_pushWakes{0};
std::atomic<int> g_timeouts{0};

void CountingStep() { ++g_steps; }
void ObserveWait(DWORD woke) {
  if (woke == WAIT_OBJECT_0 + 4) ++g_pushWakes;
  if (woke == WAIT_TIMEOUT) ++g_timeouts;
}

// Polls until the condition holds; the test's own time limit ends a hang.
template <class Condition>
void AwaitTrue(Condition condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DWORD LastState() {
  const std::vector<SERVICE_STATUS> reports = QivPlat::ServiceStatusReports();
  return reports.empty() ? 0 : reports.back().dwCurrentState;
}

void AwaitState(DWORD state) {
  AwaitTrue([&] { return LastState() == state; });
}

// The event log of the service's source, as text.
std::string EventLog() {
  return QivTest::ReadHostFile(std::string(getenv("QIVPLAT_HOME")) + "/eventlog/" +
                               static_cast<const char*>(ZorelUpdate::DisplayName()) + ".jsonl");
}

class InProcessService : public ::testing::Test {
 protected:
  void SetUp() override {
    g_steps = 0;
    g_pushWakes = 0;
    g_timeouts = 0;
    ZorelUpdate::SetServiceStep(CountingStep);
    ZorelUpdate::SetWaitObserver(ObserveWait);
    QivGuiBase::SetEventSource(ZorelUpdate::DisplayName());
    QivPlat::ManualClock::Install();
  }
  void TearDown() override {
    if (service_.joinable()) {
      QivPlat::SendServiceControl(SERVICE_CONTROL_STOP);
      service_.join();
    }
    QivPlat::ManualClock::Uninstall();
    QivPlat::ForgetServiceHandler();
    ZorelUpdate::SetServiceStep(nullptr);
    ZorelUpdate::SetWaitObserver(nullptr);
  }
  void Start() {
    service_ = std::thread([] { ZorelUpdate::ServiceMain(0, nullptr); });
  }
  static HANDLE PushEvent() {
    const QivGuiBase::WideStr name{AnsiStr(scope_update_pushcondition)};
    return OpenEventW(EVENT_MODIFY_STATE, FALSE, name.GetStr());
  }
  std::thread service_;
};

TEST_F(InProcessService, StartsWithOneStepThenRunsOnPushesAndTimeOutsUnlessPaused) {
  Start();
  AwaitState(SERVICE_RUNNING);
  EXPECT_EQ(g_steps, 1);
  const std::vector<SERVICE_STATUS> start = QivPlat::ServiceStatusReports();
  ASSERT_GE(start.size(), 3u);
  EXPECT_EQ(start[0].dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(start[1].dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(start[1].dwWaitHint, 100u);
  EXPECT_EQ(start[2].dwCheckPoint, start[1].dwCheckPoint + 1);
  EXPECT_EQ(start[2].dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE);

  HANDLE push = PushEvent();
  ASSERT_NE(push, nullptr);
  // Root's push event is the machine-wide FIFO that any user may signal.
  if (geteuid() == 0) {
    const std::string name = std::string(scope_update_pushcondition).substr(7);
    struct stat facts {};
    ASSERT_EQ(lstat((MachineRuntime() + "/" + name).c_str(), &facts), 0);
    EXPECT_TRUE(S_ISFIFO(facts.st_mode));
    EXPECT_EQ(facts.st_mode & 07777, 0622u);
  }
  ASSERT_TRUE(SetEvent(push));
  AwaitTrue([] { return g_steps == 2; });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  QivPlat::ManualClock::AdvanceMilliseconds(ZorelUpdate::kStepIntervalMs);
  AwaitTrue([] { return g_steps == 3; });

  EXPECT_EQ(QivPlat::SendServiceControl(SERVICE_CONTROL_PAUSE), 0u);
  AwaitState(SERVICE_PAUSED);
  ASSERT_TRUE(SetEvent(push));
  AwaitTrue([] { return g_pushWakes == 2; });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  const int timeouts = g_timeouts;
  QivPlat::ManualClock::AdvanceMilliseconds(ZorelUpdate::kStepIntervalMs);
  AwaitTrue([&] { return g_timeouts == timeouts + 1; });
  EXPECT_EQ(g_steps, 3);  // neither the push nor the time-out ran a step

  EXPECT_EQ(QivPlat::SendServiceControl(SERVICE_CONTROL_CONTINUE), 0u);
  AwaitState(SERVICE_RUNNING);
  ASSERT_TRUE(SetEvent(push));
  AwaitTrue([] { return g_steps == 4; });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  QivPlat::ManualClock::AdvanceMilliseconds(ZorelUpdate::kStepIntervalMs);
  AwaitTrue([] { return g_steps == 5; });

  EXPECT_EQ(QivPlat::SendServiceControl(SERVICE_CONTROL_STOP), 0u);
  service_.join();
  EXPECT_EQ(LastState(), SERVICE_STOPPED);
  CloseHandle(push);
  const std::string log = EventLog();
  for (const char* state : {"started.", "is pausing.", "is continuing.", "stopped."}) {
    EXPECT_NE(log.find(std::string(ZorelUpdate::DisplayNameWithVersion()) + " " + state), std::string::npos) << state;
  }
}

TEST_F(InProcessService, TheHandlerAnswersEachControlCode) {
  EXPECT_EQ(ZorelUpdate::ServiceControlHandler(SERVICE_CONTROL_STOP, 0, nullptr, nullptr), 10u);
  Start();
  AwaitState(SERVICE_RUNNING);
  struct Case {
    DWORD control;
    DWORD result;
  };
  for (const Case& c : {Case{SERVICE_CONTROL_INTERROGATE, 0}, Case{127, 0}, Case{128, 120}, Case{200, 120},
                        Case{255, 120}, Case{256, 0}, Case{5, 0}}) {
    EXPECT_EQ(QivPlat::SendServiceControl(c.control), c.result) << c.control;
  }
  EXPECT_EQ(LastState(), SERVICE_RUNNING);
}

TEST_F(InProcessService, ASecondInstanceFindsThePushEventAndEndsAtOnce) {
  const QivGuiBase::WideStr name{AnsiStr(scope_update_pushcondition)};
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, name.GetStr());
  ASSERT_NE(first, nullptr);
  ZorelUpdate::ServiceMain(0, nullptr);
  CloseHandle(first);
  EXPECT_EQ(g_steps, 0);
  EXPECT_NE(EventLog().find("Function [CreateMSIPushEvent] failed with code [000000B7]"), std::string::npos);
  EXPECT_EQ(LastState(), SERVICE_STOPPED);
}

TEST(ServiceNames, LongTextsAreCutAndJoinedTextsFallBackToTheirFirstPart) {
  const AnsiStr long300(std::string(300, 'n').c_str());
  EXPECT_EQ(ZorelUpdate::JoinNames(AnsiStr("Quendrix"), AnsiStr(" Client")).GetLen(), 15u);
  EXPECT_EQ(ZorelUpdate::JoinNames(long300, AnsiStr(" x")).GetLen(), 255u);
  const AnsiStr first(std::string(250, 'f').c_str());
  EXPECT_STREQ(ZorelUpdate::JoinNames(first, AnsiStr("12345")), first);  // would reach 255
  EXPECT_EQ(ZorelUpdate::JoinNames(first, AnsiStr("1234")).GetLen(), 254u);
  EXPECT_STREQ(ZorelUpdate::DisplayName(), (std::string(scope_dispname_full) + " Client Update Service").c_str());
}

// The program in a process of its own; its exit code and standard output.
int RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr) {
  int commands = -1;
  FILE* lines = nullptr;
  const pid_t child = plattest::SpawnOnPipes(UPDATE_PROGRAM, arguments, environ, commands, lines);
  if (child < 0) return -1;
  close(commands);
  std::string text;
  for (int c; (c = std::fgetc(lines)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(lines);
  int status = 0;
  waitpid(child, &status, 0);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Narrow(const std::string& utf16) {
  std::string out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) out.push_back(utf16[i]);
  return out;
}

TEST(ServiceProgram, InstallRegistersOnceAndAConsoleStartFails) {
  std::string output;
  ASSERT_EQ(RunProgram({"InStAlL"}, &output), 0);
  EXPECT_EQ(Narrow(output), "\r\nInstalling [" + std::string(ZorelUpdate::DisplayNameWithVersion()) + "].\r\n");
  const QivGuiBase::Registry service(AnsiStr("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\QuendrixZorelUS23"));
  EXPECT_STREQ(service.Read(AnsiStr(""), AnsiStr("DisplayName"), AnsiStr("")), ZorelUpdate::DisplayName());
  const std::string image = static_cast<const char*>(service.Read(AnsiStr(""), AnsiStr("ImagePath"), AnsiStr("")));
  EXPECT_EQ(image.front(), '"');
  EXPECT_NE(image.find("QuendrixZorelUS23.exe\""), std::string::npos) << image;
  DWORD start = 0, size = sizeof(start);
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\QuendrixZorelUS23", u"Start",
                         RRF_RT_REG_DWORD, nullptr, &start, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(start, SERVICE_DEMAND_START);
  EXPECT_NE(EventLog().find(std::string(ZorelUpdate::DisplayNameWithVersion()) + " installed."), std::string::npos);

  // The unit a real installation hands to systemd runs the recorded program under qivsc.
  {
    int commands = -1;
    FILE* lines = nullptr;
    const pid_t child = plattest::SpawnOnPipes(QIVSC_TOOL, {"unit", "QuendrixZorelUS23"}, environ, commands, lines);
    ASSERT_GT(child, 0);
    close(commands);
    std::string unit;
    for (int c; (c = std::fgetc(lines)) != EOF;) unit.push_back(static_cast<char>(c));
    std::fclose(lines);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(unit.find(std::string("ExecStart=") + fs::canonical(QIVSC_TOOL).string() + " run " +
                        fs::canonical(UPDATE_PROGRAM).string() + "\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("UMask=0022\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Description=" + std::string(ZorelUpdate::DisplayName()) + "\n"), std::string::npos) << unit;
  }

  EXPECT_EQ(RunProgram({"install"}), 1);
  EXPECT_NE(EventLog().find("Function [CreateService] failed with code [00000431]"), std::string::npos);

  EXPECT_EQ(RunProgram({}), 1);
  EXPECT_NE(EventLog().find("Function [StartServiceCtrlDispatcher] failed with code [00000427]"), std::string::npos);
}

TEST(ServiceProgram, UnderTheServiceManagerItRunsOneStepThenRunsUntilStopped) {
  // The real step, with the policy that lets it act and a marker without its package: the step's
  // result file shows it ran.
  const KroBase::PolicyValue url("AUTOUPDATE_URL");
  ASSERT_TRUE(url.GetKey().Write(AnsiStr(""), url.GetName(), AnsiStr("https://updates.example.test/")));
  const std::string setups = QivTest::HostPathOf(static_cast<const char*>(ZorelUpdate::SetupsDirectory().GetName()));
  const std::string update = QivTest::HostPathOf(static_cast<const char*>(ZorelUpdate::UpdateDirectory().GetName()));
  fs::create_directories(setups);
  fs::remove(update + "/first.result");
  std::ofstream(setups + "/first.pending") << "";

  int commands = -1;
  FILE* lines = nullptr;
  const pid_t child = plattest::SpawnOnPipes(QIVSC_TOOL, {"run", UPDATE_PROGRAM}, environ, commands, lines);
  ASSERT_GT(child, 0);
  std::vector<std::string> seen;
  char line[256];
  while (std::fgets(line, sizeof(line), lines) != nullptr) {
    seen.emplace_back(line);
    if (seen.back().rfind("status 4 ", 0) == 0) break;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().rfind("status 4 ", 0), 0u);
  // The step ran before RUNNING was reported.
  const std::string result = QivTest::ReadHostFile(update + "/first.result");
  EXPECT_EQ(result.substr(result.size() - 3), ": 7") << result;
  ASSERT_EQ(write(commands, "interrogate\nstop\n", 17), 17);
  while (std::fgets(line, sizeof(line), lines) != nullptr) seen.emplace_back(line);
  std::fclose(lines);
  close(commands);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string all;
  for (const std::string& text : seen) all += text;
  EXPECT_NE(all.find("control 4 0\n"), std::string::npos) << all;
  EXPECT_NE(all.find("control 1 0\n"), std::string::npos) << all;
  EXPECT_NE(all.find("status 3 "), std::string::npos) << all;
  EXPECT_EQ(seen.back().rfind("status 1 ", 0) == 0 || all.find("status 1 ", all.find("status 3 ")) != std::string::npos,
            true)
      << all;
  url.GetKey().Delete(AnsiStr(""), url.GetName());
}

}  // namespace
