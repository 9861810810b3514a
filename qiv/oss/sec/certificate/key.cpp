// Keys over OpenSSL's EVP_PKEY: see key.h.
#include "qiv/oss/sec/certificate/key.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>

#include "qiv/oss/sec/asn1/openssl_internal.h"

namespace QivOssSec {
namespace {

// PEM's password prompt: nothing asks, so an encrypted key fails instead of waiting on a terminal.
int NoPassword(char*, int, int, void*) { return -1; }

}  // namespace

// If OpenSSL cannot add a reference, the copy stays empty rather than holding a key it does not
// own.
Key::Key(const Key& other) {
  if (other.key_ != nullptr && EVP_PKEY_up_ref(other.key_) == 1) key_ = other.key_;
}

Key& Key::operator=(const Key& other) {
  if (this == &other) return *this;
  // The new reference is taken before the old one is dropped, so a key held by both objects cannot
  // be freed in between. If it cannot be taken, the object ends up empty.
  EVP_PKEY* taken = other.key_;
  if (taken != nullptr && EVP_PKEY_up_ref(taken) != 1) taken = nullptr;
  Clear();
  key_ = taken;
  return *this;
}

Key::~Key() { Clear(); }

void Key::Clear() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
}

// Adds no reference: the caller hands over its own and must not free the key afterwards.
void Key::Take(EVP_PKEY* key) {
  Clear();
  key_ = key;
}

bool PrivateKey::Load(const QivGuiBase::AnsiStr& text, int32_t encoding) {
  // Clears errors left by earlier OpenSSL calls, so that the reason given on failure belongs to
  // this load.
  ERR_clear_error();
  bool pem = false;
  SecretBytes bytes;
  if (!DecodeText(text, encoding, "PrivateKey::Load", pem, bytes)) return false;
  // BIO_new_mem_buf takes its length as an int, and a larger size would be cut by the cast.
  if (bytes.Size() > static_cast<size_t>(INT_MAX)) return Fail(QivGuiBase::AnsiStr("PrivateKey::Load: too long"));
  EVP_PKEY* key = nullptr;
  if (pem) {
    BIO* bio = BIO_new_mem_buf(bytes.Data(), static_cast<int>(bytes.Size()));
    key = bio != nullptr ? PEM_read_bio_PrivateKey(bio, nullptr, NoPassword, nullptr) : nullptr;
    BIO_free(bio);
  } else {
    // d2i moves the pointer it is given, so it gets a copy.
    const unsigned char* at = bytes.Data();
    key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(bytes.Size()));
  }
  if (key == nullptr) return FailOpenSsl("PrivateKey::Load");
  Take(key);
  return true;
}

}  // namespace QivOssSec
