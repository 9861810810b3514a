// The property keys of an item modification dictionary on any text: a key that names a property
// has at most three parts, each of at most 32 bits, and one that does not parse says why; a letter
// that names no property gives nothing at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qiv/etc/tp/source/tpoutlook/propmodify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const QivTP::OutlookPropertyKey key = QivTP::OUTL_ParsePropertyKey(text.c_str());
  const char first = text.empty() ? '\0' : text[0];
  if (first != 'L' && first != 'M' && first != 'N') {
    if (key.letter != 0 || key.error != nullptr || key.parts[0] != 0) std::abort();
    return 0;
  }
  if (key.letter != first) std::abort();
  if (key.error != nullptr && std::strcmp(key.error, "Too many key parts") != 0 &&
      std::strcmp(key.error, "Invalid key part") != 0)
    std::abort();
  if (first == 'M' && key.error == nullptr && (key.parts[1] != 0 || key.parts[2] != 0)) std::abort();
  return 0;
}
