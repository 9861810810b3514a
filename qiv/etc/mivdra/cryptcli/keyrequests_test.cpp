// The key-server requests against the key-server fakes and the loopback product server, which hands
// out the tokens, over the HTTP client's libcurl back end.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/online/wincx/testing/loopback.h"
#include "qiv/etc/mivdra/cryptcli/clientaccess_test.h"
#include "qiv/etc/mivdra/testing/transports.h"
#include "qiv/gui/base/values/codecs.h"
#include "qiv/gui/base/values/json.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using mivdratest::A;
using mivdratest::CurlTransport;
using mivdratest::KeyServerFakes;
using mivdratest::KeyServerRequest;
using mivdratest::S;
using mivdratest::TestClient;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;

// Hands out the tokens t1, t2 and so on, one per request, so a test can tell from the token which
// request it was fetched for. The body is JSON inside a JSON string, hence the double escaping.
std::string TokenScript(const std::string& object = "obj1", int count = 12) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) list += ",";
    list += "{\"status\": 200, \"body\": \"{\\\"authztoken\\\": \\\"t" + std::to_string(i) + "\\\"}\"}";
  }
  return "{\"answers\": {\"POST /crypt/authztoken/" + object + "\": [" + list + "]}}";
}

// A PEM text as a JSON string literal.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    // A line break must not stand raw in a JSON string. Carriage returns are dropped, so the
    // literal is the same whichever line endings the file has.
    if (c == '\n') {
      quoted += "\\n";
    } else if (c != '\r') {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string LeafPem() { return S(QivSecTest::PkiText("rsa-leaf.pem")); }

// Joins two servers: the key-server fakes, which answer by server name, and the product server,
// which hands out tokens. Start must run before Client, since Client reads the URLs of both. A
// later Start replaces both along with the requests they recorded.
class KeyServerRequests : public ::testing::Test {
 protected:
  void Start(const std::string& servers, const std::string& productScript = TokenScript()) {
    fakes_ = std::make_unique<KeyServerFakes>("{\"servers\": " + servers + "}");
    product_ = std::make_unique<cxtest::LoopbackServer>(productScript);
  }
  std::unique_ptr<TestClient> Client(const std::vector<std::string>& names) {
    // The index is static and outlives a client. Setting it to 0 makes each client begin with the
    // first name of its list, which the tests with "A" and "B" depend on.
    TestClient::SetKeyServerIndex(0);
    auto client = std::make_unique<TestClient>(&http_, A(product_->Url("")), A("user"), A("obj1"));
    Array<Val> urls;
    for (const std::string& name : names) urls.Append(Val(A(fakes_->KeyServerUrl(name))));
    client->SetKeyServer(urls);
    return client;
  }
  std::vector<KeyServerRequest> Posts() const {
    std::vector<KeyServerRequest> found;
    for (const KeyServerRequest& request : fakes_->Requests()) {
      // Status checks and list lookups are GETs, so what remains are the key requests themselves.
      if (request.method == "POST") found.push_back(request);
    }
    return found;
  }
  // The payload of a request as compact JSON.
  static std::string PayloadOf(const KeyServerRequest& request) {
    Val value;
    AnsiStr error;
    // A body that is no JSON comes back as text, so the comparison fails and shows it.
    if (!QivGuiBase::JSON2Val(A(request.body), value, error)) return "unparsed: " + request.body;
    return S(QivGuiBase::Val2JSONStr(value.GetDic().Get(A("payload")), true));
  }

  CurlTransport http_;
  std::unique_ptr<KeyServerFakes> fakes_;
  std::unique_ptr<cxtest::LoopbackServer> product_;
};

using Operation = std::function<bool(TestClient&)>;

// One request type with its own server name. The pointers are borrowed, so a text built at run
// time, such as the getKey answer, must live as long as the rows.
struct PayloadRow {
  const char* server;
  const char* answer;  // the answer's payload
  Operation run;
  const char* payload;  // what must be sent
};

Array<Val> Texts(std::initializer_list<const char*> texts) {
  Array<Val> list;
  for (const char* text : texts) list.Append(Val(text));
  return list;
}

// Each row talks to a server of its own that knows one answer, then the sent payload is compared
// as compact JSON, member order included. The outputs are shared between rows and checked after
// the last one.
TEST_F(KeyServerRequests, EveryRequestSendsItsGoldenPayloadAndSucceedsOnItsAnswer) {
  AnsiStr out;
  TestClient::RoomKey roomKey;
  mivdratest::CertificateEntryHolder entry;
  QivGuiBase::Blob signature;
  const std::string leaf = LeafPem();
  const std::string getKey = "{\"type\": \"getKeyResponse\", \"key\": {\"id\": \"integrity\", \"subId\": \"s1\", "
                             "\"encodedCertificate\": " + Quoted(leaf) + "}}";
  const std::string generate = "{\"type\": \"generateWrappedKeyResponse\", \"encodedX509Certificate\": " +
                               Quoted(leaf) + ", \"encodedWrappedKey\": \"W2\"}";
  // The 61 bytes not listed are zero, which gives the long run of "A" in the expected base64. 64
  // bytes leave one over after 21 groups of three, hence the "==" at the end.
  const unsigned char hash[64] = {1, 2, 3};
  // Used by the sign and the delete row, the two whose token requests must carry a key.
  KVMap descriptor = TestClient::GetKeyHandle(A("k1"), A("s1"));
  const PayloadRow rows[] = {
      {"config", R"({"type": "configGroupResponse"})",
       [](TestClient& c) {
         return c.ConfigGroup(A("g1"), A("Group"), A("owner"), Texts({"r"}), Texts({"i1", "i2"}), Array<Val>());
       },
       R"({"type":"configGroupRequest","groupId":"g1","groupName":"Group","ownerGroupId":"owner",)"
       R"("authnRootCertificates":["r"],"authnIssuingCertificates":["i1","i2"],"authnCrlUrls":[]})"},
      {"reencrypt", R"({"type": "reencryptResponse"})", [](TestClient& c) { return c.Reencrypt(A("g1"), A("CERT")); },
       R"({"type":"reencryptRequest","groupId":"g1","encryptionKey":{"type":"externalCertificate",)"
       R"("encodedCertificate":"CERT"}})"},
      {"generate", generate.c_str(),
       [&roomKey](TestClient& c) { return c.GenerateWrappedKey(A("R1"), Texts({"C1", "C2"}), roomKey); },
       R"({"type":"generateWrappedKeyRequest","keyType":"","certificateSubject":"CN=R1-ch","encryptionKeys":)"
       R"([{"type":"externalCertificate","encodedCertificate":"C1"},)"
       R"({"type":"externalCertificate","encodedCertificate":"C2"}]})"},
      {"modify", R"({"type": "modifyWrappedKeyResponse", "encodedWrappedKey": "W3"})",
       [&out](TestClient& c) { return c.ModifyWrappedKey(A("R1"), Array<Val>(), A("W1"), out); },
       R"({"type":"modifyWrappedKeyRequest","encodedWrappedKey":"W1","encryptionKeys":[]})"},
      {"export", R"({"type": "exportWrappedKeyResponse", "encodedPrivateKey": "P"})",
       [&out](TestClient& c) { return c.ExportWrappedKey(A("R1"), A("W1"), out); },
       R"({"type":"exportWrappedKeyRequest","encodedWrappedKey":"W1"})"},
      {"decrypt", R"({"type": "decryptResponse", "plainData": ["K"]})",
       [&out](TestClient& c) { return c.DecryptDocumentKey(A("W1"), A("RUs="), out); },
       R"({"type":"decryptRequest","decryptionKey":{"type":"wrappedKey","encodedWrappedKey":"W1"},)"
       R"("algorithm":"RSAES-PKCS1-v1_5","encryptedData":["RUs="]})"},
      {"sign", R"({"type": "signResponse", "signedHashes": ["AAEC"]})",
       [&](TestClient& c) {
         // The hash is passed with its length, as it is full of zero bytes.
         return c.SignHashes(descriptor, A("RSASSA-PKCS1-v1_5-SHA-512"), QivGuiBase::BlobConst(hash, 64), signature);
       },
       R"({"type":"signRequest","signatureKey":{"type":"handle","id":"k1","subId":"s1"},)"
       R"("algorithm":"RSASSA-PKCS1-v1_5-SHA-512","hashesToBeSigned":["AQIDAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA)"
       R"(AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="]})"},
      {"getkey", getKey.c_str(), [&entry](TestClient& c) { return c.GetKeyCertificate(A("integrity"), A(""), entry.e); },
       R"({"type":"getKeyRequest","key":{"type":"handle","id":"integrity","subId":""},"representation":"certificate"})"},
      {"import", R"({"type": "importKeyResponse"})",
       [](TestClient& c) { return c.ImportKey(A("g1"), A("id1"), A("KEYDATA"), A("pw")); },
       R"({"type":"importKeyRequest","groupId":"g1","id":"id1","encodedKey":"KEYDATA","password":"pw"})"},
      {"delete", R"({"type": "deleteKeyResponse"})", [&](TestClient& c) { return c.DeleteKey(A("g1"), descriptor); },
       R"({"type":"deleteKeyRequest","groupId":"g1","key":{"type":"handle","id":"k1","subId":"s1"}})"},
  };
  std::string servers = "{";
  for (const PayloadRow& row : rows) {
    // At this point only the opening brace means that no server has been added yet.
    if (servers.size() > 1) servers += ",";
    servers += "\"" + std::string(row.server) + "\": {\"answers\": [{\"payload\": " + row.answer + "}]}";
  }
  servers += "}";
  std::string tokens = "{\"answers\": {";
  // The ids that tokens are asked for: the group, the room and the client's object. The one answer
  // listed for an id serves all its requests; "g1" is asked for four times.
  for (const char* id : {"g1", "R1", "obj1"}) {
    if (tokens.back() != '{') tokens += ",";
    tokens += "\"POST /crypt/authztoken/" + std::string(id) + "\": [{\"status\": 200, \"body\": \"{\\\"authztoken\\\": \\\"tk\\\"}\"}]";
  }
  tokens += "}}";
  Start(servers, tokens);
  // The fakes keep the requests of earlier rows, so each row must add exactly one, found at this
  // index.
  size_t seen = 0;
  for (const PayloadRow& row : rows) {
    auto client = Client({row.server});
    EXPECT_TRUE(row.run(*client)) << row.server << ": " << S(client->GetErrorMessage());
    const std::vector<KeyServerRequest> posts = Posts();
    ASSERT_EQ(posts.size(), seen + 1) << row.server;
    EXPECT_EQ(PayloadOf(posts[seen]), row.payload) << row.server;
    EXPECT_EQ(posts[seen].Header("X-SEC-AUTHZTOKEN"), "tk") << row.server;
    ++seen;
  }
  // The token ids and keys: the group, the room or the client's object, and the key of a signature or
  // a deletion.
  std::vector<std::string> targets;
  for (const cxtest::LoopbackRequest& request : product_->Requests()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/crypt/authztoken/g1", "/crypt/authztoken/g1", "/crypt/authztoken/R1", "/crypt/authztoken/R1",
                         "/crypt/authztoken/R1", "/crypt/authztoken/obj1", "/crypt/authztoken/obj1",
                         "/crypt/authztoken/obj1", "/crypt/authztoken/g1", "/crypt/authztoken/g1"}));
  const std::vector<cxtest::LoopbackRequest> tokenRequests = product_->Requests();
  // Token requests stand in row order, so 6 is the sign row and 9 the delete row. Row 0 configures
  // a group and must not mention a key.
  EXPECT_NE(tokenRequests[6].body.find("\"key\":{\"type\":\"handle\",\"id\":\"k1\",\"subId\":\"s1\"}"), std::string::npos)
      << tokenRequests[6].body;
  EXPECT_NE(tokenRequests[9].body.find("\"key\":{\"type\":\"handle\""), std::string::npos) << tokenRequests[9].body;
  EXPECT_EQ(tokenRequests[0].body.find("\"key\""), std::string::npos) << tokenRequests[0].body;
  // The results as the answers gave them.
  EXPECT_EQ(S(roomKey.room), "R1");
  EXPECT_EQ(S(roomKey.wrappedKey), "W2");
  EXPECT_FALSE(roomKey.certificate.IsEmpty());
  // Generating a key gives only the wrapped form, so the private key stays empty.
  EXPECT_TRUE(roomKey.privateKey.IsEmpty());
  // Modify, export and decrypt all write to out; "K" is from decrypt, the last of them.
  EXPECT_EQ(S(out), "K");
  EXPECT_EQ(S(entry.e.id), "integrity");
  EXPECT_EQ(S(entry.e.subId), "s1");
  EXPECT_FALSE(entry.e.certificate.IsEmpty());
  // "AAEC" decodes to the bytes 0, 1 and 2.
  ASSERT_EQ(signature.GetLen(), 3u);
  EXPECT_EQ(signature.GetData()[2], 2);
}

