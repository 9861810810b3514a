// The head of AVI files as the animation control reads it: the RIFF "AVI " form and the main header
// ("avih" in the "hdrl" list) with the frame count, the time per frame and the frame size.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QivPlat {

// What of a file's head is read at most; the main header comes first in every AVI file.
constexpr size_t kAviHeadLimit = 64u << 10;

struct AviFacts {
  uint32_t microsecondsPerFrame = 0;
  uint32_t frames = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Whether the bytes begin an AVI file with a main header of at least one frame; reads only inside
// them.
bool ReadAviHead(const unsigned char* data, size_t size, AviFacts& facts);

}  // namespace QivPlat
