// The product server's encryption requests against the loopback product server, whose log shows
// what the client sent, over the HTTP client's libcurl back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/online/wincx/testing/loopback.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using mivdratest::A;
using mivdratest::CurlTransport;
using mivdratest::S;
using mivdratest::TestClient;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// A scripted answer of the loopback server with this JSON text as its body.
std::string Answer(const KVMap& body, int status = 200) {
  KVMap answer;
  answer.Set(A("status"), Val(status)).Set(A("body"), Val(QivGuiBase::Val2JSONStr(Val(body), true)));
  return S(QivGuiBase::Val2JSONStr(Val(answer), true));
}
std::string RawAnswer(const std::string& body) {
  KVMap answer;
  answer.Set(A("status"), Val(200)).Set(A("body"), Val(A(body)));
  return S(QivGuiBase::Val2JSONStr(Val(answer), true));
}

class ProductServer : public ::testing::Test {
 protected:
  // answers: "KEY": ANSWER pairs of the loopback server's script.
  void Start(const std::vector<std::pair<std::string, std::string>>& answers) {
    std::string script = "{\"answers\": {";
    for (size_t i = 0; i < answers.size(); ++i) {
      if (i != 0) script += ",";
      script += "\"" + answers[i].first + "\": " + answers[i].second;
    }
    server_ = std::make_unique<cxtest::LoopbackServer>(script + "}}");
    client_ = std::make_unique<TestClient>(&http_, A(server_->Url("/qrn")), A("user"), A("room 7"));
  }
  std::vector<cxtest::LoopbackRequest> Requests() const { return server_->Requests(); }

  CurlTransport http_;
  std::unique_ptr<cxtest::LoopbackServer> server_;
  std::unique_ptr<TestClient> client_;
};

TEST_F(ProductServer, ARoomKeyAnswerFillsTheKeyAndReplacesGroupKeyServersAndCertAuth) {
  Array<Val> servers;
  servers.Append(Val("http://ks1/"));
  servers.Append(Val("http://ks2/"));
  KVMap body;
  body.Set(A("room"), Val("r7")).Set(A("certificate"), Val(QivSecTest::PkiText("rsa-leaf.pem")));
  body.Set(A("data"), Val("WRAPPED")).Set(A("plain"), Val(QivSecTest::PkiText("rsa-leaf.key")));
  body.Set(A("group"), Val("g7")).Set(A("keyserver"), Val(servers)).Set(A("certauth"), Val(true));
  Start({{"GET /qrn/crypt/key/room%207", Answer(body)}});
  TestClient::RoomKey key;
  bool refused = false;
  ASSERT_TRUE(client_->GetRoomKey(key, refused, AnsiStr(), AnsiStr())) << S(client_->GetErrorMessage());
  EXPECT_FALSE(refused);
  EXPECT_EQ(S(key.room), "r7");
  EXPECT_EQ(S(key.wrappedKey), "WRAPPED");
  EXPECT_FALSE(key.certificate.IsEmpty());
  EXPECT_FALSE(key.privateKey.IsEmpty());
  EXPECT_EQ(S(client_->group), "g7");
  EXPECT_TRUE(client_->GetCertAuth());
  ASSERT_EQ(client_->keyServers.urls.GetCount(), 2u);
  EXPECT_EQ(S(client_->keyServers.urls.Get(1).GetStr()), "http://ks2/");
  EXPECT_EQ(client_->keyServers.start, TestClient::GetKeyServerIndex());
  const std::vector<cxtest::LoopbackRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/qrn/crypt/key/room%207");
}

TEST_F(ProductServer, ARefusedKeySetsTheFlagAndGivesTheServersTextAlone) {
  KVMap refusal;
  refusal.Set(A("errorid"), Val("QOZ.1.1001.1.422645")).Set(A("errortext"), Val("The room is locked for you"));
  KVMap other;
  other.Set(A("errortext"), Val("No key for this room"));
  Start({{"GET /qrn/crypt/key/room%207", "[" + Answer(refusal) + "," + Answer(other) + "]"}});
  client_->group = A("kept");
  TestClient::RoomKey key;
  key.room = A("before");
  bool refused = false;
  EXPECT_FALSE(client_->GetRoomKey(key, refused, AnsiStr(), AnsiStr()));
  EXPECT_TRUE(refused);
  EXPECT_EQ(S(client_->GetErrorMessage()), "The room is locked for you");
  EXPECT_EQ(S(key.room), "before");
  EXPECT_EQ(S(client_->group), "kept");

  EXPECT_FALSE(client_->GetRoomKey(key, refused, AnsiStr(), AnsiStr()));
  EXPECT_EQ(S(client_->GetErrorMessage()), "Could not get room key: No key for this room");
  EXPECT_TRUE(refused) << "the flag is only ever set here";
}

