// The issuer's names of certificates that the openssl program made.
#include "qiv/oss/sec/certificate/certificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/testing/tempfiles.h"

namespace {

using QivGuiBase::AnsiStr;
using QivOssSec::Certificate;

// The caller owns the returned reference and must free it. Null stands for a file that could not
// be opened as well as for one without a readable PEM certificate.
X509* ReadPem(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  fclose(file);
  return certificate;
}

// Copies by length rather than up to a zero byte, so a zero inside a name would show up in the
// comparison.
std::vector<std::string> Texts(const std::vector<AnsiStr>& names) {
  std::vector<std::string> out;
  for (const AnsiStr& name : names) out.emplace_back(name.GetStr(), name.GetLen());
  return out;
}

class SecCertificate : public QivTest::TempFiles {
 protected:
  // A certificate authority and a certificate it issued, both through openssl req.
  void MakeChain() {
    // Two common names in one issuer, one of them with a non-ASCII letter, let a single
    // certificate test both order and UTF-8. The -utf8 switch makes openssl read the subject's
    // bytes as UTF-8.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -utf8 -subj '/C=DE/O=Quendrix Test/CN=Z\xc3\xbcrich CA/CN=Issuing Two'"
          " -keyout " + Path("ca.key") + " -out " + Path("ca.pem") + " 2>/dev/null");
    Shell("openssl req -new -newkey rsa:2048 -nodes -subj '/CN=workstation-7' -keyout " + Path("leaf.key") + " -out " +
          Path("leaf.csr") + " 2>/dev/null");
    Shell("openssl x509 -req -days 2 -in " + Path("leaf.csr") + " -CA " + Path("ca.pem") + " -CAkey " + Path("ca.key") +
          " -CAcreateserial -out " + Path("leaf.pem") + " 2>/dev/null");
  }
};

TEST_F(SecCertificate, IssuerNamesAreTheIssuersCommonNamesInTheirOrder) {
  MakeChain();
  // What openssl itself reads as the leaf's issuer.
  EXPECT_EQ(Shell("openssl x509 -noout -issuer -nameopt RFC2253,-esc_msb -in " + Path("leaf.pem")),
            "issuer=CN=Issuing Two,CN=Z\xc3\xbcrich CA,O=Quendrix Test,C=DE\n");
  // RFC 2253 prints a name from its last entry to its first, so openssl shows Issuing Two first
  // while GetIssuer, which keeps the certificate's own order, must give it second.
  X509* leaf = ReadPem(Path("leaf.pem"));
  ASSERT_NE(leaf, nullptr);
  Certificate certificate(leaf);
  X509_free(leaf);  // the object keeps a reference of its own
  std::vector<AnsiStr> names;
  ASSERT_TRUE(certificate.GetIssuer(names));
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"Z\xc3\xbcrich CA", "Issuing Two"}));

  // A copy reads the same; the issuer of the authority is itself.
  Certificate copy(certificate);
  ASSERT_TRUE(copy.GetIssuer(names));
  // The vector still held two names from the call before; two instead of four shows that GetIssuer
  // replaces the list and does not append.
  EXPECT_EQ(names.size(), 2u);
  X509* ca = ReadPem(Path("ca.pem"));
  ASSERT_NE(ca, nullptr);
  // The temporary drops its reference at the end of this statement and ca is freed next, so the
  // reads below rest on the reference that the assignment took.
  copy = Certificate(ca);
  X509_free(ca);
  ASSERT_TRUE(copy.GetIssuer(names));
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"Z\xc3\xbcrich CA", "Issuing Two"}));
}

TEST_F(SecCertificate, AnIssuerWithoutCommonNameListsNothingAndClearEmptiesTheObject) {
  Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/C=DE/O=No Common Name' -keyout " + Path("k") +
        " -out " + Path("c.pem") + " 2>/dev/null");
  X509* pem = ReadPem(Path("c.pem"));
  ASSERT_NE(pem, nullptr);
  Certificate certificate(pem);
  X509_free(pem);
  // A name left in the list beforehand tells an emptied list from one that was never touched.
  std::vector<AnsiStr> names{AnsiStr("left over")};
  ASSERT_TRUE(certificate.GetIssuer(names));
  // An issuer without a common name is a success with no names, unlike the empty object below,
  // which is a failure.
  EXPECT_TRUE(names.empty());

  certificate.Clear();
  EXPECT_TRUE(certificate.IsEmpty());
  names.emplace_back("left over");
  // Resets the thread's error so that the text compared below can only come from the failing call.
  SetLastError(0);
  EXPECT_FALSE(certificate.GetIssuer(names));
  EXPECT_TRUE(names.empty());
  EXPECT_STREQ(QivGuiBase::GetErrorMessage(GetLastError()).GetStr(), "Certificate::GetIssuer: no certificate");
  EXPECT_FALSE(Certificate(nullptr).GetIssuer(names));
}

}  // namespace
