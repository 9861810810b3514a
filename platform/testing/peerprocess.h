// Test helper: a peer program in a process of its own (tools/qivpeer with its windows), started with
// its standard input and output on pipes and waited for until it writes "ready"; its notes are read
// line by line, and "quit" ends it once it has noted everything that came before.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace plattest {

// Starts program with its arguments and the environment envp, its standard input on the pipe
// commands and its standard output on lines; the child's id, -1 when it did not start.
inline pid_t SpawnOnPipes(const std::string& program, const std::vector<std::string>& arguments, char** envp,
                          int& commands, FILE*& lines) {
  int in[2], out[2];
  if (pipe(in) != 0) return -1;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  commands = in[1];
  lines = fdopen(out[0], "r");
  return pid;
}

class PeerProcess {
 public:
  // program and its arguments; the peer inherits this process's environment and places.
  PeerProcess(const std::string& program, const std::vector<std::string>& arguments) {
    pid_ = SpawnOnPipes(program, arguments, environ, commands_, lines_);
    std::string line;
    while (NextLine(line))
      if (line == "ready") {
        ready_ = true;
        break;
      }
  }
  ~PeerProcess() {
    if (commands_ >= 0) close(commands_);
    if (lines_ != nullptr) fclose(lines_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool ready() const { return ready_; }
  // The next count notes, waited for: a posted message arrives on its own, after the post returned.
  std::vector<std::string> Read(size_t count) {
    std::vector<std::string> notes;
    std::string line;
    while (notes.size() < count && NextLine(line)) notes.push_back(line);
    return notes;
  }
  // Every note after "ready", once the peer has handled what came before "quit".
  std::vector<std::string> Quit() {
    std::vector<std::string> notes;
    if (commands_ < 0 || write(commands_, "quit\n", 5) != 5) return notes;
    std::string line;
    while (NextLine(line)) notes.push_back(line);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return notes;
  }

 private:
  // A line of any length without its end; false at the end of the output.
  bool NextLine(std::string& line) {
    line.clear();
    if (lines_ == nullptr) return false;
    char* text = nullptr;
    size_t capacity = 0;
    const ssize_t length = getline(&text, &capacity, lines_);
    if (length >= 0) line.assign(text, static_cast<size_t>(length));
    free(text);
    if (length < 0) return false;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }

  pid_t pid_ = -1;
  int commands_ = -1;
  FILE* lines_ = nullptr;
  bool ready_ = false;
};

}  // namespace plattest
