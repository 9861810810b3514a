// Test helpers for the host program: the client UI process's stand-in (tools/qivui) with its log, the
// Python driver that plays the browser (testing/nmdriver.py), and the host's windows found by process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "clients/common/testing/closewindow.h"
#include "clients/common/testing/toolprocess.h"
#include "clients/kro/base/KroBase.h"
#include "plat/winuser.h"

extern char** environ;

namespace nmtest {

using json = nlohmann::json;

// A private folder of a test, removed at its end.
struct Folder {
  std::filesystem::path root;
  Folder() {
    char pattern[] = "/tmp/qiv-nmhost-XXXXXX";
    root = mkdtemp(pattern);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string operator/(const std::string& name) const { return (root / name).string(); }
};

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) lines.push_back(line);
  return lines;
}

// The top-level window of the class (and title, when given) of a process; null when there is none.
inline HWND WindowOf(DWORD pid, const std::u16string& className, const std::u16string* title = nullptr) {
  for (const QivPlat::SessionWindow& w : QivPlat::ListSessionWindows())
    if (w.processId == pid && w.className == className && (title == nullptr || w.title == *title)) return w.window;
  return nullptr;
}

inline std::u16string Wide(const std::string& text) { return std::u16string(QivGuiBase::WideStr(text.c_str()).GetStr()); }

// The UI stand-in, its output thrown away (large texts would fill a pipe nobody reads), what reached
// it in its log: "copydata CODE TEXT" lines.
class UiStandIn {
 public:
  explicit UiStandIn(const std::string& log) : log_(log) {
    int in[2];
    if (pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env{"QIVUI_LOG=" + log};
    for (char** e = environ; *e != nullptr; ++e)
      if (strncmp(*e, "QIVUI_LOG=", 10) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = QIVUI_TOOL;
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    commands_ = in[1];
    const std::u16string className = Wide(KroBase::GetUIClassName().GetStr());
    while (pid_ > 0 && window_ == nullptr) {
      window_ = WindowOf(static_cast<DWORD>(pid_), className);
      if (window_ == nullptr) Sleep(5);
    }
  }
  ~UiStandIn() {
    if (window_ != nullptr) cxtest::CloseWindowAndWaitForItsProcess(window_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (commands_ >= 0) close(commands_);
  }
  HWND Window() const { return window_; }
  // A command; its note in the log is waited for.
  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return;
    for (;;) {
      for (const std::string& noted : ReadLines(log_))
        if (noted == line) return;
      Sleep(5);
    }
  }
  // The texts of the coded messages with the code, in arrival order.
  std::vector<std::string> Received(unsigned code) const { return ReceivedIn(log_, code); }
  static std::vector<std::string> ReceivedIn(const std::string& log, unsigned code) {
    std::vector<std::string> texts;
    const std::string prefix = "copydata " + std::to_string(code) + " ";
    for (const std::string& line : ReadLines(log))
      if (line.rfind(prefix, 0) == 0) texts.push_back(line.substr(prefix.size()));
    return texts;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int commands_ = -1;
  HWND window_ = nullptr;
};

// What the driver saw: the host's messages, its exit status, bytes after the last whole message, and
// what the host wrote to standard error.
struct DriverResult {
  std::vector<json> frames;
  std::vector<std::string> texts;
  int exit = -1;
  int trailing = -1;
  std::string errors;
  bool done = false;
};

// The driver, started on a script; Pid() is the host's once Start() returned.
class Driver {
 public:
  Driver(const Folder& folder, const json& script) : out_(folder / "driver-out.json") {
    const std::string scriptPath = folder / "script.json";
    std::ofstream(scriptPath) << script.dump();
    process_ = std::make_unique<cxtest::ToolProcess>(
        "/usr/bin/python3", std::vector<std::string>{std::string(NMHOST_TESTING_DIR) + "/nmdriver.py", NMHOST_PROGRAM, scriptPath, out_});
    std::string line;
    if (process_->ReadLine(line) && line.rfind("started ", 0) == 0) hostPid_ = static_cast<DWORD>(std::stoul(line.substr(8)));
  }
  DWORD HostPid() const { return hostPid_; }
  // The host's main window, once it exists.
  HWND MainWindow() const {
    const std::u16string title = Wide("NM" + std::to_string(hostPid_));
    const std::u16string className = Wide(KroBase::GetBXClassName().GetStr());
    HWND window = nullptr;
    while (hostPid_ != 0 && window == nullptr) {
      window = WindowOf(hostPid_, className, &title);
      if (window == nullptr) Sleep(5);
    }
    return window;
  }
  DriverResult Finish() {
    DriverResult result;
    std::string line;
    result.done = process_->ReadLine(line) && line == "done";
    process_->Wait();
    std::ifstream file(out_);
    if (!result.done || !file) return result;
    const json out = json::parse(file);
    result.exit = out["exit"];
    result.trailing = out["trailing"];
    for (const json& frame : out["frames"]) {
      result.texts.push_back(frame);
      result.frames.push_back(json::parse(frame.get<std::string>(), nullptr, false));
    }
    std::ifstream errors(out_ + ".stderr");
    std::stringstream text;
    text << errors.rdbuf();
    result.errors = text.str();
    return result;
  }

 private:
  std::string out_;
  std::unique_ptr<cxtest::ToolProcess> process_;
  DWORD hostPid_ = 0;
};

}  // namespace nmtest
