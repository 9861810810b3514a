// Numbers to text. The locale symbols are read on every call, so a thread that changes its locale
// writes its own conventions at once.
#include "qiv/gui/base/values/numtext.h"

#include <cmath>
#include <cstring>

#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/values/floatparse.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/system/localesetup.h"

namespace QivGuiBase {
namespace {

constexpr unsigned kDefaultGroup = 3;
constexpr unsigned kMaxNumberDecimals = 24;

struct Symbols {
  AnsiChar negative;
  AnsiChar decimal;
  AnsiChar thousand;
  bool leadingZero;
  unsigned group;  // 0: no grouping
};

Symbols ReadSymbols() {
  Symbols s;
  s.negative = Setup::GetNegativeSign();
  s.decimal = Setup::GetComma();
  s.thousand = Setup::GetThousand();
  s.leadingZero = GetLocaleNumber(LOCALE_ILZERO, 1) != 0;
  // Only the first field of "3;2;0" counts.
  const AnsiStr grouping = GetLocaleText(LOCALE_SGROUPING, "3;0");
  const char* end = grouping.GetStr();
  unsigned group = 0;
  if (Str2UInt(grouping.GetStr(), &end, &group, false, 10) != 0 || end == SkipSpaces(grouping.GetStr()))
    group = kDefaultGroup;
  s.group = group;
  return s;
}

// The integer digits with the thousands separator after every digit that a non-zero multiple of the
// group size of digits still follows.
void AppendGrouped(AnsiStrBuilder& out, const char* digits, unsigned count, const Symbols& s) {
  for (unsigned i = 0; i < count; ++i) {
    out.Append(digits[i]);
    const unsigned rest = count - i - 1;
    if (s.group != 0 && rest != 0 && rest % s.group == 0) out.Append(s.thousand.GetStr());
  }
}

char* SignedText(char* buffer, int64_t value) {
  if (buffer == nullptr) return nullptr;
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (value < 0) buffer[0] = '-';
  UHyper2Str(value < 0 ? buffer + 1 : buffer, magnitude);
  return buffer;
}

}  // namespace

char* Int2Str(char* buffer, int value) { return SignedText(buffer, value); }
char* Short2Str(char* buffer, short value) { return SignedText(buffer, value); }
char* Hyper2Str(char* buffer, int64_t value) { return SignedText(buffer, value); }

AnsiStr FormatDouble(double value, unsigned decimals, unsigned significant) {
  const Symbols s = ReadSymbols();
  AnsiStr text;
  int point = 0;
  int sign = 0;
  // The conversion refuses more decimals than its buffer holds, and so does a count beyond int.
  const int d = decimals > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(decimals);
  if (!qivfcvt(value, d, text, point, sign)) return AnsiStr();
  unsigned count = text.GetLen();

  // At most `significant` digits: the rest become zeros, rounded up from the first one dropped.
  char digits[352];
  memcpy(digits + 1, text.GetStr(), count);
  char* first = digits + 1;
  if (count > significant) {
    const bool up = first[significant] >= '5';
    memset(first + significant, '0', count - significant);
    if (up) {
      unsigned i = significant;
      while (i > 0 && first[i - 1] == '9') first[--i] = '0';
      if (i > 0) {
        ++first[i - 1];
      } else {
        *--first = '1';
        ++count;
        ++point;
      }
    }
  }

  AnsiStr result;
  AnsiStrBuilder out(result);
  if (sign != 0) out.Append(s.negative.GetStr());
  if (count != 0 && point > 0) {
    const unsigned whole = static_cast<unsigned>(point) < count ? static_cast<unsigned>(point) : count;
    AppendGrouped(out, first, whole, s);
    if (whole < count) {
      out.Append(s.decimal.GetStr());
      out.Append(AnsiSubStr(first + whole, count - whole));
    }
  } else if (count != 0) {
    if (s.leadingZero) out.Append('0');
    out.Append(s.decimal.GetStr());
    for (int i = point; i < 0; ++i) out.Append('0');
    out.Append(AnsiSubStr(first, count));
  } else {
    if (s.leadingZero || decimals == 0) out.Append('0');
    if (decimals != 0) {
      out.Append(s.decimal.GetStr());
      for (unsigned i = 0; i < decimals; ++i) out.Append('0');
    }
  }
  return out.GetStr();
}

AnsiStr Double2Str(double value, unsigned decimals) {
  if (value > 1e16) return AnsiStr("overflow");
  if (value < -1e16) return AnsiStr("underflow");
  return FormatDouble(value, decimals < 15 ? decimals : 15, 15);
}

AnsiStr Float2Str(float value, unsigned decimals) {
  if (value > 1e9f) return AnsiStr("overflow");
  if (value < -1e9f) return AnsiStr("underflow");
  return FormatDouble(value, decimals < 6 ? decimals : 6, 6);
}

AnsiStr Number2Str(const Number& value, unsigned decimals) {
  if (decimals > kMaxNumberDecimals) decimals = kMaxNumberDecimals;
  const Symbols s = ReadSymbols();
  Number rounded = value;
  rounded.Round(decimals);
  if (rounded.IsEmpty()) return AnsiStr();
  const AnsiStr& text = rounded.GetStr();
  const char* p = text.GetStr();
  const unsigned n = text.GetLen();
  const bool negative = p[0] == '-';
  if (negative) ++p;
  const unsigned length = n - (negative ? 1 : 0);
  const void* dot = memchr(p, '.', length);
  const unsigned whole = dot != nullptr ? static_cast<unsigned>(static_cast<const char*>(dot) - p) : length;
  const unsigned fraction = dot != nullptr ? length - whole - 1 : 0;

  AnsiStr result;
  AnsiStrBuilder out(result);
  if (negative) out.Append(s.negative.GetStr());
  if (whole == 1 && decimals > 0 && p[0] == '0') {
    if (s.leadingZero) out.Append('0');
  } else {
    AppendGrouped(out, p, whole, s);
  }
  if (decimals > 0) {
    out.Append(s.decimal.GetStr());
    if (fraction != 0) out.Append(AnsiSubStr(p + whole + 1, fraction));
    for (unsigned i = fraction; i < decimals; ++i) out.Append('0');
  }
  return out.GetStr();
}

double PowerOfTen(int n) {
  static constexpr double kExact[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  const long long m = n < 0 ? -static_cast<long long>(n) : n;
  double value = kExact[m % 10];
  for (long long tens = m / 10; tens > 0 && !std::isinf(value); --tens) value *= 1e10;
  return n < 0 ? 1 / value : value;
}

double RoundDouble(double value, int n) {
  const double b = PowerOfTen(n);
  const double x = value * b;
  return (x >= 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5)) / b;
}

}  // namespace QivGuiBase
