// Certificates, stores, chain checks and keys against the four-level RSA chain that openssl req and
// openssl ca made, compared with what the openssl program reads from the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/testing/tempfiles.h"
#include "qiv/oss/sec/certificate/certificate.h"
#include "qiv/oss/sec/certificate/key.h"
#include "qiv/oss/sec/testing/testpki.h"

namespace {

using QivGuiBase::AnsiStr;
using QivOssSec::Certificate;
using QivOssSec::CertStore;
using QivOssSec::CertVerifyResult;
using QivSecTest::PkiPath;
using QivSecTest::PkiText;

// Has to be read straight after the failing call, since a later call on the same thread may
// replace the error.
std::string LastErrorText() { return QivGuiBase::GetErrorMessage(GetLastError()).GetStr(); }

// Shell output ends in a line break, which the library's texts do not have.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Uses EXPECT because gtest's ASSERT can only return from a void function. After a failed load the
// test goes on with an empty certificate, and the message names the file.
Certificate Loaded(const std::string& name) {
  Certificate certificate;
  EXPECT_TRUE(certificate.Load(PkiText(name))) << name << ": " << LastErrorText();
  return certificate;
}

class SecChain : public QivTest::TempFiles {
 protected:
  // The authorities of the chain above the leaf.
  void LoadAuthorities(CertStore& store) {
    for (const char* name : {"rsa-root.pem", "rsa-inter.pem", "rsa-issuer.pem"}) {
      unsigned count = 0;
      // A failed ASSERT leaves only this helper, not the test that called it; the test would then
      // run on with an incomplete store.
      ASSERT_TRUE(store.Load(PkiText(name), &count)) << LastErrorText();
      ASSERT_EQ(count, 1u);
    }
  }
  // Lets openssl do the conversion, so the DER bytes are independent of the library under test.
  std::string Der(const std::string& name) {
    const std::string path = Path(name + ".der");
    Shell("openssl x509 -in " + PkiPath(name) + " -outform DER -out " + path);
    return Read(path);
  }
};

TEST_F(SecChain, OneCertificateReadFromPemDerAndBase64ComparesEqual) {
  const Certificate pem = Loaded("rsa-leaf.pem");
  Certificate der, base64;
  ASSERT_TRUE(der.Load(QivSecTest::Ansi(Der("rsa-leaf.pem")))) << LastErrorText();
  // openssl base64 breaks its output into lines, so this also covers Base64 text with line breaks
  // in it.
  const std::string text = Shell("openssl x509 -in " + PkiPath("rsa-leaf.pem") + " -outform DER | openssl base64");
  ASSERT_TRUE(base64.Load(QivSecTest::Ansi(text))) << LastErrorText();
  EXPECT_EQ(Certificate::Compare(pem, der), 0);
  EXPECT_EQ(Certificate::Compare(pem, base64), 0);
  const Certificate issuer = Loaded("rsa-issuer.pem");
  EXPECT_NE(Certificate::Compare(pem, issuer), 0);
  // Which of the two sorts first is left open; only the antisymmetry is required, that swapping
  // the arguments flips the sign.
  EXPECT_EQ(Certificate::Compare(pem, issuer), -Certificate::Compare(issuer, pem));
  EXPECT_EQ(Certificate::Compare(Certificate(), Certificate()), 0);
  EXPECT_EQ(Certificate::Compare(Certificate(), pem), -1);

  // Assignment shares the certificate; a failed load keeps what the object held.
  Certificate copy;
  copy = pem;
  EXPECT_EQ(Certificate::Compare(copy, pem), 0);
  // The object holds the leaf at this point, so the comparison after the failure shows that Load
  // replaces the certificate only on success.
  EXPECT_FALSE(copy.Load(AnsiStr("no certificate here")));
  EXPECT_FALSE(LastErrorText().empty());
  EXPECT_EQ(Certificate::Compare(copy, pem), 0);
  // The text is the one that loads under the default encoding; naming encoding 1 must switch the
  // detection off and refuse it.
  EXPECT_FALSE(copy.Load(PkiText("rsa-leaf.pem"), 1));
  // One byte after a complete DER certificate is enough for a refusal: the text has to be used up
  // to its end.
  EXPECT_FALSE(copy.Load(QivSecTest::Ansi(Der("rsa-leaf.pem") + "x")));
  copy.Clear();
  EXPECT_TRUE(copy.IsEmpty());
}

TEST_F(SecChain, DigestAndSubjectAreWhatOpensslPrints) {
  for (const char* name : {"rsa-leaf.pem", "rsa-root.pem", "client-ec.pem"}) {
    SCOPED_TRACE(name);
    const Certificate certificate = Loaded(name);
    // openssl prints a label, an equals sign and upper-case pairs split by colons. The next steps
    // cut the label and the colons and lower the case, so that "...=AB:0F" becomes "ab0f", the
    // form GetDigest gives.
    std::string fingerprint = Trimmed(Shell(std::string("openssl x509 -noout -fingerprint -sha256 -in ") + PkiPath(name)));
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(), ::tolower);
    AnsiStr digest;
    ASSERT_TRUE(certificate.GetDigest(QivOssSec::SecDigestSha256, QivOssSec::SecEncodingHex, digest));
    EXPECT_EQ(std::string(digest.GetStr()), fingerprint);
    // The subject is printed with the same RFC 2253 options, where -esc_msb leaves UTF-8 bytes
    // unescaped, so the texts can be compared byte for byte once the prefix is added.
    const std::string subject =
        Trimmed(Shell(std::string("openssl x509 -noout -subject -nameopt RFC2253,-esc_msb -in ") + PkiPath(name)));
    AnsiStr text;
    ASSERT_TRUE(certificate.GetSubject(text));
    EXPECT_EQ("subject=" + std::string(text.GetStr()), subject);
  }
  AnsiStr digest;
  // An unknown digest kind has to be reported as a failure, not replaced by some default.
  EXPECT_FALSE(Loaded("rsa-leaf.pem").GetDigest(7, QivOssSec::SecEncodingHex, digest));
  EXPECT_FALSE(Certificate().GetSubject(digest));
}

