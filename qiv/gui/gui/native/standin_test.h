// The native tests' stand-in application (tools/qivapp) in a process of its own: starting it in the
// test's window session, talking to it over its standard input and reading what it answers.
#pragma once

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/winuser.h"
#include "qiv/gui/base/testing/directoryplaces.h"

namespace QivNatTest {

template <class F>
bool WaitFor(F done, unsigned seconds = 30) {
  for (unsigned i = 0; i < seconds * 50; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

// The window session is the one this process opened while its libraries loaded, in the early
// places; the later test places moved the variable, so a child started in between is pointed back
// at it.
template <class F>
auto WithEarlyRuntime(F start) {
  const char* early = std::getenv("QIVPLAT_TEST_PLACES");
  const std::string moved = std::getenv("QIVPLAT_RUNTIME");
  setenv("QIVPLAT_RUNTIME", (std::string(early != nullptr ? early : "") + "/run").c_str(), 1);
  auto result = start();
  setenv("QIVPLAT_RUNTIME", moved.c_str(), 1);
  return result;
}

// One running stand-in: its arguments are the command line after the program name, quoted for the
// shell. Windows() are the innermost windows of its chains in their order.
class StandIn {
 public:
  explicit StandIn(const std::string& arguments) {
    // A stand-in that already ended must not end the test when it is told to quit.
    signal(SIGPIPE, SIG_IGN);
    static unsigned count = 0;
    output_ = QivTest::Places().top + "/standin-" + std::to_string(++count) + ".out";
    std::remove(output_.c_str());
    const std::string command = std::string(QIVAPP_TOOL) + " " + arguments + " > '" + output_ + "'";
    pipe_ = WithEarlyRuntime([&command] { return popen(command.c_str(), "w"); });
  }
  ~StandIn() {
    if (pipe_ == nullptr) return;
    Command("quit", false);
    pclose(pipe_);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Waits for the given number of windows.
  std::vector<HWND> Windows(size_t count) {
    std::vector<HWND> windows;
    WaitFor([&] {
      windows.clear();
      for (const std::string& line : Lines()) {
        void* window = nullptr;
        if (std::sscanf(line.c_str(), "window %p", &window) == 1) windows.push_back(static_cast<HWND>(window));
      }
      return windows.size() >= count;
    });
    return windows;
  }
  // The stand-in's process as the window session knows it.
  DWORD ProcessId(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
  }
  // Sends the command and, with wait, waits until the stand-in carried it out.
  bool Command(const std::string& line, bool wait = true) {
    if (std::fputs((line + "\n").c_str(), pipe_) < 0 || std::fflush(pipe_) != 0) return false;
    return !wait || WaitFor([&] { return Has("done " + line); });
  }
  bool Has(const std::string& wanted) {
    for (const std::string& line : Lines())
      if (line == wanted) return true;
    return false;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(output_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Waits for the stand-in to end; its exit status.
  int Wait() {
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    return status;
  }

 private:
  std::string output_;
  FILE* pipe_ = nullptr;
};

}  // namespace QivNatTest
