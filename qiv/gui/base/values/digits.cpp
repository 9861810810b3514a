// Digit-text kernels of the decimal numbers. Results are written into one body allocated at its
// final size where that size is known beforehand; only the quotient, whose length depends on where
// the division ends, grows its body.
#include "qiv/gui/base/values/digits_internal.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "qiv/gui/base/values/intparse.h"

namespace QivGuiBase {
namespace {

// The longest text a kernel builds; the body adds its header and spare bytes to this.
constexpr unsigned long long kMaxText = 0xFFFFFFF0ull;
// Below this length both factors fit the fixed limb arrays of the long multiplication; above it the
// product is split.
constexpr unsigned kSplitLength = 255;
constexpr uint32_t kLimbBase = 1000000000u;
constexpr unsigned kLimbDigits = 9;
constexpr unsigned kMaxLimbs = (kSplitLength + kLimbDigits - 1) / kLimbDigits;

// A byte outside "0" to "9" counts as 9: carries, limbs and quotient digits then stay within their
// bounds, so a malformed text gives wrong digits and nothing worse.
inline unsigned DigitAt(const char* text, unsigned i) {
  unsigned v = static_cast<unsigned char>(text[i]) - static_cast<unsigned>('0');
  return v > 9 ? 9 : v;
}

inline char DigitChar(unsigned v) { return static_cast<char>('0' + v); }

inline bool IsText(const AnsiStr& s, char c) { return s.GetLen() == 1 && s.GetStr()[0] == c; }

inline bool SameText(const char* a, unsigned la, const char* b, unsigned lb) {
  return la == lb && memcmp(a, b, la) == 0;
}

// A new body for n bytes; buffer is null when it cannot be had.
AnsiStr NewText(unsigned long long n, char*& buffer) {
  if (n > kMaxText) {
    AnsiStr::AnsiStrImp::ReportOverflow(n);
    buffer = nullptr;
    return AnsiStr();
  }
  return AnsiStr(static_cast<unsigned>(n), buffer);
}

// A result built one place to the right of its start (n digits at buffer + 1): a carry digit fills
// the first place, else the digits move up to close it.
void CloseFirstPlace(char* buffer, unsigned n, unsigned carry) {
  if (carry != 0) {
    buffer[0] = DigitChar(carry);
    buffer[n + 1] = 0;
  } else {
    memmove(buffer, buffer + 1, n);
    buffer[n] = 0;
  }
}

uint64_t ReadRun(const char* text, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v * 10 + DigitAt(text, i);
  return v;
}

AnsiStr MachineText(uint64_t value) {
  char buffer[21];
  return AnsiStr(UHyper2Str(buffer, value));
}

// The digits times a single digit m (2 to 9).
AnsiStr MultiplyByDigit(const char* p, unsigned n, unsigned m) {
  char* buffer;
  AnsiStr out = NewText(static_cast<unsigned long long>(n) + 1, buffer);
  if (buffer == nullptr) return AnsiStr();
  unsigned carry = 0;
  for (unsigned i = n; i > 0; --i) {
    unsigned v = DigitAt(p, i - 1) * m + carry;
    carry = v / 10;
    buffer[i] = DigitChar(v % 10);
  }
  CloseFirstPlace(buffer, n, carry);
  return out;
}

// Little-endian limbs of nine digits each of the first n digits of p followed by zeros up to length
// digits; returns their count.
unsigned ToLimbs(const char* p, unsigned n, unsigned long long length, uint32_t* limbs) {
  unsigned count = 0;
  for (unsigned long long end = length; end > 0;) {
    unsigned long long start = end > kLimbDigits ? end - kLimbDigits : 0;
    uint32_t v = 0;
    for (unsigned long long i = start; i < end; ++i) v = v * 10 + (i < n ? DigitAt(p, static_cast<unsigned>(i)) : 0);
    limbs[count++] = v;
    end = start;
  }
  return count;
}

// The decimal text of count little-endian limbs (the top one not zero unless it is the only one),
// with room for spare digits more; buffer and length receive the text.
template <class Limb>
AnsiStr LimbsText(const Limb* limbs, unsigned count, unsigned spare, char*& buffer, unsigned& length) {
  length = 0;  // also when no buffer could be had
  char head[21];
  unsigned headLen = static_cast<unsigned>(strlen(UHyper2Str(head, limbs[count - 1])));
  unsigned long long total = headLen + static_cast<unsigned long long>(count - 1) * kLimbDigits;
  AnsiStr out = NewText(total + spare, buffer);
  if (buffer == nullptr) return AnsiStr();
  memcpy(buffer, head, headLen);
  char* at = buffer + headLen;
  for (unsigned i = count - 1; i > 0; --i) {
    uint64_t limb = limbs[i - 1];
    for (unsigned k = kLimbDigits; k > 0; --k) {
      at[k - 1] = DigitChar(static_cast<unsigned>(limb % 10));
      limb /= 10;
    }
    at += kLimbDigits;
  }
  *at = 0;
  length = static_cast<unsigned>(total);
  return out;
}

// One unit more in the last place of n digits; with all digits 9 the text grows by one, so the
// buffer must hold n + 1 digits and a NUL.
void AddUnit(char* buffer, unsigned& n) {
  unsigned i = n;
  while (i > 0 && buffer[i - 1] == '9') buffer[--i] = '0';
  if (i > 0) {
    ++buffer[i - 1];
    return;
  }
  memmove(buffer + 1, buffer, n);
  buffer[0] = '1';
  buffer[++n] = 0;
}

// Schoolbook product of two factors of at most kSplitLength digits.
AnsiStr LongMultiply(const char* pa, unsigned la, const char* pb, unsigned lb) {
  uint32_t x[kMaxLimbs];
  uint32_t y[kMaxLimbs];
  uint64_t product[2 * kMaxLimbs] = {};
  unsigned nx = ToLimbs(pa, la, la, x);
  unsigned ny = ToLimbs(pb, lb, lb, y);
  for (unsigned i = 0; i < nx; ++i) {
    uint64_t carry = 0;
    for (unsigned j = 0; j < ny; ++j) {
      uint64_t v = product[i + j] + static_cast<uint64_t>(x[i]) * y[j] + carry;
      product[i + j] = v % kLimbBase;
      carry = v / kLimbBase;
    }
    product[i + ny] = carry;
  }
  unsigned count = nx + ny;
  while (count > 1 && product[count - 1] == 0) --count;
  char* buffer;
  unsigned length;
  return LimbsText(product, count, 0, buffer, length);
}

// The high part (the digits before the last h, or "0") and the low part (the last h digits without
// their leading zeros) of a factor.
void SplitFactor(const AnsiStr& x, unsigned lx, unsigned h, AnsiStr& high, AnsiStr& low) {
  if (lx <= h) {
    high = "0";
    low = x;
    return;
  }
  const char* p = x.GetStr();
  high = AnsiStr(p, lx - h);
  const char* q = p + (lx - h);
  unsigned n = h;
  while (n > 1 && *q == '0') {
    ++q;
    --n;
  }
  low = AnsiStr(q, n);
}

// Three half-size products in place of four; an empty part (failed allocation) empties the result.
AnsiStr SplitMultiply(const AnsiStr& a, unsigned la, const AnsiStr& b, unsigned lb) {
  unsigned m = la > lb ? la : lb;
  m += m & 1;
  unsigned h = m / 2;
  AnsiStr highA, lowA, highB, lowB;
  SplitFactor(a, la, h, highA, lowA);
  SplitFactor(b, lb, h, highB, lowB);
  AnsiStr z2 = MultiplyDigits(highA, highB);
  AnsiStr z0 = MultiplyDigits(lowA, lowB);
  AnsiStr z1 = MultiplyDigits(AddDigits(highA, lowA), AddDigits(highB, lowB));
  z1 = SubtractDigits(SubtractDigits(z1, z2), z0);
  return AddDigits(AddDigits(ScaleDigits(z2, static_cast<int>(m)), ScaleDigits(z1, static_cast<int>(h))), z0);
}

// ---- long division ---------------------------------------------------------------------------------

// The quotient as it is written, grown in place up to its limit (the budget and a rounding carry).
class QuotientText {
 public:
  explicit QuotientText(unsigned long long limit) : limit_(limit < kMaxText ? limit : kMaxText) {}

