// Random bytes, digests and HMACs. Digests and HMACs come back as texts, because every client sends
// and compares them as header values: two clients that compute the same kind and encoding of the
// same bytes get the same text. The numbers are fixed for good (other clients rely on them):
//
//   SecDigest    0  SHA-1         (20 bytes)
//                2  SHA-256       (32 bytes)
//   SecEncoding  1  hexadecimal, lower-case digits, two per byte, nothing between them
//                3  Base64, standard alphabet with "=" padding, no line breaks
//
// Any other number is refused. Failures give false or the empty text, with the reason as the calling
// thread's error text (QivGuiBase::SetErrorMessage; GetErrorMessage of the last error reads it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

using QivGuiBase::AnsiStr;

enum SecDigest : int32_t {
  SecDigestSha1 = 0,
  SecDigestSha256 = 2,
};

enum SecEncoding : int32_t {
  SecEncodingHex = 1,
  SecEncodingBase64 = 3,
};

// Fills the buffer with count bytes of the system's cryptographic random source.
QIVSEC_API bool GetRandomBytes(void* buffer, size_t count);

QIVSEC_API AnsiStr CreateDigest(const void* data, size_t length, int32_t kind, int32_t encoding);
QIVSEC_API AnsiStr CreateDigest(const AnsiStr& data, int32_t kind, int32_t encoding);
// The digest of a file's content, read in pieces; the empty text when the file cannot be read (the
// thread's last error says why).
QIVSEC_API AnsiStr CreateFileDigest(const AnsiStr& path, int32_t kind, int32_t encoding);

QIVSEC_API AnsiStr CreateHMAC(const void* key, size_t keyLength, const void* message, size_t messageLength,
                              int32_t kind, int32_t encoding);
QIVSEC_API AnsiStr CreateHMAC(const AnsiStr& key, const AnsiStr& message, int32_t kind, int32_t encoding);

// A digest fed in pieces, for bytes that pass by once (a download written as it arrives). Finish
// gives the text and ends it; a failed or unknown kind gives the empty text with the reason.
class QIVSEC_API DigestStream {
 public:
  explicit DigestStream(int32_t kind);
  ~DigestStream();
  DigestStream(const DigestStream&) = delete;
  DigestStream& operator=(const DigestStream&) = delete;
  bool Update(const void* data, size_t length);
  AnsiStr Finish(int32_t encoding);

 private:
  void* context_ = nullptr;
  bool failed_ = false;
};
// The encoding of bytes as a text; empty, with the error text, for a number outside the table.
QIVSEC_API AnsiStr EncodeBytes(const unsigned char* bytes, size_t length, int32_t encoding);

}  // namespace QivOssSec
