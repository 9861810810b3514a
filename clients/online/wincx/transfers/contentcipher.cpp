// The content cipher's file functions: see contentcipher.h.
#include "clients/online/wincx/transfers/contentcipher.h"

#include <vector>

namespace CX {

using QivGuiBase::AnsiStr;

void CipherStream::Free() {
  CypherExit();
  delete[] buffer;
  buffer = nullptr;
  bufferSize = 0;
}

bool InitCipherStream(CipherStream& stream, bool encrypt, const AnsiStr& key, size_t blockSize) {
  stream.Free();
  size_t overhead = 0;
  if (stream.CypherInit(encrypt, key, overhead)) {
    stream.blockSize = blockSize;
    stream.buffer = new (std::nothrow) unsigned char[blockSize + overhead];
    if (stream.buffer != nullptr) stream.bufferSize = blockSize + overhead;
  }
  return stream.buffer != nullptr;
}

bool FinishCipherFile(CipherStream& stream, FileContent& target, bool& cipherFailed) {
  size_t written = 0;
  if (!stream.CypherClose(stream.buffer, stream.bufferSize, written)) {
    const DWORD error = GetLastError();
    target.Close();
    SetLastError(error);
    cipherFailed = true;
    return false;
  }
  if (written > 0 && !target.Write(stream.buffer, written)) {
    const DWORD error = GetLastError();
    target.Close();
    SetLastError(error);
    return false;
  }
  return target.Close();
}

bool CopyFileCiphered(CipherStream& stream, const AnsiStr& source, const AnsiStr& target, bool& cipherFailed) {
  cipherFailed = false;
  if (!stream.IsInitialised() || stream.buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    cipherFailed = true;
    return false;
  }
  FileContent in, out;
  if (!in.OpenRead(source)) return false;
  // The target's length is not known ahead: it is written to disk.
  if (!out.OpenWrite(target, 0)) return false;
  std::vector<unsigned char> block(stream.blockSize);
  uint64_t left = in.GetSize();
  while (left > 0) {
    const size_t piece = left < block.size() ? static_cast<size_t>(left) : block.size();
    if (!in.Read(block.data(), piece)) return false;
    left -= piece;
    size_t written = 0;
    if (!stream.CypherWrite(block.data(), piece, stream.buffer, stream.bufferSize, written)) {
      cipherFailed = true;
      return false;
    }
    if (written > 0 && !out.Write(stream.buffer, written)) return false;
  }
  in.Close();
  return FinishCipherFile(stream, out, cipherFailed);
}

}  // namespace CX