  bool Put(char c) {
    if (n_ == cap_ && !Grow()) return false;
    buffer_[n_++] = c;
    return true;
  }

  bool AddUnit() {
    if (n_ == cap_ && !Grow()) return false;
    QivGuiBase::AddUnit(buffer_, n_);
    return true;
  }

  AnsiStr Take() {
    if (buffer_ == nullptr) return AnsiStr();
    buffer_[n_] = 0;
    text_.Shrink();
    return std::move(text_);
  }

 private:
  bool Grow() {
    unsigned long long cap = cap_ == 0 ? 4096 : 2 * static_cast<unsigned long long>(cap_);
    if (cap > limit_) cap = limit_;
    if (cap <= cap_) {
      AnsiStr::AnsiStrImp::ReportOverflow(static_cast<unsigned long long>(cap_) + 1);
      return false;
    }
    char* fresh;
    AnsiStr text = NewText(cap, fresh);
    if (fresh == nullptr) return false;
    if (n_ != 0) memcpy(fresh, buffer_, n_);
    text_ = std::move(text);
    buffer_ = fresh;
    cap_ = static_cast<unsigned>(cap);
    return true;
  }

  unsigned long long limit_;
  AnsiStr text_;
  char* buffer_ = nullptr;
  unsigned cap_ = 0;
  unsigned n_ = 0;
};

// A divisor that fits a machine integer T together with ten times the remainder.
template <class T>
class MachineDivider {
 public:
  MachineDivider(const char* p, unsigned g) : divisor_(static_cast<T>(ReadRun(p, g))) {}
  bool Ready() const { return true; }
  unsigned Push(unsigned digit) {
    T partial = rest_ * 10 + digit;
    rest_ = partial % divisor_;
    return static_cast<unsigned>(partial / divisor_);
  }
  bool Exact() const { return rest_ == 0; }
  bool HalfOrMore() const { return rest_ >= divisor_ - rest_; }

