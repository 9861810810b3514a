/*
 * Checks the header's fields, then walks the records by their own sizes until an end record, and
 * hands back the offset just past it.
 */
#include "windows/emfformat.h"

namespace QivPlat {

bool CheckEnhMetafile(const unsigned char* bytes, size_t size, size_t& length) {
  if (bytes == nullptr || size < kEmfHeaderSize || size > kEmfLimit) return false;
  const uint32_t headerSize = ReadWord(bytes + 4);
  const uint32_t total = ReadWord(bytes + 48);
  if (ReadWord(bytes) != kEmrHeader || ReadWord(bytes + 40) != kEmfSignature || headerSize < kEmfHeaderSize ||
      headerSize % 4 != 0 || total > size || headerSize > total) {
    return false;
  }
  const uint32_t descriptionLength = ReadWord(bytes + 60), descriptionOffset = ReadWord(bytes + 64);
  // The length counts two-byte characters. Halving the room instead of doubling the length avoids
  // overflow: a header of 128 with offset 108 has room for 10.
  if (descriptionLength != 0 &&
      (descriptionOffset < kEmfHeaderSize || descriptionOffset > headerSize ||
       descriptionLength > (headerSize - descriptionOffset) / 2)) {
    return false;
  }
  for (size_t at = headerSize; at < total;) {
    if (total - at < 8) return false;
    const uint32_t type = ReadWord(bytes + at), recordSize = ReadWord(bytes + at + 4);
    // A size of at least 8 moves the position forward on each turn, so the walk must end.
    if (recordSize < 8 || recordSize % 4 != 0 || recordSize > total - at) return false;
    at += recordSize;
    if (type == kEmrEof) {
      length = at;
      return true;
    }
  }
  return false;
}

}  // namespace QivPlat
