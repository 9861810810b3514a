// The content cipher put to work for the document transfers: a stream prepared for one direction
// and key, a whole file copied through it, and a file written through it finished.
#pragma once

#include <cstddef>

#include "clients/online/wincx/transfers/filecontent.h"
#include "qiv/oss/sec/cipher/cryptionstream.h"

namespace CX {

inline constexpr size_t kCipherBlockSize = 100000;

// The stream with the work buffer it owns.
class CipherStream : public QivOssSec::CryptionStream {
 public:
  CipherStream() = default;
  ~CipherStream() { Free(); }
  // Ends the cipher and frees the buffer.
  void Free();
};

// Ends the earlier cipher and frees its buffer; then the direction and key, the block size and a
// buffer of block size plus the overhead. True when a buffer exists.
bool InitCipherStream(CipherStream& stream, bool encrypt, const QivGuiBase::AnsiStr& key, size_t blockSize);
// The source through the cipher into the target (made or emptied). cipherFailed: the cipher, not a
// file, failed.
bool CopyFileCiphered(CipherStream& stream, const QivGuiBase::AnsiStr& source, const QivGuiBase::AnsiStr& target,
                      bool& cipherFailed);
// Closes the cipher, writes its last bytes and closes the file; a failing close of the cipher closes
// the file too.
bool FinishCipherFile(CipherStream& stream, FileContent& target, bool& cipherFailed);

}  // namespace CX
