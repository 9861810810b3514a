// The frames that other processes send to a process's desktop socket: whatever the bytes, a frame is
// taken only when its header is whole and its announced data is exactly what arrived, never more
// than a frame may carry; the request check never reads past the header.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/wire_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QivPlat::Frame frame{};
  if (!QivPlat::ParseFrame(data, size, frame)) return 0;
  FUZZ_CHECK(frame.magic == QivPlat::kFrameMagic);
  FUZZ_CHECK(frame.dataLength <= QivPlat::kMaxFrameData);
  FUZZ_CHECK(size == sizeof(QivPlat::Frame) + frame.dataLength);
  if (QivPlat::RequestIsWellFormed(frame) && frame.kind == QivPlat::kFrameGetProp)
    FUZZ_CHECK(frame.dataLength % 2 == 0 && frame.dataLength <= 512);
  return 0;
}
