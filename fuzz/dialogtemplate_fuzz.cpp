// Dialog templates: whatever the bytes, the reader stays inside them, keeps no text longer than its
// bound, and every item's creation data holds at least its size word.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzcheck.h"
#include "platform/windows/dialogtemplate.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QivPlat::ParsedDialog parsed;
  if (QivPlat::ParseDialogTemplate(data, size, parsed)) {
    FUZZ_CHECK(parsed.title.size() <= 65536 && parsed.face.size() <= 65536);
    for (const QivPlat::ParsedItem& item : parsed.items) FUZZ_CHECK(item.data.empty() || item.data.size() >= 2);
  }
  return 0;
}
