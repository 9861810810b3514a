/*
 * Checks snapshots against real child processes: a renamed copy of sleep with a library preloaded,
 * and a child left as a zombie. The helper starts the sleeper and polls /proc for its program and
 * its library, so that a snapshot taken afterwards can find them. The tests then walk the process
 * and module lists and compare names, ids and last errors. The sleeper is killed before its
 * directory is removed.
 */
#include "plat/tlhelp32.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/debug.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/path.h"

namespace {

namespace fs = std::filesystem;

// A copy of sleep under a name of the test's, with a copy of the maths library preloaded under
// another, started as any program of the user would be.
struct NamedSleeper {
  pid_t pid = -1;
  NamedSleeper(const fs::path& program, const fs::path& preload) {
    pid = fork();
    if (pid == 0) {
      std::string env = "LD_PRELOAD=" + preload.string();
      char* envp[] = {env.data(), nullptr};
      // envp replaces the whole environment, so the library is preloaded into the sleeper alone.
      // The 30 seconds have to outlast the test.
      execle(program.c_str(), program.filename().c_str(), "30", static_cast<char*>(nullptr), envp);
      // Reached only if the exec fails; _exit leaves without running the test program's exit
      // handlers in the child.
      _exit(127);
    }
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    for (int i = 0; i < 5000; ++i) {
      std::error_code error;
      // Until the exec has happened the link still names the test program. The loop gives up after
      // 5000 tries with a pause of about a millisecond between them.
      if (fs::read_symlink(link, error) == program) break;
      usleep(1000);
    }
    // The preloaded library is in the link map once the program has reached its main.
    for (int i = 0; i < 5000; ++i) {
      std::string maps;
      FILE* file = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
      if (file != nullptr) {
        char line[4096];
        while (fgets(line, sizeof line, file)) maps += line;
        fclose(file);
      }
      if (maps.find(preload.filename().string()) != std::string::npos && maps.find("libc") != std::string::npos) break;
      usleep(1000);
    }
  }
  ~NamedSleeper() {
    kill(pid, SIGKILL);
    // Reaps the child, so it does not remain as a zombie.
    waitpid(pid, nullptr, 0);
  }
};

fs::path ToolhelpMathsLibrary() {
  for (const char* path : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6", "/lib64/libm.so.6"})
    if (fs::exists(path)) return path;
  return {};
}

TEST(Toolhelp, ListsTheUsersProcessesAndTheModulesOfOne) {
  // The process id keeps runs at the same time from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("toolhelp-" + std::to_string(getpid()));
  fs::create_directories(dir);
  ASSERT_FALSE(ToolhelpMathsLibrary().empty());
  fs::copy_file("/usr/bin/sleep", dir / "Napper.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(ToolhelpMathsLibrary(), dir / "napext.dll", fs::copy_options::overwrite_existing);
  {
    NamedSleeper sleeper(dir / "Napper.exe", dir / "napext.dll");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool foundSleeper = false, foundSelf = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == static_cast<DWORD>(sleeper.pid)) {
        foundSleeper = true;
        EXPECT_EQ(std::u16string(entry.szExeFile), u"Napper.exe");
        EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(getpid()));
      }
      if (entry.th32ProcessID == static_cast<DWORD>(getpid())) foundSelf = true;
    }
    // Has to follow the loop directly: it is the failed Process32NextW that leaves this code.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(foundSleeper);
    EXPECT_TRUE(foundSelf);
    PROCESSENTRY32W small{};
    // Any size but the exact one is refused, here one 4 bytes short.
    small.dwSize = sizeof small - 4;
    EXPECT_FALSE(Process32FirstW(snapshot, &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_TRUE(CloseHandle(snapshot));

    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, static_cast<DWORD>(sleeper.pid));
    ASSERT_NE(modules, INVALID_HANDLE_VALUE);
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    std::vector<std::u16string> names;
    for (BOOL more = Module32FirstW(modules, &module); more; more = Module32NextW(modules, &module)) {
      EXPECT_EQ(module.th32ProcessID, static_cast<DWORD>(sleeper.pid));
      names.emplace_back(module.szModule);
    }
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), u"Napper.exe");  // the program first
    EXPECT_NE(std::find(names.begin(), names.end(), u"napext.dll"), names.end());
    EXPECT_TRUE(CloseHandle(modules));
  }
  fs::remove_all(dir);
}

TEST(Toolhelp, AnEndedProcessIsNeitherListedNorRead) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  // Ended but not yet reaped: a zombie has no program and is no longer running.
  for (int i = 0; i < 5000; ++i) {
    FILE* file = fopen(("/proc/" + std::to_string(child) + "/stat").c_str(), "r");
    char text[512] = {};
    if (file != nullptr) {
      fgets(text, sizeof text, file);
      fclose(file);
    }
    // The state follows the ')' that closes the name, so ") Z" means that the child is a zombie.
    if (std::string(text).find(") Z") != std::string::npos) break;
    usleep(1000);
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    EXPECT_NE(entry.th32ProcessID, static_cast<DWORD>(child));
  CloseHandle(snapshot);
  // The zombie still has a /proc directory owned by this user, so the refusal is
  // ERROR_INVALID_PARAMETER, not ERROR_ACCESS_DENIED.
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, static_cast<DWORD>(child)), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Reaping comes after the checks above, since it removes the zombie that they need.
  waitpid(child, nullptr, 0);
  // No flag asks for a list, so there is nothing to snapshot.
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

}  // namespace
