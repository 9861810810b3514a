#include "qiv/gui/base/files/compress.h"

#include <cstdlib>
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/files/compress_internal.h"
#include "qiv/gui/base/files/diskfile.h"
#include "qiv/gui/base/files/memoryfile.h"

namespace QivGuiBase {
namespace Compression {

bool Malformed() {
  SetLastError(ERROR_INVALID_DATA);
  return false;
}

Block::~Block() { free(data_); }

bool Block::Allocate(size_t bytes) {
  free(data_);
  data_ = malloc(bytes == 0 ? 1 : bytes);
  if (data_ == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

namespace {

inline void StoreLittleEndian(unsigned char* at, uint32_t word) {
  at[0] = static_cast<unsigned char>(word);
  at[1] = static_cast<unsigned char>(word >> 8);
  at[2] = static_cast<unsigned char>(word >> 16);
  at[3] = static_cast<unsigned char>(word >> 24);
}

inline uint32_t LoadLittleEndian(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

bool WriteOut(BitAccess& out) {
  if (out.index == 0) return true;
  auto* bytes = reinterpret_cast<unsigned char*>(out.buffer);
  for (unsigned i = 0; i < out.index; ++i) {
    const uint32_t word = out.buffer[i];
    StoreLittleEndian(bytes + 4 * i, word);
  }
  const unsigned size = out.index * 4;
  out.index = 0;
  if (out.file != nullptr) {
    unsigned written = 0;
    if (!out.file->Write(bytes, size, written)) return false;
    if (written != size) {
      SetLastError(ERROR_HANDLE_EOF);
      return false;
    }
    return true;
  }
  if (out.memory != nullptr) return out.memory->Put(bytes, size);
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

bool StoreWord(BitAccess& out) {
  if (out.index >= out.capacity) return Malformed();
  out.buffer[out.index++] = out.bits;
  if (out.index >= out.limit && !WriteOut(out)) return false;
  out.bits = 0;
  out.count = 32;
  return true;
}

bool Refill(BitAccess& in) {
  // A refill that gave less than whole words of the buffer was the end of the data.
  if (in.loaded != 4 * in.limit) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(in.buffer);
  const unsigned want = in.capacity * 4;
  unsigned got = 0;
  if (in.file != nullptr) {
    if (!in.file->Read(bytes, want, got)) return false;
  } else if (in.memory != nullptr && in.memory->GetPtr() != nullptr) {
    auto* view = static_cast<unsigned char*>(in.memory->GetPtr());
    auto* pos = static_cast<unsigned char*>(in.memory->GetInx());
    const uint64_t offset = static_cast<uint64_t>(pos - view);
    const uint64_t avail = offset < in.memory->GetCapacity() ? in.memory->GetCapacity() - offset : 0;
    got = avail < want ? static_cast<unsigned>(avail) : want;
    memcpy(bytes, pos, got);
    in.memory->SetInx(pos + got);
  }
  in.loaded = got;
  in.index = 0;
  in.limit = got / 4;
  if (got < 4) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  for (unsigned i = 0; i < in.limit; ++i) in.buffer[i] = LoadLittleEndian(bytes + 4 * i);
  return true;
}

}  // namespace

bool PutBits(BitAccess& out, uint32_t value, unsigned n) {
  if (n < 32) value &= (1u << n) - 1;
  if (out.count == 0 && !StoreWord(out)) return false;
  if (out.count < n) {
    const unsigned rest = n - out.count;
    out.bits |= value >> rest;
    out.count = 0;
    if (!StoreWord(out)) return false;
    n = rest;
    value &= (1u << rest) - 1;
  }
  out.count -= n;
  if (n != 0) out.bits |= value << out.count;
  return true;
}

bool FlushBits(BitAccess& out) {
  if (out.count < 32 && !StoreWord(out)) return false;
  return WriteOut(out);
}

bool GetBits(BitAccess& in, unsigned n, uint32_t& value) {
  uint32_t v = 0;
  while (n > 0) {
    if (in.count == 0) {
      if (in.index >= in.limit && !Refill(in)) return false;
      in.bits = in.buffer[in.index++];
      in.count = 32;
    }
    const unsigned take = n < in.count ? n : in.count;
    const uint32_t part = take == 32 ? in.bits : (in.bits >> (in.count - take)) & ((1u << take) - 1);
    v = take == 32 ? part : (v << take) | part;
    in.count -= take;
    n -= take;
  }
  value = v;
  return true;
}

void GiveBack(BitAccess& in) {
  const uint64_t taken = static_cast<uint64_t>(in.index) * 4;
  const unsigned back = in.loaded > taken ? static_cast<unsigned>(in.loaded - taken) : 0;
  if (back != 0) {
    if (in.file != nullptr) {
      DWORD keep = GetLastError();
      in.file->Unread(back);
      SetLastError(keep);
    } else if (in.memory != nullptr) {
      auto* view = static_cast<unsigned char*>(in.memory->GetPtr());
      auto* pos = static_cast<unsigned char*>(in.memory->GetInx());
      if (static_cast<uint64_t>(pos - view) >= back) in.memory->SetInx(pos - back);
    }
  }
  in.loaded = in.index = in.limit = 0;
  in.bits = in.count = 0;
}

bool PutLength(BitAccess& out, unsigned length) {
  unsigned k = 1;
  while (1 + k * (k + 1) / 2 < length) ++k;
  const unsigned j = length - (2 + k * (k - 1) / 2) + 1;
  return PutBits(out, ((1u << j) - 1) << 1, k + 1);
}

bool GetLength(BitAccess& in, unsigned& length) {
  unsigned t = 0, ones = 0, bit = 0;
  for (;;) {
    if (!GetBit(in, bit)) return false;
    if (bit == 0 && ones != 0) break;
    ++t;
    ones += bit;
    if (t > 31) return Malformed();
  }
  length = 2 + t * (t - 1) / 2 + ones - 1;
  return true;
}

bool ByteSink::Grow(uint64_t extra) {
  if (extra > room_ - size_) return Malformed();
  if (file_ == nullptr) return Malformed();
  // Grow geometrically, never past the stored length.
  uint64_t want = size_ + extra;
  uint64_t next = cap_ < (1u << 16) ? (1u << 16) : cap_ * 2;
  if (next < want) next = want;
  if (next > room_) next = room_;
  if (!file_->Init(next, 0)) return false;
  data_ = static_cast<unsigned char*>(file_->GetPtr());
  cap_ = next;
  return true;
}

unsigned RunLengthEncoder::Fill(unsigned char* out, unsigned room) {
  unsigned n = 0;
  while (n < room) {
    if (pendingNext_ < pendingCount_) {
      out[n++] = pending_[pendingNext_++];
      continue;
    }
    if (pos_ >= size_) break;
    const unsigned char x = data_[pos_];
    unsigned run = 1;
    while (run < 257 && pos_ + run < size_ && data_[pos_ + run] == x) ++run;
    pos_ += run;
    pending_[0] = pending_[1] = x;
    pending_[2] = static_cast<unsigned char>(run - 2);
    pendingCount_ = run == 1 ? 1 : 3;
    pendingNext_ = 0;
  }
  return n;
}

bool RunLengthDecoder::Feed(const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = data[i];
    switch (state_) {
      case 0:
        byte_ = c;
        state_ = 1;
        break;
      case 1:
        if (c == byte_) {
          state_ = 2;
        } else {
          if (!out_.Reserve(1)) return false;
          out_.Put(byte_);
          byte_ = c;
        }
        break;
      default: {
        const unsigned count = c + 2u;
        if (!out_.Reserve(count)) return false;
        for (unsigned k = 0; k < count; ++k) out_.Put(byte_);
        state_ = 0;
        break;
      }
    }
  }
  return true;
}

bool RunLengthDecoder::Finish() {
  if (state_ == 2) return Malformed();
  if (state_ == 1) {
    if (!out_.Reserve(1)) return false;
    out_.Put(byte_);
  }
  state_ = 0;
  return true;
}

bool EncodeLzBlock(BitAccess& out, const unsigned char* data, uint64_t size, unsigned windowBits, unsigned maxMatch) {
  const unsigned endLength = maxMatch + 2;
  if (size == 0) return PutBits(out, 0, 1) && PutLength(out, endLength);
  // The ring holds the last 2^w positions; a ring as large as the data never wraps, so a smaller one
  // gives the same choices.
  uint64_t ringSize = 1;
  while (ringSize < size && ringSize < (uint64_t{1} << windowBits)) ringSize <<= 1;
  const uint64_t mask = ringSize - 1;
  Block heads, ring;
  if (!heads.Allocate(kHashHeads * sizeof(uint64_t)) || !ring.Allocate(ringSize * sizeof(uint64_t))) return false;
  uint64_t* head = heads.As<uint64_t>();  // position + 1 of the newest entry, 0 for none
  uint64_t* older = ring.As<uint64_t>();  // per ring entry: position + 1 of the next older one
  memset(head, 0, kHashHeads * sizeof(uint64_t));
  auto hashAt = [data](uint64_t p) { return ((static_cast<unsigned>(data[p + 1]) << 5) ^ data[p]) & 0xFFFu; };
  auto enter = [&](uint64_t p) {
    const unsigned h = hashAt(p);
    older[p & mask] = head[h];
    head[h] = p + 1;
  };

  if (!PutBits(out, 0x100u | data[0], 9)) return false;
  if (size > 1) enter(0);
  uint64_t p = 1;
  while (p < size) {
    unsigned best = 0;
    uint64_t bestFrom = 0;
    const uint64_t left = size - p;
    if (left >= 2) {
      const unsigned most = left < maxMatch ? static_cast<unsigned>(left) : maxMatch;
      for (uint64_t entry = head[hashAt(p)]; entry != 0;) {
        const uint64_t q = entry - 1;
        if (p - q > ringSize) break;
        if (data[q] == data[p]) {
          unsigned n = 1;
          while (n < most && data[q + n] == data[p + n]) ++n;
          if (n > best) {
            best = n;
            bestFrom = q;
            if (best >= most) break;
          }
        }
        entry = older[q & mask];
      }
    }
    unsigned covered;
    if (best >= 2) {
      if (!PutBits(out, 0, 1) || !PutLength(out, best) ||
          !PutBits(out, static_cast<uint32_t>(p - bestFrom - 1), windowBits))
        return false;
      covered = best;
    } else {
      if (!PutBits(out, 0x100u | data[p], 9)) return false;
      covered = 1;
    }
    for (unsigned i = 0; i < covered; ++i) {
      if (p + i + 1 < size) enter(p + i);
    }
    p += covered;
  }
  return PutBits(out, 0, 1) && PutLength(out, endLength);
}

bool DecodeLzBlock(BitAccess& in, ByteSink& out, unsigned windowBits, unsigned maxMatch) {
  const uint64_t start = out.Size();
  for (;;) {
    unsigned bit = 0;
    if (!GetBit(in, bit)) return false;
    if (bit != 0) {
      uint32_t byte = 0;
      if (!GetBits(in, 8, byte) || !out.Reserve(1)) return false;
      out.Put(static_cast<unsigned char>(byte));
      continue;
    }
    unsigned length = 0;
    if (!GetLength(in, length)) return false;
    if (length >= maxMatch + 2) return true;
    uint32_t value = 0;
    if (!GetBits(in, windowBits, value)) return false;
    const uint64_t distance = uint64_t{value} + 1;
    if (distance > out.Size() - start) return Malformed();
    if (!out.Reserve(length)) return false;
    out.Copy(distance, length);
  }
}

namespace {

unsigned AutomaticWindow(unsigned size) { return size < 16384 ? 10 : size < 32768 ? 11 : 12; }

// The chunk coder of a method over the run-length form of data: chunks of 1 MiB, and an empty chunk
// after a form that fills its last chunk exactly, so that a decoder always sees a short last chunk.
bool EncodeChunks(BitAccess& out, const unsigned char* data, uint64_t size, unsigned method, unsigned windowBits,
                  unsigned maxMatch) {
  Block chunk;
  const auto room = static_cast<unsigned>(ChunkRoom(size));
  if (!chunk.Allocate(room)) return false;
  RunLengthEncoder form(data, size);
  for (;;) {
    const unsigned n = form.Fill(chunk.Bytes(), room);
    bool ok;
    switch (method) {
      case 1: ok = EncodeLzBlock(out, chunk.Bytes(), n, windowBits, maxMatch); break;
      case 2: ok = EncodeBlockSortChunk(out, chunk.Bytes(), n); break;
      default: ok = EncodeArithmeticChunk(out, chunk.Bytes(), n); break;
    }
    if (!ok) return false;
    if (n < kChunkSize) return true;
  }
}

bool DecodeChunks(BitAccess& in, ByteSink& out, unsigned method, unsigned windowBits, unsigned maxMatch) {
  // A chunk larger than the run-length form of the whole output could never expand into it.
  const uint64_t room = ChunkRoom(out.Room());
  Block chunk;
  if (!chunk.Allocate(static_cast<size_t>(room))) return false;
  RunLengthDecoder expand(out);
  for (;;) {
    ByteSink piece(chunk.Bytes(), room);
    bool ok;
    switch (method) {
      case 1: ok = DecodeLzBlock(in, piece, windowBits, maxMatch); break;
      case 2: ok = DecodeBlockSortChunk(in, piece); break;
      default: ok = DecodeArithmeticChunk(in, piece); break;
    }
    if (!ok || !expand.Feed(chunk.Bytes(), piece.Size())) return false;
    if (piece.Size() < kChunkSize) return expand.Finish();
  }
}

// Reads the stream after its length into out (room n) and checks that exactly n bytes came.
bool DecodePayload(BitAccess& in, ByteSink& out) {
  uint32_t field = 0, windowBits = 0, maxMatch = 0, method = 0;
  if (!GetBits(in, 5, field)) return false;
  if (field <= 9) {
    method = field;
    if (!GetBits(in, 5, windowBits)) return false;
  } else {
    windowBits = field;
  }
  if (!GetBits(in, 9, maxMatch)) return false;
  if (method > 3 || windowBits < 10 || maxMatch < 32 || maxMatch > 494) return Malformed();
  const bool ok = method == 0 ? DecodeLzBlock(in, out, windowBits, maxMatch)
                              : DecodeChunks(in, out, method, windowBits, maxMatch);
  if (!ok) return false;
  // A payload shorter than the stored length is as broken as a longer one.
  if (out.Size() != out.Room()) return Malformed();
  return true;
}

}  // namespace
}  // namespace Compression

using namespace Compression;

BitAccessBuffer::BitAccessBuffer(DiskFile& file, bool reading) {
  access_.file = &file;
  access_.memory = nullptr;
  SetUp(reading);
}

BitAccessBuffer::BitAccessBuffer(MemoryFile& memory, bool reading) {
  access_.file = nullptr;
  access_.memory = &memory;
  SetUp(reading);
}

void BitAccessBuffer::SetUp(bool reading) {
  access_.buffer = static_cast<unsigned*>(malloc(kWords * sizeof(unsigned)));
  if (access_.buffer == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  access_.capacity = access_.buffer != nullptr ? kWords : 0;
  access_.loaded = access_.index = 0;
  access_.limit = reading ? 0 : access_.capacity;
  access_.bits = 0;
  access_.count = reading ? 0 : 32;
  access_.reading = reading ? 1 : 0;
}

BitAccessBuffer::~BitAccessBuffer() { free(access_.buffer); }

bool Inflate(const unsigned char* data, unsigned size, BitAccess& out, unsigned method, unsigned windowBits,
             unsigned maxMatch) {
  if (!PutBits(out, size, 32)) return false;
  if (size != 0) {
    if (method >= 1 && method <= 9 && !PutBits(out, method, 5)) return false;
    unsigned w = windowBits == 0 ? AutomaticWindow(size) : windowBits < 10 ? 10 : windowBits > 31 ? 31 : windowBits;
    unsigned m = maxMatch == 0 ? 32 : maxMatch < 32 ? 32 : maxMatch > 494 ? 494 : maxMatch;
    if (!PutBits(out, w, 5) || !PutBits(out, m, 9)) return false;
    bool ok;
    if (method == 0) {
      ok = EncodeLzBlock(out, data, size, w, m);
    } else if (method <= 3) {
      ok = EncodeChunks(out, data, size, method, w, m);
    } else {
      SetLastError(ERROR_INVALID_PARAMETER);
      ok = false;
    }
    if (!ok) return false;
  }
  return out.reading != 0 || FlushBits(out);
}

bool Deflate(BitAccess& in, MemoryFile& out) {
  uint32_t n = 0;
  bool ok = GetBits(in, 32, n);
  if (ok && n != 0) {
    ByteSink sink(out, n);
    ok = DecodePayload(in, sink);
  }
  GiveBack(in);
  return ok;
}

bool Deflate(BitAccess& in, unsigned char* out, unsigned size) {
  uint32_t n = 0;
  bool ok = GetBits(in, 32, n);
  if (ok && n != 0) {
    if (n != size || out == nullptr) {
      ok = Malformed();
    } else {
      ByteSink sink(out, n);
      ok = DecodePayload(in, sink);
    }
  }
  GiveBack(in);
  return ok;
}

bool Deflate(BitAccess& in) {
  uint32_t n = 0;
  bool ok = GetBits(in, 32, n);
  if (ok && n != 0) {
    ByteSink sink(nullptr, n);
    ok = DecodePayload(in, sink);
  }
  GiveBack(in);
  return ok;
}

bool MemoryFile::Inflate() {
  if (!IsMemoryOnly()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  const unsigned long long used = GetUsedSize();
  if (used >= 0x100000000ull) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  MemoryFile packed;
  if (!packed.Open(File(), ModeCreateTemporary, 0)) return false;
  if (used != 0 && !packed.Extend(used, 0)) return false;
  {
    BitAccessBuffer writer(packed, false);
    if (!writer.IsValid() || !QivGuiBase::Inflate(view_, static_cast<unsigned>(used), writer, 0, 0, 0)) return false;
  }
  const unsigned long long length = packed.GetUsedSize();
  free(view_);
  view_ = position_ = packed.view_;
  capacity_ = length;
  grown_ = false;
  packed.view_ = packed.position_ = nullptr;
  packed.capacity_ = 0;
  return true;
}

bool MemoryFile::Deflate() {
  if (!IsMemoryOnly()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return false;
  }
  capacity_ = GetUsedSize();
  position_ = view_;
  grown_ = false;
  MemoryFile plain;
  if (!plain.Open(File(), ModeCreateTemporary, 0)) return false;
  bool ok;
  {
    BitAccessBuffer reader(*this, true);
    ok = reader.IsValid() && QivGuiBase::Deflate(reader, plain);
  }
  position_ = view_;
  if (!ok) return false;
  free(view_);
  view_ = position_ = plain.view_;
  capacity_ = plain.capacity_;
  grown_ = false;
  plain.view_ = plain.position_ = nullptr;
  plain.capacity_ = 0;
  return true;
}

}  // namespace QivGuiBase
