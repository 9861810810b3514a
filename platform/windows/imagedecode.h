// Image files decoded into 32-bit BGRA pixels, rows from top to bottom: the decoders behind the
// imaging component. Each checks the image's size against kImageLimit before it allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QivPlat {

constexpr uint64_t kImageLimit = 256ull << 20;  // bytes of decoded pixels

struct DecodedImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<unsigned char> pixels;  // width * 4 bytes a row
};

// An uncompressed BMP file (the 14-byte file header, an information header of 40 bytes or more, a
// colour table of biClrUsed or 2 to the power of the bit count entries for 8 bits and fewer, the
// rows); every part is checked against size. 32-bit rows keep their fourth byte as alpha.
bool DecodeBmp(const unsigned char* bytes, size_t size, DecodedImage& image);
bool DecodePng(const unsigned char* bytes, size_t size, DecodedImage& image);
bool DecodeJpeg(const unsigned char* bytes, size_t size, DecodedImage& image);

}  // namespace QivPlat
