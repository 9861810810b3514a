// Keys. A Key holds an OpenSSL key of its own reference; a PrivateKey is loaded from a text. The
// key's material is OpenSSL's, which clears it when the last reference goes; the text it was read
// from is cleared here once read, never traced or logged.
#pragma once

#include <openssl/evp.h>

#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/sec/asn1/choices.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

class QIVSEC_API Key {
 public:
  Key() = default;
  Key(const Key& other);
  Key& operator=(const Key& other);
  virtual ~Key();

  void Clear();
  bool IsEmpty() const { return key_ == nullptr; }
  EVP_PKEY* GetKey() const { return key_; }

 protected:
  // Takes over the reference.
  void Take(EVP_PKEY* key);

 private:
  EVP_PKEY* key_ = nullptr;
};

class QIVSEC_API PrivateKey : public Key {
 public:
  // Encoding 0: PEM (PKCS #8 or the traditional form, unencrypted), DER or Base64 of DER. An
  // encrypted key is refused: nothing here asks for a password. The object stays as it was on failure.
  bool Load(const QivGuiBase::AnsiStr& text, int32_t encoding = ASN1::EncodingAny);
};

}  // namespace QivOssSec
