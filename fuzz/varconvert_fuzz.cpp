// The variant conversions that read text: dates and currency. Whatever reads as a date or an amount
// writes as text that reads back as the same value, and every answer is one of the documented ones.
#include <cstring>
#include <string>

#include "fuzz/fuzzcheck.h"
#include "plat/variant.h"

namespace {

const LCID kLocales[] = {0x0409, 0x0407, 0x040C, 0x0809, 0x0411};

VARIANT Text(const std::u16string& text) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
  return v;
}

bool Documented(HRESULT hr) { return hr == S_OK || hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW; }

// Converts to the type, then the result to text and back: the value must come back as it was.
void RoundTrip(const std::u16string& text, LCID locale, USHORT flags, VARTYPE type) {
  VARIANT source = Text(text);
  VARIANT value;
  VariantInit(&value);
  const HRESULT hr = VariantChangeTypeEx(&value, &source, locale, flags, type);
  FUZZ_CHECK(Documented(hr));
  VariantClear(&source);
  if (hr != S_OK) {
    FUZZ_CHECK(value.vt == VT_EMPTY);
    return;
  }
  FUZZ_CHECK(value.vt == type);
  VARIANT written;
  VariantInit(&written);
  FUZZ_CHECK(VariantChangeTypeEx(&written, &value, locale, flags, VT_BSTR) == S_OK);
  VARIANT again;
  VariantInit(&again);
  FUZZ_CHECK(VariantChangeTypeEx(&again, &written, locale, flags, type) == S_OK);
  if (type == VT_CY) FUZZ_CHECK(again.cyVal.int64 == value.cyVal.int64);
  if (type == VT_DATE) FUZZ_CHECK(std::memcmp(&again.date, &value.date, sizeof(DATE)) == 0);
  VariantClear(&written);
  // Any other reading of the value is documented too.
  for (VARTYPE other : {VT_I4, VT_R8, VT_BOOL, VT_DATE, VT_CY}) {
    VARIANT converted;
    VariantInit(&converted);
    FUZZ_CHECK(Documented(VariantChangeTypeEx(&converted, &value, locale, flags, other)));
    VariantClear(&converted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  fuzz::Bytes bytes(data, size);
  const LCID locale = kLocales[bytes.Byte() % (sizeof kLocales / sizeof kLocales[0])];
  const USHORT flags = bytes.Flag() ? VARIANT_NOUSEROVERRIDE : 0;
  // Each byte one unit: the grammar is ASCII, and the bytes above it stand for other letters.
  std::u16string text;
  for (size_t i = bytes.Left(); i > 0; --i) text += static_cast<char16_t>(bytes.Byte());
  RoundTrip(text, locale, flags, VT_DATE);
  RoundTrip(text, locale, flags, VT_CY);
  return 0;
}
