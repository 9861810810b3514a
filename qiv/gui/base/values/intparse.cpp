// Integer readers and writers.
#include "qiv/gui/base/values/intparse.h"

#include <cstring>

#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/values/numread_internal.h"

namespace QivGuiBase {
namespace {

// Turns 8-bit text into integers of 16, 32 and 64 bits, and unsigned integers into decimal text. A
// public reader hands its type's limits to ReadSigned or ReadUnsigned, which zeroes the caller's
// value and calls Read. Read gets past white space and sign with ReadNumberStart, gathers a 64-bit
// magnitude and checks what follows it. The value is stored only after Read returns 0, and only
// then does *end move off the start of the text. The writers share WriteDecimal, and no state is
// kept here between calls.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
using Internal::IsDigit;
using Internal::SameChar;
using Internal::TakeChar;
using SignChar = Internal::LocaleChar;

// Gives -1 for the terminating zero as for any other non-digit, which ends the loop in Read before
// it can leave the text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The signs are read anew on every call, so a thread that changes its locale reads with its new
// signs at once.
enum class SignKind { Positive, Negative };
SignChar GetLocaleSign(SignKind kind) {
  const AnsiStr sign = kind == SignKind::Positive ? GetLocaleText(LOCALE_SPOSITIVESIGN, "", false)
                                                  : GetLocaleText(LOCALE_SNEGATIVESIGN, "-", false);
  return TakeChar(sign.GetStr());
}

// A type's range, split so that overflow is seen before the multiplication: the largest value is
// decimal * 10 + lastPositive, and the least has the magnitude decimal * 10 + lastNegative. For 16
// bits, 3276 with 7 and 8 gives 32767 and -32768.
struct Limits {
  bool isSigned;
  uint64_t decimal;       // the largest magnitude that may still take a decimal digit
  unsigned lastPositive;  // the largest digit on top of it, positive and negative numbers
  unsigned lastNegative;
  uint64_t hex;  // the largest magnitude that may still take a hexadecimal digit
};

constexpr Limits kShort{true, 3276, 7, 8, 0x7FF};
constexpr Limits kInt{true, 214748364, 7, 8, 0x7FFFFFF};
constexpr Limits kHyper{true, 922337203685477580ull, 7, 8, 0x7FFFFFFFFFFFFFFull};
// The unsigned types take no minus sign, so lastNegative just repeats lastPositive: 6553 * 10 + 5
// = 65535.
constexpr Limits kUShort{false, 6553, 5, 5, 0xFFF};
constexpr Limits kUInt{false, 429496729, 5, 5, 0xFFFFFFF};
constexpr Limits kUHyper{false, 1844674407370955161ull, 5, 5, 0xFFFFFFFFFFFFFFFull};

// Reads the magnitude and the sign; the caller stores the value only on success.
int Read(const char* text, const char** end, const Limits& limits, bool allowSign, unsigned maxDigits,
         uint64_t& magnitude, bool& negative) {
  magnitude = 0;
  const char* at = text;
  if (const int start = Internal::ReadNumberStart(text, end, allowSign, limits.isSigned, at, negative); start != 0)
    return start;
  uint64_t value = 0;
  unsigned digits = 0;
  // Finding no digit is no error yet: the value stays 0, and the check of what follows decides.
  if (IsDigit(*at)) {
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
      // The prefix is consumed even when no hexadecimal digit follows, so "0xG" gives 0 with *end
      // at the G.
      at += 2;
      // The bound of a negative number is one more than the positive one: the least value of the
      // type is written as its magnitude, one above the largest value.
      const uint64_t largest = limits.hex * 16 + 15;
      const uint64_t bound = negative ? largest + 1 : largest;
      for (int digit; (digit = HexDigit(*at)) >= 0; ++at) {
        // Tests value * 16 + digit > bound without overflowing. For "-0x80000001" as an int, value
        // is 0x8000000 at the last digit and (0x80000000 - 1) / 16 is 0x7FFFFFF, so it fails; a
        // last digit of 0 passes.
        if (value > (bound - static_cast<unsigned>(digit)) / 16) return -2;
        // Leading zeros count towards the limit, the 0x prefix does not.
        if (++digits > maxDigits) break;
        value = value * 16 + static_cast<unsigned>(digit);
      }
    } else {
      const unsigned last = negative ? limits.lastNegative : limits.lastPositive;
      for (; IsDigit(*at); ++at) {
        const unsigned digit = static_cast<unsigned>(*at - '0');
        // The range check comes before the digit bound.
        if (value > limits.decimal || (value == limits.decimal && digit > last)) return -2;
        if (++digits > maxDigits) break;
        value = value * 10 + digit;
      }
    }
  }
  if (end != nullptr) {
    *end = at;
  } else {
    // A digit left over by the maxDigits limit also counts as trailing text here and makes the
    // call fail.
    at = SkipSpaces(at);
    if (*at != '\0') return -2;
  }
  magnitude = value;
  return 0;
}

template <typename T>
int ReadSigned(const char* text, const char** end, T* value, const Limits& limits, bool allowSign, unsigned maxDigits) {
  if (value != nullptr) *value = 0;
  uint64_t magnitude;
  bool negative;
  // Both locals are set before they are used: Read clears magnitude first, and ReadNumberStart
  // clears negative before it can fail.
  const int result = Read(text, end, limits, allowSign, maxDigits, magnitude, negative);
  // The magnitude of the smallest value wraps to itself when negated, as in the type itself.
  if (result == 0 && value != nullptr) *value = static_cast<T>(negative ? 0 - magnitude : magnitude);
  return result;
}

template <typename T>
int ReadUnsigned(const char* text, const char** end, T* value, const Limits& limits, bool allowSign,
                 unsigned maxDigits) {
  if (value != nullptr) *value = 0;
  uint64_t magnitude;
  bool negative;
  // The sign can be ignored: isSigned is false in the limits passed here, so negative stays false.
  const int result = Read(text, end, limits, allowSign, maxDigits, magnitude, negative);
  if (result == 0 && value != nullptr) *value = static_cast<T>(magnitude);
  return result;
}

// Remainders come out lowest digit first and are then copied in reverse: 305 yields 5, 0, 3. The
// do loop writes "0" for zero, and 20 digits hold the largest 64-bit number.
char* WriteDecimal(char* buffer, uint64_t number) {
  if (buffer == nullptr) return nullptr;
  char digits[20];
  unsigned count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  for (unsigned i = 0; i < count; ++i) buffer[i] = digits[count - 1 - i];
  buffer[count] = '\0';
  return buffer;
}

}  // namespace

