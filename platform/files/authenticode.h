// The Authenticode signature of a compound file (a Windows Installer package): the PKCS #7 SignedData
// of its "\x05DigitalSignature" stream, whose signed content (SpcIndirectDataContent) carries the digest
// of the package, and that digest computed again from the package's streams.
#pragma once

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

#include "com/compoundfile.h"

namespace QivPlatInternal {

// A signature blob larger than this is refused unread; real ones are a few kilobytes.
constexpr size_t kMaxSignatureBlob = 1u << 20;
// Storages nested deeper than this are refused by the digest.
constexpr int kMaxPackageDepth = 64;

// The streams that hold a package's signature and are left out of its digest.
inline const std::u16string kSignatureStream = u"\x05" u"DigitalSignature";
inline const std::u16string kSignatureExStream = u"\x05" u"MsiDigitalSignatureEx";

class AuthenticodeSignature {
 public:
  AuthenticodeSignature() = default;
  AuthenticodeSignature(const AuthenticodeSignature&) = delete;
  AuthenticodeSignature& operator=(const AuthenticodeSignature&) = delete;
  ~AuthenticodeSignature();

  // Reads a SignedData of one signer whose content is SpcIndirectDataContent with a digest of a
  // known algorithm (SHA-1, SHA-256, SHA-384, SHA-512) and whose signed attributes name that content
  // type; false for anything else, the bytes having been read within their bounds only.
  bool Parse(const unsigned char* bytes, size_t size);
  // Whether the signer's signature holds over the signed attributes and these over the content. The
  // signer is the certificate of the blob that the signer information names.
  bool SignerSignatureHolds() const;

  const EVP_MD* digestAlgorithm() const { return digestMd_; }
  const std::vector<unsigned char>& digest() const { return digest_; }
  X509* signer() const { return signer_; }  // after Parse; owned by the signature
  STACK_OF(X509) * certificates() const;     // the blob's certificates; owned by the signature

 private:
  PKCS7* p7_ = nullptr;
  X509* signer_ = nullptr;
  const EVP_MD* digestMd_ = nullptr;
  std::vector<unsigned char> digest_;
  std::vector<unsigned char> content_;  // the content's value, without its tag and length
};

// The digest of a package as its signature covers it: the streams of each storage in the order of
// their names' UTF-16LE bytes (a shorter name before a longer one it begins), a storage's elements
// where it stands, each storage's class after its elements; the root's signature streams left out.
// With metadataDigest (the extended form) its bytes come first. False when the tree is deeper than
// kMaxPackageDepth or the digest fails.
bool PackageDigest(const CompoundNode& root, const EVP_MD* md, std::vector<unsigned char>& out,
                   const std::vector<unsigned char>* metadataDigest = nullptr);
// The extended form's digest of the elements' metadata, which its "\x05MsiDigitalSignatureEx" stream
// holds: each storage's metadata before its elements', these in the name order of PackageDigest, the
// root's signature streams left out.
bool PackageMetadataDigest(const CompoundNode& root, const EVP_MD* md, std::vector<unsigned char>& out);

}  // namespace QivPlatInternal
