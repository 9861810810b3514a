// Test helper: Apache on loopback with Basic and Digest logins (mod_auth_basic, mod_auth_digest), over
// http and over https with the test certificates, and optionally a location that asks for Negotiate
// (mod_auth_gssapi) with a keytab. Every request is logged with its port, method, path with query and
// status.
// The login of both schemes: user "alice", password "wonderland".
#pragma once

#include <string>
#include <vector>

#include "qiv/oss/httpclient/testing/servers.h"

namespace httptest {

class ApacheAuthServer {
 public:
  static constexpr const char* kBasicRealm = "Files of \"the\" team";
  static constexpr const char* kDigestRealm = "Digest, with comma";

  // keytab: a Kerberos keytab for "/negotiate" (empty: no such location).
  explicit ApacheAuthServer(const std::string& keytab = "") {
    char pattern[] = "/tmp/qiv_cxhttp_apache_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    const std::string& certs = TestCerts();
    // Held until Apache listens on them (see ReservedPort).
    ReservedPort reservedHttp, reservedHttps;
    httpPort = reservedHttp.port;
    httpsPort = reservedHttps.port;
    std::filesystem::create_directories(dir_ + "/htdocs/basic");
    std::filesystem::create_directories(dir_ + "/htdocs/digest");
    std::filesystem::create_directories(dir_ + "/htdocs/negotiate");
    WriteFile(dir_ + "/htdocs/index.txt", "in\n");
    for (const char* area : {"basic", "digest", "negotiate"})
      for (const char* name : {"index.txt", "second.txt"}) WriteFile(dir_ + "/htdocs/" + area + "/" + name, "in\n");
    // The password files: Basic as SHA-1 (Apache on Linux takes no plain text), Digest as its hash.
    const std::string shell = "printf wonderland | openssl dgst -sha1 -binary | base64 > " + dir_ + "/sha && printf '" +
                              std::string("alice:") + kDigestRealm + ":wonderland' | md5sum | cut -d' ' -f1 > " + dir_ +
                              "/md5";
    if (std::system(shell.c_str()) != 0) std::abort();
    std::string sha = ReadFile(dir_ + "/sha"), md5 = ReadFile(dir_ + "/md5");
    while (!sha.empty() && sha.back() == '\n') sha.pop_back();
    while (!md5.empty() && md5.back() == '\n') md5.pop_back();
    WriteFile(dir_ + "/htpasswd", "alice:{SHA}" + sha + "\n");
    WriteFile(dir_ + "/htdigest", std::string("alice:") + kDigestRealm + ":" + md5 + "\n");
    const std::string modules = "/usr/lib/apache2/modules/";
    std::ostringstream conf;
    conf << "ServerRoot " << dir_ << "\nPidFile " << dir_ << "/httpd.pid\nDefaultRuntimeDir " << dir_
         << "\nMutex file:" << dir_ << " default\nServerName localhost\n"
         << "Listen 127.0.0.1:" << httpPort << "\nListen 127.0.0.1:" << httpsPort << "\n";
    for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                               "auth_digest", "ssl", "socache_shmcb"})
      conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
    if (!keytab.empty()) conf << "LoadModule auth_gssapi_module " << modules << "mod_auth_gssapi.so\n";
    if (geteuid() == 0) conf << "User nobody\nGroup nogroup\n";
    conf << "ErrorLog " << dir_ << "/error.log\nLogLevel warn\n"
         << "LogFormat \"%{local}p %m %U%q %>s\" tested\nCustomLog " << dir_ << "/access.log tested\n"
         << "KeepAliveTimeout 300\nMaxKeepAliveRequests 10000\nStartServers 1\nServerLimit 1\nThreadsPerChild 16\n"
         << "MaxRequestWorkers 16\nDocumentRoot " << dir_ << "/htdocs\n"
         << "<Directory " << dir_ << "/htdocs>\n  Require all granted\n</Directory>\n"
         << "<Location /basic>\n  AuthType Basic\n  AuthName \"Files of \\\"the\\\" team\"\n  AuthBasicProvider file\n"
         << "  AuthUserFile " << dir_ << "/htpasswd\n  Require valid-user\n</Location>\n"
         << "<Location /digest>\n  AuthType Digest\n  AuthName \"" << kDigestRealm << "\"\n  AuthDigestProvider file\n"
         << "  AuthUserFile " << dir_ << "/htdigest\n  AuthDigestDomain /digest/\n  Require valid-user\n</Location>\n";
    if (!keytab.empty())
      conf << "<Location /negotiate>\n  AuthType GSSAPI\n  AuthName \"Kerberos\"\n  GssapiCredStore keytab:" << keytab
           << "\n  GssapiAllowedMech krb5\n  GssapiBasicAuth Off\n  Require valid-user\n</Location>\n";
    conf << "<VirtualHost 127.0.0.1:" << httpsPort << ">\n  SSLEngine on\n  SSLCertificateFile " << certs
         << "/chain.pem\n  SSLCertificateKeyFile " << certs << "/server.key\n</VirtualHost>\n";
    WriteFile(dir_ + "/httpd.conf", conf.str());
    WriteFile(dir_ + "/access.log", "");
    pid_ = Spawn({"/usr/sbin/apache2", "-f", dir_ + "/httpd.conf", "-DFOREGROUND"});
    while (pid_ > 0 && !(Answers(httpPort) && Answers(httpsPort))) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }
  ~ApacheAuthServer() {
    Stop(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ApacheAuthServer(const ApacheAuthServer&) = delete;
  ApacheAuthServer& operator=(const ApacheAuthServer&) = delete;

  bool Running() const { return pid_ > 0; }
  std::string Error() const { return ReadFile(dir_ + "/error.log"); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
  std::string SecureUrl(const std::string& path) const {
    return "https://localhost:" + std::to_string(httpsPort) + path;
  }
  // The log's lines ("port method path status") of the path, once the predicate holds for them or
  // after 30 s of real time: Apache writes a line after it answered.
  template <class Predicate>
  std::vector<std::string> LinesOfWhen(const std::string& path, Predicate ready) const {
    std::vector<std::string> lines;
    for (int round = 0; round < 15000; ++round) {
      lines.clear();
      std::istringstream in(ReadFile(dir_ + "/access.log"));
      for (std::string line; std::getline(in, line);)
        if (line.find(" " + path + " ") != std::string::npos) lines.push_back(line);
      if (ready(lines)) break;
      usleep(2000);
    }
    return lines;
  }

  int httpPort = 0, httpsPort = 0;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// A Kerberos realm "QIV.TEST" on loopback: a KDC of its own (krb5kdc) with the user "alice"
// (password "userpw") and the service "HTTP/localhost" in a keytab. The realm's configuration and a
// credential cache of its own go into the process's environment (KRB5_CONFIG, KRB5CCNAME), so that
// servers started after it and libcurl's GSS-API use them; the destructor takes them out again.
class KerberosRealm {
 public:
  KerberosRealm() {
    char pattern[] = "/tmp/qiv_cxhttp_krb_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    // Held until the KDC listens on it (its own bind shares it), so that no parallel test's server
    // takes it meanwhile.
    ReservedPort held;
    port = held.port;
    WriteFile(dir_ + "/krb5.conf", "[libdefaults]\n  default_realm = QIV.TEST\n  dns_lookup_kdc = false\n"
                                   "  dns_lookup_realm = false\n  rdns = false\n  dns_canonicalize_hostname = false\n"
                                   "  udp_preference_limit = 1\n[realms]\n  QIV.TEST = {\n    kdc = 127.0.0.1:" +
                                       std::to_string(port) + "\n  }\n");
    WriteFile(dir_ + "/kdc.conf", "[kdcdefaults]\n  kdc_ports = " + std::to_string(port) + "\n  kdc_tcp_ports = " +
                                      std::to_string(port) + "\n[realms]\n  QIV.TEST = {\n    database_name = " + dir_ +
                                      "/principal\n    key_stash_file = " + dir_ + "/stash\n    kdc_listen = 127.0.0.1:" +
                                      std::to_string(port) + "\n    kdc_tcp_listen = 127.0.0.1:" + std::to_string(port) +
                                      "\n  }\n[logging]\n  kdc = FILE:" + dir_ + "/kdc.log\n");
    setenv("KRB5_CONFIG", (dir_ + "/krb5.conf").c_str(), 1);
    setenv("KRB5_KDC_PROFILE", (dir_ + "/kdc.conf").c_str(), 1);
    setenv("KRB5CCNAME", ("FILE:" + dir_ + "/ccache").c_str(), 1);
    setenv("KRB5RCACHETYPE", "none", 1);
    const std::string made = "kdb5_util create -s -r QIV.TEST -P masterpw >/dev/null 2>&1 && "
                             "kadmin.local -q 'addprinc -pw userpw alice' >/dev/null 2>&1 && "
                             "kadmin.local -q 'addprinc -randkey HTTP/localhost' >/dev/null 2>&1 && "
                             "kadmin.local -q 'ktadd -k " + Keytab() + " HTTP/localhost' >/dev/null 2>&1";
    if (std::system(made.c_str()) != 0) return;
    chmod(Keytab().c_str(), 0644);
    pid_ = Spawn({"krb5kdc", "-n", "-P", dir_ + "/kdc.pid"});
    while (pid_ > 0 && !Answers(port)) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }
  ~KerberosRealm() {
    Stop(pid_, SIGTERM);
    for (const char* name : {"KRB5_CONFIG", "KRB5_KDC_PROFILE", "KRB5CCNAME", "KRB5RCACHETYPE"}) unsetenv(name);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  bool Running() const { return pid_ > 0; }
  std::string Keytab() const { return dir_ + "/http.keytab"; }
  std::string Log() const { return ReadFile(dir_ + "/kdc.log"); }
  // A ticket for alice in the cache, or none.
  bool Kinit() const { return std::system("printf userpw | kinit alice >/dev/null 2>&1") == 0; }
  void Kdestroy() const { std::system("kdestroy >/dev/null 2>&1"); }

  int port = 0;

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace httptest
