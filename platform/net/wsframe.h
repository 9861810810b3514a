// The head of a web socket frame as a server sends it (RFC 6455 5.2), read from received bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QivPlatNet {

struct FrameHead {
  int opcode = 0;
  bool fin = false;
  uint64_t length = 0;     // the payload's
  size_t headLength = 0;   // bytes of the head itself
};

enum class FrameRead { Complete, NeedMore, Refused };

// Refused: what no server may send a client (a masked frame, reserved bits or opcodes, a control
// frame that is fragmented or longer than 125 bytes, a length with its top bit set). Nothing is
// read past size.
inline FrameRead ReadFrameHead(const unsigned char* data, size_t size, FrameHead& head) {
  head = FrameHead{};
  if (size < 2) return FrameRead::NeedMore;
  head.fin = (data[0] & 0x80) != 0;
  head.opcode = data[0] & 0x0F;
  const bool masked = (data[1] & 0x80) != 0;
  uint64_t length = data[1] & 0x7F;
  size_t headLength = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + (masked ? 4 : 0);
  if (masked || (data[0] & 0x70) != 0 || (head.opcode > 2 && head.opcode < 8) || head.opcode > 10) return FrameRead::Refused;
  if (size < headLength) return FrameRead::NeedMore;
  if (length == 126) {
    length = static_cast<uint64_t>(data[2]) << 8 | data[3];
  } else if (length == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = length << 8 | data[2 + i];
    if ((length >> 63) != 0) return FrameRead::Refused;
  }
  if (head.opcode >= 8 && (length > 125 || !head.fin)) return FrameRead::Refused;
  head.length = length;
  head.headLength = headLength;
  return FrameRead::Complete;
}

}  // namespace QivPlatNet
