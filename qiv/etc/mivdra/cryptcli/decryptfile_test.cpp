// File decryption of our own encrypted files and of files built around them, against the loopback
// product server and a key-server fake that holds the room key and the certificate lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qiv/etc/mivdra/cryptcli/cryptfixture_test.h"
#include "qiv/gui/base/values/codecs.h"

namespace {

using mivdratest::A;
using mivdratest::CryptScript;
using mivdratest::FileText;
using mivdratest::PkiPath;
using mivdratest::S;

// The error is kept for successful calls too, since a withheld verified leaves its reason there.
struct Outcome {
  bool ok = false, isSigned = false, verified = false;
  std::string error;
};

class FileDecryption : public mivdratest::CryptFiles {
 protected:
  // Each call uses a new client, so no error message carries over from an earlier decryption. The
  // listings before and after must match, which shows that no ".tmp" file stays behind on success
  // or failure; another process creating one there meanwhile would fail the check.
  Outcome DecryptTo(const std::string& input, const std::string& output) {
    Outcome outcome;
    const std::vector<std::string> before = mivdratest::TmpFilesIn(mivdratest::TemporaryDirectory());
    auto client = Client();
    outcome.ok = client->Decrypt(LayerFile(input), LayerFile(output), outcome.isSigned, outcome.verified);
    outcome.error = S(client->GetErrorMessage());
    EXPECT_EQ(mivdratest::TmpFilesIn(mivdratest::TemporaryDirectory()), before);
    return outcome;
  }
  // Our own encryption of the content into "file.enc".
  void EncryptOwn(const std::string& content) {
    // Start must have run, since the client needs the product server's address. A failed ASSERT
    // leaves only this helper, and the calling test goes on to its own checks.
    httptest::WriteFile(Path("plain"), content);
    auto client = Client();
    bool refused = false;
    ASSERT_TRUE(client->Encrypt(LayerFile(Path("plain")), LayerFile(Path("file.enc")), refused))
        << S(client->GetErrorMessage());
  }
};

// Covers the key-server route from end to end: room key, content key, signature, integrity list
// and chain.
TEST_F(FileDecryption, OurOwnEncryptionComesBackSignedAndVerifiedThroughTheKeyServers) {
  Start(CryptScript());
  // The explicit length of 10 keeps the leading zero byte, which would otherwise end the text at
  // once; the long tail makes the content 200010 bytes.
  const std::string content = std::string("\0\1\2 binary", 10) + std::string(200000, 'z');
  EncryptOwn(content);
  // Created after the encryption, so that only the decryption's trace lines are searched.
  mivdratest::TraceCapture trace;
  const Outcome outcome = DecryptTo(Path("file.enc"), Path("out"));
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_TRUE(outcome.isSigned);
  EXPECT_TRUE(outcome.verified) << outcome.error;
  EXPECT_EQ(FileText(Path("out")), content);
  // The room key by the recipient's certificate, the content key from the key server.
  const std::vector<std::string> product = ProductRequests();
  // The servers also recorded what the encryption asked, so these checks look for single entries
  // and do not compare whole lists.
  EXPECT_NE(std::find(product.begin(), product.end(), "POST /qrn/crypt/key/obj1"), product.end());
  const std::vector<std::string> keys = KeyServerRequests();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "decryptRequest"), keys.end());
  EXPECT_NE(trace.All().find("CryptClient::DecryptFile: group=[QOZ.7.1]"), std::string::npos);
  EXPECT_NE(trace.All().find("CryptClient::Decrypt: certchain = CN=QIV RSA Issuer"), std::string::npos);
}

// The room's certificate is one of the two, so its key could have been found; the empty request
// lists show that the recipients are counted before the room key is asked for.
TEST_F(FileDecryption, TwoRecipientsFailBeforeAnyRequest) {
  Start(CryptScript());
  httptest::WriteFile(Path("plain"), "two");
  ASSERT_EQ(mivdratest::Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + Path("plain") + " -out " +
                              Path("two.enc") + " " + PkiPath("rsa-room.pem") + " " + PkiPath("rsa-leaf.pem")),
            0);
  const Outcome outcome = DecryptTo(Path("two.enc"), Path("out"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error, "Could not get encrypted content key");
  EXPECT_TRUE(product_->Requests().empty());
  EXPECT_TRUE(fakes_->Requests().empty());
}

