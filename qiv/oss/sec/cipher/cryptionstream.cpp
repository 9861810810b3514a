// The content cipher over OpenSSL's AES-256-GCM and HKDF: see cryptionstream.h.
#include "qiv/oss/sec/cipher/cryptionstream.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cstring>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/oss/sec/digest/digest.h"

namespace QivOssSec {
namespace {

// Opens each encrypted content and is compared first when reading. Changing it, or the key text
// below, makes contents already written unreadable.
constexpr unsigned char kMagic[4] = {'Q', 'C', 'S', '1'};
constexpr char kKeyInfo[] = "qiv content cipher 1";

EVP_CIPHER_CTX* Context(void* context) { return static_cast<EVP_CIPHER_CTX*>(context); }

// Fixes the byte order whatever the machine's: 65536 becomes 00 01 00 00. It serves both the
// header's block size and the block counter in the nonce.
void PutBigEndian(unsigned char* out, uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

uint32_t GetBigEndian(const unsigned char* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

}  // namespace

CryptionStream::~CryptionStream() {
  CypherExit();
  if (context_ != nullptr) EVP_CIPHER_CTX_free(Context(context_));
}

// Marks the stream as failed for good: later writes and closes are refused until CypherInit or
// CypherExit resets it. Returning false lets callers fail in one statement.
bool CryptionStream::Fail(const char* reason) {
  failed_ = true;
  QivGuiBase::SetErrorMessage(AnsiStr(reason));
  return false;
}

// Wipes the derived key, the key material and buffered content before the vectors are emptied,
// since clear alone would leave the bytes in memory. The cipher context is kept for the next
// CypherInit.
void CryptionStream::CypherExit() {
  OPENSSL_cleanse(key_, sizeof(key_));
  if (!material_.empty()) OPENSSL_cleanse(material_.data(), material_.size());
  if (!pending_.empty()) OPENSSL_cleanse(pending_.data(), pending_.size());
  material_.clear();
  pending_.clear();
  initialised_ = encrypt_ = failed_ = headerDone_ = closed_ = false;
  counter_ = 0;
  streamBlock_ = 0;
  std::memset(header_, 0, sizeof(header_));
}

bool CryptionStream::CypherInit(bool encrypt, const AnsiStr& key, size_t& overhead) {
  CypherExit();
  // Covers the header and one tag, the whole extra size of a content of a single block. Each
  // further block adds another tag.
  overhead = kHeaderSize + kTagSize;
  if (key.GetLen() == 0) return Fail("CypherInit: no content key");
  if (context_ == nullptr) {
    context_ = EVP_CIPHER_CTX_new();
    if (context_ == nullptr) return Fail("CypherInit: no cipher context");
  }
  // Only stores the content key. The cipher key also depends on the random bytes of the header,
  // which are not known until the first output is written or the header has been read.
  material_.assign(key.GetStr(), key.GetStr() + key.GetLen());
  encrypt_ = encrypt;
  initialised_ = true;
  return true;
}

// Turns the content key into the AES key with HKDF, salted by the header's eight random bytes, so
// each content gets a key of its own even under the same content key. header_ must therefore be
// filled before the call.
bool CryptionStream::DeriveKey() {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* kctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
  EVP_KDF_free(kdf);
  if (kctx == nullptr) return Fail("CypherInit: no key derivation");
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, material_.data(), material_.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, header_ + 8, 8),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(kKeyInfo), sizeof(kKeyInfo) - 1),
      OSSL_PARAM_construct_end()};
  const bool derived = EVP_KDF_derive(kctx, key_, sizeof(key_), params) == 1;
  EVP_KDF_CTX_free(kctx);
  // The content key is needed once only, so it is wiped here whether or not the derivation
  // succeeded.
  OPENSSL_cleanse(material_.data(), material_.size());
  material_.clear();
  if (!derived) return Fail("CypherInit: key derivation failed");
  EVP_CIPHER_CTX* ctx = Context(context_);
  // Sets cipher and key but no nonce; Seal and Open supply a new nonce for each block and keep
  // this key.
  const bool ready = encrypt_ ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_, nullptr) == 1
                              : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_, nullptr) == 1;
  if (!ready) return Fail("CypherInit: cipher refused the key");
  return true;
}

