// The imaging component's BMP reader: whatever the bytes, it reads only inside them, and an image it
// decodes has exactly its width times height pixels of four bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/bmpdecode.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QivPlat::DecodedImage image;
  if (QivPlat::DecodeBmp(data, size, image))
    FUZZ_CHECK(image.width > 0 && image.height > 0 &&
               image.pixels.size() == static_cast<size_t>(image.width) * image.height * 4);
  return 0;
}
