// Property-set streams: whatever the bytes, the reader stays inside them and ends; every value it
// takes decodes, and a set it takes is written back and reads again with the same names and values.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "platform/com/propertyset.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace QivPlatInternal;
  for (size_t interpret : {size_t{0}, size_t{1}}) {
    PropertySetImage image;
    if (ParsePropertySet(data, size, interpret, image) != S_OK) continue;
    if (interpret >= image.sections.size()) continue;
    const PropertySection& section = image.sections[interpret];
    FUZZ_CHECK(section.parsed);
    for (const auto& [id, stored] : section.values) {
      PROPVARIANT value;
      FUZZ_CHECK(DecodeValue(stored, section.codePage, value) == S_OK);
      std::vector<unsigned char> encoded;
      if (InterpretedType(value.vt)) {
        // Text may not survive a change of code page; anything else is written as it was read.
        const HRESULT written = EncodeValue(value, section.codePage, encoded);
        const VARTYPE element = value.vt & ~VT_VECTOR;
        const bool text = element == VT_LPSTR || element == VT_BSTR || element == VT_VARIANT;
        FUZZ_CHECK(written == S_OK || text);
      }
      ClearValue(value);
    }
    std::vector<unsigned char> copy;
    if (!WritePropertySet(image, copy)) continue;
    PropertySetImage again;
    FUZZ_CHECK(ParsePropertySet(copy.data(), copy.size(), interpret, again) == S_OK);
    FUZZ_CHECK(again.sections.size() == image.sections.size());
    const PropertySection& reread = again.sections[interpret];
    FUZZ_CHECK(reread.codePage == section.codePage);
    FUZZ_CHECK(reread.names.size() == section.names.size());
    FUZZ_CHECK(reread.values.size() == section.values.size());
    for (const auto& [id, stored] : section.values) {
      const auto found = reread.values.find(id);
      FUZZ_CHECK(found != reread.values.end());
      // Values keep their bytes, up to the padding that ends them.
      FUZZ_CHECK(found->second.size() >= stored.size() &&
                 std::equal(stored.begin(), stored.end(), found->second.begin()));
    }
  }
  return 0;
}
