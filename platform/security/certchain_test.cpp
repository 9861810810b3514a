/*
 * Checks how a certificate chain is built from the layer's stores and what the SSL policy then
 * answers. Most tests lay PEM files into the ROOT and CA folders under the private home and call
 * PolicyError, which goes from file to context to chain to error code. The fixture points
 * QIVPLAT_CERT_ROOTS at an empty directory before each test, so trust comes just from what the
 * test itself puts in place. The folders are state on disk, so a test that relies on a certificate
 * being absent removes the folder first.
 */
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/systime.h"
#include "plat/wincrypt.h"
#include "platform/security/certtest_util.h"
#include "platform/testing/privatehome.h"

namespace {

namespace fs = std::filesystem;

const std::string& CertDir() { return certtest::Dir(); }
std::vector<BYTE> DerOf(const std::string& name) { return certtest::Der(name); }

// The folder behind the system store of this name. Tests write to it directly, without going
// through the store calls.
std::string Store(const char* name) { return plattest::PrivatePlaces().home + "/certificates/" + name; }

// Keeps the certificate's file name in the target folder. Overwriting lets a table-driven test put
// the same file again, where a plain copy would throw.
void PutInto(const std::string& dir, const std::string& cert) {
  fs::create_directories(dir);
  fs::copy_file(CertDir() + "/" + cert, dir + "/" + cert, fs::copy_options::overwrite_existing);
}

// The SSL policy's answer for a certificate, or a failed call as ~0.
DWORD PolicyError(const std::string& cert, HCERTSTORE additional = nullptr) {
  std::vector<BYTE> der = DerOf(cert);
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (context == nullptr) return ~0u;
  CERT_CHAIN_PARA parameters{};
  // The Crypt32 structures carry their own size, which has to be set before the call.
  parameters.cbSize = sizeof(parameters);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // Starts as the failure value, so a chain or policy call that fails cannot be mistaken for 0,
  // the answer for an accepted certificate.
  DWORD result = ~0u;
  // The null time means "now", which is what lets an installed test clock change the verdict. A
  // null additional store leaves the system stores as the one source of issuers.
  if (CertGetCertificateChain(nullptr, context, nullptr, additional, &parameters, 0, nullptr, &chain)) {
    CERT_CHAIN_POLICY_PARA policy{sizeof(CERT_CHAIN_POLICY_PARA), 0, nullptr};
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    // A true return just says that the policy could be evaluated; the verdict on the certificate
    // is in dwError.
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) result = status.dwError;
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(context);
  return result;
}

// Gives each test the same start: certificates generated, no trusted roots from outside. It
// changes the environment and possibly the clock, both process-wide, so TearDown has to undo them.
class CertChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CertDir();
    // No test depends on what the machine trusts: the roots come from an empty directory.
    emptyRoots_ = plattest::PrivatePlaces().home + "/../noroots";
    fs::create_directories(emptyRoots_);
    setenv("QIVPLAT_CERT_ROOTS", emptyRoots_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QIVPLAT_CERT_ROOTS");
    // A test installs the clock in its own body, so it is removed here, even when a failed
    // assertion ended that test early.
    if (QivPlat::TestWallClock::IsInstalled()) QivPlat::TestWallClock::Uninstall();
  }
  std::string emptyRoots_;
};

// One row of the table: the leaf to judge, which of the two store folders get their certificate,
// and the dwError expected from the policy.
struct ChainCase {
  const char* what;
  const char* leaf;
  bool rootInLayerStore;
  bool intermediateInCaStore;
  DWORD expected;
};

// Two failures are kept apart. Without its root, direct.pem has no issuer to be found and gives
// CERT_E_CHAINING; self.pem ends its own chain, so it gives CERT_E_UNTRUSTEDROOT even with both
// folders filled.
TEST_F(CertChainTest, TheSslPolicyJudgesChainsFromTheLayersStores) {
  const ChainCase cases[] = {
      {"leaf signed by a root of the layer's store", "direct.pem", true, false, 0},
      {"leaf under an intermediate of the layer's CA store", "server.pem", true, true, 0},
      {"intermediate in neither store", "server.pem", true, false, static_cast<DWORD>(CERT_E_CHAINING)},
      {"root not trusted", "direct.pem", false, false, static_cast<DWORD>(CERT_E_CHAINING)},
      {"self-signed leaf", "self.pem", true, true, static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)},
      {"expired leaf", "expired.pem", true, false, static_cast<DWORD>(CERT_E_EXPIRED)},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows share the folders on disk. Without the removal, root.pem from an earlier row would
    // still be there and the "root not trusted" row would see a trusted chain.
    fs::remove_all(Store("ROOT"));
    fs::remove_all(Store("CA"));
    if (c.rootInLayerStore) PutInto(Store("ROOT"), "root.pem");
    if (c.intermediateInCaStore) PutInto(Store("CA"), "inter.pem");
    EXPECT_EQ(PolicyError(c.leaf), c.expected);
  }
}