// Covers the ten requests and the two list lookups. They take different paths but must end in the
// same message.
TEST_F(KeyServerRequests, WithoutKeyServersEveryRequestFailsAndSendsNothing) {
  Start("{}");
  AnsiStr out;
  TestClient::RoomKey roomKey;
  mivdratest::CertificateEntryHolder entry;
  QivGuiBase::Blob signature;
  const Operation operations[] = {
      [](TestClient& c) { return c.ConfigGroup(A("g"), A("n"), A("o"), Array<Val>(), Array<Val>(), Array<Val>()); },
      [](TestClient& c) { return c.Reencrypt(A("g"), A("c")); },
      [&](TestClient& c) { return c.GenerateWrappedKey(A("R"), Array<Val>(), roomKey); },
      [&](TestClient& c) { return c.ModifyWrappedKey(A("R"), Array<Val>(), A("W"), out); },
      [&](TestClient& c) { return c.ExportWrappedKey(A("R"), A("W"), out); },
      [&](TestClient& c) { return c.DecryptDocumentKey(A("W"), A("E"), out); },
      [&](TestClient& c) { return c.SignHashes(KVMap(), A("a"), QivGuiBase::BlobConst("h", 1), signature); },
      [&](TestClient& c) { return c.GetKeyCertificate(A("i"), A("s"), entry.e); },
      [](TestClient& c) { return c.ImportKey(A("g"), A("i"), A("k"), A("p")); },
      [](TestClient& c) { return c.DeleteKey(A("g"), KVMap()); },
      [&](TestClient& c) { return c.GetCertStore(out); },
      [&](TestClient& c) { return c.GetTrustStore(out); },
  };
  for (const Operation& operation : operations) {
    auto client = Client({});
    EXPECT_FALSE(operation(*client));
    EXPECT_EQ(S(client->GetErrorMessage()), "Invalid key server URL");
  }
  // No token may be fetched either: the empty list has to be noticed before the product server is
  // asked.
  EXPECT_TRUE(product_->Requests().empty());
  EXPECT_TRUE(fakes_->Requests().empty());
}

