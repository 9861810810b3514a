/*
 * Puts Windows private keys behind OpenSSL keys, CNG handles through HttpRequest_CNG_GetPKEY and
 * CryptoAPI providers through HttpRequest_CAPI_GetPKEY, and checks what they sign. A key test
 * imports a key file, hands the handle to the key maker together with a link to an Owner, signs
 * through OpenSSL and verifies with the public key of the certificate on disk. Refusals come back
 * through the link and are compared with the texts and the flag the Owner kept. The key is freed
 * first, then the link is cut and released. Two short tests at the end cover the pool's
 * client-certificate object and the Base64 form of a certificate.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <string>
#include <vector>

#include "clients/common/http/request/certs/clientcert.h"
#include "clients/common/http/request/certs/keymethods.h"
#include "clients/common/http/request/session/session.h"
#include "plat/ncrypt.h"
#include "plat/wincrypt.h"
#include "platform/testing/privatehome.h"
#include "qiv/oss/httpclient/testing/servers.h"

namespace {

using namespace CXHttp;

// An owner that keeps what the keys report.
class Owner final : public HttpKeyOwner {
 public:
  // Copied by pointer and length into a string of its own, so the text can still be read after the
  // reporting call has returned.
  void ReportKeyFailure(const QivGuiBase::AnsiStr& text) override {
    texts.emplace_back(text.GetStr(), text.GetLen());
  }
  void ReportKeyOutOfMemory() override { ++outOfMemory; }
  void SetLegacyTlsNeeded() override { legacy = true; }
  std::vector<std::string> texts;
  int outOfMemory = 0;
  bool legacy = false;
};

std::string Certs() { return httptest::TestCerts(); }

// The bytes of the key file go in as they are, under a name in the key storage provider. The
// caller owns the returned handle; a failed import leaves it 0, and nothing is reported here, so
// the caller has to look.
NCRYPT_KEY_HANDLE ImportCng(const char16_t* name, const std::string& keyFile) {
  NCRYPT_PROV_HANDLE provider = 0;
  NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0);
  const std::string pem = httptest::ReadFile(keyFile);
  NCRYPT_KEY_HANDLE key = 0;
  // The overwrite flag replaces a key already stored under this name, where the import would
  // otherwise fail because the name exists.
  NCryptImportKey(provider, 0, NCRYPT_PKCS8_PRIVATE_KEY_BLOB, const_cast<char16_t*>(name), &key,
                  reinterpret_cast<const BYTE*>(pem.data()), static_cast<DWORD>(pem.size()), NCRYPT_OVERWRITE_KEY_FLAG);
  NCryptFreeObject(provider);
  return key;
}

TEST(KeyMethods, AnEllipticCurveCngKeyIsRefusedWithItsMagic) {
  ASSERT_EQ(RegisterKeyMethods(), S_OK);
  Owner owner;
  HttpKeyOwnerLink* link = new HttpKeyOwnerLink(&owner);
  NCRYPT_KEY_HANDLE key = ImportCng(u"ec", Certs() + "/client-ec.key");
  ASSERT_NE(key, 0u);
  // A refused key comes back as null and takes nothing over: the handle has to be freed by the
  // test, where a made key would free it itself.
  EXPECT_EQ(HttpRequest_CNG_GetPKEY(key, link), nullptr);
  ASSERT_EQ(owner.texts.size(), 1u);
  EXPECT_EQ(owner.texts[0], "HttpRequest_CNG_GetPKEY: Unsupported key type - magic: 31534345");
  NCryptFreeObject(key);  // still the caller's
  // The Owner lives on the stack of the test, so the link is cut from it before the test gives up
  // its own reference.
  link->Cut();
  link->Release();
}

TEST(KeyMethods, ACngRsaKeySignsAndDoesTheRawOperationThroughWindows) {
  Owner owner;
  HttpKeyOwnerLink* link = new HttpKeyOwnerLink(&owner);
  NCRYPT_KEY_HANDLE handle = ImportCng(u"rsa", Certs() + "/client-rsa.key");
  EVP_PKEY* key = HttpRequest_CNG_GetPKEY(handle, link);
  ASSERT_NE(key, nullptr);
  FILE* file = std::fopen((Certs() + "/client-rsa.pem").c_str(), "rb");
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // The key is the certificate's (its public half), and what it signs verifies.
  EXPECT_EQ(X509_check_private_key(certificate, key), 1);
  // The two paddings take different ways through the key: PKCS#1 uses its sign operation, while
  // for PSS OpenSSL does the padding itself and needs the raw private operation. Both rounds are
  // needed to cover the key.
  for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING}) {
    SCOPED_TRACE(padding);
    EVP_MD_CTX* sign = EVP_MD_CTX_new();
    EVP_PKEY_CTX* context = nullptr;
    ASSERT_EQ(EVP_DigestSignInit(sign, &context, EVP_sha256(), nullptr, key), 1);
    EVP_PKEY_CTX_set_rsa_padding(context, padding);
    const std::string text = "handshake transcript";
    size_t length = 0;
    // With no buffer the call only gives the largest signature length. The second call signs and
    // sets length to the bytes really written, which is the length verified below.
    ASSERT_EQ(EVP_DigestSign(sign, nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 1);
    std::vector<unsigned char> signature(length);
    ASSERT_EQ(EVP_DigestSign(sign, signature.data(), &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 1);
    EVP_MD_CTX_free(sign);
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    EVP_PKEY_CTX* verifyContext = nullptr;
    // Verification takes the public key from the certificate file, not from the wrapped key, so a
    // signature made with some other private key would not pass.
    EVP_DigestVerifyInit(verify, &verifyContext, EVP_sha256(), nullptr, X509_get0_pubkey(certificate));
    EVP_PKEY_CTX_set_rsa_padding(verifyContext, padding);
    EXPECT_EQ(EVP_DigestVerify(verify, signature.data(), length, reinterpret_cast<const unsigned char*>(text.data()), text.size()), 1);
    EVP_MD_CTX_free(verify);
  }
  // An unsupported digest for the sign operation: MD5.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(context, EVP_md5());
  // The digest has the 16 bytes of an MD5, so the refusal is about the algorithm and not about a
  // wrong length.
  unsigned char digest[16] = {}, out[256];
  size_t outLength = sizeof(out);
  EXPECT_NE(EVP_PKEY_sign(context, out, &outLength, digest, sizeof(digest)), 1);
  EVP_PKEY_CTX_free(context);
  // Calling back() on an empty vector is undefined, hence the assertion first. The 4 in the text
  // is OpenSSL's NID_md5.
  ASSERT_FALSE(owner.texts.empty());
  EXPECT_EQ(owner.texts.back(), "RSA Sign: unsupported algorithm 4");
  X509_free(certificate);
  EVP_PKEY_free(key);  // frees the handle and the link's reference
  link->Cut();
  link->Release();
}

// Both pointers belong to the caller. Both are null when the container cannot be opened; when only
// the key is refused, the certificate is still loaded.
struct CapiKey {
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
};

// Imports the key file into a named container, opens that container, exports the public half as a
// PUBLICKEYBLOB and gives blob and provider to the key maker. The private key itself is not
// exported: it is reached through the provider and keyKind.
CapiKey MakeCapiKey(const char16_t* container, const char* name, DWORD type, DWORD keyKind, HttpKeyOwnerLink* link) {
  CapiKey made;
  const std::string pem = httptest::ReadFile(Certs() + "/" + name + ".key");
  QivPlatImportCryptoApiKey(container, reinterpret_cast<const BYTE*>(pem.data()), static_cast<DWORD>(pem.size()));
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, container, nullptr, type, 0)) return made;
  HCRYPTKEY user = 0;
  CryptGetUserKey(provider, keyKind, &user);
  DWORD size = 0;
  // The first export only asks for the size, the second fills a buffer of that size.
  CryptExportKey(user, 0, PUBLICKEYBLOB, 0, nullptr, &size);
  std::vector<BYTE> blob(size);
  CryptExportKey(user, 0, PUBLICKEYBLOB, 0, blob.data(), &size);
  CryptDestroyKey(user);
  made.key = HttpRequest_CAPI_GetPKEY(blob.data(), size, provider, keyKind, link);
  // A made key keeps the provider handle and gives it back when it is freed. Without a key nobody
  // else would release the handle, so it is done here, and only in that case.
  if (made.key == nullptr) CryptReleaseContext(provider, 0);
  FILE* file = std::fopen((Certs() + "/" + name + ".pem").c_str(), "rb");
  made.certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return made;
}

TEST(KeyMethods, ACryptoApiRsaKeySignsButHasNoRawOperation) {
  Owner owner;
  HttpKeyOwnerLink* link = new HttpKeyOwnerLink(&owner);
  CapiKey made = MakeCapiKey(u"capi-rsa", "client-rsa", PROV_RSA_FULL, AT_KEYEXCHANGE, link);
  ASSERT_NE(made.key, nullptr);
  EXPECT_EQ(X509_check_private_key(made.certificate, made.key), 1);
  // PKCS#1 with SHA-256 and the TLS 1.1 MD5+SHA-1 go through the sign operation.
  for (const EVP_MD* md : {EVP_sha256(), EVP_md5_sha1()}) {
    // The sign operation takes a finished digest, so any bytes of the right length will do: 32 for
    // SHA-256, 36 for MD5 (16) followed by SHA-1 (20).
    std::vector<unsigned char> digest(static_cast<size_t>(EVP_MD_get_size(md)), 7);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(made.key, nullptr);
    EVP_PKEY_sign_init(context);
    EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(context, md);
    unsigned char signature[256];
    size_t length = sizeof(signature);
    ASSERT_EQ(EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(X509_get0_pubkey(made.certificate), nullptr);
    EVP_PKEY_verify_init(verify);
    EVP_PKEY_CTX_set_rsa_padding(verify, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(verify, md);
    EXPECT_EQ(EVP_PKEY_verify(verify, signature, length, digest.data(), digest.size()), 1);
    EVP_PKEY_CTX_free(verify);
  }
  // Checked before the PSS attempt, so that the flag found set afterwards can only come from that
  // attempt.
  EXPECT_FALSE(owner.legacy);
  // PSS needs the raw private operation: refused, and the owner learns that it needs legacy TLS.
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(made.key, nullptr);
  EVP_PKEY_sign_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING);
  EVP_PKEY_CTX_set_signature_md(context, EVP_sha256());
  unsigned char digest[32] = {}, signature[256];
  size_t length = sizeof(signature);
  EXPECT_NE(EVP_PKEY_sign(context, signature, &length, digest, sizeof(digest)), 1);
  EVP_PKEY_CTX_free(context);
  EXPECT_TRUE(owner.legacy);
  X509_free(made.certificate);
  EVP_PKEY_free(made.key);
  link->Cut();
  link->Release();
}

TEST(KeyMethods, ACryptoApiDsaKeySignsOnlySha1Digests) {
  Owner owner;
  HttpKeyOwnerLink* link = new HttpKeyOwnerLink(&owner);
  CapiKey made = MakeCapiKey(u"capi-dsa", "client-dsa", PROV_DSS_DH, AT_SIGNATURE, link);
  ASSERT_NE(made.key, nullptr);
  // No digest is named to the context, so the key has only the length to go by: 20 bytes are a
  // SHA-1 digest and get signed, 32 are refused.
  for (size_t size : {20u, 32u}) {
    std::vector<unsigned char> digest(size, 3);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(made.key, nullptr);
    EVP_PKEY_sign_init(context);
    unsigned char signature[128];
    size_t length = sizeof(signature);
    const int signed_ = EVP_PKEY_sign(context, signature, &length, digest.data(), digest.size());
    EVP_PKEY_CTX_free(context);
    if (size == 20) {
      ASSERT_EQ(signed_, 1);
      EVP_PKEY_CTX* verify = EVP_PKEY_CTX_new(X509_get0_pubkey(made.certificate), nullptr);
      EVP_PKEY_verify_init(verify);
      EXPECT_EQ(EVP_PKEY_verify(verify, signature, length, digest.data(), digest.size()), 1);
      EVP_PKEY_CTX_free(verify);
    } else {
      EXPECT_NE(signed_, 1);
    }
  }
  // Exactly one text for two rounds: the 20-byte digest was signed without a report.
  ASSERT_EQ(owner.texts.size(), 1u);
  EXPECT_EQ(owner.texts[0], "DSA DoSign: unsupported dlen 32 (expected 20)");
  X509_free(made.certificate);
  EVP_PKEY_free(made.key);
  link->Cut();
  link->Release();
}

TEST(KeyMethods, BlobsThatAreNoKeyGiveTheirTexts) {
  Owner owner;
  HttpKeyOwnerLink* link = new HttpKeyOwnerLink(&owner);
  struct Case {
    std::vector<BYTE> blob;
    const char* text;
  };
  // Builds a blob that is well formed but for the field a case spoils: an 8-byte header, three
  // 4-byte fields (magic, 512 bits, exponent 65537) and 64 filler bytes, which is 512 / 8 for the
  // modulus.
  auto header = [](BYTE type, ALG_ID algorithm, DWORD magic) {
    std::vector<BYTE> blob(sizeof(BLOBHEADER) + 12 + 64, 1);
    BLOBHEADER h{type, 2, 0, algorithm};
    std::memcpy(blob.data(), &h, sizeof(h));
    DWORD fields[3] = {magic, 512, 65537};
    std::memcpy(blob.data() + sizeof(h), fields, sizeof(fields));
    return blob;
  };
  // Each row spoils one thing. The algorithm decides which magic is expected, so the RSA magic
  // that is right for CALG_RSA_KEYX is wrong for CALG_DSS_SIGN. Type and magic are printed as the
  // texts show, the algorithm in decimal: 0x6610 is 26128.
  const Case cases[] = {
      {header(7, CALG_RSA_KEYX, 0x31415352u), "Certificate uses unsupported blob header type 7 (expected PUBLICKEYBLOB)"},
      {header(6, CALG_RSA_KEYX, 0x32415352u), "Certificate has unexpected magic 0x32415352 (expected 0x31415352)"},
      {header(6, CALG_DSS_SIGN, 0x31415352u), "Certificate has unexpected magic 0x31415352 (expected 0x31535344)"},
      {header(6, 0x6610, 0x31415352u),
       "Certificate uses unsupported key algorithm 26128 (expected CALG_RSA_SIGN, CALG_RSA_KEYX, CALG_DSS_SIGN)"},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that the count of one below is about this blob alone.
    owner.texts.clear();
    EXPECT_EQ(HttpRequest_CAPI_GetPKEY(c.blob.data(), static_cast<DWORD>(c.blob.size()), 0, AT_KEYEXCHANGE, link), nullptr);
    ASSERT_EQ(owner.texts.size(), 1u);
    EXPECT_EQ(owner.texts[0], c.text);
  }
  link->Cut();
  link->Release();
}

// The pool of the desktop client makes its client-certificate objects with the maker this area lends
// when the library loads, and the limited protocol a key asks for shows through the plain
// authentication object the request engine holds.
TEST(CertificateWork, ThePoolMakesTheClientCertificateAndItsLegacyNeedShowsThroughTheBase) {
  RefPtr<HttpAuthenticationPoolSystray> pool = RefPtr<HttpAuthenticationPoolSystray>::Adopt(new HttpAuthenticationPoolSystray);
  RefPtr<HttpAuthentication> object =
      RefPtr<HttpAuthentication>::Adopt(pool->CreateAuthentication(HttpAuthenticationKindClientCertificate));
  auto* certificate = dynamic_cast<HttpAuthenticationClientCertificateSystray*>(object.Get());
  ASSERT_NE(certificate, nullptr);
  EXPECT_FALSE(object->NeedsLegacyTls());
  certificate->SetLegacyTlsNeeded();
  EXPECT_TRUE(object->NeedsLegacyTls());
}

TEST(CertificateTexts, Base64IsTheDerOfTheCertificate) {
  const std::string pem = Certs() + "/client-rsa.pem";
  // The expected text comes from the openssl and base64 tools and not from the code under test.
  // With -w0 there are no line breaks, so the result must be one unbroken line too.
  FILE* pipe = popen(("openssl x509 -in '" + pem + "' -outform der | base64 -w0").c_str(), "r");
  std::string expected;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) expected.append(buffer, n);
  pclose(pipe);
  FILE* file = std::fopen(pem.c_str(), "rb");
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  // An empty string here means that the pipe gave nothing, in which case the comparison would
  // prove nothing.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(std::string(CertificateToBase64(certificate).GetStr()), expected);
  EXPECT_EQ(CertificateToBase64(nullptr).GetLen(), 0u);
  X509_free(certificate);
}

}  // namespace
