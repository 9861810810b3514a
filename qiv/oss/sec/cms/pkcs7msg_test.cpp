// What a PKCS #7 message protects, asked of what the openssl program makes: signed data in DER and
// as a clear-signed S/MIME entity, enveloped data, and files that are no message at all.
#include "qiv/oss/sec/cms/pkcs7msg.h"

#include <gtest/gtest.h>

#include <string>

#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using QivGuiBase::File;
using QivOssSec::PKCS7Msg;
using QivSecTest::PkiPath;

// Has the openssl program make each message from one small mail text, so the tests differ only in
// how it is protected.
class SecPkcs7 : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    QivTest::TempFiles::SetUp();
    // The content is a MIME entity with CRLF line ends, the form in which S/MIME signs a mail's
    // part.
    Put(Path("plain"), "Content-Type: text/plain\r\n\r\nThe mail's text.\r\n");
  }
  // Returns the path of the result, so that a call can stand directly where a file name is needed.
  std::string Openssl(const std::string& arguments, const std::string& out) {
    Shell("openssl cms " + arguments + " -in " + Path("plain") + " -out " + Path(out));
    return Path(out);
  }
  const std::string signer_ = " -signer " + PkiPath("rsa-leaf.pem") + " -inkey " + PkiPath("rsa-leaf.key");
};

// The cases cover both ways into Load: the DER ones are read as a CMS message, the S/MIME ones by
// their MIME headers after that reading failed. A detached signature has no content in it and
// still counts as signed data.
TEST_F(SecPkcs7, TellsSignedFromEnvelopedData) {
  struct Case {
    const char* name;
    std::string arguments;
    bool signature;
    bool encryption;
  } cases[] = {
      {"signed DER", "-sign -nodetach -outform DER" + signer_, true, false},
      {"detached signature DER", "-sign -outform DER" + signer_, true, false},
      {"clear-signed S/MIME", "-sign" + signer_, true, false},
      {"opaque signed S/MIME", "-sign -nodetach" + signer_, true, false},
      {"enveloped DER", "-encrypt -aes256 -outform DER -recip " + PkiPath("rsa-leaf.pem"), false, true},
      {"enveloped S/MIME", "-encrypt -aes256 -recip " + PkiPath("rsa-leaf.pem"), false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A number of its own for each output keeps one case from reading the file of another.
    const std::string path = Openssl(c.arguments, "out" + std::to_string(n++));
    // Catches a failed openssl run here, where it would otherwise look like a fault of Load.
    ASSERT_FALSE(Read(path).empty());
    PKCS7Msg message;
    ASSERT_TRUE(message.Load(File(path.c_str())));
    EXPECT_EQ(message.ContainsSignature(), c.signature);
    EXPECT_EQ(message.ContainsEncryption(), c.encryption);
  }
}

TEST_F(SecPkcs7, AFileThatHoldsNoMessageAnswersNoAndForgetsTheOneBefore) {
  // One object serves the whole test, because the point is that an earlier true answer does not
  // outlive a failed Load.
  PKCS7Msg message;
  ASSERT_TRUE(message.Load(File(Openssl("-sign -nodetach -outform DER" + signer_, "signed").c_str())));
  ASSERT_TRUE(message.ContainsSignature());
  // The cut entry reads the file written just above, so the signed message must be made first. Its
  // 40 bytes end long before the length its header announces.
  const struct {
    const char* name;
    std::string bytes;
  } others[] = {
      {"empty", ""},
      {"text", "Content-Type: text/plain\r\n\r\nhello\r\n"},
      {"cut DER", Read(Path("signed")).substr(0, 40)},
      {"S/MIME without a message", "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime\r\n\r\nAAAA\r\n"},
  };
  for (const auto& other : others) {
    SCOPED_TRACE(other.name);
    Put(Path("other"), other.bytes);
    EXPECT_FALSE(message.Load(File(Path("other").c_str())));
    EXPECT_FALSE(message.ContainsSignature());
    EXPECT_FALSE(message.ContainsEncryption());
  }
  EXPECT_FALSE(message.Load(File(Path("missing").c_str())));
}

}  // namespace
