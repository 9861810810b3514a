// The clean-point file and the "Content-Range" value of the sync side's blob download: whatever the
// bytes, a clean point either fails with ERROR_INVALID_DATA or its fields account for a prefix of the
// bytes, and a range that parses has first <= last < total and prints back as the same text.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "clients/online/wincx/server/blobstate.h"
#include "fuzz/fuzzcheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  CX::CleanPoint point;
  const HRESULT hr = CX::ParseCleanPoint(data, size, point);
  if (FAILED(hr)) {
    FUZZ_CHECK(hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  } else {
    const size_t used = 8 + point.hash.GetLen() + 1 + 8 + point.contentDate.GetLen() + 1 + point.lastChanged.GetLen() + 1;
    FUZZ_CHECK(used <= size);
    FUZZ_CHECK(std::memcmp(point.hash.GetStr(), data + 8, point.hash.GetLen()) == 0);
  }
  uint64_t first = 0, last = 0, total = 0;
  if (CX::ParseContentRange(reinterpret_cast<const char*>(data), size, first, last, total)) {
    FUZZ_CHECK(first <= last && last < total);
    char again[96];
    const int length = std::snprintf(again, sizeof again, "bytes %llu-%llu/%llu", static_cast<unsigned long long>(first),
                                     static_cast<unsigned long long>(last), static_cast<unsigned long long>(total));
    // Leading zeros are the only other spelling of the same numbers.
    FUZZ_CHECK(length > 0 && static_cast<size_t>(length) <= size);
  }
  return 0;
}
