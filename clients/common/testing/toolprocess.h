// Test helper: a tool program (qivui, qivinvoke) started with its standard input and output on pipes,
// its lines read one by one, "quit" written at the end. The child inherits this process's places.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/testing/peerprocess.h"

extern char** environ;

namespace cxtest {

class ToolProcess {
 public:
  // program and its arguments; extra entries ("NAME=value") go before the inherited environment.
  ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = extra;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = plattest::SpawnOnPipes(program, arguments, envp.data(), commands_, lines_);
  }
  ~ToolProcess() { Quit(); }
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  bool Started() const { return pid_ > 0 && lines_ != nullptr; }
  pid_t Pid() const { return pid_; }
  // The next line without its end; false at the end of the output.
  bool ReadLine(std::string& line) {
    line.clear();
    if (lines_ == nullptr) return false;
    char buffer[65536];
    if (fgets(buffer, sizeof buffer, lines_) == nullptr) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
  }
  // The handle of "window HANDLE", the first line of the window tools; null when it did not come.
  void* ReadWindow() {
    std::string line;
    if (!ReadLine(line) || line.rfind("window ", 0) != 0) return nullptr;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(strtoull(line.c_str() + 7, nullptr, 16)));
  }
  // One command line to its standard input.
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return commands_ >= 0 && write(commands_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Ends it ("quit", then its end is waited for); the exit status.
  int Quit() {
    if (pid_ <= 0) return -1;
    if (commands_ >= 0) {
      if (write(commands_, "quit\n", 5) != 5) kill(pid_, SIGKILL);
      close(commands_);
      commands_ = -1;
    }
    return Wait();
  }
  // Waits for its end without a command; the exit status.
  int Wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (commands_ >= 0) close(commands_);
    commands_ = -1;
    if (lines_ != nullptr) fclose(lines_);
    lines_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int commands_ = -1;
  FILE* lines_ = nullptr;
};

}  // namespace cxtest