TEST_F(SecChain, ABundleOfFourLoadsWithCountFourAndTheStoreKnowsEach) {
  CertStore store;
  // Starts at a value that no load here yields, so a count that was not written would be noticed.
  unsigned count = 99;
  ASSERT_TRUE(store.Load(PkiText("rsa-bundle.pem"), &count)) << LastErrorText();
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(store.GetCount(), 4u);
  for (const char* name : {"rsa-leaf.pem", "rsa-issuer.pem", "rsa-inter.pem", "rsa-root.pem"})
    EXPECT_TRUE(store.Contains(Loaded(name))) << name;
  // Another authority's root, absent from the bundle, guards against a Contains that is true for
  // whatever it is asked.
  EXPECT_FALSE(store.Contains(Loaded("root.pem")));
  // The same certificates again are kept once; a blank text adds nothing.
  ASSERT_TRUE(store.Load(PkiText("rsa-bundle.pem"), &count));
  // The count stays at 4 and does not rise to 8, because certificates already held are not stored
  // twice.
  EXPECT_EQ(store.GetCount(), 4u);
  ASSERT_TRUE(store.Load(AnsiStr(" \r\n"), &count));
  // The count is that of the text just read, not of the store, which still holds four.
  EXPECT_EQ(count, 0u);
  ASSERT_TRUE(store.Add(Loaded("root.pem")));
  EXPECT_TRUE(store.Contains(Loaded("root.pem")));
  store.Clear();
  EXPECT_EQ(store.GetCount(), 0u);
  // Clear leaves a store that can still be queried, rather than one that must be built anew.
  EXPECT_FALSE(store.Contains(Loaded("rsa-leaf.pem")));
}

TEST_F(SecChain, ATextWithABrokenBlockAddsNothing) {
  std::string text = QivSecTest::FileText(PkiPath("rsa-root.pem")) + QivSecTest::FileText(PkiPath("rsa-inter.pem"));
  // The last END marker belongs to the second certificate, so the two characters, which are not in
  // the Base64 alphabet, land in its body ten characters before the marker. The first block stays
  // intact, which makes this a test of all or nothing.
  text.insert(text.rfind("-----END") - 10, "!!");
  CertStore store;
  unsigned count = 99;
  EXPECT_FALSE(store.Load(QivSecTest::Ansi(text), &count));
  EXPECT_FALSE(LastErrorText().empty());
  // The count is set to 0 on failure too, although one readable block came before the broken one.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(store.GetCount(), 0u);
  // Words without any certificate are an error, whereas a blank text is a success that adds
  // nothing.
  EXPECT_FALSE(store.Load(AnsiStr("plain words"), &count));
  EXPECT_FALSE(store.Add(Certificate()));
}

