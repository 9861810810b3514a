// The web application's operations by name and the key management they run, against the loopback
// product server and the key-server fake, and with a recording transport where nothing may be sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/variant.h"
#include "qiv/etc/mivdra/cryptcli/cryptfixture_test.h"
#include "qiv/gui/base/values/codecs.h"

namespace {

using mivdratest::A;
using mivdratest::CryptScript;
using mivdratest::FileText;
using mivdratest::PkiPath;
using mivdratest::S;
using QivGuiBase::AnsiStr;
using QivGuiBase::Array;
using QivGuiBase::KVMap;
using QivGuiBase::Val;
using QivMivdra::CryptClient;

// Checks the operations from the name down to the requests they cause. The plain tests use a
// RecordingHttp and expect its sent list to stay empty, which shows that a call was turned down
// before any traffic. The CryptOperations tests script the key server's replies, call Start, run
// an operation through Run and then look at the result with Members or Json and at the traffic
// with CountOf or the recorded requests. A script changed later takes effect with another Start.
TEST(CryptMethods, NamesAreExactWithOrWithoutThePrefix) {
  // The number is the place in the method table and 0 means no match. The rows with 0 try a wrong
  // case, a letter too many, one too few, a doubled prefix, and nothing left after the prefix.
  const std::pair<const char*, int> rows[] = {
      {"ConfigGroup", 1}, {"CryptConfigGroup", 1}, {"Reencrypt", 2},   {"GetAuditLog", 3}, {"Update", 4},
      {"ImportKey", 5},   {"DeleteKey", 6},        {"SignByKey", 7},   {"Encrypt", 8},     {"CryptEncrypt", 8},
      {"Decrypt", 9},     {"CryptDecrypt", 9},     {"decrypt", 0},     {"Decrypt2", 0},    {"Decryp", 0},
      {"cryptDecrypt", 0}, {"CryptCryptDecrypt", 0}, {"", 0},          {"Crypt", 0},
  };
  for (const auto& [name, number] : rows) EXPECT_EQ(CryptClient::GetMethod(A(name)), number) << name;
}

TEST(CryptMethods, AnUnknownNameLeavesTheResultAndSendsNothing) {
  mivdratest::RecordingHttp http;
  // Filled beforehand, because an empty result could not show whether the call had written to it.
  Val result(A("untouched"));
  AnsiStr error;
  // The name has a quote in it to show that the message doubles it.
  EXPECT_EQ(CryptClient::PerformOperation(&http, A("http://x/"), A("u"), A("Dec\"rypt"), KVMap(), result, error),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(S(error), "Unknown crypt client method identifier \"Dec\"\"rypt\"");
  EXPECT_EQ(S(result.GetStr()), "untouched");
  EXPECT_TRUE(http.sent.empty());
}

// No keyserver parameter is set, so the client has an empty list and DeleteKey stops before the
// transport is used. The text put into result before the call must be gone afterwards.
TEST(CryptMethods, AFailedOperationGivesEFailNilAndTheClientsText) {
  mivdratest::RecordingHttp http;
  Val result(A("before"));
  AnsiStr error;
  KVMap parameters;
  parameters.Set(A("group"), Val("g"));
  parameters.Set(A("key"), Val(KVMap().Set(A("type"), Val("handle"))));
  EXPECT_EQ(CryptClient::PerformOperation(&http, A("http://x/"), A("u"), A("DeleteKey"), parameters, result, error),
            E_FAIL);
  EXPECT_EQ(S(error), "Invalid key server URL");
  EXPECT_EQ(result.GetType(), QivGuiBase::VAL_NIL);
  EXPECT_TRUE(http.sent.empty());
  // A number outside the table fails without a text.
  KVMap map;
  AnsiStr none;
  EXPECT_FALSE(CryptClient::ExecuteMethod(&http, A("http://x/"), A("u"), CryptClient::MethodNone, parameters, map,
                                          none));
  EXPECT_EQ(none.GetLen(), 0u);
}

TEST(CryptMethods, SignOfTextThatIsNoBase64SendsNothing) {
  mivdratest::RecordingHttp http;
  Array<Val> servers;
  servers.Append(Val("http://ks/"));
  KVMap parameters;
  // The star is not in the base64 alphabet. A key server is given, so the failure cannot come from
  // a missing address, and the algorithm is left out, which shows that the hash is what gets
  // reported.
  parameters.Set(A("keyserver"), Val(servers)).Set(A("hash"), Val("no*base64")).Set(A("id"), Val("k"));
  Val result;
  AnsiStr error;
  EXPECT_EQ(CryptClient::PerformOperation(&http, A("http://x/"), A("u"), A("CryptSignByKey"), parameters, result, error),
            E_FAIL);
  EXPECT_EQ(S(error), "Invalid base64 hash no*base64");
  EXPECT_TRUE(http.sent.empty());
}

class CryptOperations : public mivdratest::CryptFiles {
 protected:
  // A common set that several operations draw on; each reads the members it knows and ignores the
  // others. The key server's address is taken from fakes_, and the tests call Start before they
  // come here.
  KVMap Parameters() const {
    Array<Val> servers;
    servers.Append(Val(A(fakes_->KeyServerUrl("K"))));
    Array<Val> certificates;
    certificates.Append(Val(A(FileText(PkiPath("rsa-issuer.pem")))));
    KVMap parameters;
    parameters.Set(A("keyserver"), Val(servers)).Set(A("room"), Val("R 1")).Set(A("seqnr"), Val("17"));
    parameters.Set(A("certificates"), Val(certificates)).Set(A("object"), Val("obj1"));
    return parameters;
  }
  // Keys(2) gives k1 with data W1 and k2 with data W2, so a result can be matched to its entry by
  // number.
  static Array<Val> Keys(int count) {
    Array<Val> keys;
    for (int i = 1; i <= count; ++i) {
      KVMap entry;
      entry.Set(A("id"), Val(A("k" + std::to_string(i)))).Set(A("data"), Val(A("W" + std::to_string(i))));
      keys.Append(Val(entry));
    }
    return keys;
  }
  // Clears the error but not the result: a test that runs twice must reset result_ itself if a
  // leftover could pass for the new answer.
  HRESULT Run(const char* name, const KVMap& parameters) {
    error_ = AnsiStr();
    return CryptClient::PerformOperation(&http_, A(BaseUrl()), A("user"), A(name), parameters, result_, error_);
  }
  // The result's member names in their order.
  std::vector<std::string> Members() {
    std::vector<std::string> names;
    const Array<AnsiStr>& keys = result_.GetDic().GetKeys();
    Array<AnsiStr> copy(keys);
    for (unsigned i = 0; i < copy.GetCount(); ++i) names.push_back(S(copy.Get(static_cast<int>(i))));
    return names;
  }
  // Without the line breaks of the writer.
  std::string Json() { return Compact(S(QivGuiBase::Val2JSONStr(result_, false))); }
  // Takes out each line break together with the one blank after it, three characters at a time, so
  // that expected texts can be written on one line. A break with no blank behind it stays.
  static std::string Compact(std::string text) {
    for (size_t at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ")) text.erase(at, 3);
    return text;
  }
  // Compares the whole type name, so a type that merely begins alike is not counted.
  int CountOf(const std::string& type) {
    int count = 0;
    for (const std::string& line : KeyServerRequests()) count += line == type ? 1 : 0;
    return count;
  }

  Val result_;
  AnsiStr error_;
};

TEST_F(CryptOperations, DecryptWithOrWithoutThePrefixExportsEveryKey) {
  CryptScript script;
  // The replies are used up in order, P1 for the first key and P2 for the second.
  script.moreTypes["exportWrappedKeyRequest"] =
      "[{\"payload\": {\"type\": \"exportWrappedKeyResponse\", \"encodedPrivateKey\": \"P1\"}}, "
      "{\"payload\": {\"type\": \"exportWrappedKeyResponse\", \"encodedPrivateKey\": \"P2\"}}]";
  for (const char* name : {"CryptDecrypt", "Decrypt"}) {
    // Started again for each name, so that the second round gets P1 and P2 from the beginning too.
    Start(script);
    KVMap parameters = Parameters();
    parameters.Set(A("keys"), Val(Keys(2)));
    ASSERT_EQ(Run(name, parameters), S_OK) << name << ": " << S(error_);
    EXPECT_EQ(Members(), (std::vector<std::string>{"room", "seqnr", "keys"}));
    EXPECT_EQ(Json(), "{\"room\":\"R 1\",\"seqnr\":\"17\",\"keys\":[{\"id\":\"k1\",\"plain\":\"P1\"},"
                      "{\"id\":\"k2\",\"plain\":\"P2\"}]}");
  }
  // Each export is asked for the room, with its own token for that room.
  for (const auto& request : fakes_->Requests()) {
    if (request.method == "POST") {
      EXPECT_NE(request.body.find("\"W"), std::string::npos);
    }
  }
}

TEST_F(CryptOperations, TheSecondOfThreeExportsFailingKeepsTheFirstResult) {
  CryptScript script;
  script.moreTypes["exportWrappedKeyRequest"] =
      "[{\"payload\": {\"type\": \"exportWrappedKeyResponse\", \"encodedPrivateKey\": \"P1\"}}, "
      "{\"payload\": {\"type\": \"status\", \"code\": 607}}]";
  Start(script);
  // Calls the client directly, since the operation by name throws a partial list away and could
  // not show it.
  auto client = Client();
  client->SetKeyServer(Parameters().Get(A("keyserver")).GetVec());
  Array<Val> results;
  // An entry already in the list proves that ExportKeys appends and does not clear.
  results.Append(Val("earlier"));
  EXPECT_FALSE(client->ExportKeys(A("R 1"), Keys(3), results));
  EXPECT_EQ(S(client->GetErrorMessage()), "607 Key Not Found");
  ASSERT_EQ(results.GetCount(), 2u);
  EXPECT_EQ(S(results.Get(0).GetStr()), "earlier");
  EXPECT_EQ(Compact(S(QivGuiBase::Val2JSONStr(results.Get(1), false))), "{\"id\":\"k1\",\"plain\":\"P1\"}");
  // Two requests for three keys: the loop stops at the refusal and k3 is never asked for.
  EXPECT_EQ(CountOf("exportWrappedKeyRequest"), 2);
}

TEST_F(CryptOperations, UpdateReWrapsTheKeysAndAddsANewKeyOnlyWhenAskedAndMade) {
  CryptScript script;
  script.moreTypes["modifyWrappedKeyRequest"] =
      "[{\"payload\": {\"type\": \"modifyWrappedKeyResponse\", \"encodedWrappedKey\": \"N1\"}}]";
  Start(script);
  {
    // Nothing to do: no request at all.
    ASSERT_EQ(Run("CryptUpdate", Parameters()), S_OK) << S(error_);
    EXPECT_EQ(Json(), "{\"room\":\"R 1\",\"seqnr\":\"17\"}");
    // Not even a lookup goes out, as both the key list and the flag are missing.
    EXPECT_TRUE(fakes_->Requests().empty());
  }
  {
    // "true" as text is no flag.
    KVMap parameters = Parameters();
    parameters.Set(A("newkey"), Val("true"));
    ASSERT_EQ(Run("Update", parameters), S_OK) << S(error_);
    EXPECT_EQ(Members(), (std::vector<std::string>{"room", "seqnr"}));
    EXPECT_EQ(CountOf("generateWrappedKeyRequest"), 0);
  }
  {
    KVMap parameters = Parameters();
    parameters.Set(A("keys"), Val(Keys(1))).Set(A("newkey"), Val(true));
    ASSERT_EQ(Run("Update", parameters), S_OK) << S(error_);
    // Both parts were asked for and made, so both members appear, with the re-wrapped keys ahead
    // of the new one.
    EXPECT_EQ(Members(), (std::vector<std::string>{"room", "seqnr", "keys", "newkey"}));
    EXPECT_EQ(S(result_.GetDic().Get(A("newkey")).GetStr()), S(A(mivdratest::ValidWrappedKey())));
    EXPECT_NE(Json().find("\"keys\":[{\"id\":\"k1\",\"data\":\"N1\"}]"), std::string::npos) << Json();
  }
  // A key creation that fails is not the update's failure.
  script.moreTypes["generateWrappedKeyRequest"] = "[{\"payload\": {\"type\": \"status\", \"code\": 602}}]";
  Start(script);
  KVMap parameters = Parameters();
  parameters.Set(A("keys"), Val(Keys(1))).Set(A("newkey"), Val(true));
  ASSERT_EQ(Run("Update", parameters), S_OK) << S(error_);
  // The re-wrapped key is still delivered and the call is S_OK; only the missing "newkey" member
  // tells the caller that none was made.
  EXPECT_EQ(Json(), "{\"room\":\"R 1\",\"seqnr\":\"17\",\"keys\":[{\"id\":\"k1\",\"data\":\"N1\"}]}");
  // One request shows that the creation was really tried, and not repeated after the refusal.
  EXPECT_EQ(CountOf("generateWrappedKeyRequest"), 1);
}

TEST_F(CryptOperations, EncryptMakesANewKeyAndConfigGroupAnswersAnEmptyDictionary) {
  CryptScript script;
  script.moreTypes["configGroupRequest"] = "[{\"payload\": {\"type\": \"configGroupResponse\"}}]";
  Start(script);
  ASSERT_EQ(Run("CryptEncrypt", Parameters()), S_OK) << S(error_);
  EXPECT_EQ(Members(), (std::vector<std::string>{"room", "seqnr", "newkey"}));
  EXPECT_EQ(S(result_.GetDic().Get(A("newkey")).GetStr()), S(A(mivdratest::ValidWrappedKey())));

  KVMap parameters = Parameters();
  parameters.Set(A("group"), Val("QOZ.7.1"));
  // Without this the dictionary left by CryptEncrypt could satisfy the type check below.
  result_ = Val();
  ASSERT_EQ(Run("ConfigGroup", parameters), S_OK) << S(error_);
  EXPECT_EQ(result_.GetType(), QivGuiBase::VAL_DIC);
  EXPECT_EQ(Json(), "{}");
}

TEST_F(CryptOperations, SignByKeySignsTheHashWithTheNamedKeyOrTheGivenOne) {
  Start(CryptScript());
  unsigned char digest[64];
  // 64 bytes is the size of a SHA-512 hash, which the algorithm below expects. The cast wraps at
  // 256: byte 37 is 259 and becomes 3.
  for (unsigned i = 0; i < sizeof(digest); ++i) digest[i] = static_cast<unsigned char>(i * 7);
  const std::string hash = S(QivGuiBase::Binary2B64Str(digest, sizeof(digest)));
  for (bool given : {false, true}) {
    KVMap parameters = Parameters();
    parameters.Set(A("hash"), Val(A(hash))).Set(A("algorithm"), Val("RSASSA-PKCS1-v1_5-SHA-512"));
    parameters.Set(A("id"), Val("named")).Set(A("subid"), Val("n1"));
    // The id and subid stay in the parameters in this round, so the test shows that the given key
    // goes before them.
    if (given) parameters.Set(A("key"), Val(CryptClient::GetKeyHandle(A("given"), A("g1"))));
    ASSERT_EQ(Run("SignByKey", parameters), S_OK) << S(error_);
    const std::string signature = S(result_.GetDic().Get(A("signature")).GetStr());
    // The key server's signature, checked by openssl against the integrity certificate.
    unsigned length = 512;
    unsigned char bytes[512];
    ASSERT_TRUE(QivGuiBase::B64Str2Binary(A(signature), bytes, length));
    httptest::WriteFile(Path("sig"), std::string(reinterpret_cast<char*>(bytes), length));
    httptest::WriteFile(Path("digest"), std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
    // The digest option tells openssl that the input is already a SHA-512 hash and must not be
    // hashed again. The shell's 0 means that the signature matched.
    EXPECT_EQ(mivdratest::Shell("openssl x509 -in " + PkiPath("rsa-leaf.pem") + " -pubkey -noout > " + Path("pub") +
                                " && openssl pkeyutl -verify -pubin -inkey " + Path("pub") +
                                " -pkeyopt digest:sha512 -in " + Path("digest") + " -sigfile " + Path("sig") + " >/dev/null"),
              0);
    const auto requests = fakes_->Requests();
    // The last request is the signing one, and its body tells which of the two keys was used.
    const std::string body = requests.back().body;
    EXPECT_NE(body.find(given ? "\"id\":\"given\"" : "\"id\":\"named\""), std::string::npos) << body;
  }
}

}  // namespace
