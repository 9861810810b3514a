// The resource section and message tables of a module file: whatever the bytes, the readers look only
// inside them, and what they report lies inside them.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/kernel/ressection.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first four bytes choose what is looked for: type, identifier and message id.
  if (size < 4) return 0;
  const uint32_t type = data[0], id = data[1], message = data[2] | data[3] << 8u;
  const uint8_t* bytes = data + 4;
  size = size - 4;
  size_t offset = 0, length = 0;
  // The bytes as a whole file, and as a section by themselves.
  if (QivPlat::FindResourceSection(bytes, size, offset, length)) FUZZ_CHECK(offset <= size && length <= size - offset);
  else {
    offset = 0;
    length = size;
  }
  const uint8_t* section = bytes + offset;
  size_t at = 0;
  uint32_t found = 0;
  bool damaged = false;
  if (QivPlat::FindSectionResource(section, length, type, id, at, found, damaged)) {
    FUZZ_CHECK(!damaged && at <= length && found <= length - at);
    size_t text = 0, textLength = 0;
    bool unicode = false;
    if (QivPlat::FindMessageEntry(section + at, found, message, text, textLength, unicode, damaged))
      FUZZ_CHECK(text <= found && textLength <= found - text);
  }
  // The bytes as a message table by themselves.
  size_t text = 0, textLength = 0;
  bool unicode = false;
  if (QivPlat::FindMessageEntry(bytes, size, message, text, textLength, unicode, damaged))
    FUZZ_CHECK(text <= size && textLength <= size - text);
  return 0;
}
