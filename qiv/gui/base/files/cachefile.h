// Cache files: memory-mapped files whose contents lie scrambled on disk.
//
// CacheEncryption is obfuscation, not encryption. It keeps casual readers (indexers, a glance with an
// editor) from the plain bytes and nothing more: the key stream is fixed by the key alone, so one
// known plain text gives it away, and the starting chain word (kCacheChainStart) is the same in every
// build. Data that must stay confidential must not rely on it.
//
// Scrambling a byte p: c = p XOR (key & 0xFF); chain = (chain << 1) XOR p; key = chain XOR (key >> 1)
// (32-bit words, logical shifts). Unscrambling takes p = c XOR (key & 0xFF) and advances the same way,
// so one object scrambles or unscrambles one continuous sequence across calls.
#pragma once

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/files/memoryfile.h"

namespace QivGuiBase {

// The chain word every cache file starts with; it is part of the file format.
inline constexpr unsigned kCacheChainStart = 0x5A3C96E1u;

class QIVGUI_API CacheEncryption {
 public:
  explicit CacheEncryption(unsigned long key) : chain_(kCacheChainStart), key_(static_cast<unsigned>(key)) {}

  void Encrypt(void* data, unsigned long long size);
  void Encrypt(void* out, const void* in, unsigned long long size);
  void Decrypt(void* data, unsigned long long size);
  void Decrypt(void* out, const void* in, unsigned long long size);

 private:
  unsigned chain_;
  unsigned key_;
};

// A MemoryFile read from or written to a scrambled file. Open maps the file and unscrambles it into
// private memory (changes never reach the file); Create makes the file, whose written bytes are
// scrambled in place and cut to size by Close. One object serves one open or one create.
class QIVGUI_API CacheFile {
 public:
  explicit CacheFile(unsigned long key) : encryption_(key) {}
  ~CacheFile() { Close(); }
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;

  // False for a file that cannot be opened or mapped and for an empty file; the object stays closed.
  bool Open(const File& file);
  bool Create(const File& file);
  // Scrambles what was written (when the file was grown through Put or Extend), then closes.
  bool Close();

  // The contents: view, position, Put, Extend.
  MemoryFile& GetFile() { return file_; }

 private:
  CacheEncryption encryption_;
  MemoryFile file_;
};

}  // namespace QivGuiBase
