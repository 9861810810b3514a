#include "clients/online/wincx/sync/shellrestart.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "clients/common/testing/tracelines.h"
#include "clients/kro/base/names/scoped.h"
#include "plat/clock.h"
#include "plat/error.h"
#include "plat/hostpath.h"
#include "plat/path.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace {

namespace fs = std::filesystem;
using QivGuiBase::AnsiStr;

// A copy of sleep under the shell's program name, with a copy of the maths library preloaded under a
// library name when one is given, started as Windows starts the shell: not by this client.
struct ShellStandIn {
  pid_t pid = -1;
  ShellStandIn(const fs::path& program, const fs::path& preload) {
    pid = fork();
    if (pid == 0) {
      std::string env = "LD_PRELOAD=" + preload.string();
      char* envp[] = {env.data(), nullptr};
      char* none[] = {nullptr};
      execle(program.c_str(), "explorer.exe", "60", static_cast<char*>(nullptr), preload.empty() ? none : envp);
      _exit(127);
    }
    // Ready once the program runs and its libraries are mapped.
    const std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 5000; ++i) {
      std::error_code error;
      std::string maps;
      if (fs::read_symlink(proc + "/exe", error) == program) {
        if (FILE* file = fopen((proc + "/maps").c_str(), "r")) {
          char line[4096];
          while (fgets(line, sizeof line, file)) maps += line;
          fclose(file);
        }
        if (maps.find("libc") != std::string::npos && (preload.empty() || maps.find(preload.filename().string()) != std::string::npos))
          break;
      }
      usleep(1000);
    }
  }
  ShellStandIn(const ShellStandIn&) = delete;
  ShellStandIn& operator=(const ShellStandIn&) = delete;
  bool Running() const {
    char state = 0;
    if (FILE* file = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
      char text[512] = {};
      if (fgets(text, sizeof text, file)) {
        const char* close = strrchr(text, ')');
        if (close != nullptr && close[1] == ' ') state = close[2];
      }
      fclose(file);
    }
    return state != 0 && state != 'Z';
  }
  DWORD Id() const { return static_cast<DWORD>(pid); }
  // Waits for the process to end; whether something killed it.
  bool WasKilled() {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return false;
    pid = -1;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  ~ShellStandIn() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

fs::path ShellRestartMathsLibrary() {
  for (const char* path : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6", "/lib64/libm.so.6"})
    if (fs::exists(path)) return path;
  return {};
}

std::string TraceOf(DWORD id, const char* text) {
  char prefix[64];
  snprintf(prefix, sizeof prefix, "[%08lX/%08lu]: ", static_cast<unsigned long>(id), static_cast<unsigned long>(id));
  return std::string(prefix) + text;
}

class ShellRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shell's processes are the machine user's, seen by every test that runs at the same time,
    // in this build or another: the tests that start or end them take turns.
    lock_ = open("/tmp/qiv-shellrestart-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(flock(lock_, LOCK_EX), 0);
    QivGuiTrace::TraceSetStrHandler(&cxtest::KeepTraceLine);
    cxtest::ClearTraceLines();
    dir_ = fs::temp_directory_path() / ("shellrestart-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    ASSERT_FALSE(ShellRestartMathsLibrary().empty());
    fs::copy_file("/usr/bin/sleep", dir_ / "explorer.exe", fs::copy_options::overwrite_existing);
    extension_ = dir_ / (std::string(KroBase::ScopedIdPascalSX().GetStr()) + ".dll");
    fs::copy_file(ShellRestartMathsLibrary(), extension_, fs::copy_options::overwrite_existing);
  }
  void TearDown() override {
    if (QivPlat::ManualClock::IsInstalled()) QivPlat::ManualClock::Uninstall();
    QivGuiTrace::TraceSetStrHandler(nullptr);
    fs::remove_all(dir_);
    if (lock_ >= 0) close(lock_);  // the lock goes with the descriptor
  }
  // Runs the call on a thread of its own while the manual clock moves on by each of its sleeps,
  // polls times.
  template <class Call>
  void RunOverPolls(Call call, unsigned polls, const std::function<void(unsigned)>& beforePoll = {}) {
    QivPlat::ManualClock::Install();
    std::thread worker(call);
    for (unsigned poll = 1; poll <= polls; ++poll) {
      ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
      if (beforePoll) beforePoll(poll);
      QivPlat::ManualClock::AdvanceMilliseconds(500);
    }
    worker.join();
    EXPECT_EQ(QivPlat::ManualClock::WaiterCount(), 0u);
    QivPlat::ManualClock::Uninstall();
  }
  fs::path dir_;
  fs::path extension_;
  int lock_ = -1;
};

TEST_F(ShellRestart, ListsTheShellsAllOrThoseThatLoadedTheExtension) {
  ShellStandIn plain(dir_ / "explorer.exe", {});
  ShellStandIn loaded(dir_ / "explorer.exe", extension_);
  AnsiStr error;
  std::vector<DWORD> found;
  ASSERT_EQ(CX::GetShellProcesses(error, u"EXPLORER.EXE", nullptr, found), S_OK);
  EXPECT_NE(std::find(found.begin(), found.end(), plain.Id()), found.end());
  EXPECT_NE(std::find(found.begin(), found.end(), loaded.Id()), found.end());
  ASSERT_EQ(CX::GetShellProcesses(error, u"explorer.exe", KroBase::ScopedIdPascalSX().GetStr(), found), S_OK);
  EXPECT_EQ(found, std::vector<DWORD>{loaded.Id()});
  EXPECT_EQ(cxtest::CountTraceLines(TraceOf(loaded.Id(), "found image [") + extension_.filename().string() + "]"), 1u);
  ASSERT_EQ(CX::GetShellProcesses(error, u"sleep", nullptr, found), S_OK);
  EXPECT_EQ(std::find(found.begin(), found.end(), plain.Id()), found.end());
}

TEST_F(ShellRestart, EndsTheListedProcessesAndStopsAtTheFirstFailure) {
  ShellStandIn first(dir_ / "explorer.exe", {});
  ShellStandIn second(dir_ / "explorer.exe", extension_);
  AnsiStr error;
  EXPECT_EQ(CX::TerminateProcesses(error, {}), S_FALSE);
  const DWORD secondId = second.Id();
  ASSERT_EQ(CX::TerminateProcesses(error, {first.Id(), secondId}), S_OK);
  EXPECT_TRUE(first.WasKilled());
  EXPECT_TRUE(second.WasKilled());
  EXPECT_EQ(cxtest::CountTraceLines(TraceOf(secondId, "injected crash")), 1u);
  // An id no process has: the walk stops there and the process after it stays.
  ShellStandIn third(dir_ / "explorer.exe", {});
  const HRESULT hr = CX::TerminateProcesses(error, {0x3FFFFFF0u, third.Id()});
  EXPECT_TRUE(FAILED(hr));
  EXPECT_NE(std::string(error.GetStr()).find("unable to open handle ("), std::string::npos);
  EXPECT_TRUE(third.Running());
}

TEST_F(ShellRestart, TheWaitTellsEndedFromOtherShellsAndEndsOnceNoEndedOneRuns) {
  auto ended = std::make_unique<ShellStandIn>(dir_ / "explorer.exe", fs::path());
  const DWORD endedId = ended->Id();
  std::unique_ptr<ShellStandIn> started;
  HRESULT hr = E_FAIL;
  AnsiStr error;
  RunOverPolls([&] { hr = CX::CheckShellProcesses(error, {endedId}, false, 30); }, 2, [&](unsigned poll) {
    if (poll == 2) {
      ended.reset();
      started = std::make_unique<ShellStandIn>(dir_ / "explorer.exe", fs::path());
    }
  });
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(cxtest::CountTraceLines(TraceOf(endedId, "pending")), 1u);
  EXPECT_EQ(cxtest::CountTraceLines(TraceOf(started->Id(), "other")), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("pending 0"), 1u);
}

TEST_F(ShellRestart, WithoutAShellTheWaitEndsAtOnceOnlyWhenEmptyIsAllowed) {
  HRESULT hr = E_FAIL;
  AnsiStr error;
  RunOverPolls([&] { hr = CX::CheckShellProcesses(error, {1234}, true, 30); }, 1);
  EXPECT_EQ(hr, S_OK);
  RunOverPolls([&] { hr = CX::CheckShellProcesses(error, {1234}, false, 30); }, 60);
  EXPECT_EQ(static_cast<uint32_t>(hr), 0x800705B4u);
  EXPECT_GT(error.GetLen(), 0u);
  EXPECT_EQ(cxtest::CountTraceLines("snapshot 60, empty"), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("snapshot 61"), 0u);
}

TEST_F(ShellRestart, WithoutAShellThatLoadedTheExtensionNothingIsEnded) {
  ShellStandIn plain(dir_ / "explorer.exe", {});
  QivPlat::ManualClock::Install();  // a sleep would never end: the answer must come without one
  EXPECT_TRUE(CX::TerminateExplorer(false));
  QivPlat::ManualClock::Uninstall();
  EXPECT_TRUE(plain.Running());
  EXPECT_EQ(cxtest::CountTraceLines("shell extension count = 0"), 1u);
}

TEST_F(ShellRestart, TheRestartEndsTheShellsWithTheExtensionAndWaitsForTheShell) {
  ShellStandIn plain(dir_ / "explorer.exe", {});
  ShellStandIn loaded(dir_ / "explorer.exe", extension_);
  bool restarted = false;
  RunOverPolls([&] { restarted = CX::TerminateExplorer(false); }, 1);
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(loaded.WasKilled());
  EXPECT_TRUE(plain.Running());
  EXPECT_EQ(cxtest::CountTraceLines(TraceOf(plain.Id(), "other")), 1u);
  EXPECT_EQ(cxtest::CountTraceLines("failing soft quit in order to force a hard shutdown"), 1u);
}

// Where the platform layer keeps its state, as it finds it.
std::string ShellRestartPlatformHome() {
  if (const char* home = getenv("QIVPLAT_HOME"); home != nullptr && *home != '\0') return home;
  if (const char* data = getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') return std::string(data) + "/qivplat";
  const char* user = getenv("HOME");
  return std::string(user != nullptr ? user : "") + "/.local/share/qivplat";
}

// The last line of the elevation recorder naming the program, empty when none does.
std::string LastRunAs(const std::string& file) {
  std::string last;
  if (FILE* log = fopen((ShellRestartPlatformHome() + "/shell/runas.jsonl").c_str(), "r")) {
    char line[8192];
    while (fgets(line, sizeof line, log))
      if (std::string(line).find("\"file\":\"" + file + "\"") != std::string::npos) last = line;
    fclose(log);
  }
  return last;
}

std::string JsonText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST_F(ShellRestart, RegistrationRunsOnlyTheMachineInstalledLibraryElevated) {
  char16_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(length, 0u);
  const std::string windowsTemp = AnsiStr(QivGuiBase::WideStr(temp)).GetStr();
  char host[4096];
  ASSERT_GT(GetHostPathA(windowsTemp.c_str(), host, sizeof host), 0u);
  const std::string folder = "install 100% " + std::to_string(getpid());
  fs::create_directories(fs::path(host) / folder);
  const fs::path installedHost = fs::path(host) / folder / extension_.filename();
  fs::copy_file(extension_, installedHost, fs::copy_options::overwrite_existing);
  fs::permissions(installedHost, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  std::string installed = windowsTemp;
  if (!installed.empty() && installed.back() != '\\') installed += '\\';
  installed += folder + "\\" + extension_.filename().string();

  const QivGuiBase::Registry machine = KroBase::ScopedKeySetupsLM();
  const QivGuiBase::Registry user = KroBase::ScopedKeyExpExt();
  ASSERT_TRUE(machine.Write("", "LibPath", AnsiStr(installed.c_str())));
  ASSERT_TRUE(user.Write("", "LibPath", AnsiStr("C:\\Users\\someone\\planted.dll")));
  const std::string before = LastRunAs("regsvr32");
  EXPECT_TRUE(CX::RunDllInstallElevated());
  const std::string wanted = "{\"file\":\"regsvr32\",\"parameters\":\"" +
                             JsonText(" /s /i:globalextension /n \"" + installed + "\" ") + "\",\"verb\":\"runas\"}\n";
  EXPECT_EQ(LastRunAs("regsvr32"), wanted);

  // A library others may change is no machine installation: nothing is registered.
  fs::permissions(installedHost, fs::perms::group_write, fs::perm_options::add);
  cxtest::ClearTraceLines();
  EXPECT_FALSE(CX::RunDllInstallElevated());
  EXPECT_EQ(cxtest::CountTraceLines("Executing overlay declaration:"), 0u);
  EXPECT_EQ(LastRunAs("regsvr32"), wanted);
  machine.Delete("", "LibPath");
  user.Delete("", "LibPath");
  fs::remove_all(fs::path(host) / folder);
  (void)before;
}

}  // namespace
