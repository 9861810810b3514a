// Test helper of file encryption, decryption and the web application's operations: the product
// server (loopback stand-in) and one key server (fake) that hold the test PKI's keys, answering as
// the real ones do for one room "R 1" of the object "obj1" in the group "QOZ.7.1", and what the tests
// build and inspect around them with the real openssl tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clients/online/wincx/testing/loopback.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/gui/base/files/directory.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/sec/cms/cmsmsg.h"
#include "qiv/oss/sec/cms/sign.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace mivdratest {

using QivSecTest::FileText;
using QivSecTest::PkiPath;

inline std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '"' || c == '\\') {
      quoted += std::string("\\") + c;
    } else if (c != '\r') {
      quoted += c;
    }
  }
  return quoted + "\"";
}

inline int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

inline std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// A signed CMS message of the content, as the key servers wrap a key, in PEM.
inline std::string WrappedKeyOf(const std::string& content) {
  const std::string dir = QivSecTest::Pki();
  httptest::WriteFile(dir + "/wrapped-content.json", content);
  if (Shell("openssl cms -sign -nodetach -binary -in " + dir + "/wrapped-content.json -signer " +
            PkiPath("rsa-inner.pem") + " -inkey " + PkiPath("rsa-inner.key") + " -outform PEM -out " + dir +
            "/wrapped.pem") != 0) {
    return "";
  }
  return FileText(dir + "/wrapped.pem");
}

// The wrapped key of the room certificate rsa-room.pem, which validates.
inline const std::string& ValidWrappedKey() {
  static const std::string wrapped =
      WrappedKeyOf("{\"encodedInnerSigningCertificate\": " + Quoted(FileText(PkiPath("rsa-inner.pem"))) + "}");
  return wrapped;
}

// A certificate for the key of keyName issued by rsa-issuer, valid between the two times
// (YYYYMMDDHHMMSSZ).
inline std::string IssuedCertificate(const std::string& keyName, const std::string& start, const std::string& end) {
  const std::string dir = QivSecTest::Pki();
  if (Shell("cd " + dir + " && rm -rf issued index.txt serial && mkdir -p issued && : > index.txt" +
            " && echo 4000 > serial && openssl req -new -key " + keyName + " -subj /CN=QIV-Old-Integrity" +
            " -config ca.cnf -out old.csr && openssl ca -batch -config ca.cnf -keyfile rsa-issuer.key" +
            " -cert rsa-issuer.pem -extensions v3_rsa_leaf -in old.csr -out old.pem -notext -startdate " + start +
            " -enddate " + end) != 0) {
    return "";
  }
  return FileText(dir + "/old.pem");
}

inline std::string Sha256Of(const std::string& pem) {
  QivOssSec::Certificate certificate;
  if (!certificate.Load(A(pem))) return "";
  QivGuiBase::AnsiStr digest;
  if (!certificate.GetDigest(2, 1, digest)) return "";
  return S(digest);
}

// Files of the temporary directory and of one directory whose names end in ".tmp".
inline std::vector<std::string> TmpFilesIn(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
  }
  return found;
}
inline std::string TemporaryDirectory() {
  return HostPath(S(QivGuiBase::Directory(QivGuiBase::DirectoryTemporary).GetName()));
}

// What the servers of one test answer; the tests change members before Start.
struct CryptScript {
  std::string room = "R 1";
  std::string group = "QOZ.7.1";
  bool withGroup = true;
  std::string roomCertificate = FileText(PkiPath("rsa-room.pem"));
  std::string roomData = ValidWrappedKey();
  // The room's plain private key, handed out by the product server.
  std::string roomPlain;
  // The key server's answers to a new key.
  std::string generatedCertificate = FileText(PkiPath("rsa-room.pem"));
  std::string generatedWrapped = ValidWrappedKey();
  // The integrity key.
  std::string integrityCertificate = FileText(PkiPath("rsa-leaf.pem"));
  std::string integrityKeyFile = PkiPath("rsa-leaf.key");
  std::vector<std::string> integrityDigests;
  // A fixed "Date" of the key server (empty: the clock's).
  std::string keyServerDate;
  // Key servers the product server names; empty: the fake "K".
  std::vector<std::string> keyServers;
  // Further answers of the key server by request type (JSON lists of ANSWER).
  std::map<std::string, std::string> moreTypes;
};

class CryptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = TemporaryDirectory() + "/cryptfiles";
    std::filesystem::remove_all(work_);
    std::filesystem::create_directories(work_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }

  void Start(CryptScript script) {
    script_ = script;
    if (script_.integrityDigests.empty()) script_.integrityDigests.push_back(Sha256Of(script_.integrityCertificate));
    const std::string certstore = FileText(PkiPath("rsa-root.pem")) + FileText(PkiPath("rsa-inter.pem"));
    const std::string truststore = FileText(PkiPath("rsa-issuer.pem")) + FileText(PkiPath("rsa-issuer2.pem"));
    std::string types = "\"getKeyRequest\": [{\"payload\": {\"type\": \"getKeyResponse\", \"key\": {\"id\": "
                        "\"integrity\", \"subId\": \"s1\", \"encodedCertificate\": " +
                        Quoted(script_.integrityCertificate) + "}}}], \"signRequest\": [{\"sign\": " +
                        Quoted(script_.integrityKeyFile) + "}], \"decryptRequest\": [{\"decrypt\": " +
                        Quoted(PkiPath("rsa-room.key")) + "}], \"generateWrappedKeyRequest\": [{\"payload\": " +
                        "{\"type\": \"generateWrappedKeyResponse\", \"encodedX509Certificate\": " +
                        Quoted(script_.generatedCertificate) + ", \"encodedWrappedKey\": " +
                        Quoted(script_.generatedWrapped) + "}}]";
    for (const auto& [type, answers] : script_.moreTypes) types += ", " + Quoted(type) + ": " + answers;
    std::string server = "{\"texts\": {\"certstore\": " + Quoted(certstore) + ", \"truststore\": " +
                         Quoted(truststore) + "}, \"types\": {" + types + "}";
    if (!script_.keyServerDate.empty()) server += ", \"date\": " + Quoted(script_.keyServerDate);
    fakes_ = std::make_unique<KeyServerFakes>("{\"servers\": {\"K\": " + server + "}}}");

    std::string servers = "[";
    std::vector<std::string> names = script_.keyServers;
    if (names.empty()) names.push_back(fakes_->KeyServerUrl("K"));
    for (size_t i = 0; i < names.size(); ++i) servers += (i != 0 ? ", " : "") + Quoted(names[i]);
    servers += "]";
    std::string roomKey = "{\"room\": " + Quoted(script_.room) + ", \"certificate\": " +
                          Quoted(script_.roomCertificate) + ", \"data\": " + Quoted(script_.roomData) +
                          ", \"keyserver\": " + servers;
    if (!script_.roomPlain.empty()) roomKey += ", \"plain\": " + Quoted(script_.roomPlain);
    if (script_.withGroup) roomKey += ", \"group\": " + Quoted(script_.group);
    roomKey += "}";
    std::string certlist = "{\"room\": " + Quoted(script_.room) + ", \"seqnr\": \"17\", \"certificates\": [" +
                           Quoted(FileText(PkiPath("rsa-issuer.pem"))) + "], \"keyserver\": " + servers;
    if (script_.withGroup) certlist += ", \"group\": " + Quoted(script_.group);
    certlist += "}";
    std::string digests = "[";
    for (size_t i = 0; i < script_.integrityDigests.size(); ++i) {
      digests += (i != 0 ? ", " : "") + Quoted(script_.integrityDigests[i]);
    }
    digests += "]";
    const std::string token = Answer("{\"authztoken\": \"T\"}");
    std::string answers = "\"GET " + prefix_ + "/crypt/key/obj1\": " + Answer(roomKey) +
                          ", \"POST " + prefix_ + "/crypt/key/obj1\": " + Answer(roomKey) +
                          ", \"GET " + prefix_ + "/crypt/certlist/obj1\": " + Answer(certlist) +
                          ", \"POST " + prefix_ + "/crypt/newkey/obj1\": " + Answer("") +
                          ", \"GET " + prefix_ + "/crypt/certlist/QOZ.7.1/integrity/sha256\": " +
                          Answer("{\"integrity\": " + digests + "}") + ", \"POST " + prefix_ + "/crypt/authztoken/obj1\": " +
                          token + ", \"POST " + prefix_ + "/crypt/authztoken/R%201\": " + token +
                          ", \"POST " + prefix_ + "/crypt/authztoken/QOZ.7.1\": " + token;
    product_ = std::make_unique<cxtest::LoopbackServer>("{\"answers\": {" + answers + "}}");
  }
  static std::string Answer(const std::string& body) { return "{\"status\": 200, \"body\": " + Quoted(body) + "}"; }

  std::string BaseUrl() const { return product_->Url(prefix_ + "/"); }
  std::unique_ptr<TestClient> Client() {
    return std::make_unique<TestClient>(&http_, A(BaseUrl()), A("user"), A("obj1"));
  }
  std::string Path(const std::string& name) const { return work_ + "/" + name; }
  // The layer's name of a file of the work directory.
  static QivGuiBase::File LayerFile(const std::string& hostPath) { return QivGuiBase::File(hostPath.c_str()); }

  // Product-server requests as "METHOD /path".
  std::vector<std::string> ProductRequests() const {
    std::vector<std::string> lines;
    for (const auto& request : product_->Requests()) lines.push_back(request.method + " " + request.target);
    return lines;
  }
  // Key-server requests: the payload type of a POST, the path of a GET.
  std::vector<std::string> KeyServerRequests() const {
    std::vector<std::string> lines;
    for (const auto& request : fakes_->Requests()) {
      if (request.method == "GET") {
        lines.push_back("GET " + request.path.substr(0, request.path.find('?')));
        continue;
      }
      QivGuiBase::Val value;
      QivGuiBase::AnsiStr error;
      std::string type;
      if (QivGuiBase::JSON2Val(A(request.body), value, error)) {
        type = S(value.GetDic().Get(A("payload")).GetDic().Get(A("type")).GetStr());
      }
      lines.push_back(type);
    }
    return lines;
  }

  // Signed data of the content by the key file's key and the certificate, enveloped for the room
  // certificate, written to the path.
  bool MakeEncryptedFile(const std::string& content, const std::string& path, const std::string& signerPem,
                         const std::string& signerKey, const QivGuiBase::KVMap& attributes, const datetime& when) {
    httptest::WriteFile(path + ".plain", content);
    QivOssSec::Certificate signer;
    if (!signer.Load(A(signerPem))) return false;
    QivSecTest::KeyFileSigner signHash(signerKey);
    if (!QivOssSec::CryptoMessageSyntax::Sign(LayerFile(path + ".plain"), LayerFile(path + ".signed"), signer,
                                              &signHash, attributes, &when)) {
      return false;
    }
    QivOssSec::Certificate room;
    if (!room.Load(A(FileText(PkiPath("rsa-room.pem"))))) return false;
    QivOssSec::CMSMsg envelope;
    return envelope.CreateEnvelopedData(3) && envelope.AddRecipient(room) &&
           envelope.Save(0, LayerFile(path + ".signed"), LayerFile(path));
  }
  QivGuiBase::KVMap Attributes(const std::string& group) const {
    QivGuiBase::KVMap attributes;
    attributes.Set(A(QivMivdra::CryptClient::kGroupAttribute), QivGuiBase::Val(A(group)))
        .Set(A(QivMivdra::CryptClient::kRoomAttribute), QivGuiBase::Val(A(script_.room)))
        .Set(A(QivMivdra::CryptClient::kRoomUrlAttribute), QivGuiBase::Val(A(BaseUrl() + "mx/R%201")));
    return attributes;
  }
  static datetime UtcNowPlus(long seconds) {
    const std::time_t at = std::time(nullptr) + seconds;
    std::tm parts{};
    gmtime_r(&at, &parts);
    return datetime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
  }

  CurlTransport http_;
  // The product server's path below its address.
  std::string prefix_ = "/qrn";
  CryptScript script_;
  std::unique_ptr<KeyServerFakes> fakes_;
  std::unique_ptr<cxtest::LoopbackServer> product_;
  std::string work_;
};

}  // namespace mivdratest
