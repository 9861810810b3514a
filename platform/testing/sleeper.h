// Test helper: a process of the user that the layer did not start (fork and exec, as any other
// program would), sleeping until it is reaped.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace QivTest {

struct Sleeper {
  pid_t pid = -1;
  Sleeper() {
    pid = fork();
    if (pid == 0) {
      execl("/usr/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    // The image is the program once exec has run: wait for the link to say so.
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[256];
    for (int i = 0; i < 2000; ++i) {
      const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == "/usr/bin/sleep") break;
      usleep(1000);
    }
  }
  Sleeper(const Sleeper&) = delete;
  Sleeper& operator=(const Sleeper&) = delete;
  void Reap() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Sleeper() { Reap(); }
};

}  // namespace QivTest
