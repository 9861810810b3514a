// Number: operators on decimal texts. Sums and differences walk the two texts aligned at their
// decimal points; products, quotients and powers of ten split each text into digits and a power of
// ten and leave the digits to the kernels of digits.h. Zero, one and powers of ten are answered from
// the text alone.
#include "qiv/gui/base/values/number.h"

#include <charconv>
#include <climits>
#include <cmath>
#include "plat/error.h"
#include <cstring>
#include <limits>
#include <utility>

#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/floatparse.h"
#include "qiv/gui/base/values/intparse.h"
#include "qiv/gui/base/values/decimaltext_internal.h"
#include "qiv/gui/base/values/digits_internal.h"

namespace QivGuiBase {
namespace {

inline bool IsText(const AnsiStr& s, char c) { return s.GetLen() == 1 && s.GetStr()[0] == c; }
inline bool IsZero(const AnsiStr& s) { return IsText(s, '0'); }
inline bool IsOne(const AnsiStr& s) { return IsText(s, '1'); }
inline bool IsNegative(const AnsiStr& s) { return s.GetStr()[0] == '-'; }
// "-0", which the decimal reader keeps, is zero to every operator: the shortcuts for zero and one
// below would otherwise hand it on as a result.
inline bool IsNegativeZero(const AnsiStr& s) { return s.GetLen() == 2 && s.GetStr()[0] == '-' && s.GetStr()[1] == '0'; }
inline AnsiStr Operand(const AnsiStr& s) { return IsNegativeZero(s) ? AnsiStr("0") : s; }

// Zero by its value: also the texts that Round and Trunc leave ("0.00") and "-0".
bool IsZeroValue(const AnsiStr& s) {
  const char* p = s.GetStr();
  if (*p == '-') ++p;
  for (; *p != 0; ++p)
    if (*p != '0' && *p != '.') return false;
  return true;
}

// A new body for n bytes and its NUL; buffer is null when it cannot be had.
AnsiStr NewText(unsigned long long n, char*& buffer) {
  if (n > 0xFFFFFFF0ull) {
    AnsiStr::AnsiStrImp::ReportOverflow(n);
    buffer = nullptr;
    return AnsiStr();
  }
  return AnsiStr(static_cast<unsigned>(n), buffer);
}

AnsiStr AbsText(const AnsiStr& s) { return IsNegative(s) ? AnsiStr(s.GetStr() + 1, s.GetLen() - 1) : s; }

AnsiStr NegateText(const AnsiStr& s) {
  if (s.IsInvalid() || IsZero(s)) return s;
  if (IsNegative(s)) return AbsText(s);
  return "-" + s;
}

// The normal form of the non-negative text of n bytes at p, as the range [first, last) of it: from
// its first significant digit (or the "0" before its point) to its last non-zero fraction digit.
void Trim(const char* p, unsigned n, unsigned& first, unsigned& last) {
  first = 0;
  while (first < n && !(p[first] >= '1' && p[first] <= '9') && !(p[first] == '0' && first + 1 < n && p[first + 1] == '.'))
    ++first;
  last = n;
  if (memchr(p + first, '.', last - first) != nullptr) {
    while (last > first && p[last - 1] == '0') --last;
    if (last > first && p[last - 1] == '.') --last;
  }
}

// Closes a text built in buffer (n bytes) to its normal form.
AnsiStr CloseText(AnsiStr& out, char* buffer, unsigned n) {
  unsigned first, last;
  Trim(buffer, n, first, last);
  if (first == last) return AnsiStr("0");
  memmove(buffer, buffer + first, last - first);
  buffer[last - first] = 0;
  return std::move(out);
}

// A non-negative decimal text seen as columns around its point.
struct Columns {
  explicit Columns(const AnsiStr& s) : text(s.GetStr()), point(s.Find('.')) {
    const unsigned n = s.GetLen();
    fraction = point < n ? n - point - 1 : 0;
  }
  // The digit in column c, counted from the right of a grid with the given fraction places.
  unsigned Digit(unsigned c, unsigned places) const {
    char ch = '0';
    if (c < places) {
      const unsigned j = places - c;  // 1 is the first place after the point
      if (j <= fraction) ch = text[point + j];
    } else if (const unsigned m = c - places; m < point) {
      ch = text[point - 1 - m];
    }
    const unsigned v = static_cast<unsigned>(static_cast<unsigned char>(ch)) - '0';
    return v > 9 ? 9 : v;
  }
  const char* text;
  unsigned point;     // the count of integer digits
  unsigned fraction;  // the count of fraction digits
};

// Adds (or, with subtract, takes b from a >= b) two non-negative texts column by column.
AnsiStr CombineColumns(const AnsiStr& a, const AnsiStr& b, bool subtract) {
  const Columns x(a), y(b);
  const unsigned places = x.fraction > y.fraction ? x.fraction : y.fraction;
  const unsigned whole = x.point > y.point ? x.point : y.point;
  const unsigned long long columns = static_cast<unsigned long long>(places) + whole;
  const unsigned long long n = 1 + columns + (places != 0 ? 1 : 0);
  char* buffer;
  AnsiStr out = NewText(n, buffer);
  if (buffer == nullptr) return AnsiStr();
  char* w = buffer + n;
  unsigned carry = 0;
  for (unsigned c = 0; c < columns; ++c) {
    if (c == places && places != 0) *--w = '.';
    unsigned v;
    if (subtract) {
      const unsigned sub = y.Digit(c, places) + carry;
      v = x.Digit(c, places);
      carry = v < sub ? 1 : 0;
      v = v + 10 * carry - sub;
    } else {
      v = x.Digit(c, places) + y.Digit(c, places) + carry;
      carry = v >= 10 ? 1 : 0;
      v -= 10 * carry;
    }
    *--w = static_cast<char>('0' + v);
  }
  *--w = subtract ? '0' : static_cast<char>('0' + carry);
  return CloseText(out, buffer, static_cast<unsigned>(n));
}

int CompareDigits(const AnsiStr& x, const AnsiStr& y) {
  const bool nx = IsNegative(x);
  const bool ny = IsNegative(y);
  if (nx != ny) return nx ? -1 : 1;
  const char* p = x.GetStr();
  const char* q = y.GetStr();
  unsigned lp = x.GetLen();
  unsigned lq = y.GetLen();
  if (nx) {
    // Magnitudes the other way round.
    std::swap(p, q);
    std::swap(lp, lq);
    ++p;
    --lp;
    ++q;
    --lq;
  }
  const void* dp = memchr(p, '.', lp);
  const void* dq = memchr(q, '.', lq);
  const unsigned ip = dp != nullptr ? static_cast<unsigned>(static_cast<const char*>(dp) - p) : lp;
  const unsigned iq = dq != nullptr ? static_cast<unsigned>(static_cast<const char*>(dq) - q) : lq;
  if (ip != iq) return ip < iq ? -1 : 1;
  const unsigned n = lp < lq ? lp : lq;
  for (unsigned i = 0; i < n; ++i) {
    const signed char a = static_cast<signed char>(p[i]);
    const signed char b = static_cast<signed char>(q[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (lp == lq) return 0;
  // The longer text goes on only with fraction digits: zeros there ("1.50", "1.00") add nothing.
  const char* rest = lp < lq ? q + n : p + n;
  const unsigned restLength = (lp < lq ? lq : lp) - n;
  for (unsigned i = 0; i < restLength; ++i)
    if (rest[i] != '0' && rest[i] != '.') return lp < lq ? -1 : 1;
  return 0;
}

AnsiStr AddText(const AnsiStr& a, const AnsiStr& b) {
  if (IsNegativeZero(a) || IsNegativeZero(b)) return AddText(Operand(a), Operand(b));
  if (IsZero(b)) return a;
  if (IsZero(a)) return b;
  if (IsNegative(b)) return SubtractDecimal(a, AbsText(b));
  if (IsNegative(a)) return SubtractDecimal(b, AbsText(a));
  return CombineColumns(a, b, false);
}

// A non-negative text as digits times ten to the exponent, the digits without leading and trailing
// zeros (zero is "0"). False when the exponent leaves the range of int.
bool SplitDigits(const AnsiStr& x, AnsiStr& digits, int& exponent) {
  const char* s = x.GetStr();
  const unsigned n = x.GetLen();
  const unsigned point = x.Find('.');
  long long e = point < n ? -static_cast<long long>(n - point - 1) : 0;
  // The digits run over [first, last), the point skipped.
  unsigned first = 0;
  if (point < n) {
    while (first < n && (s[first] == '0' || s[first] == '.')) ++first;
  }
  unsigned last = n;
  while (last > first + 1 && (s[last - 1] == '0' || s[last - 1] == '.')) {
    if (s[last - 1] == '0') ++e;
    --last;
  }
  if (first >= last) {
    digits = "0";
    exponent = 0;
    return true;
  }
  if (e < INT_MIN || e > INT_MAX) {
    AnsiStr::AnsiStrImp::ReportOverflow(static_cast<unsigned long long>(e < 0 ? -e : e));
    return false;
  }
  exponent = static_cast<int>(e);
  if (first == 0 && last == n && point >= n) {
    digits = x;
    return true;
  }
  char* buffer;
  digits = NewText(last - first, buffer);
  if (buffer == nullptr) return false;
  unsigned k = 0;
  for (unsigned i = first; i < last; ++i)
    if (s[i] != '.') buffer[k++] = s[i];
  buffer[k] = 0;
  return true;
}

// digits * 10^exponent, an exponent out of the range of int being an overflow.
AnsiStr JoinDigits(const AnsiStr& digits, long long exponent) {
  if (digits.IsInvalid()) return AnsiStr();
  if (exponent < INT_MIN || exponent > INT_MAX) {
    if (IsZero(digits)) return digits;
    AnsiStr::AnsiStrImp::ReportOverflow(static_cast<unsigned long long>(exponent < 0 ? -exponent : exponent));
    return AnsiStr();
  }
  return ScaleDigits(digits, static_cast<int>(exponent));
}

AnsiStr MultiplyText(const AnsiStr& a, const AnsiStr& b) {
  if (IsNegativeZero(a) || IsNegativeZero(b)) return MultiplyText(Operand(a), Operand(b));
  if (IsZero(b)) return b;
  if (IsZero(a)) return a;
  if (IsOne(b)) return a;
  if (IsOne(a)) return b;
  if (IsNegative(b)) return NegateText(MultiplyText(a, AbsText(b)));
  if (IsNegative(a)) return NegateText(MultiplyText(AbsText(a), b));
  AnsiStr da, db;
  int ea, eb;
  if (!SplitDigits(a, da, ea) || !SplitDigits(b, db, eb)) return AnsiStr();
  return JoinDigits(MultiplyDigits(da, db), static_cast<long long>(ea) + eb);
}

// b is not zero.
AnsiStr DivideText(const AnsiStr& a, const AnsiStr& b) {
  if (IsNegativeZero(a)) return DivideText(Operand(a), b);
  if (IsZero(a) || IsOne(b)) return a;
  if (IsNegative(b)) return NegateText(DivideText(a, AbsText(b)));
  if (IsNegative(a)) return NegateText(DivideText(AbsText(a), b));
  if (CompareDigits(a, b) == 0) return AnsiStr("1");
  AnsiStr p, q;
  int ep, eq;
  if (!SplitDigits(a, p, ep) || !SplitDigits(b, q, eq)) return AnsiStr();
  int t = 0;
  const AnsiStr digits = DivideDigits(p, q, ep, eq, t);
  return JoinDigits(digits, static_cast<long long>(t) + ep - eq);
}

AnsiStr ShiftText(const AnsiStr& x, int k) {
  if (IsNegativeZero(x)) return Operand(x);
  if (x.IsInvalid() || IsZero(x) || k == 0) return x;
  if (IsNegative(x)) return NegateText(ShiftText(AbsText(x), k));
  AnsiStr digits;
  int e;
  if (!SplitDigits(x, digits, e)) return AnsiStr();
  return JoinDigits(digits, static_cast<long long>(e) + k);
}

AnsiStr RoundText(const AnsiStr& x, unsigned n) {
  if (x.IsInvalid() || IsZero(x)) return x;
  if (IsNegative(x)) return NegateText(RoundText(AbsText(x), n));
  const char* s = x.GetStr();
  const unsigned length = x.GetLen();
  const unsigned d = x.Find('.');
  const unsigned long long c = static_cast<unsigned long long>(n) + d + 1;
  if (length <= c) return x;
  const AnsiStr cut(s, n == 0 ? d : static_cast<unsigned>(c));
  if (s[c] < '5') return cut;
  if (n == 0) return AddText(cut, AnsiStr("1"));
  // 10^-n: "0." and n - 1 zeros before the "1".
  char* buffer;
  AnsiStr unit = NewText(static_cast<unsigned long long>(n) + 2, buffer);
  if (buffer == nullptr) return AnsiStr();
  buffer[0] = '0';
  buffer[1] = '.';
  memset(buffer + 2, '0', n - 1);
  buffer[n + 1] = '1';
  buffer[n + 2] = 0;
  return AddText(cut, unit);
}

// For 1, 10, 100, ... the power of ten, else -1.
int PowerOfTenExponent(uint64_t value) {
  int k = 0;
  for (; value >= 10 && value % 10 == 0; value /= 10) ++k;
  return value == 1 ? k : -1;
}

AnsiStr IntegerText(int64_t value) {
  char buffer[24];
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  buffer[0] = '-';
  UHyper2Str(buffer + 1, magnitude);
  return AnsiStr(value < 0 ? buffer : buffer + 1);
}

// A division by zero would end the process: it fails instead, leaving the dividend as it is.
void RaiseDivideByZero() { SetLastError(ERROR_INVALID_PARAMETER); }

// The rules of both operands: an empty value stays, an empty operand empties the value.
bool Operable(const AnsiStr& value, const AnsiStr& operand, AnsiStr& result) {
  if (value.IsInvalid()) {
    result = value;
    return false;
  }
  if (operand.IsInvalid()) {
    result = operand;
    return false;
  }
  return true;
}

}  // namespace

AnsiStr SubtractDecimal(const AnsiStr& a, const AnsiStr& b) {
  if (a.IsInvalid()) return a;
  if (b.IsInvalid()) return b;
  if (IsNegativeZero(a) || IsNegativeZero(b)) return SubtractDecimal(Operand(a), Operand(b));
  if (IsZero(b)) return a;
  if (IsZero(a)) return NegateText(b);
  if (IsNegative(b)) return AddText(a, AbsText(b));
  if (IsNegative(a)) return NegateText(AddText(AbsText(a), b));
  const int order = CompareDigits(a, b);
  if (order == 0) return AnsiStr("0");
  if (order < 0) return NegateText(SubtractDecimal(b, a));
  return CombineColumns(a, b, true);
}

AnsiStr NormalizeDecimal(const AnsiStr& text) {
  if (text.IsInvalid()) return text;
  const char* p = text.GetStr();
  const unsigned n = text.GetLen();
  unsigned first, last;
  Trim(p, n, first, last);
  if (first == last) return AnsiStr("0");
  if (first == 0 && last == n) return text;
  return AnsiStr(p + first, last - first);
}

void Double2Representation(Number& number, double value) {
  number = Number();
  if (!std::isfinite(value)) return;
  if (value == 0) {
    number = 0;
    return;
  }
  AnsiStr digits;
  int point = 0;
  int sign = 0;
  if (!qivecvt(value, 15, digits, point, sign)) return;
  const char* d = digits.GetStr();
  const unsigned count = digits.GetLen();
  const unsigned long long magnitude =
      static_cast<unsigned long long>(point < 0 ? -static_cast<long long>(point) : static_cast<long long>(point));
  const unsigned long long capacity = 1 + count + magnitude + (point <= 0 ? 1 : 0) + 1;
  char* buffer;
  AnsiStr text = NewText(capacity, buffer);
  if (buffer == nullptr) return;
  unsigned long long n = 0;
  if (sign != 0) buffer[n++] = '-';
  unsigned next = 0;  // the first digit not yet written
  if (point > 0) {
    for (int i = 0; i < point; ++i) buffer[n++] = static_cast<unsigned>(i) < count ? d[i] : '0';
    next = static_cast<unsigned>(point) < count ? static_cast<unsigned>(point) : count;
  } else {
    buffer[n++] = '0';
  }
  unsigned last = count;
  while (last > next && d[last - 1] == '0') --last;
  if (last > next) {
    buffer[n++] = '.';
    for (unsigned long long i = 0; point < 0 && i < magnitude; ++i) buffer[n++] = '0';
    for (unsigned i = next; i < last; ++i) buffer[n++] = d[i];
  }
  if (n > capacity) DebugAbort("Double2Representation: %zu > %u", static_cast<size_t>(n), static_cast<unsigned>(capacity));
  buffer[n] = 0;
  number.text_ = std::move(text);
}

Number::Number(const AnsiStr& text) { Str2Representation(*this, text); }
Number::Number(int value) : text_(IntegerText(value)) {}
Number::Number(int64_t value) : text_(IntegerText(value)) {}
Number::Number(double value) { Double2Representation(*this, value); }

Number& Number::operator=(const AnsiStr& text) {
  Str2Representation(*this, text);
  return *this;
}
Number& Number::operator=(int value) {
  text_ = IntegerText(value);
  return *this;
}
Number& Number::operator=(int64_t value) {
  text_ = IntegerText(value);
  return *this;
}
Number& Number::operator=(double value) {
  Double2Representation(*this, value);
  return *this;
}

Number& Number::operator+=(const Number& other) {
  if (Operable(text_, other.text_, text_)) text_ = AddText(text_, other.text_);
  return *this;
}
Number& Number::operator+=(const AnsiStr& text) { return *this += Number(text); }
Number& Number::operator+=(double value) { return *this += Number(value); }
Number& Number::operator+=(int value) { return AddInteger(value, false); }
Number& Number::operator+=(int64_t value) { return AddInteger(value, false); }

Number& Number::operator-=(const Number& other) {
  if (Operable(text_, other.text_, text_)) text_ = SubtractDecimal(text_, other.text_);
  return *this;
}
Number& Number::operator-=(const AnsiStr& text) { return *this -= Number(text); }
Number& Number::operator-=(double value) { return *this -= Number(value); }
Number& Number::operator-=(int value) { return AddInteger(value, true); }
Number& Number::operator-=(int64_t value) { return AddInteger(value, true); }

Number& Number::AddInteger(int64_t value, bool subtract) {
  if (value == 0) {
    text_ = Operand(text_);
    return *this;
  }
  const Number operand(value);
  return subtract ? *this -= operand : *this += operand;
}

Number& Number::operator*=(const Number& other) {
  if (Operable(text_, other.text_, text_)) text_ = MultiplyText(text_, other.text_);
  return *this;
}
Number& Number::operator*=(const AnsiStr& text) { return *this *= Number(text); }
Number& Number::operator*=(double value) { return *this *= Number(value); }
Number& Number::operator*=(int value) { return MultiplyInteger(value); }
Number& Number::operator*=(int64_t value) { return MultiplyInteger(value); }

Number& Number::MultiplyInteger(int64_t value) {
  if (text_.IsInvalid()) return *this;
  if (value == 0) {
    text_ = "0";
    return *this;
  }
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (const int k = PowerOfTenExponent(magnitude); k >= 0) {
    Pow(k);
    return value < 0 ? Chs() : *this;
  }
  return *this *= Number(value);
}

Number& Number::operator/=(const Number& other) {
  if (!Operable(text_, other.text_, text_)) return *this;
  // "0.00", as Round and Trunc may leave it, divides by zero as well as "0".
  if (IsZeroValue(other.text_)) {
    RaiseDivideByZero();
    return *this;
  }
  text_ = DivideText(text_, other.text_);
  return *this;
}
Number& Number::operator/=(const AnsiStr& text) { return *this /= Number(text); }
Number& Number::operator/=(double value) { return *this /= Number(value); }
Number& Number::operator/=(int value) { return DivideInteger(value); }
Number& Number::operator/=(int64_t value) { return DivideInteger(value); }

Number& Number::DivideInteger(int64_t value) {
  if (value == 0) {
    RaiseDivideByZero();
    return *this;
  }
  if (text_.IsInvalid()) return *this;
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  if (const int k = PowerOfTenExponent(magnitude); k >= 0) {
    Pow(-k);
    return value < 0 ? Chs() : *this;
  }
  return *this /= Number(value);
}

Number& Number::Abs() {
  text_ = AbsText(text_);
  return *this;
}

Number& Number::Chs() {
  text_ = NegateText(text_);
  return *this;
}

Number& Number::Pow(int k) {
  text_ = ShiftText(text_, k);
  return *this;
}

Number& Number::Round(unsigned n) {
  text_ = RoundText(text_, n);
  return *this;
}

Number& Number::Trunc(unsigned n) {
  text_ = TruncDecimal(text_, n);
  return *this;
}

int Number::Compare(const Number& a, const Number& b) { return CompareDigits(a.text_, b.text_); }

double Number::GetValue() const {
  const char* s = text_.GetStr();
  const unsigned n = text_.GetLen();
  if (n == 0) return 0;
  double value = 0;
  const std::from_chars_result read = std::from_chars(s, s + n, value, std::chars_format::fixed);
  if (read.ec == std::errc::result_out_of_range) {
    // Beyond the range of double: a magnitude of one or more overflows, a smaller one underflows.
    const bool negative = IsNegative(text_);
    const bool large = s[negative ? 1 : 0] != '0';
    value = large ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  }
  return value;
}

}  // namespace QivGuiBase
