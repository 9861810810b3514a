// The check of enhanced-metafile bytes: whatever the bytes, it reads only inside them, and a metafile
// it accepts has a length inside them that ends with a whole end record.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/emfformat.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t length = 0;
  if (QivPlat::CheckEnhMetafile(data, size, length)) {
    FUZZ_CHECK(length >= QivPlat::kEmfHeaderSize && length <= size);
    // The records the check walked: each whole, the last an end record.
    size_t at = QivPlat::ReadWord(data + 4);
    uint32_t type = 0;
    while (at < length) {
      FUZZ_CHECK(length - at >= 8);
      type = QivPlat::ReadWord(data + at);
      const uint32_t recordSize = QivPlat::ReadWord(data + at + 4);
      FUZZ_CHECK(recordSize >= 8 && recordSize <= length - at);
      at += recordSize;
    }
    FUZZ_CHECK(at == length && type == QivPlat::kEmrEof);
  }
  return 0;
}
