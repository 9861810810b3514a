// Test helper: a CUPS scheduler of the test's own (Debian's cupsd in a private folder, listening only on
// a socket there), with the queues the test adds through lpadmin, and CUPS_SERVER of this process
// naming it, so that libcups asks it and no other. Or, with Absent, a CUPS_SERVER naming a socket that
// no scheduler listens on. Set it up before the first call into libcups: the library keeps the server
// it found first.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace QivTest {

class CupsScheduler {
 public:
  struct Absent {};

  CupsScheduler() {
    char pattern[] = "/tmp/qivcups.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    for (const char* sub : {"/etc", "/spool", "/cache", "/state", "/log", "/out"}) mkdir((dir_ + sub).c_str(), 0755);
    socket_ = dir_ + "/cups.sock";
    std::ofstream(dir_ + "/etc/cupsd.conf") << "Listen " << socket_ << "\nLogLevel warn\nBrowsing No\n"
                                            << "DefaultAuthType None\nWebInterface No\n"
                                            << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                            << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                            << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                            << "</Policy>\n";
    // The scheduler runs its filters as lp; its folders must let them in.
    std::ofstream(dir_ + "/etc/cups-files.conf")
        << "ServerRoot " << dir_ << "/etc\nRequestRoot " << dir_ << "/spool\nCacheDir " << dir_ << "/cache\n"
        << "StateDir " << dir_ << "/state\nTempDir " << dir_ << "/spool\nErrorLog " << dir_ << "/log/error_log\n"
        << "AccessLog " << dir_ << "/log/access_log\nPageLog " << dir_ << "/log/page_log\n"
        << "User lp\nGroup lp\nSystemGroup root\nSandboxing Relaxed\n";
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    pid_ = fork();
    if (pid_ == 0) {
      const std::string conf = dir_ + "/etc/cupsd.conf";
      const std::string files = dir_ + "/etc/cups-files.conf";
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Ready once its socket takes a connection; a scheduler that died gives up at once.
    for (int i = 0; i < 20000 && pid_ > 0; ++i) {
      if (Connects()) {
        ready_ = true;
        break;
      }
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(1000);
    }
  }
  explicit CupsScheduler(Absent) {
    char pattern[] = "/tmp/qivcups.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    socket_ = dir_ + "/nobody.sock";
    setenv("CUPS_SERVER", socket_.c_str(), 1);
  }
  CupsScheduler(const CupsScheduler&) = delete;
  CupsScheduler& operator=(const CupsScheduler&) = delete;
  ~CupsScheduler() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  bool Ready() const { return ready_; }
  // A queue through the cups-pdf back end, with its description as printer-info (none when empty).
  bool AddPdfQueue(const std::string& name, const std::string& description = "") {
    std::string command = "lpadmin -h '" + socket_ + "' -p '" + name +
                          "' -v cups-pdf:/ -P /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd -E";
    if (!description.empty()) command += " -D '" + description + "'";
    command += " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  std::string Log() const {
    std::ifstream in(dir_ + "/log/error_log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  bool Connects() const {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace QivTest
