// Test helper: Apache's mod_dav_fs on loopback, as tools/capture_multistatus.py runs it (one process
// in the foreground, -X), with an access log of each request's method, path, body length, lock
// token and status (and, when given, what logFields adds to each line, in Apache's log format). With
// basicOverHttps the whole tree also answers over https (the test
// certificates) and asks for Basic credentials: user "alice", password "wonderland".
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qiv/oss/httpclient/testing/servers.h"

namespace cxtest {

class ApacheDavServer {
 public:
  static constexpr const char* kRealm = "DAV collections";

  explicit ApacheDavServer(bool basicOverHttps = false, const std::string& logFields = std::string()) {
    char pattern[] = "/tmp/qiv_apache_dav_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    std::filesystem::create_directories(dir_ + "/root");
    std::filesystem::create_directories(dir_ + "/lock");
    httptest::WriteFile(dir_ + "/root/doc.txt", "document\n");
    // Held until Apache listens on them (see ReservedPort).
    httptest::ReservedPort reserved, reservedHttps;
    port = reserved.port;
    if (basicOverHttps) httpsPort = reservedHttps.port;
    const char* modules = "/usr/lib/apache2/modules";
    std::ostringstream conf;
    for (const char* m : {"mpm_prefork", "authz_core", "dav", "dav_fs", "mime"})
      conf << "LoadModule " << m << "_module " << modules << "/mod_" << m << ".so\n";
    if (basicOverHttps) {
      for (const char* m : {"authn_core", "authn_file", "authz_user", "auth_basic", "ssl", "socache_shmcb"})
        conf << "LoadModule " << m << "_module " << modules << "/mod_" << m << ".so\n";
      // Apache on Linux takes no plain-text password: SHA-1 it is.
      if (std::system(("printf wonderland | openssl dgst -sha1 -binary | base64 > " + dir_ + "/sha").c_str()) != 0)
        std::abort();
      std::string sha = httptest::ReadFile(dir_ + "/sha");
      while (!sha.empty() && sha.back() == '\n') sha.pop_back();
      httptest::WriteFile(dir_ + "/htpasswd", "alice:{SHA}" + sha + "\n");
    }
    conf << "ServerRoot " << dir_ << "\nServerName 127.0.0.1\nListen 127.0.0.1:" << port << "\n"
         << "PidFile " << dir_ << "/apache.pid\nErrorLog " << dir_ << "/error.log\n"
         // The one process of -X would serve a kept connection until its time-out, also at the stop.
         << "KeepAlive Off\n"
         << "LogFormat \"%m %U body=[%{Content-Length}i] token=[%{Lock-Token}i] %>s" << logFields << "\" dav\n"
         << "CustomLog " << dir_ << "/access.log dav\n"
         << "DocumentRoot " << dir_ << "/root\nDAVLockDB " << dir_ << "/lock/davlock\nTypesConfig /dev/null\n";
    if (!basicOverHttps) {
      conf << "<Directory " << dir_ << "/root>\n  Dav On\n  Require all granted\n</Directory>\n";
    } else {
      conf << "Listen 127.0.0.1:" << httpsPort << "\n<Directory " << dir_ << "/root>\n  Dav On\n  AuthType Basic\n"
           << "  AuthName \"" << kRealm << "\"\n  AuthBasicProvider file\n  AuthUserFile " << dir_
           << "/htpasswd\n  Require valid-user\n</Directory>\n<VirtualHost 127.0.0.1:" << httpsPort
           << ">\n  SSLEngine on\n  SSLCertificateFile " << httptest::TestCerts() << "/chain.pem\n"
           << "  SSLCertificateKeyFile " << httptest::TestCerts() << "/server.key\n</VirtualHost>\n";
    }
    httptest::WriteFile(dir_ + "/apache.conf", conf.str());
    std::vector<std::string> command = {"/usr/sbin/apache2", "-X", "-f", dir_ + "/apache.conf"};
    if (geteuid() == 0) {
      // Apache serves nothing as root: it works as nobody, who then owns its tree.
      const passwd* nobody = getpwnam("nobody");
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
        lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
      lchown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid);
      command.insert(command.end(), {"-C", "User nobody", "-C", "Group #" + std::to_string(nobody->pw_gid)});
    }
    pid_ = httptest::Spawn(command);
    while (pid_ > 0 && !(httptest::Answers(port) && (httpsPort == 0 || httptest::Answers(httpsPort)))) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }
  ~ApacheDavServer() {
    httptest::Stop(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool Running() const { return pid_ > 0; }
  std::string Error() const { return httptest::ReadFile(dir_ + "/error.log"); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  std::string SecureUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(httpsPort) + path;
  }
  // A folder of the tree (with its parents).
  void MakeFolder(const std::string& path) const {
    std::filesystem::create_directories(dir_ + "/root/" + path);
    if (geteuid() == 0) {
      const passwd* nobody = getpwnam("nobody");
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/root"))
        lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid);
    }
  }
  // The path of a file or folder of the served tree.
  std::string Path(const std::string& path) const { return dir_ + "/root/" + path; }
  // The access log's lines once there are at least count (Apache writes a line after its answer).
  std::vector<std::string> LogLines(size_t count) const {
    std::vector<std::string> lines;
    for (int round = 0; round < 15000; ++round) {
      lines.clear();
      std::istringstream in(httptest::ReadFile(dir_ + "/access.log"));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      usleep(2000);
    }
    return lines;
  }
  int port = 0;
  int httpsPort = 0;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace cxtest
