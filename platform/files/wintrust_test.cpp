/*
 * Drives WinVerifyTrust and the msi.dll signature query end to end over packages written to a
 * temporary directory. One script run makes the certificates for the whole suite, and the fixture
 * points the layer at their roots and revocation lists through environment variables that single
 * tests then override. Most tests build a package, pass it to the fixture's verify-and-close
 * helper and compare the exact error code. The last test repeats this with packages built by wixl
 * and signed by osslsigncode, and holds the layer's verdict and digest against that tool's.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "plat/error.h"
#include "plat/module.h"
#include "plat/msi.h"
#include "plat/wincrypt.h"
#include "plat/wintrust.h"
#include "platform/testing/signedpackage.h"

namespace {

namespace fs = std::filesystem;
using QivPlatTesting::PackageForm;

// Handed to the certificate script in single quotes because of its spaces, so it must not contain
// a single quote. The tests expect it as the organization of "signer" and as the organizational
// unit of "ou".
constexpr const char* kPublisher = "Quendrix Test Publisher";

// The certificates of all tests, made once; the roots and CRLs each test names through the settings.
const std::string& Certs() {
  // The initializer runs once, at the first call, so every test shares one directory and one set
  // of keys.
  static const std::string dir = [] {
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/wintrust_test.XXXXXX";
    std::string made = mkdtemp(pattern);
    const std::string command = std::string(QIV_SOURCE_DIR "/tools/gen_package_signing_certs.sh ") + made + " '" + kPublisher + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "certificate script failed";
    // Two sets of roots: "roots" holds both authorities, "onlyca" lacks the rogue one, so a test
    // can withdraw trust from "rogue" by switching directories.
    fs::create_directories(made + "/roots");
    fs::copy_file(made + "/ca.pem", made + "/roots/ca.pem");
    fs::copy_file(made + "/rogue-ca.pem", made + "/roots/rogue-ca.pem");
    fs::create_directories(made + "/onlyca");
    fs::copy_file(made + "/ca.pem", made + "/onlyca/ca.pem");
    return made;
  }();
  return dir;
}

// Widens byte by byte without decoding, which is right for ASCII only; the paths built here are
// ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class WinTrustTest : public ::testing::Test {
 protected:
  // Runs after the last test of the suite, as the certificates are shared until then.
  static void TearDownTestSuite() { fs::remove_all(Certs()); }
  void SetUp() override {
    setenv("QIVPLAT_CERT_ROOTS", (Certs() + "/roots").c_str(), 1);
    setenv("QIVPLAT_CRL_DIR", (Certs() + "/crls").c_str(), 1);
    // A directory of its own for each test, named after it, so that packages of the same name do
    // not meet.
    dir_ = Certs() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("QIVPLAT_CERT_ROOTS");
    unsetenv("QIVPLAT_CRL_DIR");
    fs::remove_all(dir_);
  }
  std::string Package(const std::string& signer, PackageForm form = PackageForm::kSigned) {
    // Signer and form are both in the name, so different combinations can exist side by side in
    // one test; the same combination is written anew.
    const std::string path = dir_ + "/" + signer + std::to_string(static_cast<int>(form)) + ".msi";
    QivPlatTesting::WriteSignedPackage(path, Certs(), signer, form);
    return path;
  }
  // Runs VERIFY and CLOSE on the same structure, as the state travels in hWVTStateData. The
  // structure only points to file and wide, so both must live until the second call. CLOSE is
  // expected to succeed and clear the handle whatever the verdict was.
  static LONG Verify(const std::string& path, DWORD revocation = WTD_REVOKE_WHOLECHAIN) {
    const std::u16string wide = Wide(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = wide.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = revocation;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(nullptr, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    EXPECT_EQ(WinVerifyTrust(nullptr, &action, &data), 0);
    EXPECT_EQ(data.hWVTStateData, nullptr);
    return result;
  }
  std::string dir_;
};

TEST_F(WinTrustTest, SignedPackagesAreJudgedBySignatureDigestChainAndRevocation) {
  struct Case {
    const char* signer;
    PackageForm form;
    DWORD revocation;
    LONG expected;
  };
  // The two "revoked" rows differ only in the revocation setting, which shows that the refusal
  // comes from the list and not from the chain. "rogue" passes because SetUp names the directory
  // that holds its root too.
  const Case cases[] = {
      {"signer", PackageForm::kSigned, WTD_REVOKE_WHOLECHAIN, 0},
      {"ou", PackageForm::kSigned, WTD_REVOKE_WHOLECHAIN, 0},  // a good signature of another maker
      {"rogue", PackageForm::kSigned, WTD_REVOKE_WHOLECHAIN, 0},
      {"signer", PackageForm::kUnsigned, WTD_REVOKE_WHOLECHAIN, TRUST_E_NOSIGNATURE},
      {"signer", PackageForm::kTamperedStream, WTD_REVOKE_WHOLECHAIN, TRUST_E_BAD_DIGEST},
      {"revoked", PackageForm::kSigned, WTD_REVOKE_WHOLECHAIN, CERT_E_REVOKED},
      {"revoked", PackageForm::kSigned, WTD_REVOKE_NONE, 0},
      {"noeku", PackageForm::kSigned, WTD_REVOKE_WHOLECHAIN, CERT_E_WRONG_USAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signer) + " form " + std::to_string(static_cast<int>(c.form)));
    EXPECT_EQ(Verify(Package(c.signer, c.form), c.revocation), c.expected);
  }
}

TEST_F(WinTrustTest, ASignerOfAnAuthorityNotTrustedOrWithoutItsListFails) {
  const std::string rogue = Package("rogue"), signer = Package("signer");
  // Overrides what SetUp set; the expectations below need the setting to be read at each
  // verification. TearDown removes it again.
  setenv("QIVPLAT_CERT_ROOTS", (Certs() + "/onlyca").c_str(), 1);
  EXPECT_EQ(Verify(rogue), CERT_E_CHAINING);  // its root is nowhere
  // A root that travels with the signature is not trusted for it.
  const std::vector<QivPlatTesting::PackageStream> streams = QivPlatTesting::SamplePackageStreams();
  // Same signer as before, but now the blob carries the root. The chain can be completed, so the
  // error moves from CERT_E_CHAINING to CERT_E_UNTRUSTEDROOT.
  QivPlatTesting::WritePackage(dir_ + "/carried.msi", streams,
                               QivPlatTesting::SignDigest(QivPlatTesting::PackageDigestOf(streams), Certs() + "/rogue.pem",
                                                          Certs() + "/rogue.key", {Certs() + "/rogue-ca.pem"}));
  EXPECT_EQ(Verify(dir_ + "/carried.msi"), CERT_E_UNTRUSTEDROOT);
  EXPECT_EQ(Verify(signer), 0);
  // Revocation asked for and no list to answer: the signer is not trusted.
  setenv("QIVPLAT_CRL_DIR", dir_.c_str(), 1);
  // The directory named above holds only packages, no revocation list. The next line shows that
  // the same package passes once revocation is not asked for.
  EXPECT_EQ(Verify(signer), CERT_E_REVOCATION_FAILURE);
  EXPECT_EQ(Verify(signer, WTD_REVOKE_NONE), 0);
}

TEST_F(WinTrustTest, AChangedSignatureOrNoCompoundFileIsRefused) {
  const std::vector<QivPlatTesting::PackageStream> streams = QivPlatTesting::SamplePackageStreams();
  std::string signature = QivPlatTesting::SignDigest(QivPlatTesting::PackageDigestOf(streams), Certs() + "/signer.pem",
                                                     Certs() + "/signer.key");
  // The last bytes are the signer's signature value; one changed bit breaks it.
  std::string broken = signature;
  // The flip lies inside the value, so the blob still parses and the refusal is TRUST_E_BAD_DIGEST
  // and not TRUST_E_NOSIGNATURE.
  broken[broken.size() - 3] ^= 0x10;
  QivPlatTesting::WritePackage(dir_ + "/broken.msi", streams, broken);
  EXPECT_EQ(Verify(dir_ + "/broken.msi"), TRUST_E_BAD_DIGEST);
  // A blob cut short is no signature at all.
  QivPlatTesting::WritePackage(dir_ + "/short.msi", streams, signature.substr(0, signature.size() / 2));
  EXPECT_EQ(Verify(dir_ + "/short.msi"), TRUST_E_NOSIGNATURE);
  // A digest of another package, signed properly, does not fit this one.
  std::string other = QivPlatTesting::SignDigest(QivPlatTesting::PackageDigestOf(QivPlatTesting::SamplePackageStreams("B")),
                                                 Certs() + "/signer.pem", Certs() + "/signer.key");
  // Here the signer's signature holds, so only the comparison with the package's own digest can
  // refuse it.
  QivPlatTesting::WritePackage(dir_ + "/other.msi", streams, other);
  EXPECT_EQ(Verify(dir_ + "/other.msi"), TRUST_E_BAD_DIGEST);
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // verification reads it.
  std::ofstream(dir_ + "/plain.msi") << "not a compound file";
  EXPECT_EQ(Verify(dir_ + "/plain.msi"), TRUST_E_SUBJECT_FORM_UNKNOWN);
  EXPECT_EQ(Verify(dir_ + "/missing.msi"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  // Calls WinVerifyTrust directly because the helper always passes the known action. No file is
  // set: the action must be refused before that matters.
  GUID otherAction{};
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  EXPECT_EQ(WinVerifyTrust(nullptr, &otherAction, &data), TRUST_E_ACTION_UNKNOWN);
}

using SignatureQuery = HRESULT(WINAPI*)(LPCWSTR, DWORD, PCCERT_CONTEXT*, BYTE*, DWORD*);

// GetProcAddress takes a pointer value that fits in 16 bits as an ordinal, not as the address of a
// name. Returns null when the module or the export is not found.
SignatureQuery QueryByOrdinal() {
  HMODULE msi = LoadLibraryW(u"msi.dll");
  if (msi == nullptr) return nullptr;
  FARPROC found = GetProcAddress(msi, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(224)));
  return reinterpret_cast<SignatureQuery>(reinterpret_cast<void*>(found));
}

std::string Attribute(PCCERT_CONTEXT certificate, const char* oid, DWORD flags = 0) {
  WCHAR text[256];
  const DWORD size = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(oid), text, 256);
  std::string out;
  // The size counts the terminator, which is not copied: "Other Maker" gives 12 and the loop takes
  // 11 characters. A size of 0 or 1 gives an empty string. Narrowing each unit suits the ASCII
  // names of the test certificates.
  for (DWORD i = 0; i + 1 < size; ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}

TEST_F(WinTrustTest, TheInstallersQueryByOrdinalGivesTheSignerAndItsNameAttributes) {
  SignatureQuery query = QueryByOrdinal();
  ASSERT_NE(query, nullptr);
  HMODULE msi = LoadLibraryW(u"msi.dll");
  // A neighbouring number must fail, or the lookup above would prove little. The error is read at
  // once, before another call can replace it.
  EXPECT_EQ(GetProcAddress(msi, reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(225))), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  PCCERT_CONTEXT certificate = nullptr;
  BYTE hash[64];
  DWORD hashSize = sizeof(hash);
  const std::u16string ou = Wide(Package("ou"));
  ASSERT_EQ(query(ou.c_str(), 0, &certificate, hash, &hashSize), S_OK);
  ASSERT_NE(certificate, nullptr);
  // Uses hashSize as the query left it, the digest's length, and not the 64 bytes of room given.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(hash), hashSize),
            QivPlatTesting::PackageDigestOf(QivPlatTesting::SamplePackageStreams()));
  EXPECT_EQ(Attribute(certificate, szOID_ORGANIZATION_NAME), "Other Maker");
  EXPECT_EQ(Attribute(certificate, szOID_ORGANIZATIONAL_UNIT_NAME), kPublisher);
  EXPECT_EQ(Attribute(certificate, szOID_COMMON_NAME, CERT_NAME_ISSUER_FLAG), "Qiv Test Code Signing CA");
  EXPECT_EQ(Attribute(certificate, "2.5.4.6"), "");  // no country
  // With no attribute named, the query is expected to give the subject's common name.
  EXPECT_EQ(Attribute(certificate, nullptr), "Unit Signer");
  CertFreeCertificateContext(certificate);

  // The package's digest matters only when asked to.
  const std::u16string tampered = Wide(Package("signer", PackageForm::kTamperedStream));
  // Both hash arguments may be null when only the signer is wanted. The altered package still
  // succeeds because its signature is intact.
  ASSERT_EQ(query(tampered.c_str(), 0, &certificate, nullptr, nullptr), S_OK);
  EXPECT_EQ(Attribute(certificate, szOID_ORGANIZATION_NAME), kPublisher);
  CertFreeCertificateContext(certificate);
  EXPECT_EQ(query(tampered.c_str(), MSI_INVALID_HASH_IS_FATAL, &certificate, nullptr, nullptr), TRUST_E_BAD_DIGEST);
  // Before the failing call the variable still held the address of the context freed above, so
  // null shows that the query cleared it.
  EXPECT_EQ(certificate, nullptr);
  const std::u16string unsigned_ = Wide(Package("signer", PackageForm::kUnsigned));
  EXPECT_EQ(query(unsigned_.c_str(), 0, &certificate, nullptr, nullptr), TRUST_E_NOSIGNATURE);
  // Too little room for a SHA-256 digest: the query must refuse and report the 32 bytes it needs.
  hashSize = 4;
  EXPECT_EQ(query(ou.c_str(), 0, &certificate, hash, &hashSize), HRESULT_FROM_WIN32(ERROR_MORE_DATA));
  EXPECT_EQ(hashSize, 32u);
}

}  // namespace

// Two upper-case digits per byte, high half first, so 0x3F becomes "3F". This is the spelling the
// comparison with osslsigncode's digest relies on.
std::string HexOf(const BYTE* bytes, DWORD size) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

// Packages wixl builds, signed by osslsigncode: our verdict is osslsigncode's, and the digest the
// signature carries is the one osslsigncode computes from the package's streams.
TEST_F(WinTrustTest, RealInstallerPackagesAreJudgedAsOsslsigncodeJudgesThem) {
  struct Case {
    const char* signer;
    PackageForm form;
    const char* hash;
    size_t payload;  // bytes of a second file, in a cabinet spread over many sectors
    LONG expected;
    // Rows that leave this out get the plain signature.
    bool extended = false;  // the elements' metadata signed too
  };
  // The rows vary digest algorithm, payload size, signer and signature form. Tampering is tried
  // small, large and with signed metadata, since each takes another way through the digest.
  const Case cases[] = {
      {"signer", PackageForm::kSigned, "sha256", 0, 0},
      {"signer", PackageForm::kSigned, "sha1", 0, 0},
      {"signer", PackageForm::kSigned, "sha384", 0, 0},
      {"signer", PackageForm::kSigned, "sha512", 300000, 0},
      {"ou", PackageForm::kSigned, "sha256", 0, 0},
      {"other", PackageForm::kSigned, "sha256", 0, 0},
      {"signer", PackageForm::kUnsigned, "sha256", 0, TRUST_E_NOSIGNATURE},
      {"signer", PackageForm::kTamperedStream, "sha256", 0, TRUST_E_BAD_DIGEST},
      {"signer", PackageForm::kTamperedStream, "sha256", 300000, TRUST_E_BAD_DIGEST},
      {"revoked", PackageForm::kSigned, "sha256", 0, CERT_E_REVOKED},
      {"signer", PackageForm::kSigned, "sha256", 0, 0, true},
      {"signer", PackageForm::kSigned, "sha1", 300000, 0, true},
      {"signer", PackageForm::kTamperedStream, "sha256", 0, TRUST_E_BAD_DIGEST, true},
  };
  SignatureQuery query = QueryByOrdinal();
  ASSERT_NE(query, nullptr);
  int index = 0;
  for (const Case& c : cases) {
    // The running number keeps rows with equal signer and form from sharing a file.
    const std::string path = dir_ + "/real" + std::to_string(index++) + ".msi";
    SCOPED_TRACE(path + " " + c.signer + " " + c.hash + " form " + std::to_string(static_cast<int>(c.form)) +
                 (c.extended ? " extended" : ""));
    const std::string marker = "QivMarkerText";
    if (c.form == PackageForm::kUnsigned) {
      QivPlatTesting::WriteWixlPackage(path, marker, c.payload);
    } else {
      // The package is built under another name because signing reads one file and writes the
      // other. Tampering comes last: done before signing, the change would be covered by the
      // signature.
      QivPlatTesting::WriteWixlPackage(path + ".unsigned", marker, c.payload);
      QivPlatTesting::OsslSignPackage(path + ".unsigned", path, Certs(), c.signer, c.hash, c.extended);
      if (c.form == PackageForm::kTamperedStream) QivPlatTesting::TamperPackage(path, marker);
    }
    const LONG ours = Verify(path);
    EXPECT_EQ(ours, c.expected);
    std::string calculated;
    // Only acceptance is compared, as the tool's answer is a plain yes or no. The call also fills
    // calculated, which the digest check below needs.
    EXPECT_EQ(QivPlatTesting::OsslVerifyPackage(path, Certs(), &calculated), ours == 0);
    if (c.form == PackageForm::kUnsigned) continue;
    PCCERT_CONTEXT certificate = nullptr;
    BYTE hash[64];
    DWORD hashSize = sizeof(hash);
    // Asked without the fatal flag, so it succeeds for tampered packages as well, and for the
    // revoked signer because the query checks no chain. The hash is the one the signature carries,
    // not one computed from the file.
    ASSERT_EQ(query(Wide(path).c_str(), 0, &certificate, hash, &hashSize), S_OK);
    CertFreeCertificateContext(certificate);
    // An empty digest would differ from any hash and let the tampered rows pass for the wrong
    // reason.
    ASSERT_FALSE(calculated.empty());
    // Equal for signed packages and different for tampered ones: the tool computes its digest from
    // the altered streams, while the signature still carries the old one.
    EXPECT_EQ(HexOf(hash, hashSize) == calculated, c.form == PackageForm::kSigned);
    EXPECT_EQ(query(Wide(path).c_str(), MSI_INVALID_HASH_IS_FATAL, &certificate, nullptr, nullptr),
              c.form == PackageForm::kSigned ? S_OK : TRUST_E_BAD_DIGEST);
    CertFreeCertificateContext(certificate);
  }
}