// The decrypted bytes are no CMS message, so they take the branch that moves the temporary file.
TEST_F(FileDecryption, PlainBytesInAnEnvelopeAreMovedOutUnsigned) {
  Start(CryptScript());
  httptest::WriteFile(Path("plain"), "another writer's bytes");
  ASSERT_EQ(mivdratest::Shell("openssl cms -encrypt -binary -aes256 -outform DER -in " + Path("plain") + " -out " +
                              Path("plain.enc") + " " + PkiPath("rsa-room.pem")),
            0);
  // An output that already exists shows that the move replaces it.
  httptest::WriteFile(Path("out"), "replaced");
  const Outcome outcome = DecryptTo(Path("plain.enc"), Path("out"));
  EXPECT_TRUE(outcome.ok) << outcome.error;
  EXPECT_FALSE(outcome.isSigned);
  EXPECT_FALSE(outcome.verified);
  EXPECT_EQ(FileText(Path("out")), "another writer's bytes");
}

TEST_F(FileDecryption, EachSignerCheckThatFailsKeepsTheContentButWithholdsVerified) {
  // Empty digests do not mean an empty list: Start then lists the digest of the integrity
  // certificate, so those rows fail only for their own reason. signedAfter is in seconds from now.
  struct Row {
    const char* name;
    std::vector<std::string> digests;
    std::string group;
    long signedAfter;
    const char* error;
  };
  // "00ff" is shorter than a SHA-256 digest in hexadecimal and can match no certificate. The first
  // two rows sign a minute in the past, well clear of the time check; the third is 1200 seconds
  // ahead, beyond the 900 allowed.
  const Row rows[] = {
      {"digest not listed", {"00ff"}, "QOZ.7.1", -60, "Could not find a matching integrity certificate"},
      {"no group", {}, "", -60, "Could not determine group of signer"},
      // Twenty minutes after the key servers' time: a signature dated into the future.
      {"signed in the future", {}, "QOZ.7.1", 20 * 60,
       "Could not verify integrity certificate chain: Signing time after key server time"},
  };
  for (const Row& row : rows) {
    CryptScript script;
    script.integrityDigests = row.digests;
    // Must come before MakeEncryptedFile, because the attributes contain the address of the server
    // just started.
    Start(script);
    ASSERT_TRUE(MakeEncryptedFile("signed content", Path("in.enc"), FileText(PkiPath("rsa-leaf.pem")),
                                  PkiPath("rsa-leaf.key"), Attributes(row.group), UtcNowPlus(row.signedAfter)))
        << row.name;
    const Outcome outcome = DecryptTo(Path("in.enc"), Path("out"));
    EXPECT_TRUE(outcome.ok) << row.name << ": " << outcome.error;
    EXPECT_TRUE(outcome.isSigned) << row.name;
    EXPECT_FALSE(outcome.verified) << row.name;
    EXPECT_EQ(outcome.error, row.error) << row.name;
    // The content comes out in each row, although verified is withheld.
    EXPECT_EQ(FileText(Path("out")), "signed content") << row.name;
  }
}

// The product server answers only for the readable group name, so asking with the hexadecimal text
// would find no list and verified would stay false.
TEST_F(FileDecryption, AHexadecimalGroupIsDecodedBeforeItsListIsAskedFor) {
  Start(CryptScript());
  const std::string group = "QOZ.7.1";
  const std::string hex = S(QivGuiBase::Binary2B16Str(group.data(), static_cast<unsigned>(group.size())));
  ASSERT_TRUE(MakeEncryptedFile("hex", Path("in.enc"), FileText(PkiPath("rsa-leaf.pem")), PkiPath("rsa-leaf.key"),
                                Attributes(hex), UtcNowPlus(-60)));
  const Outcome outcome = DecryptTo(Path("in.enc"), Path("out"));
  EXPECT_TRUE(outcome.ok && outcome.isSigned && outcome.verified) << outcome.error;
  const std::vector<std::string> product = ProductRequests();
  EXPECT_NE(std::find(product.begin(), product.end(), "GET /qrn/crypt/certlist/QOZ.7.1/integrity/sha256"),
            product.end());
}

TEST_F(FileDecryption, AnOldFileStaysVerifiedAfterItsIntegrityCertificateExpired) {
  // Issued for the leaf's key by a trusted issuer, so rsa-leaf.key can sign with it and only its
  // validity period differs in substance. The text is empty if openssl fails, hence the check that
  // follows.
  const std::string old = mivdratest::IssuedCertificate("rsa-leaf.key", "20240101000000Z", "20250101000000Z");
  ASSERT_FALSE(old.empty());
  CryptScript script;
  // Set explicitly, since Start would otherwise list the digest of rsa-leaf.pem, and the signer
  // would fail before its chain is looked at.
  script.integrityDigests = {mivdratest::Sha256Of(old)};
  Start(script);
  // The signing time lies inside the certificate's validity, from January 2024 to January 2025.
  // Checked at the present time, the chain would fail.
  ASSERT_TRUE(MakeEncryptedFile("old file", Path("in.enc"), old, PkiPath("rsa-leaf.key"), Attributes("QOZ.7.1"),
                                datetime{2024, 6, 1, 12, 0, 0}));
  const Outcome outcome = DecryptTo(Path("in.enc"), Path("out"));
  EXPECT_TRUE(outcome.ok && outcome.isSigned && outcome.verified) << outcome.error;
  EXPECT_EQ(FileText(Path("out")), "old file");
}

