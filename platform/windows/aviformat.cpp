#include "windows/aviformat.h"

#include <cstring>

namespace QivPlat {
namespace {

uint32_t Word(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool Is(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

constexpr size_t kMainHeaderSize = 40;  // as far as the frame height

}  // namespace

bool ReadAviHead(const unsigned char* data, size_t size, AviFacts& facts) {
  if (data == nullptr || size < 12 || !Is(data, "RIFF") || !Is(data + 8, "AVI ")) return false;
  // The form may claim more than there is (a file read only in part): the bytes bound it.
  size_t end = static_cast<size_t>(Word(data + 4)) + 8;
  if (end > size || end < 12) end = size;
  size_t at = 12;
  size_t listEnd = end;
  while (at + 8 <= listEnd) {
    const unsigned char* chunk = data + at;
    const size_t length = Word(chunk + 4);
    if (length > listEnd - at - 8) return false;
    if (Is(chunk, "LIST")) {
      if (length >= 4 && Is(chunk + 8, "hdrl")) {
        // The header list: walk its chunks instead.
        listEnd = at + 8 + length;
        at += 12;
        continue;
      }
    } else if (Is(chunk, "avih")) {
      if (length < kMainHeaderSize) return false;
      const unsigned char* header = chunk + 8;
      facts.microsecondsPerFrame = Word(header);
      facts.frames = Word(header + 16);
      facts.width = Word(header + 32);
      facts.height = Word(header + 36);
      return facts.frames > 0;
    }
    at += 8 + length + (length & 1);
  }
  return false;
}

}  // namespace QivPlat
