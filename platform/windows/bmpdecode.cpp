// BMP files read for the imaging component: the bytes come from any file, so every header, table and
// row is checked against them before it is read.
#include <cstring>
#include <limits>

#include "windows/imagedecode.h"

namespace QivPlat {
namespace {

uint32_t U32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool DecodeBmp(const unsigned char* bytes, size_t size, DecodedImage& image) {
  if (bytes == nullptr || size < 14 + 40 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const unsigned char* h = bytes + 14;
  const uint32_t headerSize = U32(h);
  const int32_t width = static_cast<int32_t>(U32(h + 4)), height = static_cast<int32_t>(U32(h + 8));
  const uint16_t planes = U16(h + 12), bits = U16(h + 14);
  const uint32_t compression = U32(h + 16), used = U32(h + 32);
  if (headerSize < 40 || headerSize > size - 14 || planes != 1 || compression != 0 || width <= 0 || height == 0 ||
      height == std::numeric_limits<int32_t>::min()) {
    return false;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  const uint64_t w = static_cast<uint64_t>(width);
  const uint64_t rows = height < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(height)) : static_cast<uint64_t>(height);
  if (w * rows * 4 > kImageLimit) return false;
  // The colour table follows the information header.
  const size_t tableAt = 14 + headerSize;
  uint32_t entries = 0;
  if (bits <= 8) {
    entries = used != 0 ? used : (1u << bits);
    if (entries > (1u << bits)) return false;
  }
  if (static_cast<uint64_t>(entries) * 4 > size - tableAt) return false;
  const uint64_t stride = ((w * bits + 31) / 32) * 4;
  const uint32_t offset = U32(bytes + 10);
  // The rows begin at the file header's offset, which must leave room for the headers and table.
  if (offset < tableAt + static_cast<uint64_t>(entries) * 4 || offset > size || stride * rows > size - offset) return false;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(rows);
  image.pixels.assign(static_cast<size_t>(w * rows * 4), 0);
  const unsigned char* table = bytes + tableAt;
  for (uint64_t y = 0; y < rows; ++y) {
    const unsigned char* row = bytes + offset + (height < 0 ? y : rows - 1 - y) * stride;
    unsigned char* out = image.pixels.data() + y * w * 4;
    for (uint64_t x = 0; x < w; ++x, out += 4) {
      if (bits <= 8) {
        uint32_t index;
        if (bits == 8) index = row[x];
        else if (bits == 4) index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
        else index = (row[x / 8] >> (7 - (x & 7))) & 1;
        if (index >= entries) index = 0;  // a value the table lacks takes its first colour
        const unsigned char* c = entries != 0 ? table + 4 * index : nullptr;
        out[0] = c ? c[0] : 0;
        out[1] = c ? c[1] : 0;
        out[2] = c ? c[2] : 0;
        out[3] = 0xFF;
      } else if (bits == 24) {
        std::memcpy(out, row + 3 * x, 3);
        out[3] = 0xFF;
      } else {
        std::memcpy(out, row + 4 * x, 4);
      }
    }
  }
  return true;
}

}  // namespace QivPlat