// Server A answers its status check with 503 and must be passed over before a token is fetched for
// it.
TEST_F(KeyServerRequests, AKeyServerFailingItsStatusCheckGetsNoTokenRequest) {
  Start(R"({"A": {"status": 503}, "B": {"answers": [{"payload": {"type": "exportWrappedKeyResponse", "encodedPrivateKey": "P"}}]}})");
  auto client = Client({"A", "B"});
  client->certAuth = true;
  AnsiStr key;
  ASSERT_TRUE(client->ExportWrappedKey(A("obj1"), A("W"), key)) << S(client->GetErrorMessage());
  EXPECT_EQ(S(key), "P");
  const std::vector<cxtest::LoopbackRequest> tokens = product_->Requests();
  ASSERT_EQ(tokens.size(), 1u);
  // The token request names the key server it is meant for, so the only one must carry B's URL.
  EXPECT_NE(tokens[0].body.find(fakes_->KeyServerUrl("B")), std::string::npos) << tokens[0].body;
  ASSERT_EQ(Posts().size(), 1u);
  EXPECT_EQ(Posts()[0].server, "B");
}

// The first server gives an answer that arrives but cannot be used. The request must then go to B
// with a token of its own, because tokens are asked for per key server.
TEST_F(KeyServerRequests, AStatusAnswerOrAnEmptyResultSendsTheRequestToTheNextKeyServerWithANewToken) {
  // A refusal by status, an empty text, a number and a missing member: the last three all read as
  // empty and give the same message.
  for (const char* first : {R"({"type": "status", "code": 607})",
                            R"({"type": "exportWrappedKeyResponse", "encodedPrivateKey": ""})",
                            R"({"type": "exportWrappedKeyResponse", "encodedPrivateKey": 7})",
                            R"({"type": "exportWrappedKeyResponse"})"}) {
    Start(std::string(R"({"A": {"answers": [{"payload": )") + first + R"(}]},
              "B": {"answers": [{"payload": {"type": "exportWrappedKeyResponse", "encodedPrivateKey": "P"}}]}})");
    auto client = Client({"A", "B"});
    AnsiStr key;
    ASSERT_TRUE(client->ExportWrappedKey(A("obj1"), A("W"), key)) << first << ": " << S(client->GetErrorMessage());
    EXPECT_EQ(S(key), "P");
    const std::vector<KeyServerRequest> posts = Posts();
    ASSERT_EQ(posts.size(), 2u) << first;
    // t1 was fetched for A and t2 for B; a reused token would show up as t1 twice.
    EXPECT_EQ(posts[0].Header("X-SEC-AUTHZTOKEN"), "t1");
    EXPECT_EQ(posts[1].server, "B");
    EXPECT_EQ(posts[1].Header("X-SEC-AUTHZTOKEN"), "t2");
    // The error of the failed attempt stays after the success.
    const std::string error = S(client->GetErrorMessage());
    // The first text belongs to the status answer, the second to the other three. So a caller must
    // go by the return value and not by whether a message is set.
    EXPECT_TRUE(error == "607 Key Not Found" || error == "Could not decrypt room key: Invalid encodedPrivateKey") << error;
  }
}

