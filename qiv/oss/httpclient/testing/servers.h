// Test helper: real HTTP servers on loopback for the client's tests. NginxServer runs nginx from a
// configuration of its own in a private directory (http, https with the test certificates, and the
// locations the tests ask for) and logs every request with its connection number; ScriptServer runs a
// python3 server of this folder that prints its port once it listens. Both are stopped and waited for
// when the object goes; every wait is for a condition (a port that answers, a line), never for time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace httptest {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A port nobody listens on right now, and none of the last ports this process handed out: the kernel
// gives a port it just took back again, so a test asking for several at once (a server's listeners,
// a table of addresses) could get one twice. Only the recent ones are remembered, so that many calls
// stay as quick as the first.
inline int FreePort() {
  static std::mutex lock;
  static int recent[64] = {};
  static unsigned next = 0;
  const std::lock_guard<std::mutex> hold(lock);
  for (int tries = 0;; ++tries) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    const int port = ntohs(address.sin_port);
    bool seen = false;
    for (int r : recent) seen = seen || r == port;
    if (!seen || tries >= 1000) {
      recent[next++ % 64] = port;
      return port;
    }
  }
}

// A loopback port held for a server the test is about to start, until the server listens on it. A
// port that FreePort lets go at once may be chosen again before the server binds it, by the next
// FreePort of the same server (one start in about a thousand took a port twice, and nginx refused
// its configuration) or by another process. So held ports come from below the kernel's range of
// ephemeral ports, which neither a bind to port 0 (every FreePort-style choice, here or in a script)
// nor an outgoing connection's own address ever takes: such a choice, made by a parallel test before
// the port was held, could otherwise have its server listen there first. A port is taken only by a
// bind without SO_REUSEADDR, which fails while any socket has it (another test's hold too); the hold
// then sets the option and does not listen, so the servers started here, which bind with it, may
// listen on it while binds without it still fail. Held without a server, it is an address where
// connections are refused, which no other process's server takes meanwhile.
class ReservedPort {
 public:
  ReservedPort() {
    static std::mutex lock;
    static unsigned next = 0;
    const std::lock_guard<std::mutex> hold(lock);
    int low = 32768, high = 60999;
    if (FILE* range = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
      if (fscanf(range, "%d %d", &low, &high) != 2) low = 32768;
      fclose(range);
    }
    constexpr int kFirst = 10000;
    const int count = low - kFirst;
    if (next == 0) next = static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr));
    const int on = 1;
    for (int tries = 0; count > 0 && tries < count; ++tries) {
      const int candidate = kFirst + static_cast<int>(next++ % static_cast<unsigned>(count));
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0) std::abort();
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(candidate));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
          setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) {
        port = candidate;
        return;
      }
      close(fd_);
      fd_ = -1;
    }
    std::abort();  // no room below the ephemeral ports: a machine set up otherwise than any here
  }
  ~ReservedPort() { Release(); }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  // Once the server listens, its listener holds the port.
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int port = 0;

 private:
  int fd_ = -1;
};

inline bool Answers(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(s);
  return ok;
}

inline pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void Stop(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// The test certificates (tools/gen_test_certs.sh) in a directory of the test process.
inline const std::string& TestCerts() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qiv_httpcli_certs_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    std::string d = pattern;
    chmod(d.c_str(), 0755);
    if (std::system((std::string(QIV_SOURCE_DIR "/tools/gen_test_certs.sh ") + d).c_str()) != 0) std::abort();
    for (const auto& entry : std::filesystem::directory_iterator(d)) chmod(entry.path().c_str(), 0644);
    static const std::string keep = d;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(keep, ignored);
    });
    return d;
  }();
  return dir;
}

