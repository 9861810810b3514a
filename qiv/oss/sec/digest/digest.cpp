// Random bytes, digests and HMACs over OpenSSL's EVP interface: see digest.h.
#include "qiv/oss/sec/digest/digest.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/values/codecs.h"

namespace QivOssSec {
namespace {

// The reason OpenSSL left on this thread's error queue, which is emptied.
AnsiStr DigestReason(const char* operation) {
  // Takes the oldest queued error, then drops the rest so that a later failure cannot report a
  // stale one. Zero means that nothing was queued, and the text then names just the operation.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return QivGuiBase::FmtArgs("%s failed", operation);
  char text[256];
  ERR_error_string_n(code, text, sizeof(text));
  return QivGuiBase::FmtArgs("%s failed: %s", operation, text);
}

// Sets the thread's error text and returns the empty text, so a function that returns text can
// fail in one statement. GetRandomBytes ignores the result and returns false itself.
AnsiStr FailWith(const AnsiStr& reason) {
  QivGuiBase::SetErrorMessage(reason);
  return AnsiStr();
}

// Null marks an unknown kind. Callers test for it before they hand the digest to OpenSSL.
const EVP_MD* DigestOf(int32_t kind) {
  switch (kind) {
    case SecDigestSha1: return EVP_sha1();
    case SecDigestSha256: return EVP_sha256();
    default: return nullptr;
  }
}

bool KnownEncoding(int32_t encoding) { return encoding == SecEncodingHex || encoding == SecEncodingBase64; }

AnsiStr UnknownKind(int32_t kind) { return FailWith(QivGuiBase::FmtArgs("Unknown digest kind %d", static_cast<int>(kind))); }
AnsiStr UnknownEncoding(int32_t encoding) {
  return FailWith(QivGuiBase::FmtArgs("Unknown text encoding %d", static_cast<int>(encoding)));
}

}  // namespace

// Zero bytes succeed even with a null buffer. After a failure the buffer may be partly filled and
// must not be used.
bool GetRandomBytes(void* buffer, size_t count) {
  if (buffer == nullptr && count != 0) {
    FailWith(AnsiStr("GetRandomBytes: no buffer"));
    return false;
  }
  auto* out = static_cast<unsigned char*>(buffer);
  while (count != 0) {
    // RAND_bytes takes its count as an int, so larger requests are split: 3221225472 bytes become
    // 2147483647 and then 1073741825.
    const int piece = count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
    if (RAND_bytes(out, piece) != 1) {
      FailWith(DigestReason("RAND_bytes"));
      return false;
    }
    out += piece;
    count -= static_cast<size_t>(piece);
  }
  return true;
}

AnsiStr EncodeBytes(const unsigned char* bytes, size_t length, int32_t encoding) {
  if (encoding == SecEncodingHex) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
      // High half first: the byte 0xA9 gives "a" (10) and then "9".
      text[2 * i] = kDigits[bytes[i] >> 4];
      text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return AnsiStr(text.c_str(), static_cast<unsigned>(text.size()));
  }
  if (encoding == SecEncodingBase64) {
    // Base64 makes four characters of three bytes. At half of UINT_MAX the text reaches about two
    // thirds of UINT_MAX, so both the length and the result still fit an unsigned.
    if (length > UINT_MAX / 2) return FailWith(AnsiStr("EncodeBytes: too many bytes"));
    return QivGuiBase::Binary2B64Str(bytes, static_cast<unsigned>(length));
  }
  return UnknownEncoding(encoding);
}

AnsiStr CreateDigest(const void* data, size_t length, int32_t kind, int32_t encoding) {
  // Both numbers are checked before any hashing, the kind first, so a call with two wrong numbers
  // reports the kind.
  const EVP_MD* md = DigestOf(kind);
  if (md == nullptr) return UnknownKind(kind);
  if (!KnownEncoding(encoding)) return UnknownEncoding(encoding);
  if (data == nullptr && length != 0) return FailWith(AnsiStr("CreateDigest: no data"));
  // Stands in for a null pointer of length 0, so that OpenSSL gets a real address. No byte of it
  // is read, and the result is the digest of empty input.
  static const unsigned char kNothing = 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data != nullptr ? data : &kNothing, length, digest, &size, md, nullptr) != 1)
    return FailWith(DigestReason("EVP_Digest"));
  return EncodeBytes(digest, size, encoding);
}

AnsiStr CreateDigest(const AnsiStr& data, int32_t kind, int32_t encoding) {
  // Passes the counted length, so NUL bytes inside the text are hashed too.
  return CreateDigest(data.GetStr(), data.GetLen(), kind, encoding);
}

