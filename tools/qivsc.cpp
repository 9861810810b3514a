// qivsc: the host's service manager for the suite's service programs. It starts a service program
// with a control connection (QIVPLAT_SERVICE_CONTROL names the descriptor), which the program's
// StartServiceCtrlDispatcherW joins, and relays between that connection and its own standard streams:
//
//   qivsc run PROGRAM [ARGUMENT...]
//   qivsc unit NAME
//
// run: each line of standard input is a control: "stop", "pause", "continue", "interrogate" or a
// number; each line the service sends ("status <state> <check point> <wait hint> <exit code>",
// "control <code> <result>") is printed as it comes. qivsc ends with the program's exit code.
// unit: prints the systemd unit that runs the service NAME recorded by CreateServiceW (its display
// name and program from the machine hive) under this qivsc, for a real installation.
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

#include "plat/error.h"
#include "plat/hostpath.h"
#include "plat/registry.h"

namespace {

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return out;
}

std::string RecordedText(const std::u16string& key, const char16_t* name) {
  char16_t buffer[2048];
  DWORD size = sizeof(buffer);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::string();
  }
  return Narrow(buffer);
}

int PrintUnit(const char* name) {
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(name, name + std::strlen(name));
  std::string image = RecordedText(key, u"ImagePath");
  const std::string display = RecordedText(key, u"DisplayName");
  if (image.size() >= 2 && image.front() == '"' && image.back() == '"') image = image.substr(1, image.size() - 2);
  char host[4096];
  if (image.empty() || GetHostPathA(image.c_str(), host, sizeof(host)) == 0) {
    std::fprintf(stderr, "qivsc: no service %s is recorded\n", name);
    return 1;
  }
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) return 1;
  self[length] = 0;
  // The service creates the files it installs from: nobody else may write them.
  std::printf("[Unit]\nDescription=%s\n\n[Service]\nType=simple\nExecStart=%s run %s\nUMask=0022\n"
              "StandardInput=null\n\n[Install]\nWantedBy=multi-user.target\n",
              display.c_str(), self, host);
  return 0;
}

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
  if (argc == 3 && std::strcmp(argv[1], "unit") == 0) return PrintUnit(argv[2]);
  if (argc < 3 || std::strcmp(argv[1], "run") != 0) {
    std::fprintf(stderr, "usage: qivsc run PROGRAM [ARGUMENT...] | qivsc unit NAME\n");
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
