// The chunk coders of methods 2 and 3: adaptive arithmetic coding (Witten, Neal and Cleary's coder
// and frequency model with 16-bit codes) and the block-sorting transform with move-to-front.
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/files/compress_internal.h"

namespace QivGuiBase {
namespace Compression {
namespace {

constexpr uint32_t kTop = 65535, kFirstQuarter = 16384, kHalf = 32768, kThirdQuarter = 49152;
constexpr unsigned kSymbols = 257;  // bytes 1..256, end 257
constexpr unsigned kEnd = 257;
constexpr uint32_t kMaxTotal = 16383;

// The adaptive model: symbols ordered by falling frequency; cum[0] is the total.
struct Model {
  unsigned char symbolToByte[kSymbols + 1];
  unsigned short byteToSymbol[256];
  uint32_t freq[kSymbols + 1];
  uint32_t cum[kSymbols + 1];

  Model() {
    for (unsigned i = 0; i < 256; ++i) {
      byteToSymbol[i] = static_cast<unsigned short>(i + 1);
      symbolToByte[i + 1] = static_cast<unsigned char>(i);
    }
    symbolToByte[0] = 0;
    for (unsigned i = 0; i <= kSymbols; ++i) {
      freq[i] = 1;
      cum[i] = kSymbols - i;
    }
    freq[0] = 0;
  }

  void Update(unsigned symbol) {
    if (cum[0] >= kMaxTotal) {
      uint32_t total = 0;
      for (int i = kSymbols; i >= 0; --i) {
        freq[i] = (freq[i] + 1) / 2;
        cum[i] = total;
        total += freq[i];
      }
    }
    unsigned i = symbol;
    while (freq[i] == freq[i - 1]) --i;
    if (i < symbol) {
      // symbol 257 has no byte; it is never moved ahead of a byte's symbol of equal count in a way
      // that loses a byte, since the tables swap whole entries.
      const unsigned char byteI = symbolToByte[i], byteS = symbolToByte[symbol];
      symbolToByte[i] = byteS;
      symbolToByte[symbol] = byteI;
      if (symbol != kEnd) byteToSymbol[byteS] = static_cast<unsigned short>(i);
      if (i != kEnd) byteToSymbol[byteI] = static_cast<unsigned short>(symbol);
    }
    ++freq[i];
    while (i > 0) {
      --i;
      ++cum[i];
    }
  }
};

class ArithmeticEncoder {
 public:
  explicit ArithmeticEncoder(BitAccess& out) : out_(out) {}

  bool Encode(const Model& model, unsigned symbol) {
    const uint32_t range = high_ - low_ + 1;
    high_ = low_ + range * model.cum[symbol - 1] / model.cum[0] - 1;
    low_ = low_ + range * model.cum[symbol] / model.cum[0];
    for (;;) {
      if (high_ < kHalf) {
        if (!Emit(0)) return false;
      } else if (low_ >= kHalf) {
        if (!Emit(1)) return false;
        low_ -= kHalf;
        high_ -= kHalf;
      } else if (low_ >= kFirstQuarter && high_ < kThirdQuarter) {
        ++follow_;
        low_ -= kFirstQuarter;
        high_ -= kFirstQuarter;
      } else {
        break;
      }
      low_ = 2 * low_;
      high_ = 2 * high_ + 1;
    }
    return true;
  }

  bool Finish() {
    ++follow_;
    if (!Emit(low_ < kFirstQuarter ? 0 : 1)) return false;
    return PutBits(out_, 0, 14);
  }

 private:
  // The bit and the pending opposite bits after it, those in runs of up to 32.
  bool Emit(unsigned bit) {
    if (!PutBits(out_, bit, 1)) return false;
    const uint32_t fill = bit != 0 ? 0u : 0xFFFFFFFFu;
    while (follow_ > 0) {
      const unsigned n = follow_ < 32 ? static_cast<unsigned>(follow_) : 32;
      if (!PutBits(out_, fill, n)) return false;
      follow_ -= n;
    }
    return true;
  }

