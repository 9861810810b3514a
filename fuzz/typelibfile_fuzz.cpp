// Type library files: whatever the bytes, the reader stays inside them, and what it accepts is an
// MSFT header whose segment directory lies inside the input, with the library's name, help string and
// help file inside their tables.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "platform/com/typelibfile.cpp"

namespace {
uint32_t At32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the input's end lands outside the allocation.
  uint8_t* copy = new uint8_t[size == 0 ? 1 : size];
  if (size != 0) memcpy(copy, data, size);
  QivPlatInternal::TypeLibFacts facts;
  const HRESULT result = QivPlatInternal::ReadTypeLibBytes(copy, size, facts);
  FUZZ_CHECK(result == S_OK || result == TYPE_E_CANTLOADLIBRARY || result == TYPE_E_UNSUPFORMAT ||
             result == TYPE_E_INVDATAREAD);
  if (result == S_OK) {
    FUZZ_CHECK(size >= 0x54 && memcmp(copy, "MSFT", 4) == 0);
    const uint64_t types = At32(copy + 0x20);
    const uint64_t directory = 0x54 + ((At32(copy + 0x14) & 0x100u) != 0 ? 4 : 0) + 4 * types;
    FUZZ_CHECK(directory + 15 * 16 <= size);
    FUZZ_CHECK(facts.typeInfoCount == types);
    FUZZ_CHECK(facts.syskind <= SYS_WIN64);
    FUZZ_CHECK(facts.name.size() <= 255);
    FUZZ_CHECK(facts.docString.size() <= 0xFFFF && facts.helpFile.size() <= 0xFFFF);
    FUZZ_CHECK(facts.major == (At32(copy + 0x18) & 0xFFFFu) && facts.minor == At32(copy + 0x18) >> 16);
  } else {
    FUZZ_CHECK(facts.name.empty() && facts.docString.empty() && facts.helpFile.empty());
  }
  delete[] copy;
  return 0;
}
