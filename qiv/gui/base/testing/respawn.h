// Runs tests of this test program again in a child process, for behaviour that the library fixes at
// load time (environment, command line) or that shows only when a process ends.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace respawn {

// Set in the child's environment; tests that only make sense there skip without it.
inline constexpr const char* kChildMarker = "QIV_RESPAWNED_CHILD";

inline bool InChild() { return getenv(kChildMarker) != nullptr; }

struct Result {
  int exitStatus = -1;  // the exit status, or -1 when the child did not exit normally
  std::string output;   // standard output and standard error together
};

// Runs the tests matching filter in a fresh process with the extra arguments after the gtest ones
// and the extra "NAME=value" environment entries (replacing those of the same name); an entry "NAME"
// without a value leaves NAME out of the child's environment.
// program: this test program under another path (a link or copy elsewhere), for behaviour that
// depends on where the program lies.
inline Result RunProgram(const std::string& program, const std::string& filter, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
  std::vector<std::string> argStore{program, "--gtest_filter=" + filter};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& extra : env)
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) envStore.push_back(entry);
  }
  for (const std::string& extra : env)
    if (extra.find('=') != std::string::npos) envStore.push_back(extra);
  envStore.push_back(std::string(kChildMarker) + "=1");

  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  Result result;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return result;
  }
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof(buffer))) != 0;) {
    if (n < 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

inline Result Run(const std::string& filter, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
  return RunProgram("/proc/self/exe", filter, args, env);
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace respawn
