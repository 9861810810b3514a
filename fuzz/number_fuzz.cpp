// The floating-point and decimal-number readers and Number's arithmetic. The double reader gives
// the double nearest to the exact decimal that Str2Number reads from the same text; Number's
// operators give normal forms and keep the identities that exact arithmetic has.
#include <cmath>
#include <cstring>

#include "fuzz/fuzzcheck.h"
#include "qiv/gui/base/values/floatparse.h"
#include "qiv/gui/base/values/number.h"

using namespace QivGuiBase;

namespace {

// "-"? digits without leading zeros ("0" below one), and "." with digits not ending in 0.
bool IsNormal(const AnsiStr& number) {
  const char* p = number.GetStr();
  if (*p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  if (*p == '0' && p[1] != 0 && p[1] != '.') return false;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == 0) return !(number.GetStr()[0] == '-' && std::strcmp(number.GetStr(), "-0") == 0);
  if (*p != '.') return false;
  ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  return *p == 0 && p > digits && p[-1] != '0';
}

bool Same(const Number& a, const Number& b) { return Number::Compare(a, b) == 0 && a.GetStr() == b.GetStr(); }

void Readers(const char* text, unsigned maxDigits, unsigned maxDecimals, bool allowSign) {
  double d = 0;
  const char* endD = nullptr;
  const int rd = Str2Double(text, &endD, &d, allowSign, maxDigits, maxDecimals);
  Number n;
  const char* endN = nullptr;
  const int rn = Str2Number(text, &endN, &n, allowSign, maxDigits, maxDecimals);
  FUZZ_CHECK(rd == rn);
  FUZZ_CHECK(endD == endN);
  if (rd != 0) return;
  FUZZ_CHECK(IsNormal(n.GetStr()));
  // The nearest double of the exact decimal, as the C library reads it.
  const double nearest = std::strtod(n.GetStr(), nullptr);
  FUZZ_CHECK(d == nearest);
  float f = 0;
  const char* endF = nullptr;
  FUZZ_CHECK(Str2Float(text, &endF, &f, allowSign, maxDigits, maxDecimals) == 0);
  FUZZ_CHECK(endF == endD);
  FUZZ_CHECK(f == std::strtof(n.GetStr(), nullptr));
  double whole = 0;
  const int without = Str2Double(text, nullptr, &whole, allowSign, maxDigits, maxDecimals);
  if (without == 0) FUZZ_CHECK(whole == d);
}

void Arithmetic(const AnsiStr& left, const AnsiStr& right) {
  const Number a(left);
  const Number b(right);
  if (a.IsEmpty() || b.IsEmpty()) {
    Number x = a;
    x += b;
    FUZZ_CHECK(x.IsEmpty());
    return;
  }
  Number sum = a;
  sum += b;
  Number difference = a;
  difference -= b;
  Number product = a;
  product *= b;
  for (const Number* r : {&sum, &difference, &product}) FUZZ_CHECK(!r->IsEmpty() && IsNormal(r->GetStr()));
  Number other = b;
  FUZZ_CHECK(Same(other += a, sum));
  other = b;
  FUZZ_CHECK(Same(other *= a, product));
  Number back = sum;
  back -= b;
  Number normal = a;
  normal += Number(0);  // the normal form of a ("-0" becomes "0")
  FUZZ_CHECK(IsNormal(normal.GetStr()));
  FUZZ_CHECK(Same(back, normal));
  back = difference;
  back += b;
  FUZZ_CHECK(Same(back, normal));
  // The order of a sum follows the sign of what was added.
  const int order = Number::Compare(sum, normal);
  const int sign = Number::Compare(b, Number(0));
  Number zero(AnsiStr("0"));
  if (Number::Compare(b, zero) == 0 || std::strcmp(b.GetStr(), "-0") == 0)
    FUZZ_CHECK(order == 0);
  else
    FUZZ_CHECK(order == sign);
  if (std::strcmp(b.GetStr(), "0") != 0 && std::strcmp(b.GetStr(), "-0") != 0) {
    Number quotient = a;
    quotient /= b;
    FUZZ_CHECK(!quotient.IsEmpty() && IsNormal(quotient.GetStr()));
    // Operands of up to 32 digits each: the product divides back exactly.
    if (left.GetLen() <= 32 && right.GetLen() <= 32) {
      Number exact = product;
      exact /= b;
      FUZZ_CHECK(Same(exact, normal));
    }
  }
  Number negated = normal;
  negated.Chs();
  FUZZ_CHECK(IsNormal(negated.GetStr()));
  negated.Chs();
  FUZZ_CHECK(Same(negated, normal));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes bytes(data, size);
  const uint8_t mode = bytes.Byte();
  if ((mode & 1) != 0) {
    const unsigned maxDigits = bytes.Byte() % 16;
    const unsigned maxDecimals = bytes.Byte() % 16;
    const std::string text = bytes.Rest();
    Readers(text.c_str(), maxDigits, maxDecimals, (mode & 2) != 0);
  } else {
    const std::string left = bytes.Text();
    const std::string right = bytes.Rest();
    Arithmetic(AnsiStr(left.c_str()), AnsiStr(right.c_str()));
  }
  return 0;
}
