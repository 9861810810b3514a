// Integer readers and writers.
#include "qiv/gui/base/include/intparse.h"

#include <cstring>

namespace QivGuiBase {
namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character as the sign comparison sees it: the first UTF-8 character of a text (a lead byte
// and the continuation bytes after it, at most 7 bytes), with the no-break space read as a space.
struct SignChar {
  char bytes[8];
  unsigned length;    // of bytes
  unsigned consumed;  // bytes of the text it was taken from
};

SignChar TakeChar(const char* text) {
  SignChar c{};
  if (text == nullptr || text[0] == '\0') return c;
  c.bytes[c.length++] = text[0];
  while (c.length < 7 && (static_cast<unsigned char>(text[c.length]) & 0xC0) == 0x80) {
    c.bytes[c.length] = text[c.length];
    ++c.length;
  }
  c.consumed = c.length;
  if (c.length == 2 && static_cast<unsigned char>(c.bytes[0]) == 0xC2 &&
      static_cast<unsigned char>(c.bytes[1]) == 0xA0) {
    c.bytes[0] = ' ';
    c.bytes[1] = '\0';
    c.length = 1;
  }
  return c;
}

bool SameChar(const SignChar& a, const SignChar& b) {
  return a.length != 0 && a.length == b.length && memcmp(a.bytes, b.bytes, a.length) == 0;
}

// WAITING for the locale service (GetLocaleText of LOCALE_SPOSITIVESIGN / LOCALE_SNEGATIVESIGN for
// the thread's locale, which a later piece of work brings): until then the answers are those of
// en-US, an empty positive sign and "-". Everything after this call already handles any sign text.
enum class SignKind { Positive, Negative };
SignChar GetLocaleSign(SignKind kind) { return TakeChar(kind == SignKind::Positive ? "" : "-"); }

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
constexpr Limits kUShort{false, 6553, 5, 5, 0xFFF};
constexpr Limits kUInt{false, 429496729, 5, 5, 0xFFFFFFF};
constexpr Limits kUHyper{false, 1844674407370955161ull, 5, 5, 0xFFFFFFFFFFFFFFFull};

// Reads the magnitude and the sign; the caller stores the value only on success.
int Read(const char* text, const char** end, const Limits& limits, bool allowSign, unsigned maxDigits,
         uint64_t& magnitude, bool& negative) {
  magnitude = 0;
  negative = false;
  if (end != nullptr) *end = text;
  if (text == nullptr) return -1;
  const char* at = SkipSpaces(text);
  if (*at == '\0') return -1;
  const SignChar positiveSign = GetLocaleSign(SignKind::Positive);
  const SignChar negativeSign = GetLocaleSign(SignKind::Negative);
  if (allowSign && !IsDigit(*at)) {
    unsigned signLength = 0;
    if (*at == '+') {
      signLength = 1;
    } else if (limits.isSigned && *at == '-') {
      signLength = 1;
      negative = true;
    } else {
      const SignChar here = TakeChar(at);
      if (SameChar(here, positiveSign)) {
        signLength = here.consumed;
      } else if (limits.isSigned && SameChar(here, negativeSign)) {
        signLength = here.consumed;
        negative = true;
      }
    }
    if (signLength != 0) {
      at = SkipSpaces(at + signLength);
      if (*at == '\0') return -2;
    }
  }
  uint64_t value = 0;
  unsigned digits = 0;
  if (IsDigit(*at)) {
    if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
      at += 2;
      for (int digit; (digit = HexDigit(*at)) >= 0; ++at) {
        if (value > limits.hex) return -2;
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
  const int result = Read(text, end, limits, allowSign, maxDigits, magnitude, negative);
  if (result == 0 && value != nullptr) *value = static_cast<T>(magnitude);
  return result;
}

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