TEST_F(ProductServer, AnIssuerWithoutSerialStillPostsAndAnEmptyAnswerEmptiesTheRoomMembers) {
  Start({{"POST /qrn/crypt/key/room%207", RawAnswer("")}});
  Array<Val> servers;
  servers.Append(Val("http://old/"));
  client_->SetKeyServer(servers);
  client_->group = A("old");
  client_->certAuth = true;
  TestClient::RoomKey key;
  key.room = A("before");
  bool refused = false;
  ASSERT_TRUE(client_->GetRoomKey(key, refused, A("CN=Issuer"), AnsiStr())) << S(client_->GetErrorMessage());
  EXPECT_EQ(S(key.room), "");
  EXPECT_TRUE(key.certificate.IsEmpty());
  EXPECT_EQ(S(client_->group), "");
  EXPECT_EQ(client_->keyServers.urls.GetCount(), 0u);
  EXPECT_FALSE(client_->GetCertAuth());
  const std::vector<cxtest::LoopbackRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "{\r\n \"id\":{\"issuer\":\"CN=Issuer\",\"serial\":\"\"}}");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/json");
}

TEST_F(ProductServer, KeyTextsThatDoNotLoadLeaveTheMembersEmptyAndTheAnswerStands) {
  KVMap body;
  body.Set(A("room"), Val("r7")).Set(A("certificate"), Val("not a certificate")).Set(A("plain"), Val("no key"));
  Start({{"GET /qrn/crypt/key/room%207", Answer(body)}});
  TestClient::RoomKey key;
  bool refused = false;
  ASSERT_TRUE(client_->GetRoomKey(key, refused, AnsiStr(), AnsiStr()));
  EXPECT_EQ(S(key.room), "r7");
  EXPECT_TRUE(key.certificate.IsEmpty());
  EXPECT_TRUE(key.privateKey.IsEmpty());
}

TEST_F(ProductServer, AFailedRequestNestsTheTransportsReasonAndKeepsTheMembers) {
  Start({{"GET /qrn/crypt/key/room%207", "{\"status\": 500, \"body\": \"broken\"}"},
         {"GET /qrn/crypt/certlist/room%207", "{\"status\": 404, \"body\": \"gone\"}"}});
  client_->group = A("kept");
  TestClient::RoomKey key;
  bool refused = false;
  EXPECT_FALSE(client_->GetRoomKey(key, refused, AnsiStr(), AnsiStr()));
  EXPECT_EQ(S(client_->GetErrorMessage()), "Could not get room key: HTTP error 500");
  AnsiStr room, seqnr;
  Array<Val> certificates;
  EXPECT_FALSE(client_->GetRoomCertificates(room, certificates, seqnr));
  EXPECT_EQ(S(client_->GetErrorMessage()), "Could not get room certificates: HTTP error 404");
  EXPECT_EQ(S(client_->group), "kept");
}

TEST_F(ProductServer, TheTokenRequestSendsTransactionAndKeyOnlyWhenGiven) {
  KVMap token;
  token.Set(A("authztoken"), Val("tok"));
  Start({{"POST /qrn/crypt/authztoken/g1", Answer(token)}});
  client_->keyServers.current = A("http://ks/");
  ASSERT_TRUE(client_->GetAuthorizationToken(A("deleteKeyRequest"), A("g1"), KVMap()));
  EXPECT_EQ(S(client_->authzToken), "tok");
  client_->SetTransaction(A("tx-1"));
  KVMap handle;
  handle.Set(A("type"), Val("handle")).Set(A("id"), Val("k1"));
  ASSERT_TRUE(client_->GetAuthorizationToken(A("deleteKeyRequest"), A("g1"), handle));
  const std::vector<cxtest::LoopbackRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{\"keyserver\":\"http://ks/\",\"operation\":\"deleteKeyRequest\"}");
  EXPECT_EQ(requests[1].body,
            "{\"keyserver\":\"http://ks/\",\"operation\":\"deleteKeyRequest\",\"transaction\":\"tx-1\",\r\n "
            "\"key\":{\"type\":\"handle\",\"id\":\"k1\"}}");
}