 private:
  T divisor_;
  T rest_ = 0;
};

// A divisor of more than 17 digits. Bringing down digits one at a time would take a pass over the
// divisor for every digit; instead the number of steps the digit-by-digit division takes is worked
// out first and the whole quotient is found at once on nine-digit limbs (schoolbook division with
// normalised divisor and estimated quotient limbs). The digits are the same: after k steps beyond
// the dividend the digits written are those of floor(dividend * 10^k / divisor), and their count is
// f + k - g, plus one when the dividend's first g digits are not below the divisor.
class LimbRows {
 public:
  explicit LimbRows(unsigned long long n)
      : rows_(n <= sizeof local_ / sizeof local_[0] ? local_ : static_cast<uint32_t*>(malloc(n * sizeof(uint32_t)))) {}
  ~LimbRows() {
    if (rows_ != local_) free(rows_);
  }
  LimbRows(const LimbRows&) = delete;
  LimbRows& operator=(const LimbRows&) = delete;
  uint32_t* Get() const { return rows_; }

 private:
  uint32_t local_[512];
  uint32_t* rows_;
};

// x times a small factor, in place; returns the carry out of the top limb.
uint32_t ScaleLimbs(uint32_t* x, unsigned n, uint32_t factor) {
  uint64_t carry = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t v = static_cast<uint64_t>(x[i]) * factor + carry;
    x[i] = static_cast<uint32_t>(v % kLimbBase);
    carry = v / kLimbBase;
  }
  return static_cast<uint32_t>(carry);
}

// u[0..n] -= q * v[0..n-1]; true when that went below zero, after the divisor was added back once.
bool SubtractMultiple(uint32_t* u, const uint32_t* v, unsigned n, uint64_t q) {
  uint64_t carry = 0;
  int64_t borrow = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t p = q * v[i] + carry;
    carry = p / kLimbBase;
    int64_t t = static_cast<int64_t>(u[i]) - static_cast<int64_t>(p % kLimbBase) + borrow;
    borrow = t < 0 ? -1 : 0;
    u[i] = static_cast<uint32_t>(t < 0 ? t + kLimbBase : t);
  }
  int64_t top = static_cast<int64_t>(u[n]) - static_cast<int64_t>(carry) + borrow;
  if (top >= 0) {
    u[n] = static_cast<uint32_t>(top);
    return false;
  }
  uint64_t back = 0;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t t = static_cast<uint64_t>(u[i]) + v[i] + back;
    u[i] = static_cast<uint32_t>(t % kLimbBase);
    back = t / kLimbBase;
  }
  u[n] = static_cast<uint32_t>(top + static_cast<int64_t>(back));
  return true;
}