AnsiStr CreateFileDigest(const AnsiStr& path, int32_t kind, int32_t encoding) {
  const EVP_MD* md = DigestOf(kind);
  if (md == nullptr) return UnknownKind(kind);
  // Checked before the file is opened, so a wrong number is reported even when the file is missing
  // too.
  if (!KnownEncoding(encoding)) return UnknownEncoding(encoding);
  QivGuiBase::DiskFile file;
  // Returns without FailWith, which would replace the error that the failed opening left for the
  // caller.
  if (!file.Open(QivGuiBase::File(path))) return AnsiStr();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // One branch serves both failures because EVP_MD_CTX_free accepts null.
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return FailWith(DigestReason("EVP_DigestInit_ex"));
  }
  // Memory use stays at one block of 1 MiB whatever the file's size.
  std::string block(1 << 20, '\0');
  for (;;) {
    unsigned read = 0;
    if (!file.Read(block.data(), static_cast<unsigned>(block.size()), read)) {
      // The error of the failed read is kept aside and put back, so that freeing the context
      // cannot change what the caller sees.
      const DWORD error = GetLastError();
      EVP_MD_CTX_free(ctx);
      SetLastError(error);
      return AnsiStr();
    }
    // Zero bytes read means the end of the file. An empty file leaves the loop at once and gets
    // the digest of empty input.
    if (read == 0) break;
    if (EVP_DigestUpdate(ctx, block.data(), read) != 1) {
      EVP_MD_CTX_free(ctx);
      return FailWith(DigestReason("EVP_DigestUpdate"));
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The outcome is stored first so that the context is freed on success and failure alike.
  const bool done = EVP_DigestFinal_ex(ctx, digest, &size) == 1;
  EVP_MD_CTX_free(ctx);
  if (!done) return FailWith(DigestReason("EVP_DigestFinal_ex"));
  return EncodeBytes(digest, size, encoding);
}

// A constructor cannot return a failure, so it is kept in failed_. Whenever context_ is null
// failed_ is true, and Update and Finish test failed_ before they touch the context.
DigestStream::DigestStream(int32_t kind) {
  const EVP_MD* md = DigestOf(kind);
  EVP_MD_CTX* ctx = md != nullptr ? EVP_MD_CTX_new() : nullptr;
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    ctx = nullptr;
  }
  context_ = ctx;
  failed_ = ctx == nullptr;
  if (md == nullptr) UnknownKind(kind);
}

DigestStream::~DigestStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

bool DigestStream::Update(const void* data, size_t length) {
  if (failed_) return false;
  if (length == 0) return true;
  // A failure sticks: if later pieces were still taken after a lost one, Finish would give the
  // digest of other bytes.
  if (data == nullptr || EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, length) != 1) failed_ = true;
  return !failed_;
}

AnsiStr DigestStream::Finish(int32_t encoding) {
  // A wrong encoding is refused before the context is used, so the stream stays intact and Finish
  // can be called again with a known one.
  if (!KnownEncoding(encoding)) return UnknownEncoding(encoding);
  if (failed_) return FailWith(AnsiStr("DigestStream: failed"));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // Set before the final step, since the context takes no more data afterwards. A second Finish or
  // a later Update then fails, whether or not this step succeeds.
  failed_ = true;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size) != 1)
    return FailWith(DigestReason("EVP_DigestFinal_ex"));
  return EncodeBytes(digest, size, encoding);
}

AnsiStr CreateHMAC(const void* key, size_t keyLength, const void* message, size_t messageLength, int32_t kind,
                   int32_t encoding) {
  const EVP_MD* md = DigestOf(kind);
  if (md == nullptr) return UnknownKind(kind);
  if (!KnownEncoding(encoding)) return UnknownEncoding(encoding);
  if ((key == nullptr && keyLength != 0) || (message == nullptr && messageLength != 0))
    return FailWith(AnsiStr("CreateHMAC: no data"));
  // HMAC takes the key length as an int, and a longer key would be cut by the cast below. The
  // message length is a size_t and needs no such limit.
  if (keyLength > static_cast<size_t>(INT_MAX)) return FailWith(AnsiStr("CreateHMAC: key too long"));
  static const unsigned char kNothing = 0;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // An empty key or message goes in as a valid pointer with length 0, which makes both legal
  // input.
  if (HMAC(md, key != nullptr ? key : &kNothing, static_cast<int>(keyLength),
           static_cast<const unsigned char*>(message != nullptr ? message : &kNothing), messageLength, mac,
           &size) == nullptr)
    return FailWith(DigestReason("HMAC"));
  return EncodeBytes(mac, size, encoding);
}

AnsiStr CreateHMAC(const AnsiStr& key, const AnsiStr& message, int32_t kind, int32_t encoding) {
  return CreateHMAC(key.GetStr(), key.GetLen(), message.GetStr(), message.GetLen(), kind, encoding);
}

}  // namespace QivOssSec