TEST_F(SecChain, VerifyChainHoldsInsideTheValidityWindowOnlyAndListsTheIssuersUpwards) {
  CertStore store;
  LoadAuthorities(store);
  const Certificate leaf = Loaded("rsa-leaf.pem");
  QivGuiBase::PtrContainerQueue<Certificate> chain;
  // The middle of 2030 lies inside the validity of all four certificates. The time is passed in,
  // so the test gives the same result whenever it runs.
  const CertVerifyResult inside = leaf.VerifyChain(store, &chain, false, false, datetime{2030, 6, 1, 12, 0, 0}, false);
  EXPECT_EQ(inside.result, 0) << inside.GetResultString().GetStr();
  ASSERT_EQ(chain.GetCount(), 4u);
  const char* upwards[] = {"rsa-leaf.pem", "rsa-issuer.pem", "rsa-inter.pem", "rsa-root.pem"};
  // The queue counts from 1, hence i + 1: entry 1 is the leaf itself and entry 4 the root.
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(Certificate::Compare(*chain.Get(i + 1), Loaded(upwards[i])), 0) << i;

  // The times bracket the validity window: the last second of 2023 is still too early, and the
  // first of 2035 is already too late. The exact error number is compared, so a failure for
  // another reason does not pass.
  const struct {
    datetime time;
    int code;
  } outside[] = {{{2035, 1, 1, 0, 0, 0}, X509_V_ERR_CERT_HAS_EXPIRED},
                 {{2023, 12, 31, 23, 59, 59}, X509_V_ERR_CERT_NOT_YET_VALID},
                 {{2040, 1, 1, 0, 0, 0}, X509_V_ERR_CERT_HAS_EXPIRED}};
  for (const auto& c : outside) {
    QivGuiBase::PtrContainerQueue<Certificate> none;
    const CertVerifyResult result = leaf.VerifyChain(store, &none, false, false, c.time, false);
    EXPECT_EQ(result.result, c.code) << c.time.year;
    EXPECT_FALSE(std::string(result.GetResultString().GetStr()).empty());
    // A failed check must leave the caller's queue untouched, with no partial chain in it.
    EXPECT_EQ(none.GetCount(), 0u);
  }
  // Never the clock's time: an invalid time fails.
  EXPECT_NE(leaf.VerifyChain(store, nullptr, false, false, datetime{}, false).result, 0);
  // The same chain must also hold with the strict and self-signed checks switched on.
  EXPECT_EQ(leaf.VerifyChain(store, nullptr, true, false, datetime{2030, 6, 1, 0, 0, 0}, true).result, 0);
}

TEST_F(SecChain, OnlyThePartialChainFlagLetsAChainEndAtAStoreCertificateThatIsNotSelfSigned) {
  CertStore store;
  // Only the leaf's direct issuer is in the store; the two authorities above it are left out on
  // purpose.
  ASSERT_TRUE(store.Load(PkiText("rsa-issuer.pem"), nullptr));
  const Certificate leaf = Loaded("rsa-leaf.pem");
  const datetime when{2030, 6, 1, 12, 0, 0};
  const CertVerifyResult full = leaf.VerifyChain(store, nullptr, false, false, when, false);
  // Without the flag the search goes on past the issuer towards a self-signed root and finds no
  // certificate for the next step.
  EXPECT_EQ(full.result, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) << full.GetResultString().GetStr();
  QivGuiBase::PtrContainerQueue<Certificate> chain;
  const CertVerifyResult partial = leaf.VerifyChain(store, &chain, false, true, when, false);
  EXPECT_EQ(partial.result, 0) << partial.GetResultString().GetStr();
  // The chain ends at the store's certificate, so it has two entries here instead of the four of
  // the full chain.
  ASSERT_EQ(chain.GetCount(), 2u);
  EXPECT_EQ(Certificate::Compare(*chain.Get(2), Loaded("rsa-issuer.pem")), 0);

  // A certificate of another authority does not chain to the store.
  const CertVerifyResult other = Loaded("client-rsa.pem").VerifyChain(store, nullptr, false, true, when, false);
  // The partial flag is set here as well, to show that it shortens a chain but does not replace
  // the issuer's signature.
  EXPECT_NE(other.result, 0);
}

TEST_F(SecChain, PrivateKeysLoadFromPemAndDerAndAnEncryptedOneIsRefusedWithoutAPrompt) {
  QivOssSec::PrivateKey pem, der, traditional, encrypted;
  ASSERT_TRUE(pem.Load(PkiText("rsa-leaf.key"))) << LastErrorText();
  Shell("openssl pkey -in " + PkiPath("rsa-leaf.key") + " -outform DER -out " + Path("key.der"));
  ASSERT_TRUE(der.Load(QivSecTest::Ansi(Read(Path("key.der"))))) << LastErrorText();
  // The -traditional switch writes the older RSA form of PEM instead of PKCS #8; both have to
  // yield the same key.
  Shell("openssl pkey -in " + PkiPath("rsa-leaf.key") + " -traditional -out " + Path("key.rsa"));
  ASSERT_TRUE(traditional.Load(QivSecTest::Ansi(Read(Path("key.rsa"))))) << LastErrorText();
  EXPECT_EQ(EVP_PKEY_eq(pem.GetKey(), der.GetKey()), 1);
  EXPECT_EQ(EVP_PKEY_eq(pem.GetKey(), traditional.GetKey()), 1);
  Shell("openssl pkey -in " + PkiPath("rsa-leaf.key") + " -aes256 -passout pass:secret -out " + Path("key.enc"));
  // Must return at once. A password prompt would leave the test waiting on a terminal.
  EXPECT_FALSE(encrypted.Load(QivSecTest::Ansi(Read(Path("key.enc")))));
  EXPECT_TRUE(encrypted.IsEmpty());
  // A copy shares the key; clearing one leaves the other.
  QivOssSec::Key copy;
  // Assigns to the base class, which takes only the shared OpenSSL key; a PrivateKey has no data
  // beyond it.
  copy = pem;
  pem.Clear();
  EXPECT_TRUE(pem.IsEmpty());
  EXPECT_FALSE(copy.IsEmpty());
}

}  // namespace