AnsiStr LimbDivide(const char* p, unsigned f, const char* d, unsigned g, unsigned long long budget, int& exponent) {
  bool headFits = true;  // the dividend's first g digits, zeros after its end, are not below the divisor
  for (unsigned i = 0; i < g; ++i) {
    unsigned x = i < f ? DigitAt(p, i) : 0;
    unsigned y = DigitAt(d, i);
    if (x != y) {
      headFits = x > y;
      break;
    }
  }
  unsigned long long steps = budget + g - f - (headFits ? 1 : 0);
  unsigned long long length = f + steps;
  if (steps > static_cast<unsigned long long>(INT_MAX) || length > kMaxText) {
    AnsiStr::AnsiStrImp::ReportOverflow(length);
    return AnsiStr();
  }
  unsigned n = static_cast<unsigned>((g + kLimbDigits - 1) / kLimbDigits);
  unsigned total = static_cast<unsigned>((length + kLimbDigits - 1) / kLimbDigits);
  unsigned m = total - n;  // quotient limbs: m + 1
  LimbRows rows(static_cast<unsigned long long>(total) + 1 + n + m + 1);
  uint32_t* u = rows.Get();
  if (u == nullptr) return AnsiStr();
  uint32_t* v = u + total + 1;
  uint32_t* q = v + n;
  ToLimbs(p, f, length, u);
  ToLimbs(d, g, g, v);
  // With the divisor's top limb at least half the base an estimate is at most two too large.
  uint32_t norm = kLimbBase / (v[n - 1] + 1);
  u[total] = ScaleLimbs(u, total, norm);
  ScaleLimbs(v, n, norm);
  const uint64_t top = v[n - 1];
  const uint64_t next = v[n - 2];
  for (unsigned j = m + 1; j > 0; --j) {
    uint32_t* w = u + (j - 1);
    uint64_t numerator = static_cast<uint64_t>(w[n]) * kLimbBase + w[n - 1];
    uint64_t estimate = numerator / top;
    uint64_t rest = numerator % top;
    while (estimate >= kLimbBase || estimate * next > rest * kLimbBase + w[n - 2]) {
      --estimate;
      rest += top;
      if (rest >= kLimbBase) break;
    }
    if (SubtractMultiple(w, v, n, estimate)) --estimate;
    q[j - 1] = static_cast<uint32_t>(estimate);
  }
  // The remainder (scaled like the divisor) is u[0..n-1].
  bool exact = true;
  for (unsigned i = 0; i < n && exact; ++i) exact = u[i] == 0;
  bool half = false;
  if (!exact) {
    uint32_t carry = ScaleLimbs(u, n, 2);
    half = carry != 0;
    if (!half) {
      unsigned i = n;
      while (i > 0 && u[i - 1] == v[i - 1]) --i;
      half = i == 0 || u[i - 1] > v[i - 1];
    }
  }
  unsigned count = m + 1;
  while (count > 1 && q[count - 1] == 0) --count;
  char* buffer = nullptr;
  unsigned digits = 0;
  AnsiStr out = LimbsText(q, count, 1, buffer, digits);
  if (buffer == nullptr) return AnsiStr();
  if (exact) {
    // The division ended as soon as the remainder was 0: the zeros written after that go again.
    while (steps > 0 && digits > 1 && buffer[digits - 1] == '0') {
      --digits;
      --steps;
    }
    buffer[digits] = 0;
  } else if (half) {
    AddUnit(buffer, digits);
  }
  exponent = -static_cast<int>(steps);
  out.Shrink();
  return out;
}

