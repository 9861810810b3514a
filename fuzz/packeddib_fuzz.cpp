// Bitmap resources of modules, which may be outside data (a library loaded as data only): whatever
// the bytes, the reader reads only inside them, and a bitmap it makes has the size asked for (its own
// when 0).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/bitmapload.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes choose the asked size (0 to 63 each) and the kind of bitmap.
  if (size < 2) return 0;
  const int width = data[0] & 0x3F;
  const int height = data[1] & 0x3F;
  const bool section = (data[0] & 0x80) != 0;
  HBITMAP made = QivPlat::BitmapFromPackedDib(data + 2, size - 2, width, height, section);
  if (made == nullptr) return 0;
  BITMAP info{};
  FUZZ_CHECK(GetObjectW(made, sizeof info, &info) != 0);
  if (width != 0) FUZZ_CHECK(info.bmWidth == width);
  if (height != 0) FUZZ_CHECK(info.bmHeight == height);
  FUZZ_CHECK(info.bmWidth > 0 && info.bmHeight > 0);
  DeleteObject(made);
  return 0;
}
