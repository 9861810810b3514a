// What the library's areas share over OpenSSL: the reasons from its error queue, the reading of
// texts in ASN1::Encoding 0 (choices.h), and BIOs over the base library's files and over callbacks,
// so that OpenSSL reads and writes large bodies in pieces.
#pragma once

#include <openssl/bio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace QivOssSec {

using QivGuiBase::AnsiStr;

// "what: reason" with the texts OpenSSL left on this thread's queue, outermost first, each inner
// one after ": "; the queue is emptied.
AnsiStr OpenSslReason(const char* what);
// Sets the thread's error text and answers false.
bool Fail(const AnsiStr& reason);
bool FailOpenSsl(const char* what);

// Bytes that are cleansed when they go.
class SecretBytes {
 public:
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Clear(); }
  void Clear();
  void Resize(size_t n);
  unsigned char* Data() { return bytes_.data(); }
  const unsigned char* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  std::vector<unsigned char>& Vector() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

// A text in encoding 0 as it arrived: PEM (pem set, the text itself in bytes), or the DER bytes.
// False with the reason for another encoding number or a text that is none of them.
bool DecodeText(const AnsiStr& text, int32_t encoding, const char* what, bool& pem, SecretBytes& bytes);

// A reading BIO over an open file and a writing one; the file stays the caller's and must outlive
// the BIO. A failed system call keeps its error for FileBioError.
BIO* NewFileReadBio(QivGuiBase::DiskFile& file);
BIO* NewFileWriteBio(QivGuiBase::DiskFile& file);
// The system error a file BIO met (0: none).
DWORD FileBioError(BIO* bio);

// A reading BIO over a callback that fills up to n bytes (0 at the end, false on failure) and a
// writing one over a callback that takes n bytes. The callback must outlive the BIO.
using ReadCallback = std::function<bool(void* buffer, size_t n, size_t& read)>;
using WriteCallback = std::function<bool(const void* data, size_t n)>;
BIO* NewCallbackReadBio(ReadCallback* callback);
BIO* NewCallbackWriteBio(WriteCallback* callback);

// Frees a chain of BIOs up to, not including, stop.
void FreeBioChainUpTo(BIO* bio, BIO* stop);

}  // namespace QivOssSec
