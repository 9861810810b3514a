// Copying a piece of text that is mostly a few bytes, for the appends of the string builders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace QivGuiBase {
namespace Internal {

// Up to 16 bytes go as two overlapping words (or three single bytes) rather than through a call of
// the C library; longer pieces through memcpy.
inline void CopySmall(char* to, const char* from, size_t count) {
  if (count <= 16) {
    if (count >= 8) {
      uint64_t head, tail;
      memcpy(&head, from, 8);
      memcpy(&tail, from + count - 8, 8);
      memcpy(to, &head, 8);
      memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
      uint32_t head, tail;
      memcpy(&head, from, 4);
      memcpy(&tail, from + count - 4, 4);
      memcpy(to, &head, 4);
      memcpy(to + count - 4, &tail, 4);
    } else if (count != 0) {
      to[0] = from[0];
      to[count / 2] = from[count / 2];
      to[count - 1] = from[count - 1];
    }
    return;
  }
  memcpy(to, from, count);
}

}  // namespace Internal
}  // namespace QivGuiBase