// The dividend's digits are brought down one by one (a partial dividend shorter than the divisor
// gives the zero digits that are never written); after the last one, zeros follow until the
// remainder is 0 or the budget of significant digits is written.
template <class Divider>
AnsiStr LongDivide(Divider& divider, const char* p, unsigned f, unsigned long long budget, int& exponent) {
  if (!divider.Ready()) return AnsiStr();
  QuotientText quotient(budget + 1);
  unsigned long long written = 0;
  auto put = [&](unsigned q) {
    if (q == 0 && written == 0) return true;
    ++written;
    return quotient.Put(DigitChar(q));
  };
  for (unsigned i = 0; i < f; ++i) {
    if (!put(divider.Push(DigitAt(p, i)))) return AnsiStr();
  }
  while (!divider.Exact() && written < budget) {
    if (exponent == INT_MIN) {
      AnsiStr::AnsiStrImp::ReportOverflow(budget);
      return AnsiStr();
    }
    --exponent;
    if (!put(divider.Push(0))) return AnsiStr();
  }
  if (!divider.Exact() && divider.HalfOrMore() && !quotient.AddUnit()) return AnsiStr();
  return quotient.Take();
}

}  // namespace

AnsiStr AddDigits(const AnsiStr& a, const AnsiStr& b) {
  unsigned la = a.GetLen();
  unsigned lb = b.GetLen();
  if (la == 0) return a;
  if (lb == 0) return b;
  if (IsText(b, '0')) return a;
  if (IsText(a, '0')) return b;
  const char* pa = a.GetStr();
  const char* pb = b.GetStr();
  if (la < lb) {
    std::swap(pa, pb);
    std::swap(la, lb);
  }
  char* buffer;
  AnsiStr out = NewText(static_cast<unsigned long long>(la) + 1, buffer);
  if (buffer == nullptr) return AnsiStr();
  unsigned carry = 0;
  for (unsigned i = 0; i < la; ++i) {
    unsigned v = DigitAt(pa, la - 1 - i) + (i < lb ? DigitAt(pb, lb - 1 - i) : 0) + carry;
    carry = v >= 10 ? 1 : 0;
    buffer[la - i] = DigitChar(v - 10 * carry);
  }
  CloseFirstPlace(buffer, la, carry);
  return out;
}

AnsiStr SubtractDigits(const AnsiStr& a, const AnsiStr& b) {
  unsigned la = a.GetLen();
  unsigned lb = b.GetLen();
  if (la == 0) return a;
  if (lb == 0) return b;
  if (IsText(b, '0')) return a;
  const char* pa = a.GetStr();
  const char* pb = b.GetStr();
  if (SameText(pa, la, pb, lb)) return AnsiStr("0");
  char* buffer;
  AnsiStr out = NewText(la, buffer);
  if (buffer == nullptr) return AnsiStr();
  unsigned borrow = 0;
  for (unsigned i = 0; i < la; ++i) {
    unsigned sub = (i < lb ? DigitAt(pb, lb - 1 - i) : 0) + borrow;
    unsigned v = DigitAt(pa, la - 1 - i);
    borrow = v < sub ? 1 : 0;
    buffer[la - 1 - i] = DigitChar(v + 10 * borrow - sub);
  }
  unsigned lead = 0;
  while (lead + 1 < la && buffer[lead] == '0') ++lead;
  if (lead != 0) memmove(buffer, buffer + lead, la - lead);
  buffer[la - lead] = 0;
  return out;
}