class NginxServer {
 public:
  // locations: nginx "location" blocks shared by every server of the configuration.
  // "@DIR@" in them stands for the server's own directory.
  explicit NginxServer(std::string locations) : NginxServer(std::move(locations), std::string(), {}) {}
  // With more servers of the test's own inside the http block (log formats too), listening on the
  // given ports, which are waited for as well. "@DIR@" stands for the server's directory there too.
  NginxServer(std::string locations, std::string servers, std::vector<int> serverPorts) {
    char pattern[] = "/tmp/qiv_httpcli_nginx_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    const std::string& certs = TestCerts();
    ReservedPort ports[5];
    httpPort = ports[0].port;
    httpsPort = ports[1].port;
    selfPort = ports[2].port;
    expiredPort = ports[3].port;
    leafOnlyPort = ports[4].port;
    // Basic logins of the tests: user "alice", password "wonderland".
    WriteFile(dir_ + "/htpasswd", "alice:{PLAIN}wonderland\n");
    for (size_t at; (at = locations.find("@DIR@")) != std::string::npos;) locations.replace(at, 5, dir_);
    for (size_t at; (at = servers.find("@DIR@")) != std::string::npos;) servers.replace(at, 5, dir_);
    std::string user = geteuid() == 0 ? "user root root;\n" : "";
    std::ostringstream conf;
    conf << "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
         << user << "worker_processes 1;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format tested '$server_port $connection $request_method $request_uri auth=[$http_authorization] "
            "length=[$http_content_length] usefb=[$http_x_qrn_usefbauth] authz=[$http_x_qrn_authztoken] "
            "cookie=[$http_cookie] unshare=[$http_x_qrn_unshare] range=[$http_range] ifmatch=[$http_if_match]';\n"
         << "  access_log " << dir_ << "/access.log tested;\n"
         << "  client_body_temp_path " << dir_ << "/body; proxy_temp_path " << dir_ << "/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/fcgi; uwsgi_temp_path " << dir_ << "/uwsgi; scgi_temp_path " << dir_
         << "/scgi;\n"
         << "  keepalive_timeout 300s; keepalive_requests 10000;\n"
         << "  server { listen 127.0.0.1:" << httpPort << "; server_name localhost;\n" << locations << "  }\n"
         << "  server { listen 127.0.0.1:" << httpsPort << " ssl; server_name localhost;\n"
         << "    ssl_certificate " << certs << "/chain.pem; ssl_certificate_key " << certs << "/server.key;\n"
         << locations << "  }\n"
         << "  server { listen 127.0.0.1:" << selfPort << " ssl; server_name localhost;\n"
         << "    ssl_certificate " << certs << "/self.pem; ssl_certificate_key " << certs << "/self.key;\n"
         << locations << "  }\n"
         << "  server { listen 127.0.0.1:" << expiredPort << " ssl; server_name localhost;\n"
         << "    ssl_certificate " << certs << "/expired.pem; ssl_certificate_key " << certs << "/expired.key;\n"
         << locations << "  }\n"
         // The server certificate under the intermediate, sent without the intermediate.
         << "  server { listen 127.0.0.1:" << leafOnlyPort << " ssl; server_name localhost;\n"
         << "    ssl_certificate " << certs << "/server.pem; ssl_certificate_key " << certs << "/server.key;\n"
         << locations << "  }\n"
         << servers << "}\n";
    WriteFile(dir_ + "/nginx.conf", conf.str());
    pid_ = Spawn({"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log", "-g",
                  "daemon off; master_process on; pid " + dir_ + "/nginx.pid;"});
    // nginx opens every listener before it serves: once the last answers, all do.
    auto serversAnswer = [&] {
      for (int port : serverPorts) {
        if (!Answers(port)) return false;
      }
      return true;
    };
    while (pid_ > 0 && !(Answers(httpPort) && Answers(httpsPort) && Answers(selfPort) && Answers(expiredPort) &&
                         Answers(leafOnlyPort) && serversAnswer())) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }
  ~NginxServer() {
    Stop(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool Running() const { return pid_ > 0; }
  std::string Error() const { return ReadFile(dir_ + "/error.log"); }
  const std::string& Dir() const { return dir_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
  std::string SecureUrl(const std::string& path, int port = 0) const {
    return "https://localhost:" + std::to_string(port != 0 ? port : httpsPort) + path;
  }
  // The access log's lines once the predicate holds for them. nginx writes a request's line after it
  // sent the response, so a client may see the answer first: the log is read again until it shows
  // what the test waits for, or for at most 30 s of real time (the last lines are given then).
  template <class Predicate>
  std::vector<std::string> LogLinesWhen(Predicate ready) const {
    std::vector<std::string> lines;
    for (int round = 0; round < 15000; ++round) {
      lines = LogLines();
      if (ready(lines)) break;
      usleep(2000);
    }
    return lines;
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_ + "/access.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  int httpPort = 0, httpsPort = 0, selfPort = 0, expiredPort = 0, leafOnlyPort = 0;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// A python3 server (of this folder, or given by its absolute path): started with its arguments, it
// prints its port once it listens.
class ScriptServer {
 public:
  ScriptServer(const std::string& script, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    // The system's interpreter, which the Debian packages of scripts/install-deps (python3-websockets)
    // serve; another python3 first on the path may lack them.
    const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    // A script of this folder by its name, any other by its absolute path.
    const std::string path = !script.empty() && script[0] == '/' ? script
                                                                  : std::string(QIV_SOURCE_DIR "/qiv/oss/httpclient/testing/") + script;
    std::vector<std::string> command = {python, path};
    command.insert(command.end(), args.begin(), args.end());
    pid_ = Spawn(command, fds[1]);
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    char line[64] = {};
    if (out != nullptr && std::fgets(line, sizeof(line), out) != nullptr) port = std::atoi(line);
    if (out != nullptr) std::fclose(out);
  }
  ~ScriptServer() { Stop(pid_, SIGTERM); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int port = 0;

 private:
  pid_t pid_ = -1;
};

}  // namespace httptest

namespace httptest {

// tinyproxy on loopback with a configuration of its own; its log shows each request it carried.
// With a user, it asks for Basic proxy authentication.
class TinyProxy {
 public:
  // givenPort 0 takes a free port.
  explicit TinyProxy(const std::string& user = "", const std::string& password = "", int givenPort = 0) {
    char pattern[] = "/tmp/qiv_httpcli_proxy_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0777);
    ReservedPort reserved;
    port = givenPort != 0 ? givenPort : reserved.port;
    std::ostringstream conf;
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" << dir_ << "/proxy.log\"\nLogLevel Info\n"
         << "MaxClients 20\nAllow 127.0.0.1\nViaProxyName \"qivtest\"\n";
    if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    WriteFile(dir_ + "/proxy.conf", conf.str());
    WriteFile(dir_ + "/proxy.log", "");
    chmod((dir_ + "/proxy.log").c_str(), 0666);
    pid_ = Spawn({"tinyproxy", "-d", "-c", dir_ + "/proxy.conf"});
    while (pid_ > 0 && !Answers(port)) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }
  ~TinyProxy() {
    Stop(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool Running() const { return pid_ > 0; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
  // The lines of the log that tell of a request the proxy took.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_ + "/proxy.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.find("Request (file descriptor") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  int port = 0;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace httptest
