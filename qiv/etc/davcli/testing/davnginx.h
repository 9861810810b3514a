// nginx with its WebDAV modules (dav and dav-ext) on a port of 127.0.0.1 held for it until it
// listens, serving a tree of files in a directory of its own; stopped by its process id when the
// object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qiv/oss/httpclient/testing/servers.h"

extern char** environ;

namespace QivDavCli::Testing {

inline constexpr char kDavExtModule[] = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";

class DavNginx {
 public:
  // files: paths below the root (a trailing "/" makes a directory) and their contents; bodies of any
  // size are taken. locks: LOCK and UNLOCK too (dav-ext's lock zone), so that a locked file takes
  // writes only with its token.
  // accessLog: every request is logged as "<method> <uri> <status> [<Authorization header>]" (AccessLog).
  explicit DavNginx(const std::vector<std::pair<std::string, std::string>>& files, bool locks = false,
                    bool accessLog = false) {
    char pattern[] = "/tmp/qiv_davcli_nginx_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    std::filesystem::create_directories(dir_ + "/root");
    for (const auto& [path, content] : files) {
      const std::string full = dir_ + "/root/" + path;
      if (!path.empty() && path.back() == '/') {
        std::filesystem::create_directories(full);
        continue;
      }
      std::filesystem::create_directories(std::filesystem::path(full).parent_path());
      std::ofstream(full, std::ios::binary) << content;
    }
    // A port only free when it was chosen could be taken before nginx binds it (by another test's
    // server, which would then answer in nginx's place, or by an outgoing connection, which makes
    // nginx give up): the port is held, below the ephemeral ports, until nginx listens there.
    httptest::ReservedPort held;
    port_ = held.port;
    std::ofstream(dir_ + "/nginx.conf")
        << "load_module " << kDavExtModule << ";\n"
        << "daemon off; master_process off; pid " << dir_ << "/nginx.pid;\n"
        << "events {}\n"
        << "http {\n"
        << (accessLog ? "  log_format qivlog '$request_method $uri $status [$http_authorization]';\n  access_log " + dir_ +
                            "/access.log qivlog;\n"
                      : std::string("  access_log off;\n"))
        << "  client_body_temp_path " << dir_ << "/body; proxy_temp_path " << dir_ << "/proxy;\n"
        << "  fastcgi_temp_path " << dir_ << "/fcgi; uwsgi_temp_path " << dir_ << "/uwsgi; scgi_temp_path " << dir_
        << "/scgi;\n"
        << (locks ? "  dav_ext_lock_zone zone=qivlocks:1m timeout=60s;\n" : "")
        << "  server { listen 127.0.0.1:" << port_ << "; root " << dir_ << "/root; client_max_body_size 0;\n"
        << "    location / { dav_methods PUT DELETE MKCOL COPY MOVE; dav_ext_methods PROPFIND OPTIONS"
        << (locks ? " LOCK UNLOCK; dav_ext_lock zone=qivlocks;" : ";") << " }\n"
        << "  }\n}\n";
    const std::string conf = dir_ + "/nginx.conf", log = dir_ + "/error.log";
    const char* argv[] = {"nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-e", log.c_str(), nullptr};
    if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    while (pid_ > 0 && !Answers()) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
      usleep(2000);
    }
  }
  ~DavNginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  DavNginx(const DavNginx&) = delete;
  DavNginx& operator=(const DavNginx&) = delete;

  bool Running() const { return pid_ > 0; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  const std::string& Dir() const { return dir_; }
  std::string AccessLog() const {
    std::ifstream in(dir_ + "/access.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  bool Answers() const {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(s);
    return ok;
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace QivDavCli::Testing
