// Test helper: the loopback stand-in of the server (tools/qrn_loopback_server.py) with its script,
// and the requests it recorded.
#pragma once

#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qiv/oss/httpclient/testing/servers.h"

namespace cxtest {

struct LoopbackRequest {
  // method: the real one (the override's, the "method" argument's or the request's); transport: the
  // one the request came with.
  std::string method, transport, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the first header of that name (any case); found tells whether there is one.
  std::string Header(const std::string& name, bool* found = nullptr) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && strncasecmp(key.c_str(), name.c_str(), key.size()) == 0) {
        if (found != nullptr) *found = true;
        return value;
      }
    }
    if (found != nullptr) *found = false;
    return "";
  }
  bool Has(const std::string& name) const {
    bool found = false;
    Header(name, &found);
    return found;
  }
};

class LoopbackServer {
 public:
  // script: the JSON of the answers (empty: none); https: TLS with the test certificates; dav: the
  // WebDAV server that unscripted requests go on to (empty: none); more: further arguments ("--store").
  explicit LoopbackServer(const std::string& script = "", bool https = false, const std::string& dav = "",
                          const std::vector<std::string>& more = {}) {
    char pattern[] = "/tmp/qiv_loopback_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    std::vector<std::string> args = {"--log", dir_ + "/requests.log"};
    if (!script.empty()) {
      httptest::WriteFile(dir_ + "/script.json", script);
      args.insert(args.end(), {"--script", dir_ + "/script.json"});
    }
    if (https) args.insert(args.end(), {"--https", httptest::TestCerts()});
    if (!dav.empty()) args.insert(args.end(), {"--dav", dav});
    args.insert(args.end(), more.begin(), more.end());
    https_ = https;
    server_ = std::make_unique<httptest::ScriptServer>(QIV_SOURCE_DIR "/tools/qrn_loopback_server.py", args);
  }
  ~LoopbackServer() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  int Port() const { return server_->port; }
  std::string Url(const std::string& path) const {
    return (https_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(server_->port) + path;
  }
  // The server writes a record before it answers, so every request answered is in the log.
  std::vector<LoopbackRequest> Requests() const {
    const std::string log = httptest::ReadFile(dir_ + "/requests.log");
    std::vector<LoopbackRequest> requests;
    size_t at = 0;
    while (at < log.size()) {
      const size_t end = log.find('\n', at);
      if (end == std::string::npos) break;
      const std::string line = log.substr(at, end - at);
      at = end + 1;
      if (line.rfind("REQUEST ", 0) == 0) {
        LoopbackRequest request;
        const size_t space = line.find(' ', 8);
        request.method = line.substr(8, space - 8);
        request.target = line.substr(space + 1);
        requests.push_back(request);
      } else if (line.rfind("TRANSPORT ", 0) == 0 && !requests.empty()) {
        requests.back().transport = line.substr(10);
      } else if (line.rfind("H ", 0) == 0 && !requests.empty()) {
        const size_t colon = line.find(": ", 2);
        requests.back().headers.emplace_back(line.substr(2, colon - 2), colon == std::string::npos ? "" : line.substr(colon + 2));
      } else if (line.rfind("BODY ", 0) == 0 && !requests.empty()) {
        const size_t length = std::stoul(line.substr(5));
        requests.back().body = log.substr(at, length);
        at += length + 1;
      }
    }
    return requests;
  }

 private:
  std::string dir_;
  bool https_ = false;
  std::unique_ptr<httptest::ScriptServer> server_;
};

}  // namespace cxtest
