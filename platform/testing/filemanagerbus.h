// Test helper: a private session bus (dbus-daemon --session) for the process, with or without the
// recording file manager (filemanager.py beside this file) on it. DBUS_SESSION_BUS_ADDRESS names the
// bus while the object lives; both processes are stopped and waited for when it goes. Calls() reads
// what the file manager recorded, one line per call: "<method> <uri> <uri> ...".
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace QivTest {

class FileManagerBus {
 public:
  enum class Peer { kRecording, kRefusing, kNone };

  explicit FileManagerBus(Peer peer = Peer::kRecording) {
    char pattern[] = "/tmp/qiv_filemanager_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir_ = pattern;
    if (const char* before = getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = before, hadSaved_ = true;
    // A session bus of its own configuration: the standard one would start a file manager installed
    // on the machine for a call that nobody answers.
    {
      std::ofstream config(dir_ + "/bus.conf");
      config << "<busconfig><type>session</type><listen>unix:dir=" << dir_ << "</listen>"
             << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
             << "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    daemon_ = Spawn({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--nopidfile",
                     "--print-address=1"},
                    &address_);
    if (address_.empty()) std::abort();
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    if (peer == Peer::kNone) return;
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args = {python, std::string(QIV_SOURCE_DIR) + "/platform/testing/filemanager.py",
                                     address_, Record()};
    if (peer == Peer::kRefusing) args.push_back("refuse");
    std::string ready;
    manager_ = Spawn(args, &ready);
    if (ready != "ready") std::abort();
  }
  ~FileManagerBus() {
    for (pid_t pid : {manager_, daemon_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    if (hadSaved_) setenv("DBUS_SESSION_BUS_ADDRESS", saved_.c_str(), 1);
    else unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  FileManagerBus(const FileManagerBus&) = delete;
  FileManagerBus& operator=(const FileManagerBus&) = delete;

  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(Record());
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

 private:
  std::string Record() const { return dir_ + "/calls"; }

  // Starts the program with its standard output on a pipe and reads its first line into firstLine.
  static pid_t Spawn(std::vector<std::string> args, std::string* firstLine) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[1024] = {};
    if (out && std::fgets(line, sizeof line, out)) {
      firstLine->assign(line);
      while (!firstLine->empty() && firstLine->back() == '\n') firstLine->pop_back();
    }
    // The rest of the output is not read: the pipe's far end closes with this one.
    if (out) std::fclose(out);
    return pid;
  }

  std::string dir_;
  std::string address_;
  std::string saved_;
  bool hadSaved_ = false;
  pid_t daemon_ = -1;
  pid_t manager_ = -1;
};

}  // namespace QivTest