// Both key servers hold a good answer, yet neither may be asked: without a token the request ends
// instead of moving on to B.
TEST_F(KeyServerRequests, ATokenFailureEndsTheRequestAtOnce) {
  Start(R"({"A": {"answers": [{"payload": {"type": "decryptResponse", "plainData": ["K"]}}]},
            "B": {"answers": [{"payload": {"type": "decryptResponse", "plainData": ["K"]}}]}})",
        R"({"answers": {"POST /crypt/authztoken/obj1": [{"status": 500, "body": ""}]}})");
  auto client = Client({"A", "B"});
  AnsiStr plain;
  EXPECT_FALSE(client->DecryptDocumentKey(A("W"), A("E"), plain));
  EXPECT_EQ(S(client->GetErrorMessage()).rfind("Could not get authorization token: ", 0), 0u) << S(client->GetErrorMessage());
  EXPECT_TRUE(Posts().empty());
  // One request shows that the token was not asked for again for the second server.
  EXPECT_EQ(product_->Requests().size(), 1u);
}

// Every row has one server, so its failed check is also the final result and its message the one
// that stays.
TEST_F(KeyServerRequests, EmptyOrNonTextResultListsAreInvalid) {
  struct Row {
    const char* list;
    bool sign;
    const char* error;
  };
  // An empty list, a first element of another type, an empty text and a bare text in place of a
  // list all count as no result. "AA!A" is a text and gets past that check, so it fails only in
  // the decoding and with another message.
  const Row rows[] = {
      {"[]", false, "Could not decrypt document key: Invalid plainData"},
      {"[5]", false, "Could not decrypt document key: Invalid plainData"},
      {"[\"\"]", false, "Could not decrypt document key: Invalid plainData"},
      {"\"K\"", false, "Could not decrypt document key: Invalid plainData"},
      {"[]", true, "Could not sign hash: Invalid signedHashes"},
      {"[{\"a\": 1}]", true, "Could not sign hash: Invalid signedHashes"},
      {"[\"AA!A\"]", true, "Could not decode signedHashes"},
  };
  std::string servers = "{";
  for (size_t i = 0; i < std::size(rows); ++i) {
    if (i > 0) servers += ",";
    // The server name carries the row number, which is how the loop below reaches the right
    // answer.
    servers += "\"s" + std::to_string(i) + "\": {\"answers\": [{\"payload\": {\"type\": \"" +
               (rows[i].sign ? "signResponse\", \"signedHashes\": " : "decryptResponse\", \"plainData\": ") +
               rows[i].list + "}}]}";
  }
  Start(servers + "}");
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto client = Client({"s" + std::to_string(i)});
    AnsiStr plain;
    QivGuiBase::Blob signature;
    // The arguments are mere fillers; the fakes reply with the scripted payload whatever is sent.
    const bool done = rows[i].sign ? client->SignHashes(KVMap(), A("a"), QivGuiBase::BlobConst("h", 1), signature)
                                   : client->DecryptDocumentKey(A("W"), A("E"), plain);
    EXPECT_FALSE(done) << rows[i].list;
    EXPECT_EQ(S(client->GetErrorMessage()), rows[i].error) << rows[i].list;
    // For "AA!A" three bytes had been allocated before the decoding failed, and they must be gone
    // again.
    EXPECT_EQ(signature.GetLen(), 0u) << rows[i].list;
  }
}

