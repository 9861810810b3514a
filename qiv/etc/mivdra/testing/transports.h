// Test helpers of the encryption client: a transport that records what the client sends and answers
// from a list, a transport over the HTTP client's libcurl back end that keeps the desktop client's
// contract, and the key-server fakes (keyserver_fake.py) with the requests they recorded.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "plat/hostpath.h"
#include "qiv/etc/mivdra/cryptcli/cryptclienthttp.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/httpclient/client/httpclient.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace mivdratest {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

inline std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }
inline AnsiStr A(const std::string& text) { return AnsiStr(text.c_str(), static_cast<unsigned>(text.size())); }

// Where the layer keeps the file of a Windows path.
inline std::string HostPath(const std::string& path) {
  char buffer[4096] = {};
  return GetHostPathA(path.c_str(), buffer, sizeof(buffer)) != 0 ? std::string(buffer) : path;
}

// Reference counting that the tests can watch; the objects live on the test's stack.
template <class Interface>
class CountedTransport : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ++releases;
    return --references;
  }
  ULONG references = 0;
  unsigned releases = 0;
};

struct SentRequest {
  std::string method, url, body, bodyFile;
  KVMap headers;
};

struct ScriptedAnswer {
  HRESULT result = S_OK;
  uint32_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string errorText;
};

// Answers in order, the last one again after that; without answers a 200 with an empty body.
class RecordingHttp : public CountedTransport<QivMivdra::ICryptClientHttp> {
 public:
  HRESULT STDMETHODCALLTYPE SendRequest(const AnsiStr& method, const AnsiStr& url, const KVMap& headers,
                                        const AnsiStr& body, Response& response) override {
    sent.push_back({S(method), S(url), S(body), S(response.bodyFile), headers});
    ScriptedAnswer answer;
    if (!answers.empty()) {
      answer = answers.front();
      if (answers.size() > 1) answers.pop_front();
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.headerFields.Set(A(name), Val(A(value)));
    if (response.bodyFile.GetLen() != 0) {
      httptest::WriteFile(HostPath(S(response.bodyFile)), answer.body);
    } else {
      response.body = A(answer.body);
    }
    response.errorText = A(answer.errorText);
    return answer.result;
  }
  std::deque<ScriptedAnswer> answers;
  std::vector<SentRequest> sent;
};

// The HTTP client's libcurl back end, one request at a time, with the desktop client's contract: a
// status outside 200-299 fails with a text, the body goes into the body file when one is named.
class CurlTransport : public CountedTransport<QivMivdra::ICryptClientHttp> {
 public:
  HRESULT STDMETHODCALLTYPE SendRequest(const AnsiStr& method, const AnsiStr& url, const KVMap& headers,
                                        const AnsiStr& body, Response& response) override {
    QivOssHttpCli::HttpClient client;
    HRESULT hr = client.Init(QivOssHttpCli::HttpClientLibCurlReuse);
    if (SUCCEEDED(hr)) hr = client.Open(method, url);
    if (SUCCEEDED(hr)) hr = client.AddRequestHeaders(headers);
    if (SUCCEEDED(hr)) hr = body.GetLen() != 0 ? client.SendText(body.GetStr()) : client.Send();
    if (FAILED(hr)) {
      response.errorText = client.GetLastErrorMessage();
      if (response.errorText.GetLen() == 0) response.errorText = "The request could not be sent";
      return hr;
    }
    const LONG status = client.GetStatus();
    response.status = static_cast<uint32_t>(status);
    AnsiStr all;
    client.GetAllResponseHeaders(all);
    const std::string text = S(all);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos || line.rfind("HTTP/", 0) == 0) continue;
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      response.headerFields.Set(A(line.substr(0, colon)), Val(A(line.substr(value))));
    }
    if (response.bodyFile.GetLen() != 0) {
      hr = client.GetResponseFile(QivGuiBase::File(response.bodyFile.GetStr()));
    } else {
      hr = client.GetResponseText(response.body);
    }
    if (status < 200 || status > 299) {
      response.errorText = A("HTTP error " + std::to_string(status));
      return E_FAIL;
    }
    return hr;
  }
};

struct KeyServerRequest {
  std::string server, method, path, body;
  KVMap headers;
  std::string Header(const char* name) const {
    const Val* value = headers.GetPtr(AnsiStr(name));
    return value != nullptr ? S(value->GetStr()) : "";
  }
};

// The key servers of one test, each under its name as the first path segment of one fake's address
// (KeyServerUrl). script: {"servers": {NAME: {...}}} as keyserver_fake.py describes.
class KeyServerFakes {
 public:
  explicit KeyServerFakes(const std::string& script) {
    char pattern[] = "/tmp/qiv_keyservers_XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    httptest::WriteFile(dir_ + "/script.json", script);
    server_ = std::make_unique<httptest::ScriptServer>(
        QIV_SOURCE_DIR "/qiv/etc/mivdra/testing/keyserver_fake.py",
        std::vector<std::string>{"--script", dir_ + "/script.json", "--log", dir_ + "/requests.log"});
  }
  ~KeyServerFakes() {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string KeyServerUrl(const std::string& name) const { return server_->Url("/" + name); }
  // In the order received; each is logged before it is answered.
  std::vector<KeyServerRequest> Requests() const {
    std::vector<KeyServerRequest> requests;
    std::istringstream in(httptest::ReadFile(dir_ + "/requests.log"));
    for (std::string line; std::getline(in, line);) {
      Val value;
      AnsiStr error;
      if (!QivGuiBase::JSON2Val(A(line), value, error)) continue;
      const KVMap record = value.GetDic();
      requests.push_back({S(record.Get(AnsiStr("server")).GetStr()), S(record.Get(AnsiStr("method")).GetStr()),
                          S(record.Get(AnsiStr("path")).GetStr()), S(record.Get(AnsiStr("body")).GetStr()),
                          record.Get(AnsiStr("headers")).GetDic()});
    }
    return requests;
  }

 private:
  std::string dir_;
  std::unique_ptr<httptest::ScriptServer> server_;
};

}  // namespace mivdratest
