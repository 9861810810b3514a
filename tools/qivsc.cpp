// qivsc: the host's service manager for the suite's service programs. It starts a service program
// with a control connection (QIVPLAT_SERVICE_CONTROL names the descriptor), which the program's
// StartServiceCtrlDispatcherW joins, and relays between that connection and its own standard streams:
//
//   qivsc run PROGRAM [ARGUMENT...]
//
// Each line of standard input is a control: "stop", "pause", "continue", "interrogate" or a number;
// each line the service sends ("status <state> <check point> <wait hint> <exit code>", "control
// <code> <result>") is printed as it comes. qivsc ends with the program's exit code.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* ControlCode(const std::string& word) {
  if (word == "stop") return "1";
  if (word == "pause") return "2";
  if (word == "continue") return "3";
  if (word == "interrogate") return "4";
  return nullptr;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: qivsc run PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    std::perror("qivsc: socketpair");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("qivsc: fork");
    return 2;
  }
  if (child == 0) {
    close(pair[0]);
    fcntl(pair[1], F_SETFD, 0);
    setenv("QIVPLAT_SERVICE_CONTROL", std::to_string(pair[1]).c_str(), 1);
    execv(argv[2], argv + 2);
    std::perror("qivsc: exec");
    _exit(127);
  }
  close(pair[1]);
  const int service = pair[0];
  bool input = true;
  std::string typed;
  for (;;) {
    pollfd watched[2] = {{service, POLLIN, 0}, {input ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = read(service, buffer, sizeof(buffer));
      if (got <= 0) break;
      std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
      std::fflush(stdout);
    }
    if (input && watched[1].revents != 0) {
      char buffer[256];
      const ssize_t got = read(STDIN_FILENO, buffer, sizeof(buffer));
      if (got <= 0) {
        input = false;
        continue;
      }
      typed.append(buffer, static_cast<size_t>(got));
      for (size_t end; (end = typed.find('\n')) != std::string::npos; typed.erase(0, end + 1)) {
        const std::string word = typed.substr(0, end);
        const char* code = ControlCode(word);
        const std::string line = std::string(code != nullptr ? code : word.c_str()) + "\n";
        if (!word.empty()) SendAll(service, line);
      }
    }
  }
  close(service);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