TEST_F(FileDecryption, WithThePlainRoomKeyTheSignersAreStillCheckedAndAnUnreachableKeyServerOnlyWithholdsVerified) {
  // A self-signed signer of the room's group list, on the leaf's key.
  ASSERT_EQ(mivdratest::Shell("openssl req -x509 -new -key " + PkiPath("rsa-leaf.key") +
                              " -subj /CN=QIV-Self-Signer -days 30 -out " + Path("self.pem")),
            0);
  const std::string self = FileText(Path("self.pem"));
  CryptScript script;
  script.roomPlain = FileText(PkiPath("rsa-room.key"));
  // The self-signed certificate is listed as well, so that its file gets past the digest check and
  // fails at the chain.
  script.integrityDigests = {mivdratest::Sha256Of(FileText(PkiPath("rsa-leaf.pem"))), mivdratest::Sha256Of(self)};
  Start(script);
  ASSERT_TRUE(MakeEncryptedFile("plain key", Path("in.enc"), FileText(PkiPath("rsa-leaf.pem")), PkiPath("rsa-leaf.key"),
                                Attributes("QOZ.7.1"), UtcNowPlus(-60)));
  ASSERT_TRUE(MakeEncryptedFile("self", Path("self.enc"), self, PkiPath("rsa-leaf.key"), Attributes("QOZ.7.1"),
                                UtcNowPlus(-60)));
  {
    const Outcome outcome = DecryptTo(Path("in.enc"), Path("out"));
    EXPECT_TRUE(outcome.ok && outcome.isSigned && outcome.verified) << outcome.error;
    const std::vector<std::string> keys = KeyServerRequests();
    // With the plain key the content key is recovered locally, so no decryptRequest may appear.
    EXPECT_EQ(std::find(keys.begin(), keys.end(), "decryptRequest"), keys.end());
  }
  {
    // Its signature holds, but it chains to none of the key servers' authorities.
    const Outcome outcome = DecryptTo(Path("self.enc"), Path("out"));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.isSigned);
    EXPECT_FALSE(outcome.verified);
    // Only the beginning is compared, as the rest is the result text of the chain check.
    EXPECT_EQ(outcome.error.rfind("Could not verify integrity certificate chain: ", 0), 0u) << outcome.error;
    EXPECT_EQ(FileText(Path("out")), "self");
  }
  // The product server now names an address where no key server is expected to answer. The file
  // encrypted earlier still serves: its room address attribute points to the previous server, but
  // decryption only traces it.
  script.keyServers = {"http://127.0.0.1:9/unreachable"};
  Start(script);
  {
    // A new output name, so that content left in "out" by the earlier steps cannot satisfy the
    // check.
    const Outcome outcome = DecryptTo(Path("in.enc"), Path("out2"));
    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.isSigned);
    EXPECT_FALSE(outcome.verified);
    EXPECT_EQ(outcome.error.rfind("Could not connect to key server: ", 0), 0u) << outcome.error;
    EXPECT_EQ(FileText(Path("out2")), "plain key");
  }
}

TEST_F(FileDecryption, AFileThatIsNoEnvelopeOrNoMessageFails) {
  Start(CryptScript());
  httptest::WriteFile(Path("junk"), "no message at all");
  Outcome outcome = DecryptTo(Path("junk"), Path("out"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error.rfind("Could not parse encrypted file: ", 0), 0u) << outcome.error;
  // Called for its by-product: the signed message it leaves beside the result is valid CMS but no
  // envelope.
  ASSERT_TRUE(MakeEncryptedFile("x", Path("in.enc"), FileText(PkiPath("rsa-leaf.pem")), PkiPath("rsa-leaf.key"),
                                Attributes("QOZ.7.1"), UtcNowPlus(-60)));
  outcome = DecryptTo(Path("in.enc.signed"), Path("out"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error.rfind("Invalid content type ", 0), 0u) << outcome.error;
  // Covers both attempts: neither reached the product server.
  EXPECT_TRUE(product_->Requests().empty());
}

}  // namespace
