// The content cipher of encrypted documents: one form for every client, which encrypts what another
// decrypts. Content is cut into blocks of the stream's block size (the document transfers use
// 100,000 bytes); each block is sealed with AES-256-GCM on its own, after the STREAM construction:
//
//   header   "QCS1", the block size (4 bytes, big-endian), an 8-byte random prefix     16 bytes
//   block n  the block's cipher text (block size bytes, the last one shorter) and its 16-byte tag
//
// The nonce of block n is the prefix and n as 4 big-endian bytes; the associated data of each block
// is the header and one byte that is 1 for the last block and 0 before it. So a block moved to
// another place, a dropped block and content cut at a block's end all fail like a bad tag: only the
// last block opens with the flag 1, and CypherClose fails when it has not seen it. The key of a
// stream is the content key text through HKDF-SHA-256, salted with the prefix.
//
// Use: CypherInit with the direction and the key (gives the overhead), set blockSize, then any
// number of CypherWrite with at most blockSize input bytes each, then CypherClose. An output buffer
// of blockSize + overhead bytes always suffices for one call. Failures give false with the reason as
// the calling thread's error text; a failed stream stays failed until CypherExit or CypherInit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/oss/sec/export.h"

namespace QivOssSec {

class QIVSEC_API CryptionStream {
 public:
  static constexpr size_t kHeaderSize = 16;
  static constexpr size_t kTagSize = 16;
  // The largest block size a stream takes (also from a header it decrypts).
  static constexpr size_t kMaxBlockSize = 16u * 1024u * 1024u;

  CryptionStream() = default;
  ~CryptionStream();
  CryptionStream(const CryptionStream&) = delete;
  CryptionStream& operator=(const CryptionStream&) = delete;

  // Ends any earlier cipher. overhead: what one call may write beyond the block size.
  bool CypherInit(bool encrypt, const QivGuiBase::AnsiStr& key, size_t& overhead);
  // Takes length bytes (at most blockSize) and writes what is ready into output.
  bool CypherWrite(const void* input, size_t length, void* output, size_t capacity, size_t& written);
  // Writes the rest; decrypting, fails unless the last block came whole.
  bool CypherClose(void* output, size_t capacity, size_t& written);
  // Forgets key and state; the buffer below is the caller's and stays.
  void CypherExit();

  bool IsInitialised() const { return initialised_; }
  bool IsEncrypting() const { return encrypt_; }

  // The caller's block size and work buffer (blockSize + overhead), kept with the stream.
  size_t blockSize = 100000;
  unsigned char* buffer = nullptr;
  size_t bufferSize = 0;

 private:
  bool Fail(const char* reason);
  bool StartEncrypting(void* output, size_t capacity, size_t& written);
  bool ReadHeader();
  bool Seal(const unsigned char* plain, size_t length, bool last, unsigned char* output, size_t capacity,
            size_t& written);
  bool Open(const unsigned char* sealed, size_t length, bool last, unsigned char* output, size_t capacity,
            size_t& written);
  bool DeriveKey();

  bool initialised_ = false;
  bool encrypt_ = false;
  bool failed_ = false;
  bool headerDone_ = false;
  bool closed_ = false;
  uint32_t counter_ = 0;
  size_t streamBlock_ = 0;  // the block size of the content (the header's when decrypting)
  unsigned char header_[kHeaderSize] = {};
  unsigned char key_[32] = {};
  std::vector<unsigned char> material_;  // the content key until the prefix is known
  std::vector<unsigned char> pending_;   // input not yet sealed or opened
  void* context_ = nullptr;              // OpenSSL's cipher context, made once per stream
};

}  // namespace QivOssSec
