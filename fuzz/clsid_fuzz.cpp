// CLSIDFromString on any UTF-16 text: it accepts exactly the braced form, and what it accepts reads
// back as the same text in upper case; whatever it refuses leaves the null GUID.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "plat/com.h"
#include "plat/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  if (size >= 2) std::memcpy(text.data(), data, size / 2 * 2);
  GUID guid;
  std::memset(&guid, 0x5A, sizeof guid);
  const HRESULT result = CLSIDFromString(text.data(), &guid);
  if (result != S_OK) {
    if (result != CO_E_CLASSSTRING || !(guid == GUID{})) std::abort();
    return 0;
  }
  char again[40];
  std::snprintf(again, sizeof again, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), static_cast<unsigned>(guid.Data2),
                static_cast<unsigned>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  for (size_t i = 0; i < 38; ++i) {
    char16_t c = text[i];
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != static_cast<unsigned char>(again[i])) std::abort();
  }
  if (text[38] != u'\0') std::abort();
  return 0;
}
