// The room-key check against the test PKI (root, intermediate, two trusted issuers, the key servers'
// inner signing authority and room certificates), with the certificate lists and the time from the
// key-server fakes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "clients/online/wincx/testing/loopback.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using mivdratest::A;
using mivdratest::CurlTransport;
using mivdratest::KeyServerFakes;
using mivdratest::S;
using mivdratest::TestClient;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::Val;
using QivSecTest::FileText;
using QivSecTest::PkiPath;

std::string JsonText(const std::string& text) {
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

// A signed CMS message of the content, as the key servers wrap a key, in PEM.
std::string WrappedKey(const std::string& content) {
  const std::string dir = QivSecTest::Pki();
  httptest::WriteFile(dir + "/wrapped-content.json", content);
  const std::string command = "openssl cms -sign -nodetach -binary -in " + dir + "/wrapped-content.json -signer " +
                              PkiPath("rsa-inner.pem") + " -inkey " + PkiPath("rsa-inner.key") + " -outform PEM -out " +
                              dir + "/wrapped.pem 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  return FileText(dir + "/wrapped.pem");
}

// A room certificate of the inner signing authority valid until the given universal time.
std::string RoomCertificateUntil(std::time_t end) {
  const std::string dir = QivSecTest::Pki();
  char stamp[32];
  std::tm parts{};
  gmtime_r(&end, &parts);
  std::strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%SZ", &parts);
  const std::string command = "cd " + dir + " && rm -rf issued index.txt serial && mkdir -p issued && : > index.txt" +
                              " && echo 3000 > serial && openssl req -new -key rsa-room.key -subj /CN=R1-ch" +
                              " -config ca.cnf -out soon.csr 2>/dev/null && openssl ca -batch -config ca.cnf" +
                              " -keyfile rsa-inner.key -cert rsa-inner.pem -extensions v3_rsa_leaf -in soon.csr" +
                              " -out soon.pem -notext -startdate 20240101000000Z -enddate " + stamp + " 2>/dev/null";
  if (std::system(command.c_str()) != 0) return "";
  return FileText(dir + "/soon.pem");
}

class RoomKeyCheck : public ::testing::Test {
 protected:
  // One key server "K" with the lists, its clock ahead by offset seconds, and "empty" without them.
  void Start(int offset = 0) {
    const std::string certstore = FileText(PkiPath("rsa-root.pem")) + FileText(PkiPath("rsa-inter.pem"));
    const std::string truststore = FileText(PkiPath("rsa-issuer.pem")) + FileText(PkiPath("rsa-issuer2.pem"));
    fakes_ = std::make_unique<KeyServerFakes>(
        "{\"servers\": {\"K\": {\"dateoffset\": " + std::to_string(offset) + ", \"texts\": {\"certstore\": " +
        JsonText(certstore) + ", \"truststore\": " + JsonText(truststore) + "}}, \"empty\": {}}}");
    product_ = std::make_unique<cxtest::LoopbackServer>("{}");
  }
  std::unique_ptr<TestClient> Client(const std::string& name = "K") {
    auto client = std::make_unique<TestClient>(&http_, A(product_->Url("")), A("user"), A("obj1"));
    Array<Val> urls;
    urls.Append(Val(A(fakes_->KeyServerUrl(name))));
    client->SetKeyServer(urls);
    return client;
  }
  static TestClient::RoomKey Key(const std::string& wrapped, const std::string& certificate) {
    TestClient::RoomKey key;
    key.room = A("R1");
    key.wrappedKey = A(wrapped);
    EXPECT_TRUE(key.certificate.Load(A(certificate)));
    return key;
  }
  static std::string Inner() {
    return WrappedKey("{\"encodedInnerSigningCertificate\": " + JsonText(FileText(PkiPath("rsa-inner.pem"))) + "}");
  }

  CurlTransport http_;
  std::unique_ptr<KeyServerFakes> fakes_;
  std::unique_ptr<cxtest::LoopbackServer> product_;
};

TEST_F(RoomKeyCheck, ARoomKeyOfTheInnerSigningAuthorityIsValidAndItsChainTraced) {
  Start();
  const std::string wrapped = Inner();
  ASSERT_FALSE(wrapped.empty());
  mivdratest::TraceCapture trace;
  auto client = Client();
  EXPECT_TRUE(client->ValidateRoomKey(Key(wrapped, FileText(PkiPath("rsa-room.pem"))))) << S(client->GetErrorMessage());
  EXPECT_NE(trace.All().find("CryptClient::ValidateRoomKey: certchain = CN=R1-ch"), std::string::npos) << trace.All();
  EXPECT_NE(trace.All().find("CryptClient::ValidateRoomKey: certchain = CN=QIV RSA Inner Signing"), std::string::npos);
}

TEST_F(RoomKeyCheck, EachBrokenPartGivesItsOwnReason) {
  Start();
  const std::string wrapped = Inner();
  const std::string room = FileText(PkiPath("rsa-room.pem"));
  struct Row {
    std::string wrapped, certificate;
    const char* error;
  };
  const Row rows[] = {
      {wrapped, FileText(PkiPath("rsa-room-other.pem")), "Could not verify room key: Unexpected issuer"},
      {WrappedKey("{\"other\": 1}"), room, "Invalid room key: Invalid encodedInnerSigningCertificate"},
      {WrappedKey("[1]"), room, "Invalid room key: Invalid encodedInnerSigningCertificate"},
      {WrappedKey("{\"encodedInnerSigningCertificate\": \"no certificate\"}"), room,
       "Invalid room key: Could not parse encodedInnerSigningCertificate"},
      {WrappedKey("{\"encodedInnerSigningCertificate\": "), room, "Could not parse room key content: "},
      {"not a message", room, "Could not parse room key: "},
      // A certificate the store's authorities never issued.
      {wrapped, FileText(PkiPath("self.pem")), "Could not verify room key certificate chain: "},
  };
  for (const Row& row : rows) {
    auto client = Client();
    EXPECT_FALSE(client->ValidateRoomKey(Key(row.wrapped, row.certificate))) << row.error;
    EXPECT_EQ(S(client->GetErrorMessage()).rfind(row.error, 0), 0u) << S(client->GetErrorMessage());
  }
}

TEST_F(RoomKeyCheck, WithoutTheCertificateListsNoChainIsChecked) {
  Start();
  mivdratest::TraceCapture trace;
  auto client = Client("empty");
  EXPECT_FALSE(client->ValidateRoomKey(Key(Inner(), FileText(PkiPath("rsa-room.pem")))));
  EXPECT_EQ(S(client->GetErrorMessage()).rfind("HTTP", 0), 0u) << S(client->GetErrorMessage());
  EXPECT_EQ(trace.All().find("certchain"), std::string::npos);
  std::vector<std::string> paths;
  for (const auto& request : fakes_->Requests()) paths.push_back(request.path.substr(0, request.path.find('?')));
  EXPECT_EQ(paths, (std::vector<std::string>{"/status", "/certstore"}));
}

TEST_F(RoomKeyCheck, TheChainsAreCheckedAtTheKeyServersTime) {
  // Valid for five more minutes by the local clock; the key server is ten minutes ahead.
  const std::string soon = RoomCertificateUntil(std::time(nullptr) + 300);
  ASSERT_FALSE(soon.empty());
  const std::string wrapped = Inner();
  Start(0);
  {
    auto client = Client();
    EXPECT_TRUE(client->ValidateRoomKey(Key(wrapped, soon))) << S(client->GetErrorMessage());
  }
  Start(600);
  auto client = Client();
  EXPECT_FALSE(client->ValidateRoomKey(Key(wrapped, soon)));
  EXPECT_EQ(S(client->GetErrorMessage()).rfind("Could not verify room key certificate chain: ", 0), 0u)
      << S(client->GetErrorMessage());
}

}  // namespace
