// The UTF converters: well-formed text of each encoding converts to the others and back to itself,
// the size queries agree with the conversions, and ill-formed text fails in every direction. The
// repairs give well-formed text; case changes keep the length.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzzcheck.h"
#include "plat/error.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/strings/utf.h"

using namespace QivGuiBase;

namespace {

// Needs n > 0, because a count of 0 is read as failure. The size queries must succeed exactly when
// IsValidUTF8 does; the buffers are then sized from them and each pair of encodings is crossed.
// One character of four UTF-8 bytes gives n = 4, n16 = 2 (a surrogate pair) and n32 = 1.
void FromUtf8(const char* text, unsigned n) {
  const bool valid = IsValidUTF8(text, n);
  const unsigned n16 = UTF8toUTF16(text, n, nullptr, 0);
  const unsigned n32 = UTF8toUTF32(text, n, nullptr, 0);
  FUZZ_CHECK((n16 != 0) == valid && (n32 != 0) == valid);
  if (!valid) return;
  std::vector<char16_t> wide(n16);
  FUZZ_CHECK(UTF8toUTF16(text, n, wide.data(), n16) == n16);
  std::vector<char32_t> wider(n32);
  FUZZ_CHECK(UTF8toUTF32(text, n, wider.data(), n32) == n32);
  FUZZ_CHECK(UTF16toUTF8(wide.data(), n16, nullptr, 0) == n);
  std::vector<char> back(n);
  FUZZ_CHECK(UTF16toUTF8(wide.data(), n16, back.data(), n) == n);
  FUZZ_CHECK(std::memcmp(back.data(), text, n) == 0);
  FUZZ_CHECK(UTF32toUTF8(wider.data(), n32, back.data(), n) == n);
  FUZZ_CHECK(std::memcmp(back.data(), text, n) == 0);
  std::vector<char16_t> wideAgain(n16);
  FUZZ_CHECK(UTF32toUTF16(wider.data(), n32, wideAgain.data(), n16) == n16);
  FUZZ_CHECK(wideAgain == wide);
  std::vector<char32_t> widerAgain(n32);
  FUZZ_CHECK(UTF16toUTF32(wide.data(), n16, widerAgain.data(), n32) == n32);
  FUZZ_CHECK(widerAgain == wider);
  // One unit short: the last character does not fit whole.
  SetLastError(0);
  // With n16 == 1 the capacity passed is 0, the value the size queries use, so a result of 0 is
  // not demanded there and the error code goes unchecked.
  FUZZ_CHECK(UTF8toUTF16(text, n, wide.data(), n16 - 1) == 0 || n16 == 1);
  if (n16 > 1) FUZZ_CHECK(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
}

// No separate validity test exists here for UTF-16, so the two size queries check each other: a
// lone surrogate such as 0xD800 must give 0 from both.
void FromUtf16(const char16_t* units, unsigned n) {
  const unsigned n8 = UTF16toUTF8(units, n, nullptr, 0);
  const unsigned n32 = UTF16toUTF32(units, n, nullptr, 0);
  FUZZ_CHECK((n8 != 0) == (n32 != 0));
  if (n8 == 0) return;
  std::vector<char> narrow(n8);
  FUZZ_CHECK(UTF16toUTF8(units, n, narrow.data(), n8) == n8);
  FUZZ_CHECK(IsValidUTF8(narrow.data(), n8));
  std::vector<char16_t> back(n);
  FUZZ_CHECK(UTF8toUTF16(narrow.data(), n8, back.data(), n) == n);
  FUZZ_CHECK(std::memcmp(back.data(), units, n * sizeof(char16_t)) == 0);
}

// AnsiStr takes the bytes up to their first NUL, and the strcmp and strlen checks stop there too,
// so "a", NUL, "b" is tested as "a" throughout.
void Repairs(const std::string& bytes) {
  const AnsiStr text(bytes.c_str());
  const AnsiStr repaired = EnsureUTF8(text, '?');
  FUZZ_CHECK(IsValidUTF8(repaired.GetStr()));
  const AnsiStr dropped = EnsureUTF8(text, 0);
  // A replacement of 0 removes bad bytes instead of substituting them, so the text can't grow.
  FUZZ_CHECK(IsValidUTF8(dropped.GetStr()) && dropped.GetLen() <= text.GetLen());
  if (IsValidUTF8(text.GetStr())) FUZZ_CHECK(repaired == text);
  FUZZ_CHECK(IsValidUTF8(EnsurePrintableUTF8(text).GetStr()));
  std::string copy = bytes;
  std::vector<char> buffer(copy.begin(), copy.end());
  buffer.push_back(0);
  // This overload repairs the buffer in place and returns whether the text was valid beforehand.
  const bool clean = EnsureUTF8(buffer.data(), '?');
  FUZZ_CHECK(clean == IsValidUTF8(text.GetStr()));
  FUZZ_CHECK(std::strcmp(buffer.data(), repaired.GetStr()) == 0);
  std::vector<char> lower(bytes.begin(), bytes.end());
  lower.push_back(0);
  // Measured before the case calls, which share this buffer.
  const size_t length = std::strlen(lower.data());
  FUZZ_CHECK(std::strlen(UTF8CharLowerA(lower.data())) == length);
  FUZZ_CHECK(std::strlen(UTF8CharUpperA(lower.data())) == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const char* text = reinterpret_cast<const char*>(data + 1);
  const unsigned n = static_cast<unsigned>(size - 1);
  switch (mode % 3) {
    case 0:
      // Empty text is skipped because its count of 0 would look like a failed conversion.
      if (n != 0) FromUtf8(text, n);
      break;
    case 1: {
      if (n < 2) break;
      // An odd last byte is dropped: n = 5 gives 2 units. The bytes are copied because data + 1
      // may not be aligned for char16_t.
      std::vector<char16_t> units(n / 2);
      std::memcpy(units.data(), text, units.size() * sizeof(char16_t));
      FromUtf16(units.data(), static_cast<unsigned>(units.size()));
      break;
    }
    default:
      Repairs(std::string(text, n));
      break;
  }
  return 0;
}
