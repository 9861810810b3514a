// The version-resource reader of program files: whatever the bytes, the resource it finds lies inside
// them, and a fixed part it finds in that resource lies inside the resource and carries its signature;
// the PE headers whose machine tells a program's bitness lie inside them too.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/files/peversion.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0, length = 0;
  if (QivPlat::FindPeVersionResource(data, size, offset, length)) {
    FUZZ_CHECK(offset <= size && length <= size - offset && length > 0);
    size_t fixed = 0;
    if (QivPlat::FindFixedFileInfo(data + offset, length, fixed)) {
      FUZZ_CHECK(fixed + 52 <= length);
      const uint8_t* p = data + offset + fixed;
      FUZZ_CHECK((p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) == 0xFEEF04BDu);
    }
  }
  size_t pe = 0;
  if (QivPlat::FindPeHeader(data, size, pe)) {
    FUZZ_CHECK(pe <= size && size - pe >= 24);
    (void)QivPlat::PeMachine(data, pe);
  }
  // The block reader on its own, on any bytes.
  size_t fixed = 0;
  if (QivPlat::FindFixedFileInfo(data, size, fixed)) FUZZ_CHECK(fixed + 52 <= size);
  return 0;
}
