// Test helper: Radicale 3 on loopback, as tools/capture_multistatus.py runs it (no authentication,
// each user owns its own tree), with the address books of the user "carddav" seeded through its own
// HTTP interface, so that its hrefs read "/carddav/<book>/<id>.vcf".
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "qiv/oss/httpclient/testing/servers.h"

namespace cxtest {

class RadicaleServer {
 public:
  static constexpr const char* kUser = "carddav";

  RadicaleServer() {
    char pattern[] = "/tmp/qiv_radicale_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    httptest::ReservedPort reserved;
    port = reserved.port;
    std::ostringstream conf;
    conf << "[server]\nhosts = 127.0.0.1:" << port << "\n[auth]\ntype = none\n[rights]\ntype = owner_only\n"
         << "[storage]\nfilesystem_folder = " << dir_ << "/collections\n[logging]\nlevel = warning\n";
    httptest::WriteFile(dir_ + "/radicale.conf", conf.str());
    pid_ = httptest::Spawn({Python(), "-m", "radicale", "--config", dir_ + "/radicale.conf"});
    while (pid_ > 0 && !httptest::Answers(port)) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      usleep(2000);
    }
  }
  ~RadicaleServer() {
    httptest::Stop(pid_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  RadicaleServer(const RadicaleServer&) = delete;
  RadicaleServer& operator=(const RadicaleServer&) = delete;

  bool Running() const { return pid_ > 0; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

  // Runs requests over one connection: each line "METHOD path" followed by the body lines up to a line
  // "." (a body line "." is written ".."). True when every answer is below 300.
  bool Send(const std::string& script) const {
    const std::string file = dir_ + "/requests.txt";
    httptest::WriteFile(file, script);
    const std::string program =
        "import base64,http.client,sys\n"
        "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(port) + ")\n"
        "auth='Basic '+base64.b64encode(b'carddav:x').decode()\n"
        "lines=open(sys.argv[1],encoding='utf-8').read().split('\\n')\n"
        "i=0\n"
        "while i<len(lines):\n"
        " head=lines[i];i+=1\n"
        " if not head: continue\n"
        " m,p=head.split(' ',1);body=[]\n"
        " while lines[i]!='.':\n"
        "  body.append(lines[i][1:] if lines[i]=='..' else lines[i]);i+=1\n"
        " i+=1\n"
        " data='\\r\\n'.join(body).encode()\n"
        " h={'Authorization':auth}\n"
        " if m=='PUT': h['Content-Type']='text/vcard'\n"
        " if m=='MKCOL': h['Content-Type']='application/xml'\n"
        " c.request(m,p,body=data or None,headers=h);r=c.getresponse();r.read()\n"
        " if r.status>=300: sys.exit('%s %s: %d'%(m,p,r.status))\n";
    httptest::WriteFile(dir_ + "/send.py", program);
    return std::system((Python() + " " + dir_ + "/send.py " + file).c_str()) == 0;
  }
  // An address book of the user with its display name.
  static std::string MakeBook(const std::string& book, const std::string& name) {
    return "MKCOL /carddav/" + book +
           "/\n<?xml version=\"1.0\"?><mkcol xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\"><set><prop>"
           "<resourcetype><collection/><C:addressbook/></resourcetype><displayname>" +
           name + "</displayname></prop></set></mkcol>\n.\n";
  }
  static std::string PutCard(const std::string& book, const std::string& id, const std::string& name) {
    return "PUT /carddav/" + book + "/" + id + ".vcf\nBEGIN:VCARD\nVERSION:3.0\nUID:" + id + "\nFN:" + name +
           "\nN:" + name + ";;;;\nEMAIL;TYPE=INTERNET:" + id + "@example.org\nEND:VCARD\n.\n";
  }
  // A new address book of the cards in one request; Radicale names each card by its UID.
  static std::string PutBook(const std::string& book, const std::vector<std::string>& ids) {
    std::string request = "PUT /carddav/" + book + "/\n";
    for (const std::string& id : ids)
      request += "BEGIN:VCARD\nVERSION:3.0\nUID:" + id + "\nFN:" + id + "\nN:" + id + ";;;;\nEND:VCARD\n";
    return request + ".\n";
  }
  static std::string Delete(const std::string& path) { return "DELETE " + path + "\n.\n"; }
  // The body of a GET of the path as the user; empty when the answer is not 200.
  std::string Get(const std::string& path) const {
    const std::string out = dir_ + "/got.txt";
    const std::string program =
        "import base64,http.client,sys\n"
        "c=http.client.HTTPConnection('127.0.0.1'," + std::to_string(port) + ")\n"
        "c.request('GET',sys.argv[1],headers={'Authorization':'Basic '+base64.b64encode(b'carddav:x').decode()})\n"
        "r=c.getresponse();b=r.read()\n"
        "open(sys.argv[2],'wb').write(b if r.status==200 else b'')\n";
    httptest::WriteFile(dir_ + "/get.py", program);
    if (std::system((Python() + " " + dir_ + "/get.py '" + path + "' " + out).c_str()) != 0) return "";
    return httptest::ReadFile(out);
  }

  int port = 0;

 private:
  static std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace cxtest