  BitAccess& out_;
  uint32_t low_ = 0, high_ = kTop;
  uint64_t follow_ = 0;
};

// The method-3 pipeline over data: its run-length form in chunks of 1 MiB, each an arithmetic chunk,
// with an empty chunk after a form that fills its last chunk exactly.
bool EncodeRunLengthArithmetic(BitAccess& out, const unsigned char* data, uint64_t size) {
  Block chunk;
  const auto room = static_cast<unsigned>(ChunkRoom(size));
  if (!chunk.Allocate(room)) return false;
  RunLengthEncoder form(data, size);
  for (;;) {
    const unsigned n = form.Fill(chunk.Bytes(), room);
    if (!EncodeArithmeticChunk(out, chunk.Bytes(), n)) return false;
    if (n < kChunkSize) return true;
  }
}

bool DecodeRunLengthArithmetic(BitAccess& in, ByteSink& out) {
  const uint64_t room = ChunkRoom(out.Room());
  Block chunk;
  if (!chunk.Allocate(static_cast<size_t>(room))) return false;
  RunLengthDecoder expand(out);
  for (;;) {
    ByteSink piece(chunk.Bytes(), room);
    if (!DecodeArithmeticChunk(in, piece) || !expand.Feed(chunk.Bytes(), piece.Size())) return false;
    if (piece.Size() < kChunkSize) return expand.Finish();
  }
}

void MoveToFront(unsigned char* data, size_t size) {
  unsigned char order[256];
  for (unsigned i = 0; i < 256; ++i) order[i] = static_cast<unsigned char>(i);
  for (size_t k = 0; k < size; ++k) {
    const unsigned char c = data[k];
    unsigned place = 0;
    while (order[place] != c) ++place;
    memmove(order + 1, order, place);
    order[0] = c;
    data[k] = static_cast<unsigned char>(place);
  }
}

void UndoMoveToFront(unsigned char* data, size_t size) {
  unsigned char order[256];
  for (unsigned i = 0; i < 256; ++i) order[i] = static_cast<unsigned char>(i);
  for (size_t k = 0; k < size; ++k) {
    const unsigned place = data[k];
    const unsigned char c = order[place];
    memmove(order + 1, order, place);
    order[0] = c;
    data[k] = c;
  }
}

}  // namespace

bool EncodeArithmeticChunk(BitAccess& out, const unsigned char* data, unsigned size) {
  Model model;
  ArithmeticEncoder coder(out);
  for (unsigned i = 0; i < size; ++i) {
    const unsigned symbol = model.byteToSymbol[data[i]];
    if (!coder.Encode(model, symbol)) return false;
    model.Update(symbol);
  }
  return coder.Encode(model, kEnd) && coder.Finish();
}

bool DecodeArithmeticChunk(BitAccess& in, ByteSink& out) {
  Model model;
  uint32_t value = 0, low = 0, high = kTop;
  if (!GetBits(in, 16, value)) return false;
  for (;;) {
    const uint32_t range = high - low + 1;
    const uint32_t target = ((value - low + 1) * model.cum[0] - 1) / range;
    unsigned symbol = 1;
    while (model.cum[symbol] > target) ++symbol;
    high = low + range * model.cum[symbol - 1] / model.cum[0] - 1;
    low = low + range * model.cum[symbol] / model.cum[0];
    for (;;) {
      if (high < kHalf) {
      } else if (low >= kHalf) {
        value -= kHalf;
        low -= kHalf;
        high -= kHalf;
      } else if (low >= kFirstQuarter && high < kThirdQuarter) {
        value -= kFirstQuarter;
        low -= kFirstQuarter;
        high -= kFirstQuarter;
      } else {
        break;
      }
      low = 2 * low;
      high = 2 * high + 1;
      unsigned bit = 0;
      if (!GetBit(in, bit)) return false;
      value = 2 * value + bit;
    }
    if (symbol == kEnd) return true;
    if (!out.Reserve(1)) return false;
    out.Put(model.symbolToByte[symbol]);
    model.Update(symbol);
  }
}

bool SortSuffixes(const unsigned char* data, unsigned b, uint32_t* rows) {
  // Prefix doubling with radix sorts: each round sorts by the ranks of the first 2k bytes, so the
  // rounds are at most log2(b + 1) whatever the input (periodic data too), each linear.
  const size_t n = size_t{b} + 1;
  Block rankBlock, tempBlock, countBlock;
  if (!rankBlock.Allocate(n * sizeof(uint32_t)) || !tempBlock.Allocate(n * sizeof(uint32_t)) ||
      !countBlock.Allocate((n + 257) * sizeof(uint32_t)))
    return false;
  uint32_t* rank = rankBlock.As<uint32_t>();
  uint32_t* temp = tempBlock.As<uint32_t>();
  uint32_t* count = countBlock.As<uint32_t>();
  // The end of the block sorts after every byte.
  for (size_t i = 0; i < b; ++i) rank[i] = data[i];
  rank[b] = 256;
  size_t classes = 257;
  memset(count, 0, classes * sizeof(uint32_t));
  for (size_t i = 0; i < n; ++i) ++count[rank[i]];
  for (size_t c = 0, sum = 0; c < classes; ++c) {
    const uint32_t here = count[c];
    count[c] = static_cast<uint32_t>(sum);
    sum += here;
  }
  for (size_t i = 0; i < n; ++i) rows[count[rank[i]]++] = static_cast<uint32_t>(i);
  // Ranks as classes 0.. in sorted order.
  {
    uint32_t r = 0;
    temp[rows[0]] = 0;
    for (size_t i = 1; i < n; ++i) {
      if (rank[rows[i]] != rank[rows[i - 1]]) ++r;
      temp[rows[i]] = r;
    }
    memcpy(rank, temp, n * sizeof(uint32_t));
    classes = size_t{r} + 1;
  }
  for (size_t k = 1; classes < n; k *= 2) {
    // Order by the second half: suffixes too short for one come first (they are already unique),
    // then the others in the order of the suffix k later.
    size_t at = 0;
    for (size_t i = n - (k < n ? k : n); i < n; ++i) temp[at++] = static_cast<uint32_t>(i);
    for (size_t i = 0; i < n; ++i) {
      if (rows[i] >= k) temp[at++] = static_cast<uint32_t>(rows[i] - k);
    }
    // Stable by the first half.
    memset(count, 0, classes * sizeof(uint32_t));
    for (size_t i = 0; i < n; ++i) ++count[rank[i]];
    for (size_t c = 0, sum = 0; c < classes; ++c) {
      const uint32_t here = count[c];
      count[c] = static_cast<uint32_t>(sum);
      sum += here;
    }
    for (size_t i = 0; i < n; ++i) rows[count[rank[temp[i]]]++] = temp[i];
    // New ranks from the pairs.
    uint32_t r = 0;
    temp[rows[0]] = 0;
    for (size_t i = 1; i < n; ++i) {
      const uint32_t a = rows[i - 1], c = rows[i];
      const uint32_t a2 = a + k < n ? rank[a + k] : UINT32_MAX, c2 = c + k < n ? rank[c + k] : UINT32_MAX;
      if (rank[a] != rank[c] || a2 != c2) ++r;
      temp[c] = r;
    }
    memcpy(rank, temp, n * sizeof(uint32_t));
    classes = size_t{r} + 1;
  }
  return true;
}

bool EncodeBlockSortChunk(BitAccess& out, const unsigned char* data, unsigned size) {
  if (!PutBits(out, size, 32)) return false;
  if (size == 0) return true;
  Block rowsBlock, bytesBlock;
  const unsigned most = size < kBlockSize ? size : kBlockSize;
  if (!rowsBlock.Allocate((size_t{most} + 1) * sizeof(uint32_t)) || !bytesBlock.Allocate(size_t{most} + 1))
    return false;
  uint32_t* rows = rowsBlock.As<uint32_t>();
  unsigned char* bytes = bytesBlock.Bytes();
  for (unsigned done = 0; done < size;) {
    const unsigned b = size - done < kBlockSize ? size - done : kBlockSize;
    const unsigned char* block = data + done;
    if (!SortSuffixes(block, b, rows)) return false;
    uint32_t startRow = 0, sentinelRow = 0;
    for (unsigned i = 0; i <= b; ++i) {
      const uint32_t at = rows[i];
      bytes[i] = at == 0 ? 0 : block[at - 1];
      if (at == 0) sentinelRow = i;
      if (at == 1) startRow = i;
    }
    MoveToFront(bytes, size_t{b} + 1);
    if (!PutBits(out, b, 32) || !PutBits(out, startRow, 32) || !PutBits(out, sentinelRow, 32) ||
        !EncodeRunLengthArithmetic(out, bytes, uint64_t{b} + 1))
      return false;
    done += b;
  }
  return true;
}

bool DecodeBlockSortChunk(BitAccess& in, ByteSink& out) {
  uint32_t length = 0;
  if (!GetBits(in, 32, length)) return false;
  if (length > out.Room() - out.Size()) return Malformed();
  if (length == 0) return true;
  Block bytesBlock, nextBlock;
  if (!bytesBlock.Allocate(size_t{kBlockSize} + 1) || !nextBlock.Allocate((size_t{kBlockSize} + 1) * sizeof(uint32_t)))
    return false;
  unsigned char* bytes = bytesBlock.Bytes();
  uint32_t* next = nextBlock.As<uint32_t>();
  for (uint32_t done = 0; done < length;) {
    uint32_t b = 0, startRow = 0, sentinelRow = 0;
    if (!GetBits(in, 32, b) || !GetBits(in, 32, startRow) || !GetBits(in, 32, sentinelRow)) return false;
    if (b == 0 || b > kBlockSize || b > length - done || startRow > b || sentinelRow > b) return Malformed();
    ByteSink rowBytes(bytes, uint64_t{b} + 1);
    if (!DecodeRunLengthArithmetic(in, rowBytes)) return false;
    if (rowBytes.Size() != uint64_t{b} + 1) return Malformed();
    UndoMoveToFront(bytes, size_t{b} + 1);
    // Each row's place among the rows sorted by their symbol (the sentinel row's symbol, 256, last)
    // is the row of the suffix one position earlier; so that place maps to the row one later.
    uint32_t first[258];
    memset(first, 0, sizeof(first));
    for (uint32_t i = 0; i <= b; ++i) ++first[i == sentinelRow ? 256 : bytes[i]];
    for (uint32_t s = 0, sum = 0; s < 257; ++s) {
      const uint32_t here = first[s];
      first[s] = sum;
      sum += here;
    }
    for (uint32_t i = 0; i <= b; ++i) next[first[i == sentinelRow ? 256 : bytes[i]]++] = i;
    if (!out.Reserve(b)) return false;
    uint32_t row = startRow;
    for (uint32_t i = 0; i < b; ++i) {
      out.Put(bytes[row]);
      row = next[row];
    }
    done += b;
  }
  return true;
}

}  // namespace Compression
}  // namespace QivGuiBase
