/*
 * Checks the platform's CNG, CryptoAPI, certificate and BCrypt calls, mostly against OpenSSL as an
 * independent second opinion. Private keys are imported from PEM files through the Windows-style
 * calls, and what those calls export, sign or decrypt is compared with the public key in the
 * matching certificate. Imported keys are kept by name, so a test imports first and opens or
 * acquires afterwards. OpenSSL works big-endian: CNG results are compared as they come, while
 * CryptoAPI results have their bytes reversed first.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plat/error.h"
#include "plat/ncrypt.h"
#include "plat/wincrypt.h"
#include "platform/security/certtest_util.h"
#include "platform/testing/privatehome.h"

namespace {

std::string KeyText(const char* file) { return certtest::ReadAll(certtest::Dir() + "/" + file); }

// The caller owns the returned key and frees it with EVP_PKEY_free. X509_get_pubkey hands out a
// reference of its own, so freeing the certificate here leaves the key usable.
EVP_PKEY* PublicOf(const char* certificateFile) {
  std::vector<BYTE> der = certtest::Der(certificateFile);
  // d2i_X509 moves the pointer it is given past the parsed bytes, so it needs a variable of its
  // own to advance.
  const unsigned char* cursor = der.data();
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
  EVP_PKEY* key = X509_get_pubkey(certificate);
  X509_free(certificate);
  return key;
}

// Gives the modulus big-endian without leading zeros, so a 2048-bit key yields exactly 256 bytes
// and can be compared with a blob as a whole vector.
std::vector<BYTE> Modulus(EVP_PKEY* key) {
  // Starting from null makes EVP_PKEY_get_bn_param allocate the number, which is then this
  // function's to free.
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
  std::vector<BYTE> out(static_cast<size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  BN_free(n);
  return out;
}

// Takes a digest that is already computed, not the text. Each step runs only if those before it
// succeeded, yet the context is freed on every path. A null md leaves the signature digest unset,
// as the DSA test wants.
bool Verifies(EVP_PKEY* key, const EVP_MD* md, const std::vector<BYTE>& digest, const std::vector<BYTE>& signature) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  bool ok = EVP_PKEY_verify_init(context) == 1;
  // Padding is an RSA setting; on a DSA key the call would fail and make a good signature look
  // bad.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) ok = ok && EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1;
  if (md != nullptr) ok = ok && EVP_PKEY_CTX_set_signature_md(context, md) == 1;
  // The result is 1 for a match, 0 for a mismatch and negative for an error, so only the
  // comparison with 1 counts as verified.
  ok = ok && EVP_PKEY_verify(context, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
  EVP_PKEY_CTX_free(context);
  return ok;
}

// The buffer is sized from the algorithm: 32 bytes for SHA-256, 20 for SHA-1, and 36 for the MD5
// and SHA-1 pair.
std::vector<BYTE> Digest(const EVP_MD* md, const std::string& text) {
  std::vector<BYTE> out(static_cast<size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), out.data(), &length, md, nullptr);
  return out;
}

// Returns a key handle that the caller must free. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value; after a failure the function goes on and returns key,
// which began as 0.
NCRYPT_KEY_HANDLE ImportCng(const char16_t* name, const char* keyFile) {
  NCRYPT_PROV_HANDLE provider = 0;
  EXPECT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), ERROR_SUCCESS);
  std::string pem = KeyText(keyFile);
  NCRYPT_KEY_HANDLE key = 0;
  EXPECT_EQ(NCryptImportKey(provider, 0, NCRYPT_PKCS8_PRIVATE_KEY_BLOB, const_cast<char16_t*>(name), &key,
                            reinterpret_cast<const BYTE*>(pem.data()), static_cast<DWORD>(pem.size()), 0),
            ERROR_SUCCESS);
  // The provider handle is released before the key is used, so callers rely on the key handle
  // alone.
  NCryptFreeObject(provider);
  return key;
}

TEST(CngKeys, AnImportedKeyIsAPrivateFileThatSignsAndDecrypts) {
  NCRYPT_KEY_HANDLE imported = ImportCng(u"client-rsa", "client-rsa.key");
  ASSERT_NE(imported, 0u);
  // Letting go of the handle first shows that the key lives on in its file and not just as long as
  // the import handle.
  NCryptFreeObject(imported);
  const std::string home = plattest::PrivatePlaces().home;
  struct stat st;
  ASSERT_EQ(stat((home + "/keys/cng/client-rsa.p8").c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions. The owner alone may
  // read and write the file; the directories below need 0700, since entering a directory takes the
  // execute bit.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((home + "/keys/cng").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home + "/keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  NCRYPT_PROV_HANDLE provider = 0;
  ASSERT_EQ(NCryptOpenStorageProvider(&provider, MS_KEY_STORAGE_PROVIDER, 0), ERROR_SUCCESS);
  NCRYPT_KEY_HANDLE key = 0;
  ASSERT_EQ(NCryptOpenKey(provider, &key, u"client-rsa", 0, 0), ERROR_SUCCESS);
  NCRYPT_KEY_HANDLE none = 0;
  EXPECT_EQ(NCryptOpenKey(provider, &none, u"missing", 0, 0), static_cast<LONG>(NTE_BAD_KEYSET));
  // As a path this name would lead back to the key that exists, so the refusal must come from
  // checking the name. The different error code tells it from a key that is merely absent.
  EXPECT_EQ(NCryptOpenKey(provider, &none, u"../cng/client-rsa", 0, 0), static_cast<LONG>(NTE_INVALID_PARAMETER));

  // The public blob: RSA1, the exponent and the modulus, big-endian as they are.
  EVP_PKEY* certificateKey = PublicOf("client-rsa.pem");
  DWORD size = 0;
  // The null buffer asks for the size only; the second call then fills a vector of that size.
  ASSERT_EQ(NCryptExportKey(key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, nullptr, 0, &size, 0), ERROR_SUCCESS);
  std::vector<BYTE> blob(size);
  ASSERT_EQ(NCryptExportKey(key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, blob.data(), size, &size, 0), ERROR_SUCCESS);
  BCRYPT_RSAKEY_BLOB header;
  std::memcpy(&header, blob.data(), sizeof(header));
  EXPECT_EQ(header.Magic, BCRYPT_RSAPUBLIC_MAGIC);
  EXPECT_EQ(header.BitLength, 2048u);
  // The exponent follows the header directly: 65537 is 0x010001, which is the three bytes 1, 0, 1
  // in big-endian order.
  EXPECT_EQ(std::vector<BYTE>(blob.begin() + sizeof(header), blob.begin() + sizeof(header) + header.cbPublicExp),
            (std::vector<BYTE>{1, 0, 1}));
  // The modulus is counted back from the end of the blob, so this also fails if anything is
  // written after it.
  EXPECT_EQ(std::vector<BYTE>(blob.end() - header.cbModulus, blob.end()), Modulus(certificateKey));

  // PKCS#1 signing of a SHA-256 digest.
  std::vector<BYTE> digest = Digest(EVP_sha256(), "to be signed");
  // The padding info names the hash whose identifier is placed before the digest in the padded
  // block. It has to agree with the EVP_sha256 given to Verifies below.
  BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
  ASSERT_EQ(NCryptSignHash(key, &padding, digest.data(), 32, nullptr, 0, &size, BCRYPT_PAD_PKCS1), ERROR_SUCCESS);
  std::vector<BYTE> signature(size);
  ASSERT_EQ(NCryptSignHash(key, &padding, digest.data(), 32, signature.data(), size, &size, BCRYPT_PAD_PKCS1),
            ERROR_SUCCESS);
  EXPECT_TRUE(Verifies(certificateKey, EVP_sha256(), digest, signature));

  // The raw private operation: what the public key turns back gives the message.
  std::vector<BYTE> message(256, 0);
  // Raw RSA needs an input numerically below the modulus. Byte 0 stays zero while a 2048-bit
  // modulus has its top bit set, so this 256-byte message always fits.
  message[1] = 1;
  message[255] = 42;
  EVP_PKEY_CTX* encrypt = EVP_PKEY_CTX_new(certificateKey, nullptr);
  size_t cipherSize = 256;
  std::vector<BYTE> cipher(256);
  ASSERT_EQ(EVP_PKEY_encrypt_init(encrypt), 1);
  EVP_PKEY_CTX_set_rsa_padding(encrypt, RSA_NO_PADDING);
  ASSERT_EQ(EVP_PKEY_encrypt(encrypt, cipher.data(), &cipherSize, message.data(), message.size()), 1);
  EVP_PKEY_CTX_free(encrypt);
  std::vector<BYTE> plain(256);
  // With no padding to strip, the whole 256-byte block comes back with its leading zero, so the
  // vectors can be compared in full.
  ASSERT_EQ(NCryptDecrypt(key, cipher.data(), 256, nullptr, plain.data(), 256, &size, NCRYPT_NO_PADDING_FLAG),
            ERROR_SUCCESS);
  EXPECT_EQ(plain, message);
  EVP_PKEY_free(certificateKey);

  // As in the Windows API, a successful delete also ends the key handle, so no NCryptFreeObject
  // follows for it.
  ASSERT_EQ(NCryptDeleteKey(key, 0), ERROR_SUCCESS);
  EXPECT_NE(stat((home + "/keys/cng/client-rsa.p8").c_str(), &st), 0);
  NCryptFreeObject(provider);
}

TEST(CngKeys, AnEllipticCurveKeyExportsItsMagic) {
  NCRYPT_KEY_HANDLE key = ImportCng(u"client-ec", "client-ec.key");
  ASSERT_NE(key, 0u);
  BYTE blob[256];
  DWORD size = 0;
  // The buffer is larger than any P-256 blob, so one call is enough; size comes back as the length
  // really written.
  ASSERT_EQ(NCryptExportKey(key, 0, BCRYPT_PUBLIC_KEY_BLOB, nullptr, blob, sizeof(blob), &size, 0), ERROR_SUCCESS);
  BCRYPT_ECCKEY_BLOB header;
  std::memcpy(&header, blob, sizeof(header));
  EXPECT_EQ(header.dwMagic, BCRYPT_ECDSA_PUBLIC_P256_MAGIC);
  // A P-256 public point is X and Y of 32 bytes each, which makes the 64 bytes after the header.
  EXPECT_EQ(size, sizeof(header) + 64);
  NCryptFreeObject(key);
}

TEST(CryptoApiKeys, BlobsAndSignaturesAreInWindowsByteOrder) {
  std::string pem = KeyText("client-rsa.key");
  ASSERT_EQ(QivPlatImportCryptoApiKey(u"capi-rsa", reinterpret_cast<const BYTE*>(pem.data()), static_cast<DWORD>(pem.size())),
            S_OK);
  HCRYPTPROV provider = 0;
  // Without CRYPT_NEWKEYSET a container that does not exist must be reported, not created.
  EXPECT_FALSE(CryptAcquireContextW(&provider, u"missing", MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
  HCRYPTPROV verifyOnly = 0;
  // A verify-only context is opened without a container name, since it has no private key behind
  // it.
  ASSERT_TRUE(CryptAcquireContextW(&verifyOnly, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  CryptReleaseContext(verifyOnly, 0);
  ASSERT_TRUE(CryptAcquireContextW(&provider, u"capi-rsa", MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(provider, AT_KEYEXCHANGE, &key));
  DWORD size = 0;
  ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, nullptr, &size));
  std::vector<BYTE> blob(size);
  ASSERT_TRUE(CryptExportKey(key, 0, PUBLICKEYBLOB, 0, blob.data(), &size));
  BLOBHEADER header;
  RSAPUBKEY rsa;
  std::memcpy(&header, blob.data(), sizeof(header));
  // The blob is a BLOBHEADER, then an RSAPUBKEY, then the modulus with its least significant byte
  // first.
  std::memcpy(&rsa, blob.data() + sizeof(header), sizeof(rsa));
  EXPECT_EQ(header.bType, PUBLICKEYBLOB);
  EXPECT_EQ(header.aiKeyAlg, CALG_RSA_KEYX);
  EXPECT_EQ(rsa.magic, 0x31415352u);
  EXPECT_EQ(rsa.pubexp, 65537u);
  std::vector<BYTE> modulus(blob.begin() + sizeof(header) + sizeof(rsa), blob.end());
  std::reverse(modulus.begin(), modulus.end());
  EVP_PKEY* certificateKey = PublicOf("client-rsa.pem");
  EXPECT_EQ(modulus, Modulus(certificateKey));

  // Pairs a CryptoAPI hash with the OpenSSL digest that gives the same bytes. CALG_SSL3_SHAMD5 is
  // the 36-byte MD5 and SHA-1 pair of older TLS handshakes, which is signed without a hash
  // identifier in the padding.
  struct SignCase {
    ALG_ID algorithm;
    const EVP_MD* md;
  };
  for (const SignCase& c : {SignCase{CALG_SHA_256, EVP_sha256()}, SignCase{CALG_SSL3_SHAMD5, EVP_md5_sha1()},
                            SignCase{CALG_SHA1, EVP_sha1()}}) {
    SCOPED_TRACE(c.algorithm);
    std::vector<BYTE> digest = Digest(c.md, "handshake");
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(provider, c.algorithm, 0, 0, &hash));
    // The digest is set ready-made instead of hashing data. The call carries no length, so the
    // vector must hold exactly the size of the hash's algorithm.
    ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest.data(), 0));
    std::vector<BYTE> signature(256);
    size = 256;
    ASSERT_TRUE(CryptSignHashW(hash, AT_KEYEXCHANGE, nullptr, 0, signature.data(), &size));
    // CryptoAPI gives the signature as a little-endian number, and OpenSSL would reject it
    // unreversed.
    std::reverse(signature.begin(), signature.end());
    EXPECT_TRUE(Verifies(certificateKey, c.md, digest, signature));
    CryptDestroyHash(hash);
  }
  // Decryption of a little-endian PKCS#1 cipher text, in place.
  EVP_PKEY_CTX* encrypt = EVP_PKEY_CTX_new(certificateKey, nullptr);
  std::vector<BYTE> cipher(256);
  size_t cipherSize = 256;
  const std::string secret = "premaster";
  EVP_PKEY_encrypt_init(encrypt);
  EVP_PKEY_CTX_set_rsa_padding(encrypt, RSA_PKCS1_PADDING);
  ASSERT_EQ(EVP_PKEY_encrypt(encrypt, cipher.data(), &cipherSize, reinterpret_cast<const BYTE*>(secret.data()), secret.size()), 1);
  EVP_PKEY_CTX_free(encrypt);
  std::reverse(cipher.begin(), cipher.end());
  // The size goes in as the cipher text length and comes out as the plain text length: 256 becomes
  // 9 for "premaster".
  size = 256;
  ASSERT_TRUE(CryptDecrypt(key, 0, TRUE, 0, cipher.data(), &size));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(cipher.data()), size), secret);
  EVP_PKEY_free(certificateKey);
  CryptDestroyKey(key);
  CryptReleaseContext(provider, 0);
}

// The signature is r and then s, 20 bytes each, and each number is little-endian by itself.
TEST(CryptoApiKeys, ADsaKeySignsRThenSLittleEndian) {
  std::string pem = KeyText("client-dsa.key");
  ASSERT_EQ(QivPlatImportCryptoApiKey(u"capi-dsa", reinterpret_cast<const BYTE*>(pem.data()), static_cast<DWORD>(pem.size())),
            S_OK);
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextW(&provider, u"capi-dsa", MS_ENH_DSS_DH_PROV_W, PROV_DSS_DH, 0));
  std::vector<BYTE> digest = Digest(EVP_sha1(), "dsa");
  HCRYPTHASH hash = 0;
  ASSERT_TRUE(CryptCreateHash(provider, CALG_SHA1, 0, 0, &hash));
  ASSERT_TRUE(CryptSetHashParam(hash, HP_HASHVAL, digest.data(), 0));
  BYTE signature[40];
  DWORD size = sizeof(signature);
  ASSERT_TRUE(CryptSignHashW(hash, AT_SIGNATURE, nullptr, 0, signature, &size));
  ASSERT_EQ(size, 40u);
  // The halves are reversed one at a time; reversing all 40 bytes at once would also swap r and s.
  std::reverse(signature, signature + 20);
  std::reverse(signature + 20, signature + 40);
  BIGNUM* r = BN_bin2bn(signature, 20, nullptr);
  BIGNUM* s = BN_bin2bn(signature + 20, 20, nullptr);
  ECDSA_SIG* sig = ECDSA_SIG_new();  // the same DER shape as a DSA signature
  // The signature object takes over r and s here, so ECDSA_SIG_free releases them and they must
  // not be freed separately.
  ECDSA_SIG_set0(sig, r, s);
  // A null pointer makes i2d_ECDSA_SIG allocate the output, which is released with OPENSSL_free.
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(sig, &der);
  EVP_PKEY* certificateKey = PublicOf("client-dsa.pem");
  EXPECT_TRUE(Verifies(certificateKey, nullptr, digest, std::vector<BYTE>(der, der + length)));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  EVP_PKEY_free(certificateKey);
  CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
}

// The same RSA key is put in both stores under different names, so only the certificate's key
// provider info decides which one is acquired.
TEST(CertificateKeys, OnlyCngAcquiresKeyStorageKeysAlone) {
  NCRYPT_KEY_HANDLE imported = ImportCng(u"client-rsa", "client-rsa.key");
  NCryptFreeObject(imported);
  std::string pem = KeyText("client-rsa.key");
  ASSERT_EQ(QivPlatImportCryptoApiKey(u"capi-rsa", reinterpret_cast<const BYTE*>(pem.data()), static_cast<DWORD>(pem.size())),
            S_OK);
  PCCERT_CONTEXT certificate = certtest::Context("client-rsa.pem");
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD keyKind = 0;
  BOOL free = FALSE;
  // The matching key is already imported, but nothing ties the certificate to it yet, so the
  // acquire fails.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &key, &keyKind, &free));

  // The provider type stays 0 for the first round, which is how Windows marks a key storage
  // provider as opposed to a CryptoAPI one.
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(u"client-rsa");
  info.pwszProvName = const_cast<LPWSTR>(MS_KEY_STORAGE_PROVIDER);
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &key, &keyKind, &free));
  EXPECT_EQ(keyKind, CERT_NCRYPT_KEY_SPEC);
  // TRUE means the caller has to release the handle, and keyKind says how: NCryptFreeObject for
  // CERT_NCRYPT_KEY_SPEC, CryptReleaseContext for a CryptoAPI key such as the one below.
  EXPECT_TRUE(free);
  EXPECT_EQ(NCryptFreeObject(key), ERROR_SUCCESS);

  info.pwszContainerName = const_cast<LPWSTR>(u"capi-rsa");
  info.pwszProvName = const_cast<LPWSTR>(MS_ENHANCED_PROV_W);
  info.dwProvType = PROV_RSA_FULL;
  info.dwKeySpec = AT_KEYEXCHANGE;
  ASSERT_TRUE(CertSetCertificateContextProperty(certificate, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
  // The link is valid but leads to a CryptoAPI key, which the flag rules out; the same certificate
  // succeeds below with flags of 0.
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(certificate, CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG, nullptr, &key, &keyKind, &free));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_PROV_TYPE));
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(certificate, 0, nullptr, &key, &keyKind, &free));
  EXPECT_EQ(keyKind, AT_KEYEXCHANGE);
  EXPECT_TRUE(CryptReleaseContext(key, 0));
  CertFreeCertificateContext(certificate);
}

TEST(BCryptHash, Sha512OfAKnownText) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA512_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
  BCRYPT_HASH_HANDLE hash = nullptr;
  ASSERT_EQ(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0), STATUS_SUCCESS);
  ASSERT_EQ(BCryptHashData(hash, reinterpret_cast<const BYTE*>("abc"), 3, 0), STATUS_SUCCESS);
  BYTE digest[64];
  // SHA-512 gives 64 bytes, so a 32-byte buffer is refused. The refusal must not use up the hash,
  // because the next call finishes the same object.
  EXPECT_EQ(BCryptFinishHash(hash, digest, 32, 0), STATUS_INVALID_PARAMETER);
  ASSERT_EQ(BCryptFinishHash(hash, digest, 64, 0), STATUS_SUCCESS);
  // The first two bytes and the last one are enough to show a wrong, shifted or cut-off digest.
  EXPECT_EQ(digest[0], 0xDD);
  EXPECT_EQ(digest[1], 0xAF);
  EXPECT_EQ(digest[63], 0x9F);
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
}

}  // namespace