TEST_F(ProductServer, AnAnswerWithoutTokenFailsAndAFailedTokenRequestSaysSo) {
  Start({{"POST /qrn/crypt/authztoken/g1", "[" + RawAnswer("{}") + ", {\"status\": 503, \"body\": \"\"}]"}});
  EXPECT_FALSE(client_->GetAuthorizationToken(A("decryptRequest"), A("g1"), KVMap()));
  EXPECT_EQ(S(client_->GetErrorMessage()), "Invalid authorization token");
  EXPECT_FALSE(client_->GetAuthorizationToken(A("decryptRequest"), A("g1"), KVMap()));
  EXPECT_EQ(S(client_->GetErrorMessage()), "Could not get authorization token: HTTP error 503");
}

TEST_F(ProductServer, RoomCertificatesWithoutKeyServersLeaveTheListEmpty) {
  Array<Val> certificates;
  certificates.Append(Val("c1"));
  KVMap body;
  body.Set(A("room"), Val("r7")).Set(A("seqnr"), Val("12")).Set(A("certificates"), Val(certificates));
  body.Set(A("group"), Val("g7"));
  Start({{"GET /qrn/crypt/certlist/room%207", Answer(body)}});
  Array<Val> servers;
  servers.Append(Val("http://old/"));
  client_->SetKeyServer(servers);
  AnsiStr room, seqnr;
  Array<Val> list;
  ASSERT_TRUE(client_->GetRoomCertificates(room, list, seqnr));
  EXPECT_EQ(S(room), "r7");
  EXPECT_EQ(S(seqnr), "12");
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(S(client_->group), "g7");
  EXPECT_EQ(client_->keyServers.urls.GetCount(), 0u);
}

TEST_F(ProductServer, NewRoomKeysAndIntegrityCertificatesUseTheirSegments) {
  Array<Val> digests;
  digests.Append(Val("ab12"));
  KVMap integrity;
  integrity.Set(A("integrity"), Val(digests));
  Start({{"POST /qrn/crypt/newkey/room%207", RawAnswer("not read")},
         {"GET /qrn/crypt/certlist/g%201/integrity/sha256", Answer(integrity)}});
  ASSERT_TRUE(client_->UploadNewRoomKey(A("WRAPPED"), A("13"))) << S(client_->GetErrorMessage());
  Array<Val> list;
  ASSERT_TRUE(client_->GetIntegrityCertificates(A("g 1"), list, A("sha256"))) << S(client_->GetErrorMessage());
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(S(list.Get(0).GetStr()), "ab12");
  const std::vector<cxtest::LoopbackRequest> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "{\"seqnr\":\"13\",\"key\":\"WRAPPED\"}");
}

TEST(ProductServerAddress, WithoutABaseAddressNothingIsSent) {
  mivdratest::RecordingHttp http;
  TestClient client(&http, AnsiStr(), A("user"), A("room"));
  TestClient::RoomKey key;
  bool refused = false;
  EXPECT_FALSE(client.GetRoomKey(key, refused, AnsiStr(), AnsiStr()));
  EXPECT_EQ(S(client.GetErrorMessage()), "Invalid URL");
  EXPECT_FALSE(client.GetAuthorizationToken(A("decryptRequest"), A("o"), KVMap()));
  EXPECT_EQ(S(client.GetErrorMessage()), "Invalid URL");
  EXPECT_TRUE(http.sent.empty());
}

// A room-key answer's plain key reaches the client, never the trace.
TEST_F(ProductServer, TheRoomKeysPlainKeyIsNotTraced) {
  KVMap body;
  body.Set(A("room"), Val("r7")).Set(A("plain"), Val(QivSecTest::PkiText("rsa-leaf.key")));
  KVMap id;
  Start({{"POST /qrn/crypt/key/room%207", Answer(body)}});
  mivdratest::TraceCapture trace;
  TestClient::RoomKey key;
  bool refused = false;
  ASSERT_TRUE(client_->GetRoomKey(key, refused, A("CN=I"), A("01")));
  EXPECT_FALSE(key.privateKey.IsEmpty());
  const std::string all = trace.All();
  EXPECT_NE(all.find("\"plain\""), std::string::npos) << all;
  EXPECT_EQ(all.find("PRIVATE KEY"), std::string::npos) << all;
  EXPECT_EQ(all.find("MII"), std::string::npos) << all;
}

}  // namespace
