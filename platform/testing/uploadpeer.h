// Test helper: the loopback upload peer (upload_peer.py beside this file) in a private log directory.
// The peer is stopped and waited for when the object goes. Requests() reads what arrived so far.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace QivTest {

class UploadPeer {
 public:
  // answers: the peer's JSON list of answers (see upload_peer.py); with a certificate and key (PEM
  // files) the peer speaks TLS.
  explicit UploadPeer(const std::string& answers, const std::string& cert = "", const std::string& key = "") {
    char pattern[] = "/tmp/qiv_upload_peer_XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    dir_ = pattern;
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string script = std::string(QIV_SOURCE_DIR) + "/platform/testing/upload_peer.py";
    std::vector<std::string> args = {python, script, dir_, answers};
    if (!cert.empty()) {
      args.push_back(cert);
      args.push_back(key);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {};
    if (out && std::fgets(line, sizeof line, out)) port = std::atoi(line);
    if (out) std::fclose(out);
  }
  ~UploadPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  UploadPeer(const UploadPeer&) = delete;
  UploadPeer& operator=(const UploadPeer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string SecureUrl(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port) + path;
  }
  // The log directory, where a test may keep files the peer reads.
  const std::string& Dir() const { return dir_; }

  // The requests read so far, whole (head, blank line, body), in arrival order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> all;
    for (int n = 1;; ++n) {
      std::ifstream in(dir_ + "/" + std::to_string(n) + ".req", std::ios::binary);
      if (!in) break;
      std::stringstream text;
      text << in.rdbuf();
      all.push_back(text.str());
    }
    return all;
  }

  int port = 0;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace QivTest