Internal::Separators Internal::ReadSeparators() {
  return {TakeChar(GetLocaleText(LOCALE_SDECIMAL, ".").GetStr()), TakeChar(GetLocaleText(LOCALE_STHOUSAND, ",").GetStr())};
}

// Returns how many bytes the fraction separator at this place takes, or 0 if there is none. The
// locale's own separator is tried first; a comma or a point also serves unless it is the thousands
// separator. With "," as decimal and "." as thousands separator, a point gives 0.
unsigned Internal::FractionSeparator(const char* at, const Separators& separators) {
  const LocaleChar here = TakeChar(at);
  if (SameChar(here, separators.decimal)) return here.consumed;
  const bool alternative = *at == ',' || *at == '.';
  const bool isThousand = separators.thousand.length == 1 && separators.thousand.bytes[0] == *at;
  return alternative && !isThousand ? 1 : 0;
}

int Internal::ReadNumberStart(const char* text, const char** end, bool allowSign, bool allowMinus, const char*& at,
                              bool& negative) {
  negative = false;
  at = text;
  // Set before the first failure return, so that each error leaves *end at the start, ahead of
  // skipped white space.
  if (end != nullptr) *end = text;
  if (text == nullptr) return -1;
  at = SkipSpaces(text);
  if (*at == '\0') return -1;
  // A number that starts with a digit returns before the locale is asked for its signs.
  if (!allowSign || IsDigit(*at)) return 0;
  const SignChar positiveSign = GetLocaleSign(SignKind::Positive);
  const SignChar negativeSign = GetLocaleSign(SignKind::Negative);
  unsigned signLength = 0;
  if (*at == '+') {
    signLength = 1;
  } else if (allowMinus && *at == '-') {
    signLength = 1;
    negative = true;
  } else {
    const SignChar here = TakeChar(at);
    if (SameChar(here, positiveSign)) {
      signLength = here.consumed;
    } else if (allowMinus && SameChar(here, negativeSign)) {
      signLength = here.consumed;
      negative = true;
    }
  }
  if (signLength != 0) {
    // White space may stand between sign and digits. A second sign is not consumed, so "--5"
    // leaves the caller at the second minus with no digits.
    at = SkipSpaces(at + signLength);
    if (*at == '\0') return -2;
  }
  return 0;
}

// Needs a non-null, zero-terminated text; the zero is no white space and stops the loop.
const char* SkipSpaces(const char* text) {
  while (IsSpace(*text)) ++text;
  return text;
}

int Str2Short(const char* text, const char** end, short* value, bool allowSign, unsigned maxDigits) {
  return ReadSigned(text, end, value, kShort, allowSign, maxDigits);
}

int Str2Int(const char* text, const char** end, int* value, bool allowSign, unsigned maxDigits) {
  return ReadSigned(text, end, value, kInt, allowSign, maxDigits);
}

int Str2Hyper(const char* text, const char** end, int64_t* value, bool allowSign, unsigned maxDigits) {
  return ReadSigned(text, end, value, kHyper, allowSign, maxDigits);
}

int Str2UShort(const char* text, const char** end, unsigned short* value, bool allowSign, unsigned maxDigits) {
  return ReadUnsigned(text, end, value, kUShort, allowSign, maxDigits);
}

int Str2UInt(const char* text, const char** end, unsigned* value, bool allowSign, unsigned maxDigits) {
  return ReadUnsigned(text, end, value, kUInt, allowSign, maxDigits);
}

// The pointer type picks this overload. The limits stay those of 32 bits, so "4294967296" fails at
// its last digit, 6 being above 5.
int Str2ULong(const char* text, const char** end, unsigned long* value, bool allowSign, unsigned maxDigits) {
  return ReadUnsigned(text, end, value, kUInt, allowSign, maxDigits);
}

int Str2UHyper(const char* text, const char** end, uint64_t* value, bool allowSign, unsigned maxDigits) {
  return ReadUnsigned(text, end, value, kUHyper, allowSign, maxDigits);
}

char* UHyper2Str(char* buffer, uint64_t number) { return WriteDecimal(buffer, number); }
char* UInt2Str(char* buffer, unsigned number) { return WriteDecimal(buffer, number); }
char* UShort2Str(char* buffer, unsigned short number) { return WriteDecimal(buffer, number); }

}  // namespace QivGuiBase
