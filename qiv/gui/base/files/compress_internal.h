// The pieces of the compressor that its coders share: bit access, byte sinks, the run-length stage and
// the chunk coders of methods 2 and 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qiv/gui/base/export.h"
#include "qiv/gui/base/files/compress.h"

namespace QivGuiBase {

class MemoryFile;

namespace Compression {

constexpr unsigned kChunkSize = 1u << 20;    // run-length form per chunk
constexpr unsigned kBlockSize = 262144;      // bytes per block-sorted block
constexpr unsigned kHashHeads = 4096;

// The longest run-length form of size bytes (a run of two takes three), at most one chunk.
inline uint64_t ChunkRoom(uint64_t size) {
  const uint64_t most = size + size / 2 + 2;
  return most < kChunkSize ? most : kChunkSize;
}

// n (1..32) bits of value, most significant first.
QIVGUI_API bool PutBits(BitAccess& out, uint32_t value, unsigned n);
// Stores a partial word and writes every buffered word out.
QIVGUI_API bool FlushBits(BitAccess& out);
// n (1..32) bits into value.
QIVGUI_API bool GetBits(BitAccess& in, unsigned n, uint32_t& value);
inline bool GetBit(BitAccess& in, unsigned& bit) {
  uint32_t v = 0;
  if (!GetBits(in, 1, v)) return false;
  bit = v;
  return true;
}
// Gives back the bytes of the last refill beyond the words taken and empties the buffer.
QIVGUI_API void GiveBack(BitAccess& in);

// The length code: k - j zero bits, j one bits and a zero, for the j-th length of group k.
QIVGUI_API bool PutLength(BitAccess& out, unsigned length);
QIVGUI_API bool GetLength(BitAccess& in, unsigned& length);

// Where decoded bytes go: a fixed buffer (data null: only counted), or a MemoryFile that grows as
// bytes come, up to room.
class QIVGUI_API ByteSink {
 public:
  ByteSink(unsigned char* data, uint64_t room) : data_(data), cap_(room), room_(room) {}
  ByteSink(MemoryFile& file, uint64_t room) : file_(&file), room_(room) {}
  // Room for extra more bytes; false when that passes room (ERROR_INVALID_DATA) or growth fails.
  bool Reserve(uint64_t extra) {
    if (extra <= cap_ - size_) return true;
    return Grow(extra);
  }
  void Put(unsigned char byte) {
    if (data_ != nullptr) data_[size_] = byte;
    ++size_;
  }
  // Copies length bytes from distance back, one at a time, so that overlaps repeat the pattern.
  void Copy(uint64_t distance, unsigned length) {
    if (data_ != nullptr) {
      unsigned char* to = data_ + size_;
      const unsigned char* from = to - distance;
      for (unsigned i = 0; i < length; ++i) to[i] = from[i];
    }
    size_ += length;
  }
  uint64_t Size() const { return size_; }
  uint64_t Room() const { return room_; }
  unsigned char* Data() const { return data_; }

 private:
  bool Grow(uint64_t extra);

  unsigned char* data_ = nullptr;
  MemoryFile* file_ = nullptr;
  uint64_t size_ = 0;
  uint64_t cap_ = 0;
  uint64_t room_;
};

// The run-length form of data, handed out in pieces of any size; pieces may end inside a run's code.
class QIVGUI_API RunLengthEncoder {
 public:
  RunLengthEncoder(const unsigned char* data, uint64_t size) : data_(data), size_(size) {}
  // Up to room bytes of the form into out; fewer only at its end.
  unsigned Fill(unsigned char* out, unsigned room);

 private:
  const unsigned char* data_;
  uint64_t size_;
  uint64_t pos_ = 0;
  unsigned char pending_[3] = {0, 0, 0};
  unsigned pendingCount_ = 0;
  unsigned pendingNext_ = 0;
};

// Expands a run-length form fed in pieces into a sink; a run's code may span pieces.
class QIVGUI_API RunLengthDecoder {
 public:
  explicit RunLengthDecoder(ByteSink& out) : out_(out) {}
  bool Feed(const unsigned char* data, size_t size);
  // The form must not end inside a run's code; a single pending byte is written.
  bool Finish();

 private:
  ByteSink& out_;
  int state_ = 0;  // 0 nothing pending, 1 one byte seen, 2 waiting for the count
  unsigned char byte_ = 0;
};

// A growing block of plain memory that frees itself.
class QIVGUI_API Block {
 public:
  Block() = default;
  ~Block();
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  bool Allocate(size_t bytes);
  unsigned char* Bytes() const { return static_cast<unsigned char*>(data_); }
  template <typename T>
  T* As() const {
    return static_cast<T*>(data_);
  }

 private:
  void* data_ = nullptr;
};

// The LZ block coder (methods 0 and 1).
QIVGUI_API bool EncodeLzBlock(BitAccess& out, const unsigned char* data, uint64_t size, unsigned windowBits, unsigned maxMatch);
QIVGUI_API bool DecodeLzBlock(BitAccess& in, ByteSink& out, unsigned windowBits, unsigned maxMatch);

// Arithmetic chunks (method 3) and block-sorting chunks (method 2).
QIVGUI_API bool EncodeArithmeticChunk(BitAccess& out, const unsigned char* data, unsigned size);
QIVGUI_API bool DecodeArithmeticChunk(BitAccess& in, ByteSink& out);
QIVGUI_API bool EncodeBlockSortChunk(BitAccess& out, const unsigned char* data, unsigned size);
QIVGUI_API bool DecodeBlockSortChunk(BitAccess& in, ByteSink& out);

// The rows of the b + 1 suffixes of data[0..b): rows[i] is the start of the i-th smallest suffix, a
// suffix that is a proper prefix of another sorting after it. rows has room for b + 1 entries.
QIVGUI_API bool SortSuffixes(const unsigned char* data, unsigned b, uint32_t* rows);

// Fails with ERROR_INVALID_DATA; the decoders' common exit.
QIVGUI_API bool Malformed();

}  // namespace Compression
}  // namespace QivGuiBase