// Covers both ends of the decoding in SignHashes: a text it must reject, after which B is asked,
// and a full-size signature that has to come out at its exact length.
TEST_F(KeyServerRequests, ASignatureOfAWrongAlphabetMovesOnAndA344CharacterAnswerGives256Bytes) {
  std::string bytes(256, '\0');
  // Every byte value occurs once, so a wrong or shifted byte can't go unnoticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  const std::string text = S(QivGuiBase::Binary2B64Str(bytes.data(), 256));
  // 256 bytes make 86 groups of four characters. The buffer is sized for 258 bytes, so the
  // signature is right only if the two surplus bytes are cut off.
  ASSERT_EQ(text.size(), 344u);
  Start(R"({"A": {"answers": [{"payload": {"type": "signResponse", "signedHashes": ["ab*d"]}}]},
            "B": {"answers": [{"payload": {"type": "signResponse", "signedHashes": [")" + text + R"("]}}]}})");
  auto client = Client({"A", "B"});
  std::string hash(64, 'h');
  QivGuiBase::Blob signature;
  ASSERT_TRUE(client->SignHashes(TestClient::GetKeyHandle(A("integrity"), A("s")), A("RSASSA-PKCS1-v1_5-SHA-512"),
                                 QivGuiBase::BlobConst(hash.data(), 64), signature))
      << S(client->GetErrorMessage());
  // The message is still A's, although the call succeeded through B.
  EXPECT_EQ(S(client->GetErrorMessage()), "Could not decode signedHashes");
  ASSERT_EQ(signature.GetLen(), 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(signature.GetData()), 256), bytes);
  const std::vector<KeyServerRequest> posts = Posts();
  ASSERT_EQ(posts.size(), 2u);
  Val sent;
  AnsiStr error;
  ASSERT_TRUE(QivGuiBase::JSON2Val(A(posts[1].body), sent, error));
  const AnsiStr hashText =
      sent.GetDic().Get(A("payload")).GetDic().Get(A("hashesToBeSigned")).GetVec().Get(0).GetStr();
  // The 64 bytes of the hash make 22 groups of four characters.
  EXPECT_EQ(hashText.GetLen(), 88u);
}