bool CryptionStream::StartEncrypting(void* output, size_t capacity, size_t& written) {
  if (blockSize == 0 || blockSize > kMaxBlockSize) return Fail("CypherWrite: invalid block size");
  if (capacity < kHeaderSize) return Fail("CypherWrite: output buffer too small");
  // Fixes the block size for the whole content, as it is written into the header and the reader
  // cuts the blocks by it.
  streamBlock_ = blockSize;
  std::memcpy(header_, kMagic, 4);
  PutBigEndian(header_ + 4, static_cast<uint32_t>(streamBlock_));
  // These eight bytes serve twice, as the salt of the key and as the first part of every nonce.
  if (!GetRandomBytes(header_ + 8, 8)) return Fail("CypherWrite: no random prefix");
  if (!DeriveKey()) return false;
  std::memcpy(output, header_, kHeaderSize);
  written = kHeaderSize;
  headerDone_ = true;
  return true;
}

bool CryptionStream::ReadHeader() {
  if (std::memcmp(pending_.data(), kMagic, 4) != 0) return Fail("CypherWrite: not an encrypted content");
  std::memcpy(header_, pending_.data(), kHeaderSize);
  const uint32_t size = GetBigEndian(header_ + 4);
  // The size comes from the content itself, so it is checked before anything relies on it. The
  // reader's own blockSize is the upper limit: with 4096 set, a content written in blocks of 8192
  // is refused, one in blocks of 1024 is read.
  if (size == 0 || size > kMaxBlockSize || size > blockSize) return Fail("CypherWrite: invalid block size of the content");
  streamBlock_ = size;
  pending_.erase(pending_.begin(), pending_.begin() + kHeaderSize);
  if (!DeriveKey()) return false;
  headerDone_ = true;
  return true;
}

// Encrypts one block and puts its tag right behind it. The nonce carries the block's number, and
// the header and the last-block flag are authenticated along with the data, so blocks that are
// reordered, dropped or cut off at the end fail in Open.
bool CryptionStream::Seal(const unsigned char* plain, size_t length, bool last, unsigned char* output,
                          size_t capacity, size_t& written) {
  if (capacity < length + kTagSize) return Fail("CypherWrite: output buffer too small");
  // Stops before the counter could wrap round, because a repeated nonce under the same key breaks
  // GCM.
  if (counter_ == UINT32_MAX) return Fail("CypherWrite: content too long");
  unsigned char nonce[12];
  std::memcpy(nonce, header_ + 8, 8);
  PutBigEndian(nonce + 8, counter_);
  const unsigned char flag = last ? 1 : 0;
  EVP_CIPHER_CTX* ctx = Context(context_);
  int outLength = 0, finalLength = 0;
  // Passing no output buffer feeds the header and the flag as authenticated data only. Open must
  // feed the same bytes in the same order or the tag will not match. An empty block skips the data
  // step and consists of its tag alone.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &outLength, header_, kHeaderSize) != 1 ||
      EVP_EncryptUpdate(ctx, nullptr, &outLength, &flag, 1) != 1 ||
      (length != 0 && EVP_EncryptUpdate(ctx, output, &outLength, plain, static_cast<int>(length)) != 1) ||
      EVP_EncryptFinal_ex(ctx, output + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, output + length) != 1)
    return Fail("CypherWrite: encryption failed");
  ++counter_;
  written += length + kTagSize;
  return true;
}

// The counterpart of Seal: splits the tag off the end, rebuilds the nonce from its own counter and
// checks the tag. The caller has to know whether the block is the last, as a wrong flag fails like
// changed data.
bool CryptionStream::Open(const unsigned char* sealed, size_t length, bool last, unsigned char* output,
                          size_t capacity, size_t& written) {
  if (length < kTagSize) return Fail("CypherClose: content cut short");
  // The check above keeps this subtraction from wrapping below zero.
  const size_t plainLength = length - kTagSize;
  if (capacity < plainLength) return Fail("CypherWrite: output buffer too small");
  if (counter_ == UINT32_MAX) return Fail("CypherWrite: content too long");
  unsigned char nonce[12];
  std::memcpy(nonce, header_ + 8, 8);
  PutBigEndian(nonce + 8, counter_);
  const unsigned char flag = last ? 1 : 0;
  unsigned char tag[kTagSize];
  std::memcpy(tag, sealed + plainLength, kTagSize);
  EVP_CIPHER_CTX* ctx = Context(context_);
  int outLength = 0, finalLength = 0;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &outLength, header_, kHeaderSize) != 1 ||
      EVP_DecryptUpdate(ctx, nullptr, &outLength, &flag, 1) != 1 ||
      (plainLength != 0 && EVP_DecryptUpdate(ctx, output, &outLength, sealed, static_cast<int>(plainLength)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx, output + plainLength, &finalLength) != 1) {
    // Nothing of a block that did not authenticate leaves the stream.
    OPENSSL_cleanse(output, plainLength);
    return Fail("The content does not match its key or was changed");
  }
  ++counter_;
  written += plainLength;
  return true;
}