int CompareMagnitude(const AnsiStr& a, const AnsiStr& b) {
  unsigned la = a.GetLen();
  unsigned lb = b.GetLen();
  if (la != lb) return la < lb ? -1 : 1;
  int c = memcmp(a.GetStr(), b.GetStr(), la);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

AnsiStr MultiplyDigits(const AnsiStr& a, const AnsiStr& b) {
  unsigned la = a.GetLen();
  unsigned lb = b.GetLen();
  if (la == 0) return a;
  if (lb == 0) return b;
  if (IsText(a, '0')) return a;
  if (IsText(b, '0')) return b;
  if (IsText(b, '1')) return a;
  if (IsText(a, '1')) return b;
  const char* pa = a.GetStr();
  const char* pb = b.GetStr();
  if (la == 1 && lb == 1) return MachineText(DigitAt(pa, 0) * DigitAt(pb, 0));
  if (lb == 1) return MultiplyByDigit(pa, la, DigitAt(pb, 0));
  if (la == 1) return MultiplyByDigit(pb, lb, DigitAt(pa, 0));
  if (la + lb <= 9) return MachineText(ReadRun(pa, la) * ReadRun(pb, lb));
  if (la > kSplitLength || lb > kSplitLength) return SplitMultiply(a, la, b, lb);
  return LongMultiply(pa, la, pb, lb);
}

AnsiStr DivideDigits(const AnsiStr& dividend, const AnsiStr& divisor, int dividendExponent, int divisorExponent,
                     int& exponent) {
  exponent = 0;
  unsigned f = dividend.GetLen();
  unsigned g = divisor.GetLen();
  if (f == 0) return dividend;
  if (g == 0) return divisor;
  if (IsText(dividend, '0')) return dividend;
  if (IsText(divisor, '1')) return dividend;
  const char* p = dividend.GetStr();
  const char* d = divisor.GetStr();
  if (SameText(p, f, d, g)) return AnsiStr("1");
  // The callers refuse a zero divisor; one that slips through must not divide by zero or loop.
  bool zero = true;
  for (unsigned i = 0; i < g && zero; ++i) zero = DigitAt(d, i) == 0;
  if (zero) return AnsiStr();

  unsigned long long sum = static_cast<unsigned long long>(f) + g;
  unsigned long long budget = sum <= 32 ? 32 : sum;
  long long excess = (static_cast<long long>(dividendExponent) + f) - (static_cast<long long>(divisorExponent) + g);
  if (excess > 0) budget += static_cast<unsigned long long>(excess);
  // Only a malformed divisor has leading zeros; the limb division needs a top limb that is not 0.
  while (g > 1 && DigitAt(d, 0) == 0) {
    ++d;
    --g;
  }

  AnsiStr q;
  if (g <= 8) {
    MachineDivider<uint32_t> divider(d, g);
    q = LongDivide(divider, p, f, budget, exponent);
  } else if (g <= 17) {
    MachineDivider<uint64_t> divider(d, g);
    q = LongDivide(divider, p, f, budget, exponent);
  } else {
    q = LimbDivide(p, f, d, g, budget, exponent);
  }
  if (q.IsInvalid()) exponent = 0;
  return q;
}

AnsiStr ScaleDigits(const AnsiStr& digits, int exponent) {
  unsigned n = digits.GetLen();
  if (exponent == 0 || n == 0 || IsText(digits, '0')) return digits;
  const char* p = digits.GetStr();
  char* buffer;
  if (exponent > 0) {
    AnsiStr out = NewText(static_cast<unsigned long long>(n) + static_cast<unsigned>(exponent), buffer);
    if (buffer == nullptr) return AnsiStr();
    memcpy(buffer, p, n);
    memset(buffer + n, '0', static_cast<unsigned>(exponent));
    buffer[n + static_cast<unsigned>(exponent)] = 0;
    return out;
  }
  unsigned long long k = static_cast<unsigned long long>(-static_cast<long long>(exponent));
  while (k > 0 && n > 1 && p[n - 1] == '0') {
    --n;
    --k;
  }
  if (k == 0) return AnsiStr(p, n);
  if (k >= n) {
    unsigned long long zeros = k - n;
    AnsiStr out = NewText(2 + zeros + n, buffer);
    if (buffer == nullptr) return AnsiStr();
    buffer[0] = '0';
    buffer[1] = '.';
    memset(buffer + 2, '0', zeros);
    memcpy(buffer + 2 + zeros, p, n);
    buffer[2 + zeros + n] = 0;
    return out;
  }
  unsigned whole = n - static_cast<unsigned>(k);
  AnsiStr out = NewText(static_cast<unsigned long long>(n) + 1, buffer);
  if (buffer == nullptr) return AnsiStr();
  memcpy(buffer, p, whole);
  buffer[whole] = '.';
  memcpy(buffer + whole + 1, p + whole, n - whole);
  buffer[n + 1] = 0;
  return out;
}

AnsiStr TruncDecimal(const AnsiStr& text, unsigned decimals) {
  unsigned n = text.GetLen();
  if (n == 0 || IsText(text, '0')) return text;
  const char* s = text.GetStr();
  unsigned point = text.Find('.');
  unsigned long long keep = static_cast<unsigned long long>(point) + 1 + decimals;
  if (keep >= n) return text;
  if (decimals == 0) keep = point;
  // The negative of a magnitude cut to zero is zero, not "-0".
  if (keep == 2 && s[0] == '-' && s[1] == '0') return AnsiStr("0");
  return AnsiStr(s, static_cast<unsigned>(keep));
}

}  // namespace QivGuiBase
