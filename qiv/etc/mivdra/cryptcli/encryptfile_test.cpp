// File encryption against the loopback product server and a key-server fake that signs with the
// test PKI's integrity key, the output read back by the openssl tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qiv/etc/mivdra/cryptcli/cryptfixture_test.h"

namespace {

using mivdratest::A;
using mivdratest::CryptScript;
using mivdratest::FileText;
using mivdratest::PkiPath;
using mivdratest::S;
using mivdratest::ShellOutput;

// Runs one encryption in a working directory and keeps its error text, so that the tests can look
// at the result, the message and the files left behind.
class FileEncryption : public mivdratest::CryptFiles {
 protected:
  // Encrypts "plain" into "report.enc"; the temporary directory's ".tmp" files are the same after.
  bool EncryptReport(const std::string& content, bool& refused) {
    httptest::WriteFile(Path("plain"), content);
    // The temporary directory may hold files of other programs, so it is compared with its earlier
    // state; the working directory must have no ".tmp" file at all.
    const std::vector<std::string> before = mivdratest::TmpFilesIn(mivdratest::TemporaryDirectory());
    auto client = Client();
    const bool ok = client->Encrypt(LayerFile(Path("plain")), LayerFile(Path("report.enc")), refused);
    // The client ends with this method, so its message is copied out for the tests to print or
    // compare.
    error_ = S(client->GetErrorMessage());
    EXPECT_EQ(mivdratest::TmpFilesIn(mivdratest::TemporaryDirectory()), before);
    EXPECT_TRUE(mivdratest::TmpFilesIn(work_).empty());
    return ok;
  }
  std::string error_;
};

TEST_F(FileEncryption, TheOutputIsSignedDataInAnEnvelopeThatOpensslOpensAndVerifies) {
  CryptScript script;
  script.keyServerDate = "Tue, 01 Jul 2025 10:00:00 GMT";
  Start(script);
  // Starts as true so that the check after the call proves that Encrypt resets it.
  bool refused = true;
  // The explicit length of 14 keeps the text from ending at the NUL byte. The NUL and the CR LF
  // would show any treatment of the content as text.
  const std::string content = std::string("plain \0bytes\r\n", 14) + std::string(300000, 'p');
  ASSERT_TRUE(EncryptReport(content, refused)) << error_;
  EXPECT_FALSE(refused);

  // Opening the envelope with the room's private key leaves the signed data, which the next
  // command verifies by itself.
  ASSERT_EQ(mivdratest::Shell("openssl cms -decrypt -inform DER -in " + Path("report.enc") + " -recip " +
                              PkiPath("rsa-room.pem") + " -inkey " + PkiPath("rsa-room.key") + " -out " +
                              Path("signed.der")),
            0);
  // The verification needs the whole chain above the signing certificate, so root, intermediate
  // and issuer go into one file.
  httptest::WriteFile(Path("cas.pem"), FileText(PkiPath("rsa-root.pem")) + FileText(PkiPath("rsa-inter.pem")) +
                                           FileText(PkiPath("rsa-issuer.pem")));
  ASSERT_EQ(mivdratest::Shell("openssl cms -verify -binary -inform DER -in " + Path("signed.der") + " -CAfile " +
                              Path("cas.pem") + " -purpose any -out " + Path("verified")),
            0);
  EXPECT_EQ(FileText(Path("verified")), content);

  const std::string printed = ShellOutput("openssl cms -cmsout -print -inform DER -in " + Path("signed.der"));
  EXPECT_NE(printed.find("sha512"), std::string::npos) << printed;
  // The key server's time, a few seconds on.
  EXPECT_NE(printed.find("Jul  1 10:0"), std::string::npos) << printed;
  EXPECT_NE(printed.find("1.3.6.1.4.1.59213.3.1"), std::string::npos);
  EXPECT_NE(printed.find("QOZ.7.1"), std::string::npos);
  EXPECT_NE(printed.find("1.3.6.1.4.1.59213.3.2"), std::string::npos);
  EXPECT_NE(printed.find("UTF8STRING:R 1"), std::string::npos);
  // The room "R 1" appears escaped in the URL but plain in its own attribute. The base URL ends in
  // a slash already, hence the check below that none is doubled.
  EXPECT_NE(printed.find("UTF8STRING:" + BaseUrl() + "mx/R%201"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("//mx"), std::string::npos);

  // The integrity key signed, by its handle.
  const std::vector<std::string> types = KeyServerRequests();
  EXPECT_NE(std::find(types.begin(), types.end(), "getKeyRequest"), types.end());
  EXPECT_NE(std::find(types.begin(), types.end(), "signRequest"), types.end());
  for (const auto& request : fakes_->Requests()) {
    // The fakes record the other requests too; only the signing ones carry the algorithm and the
    // key handle.
    if (request.body.find("signRequest") == std::string::npos) continue;
    EXPECT_NE(request.body.find("\"RSASSA-PKCS1-v1_5-SHA-512\""), std::string::npos);
    EXPECT_NE(request.body.find("\"subId\":\"s1\""), std::string::npos) << request.body;
  }
}

// Both rows must take the replacement branch of Encrypt: one has a certificate but no wrapped key,
// the other a wrapped key but a certificate that cannot be read.
TEST_F(FileEncryption, ARoomKeyWithoutDataOrWithABrokenCertificateIsReplacedInOrder) {
  struct Row {
    const char* name;
    std::string certificate, data;
  };
  const Row rows[] = {{"no data", FileText(PkiPath("rsa-room.pem")), ""},
                      {"broken certificate", "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n",
                       mivdratest::ValidWrappedKey()}};
  for (const Row& row : rows) {
    CryptScript script;
    script.roomCertificate = row.certificate;
    script.roomData = row.data;
    Start(script);
    bool refused = false;
    EXPECT_TRUE(EncryptReport("content", refused)) << row.name << ": " << error_;
    std::vector<std::string> product;
    for (const std::string& line : ProductRequests()) {
      // Token requests come in between and are left out, so that the list shows the order of the
      // key lookup, the certificate list and the upload.
      if (line.find("authztoken") == std::string::npos) product.push_back(line);
    }
    EXPECT_EQ(product, (std::vector<std::string>{"GET /qrn/crypt/key/obj1", "GET /qrn/crypt/certlist/obj1",
                                                 "POST /qrn/crypt/newkey/obj1"}))
        << row.name;
    const std::vector<std::string> keys = KeyServerRequests();
    const auto generated = std::find(keys.begin(), keys.end(), "generateWrappedKeyRequest");
    ASSERT_NE(generated, keys.end()) << row.name;
    // The new key is validated (the certificate lists) before the integrity key is asked for.
    const auto lists = std::find(generated, keys.end(), "GET /certstore");
    // The search began at the generation, so a list fetched before it would not count.
    EXPECT_NE(lists, keys.end()) << row.name;
    EXPECT_LT(lists - keys.begin(), std::find(keys.begin(), keys.end(), "getKeyRequest") - keys.begin());
  }
}

// Each row breaks one step, from the validation of a new key to the signature. All must return
// false, give their own reason and leave the old output as it was.
TEST_F(FileEncryption, TheEndsOfTheRoomKeyFailWithTheirReasonsAndLeaveNoFile) {
  struct Row {
    const char* name;
    CryptScript script;
    const char* error;
  };
  std::vector<Row> rows;
  {
    CryptScript script;
    // Empty data forces a new key, and the certificate generated for it then fails the validation
    // that follows the upload.
    script.roomData = "";
    script.generatedCertificate = FileText(PkiPath("rsa-room-other.pem"));
    rows.push_back({"new key fails validation", script, "Could not verify room key: Unexpected issuer"});
  }
  {
    CryptScript script;
    // The room key is fine here; the group check ends the call before the integrity key is asked
    // for.
    script.withGroup = false;
    rows.push_back({"no group", script, "Invalid group"});
  }
  {
    CryptScript script;
    // The fake signs with a key that does not belong to the integrity certificate, so the
    // signature comes back but does not verify.
    script.integrityKeyFile = PkiPath("rsa-room.key");
    rows.push_back({"a signature the certificate does not verify", script, "Could not sign file: "});
  }
  {
    CryptScript script;
    // The key server's own status text must reach the caller behind the "Could not sign file"
    // prefix.
    script.moreTypes["signRequest"] = "[{\"payload\": {\"type\": \"status\", \"code\": 607}}]";
    rows.push_back({"the key server refuses to sign", script, "Could not sign file: 607 Key Not Found"});
  }
  for (const Row& row : rows) {
    Start(row.script);
    // What stood at the output before stays.
    httptest::WriteFile(Path("report.enc"), "old");
    bool refused = false;
    EXPECT_FALSE(EncryptReport("content", refused)) << row.name;
    // Only the start is compared, since one row expects a prefix that is followed by a system
    // text.
    EXPECT_EQ(error_.rfind(row.error, 0), 0u) << row.name << ": " << error_;
    EXPECT_EQ(FileText(Path("report.enc")), "old") << row.name;
  }
}

}  // namespace
