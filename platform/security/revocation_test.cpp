/*
 * Builds certificate chains through the CryptoAPI calls and checks the status of each element, the
 * chain's combined status and the verdict of the SSL policy. Judge runs one certificate through
 * the whole sequence and returns plain values, so the tests hold no chain handles. The first
 * fixture installs the test root in a private home; the second adds a web server with a CRL and an
 * OCSP responder. Addresses are chosen first, then written into generated certificates, and only
 * then is the responder started, because the certificates must name places that really answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/message.h"
#include "plat/wincrypt.h"
#include "platform/security/certtest_util.h"
#include "platform/testing/privatehome.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

namespace fs = std::filesystem;

// The defaults mark steps that were not reached: policy stays at all ones when the policy check
// did not run, so it cannot be taken for success, which is 0.
struct Outcome {
  BOOL built = FALSE;
  DWORD policy = ~0u;
  DWORD chainErrors = 0;
  DWORD elements = 0;
  std::vector<DWORD> elementErrors, elementInfo;
};

// Creates the context, builds the chain, applies the SSL policy and frees everything before
// returning. A certificate that cannot be decoded gives the default Outcome with built FALSE.
Outcome Judge(const std::vector<BYTE>& der, DWORD flags, HCERTSTORE additional = nullptr, const char16_t* serverName = nullptr,
              const char* usage = nullptr) {
  Outcome outcome;
  PCCERT_CONTEXT context = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (context == nullptr) return outcome;
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  // Declared outside the if because parameters keeps a pointer to this array, which must still
  // exist when the chain is built.
  LPSTR usages[] = {const_cast<LPSTR>(usage)};
  if (usage != nullptr) {
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  }
  // Milliseconds, so ten seconds for fetching revocation data.
  parameters.dwUrlRetrievalTimeout = 10000;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The first null selects the default chain engine and the second the current time, so the test
  // certificates must be valid on the day of the run.
  outcome.built = CertGetCertificateChain(nullptr, context, nullptr, additional, &parameters, flags, nullptr, &chain);
  if (outcome.built) {
    outcome.chainErrors = chain->TrustStatus.dwErrorStatus;
    // Element details are taken only from a single simple chain; otherwise elements stays 0 and
    // both vectors stay empty.
    if (chain->cChain == 1) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      outcome.elements = simple->cElement;
      for (DWORD i = 0; i < simple->cElement; ++i) {
        outcome.elementErrors.push_back(simple->rgpElement[i]->TrustStatus.dwErrorStatus);
        outcome.elementInfo.push_back(simple->rgpElement[i]->TrustStatus.dwInfoStatus);
      }
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA extra{};
    extra.cbSize = sizeof(extra);
    extra.dwAuthType = AUTHTYPE_SERVER;
    extra.pwszServerName = const_cast<WCHAR*>(serverName);
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof(policy);
    // Without a server name the policy gets no SSL parameters, so no name is compared and the
    // other checks decide alone.
    policy.pvExtraPolicyPara = serverName != nullptr ? &extra : nullptr;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    // The call's return value only says whether the check could be made; the verdict itself is in
    // dwError.
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) outcome.policy = status.dwError;
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(context);
  return outcome;
}

// Gives each test a private ROOT store holding the test root, and points QIVPLAT_CERT_ROOTS at an
// empty directory.
class ChainStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emptyRoots_ = plattest::PrivatePlaces().home + "/../noroots";
    fs::create_directories(emptyRoots_);
    setenv("QIVPLAT_CERT_ROOTS", emptyRoots_.c_str(), 1);
    const std::string roots = plattest::PrivatePlaces().home + "/certificates/ROOT";
    fs::create_directories(roots);
    // SetUp runs before each test and the private home may still hold the copy from an earlier
    // one, so an existing file is overwritten.
    fs::copy_file(httptest::TestCerts() + "/root.pem", roots + "/root.pem", fs::copy_options::overwrite_existing);
  }
  // The variable belongs to the whole process and would otherwise carry over into later tests.
  void TearDown() override { unsetenv("QIVPLAT_CERT_ROOTS"); }
  std::string emptyRoots_;
};

TEST_F(ChainStatusTest, TheChainListsEveryElementWithItsStatus) {
  // The memory store plays the part of the certificates a peer sends along; it is handed to Judge
  // as the additional store.
  HCERTSTORE sent = CertOpenStore(CERT_STORE_PROV_MEMORY, X509_ASN_ENCODING, 0, 0, nullptr);
  std::vector<BYTE> inter = certtest::DerOfFile(httptest::TestCerts() + "/inter.pem");
  ASSERT_TRUE(CertAddEncodedCertificateToStore(sent, X509_ASN_ENCODING, inter.data(), static_cast<DWORD>(inter.size()),
                                               CERT_STORE_ADD_ALWAYS, nullptr));
  std::vector<BYTE> server = certtest::DerOfFile(httptest::TestCerts() + "/server.pem");
  Outcome good = Judge(server, 0, sent, u"localhost");
  ASSERT_TRUE(good.built);
  EXPECT_EQ(good.policy, 0u);
  ASSERT_EQ(good.elements, 3u);  // leaf, the intermediate the peer sent, the root
  EXPECT_EQ(good.elementErrors, (std::vector<DWORD>{0, 0, 0}));
  // Elements run from the leaf to the root, so index 2 is the self-signed one and index 0 must not
  // carry the bit.
  EXPECT_EQ(good.elementInfo[2] & CERT_TRUST_IS_SELF_SIGNED, CERT_TRUST_IS_SELF_SIGNED);
  EXPECT_EQ(good.elementInfo[0] & CERT_TRUST_IS_SELF_SIGNED, 0u);

  // The server name of the SSL policy: DNS names and addresses of the leaf.
  EXPECT_EQ(Judge(server, 0, sent, u"127.0.0.1").policy, 0u);
  EXPECT_EQ(Judge(server, 0, sent, u"other.localhost").policy, static_cast<DWORD>(CERT_E_CN_NO_MATCH));
  EXPECT_EQ(Judge(server, 0, sent, u"127.0.0.2").policy, static_cast<DWORD>(CERT_E_CN_NO_MATCH));
  // The requested usage: a server certificate is no client certificate.
  Outcome usage = Judge(server, 0, sent, nullptr, "1.3.6.1.5.5.7.3.2");
  EXPECT_EQ(usage.policy, static_cast<DWORD>(CERT_E_WRONG_USAGE));
  // Compared for equality, not masked: the wrong usage must be the only error on the leaf. The OID
  // asked for is client authentication; the one ending in 3.1 is server authentication.
  EXPECT_EQ(usage.elementErrors[0], CERT_TRUST_IS_NOT_VALID_FOR_USAGE);
  EXPECT_EQ(Judge(server, 0, sent, nullptr, "1.3.6.1.5.5.7.3.1").policy, 0u);

  // Without the intermediate the chain ends at the leaf, partial.
  Outcome partial = Judge(server, 0);
  EXPECT_EQ(partial.policy, static_cast<DWORD>(CERT_E_CHAINING));
  // The size is asserted before index 0 is read, since an empty vector must not be indexed.
  ASSERT_EQ(partial.elements, 1u);
  EXPECT_NE(partial.elementErrors[0] & CERT_TRUST_IS_PARTIAL_CHAIN, 0u);
  CertCloseStore(sent, 0);
}

// The revocation answers: the root's CRL served by nginx, an OCSP responder of openssl, and a port
// nobody listens on.
class RevocationTest : public ChainStatusTest {
 protected:
  void SetUp() override {
    // The base comes first because it puts the root into the private store, without which none of
    // the generated certificates would chain to a trusted root.
    ChainStatusTest::SetUp();
    nginx_ = std::make_unique<httptest::NginxServer>("location /crl/ { alias @DIR@/crl/; }\n");
    ASSERT_TRUE(nginx_->Running()) << nginx_->Error();
    dir_ = nginx_->Dir() + "/revocation";
    // The port is picked before the responder exists, because its URL has to be written into the
    // certificates by the script below.
    ocspPort_ = httptest::FreePort();
    const std::string crlUrl = nginx_->Url("/crl/root.crl");
    const std::string ocspUrl = "http://127.0.0.1:" + std::to_string(ocspPort_) + "/";
    // A port that was free a moment ago and gets no listener, so connecting to it fails and the
    // certificate's revocation status stays offline.
    const std::string offline = "http://127.0.0.1:" + std::to_string(httptest::FreePort()) + "/gone";
    std::string command = std::string(QIV_SOURCE_DIR "/tools/gen_revocation_certs.sh ") + dir_ + " " +
                          httptest::TestCerts() + " " + crlUrl + " " + ocspUrl + " " + offline;
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::create_directories(nginx_->Dir() + "/crl");
    // The script has to finish first, as it writes root.crl; the copy then puts the list where the
    // /crl/ location serves it.
    fs::copy_file(dir_ + "/root.crl", nginx_->Dir() + "/crl/root.crl");
    const std::string certs = httptest::TestCerts();
    // The responder serves one connection after another and hangs on one that closes unasked, so its
    // readiness is read from what it prints, not probed.
    const std::string log = dir_ + "/ocsp.log";
    // With exec openssl replaces the shell, so the process id kept in ocsp_ is the responder's own
    // and the signal in TearDown reaches it. The responder signs with the root's key, which is the
    // issuer of the certificates it answers for.
    ocsp_ = httptest::Spawn({"sh", "-c",
                             "exec openssl ocsp -index '" + dir_ + "/index.txt' -port " + std::to_string(ocspPort_) +
                                 " -rsigner '" + certs + "/root.pem' -rkey '" + certs + "/root.key' -CA '" + certs +
                                 "/root.pem' -ignore_err > '" + log + "' 2>&1"});
    ASSERT_GT(ocsp_, 0);
    while (httptest::ReadFile(log).find("waiting for OCSP client connections") == std::string::npos) usleep(2000);
  }
  void TearDown() override {
    // The responder goes first because its index and log lie in a directory below that of nginx_,
    // which is released next.
    httptest::Stop(ocsp_, SIGTERM);
    nginx_.reset();
    ChainStatusTest::TearDown();
  }
  // Usable only after SetUp, which fills dir_ and has the certificates generated there.
  std::vector<BYTE> Der(const std::string& name) { return certtest::DerOfFile(dir_ + "/" + name); }

  std::unique_ptr<httptest::NginxServer> nginx_;
  std::string dir_;
  int ocspPort_ = 0;
  pid_t ocsp_ = -1;
};

// One generated certificate with the policy verdict and the exact error bits expected on its leaf.
struct RevocationCase {
  const char* file;
  DWORD policy;
  DWORD leafBits;
};

TEST_F(RevocationTest, CrlsAndOcspAnswerForTheChain) {
  const DWORD unknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
  // Both bits are set when the certificate names a place to ask but none gives a usable answer. A
  // certificate naming no place at all, such as none.pem, gets only the unknown bit, and the
  // policy reports a different code for it.
  const DWORD offline = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  const RevocationCase cases[] = {
      {"crl-good.pem", 0, 0},
      {"crl-revoked.pem", static_cast<DWORD>(CRYPT_E_REVOKED), CERT_TRUST_IS_REVOKED},
      {"crl-offline.pem", static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE), offline},
      {"ocsp-good.pem", 0, 0},
      {"ocsp-revoked.pem", static_cast<DWORD>(CRYPT_E_REVOKED), CERT_TRUST_IS_REVOKED},
      {"ocsp-offline.pem", static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE), offline},
      {"none.pem", static_cast<DWORD>(CRYPT_E_NO_REVOCATION_CHECK), unknown},
  };
  // Asks for revocation checking along the chain, with one time limit shared by all fetches
  // instead of a fresh one for each.
  const DWORD flags = CERT_CHAIN_REVOCATION_CHECK_CHAIN | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT |
                      CERT_CHAIN_CACHE_END_CERT;
  for (const RevocationCase& c : cases) {
    SCOPED_TRACE(c.file);
    Outcome checked = Judge(Der(c.file), flags, nullptr, u"localhost");
    ASSERT_TRUE(checked.built);
    EXPECT_EQ(checked.policy, c.policy);
    // The leaf is issued directly by the root, so there is no intermediate: element 0 is the leaf
    // and element 1 the root.
    ASSERT_EQ(checked.elements, 2u);
    EXPECT_EQ(checked.elementErrors[0], c.leafBits);
    EXPECT_EQ(checked.elementErrors[1], 0u);  // a root is not checked
    // The chain's status combines those of its elements; the root adds nothing, so it must equal
    // the leaf's bits.
    EXPECT_EQ(checked.chainErrors, c.leafBits);
    // Without revocation checking every one of them is good.
    EXPECT_EQ(Judge(Der(c.file), CERT_CHAIN_CACHE_END_CERT, nullptr, u"localhost").policy, 0u);
  }
  // The revocation codes have their system texts.
  for (HRESULT code : {CRYPT_E_REVOKED, CRYPT_E_NO_REVOCATION_CHECK, CRYPT_E_REVOCATION_OFFLINE, CERT_E_REVOCATION_FAILURE}) {
    char16_t text[256] = {};
    // FormatMessageW returns the number of characters written and 0 on failure, so more than 10
    // means a real text was found. Inserts are ignored because no arguments are passed.
    EXPECT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(code), 0, text, 256, nullptr),
              10u);
  }
}

}  // namespace