bool CryptionStream::CypherWrite(const void* input, size_t length, void* output, size_t capacity, size_t& written) {
  written = 0;
  if (!initialised_) return Fail("CypherWrite: no cipher");
  if (failed_) return Fail("CypherWrite: the cipher failed before");
  if (closed_) return Fail("CypherWrite: the cipher is closed");
  // Limits what one call can add. On encryption at most one full block is waiting beforehand, so
  // sealing a single block per call is enough, as long as blockSize stays what it was when the
  // header was written.
  if (length > blockSize) return Fail("CypherWrite: more than one block");
  if (length != 0 && (input == nullptr || output == nullptr)) return Fail("CypherWrite: no buffer");
  auto* out = static_cast<unsigned char*>(output);
  const auto* in = static_cast<const unsigned char*>(input);
  if (encrypt_) {
    if (!headerDone_ && !StartEncrypting(out, capacity, written)) return false;
    pending_.insert(pending_.end(), in, in + length);
    // A full block is sealed only once more follows: it may still be the last.
    if (pending_.size() > streamBlock_) {
      // With a block size of 4, a first write of 4 bytes seals nothing; a second makes 8 waiting,
      // seals the first 4 and keeps 4 for the next write or the close.
      if (!Seal(pending_.data(), streamBlock_, false, out + written, capacity - written, written)) return false;
      OPENSSL_cleanse(pending_.data(), streamBlock_);
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(streamBlock_));
    }
    return true;
  }
  pending_.insert(pending_.end(), in, in + length);
  if (!headerDone_) {
    // The header may arrive in pieces; until it is complete the bytes are only collected, and the
    // call succeeds with nothing written.
    if (pending_.size() < kHeaderSize) return true;
    if (!ReadHeader()) return false;
  }
  const size_t chunk = streamBlock_ + kTagSize;
  // Writes need not match the sealed blocks, and one write may complete several small ones, hence
  // a loop. A chunk of exactly full size is held back, because only CypherClose can tell that it
  // is the last.
  while (pending_.size() > chunk) {
    if (!Open(pending_.data(), chunk, false, out + written, capacity - written, written)) return false;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(chunk));
  }
  return true;
}

// Ends the content by handling the block held back with the last flag set. On decryption the
// content counts as complete only once this call succeeds; the blocks given out before do not show
// that the end is there.
bool CryptionStream::CypherClose(void* output, size_t capacity, size_t& written) {
  written = 0;
  if (!initialised_) return Fail("CypherClose: no cipher");
  if (failed_) return Fail("CypherClose: the cipher failed before");
  if (closed_) return Fail("CypherClose: the cipher is closed");
  auto* out = static_cast<unsigned char*>(output);
  if (out == nullptr) return Fail("CypherClose: no buffer");
  if (encrypt_) {
    // Without any write the header is still missing. An empty content thus becomes the header and
    // one tag, and reads back as empty.
    if (!headerDone_ && !StartEncrypting(out, capacity, written)) return false;
    if (!Seal(pending_.data(), pending_.size(), true, out + written, capacity - written, written)) return false;
  } else {
    if (!headerDone_) return Fail("CypherClose: content cut short");
    // Even an empty last block has its tag, so fewer bytes than that mean the end is missing.
    if (pending_.size() < kTagSize) return Fail("CypherClose: content cut short");
    if (!Open(pending_.data(), pending_.size(), true, out, capacity, written)) return false;
  }
  if (!pending_.empty()) OPENSSL_cleanse(pending_.data(), pending_.size());
  pending_.clear();
  // A closed stream takes no more data; CypherInit starts a new content.
  closed_ = true;
  return true;
}

}  // namespace QivOssSec
