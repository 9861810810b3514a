// Floating-point readers, the digits of doubles and cutting to decimals.
//
// Everything here works on decimal digit texts and leaves the binary conversion to the standard
// library's correctly rounded conversions (from_chars, to_chars), which are also free of the C
// locale. Scaling an accumulated integer by powers of ten in binary would put the rounding error
// of every multiplication into the result: "0.3" would not read as the double written 0.3.
#include "qiv/gui/base/values/floatparse.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "plat/error.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/numread_internal.h"

namespace QivGuiBase {
namespace {

using Internal::IsDigit;
using Internal::LocaleChar;
using Internal::SameChar;
using Internal::TakeChar;

constexpr unsigned kMaxBound = 15;

// The separators are read anew on every call, like the signs.
// Adds one unit in the last of count digits; true when the carry runs out of the first digit, which
// leaves them all "0".
bool RoundUpDigits(char* digits, unsigned count) {
  for (unsigned i = count; i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

template <typename T>
int ReadReal(const char* text, const char** end, T* value, bool allowSign, unsigned maxDigits, unsigned maxDecimals) {
  if (value != nullptr) *value = 0;
  const char* at = text;
  bool negative = false;
  if (const int start = Internal::ReadNumberStart(text, end, allowSign, true, at, negative); start != 0) return start;
  if (maxDigits > kMaxBound) maxDigits = kMaxBound;
  if (maxDecimals > kMaxBound) maxDecimals = kMaxBound;
  const Internal::Separators separators = Internal::ReadSeparators();
  const LocaleChar& thousand = separators.thousand;

  // number: a carry digit, the integer digits, the kept fraction digits; the decimal point is
  // inserted only for the conversion.
  char number[1 + 2 * kMaxBound];
  number[0] = '0';
  unsigned length = 1;
  if (IsDigit(*at)) {
    unsigned counted = 0;
    for (;;) {
      if (IsDigit(*at)) {
        if (++counted > maxDigits) break;
        number[length++] = *at++;
        continue;
      }
      const LocaleChar here = TakeChar(at);
      if (!SameChar(here, thousand)) break;
      at += here.consumed;
    }
  }
  const unsigned integerEnd = length;
  if (const unsigned separator = Internal::FractionSeparator(at, separators); separator != 0) {
    at += separator;
    // Every fraction digit is consumed; the one after the kept ones decides the rounding, half away
    // from zero, on the digits as written.
    unsigned seen = 0;
    bool roundUp = false;
    for (; IsDigit(*at); ++at, ++seen) {
      if (seen < maxDecimals) {
        number[length++] = *at;
      } else if (seen == maxDecimals) {
        roundUp = *at >= '5';
      }
    }
    if (roundUp) RoundUpDigits(number, length);
  }

  char decimalText[sizeof(number) + 1];
  memcpy(decimalText, number, integerEnd);
  unsigned textLength = integerEnd;
  if (length > integerEnd) {
    decimalText[textLength++] = '.';
    memcpy(decimalText + textLength, number + integerEnd, length - integerEnd);
    textLength += length - integerEnd;
  }
  T magnitude = 0;
  // At most 31 digits below 10^16: the conversion cannot fail.
  std::from_chars(decimalText, decimalText + textLength, magnitude, std::chars_format::fixed);

  if (value != nullptr) *value = magnitude;
  if (end != nullptr) {
    *end = at;
  } else if (*SkipSpaces(at) != '\0') {
    return -2;
  }
  if (negative && value != nullptr) *value = -magnitude;
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// Digits of doubles

// Enough significant digits for the exact decimal expansion of every double (767 at most) and the
// text around them.
constexpr int kExactPrecision = 780;
constexpr unsigned kExpansionSize = kExactPrecision + 16;
// The runtime's buffer: digits and their terminating zero.
constexpr unsigned kDigitBuffer = 349;
// A first, cheap expansion; most requests are answered from it.
constexpr int kQuickPrecision = 40;

// The leading significant digits of a finite magnitude above zero, cut (not rounded), and the
// position of its decimal point counted from the first digit.
struct Expansion {
  char text[kExpansionSize];
  const char* digits;  // significant digits, without the point
  unsigned count;
  int point;
  bool exact;  // count holds the whole expansion, not just a prefix
};

// Writes the expansion with precision + 1 significant digits rounded to nearest, as to_chars gives
// them, and strips the point and the exponent.
void Expand(double magnitude, int precision, Expansion& e) {
  char* const first = e.text + 1;
  const std::to_chars_result written =
      std::to_chars(first, e.text + kExpansionSize, magnitude, std::chars_format::scientific, precision);
  const char* exponent = static_cast<const char*>(memchr(first, 'e', static_cast<size_t>(written.ptr - first)));
  int power = 0;
  std::from_chars(exponent[1] == '+' ? exponent + 2 : exponent + 1, written.ptr, power);
  // "d.ddd" becomes "dddd" by moving the leading digit next to the others.
  e.text[2] = e.text[1];
  e.digits = e.text + 2;
  e.count = static_cast<unsigned>(exponent - e.digits);
  e.point = power + 1;
  // The expansion of M * 2^k (M odd) ends at the place of 2^k when k < 0 (M * 5^-k / 10^-k), else
  // at the units: when that lies within the digits written, they are the whole expansion.
  int power2 = 0;
  uint64_t mantissa = static_cast<uint64_t>(std::ldexp(std::frexp(magnitude, &power2), 53));
  power2 -= 53;
  while ((mantissa & 1) == 0) {
    mantissa >>= 1;
    ++power2;
  }
  const long long length = power2 < 0 ? static_cast<long long>(e.point) - power2 : e.point;
  e.exact = precision == kExactPrecision || length <= static_cast<long long>(e.count);
}

// Whether the first wanted + 1 digits of a rounded expansion are those of the value cut after them:
// a rounding carry that reached them would have turned every digit after them into "0".
bool PrefixIsCut(const Expansion& e, long long wanted) {
  if (e.exact) return true;
  if (wanted + 1 >= static_cast<long long>(e.count)) return false;
  for (unsigned i = static_cast<unsigned>(wanted + 1); i < e.count; ++i)
    if (e.digits[i] != '0') return true;
  return false;
}

bool Fail(int error) {
  SetLastError(static_cast<DWORD>(error));
  return false;
}

// The digits of value rounded half away from zero, for ecvt (a count of significant digits) or fcvt
// (a count of decimals).
bool Digits(double value, long long count, bool significant, AnsiStr& text, int& decimalPoint, int& sign) {
  if (!std::isfinite(value)) return Fail(EDOM);
  if (significant && count < 0) return Fail(EINVAL);
  char out[kDigitBuffer];
  unsigned length = 0;
  int point = 0;
  const double magnitude = std::fabs(value);
  if (magnitude == 0) {
    const long long zeros = count < 0 ? 0 : count;
    if (zeros >= static_cast<long long>(kDigitBuffer)) return Fail(ERANGE);
    length = static_cast<unsigned>(zeros);
    memset(out, '0', length);
  } else {
    Expansion e;
    Expand(magnitude, kQuickPrecision, e);
    // The point is sure only when no carry reached the first digit.
    if (!PrefixIsCut(e, 0)) Expand(magnitude, kExactPrecision, e);
    const long long wanted = significant ? count : e.point + count;
    if (wanted >= static_cast<long long>(kDigitBuffer)) return Fail(ERANGE);
    if (!PrefixIsCut(e, wanted < 0 ? 0 : wanted)) Expand(magnitude, kExactPrecision, e);
    point = e.point;
    if (wanted > 0) {
      length = static_cast<unsigned>(wanted);
      const unsigned have = length < e.count ? length : e.count;
      memcpy(out, e.digits, have);
      memset(out + have, '0', length - have);
    }
    // Nothing is kept below no digit at all, except that fcvt rounds the first digit into a unit.
    const bool rounds = wanted > 0 || (wanted == 0 && !significant);
    const char next = wanted >= 0 && static_cast<unsigned long long>(wanted) < e.count ? e.digits[wanted] : '0';
    if (rounds && next >= '5' && RoundUpDigits(out, length)) {
      // 9.96 to two digits is 10: the point moves, and fcvt keeps its decimals after it.
      ++point;
      if (length == 0 || !significant) {
        if (length + 1 >= kDigitBuffer) return Fail(ERANGE);
        ++length;
      }
      out[0] = '1';
      for (unsigned i = 1; i < length; ++i) out[i] = '0';
    }
  }
  out[length] = '\0';
  text = out;
  decimalPoint = point;
  sign = std::signbit(value) ? 1 : 0;
  return true;
}

}  // namespace

int Str2Double(const char* text, const char** end, double* value, bool allowSign, unsigned maxDigits,
               unsigned maxDecimals) {
  return ReadReal(text, end, value, allowSign, maxDigits, maxDecimals);
}

int Str2Float(const char* text, const char** end, float* value, bool allowSign, unsigned maxDigits,
              unsigned maxDecimals) {
  return ReadReal(text, end, value, allowSign, maxDigits, maxDecimals);
}

bool qivecvt(double value, int digits, AnsiStr& text, int& decimalPoint, int& sign) {
  return Digits(value, digits, true, text, decimalPoint, sign);
}

bool qivfcvt(double value, int decimals, AnsiStr& text, int& decimalPoint, int& sign) {
  return Digits(value, decimals, false, text, decimalPoint, sign);
}

double TruncDouble(double value, int decimals) {
  if (!std::isfinite(value) || value == 0) return value;
  // The shortest decimal that reads back as the value: at most 17 digits and the exponent.
  char shortest[32];
  const std::to_chars_result written =
      std::to_chars(shortest, shortest + sizeof(shortest), std::fabs(value), std::chars_format::scientific);
  const char* exponent = static_cast<const char*>(memchr(shortest, 'e', static_cast<size_t>(written.ptr - shortest)));
  int power = 0;
  std::from_chars(exponent[1] == '+' ? exponent + 2 : exponent + 1, written.ptr, power);
  // The digits without the point.
  char digits[20];
  unsigned count = 0;
  for (const char* p = shortest; p < exponent; ++p)
    if (*p != '.') digits[count++] = *p;
  const long long keep = static_cast<long long>(power) + 1 + decimals;
  if (keep >= static_cast<long long>(count)) return value;
  if (keep <= 0) return std::copysign(0.0, value);
  // digits[0 .. keep) times ten to the power of the last kept digit.
  char cut[48];
  memcpy(cut, digits, static_cast<size_t>(keep));
  unsigned length = static_cast<unsigned>(keep);
  cut[length++] = 'e';
  const std::to_chars_result tail =
      std::to_chars(cut + length, cut + sizeof(cut), static_cast<long long>(power) + 1 - keep);
  double result = 0;
  std::from_chars(cut, tail.ptr, result, std::chars_format::scientific);
  return std::copysign(result, value);
}

}  // namespace QivGuiBase
