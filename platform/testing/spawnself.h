// Test helper: starts this test program again as a child process running one test, with standard
// output sent to /dev/null so the parent's report stays readable.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace plattest {

// The child's environment is `first` followed by this process's environment, less the variables
// whose entries begin with `drop` (for example "QIVPLAT_RUNTIME=" when `first` gives its own).
// Returns the child's pid, or -1 when it could not be started.
inline pid_t SpawnSelf(const std::string& gtestFilter, std::vector<std::string> first, const char* drop = nullptr) {
  for (char** e = environ; *e != nullptr; ++e)
    if (drop == nullptr || std::strncmp(*e, drop, std::strlen(drop)) != 0) first.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : first) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + gtestFilter;
  char* argv[] = {program.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace plattest
