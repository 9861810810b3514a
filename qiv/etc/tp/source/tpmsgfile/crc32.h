// The CRC-32 that message files use for compressed bodies and for the hash of named properties: the
// reflected polynomial 0x04C11DB7, started at 0 and never inverted at the end (so it differs from the
// CRC of zlib and of ZIP archives, which invert both ends).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qiv/etc/tp/export.h"

namespace QivTP {

inline constexpr std::array<uint32_t, 256> MakeMessageCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

inline constexpr std::array<uint32_t, 256> kMessageCrcTable = MakeMessageCrcTable();
static_assert(kMessageCrcTable[1] == 0x77073096u, "the reflected table of 0x04C11DB7");

// The CRC of count bytes, carried on from crc.
inline uint32_t MessageCrc32(const uint8_t* data, size_t count, uint32_t crc = 0) {
  for (size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ kMessageCrcTable[(crc ^ data[i]) & 0xFFu];
  return crc;
}

}  // namespace QivTP
