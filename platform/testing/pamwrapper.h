// Test helper: PAM services and a password database of the test's own, through pam_wrapper and
// pam_matrix, and the child process that runs a test with them.
//
// pam_wrapper must be loaded before the program starts, so a test that needs it starts this test
// program again for one test, with the wrapper preloaded and the layer's PAM service set; the child
// finds InChild() true. The password database is "user:password:allowed service" per line:
// pam_matrix's account management refuses a user whose allowed service is another one.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace plattest {

inline constexpr const char* kPamChildMarker = "QIVPLAT_TEST_PAM_CHILD";
inline constexpr const char* kPamService = "qivtest";
inline constexpr const char* kPamModule = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
inline constexpr const char* kPamWrapper = "libpam_wrapper.so";

inline bool InPamChild() { return std::getenv(kPamChildMarker) != nullptr; }
inline bool PamWrapperPresent() {
  return std::filesystem::exists(kPamModule) &&
         std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libpam_wrapper.so");
}
// The password database of the child (its path is in the environment the parent gave).
inline std::string PamPasswordDatabase() {
  const char* path = std::getenv("QIVPLAT_TEST_PASSDB");
  return path != nullptr ? path : "";
}

struct PamChildResult {
  int exitStatus = -1;
  std::string output;
};

// Writes the service and the database (lines "user:password:service") into a fresh directory and
// runs the test of the filter as a child with pam_wrapper. extra: more "NAME=value" entries.
inline PamChildResult RunWithPam(const std::string& filter, const std::vector<std::string>& users,
                                 const std::vector<std::string>& extra = {}) {
  PamChildResult result;
  char pattern[] = "/tmp/qivplat_pam_XXXXXX";
  if (mkdtemp(pattern) == nullptr) return result;
  const std::string dir = pattern;
  const std::string passdb = dir + "/passdb";
  {
    std::ofstream db(passdb);
    for (const std::string& user : users) db << user << "\n";
    std::ofstream service(dir + "/" + kPamService);
    for (const char* kind : {"auth", "account", "password", "session"})
      service << kind << " required " << kPamModule << " passdb=" << passdb << "\n";
  }
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry + ":verify_asan_link_order=0";
      continue;
    }
    if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("PAM_WRAPPER", 0) == 0 ||
        entry.rfind("QIVPLAT_PAM_SERVICE=", 0) == 0)
      continue;
    bool replaced = false;
    for (const std::string& more : extra) replaced = replaced || entry.substr(0, entry.find('=') + 1) == more.substr(0, more.find('=') + 1);
    if (!replaced) env.push_back(entry);
  }
  env.push_back(asan);
  env.push_back(std::string("LD_PRELOAD=") + kPamWrapper);
  env.push_back("PAM_WRAPPER=1");
  // Deep binding and the sanitizers do not mix; this build of the wrapper reads the second name.
  env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
  env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
  env.push_back("PAM_WRAPPER_SERVICE_DIR=" + dir);
  env.push_back(std::string("QIVPLAT_PAM_SERVICE=") + kPamService);
  env.push_back("QIVPLAT_TEST_PASSDB=" + passdb);
  env.push_back(std::string(kPamChildMarker) + "=1");
  for (const std::string& more : extra) env.push_back(more);

  std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + filter};
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int fds[2];
  if (pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  }
  close(fds[0]);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

}  // namespace plattest