// What a server sent beside its certificate comes as an additional store: its certificates may be
// the intermediates, never the trusted root.
TEST_F(CertChainTest, AnAdditionalStoreGivesIntermediatesButNoTrust) {
  struct Case {
    const char* what;
    // Files added to the additional store in this order; a name may occur twice.
    std::vector<const char*> sent;
    bool rootInLayerStore;
    DWORD expected;
  } cases[] = {
      {"intermediate only in the additional store", {"inter.pem"}, true, 0},
      {"the same intermediate twice", {"inter.pem", "inter.pem"}, true, 0},
      {"an empty additional store", {}, true, static_cast<DWORD>(CERT_E_CHAINING)},
      {"another certificate only", {"direct.pem"}, true, static_cast<DWORD>(CERT_E_CHAINING)},
      {"a root sent by the server is not trusted", {"inter.pem", "root.pem"}, false,
       static_cast<DWORD>(CERT_E_UNTRUSTEDROOT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Store("ROOT"));
    // With the CA folder gone, an intermediate can come from the additional store alone, so a
    // result of 0 proves that this store was searched.
    fs::remove_all(Store("CA"));
    if (c.rootInLayerStore) PutInto(Store("ROOT"), "root.pem");
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    for (const char* name : c.sent) {
      std::vector<BYTE> der = DerOf(name);
      // With CERT_STORE_ADD_USE_EXISTING a certificate already in the store counts as success, so
      // the row that sends inter.pem twice passes here as well.
      EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                   CERT_STORE_ADD_USE_EXISTING, nullptr));
    }
    // In the last row the sent root completes the chain but gives it no trust, hence
    // CERT_E_UNTRUSTEDROOT and not CERT_E_CHAINING.
    EXPECT_EQ(PolicyError("server.pem", store), c.expected);
    EXPECT_TRUE(CertCloseStore(store, 0));
  }
}

TEST_F(CertChainTest, StoresRefuseWhatTheyCannotHold) {
  // Clears the last error, so that the code read below must come from the call under test.
  SetLastError(0);
  // Store providers are passed as small integers in place of a string pointer; one that is not
  // supported gives a null store and an error code.
  EXPECT_EQ(CertOpenStore(reinterpret_cast<LPCSTR>(10), X509_ASN_ENCODING, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  ASSERT_NE(store, nullptr);
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  EXPECT_FALSE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, junk, sizeof(junk), CERT_STORE_ADD_ALWAYS,
                                                nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  // A context handed back is the certificate's own, of this store.
  std::vector<BYTE> der = DerOf("inter.pem");
  PCCERT_CONTEXT context = nullptr;
  ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                               CERT_STORE_ADD_ALWAYS, &context));
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->hCertStore, store);
  EXPECT_EQ(std::vector<BYTE>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), der);
  // The context handed back is the caller's to free, and is released before its store is closed.
  CertFreeCertificateContext(context);
  // A pointer that is no store of the layer is refused by the chain, not read.
  int notAStore = 0;
  std::vector<BYTE> leaf = DerOf("server.pem");
  PCCERT_CONTEXT certificate = CertCreateCertificateContext(X509_ASN_ENCODING, leaf.data(), static_cast<DWORD>(leaf.size()));
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  SetLastError(0);
  EXPECT_FALSE(CertGetCertificateChain(nullptr, certificate, nullptr, &notAStore, &parameters, 0, nullptr, &chain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The output stays null after a refusal, so there is no chain to free.
  EXPECT_EQ(chain, nullptr);
  CertFreeCertificateContext(certificate);
  EXPECT_TRUE(CertCloseStore(store, 0));
}

// Validity is judged on the layer's wall clock: the certificate of 2020 passes in mid-2020.
TEST_F(CertChainTest, ValidityFollowsTheLayersWallClock) {
  // With the root trusted, the validity period is the one thing left that can fail the
  // certificate.
  PutInto(Store("ROOT"), "root.pem");
  // The fields run year, month, day of week, day, hour: Monday, 1 June 2020, 12:00.
  SYSTEMTIME mid2020{2020, 6, 1, 1, 12, 0, 0, 0};
  FILETIME at;
  ASSERT_TRUE(SystemTimeToFileTime(&mid2020, &at));
  EXPECT_EQ(PolicyError("expired.pem"), static_cast<DWORD>(CERT_E_EXPIRED));
  // Joins the two 32-bit halves of the FILETIME. The high half is widened first, because shifting
  // a 32-bit value by 32 is undefined.
  QivPlat::TestWallClock::Install((static_cast<uint64_t>(at.dwHighDateTime) << 32) | at.dwLowDateTime);
  EXPECT_EQ(PolicyError("expired.pem"), 0u);
}

// A root directory that the caller names (QIVPLAT_CERT_ROOTS) stands for the system's.
TEST_F(CertChainTest, ANamedRootDirectoryIsTrusted) {
  // First shows that direct.pem fails with the fixture's empty root directory, so the later 0 can
  // be put down to the named one.
  fs::remove_all(Store("ROOT"));
  EXPECT_EQ(PolicyError("direct.pem"), static_cast<DWORD>(CERT_E_CHAINING));
  std::string named = plattest::PrivatePlaces().home + "/../namedroots";
  PutInto(named, "root.pem");
  // Set after a chain has already been built in this test: the new value must take effect for the
  // next chain, not just for the first.
  setenv("QIVPLAT_CERT_ROOTS", named.c_str(), 1);
  EXPECT_EQ(PolicyError("direct.pem"), 0u);
}

TEST_F(CertChainTest, BytesThatAreNoCertificateGiveNoContext) {
  const BYTE junk[] = {0x30, 0x03, 0x02, 0x01, 0x05};
  SetLastError(0);
  EXPECT_EQ(CertCreateCertificateContext(X509_ASN_ENCODING, junk, sizeof(junk)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  std::vector<BYTE> der = DerOf("direct.pem");
  // A context keeps its own copy of the bytes.
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  ASSERT_NE(context, nullptr);
  std::vector<BYTE> original = der;
  // Zeroes the source in place, at the same size. A context that merely pointed into this vector
  // would now show zeros and fail the comparison.
  der.assign(der.size(), 0);
  EXPECT_EQ(std::vector<BYTE>(context->pbCertEncoded, context->pbCertEncoded + context->cbCertEncoded), original);
  CertFreeCertificateContext(context);
}

}  // namespace