// Each server spoils another part of the answer: A the certificate text, C leaves the certificate
// out, D the wrapped key. B alone is complete.
TEST_F(KeyServerRequests, GeneratingAfterABadCertificateKeepsNothingOfTheFailedAttempt) {
  const std::string leaf = LeafPem();
  Start(R"({"A": {"answers": [{"payload": {"type": "generateWrappedKeyResponse", "encodedX509Certificate": "not a certificate", "encodedWrappedKey": "WA"}}]},
            "B": {"answers": [{"payload": {"type": "generateWrappedKeyResponse", "encodedX509Certificate": )" +
        Quoted(leaf) + R"(, "encodedWrappedKey": "WB"}}]},
            "C": {"answers": [{"payload": {"type": "generateWrappedKeyResponse", "encodedWrappedKey": "WC"}}]},
            "D": {"answers": [{"payload": {"type": "generateWrappedKeyResponse", "encodedX509Certificate": )" +
        Quoted(leaf) + R"(}}]}})",
        TokenScript("R1"));
  {
    // A does send a wrapped key, but the certificate is checked first and its failure decides the
    // message.
    auto client = Client({"A"});
    TestClient::RoomKey roomKey;
    EXPECT_FALSE(client->GenerateWrappedKey(A("R1"), Array<Val>(), roomKey));
    EXPECT_EQ(S(client->GetErrorMessage()), "Could not generate wrapped key: Could not decode encodedX509Certificate");
  }
  const std::pair<const char*, const char*> invalid[] = {
      {"C", "Could not generate wrapped key: Invalid encodedX509Certificate"},
      {"D", "Could not generate wrapped key: Invalid encodedWrappedKey"},
  };
  // With a single server there is no next one to ask, so the message of the failed check is what
  // the caller sees.
  for (const auto& [name, text] : invalid) {
    auto client = Client({name});
    TestClient::RoomKey roomKey;
    EXPECT_FALSE(client->GenerateWrappedKey(A("R1"), Array<Val>(), roomKey));
    EXPECT_EQ(S(client->GetErrorMessage()), text);
  }
  // D fails only after its room and certificate are in the key, so B's answer is checked against a
  // key that is already half filled.
  auto client = Client({"D", "B"});
  TestClient::RoomKey roomKey;
  // A value from before the call; it too must be gone afterwards.
  roomKey.wrappedKey = A("OLD");
  // Makes sure that a new private key counts as empty, which the last check of this test builds
  // on.
  ASSERT_TRUE(QivOssSec::PrivateKey().IsEmpty());
  ASSERT_TRUE(client->GenerateWrappedKey(A("R1"), Texts({"C1"}), roomKey)) << S(client->GetErrorMessage());
  EXPECT_EQ(S(roomKey.room), "R1");
  EXPECT_EQ(S(roomKey.wrappedKey), "WB");
  QivOssSec::Certificate expected;
  ASSERT_TRUE(expected.Load(A(leaf)));
  // Compares the certificates themselves, since a non-empty one could still be the wrong one.
  EXPECT_EQ(QivOssSec::Certificate::Compare(roomKey.certificate, expected), 0);
  EXPECT_TRUE(roomKey.privateKey.IsEmpty());
}

// Rows follow the order of the checks in GetKeyCertificate, and each gets at least as far as the
// one before.
TEST_F(KeyServerRequests, AKeyCertificateNeedsAnObjectWithIdSubIdAndALoadableCertificate) {
  const std::string leaf = LeafPem();
  // A "key" that is a text reads as an empty object and so fails at the id. In the second and
  // third row the certificate "x" is not even loaded, because the id or the subId fails first.
  const std::pair<std::string, const char*> rows[] = {
      {R"("key": "k")", "Could not get integrity certificate: Invalid id"},
      {R"("key": {"subId": "s", "encodedCertificate": "x"})", "Could not get integrity certificate: Invalid id"},
      {R"("key": {"id": "i", "subId": "", "encodedCertificate": "x"})", "Could not get integrity certificate: Invalid subId"},
      {R"("key": {"id": "i", "subId": "s"})", "Could not get integrity certificate: Invalid encodedCertificate"},
      {R"("key": {"id": "i", "subId": "s", "encodedCertificate": "garbage"})", "Could not parse integrity certificate: "},
  };
  std::string servers = "{";
  for (size_t i = 0; i < std::size(rows); ++i) {
    if (i > 0) servers += ",";
    servers += "\"s" + std::to_string(i) + "\": {\"answers\": [{\"payload\": {\"type\": \"getKeyResponse\", " +
               rows[i].first + "}}]}";
  }
  Start(servers + "}");
  for (size_t i = 0; i < std::size(rows); ++i) {
    auto client = Client({"s" + std::to_string(i)});
    mivdratest::CertificateEntryHolder entry;
    EXPECT_FALSE(client->GetKeyCertificate(A("integrity"), A(""), entry.e)) << rows[i].first;
    // Compared as a prefix because the last message goes on with a system text that differs
    // between platforms.
    EXPECT_EQ(S(client->GetErrorMessage()).rfind(rows[i].second, 0), 0u) << S(client->GetErrorMessage());
  }
}

// A is up but has no lists, so B supplies them. The text must arrive unchanged.
TEST_F(KeyServerRequests, TheCertificateListsComeFromTheFirstKeyServerThatAnswersTheirGet) {
  Start(R"({"A": {}, "B": {"texts": {"certstore": "CA LIST", "truststore": "TRUST LIST"}}, "C": {"status": 500}})");
  auto client = Client({"A", "B"});
  AnsiStr text;
  ASSERT_TRUE(client->GetCertStore(text)) << S(client->GetErrorMessage());
  EXPECT_EQ(S(text), "CA LIST");
  ASSERT_TRUE(client->GetTrustStore(text)) << S(client->GetErrorMessage());
  EXPECT_EQ(S(text), "TRUST LIST");
  std::vector<std::string> gets;
  for (const KeyServerRequest& request : fakes_->Requests()) {
    // Status checks are left out, so only the list lookups remain to be compared.
    if (request.path.rfind("/status", 0) != 0) gets.push_back(request.server + request.path);
  }
  // The second lookup starts at A again: each one goes through the servers afresh and does not
  // remember that B had the last answer.
  EXPECT_EQ(gets, (std::vector<std::string>{"A/certstore", "B/certstore", "A/truststore", "B/truststore"}));
  // The lists are fetched without a token, so the product server hears nothing.
  EXPECT_TRUE(product_->Requests().empty());
  auto none = Client({"A", "C"});
  none->certAuth = true;
  // A has no list and C answers with an error, so the lookup runs out of servers.
  EXPECT_FALSE(none->GetCertStore(text));
}

// Every secret is a unique marker, so a plain search of the trace finds it wherever it was
// written. They cover request members, answer members and the token.
TEST_F(KeyServerRequests, SecretsOfRequestsAndAnswersStayOutOfTheTrace) {
  Start(R"({"imp": {"answers": [{"payload": {"type": "importKeyResponse"}}]},
            "exp": {"answers": [{"payload": {"type": "exportWrappedKeyResponse", "encodedPrivateKey": "PRIVATE-KEY-9"}}]},
            "dec": {"answers": [{"payload": {"type": "decryptResponse", "plainData": ["CONTENT-KEY-9"]}}]}})",
        R"({"answers": {"POST /crypt/authztoken/g1": [{"status": 200, "body": "{\"authztoken\": \"TOKEN-9\"}"}],
                        "POST /crypt/authztoken/R1": [{"status": 200, "body": "{\"authztoken\": \"TOKEN-9\"}"}],
                        "POST /crypt/authztoken/obj1": [{"status": 200, "body": "{\"authztoken\": \"TOKEN-9\"}"}]}})");
  // Must exist before the first request, or that request's lines would be missing from the search.
  mivdratest::TraceCapture trace;
  AnsiStr out;
  ASSERT_TRUE(Client({"imp"})->ImportKey(A("g1"), A("id"), A("ENCODED-KEY-9"), A("PASSWORD-9")));
  ASSERT_TRUE(Client({"exp"})->ExportWrappedKey(A("R1"), A("WRAPPED-KEY-9"), out));
  ASSERT_TRUE(Client({"dec"})->DecryptDocumentKey(A("WRAPPED-KEY-9"), A("E"), out));
  const std::string all = trace.All();
  // Proves that the requests were traced at all; with an empty trace the search for secrets would
  // pass without meaning anything.
  EXPECT_NE(all.find("importKeyRequest"), std::string::npos) << all;
  for (const char* secret : {"ENCODED-KEY-9", "PASSWORD-9", "PRIVATE-KEY-9", "WRAPPED-KEY-9", "CONTENT-KEY-9", "TOKEN-9"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  }
}

// The key servers get "subId" even when the caller has none to give, so the member must be there
// and empty, not missing.
TEST(KeyHandles, AnEmptySubIdIsKeptAsAnEmptyMember) {
  EXPECT_EQ(S(QivGuiBase::Val2JSONStr(Val(TestClient::GetKeyHandle(A("integrity"), A(""))), true)),
            R"({"type":"handle","id":"integrity","subId":""})");
}

}  // namespace
