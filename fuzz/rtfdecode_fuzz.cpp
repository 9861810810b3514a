// Compressed RTF bodies: whatever the bytes, the decoder stays inside its input and output, and
// what it accepts has the raw size its header names, never more than the data can make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzzcheck.h"
#include "qiv/etc/tp/source/tpmsgfile/rtfstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  uint8_t* out = nullptr;
  unsigned n = 0;
  const HRESULT hr = QivTP::DecompressRtf(data, static_cast<unsigned>(size), out, n);
  if (FAILED(hr)) {
    FUZZ_CHECK(out == nullptr && n == 0);
    return 0;
  }
  FUZZ_CHECK(size > 16 && out != nullptr);
  const uint32_t compressed = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
  const uint32_t raw = data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24;
  FUZZ_CHECK(n == raw);
  FUZZ_CHECK(uint64_t{compressed} + 4 <= size);
  FUZZ_CHECK(uint64_t{raw} <= (uint64_t{compressed} - 12) * 8);
  volatile uint8_t sink = 0;
  for (unsigned i = 0; i < n; ++i) sink = sink ^ out[i];
  std::free(out);
  return 0;
}
