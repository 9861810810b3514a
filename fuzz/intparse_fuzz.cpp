// The integer readers: whatever reads is a value of the type, and that value written as decimal text
// (and, when not negative, as hexadecimal text) reads back as itself; the end pointer and the form
// without one agree.
#include <cinttypes>
#include <cstring>
#include <limits>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/intparse.h"

using namespace QivGuiBase;

namespace {

template <typename T, typename Reader>
void Check(Reader read, const char* text, bool allowSign, unsigned maxDigits, unsigned decimalDigits) {
  T value{};
  const char* end = nullptr;
  const int withEnd = read(text, &end, &value, allowSign, maxDigits);
  FUZZ_CHECK(withEnd == 0 || withEnd == -1 || withEnd == -2);
  if (withEnd != 0) {
    FUZZ_CHECK(end == text);
    FUZZ_CHECK(value == 0 || withEnd == -2);
  } else {
    FUZZ_CHECK(end >= text && end <= text + std::strlen(text));
  }
  T whole{};
  const int without = read(text, nullptr, &whole, allowSign, maxDigits);
  if (without == 0) {
    // Without an end only white space may follow: with one, the same number stops there.
    FUZZ_CHECK(withEnd == 0 && whole == value && *SkipSpaces(end) == 0);
  }
  if (withEnd != 0) return;

  // The value written again reads back as itself.
  char buffer[32];
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  buffer[0] = '-';
  UHyper2Str(buffer + 1, magnitude);
  const char* decimal = negative ? buffer : buffer + 1;
  T back{};
  if (std::strlen(buffer + 1) <= decimalDigits) {
    FUZZ_CHECK(read(decimal, nullptr, &back, true, decimalDigits) == 0);
    FUZZ_CHECK(back == value);
  }
  char hex[40];
  std::snprintf(hex, sizeof hex, "%s0x%" PRIX64, negative ? "-" : "", magnitude);
  back = 0;
  if (!negative || std::numeric_limits<T>::is_signed) {
    FUZZ_CHECK(read(hex, nullptr, &back, true, 16) == 0);
    FUZZ_CHECK(back == value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  const bool allowSign = (mode & 8) != 0;
  const unsigned maxDigits = bytes.Byte() % 24;
  const std::string text = bytes.Rest();
  const char* t = text.c_str();
  switch (mode % 7) {
    case 0: Check<short>(Str2Short, t, allowSign, maxDigits, 5); break;
    case 1: Check<int>(Str2Int, t, allowSign, maxDigits, 10); break;
    case 2: Check<int64_t>(Str2Hyper, t, allowSign, maxDigits, 20); break;
    case 3: Check<unsigned short>(Str2UShort, t, allowSign, maxDigits, 5); break;
    case 4: Check<unsigned>(Str2UInt, t, allowSign, maxDigits, 10); break;
    case 5: Check<uint64_t>(Str2UHyper, t, allowSign, maxDigits, 20); break;
    default: {
      unsigned long wide = 0;
      const int result = Str2ULong(t, nullptr, &wide, allowSign, maxDigits);
      // The wide form keeps the 32-bit range.
      if (result == 0) FUZZ_CHECK(wide <= 0xFFFFFFFFul);
      unsigned narrow = 0;
      FUZZ_CHECK(Str2UInt(t, nullptr, &narrow, allowSign, maxDigits) == result);
      FUZZ_CHECK(narrow == wide);
      break;
    }
  }
  return 0;
}
