// The decimal number: its normal form from texts, integers and doubles, exact arithmetic checked
// against decimal results worked out beforehand, the precision of quotients, rounding and cutting,
// comparison, the empty number, division by zero and the locale reader Str2Number.
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/values/number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/values/decimaltext_internal.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// The comma operator calls PrivatePlaces for its effect while this file's globals are initialised,
// before any test body here runs; the constant itself is just true.
const bool kIsolated = (plattest::PrivatePlaces(), true);

// Builds a std::string from pointer and length, so that EXPECT_EQ compares and prints the digits;
// comparing two GetStr() pointers would compare addresses. The empty number comes out as "", which
// is how the tables write it.
std::string S(const Number& n) { return std::string(n.GetStr().GetStr(), n.GetStr().GetLen()); }
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

struct TextCase {
  const char* text;
  const char* canonical;  // "" for the empty number
};

// Traced: "  -007.500 " loses its white space, the two leading zeros and the two trailing ones,
// giving "-7.5"; "0.000" loses its point as well. "." and "-" have no digit and still read as
// zero, while an exponent or a comma makes the whole text invalid.
TEST(NumberText, RepresentationIsNormalForm) {
  const TextCase cases[] = {
      {"  -007.500 ", "-7.5"}, {"+0.0", "0"},     {"-0", "-0"},      {".", "0"},          {"-", "-0"},
      {"1e3", ""},             {"1,5", ""},       {"", ""},          {"abc", ""},         {"- 5", "-5"},
      {"12.", "12"},           {"0.000", "0"},    {"000123", "123"}, {"0.0500", "0.05"},  {"\t42\n", "42"},
      {"1 2", ""},             {"--1", ""},       {"+-1", ""},       {"1.2.3", ""},       {"0012.3400", "12.34"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    Number n;
    Str2Representation(n, c.text);
    EXPECT_EQ(S(n), c.canonical);
    // The constructor has to agree with the free function for every row, including those that give
    // the empty number.
    EXPECT_EQ(S(Number(AnsiStr(c.text))), c.canonical);
  }
  // Starting from 5 shows that a null text clears the earlier value instead of leaving it in
  // place.
  Number n(5);
  Str2Representation(n, AnsiStr());
  EXPECT_TRUE(n.IsEmpty());
}

TEST(NumberText, Integers) {
  EXPECT_EQ(S(Number(0)), "0");
  EXPECT_EQ(S(Number(-17)), "-17");
  EXPECT_EQ(S(Number(INT_MIN)), "-2147483648");
  EXPECT_EQ(S(Number(INT_MAX)), "2147483647");
  // The magnitude 9223372036854775808 is one more than int64_t can hold, so a conversion that
  // negates the value first in that type would overflow here.
  EXPECT_EQ(S(Number(std::numeric_limits<int64_t>::min())), "-9223372036854775808");
  EXPECT_EQ(S(Number(std::numeric_limits<int64_t>::max())), "9223372036854775807");
  Number n;
  // The cast selects the int64_t assignment; a plain -5 would go to the int one.
  n = static_cast<int64_t>(-5);
  EXPECT_EQ(S(n), "-5");
}

struct DoubleCase {
  double value;
  const char* text;
};

// Rounding is to 15 significant digits, wherever the point stands: 123456789012345678 keeps
// 123456789012346 and is filled up with three zeros, and 2/3 ends in 7. A double's negative zero
// gives "0", unlike the text "-0", which keeps its sign.
TEST(NumberText, DoublesGiveFifteenDigits) {
  const DoubleCase cases[] = {
      {1e20, "100000000000000000000"},
      {0.1, "0.1"},
      {-0.0, "0"},
      {0.0, "0"},
      {123.456, "123.456"},
      {1e-5, "0.00001"},
      {-2.5e-3, "-0.0025"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345678.0, "123456789012346000"},
      {-1234.5, "-1234.5"},
      {9.9999999999999999e22, "100000000000000000000000"},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S(Number(c.value)), c.text);
  }
  EXPECT_TRUE(Number(std::numeric_limits<double>::quiet_NaN()).IsEmpty());
  EXPECT_TRUE(Number(std::numeric_limits<double>::infinity()).IsEmpty());
  EXPECT_TRUE(Number(-std::numeric_limits<double>::infinity()).IsEmpty());
  // The smallest double: its digits far behind the point.
  const std::string tiny = S(Number(std::numeric_limits<double>::denorm_min()));
  EXPECT_EQ(tiny.substr(0, 6), "0.0000");
  // The value is about 4.94e-324, so its first significant digit stands at decimal place 324: two
  // characters for "0.", then 323 zeros, then the 15 digits. The last digit is a 7, so no trailing
  // zero is dropped from the count.
  EXPECT_EQ(tiny.size(), 2u + 323u + 15u);
  EXPECT_EQ(tiny.substr(tiny.size() - 15), "494065645841247");
}

// Exact results worked out with Python's decimal module.
struct ArithmeticCase {
  const char* a;
  const char* b;
  const char* sum;
  // This is a minus b, the one result here for which the order of the operands matters.
  const char* difference;
  const char* product;
};

TEST(NumberArithmetic, SumsDifferencesAndProductsAreExact) {
  const ArithmeticCase cases[] = {
      {"0.1", "0.2", "0.3", "-0.1", "0.02"},
      {"1.5", "2.25", "3.75", "-0.75", "3.375"},
      {"999", "1", "1000", "998", "999"},
      {"1.5", "1.5", "3", "0", "2.25"},
      {"2", "3.5", "5.5", "-1.5", "7"},
      {"-7.25", "3.125", "-4.125", "-10.375", "-22.65625"},
      {"-0.001", "-0.999", "-1", "0.998", "0.000999"},
      {"123456789012345678901234567890.5", "0.0000000000000000000001",
       "123456789012345678901234567890.5000000000000000000001",
       "123456789012345678901234567890.4999999999999999999999", "12345678.90123456789012345678905"},
      {"-98765.4321", "98765.4321", "0", "-197530.8642", "-9754610577.89971041"},
      {"0.0005", "-12", "-11.9995", "12.0005", "-0.006"},
      {"1000000", "-0.000001", "999999.999999", "1000000.000001", "-1"},
      {"35.5", "-0.5", "35", "36", "-17.75"},
      {"99999999999999999999", "99999999999999999999", "199999999999999999998", "0",
       "9999999999999999999800000000000000000001"},
      {"-3.14159265358979323846", "2.71828182845904523536", "-0.4233108251307480031", "-5.85987448204883847382",
       "-8.5397342226735670654554622909226073039456"},
      {"0", "-4.5", "-4.5", "4.5", "0"},
      {"1", "-4.5", "-3.5", "5.5", "-4.5"},
  };
  for (const ArithmeticCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    const Number a{AnsiStr(c.a)};
    const Number b{AnsiStr(c.b)};
    Number x = a;
    EXPECT_EQ(S(x += b), c.sum);
    // The compound operators change x itself, so it is set back to a before each further
    // operation.
    x = a;
    EXPECT_EQ(S(x -= b), c.difference);
    x = a;
    EXPECT_EQ(S(x *= b), c.product);
    // The text operand is parsed as by the constructor; a takes the operand's place the other way round.
    x = b;
    EXPECT_EQ(S(x += AnsiStr(c.a)), c.sum);
    // Calls the subtraction on the bare decimal texts, which must give the same text as the
    // operator.
    EXPECT_EQ(S(SubtractDecimal(a.GetStr(), b.GetStr())), c.difference);
    // The operands keep their texts: bodies are shared, never changed.
    EXPECT_EQ(S(a), S(Number(AnsiStr(c.a))));
  }
}

// A random decimal of up to 30 integer and 30 fraction digits in normal form.
std::string RandomDecimal(std::mt19937& random) {
  std::uniform_int_distribution<int> length(0, 30), digit(0, 9), coin(0, 1);
  std::string text = coin(random) != 0 ? "-" : "";
  const int whole = length(random);
  // The two lengths are drawn independently, so the point falls in different places in a and b and
  // the digits have to be lined up before adding.
  const int fraction = length(random);
  for (int i = 0; i < whole; ++i) text += static_cast<char>('0' + digit(random));
  if (whole == 0) text += '0';
  if (fraction != 0) text += '.';
  for (int i = 0; i < fraction; ++i) text += static_cast<char>('0' + digit(random));
  // Drawn digits can begin or end with zeros. Passing them through Number removes these, so the
  // caller can compare operands and results as plain strings.
  return S(Number(AnsiStr(text.c_str())));
}

// Identities that hold exactly catch a misaligned column or a lost carry or borrow that a table
// might not reach.
TEST(NumberArithmetic, ExactIdentitiesOnRandomOperands) {
  // The fixed seed repeats the same operands in each run, so a failure can be reproduced. Only the
  // engine's sequence is set by the C++ standard, not that of the distributions, so another
  // standard library may draw other digits.
  std::mt19937 random(20261216);
  for (int round = 0; round < 2000; ++round) {
    const Number a{AnsiStr(RandomDecimal(random).c_str())};
    const Number b{AnsiStr(RandomDecimal(random).c_str())};
    SCOPED_TRACE(S(a) + " and " + S(b));
    Number sum = a;
    sum += b;
    // Adding b and taking it away again returns a's exact digits only if neither step rounds. The
    // work is done on a copy because sum is needed again below.
    EXPECT_EQ(S(Number(sum) -= b), S(a));
    EXPECT_EQ(S(Number(b) += a), S(sum));
    Number difference = a;
    difference -= b;
    // b - a must be the negation of a - b. This also holds for equal operands, since Chs leaves
    // zero as "0".
    EXPECT_EQ(S(Number(b) -= a), S(Number(difference).Chs()));
    Number product = a;
    product *= b;
    EXPECT_EQ(S(Number(b) *= a), S(product));
    // Both spellings have to be excluded before dividing, because the decimal reader keeps the
    // sign of "-0".
    if (!(S(b) == "0" || S(b) == "-0")) {
      // The quotient's precision covers the digits of both operands, so an exact product divides back.
      EXPECT_EQ(S(Number(product) /= b), S(a));
    }
  }
}

// Each operation works on a copy, so n stays 12.5 throughout and the lines do not depend on their
// order.
TEST(NumberArithmetic, IntegerAndDoubleOperands) {
  Number n(AnsiStr("12.5"));
  EXPECT_EQ(S(Number(n) *= 100), "1250");
  EXPECT_EQ(S(Number(n) /= 1000), "0.0125");
  EXPECT_EQ(S(Number(n) *= -10), "-125");
  EXPECT_EQ(S(Number(n) /= -100), "-0.125");
  EXPECT_EQ(S(Number(n) *= 1), "12.5");
  EXPECT_EQ(S(Number(n) *= -1), "-12.5");
  EXPECT_EQ(S(Number(n) *= 0), "0");
  EXPECT_EQ(S(Number(n) *= 3), "37.5");
  EXPECT_EQ(S(Number(n) /= 4), "3.125");
  EXPECT_EQ(S(Number(n) *= static_cast<int64_t>(1000000000000000000)), "12500000000000000000");
  // 12.5 times -9223372036854775808: the factor's magnitude does not fit int64_t, so its sign
  // cannot be split off by negating it in that type.
  EXPECT_EQ(S(Number(n) *= std::numeric_limits<int64_t>::min()), "-115292150460684697600");
  EXPECT_EQ(S(Number(n) += 0), "12.5");
  // Subtracting more than the value crosses zero: 12.5 - 13 has to turn into -(13 - 12.5).
  EXPECT_EQ(S(Number(n) -= 13), "-0.5");
  EXPECT_EQ(S(Number(n) += static_cast<int64_t>(-12)), "0.5");
  EXPECT_EQ(S(Number(n) += 0.25), "12.75");
  // The double 0.1 enters as its 15-digit text "0.1", so the result is exactly 12.4. Its exact
  // binary value would leave a long tail of digits.
  EXPECT_EQ(S(Number(n) -= 0.1), "12.4");
  EXPECT_EQ(S(Number(n) *= 0.1), "1.25");
  EXPECT_EQ(S(Number(n) /= 0.5), "25");
  EXPECT_EQ(S(++Number(n)), "13.5");
  EXPECT_EQ(S(--Number(n)), "11.5");
  Number zero(0);
  // Changing the sign of zero must not produce "-0".
  EXPECT_EQ(S(zero.Chs()), "0");
}

struct DivisionCase {
  const char* a;
  const char* b;
  const char* quotient;
};

// Significant digits count from the first one that is not zero, so 0.000001 / 3 has six zeros
// after the point before its threes begin. 2/3 shows the rounding of the last digit to 7, and a
// quotient that ends early, such as 10 / 4, is just "2.5".
TEST(NumberArithmetic, QuotientsCarryAtLeastThirtyTwoDigits) {
  const DivisionCase cases[] = {
      {"1", "3", "0.33333333333333333333333333333333"},
      {"2", "3", "0.66666666666666666666666666666667"},
      {"10", "4", "2.5"},
      {"10", "3", "3.33333333333333333333333333333333"},
      {"5", "50", "0.1"},
      {"-1", "7", "-0.14285714285714285714285714285714"},
      {"22", "-7", "-3.14285714285714285714285714285714"},
      {"1", "0.0003", "3333.33333333333333333333333333333333"},
      {"123456789012345678901234567890", "987654321",
       "124999998873437499901.58203123985522460950180969238122737885"},
      {"0.000001", "3", "0.00000033333333333333333333333333333333"},
      {"7", "123456789012345678901", "0.00000000000000000005670000051030000464383777225478"},
      {"100", "0.25", "400"},
      {"-2.5", "-2.5", "1"},
      {"1", "9999999999999999999999999999999999999",
       "0.00000000000000000000000000000000000010000000000000000000000000000000000001"},
      {"0", "7", "0"},
      {"-4.5", "1", "-4.5"},
  };
  for (const DivisionCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    Number x{AnsiStr(c.a)};
    EXPECT_EQ(S(x /= Number(AnsiStr(c.b))), c.quotient);
  }
}

// Moving the point must restore the normal form on both sides: 1200 with k = -4 passes through
// 0.1200 to "0.12", 0.005 with k = 3 drops its leading zeros to "5", and zero stays "0" instead of
// growing digits.
TEST(NumberArithmetic, PowMovesThePoint) {
  const struct {
    const char* text;
    int k;
    const char* result;
  } cases[] = {
      {"12.5", 2, "1250"},  {"12.5", -3, "0.0125"}, {"-12.5", 1, "-125"}, {"0", 5, "0"},
      {"1200", -2, "12"},   {"1200", -4, "0.12"},   {"0.5", 0, "0.5"},   {"0.005", 3, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(S(Number(AnsiStr(c.text)).Pow(c.k)), c.result);
  }
  EXPECT_TRUE(Number().Pow(3).IsEmpty());
}

// One row for Round or Trunc; n is the number of fraction digits to keep.
struct CutCase {
  const char* text;
  unsigned n;
  const char* result;
};

// Whether zeros stay depends on the first dropped digit. 1.2049 to 2 drops a 4, so the kept "1.20"
// stands as it is; 1.2951 drops a 5, and the carry gives 1.30, which is normalised to "1.3". A
// carry can run through the point (9.999 gives "10"), a text with no more than n decimals is
// unchanged, and -0.4 loses its sign with its last digit.
TEST(NumberArithmetic, RoundHalvesAwayFromZero) {
  const CutCase cases[] = {
      {"2.5", 0, "3"},       {"-2.5", 0, "-3"},    {"1.2049", 2, "1.20"}, {"1.2951", 2, "1.3"},
      {"9.999", 2, "10"},    {"7", 3, "7"},        {"0.001", 2, "0.00"},  {"0.4", 0, "0"},
      {"-0.4", 0, "0"},      {"0.5", 0, "1"},      {"99.95", 1, "100"},   {"1.25", 5, "1.25"},
      {"-0.005", 2, "-0.01"}, {"123.456", 1, "123.5"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.n));
    EXPECT_EQ(S(Number(AnsiStr(c.text)).Round(c.n)), c.result);
  }
}

// Cutting goes towards zero, so -1.789 gives -1.7 and not -1.8. A negative value cut down to
// nothing becomes "0" without a sign.
TEST(NumberArithmetic, TruncCutsWithoutRounding) {
  const CutCase cases[] = {
      {"-1.789", 1, "-1.7"}, {"12.5", 0, "12"}, {"12", 3, "12"}, {"0.001", 2, "0.00"},
      {"-0.5", 0, "0"},      {"9.99", 1, "9.9"}, {"0", 2, "0"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.n));
    EXPECT_EQ(S(Number(AnsiStr(c.text)).Trunc(c.n)), c.result);
  }
  EXPECT_TRUE(Number().Trunc(1).IsEmpty());
}

TEST(NumberArithmetic, NegativeZeroOperandsGiveTheNormalForm) {
  const Number negativeZero{AnsiStr("-0")};
  // Stops the test if the reader drops the sign, since the checks below would then only exercise a
  // plain zero.
  ASSERT_EQ(S(negativeZero), "-0");
  const Number zero{AnsiStr("0")};
  const Number one{AnsiStr("1")};
  EXPECT_EQ(S(Number(zero) += negativeZero), "0");
  EXPECT_EQ(S(Number(negativeZero) += zero), "0");
  EXPECT_EQ(S(Number(negativeZero) += negativeZero), "0");
  EXPECT_EQ(S(Number(negativeZero) -= zero), "0");
  EXPECT_EQ(S(Number(zero) -= negativeZero), "0");
  EXPECT_EQ(S(Number(negativeZero) *= one), "0");
  EXPECT_EQ(S(Number(one) *= negativeZero), "0");
  EXPECT_EQ(S(Number(negativeZero) /= one), "0");
  EXPECT_EQ(S(Number(negativeZero) /= Number(AnsiStr("-3"))), "0");
  // Adding 0, multiplying or dividing by 1 and moving the point by no places leave the value
  // alone, so a shortcut that returned the operand untouched would let "-0" through. These lines
  // require "0" there as well.
  EXPECT_EQ(S(Number(negativeZero) += 0), "0");
  EXPECT_EQ(S(Number(negativeZero) -= 0), "0");
  EXPECT_EQ(S(Number(negativeZero) *= 1), "0");
  EXPECT_EQ(S(Number(negativeZero) *= -1), "0");
  EXPECT_EQ(S(Number(negativeZero) /= 1), "0");
  EXPECT_EQ(S(Number(negativeZero) /= 10), "0");
  EXPECT_EQ(S(Number(negativeZero).Pow(0)), "0");
  EXPECT_EQ(S(Number(negativeZero).Pow(3)), "0");
  // As the right operand, a negative zero must leave the other side's digits and sign as they are.
  EXPECT_EQ(S(Number(AnsiStr("2.5")) += negativeZero), "2.5");
  EXPECT_EQ(S(Number(AnsiStr("-2.5")) -= negativeZero), "-2.5");
}

TEST(NumberArithmetic, AbsAndChs) {
  EXPECT_EQ(S(Number(-5).Abs()), "5");
  EXPECT_EQ(S(Number(AnsiStr("0.5")).Abs()), "0.5");
  EXPECT_EQ(S(Number(AnsiStr("0.5")).Chs()), "-0.5");
  EXPECT_EQ(S(Number(AnsiStr("-0.5")).Chs()), "0.5");
  EXPECT_EQ(S(Number(AnsiStr("-0")).Chs()), "0");
  EXPECT_TRUE(Number().Chs().IsEmpty());
}

TEST(NumberCompare, OrdersValuesAndTexts) {
  const char* ascending[] = {"-10", "-9.5", "-2", "-1", "-0", "0", "0.05", "0.5", "1", "1.5", "1.50", "9", "10"};
  // "1.5" and "1.50" are one value.
  const int rank[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 11};
  const unsigned count = sizeof(ascending) / sizeof(ascending[0]);
  Number texts[count];
  // Assignment parses the text, so "1.50" arrives as "1.5"; entry 10 is therefore replaced below.
  for (unsigned i = 0; i < count; ++i) texts[i] = AnsiStr(ascending[i]);
  // Round leaves the zero that parsing drops.
  texts[10] = Number(AnsiStr("1.5049")).Round(2);
  ASSERT_EQ(S(texts[10]), "1.50");
  // Every ordered pair is compared, also each entry with itself, so a result that is right only
  // one way round shows up.
  for (unsigned i = 0; i < count; ++i) {
    for (unsigned j = 0; j < count; ++j) {
      SCOPED_TRACE(std::string(ascending[i]) + " vs " + ascending[j]);
      const int expected = rank[i] < rank[j] ? -1 : rank[i] > rank[j] ? 1 : 0;
      EXPECT_EQ(Number::Compare(texts[i], texts[j]), expected);
      EXPECT_EQ(texts[i] < texts[j], expected < 0);
      EXPECT_EQ(texts[i] > texts[j], expected > 0);
    }
  }
}

// Emptiness wins over shortcuts: the empty number times 0 stays empty and does not become "0".
// Invalid text or a NaN on the right side empties a valid left side in the same way.
TEST(NumberEmpty, PropagatesThroughEveryOperation) {
  const Number empty;
  EXPECT_TRUE(Number(AnsiStr("abc")).IsEmpty());
  EXPECT_TRUE(Number(AnsiStr("")).IsEmpty());
  EXPECT_TRUE((Number(empty) += 1).IsEmpty());
  EXPECT_TRUE((Number(1) += empty).IsEmpty());
  EXPECT_TRUE((Number(1) -= AnsiStr("x")).IsEmpty());
  EXPECT_TRUE((Number(2) *= empty).IsEmpty());
  EXPECT_TRUE((Number(empty) *= 0).IsEmpty());
  EXPECT_TRUE((Number(empty) *= 100).IsEmpty());
  EXPECT_TRUE((Number(2) /= empty).IsEmpty());
  EXPECT_TRUE((Number(2) += std::numeric_limits<double>::quiet_NaN()).IsEmpty());
  EXPECT_TRUE(Number(empty).Round(2).IsEmpty());
  Number n;
  EXPECT_TRUE((++n).IsEmpty());
  // The 0 returned here is the same as for a real zero, so a caller who must tell them apart has
  // to ask IsEmpty.
  EXPECT_EQ(n.GetValue(), 0.0);
}

TEST(NumberValue, ReadsThePointWhateverTheLocale) {
  // German writes the decimal separator as a comma, so a conversion that followed the thread's
  // locale would not take the point in "0.1" as one.
  ASSERT_TRUE(SetThreadLocale(LocaleNameToLCID(u"de-DE", 0)));
  EXPECT_EQ(Number(AnsiStr("0.1")).GetValue(), 0.1);
  EXPECT_EQ(Number(AnsiStr("-1234.5")).GetValue(), -1234.5);
  EXPECT_EQ(Number(AnsiStr("1.20")).GetValue(), 1.2);
  // -0.0 equals 0.0 in a comparison, so only the sign bit shows that the sign of the text was
  // kept.
  EXPECT_TRUE(std::signbit(Number(AnsiStr("-0")).GetValue()));
  // Ten to the power 400 lies above the largest double, about 1.8e308, and gives an infinity with
  // the text's sign. The 1 at decimal place 401 further down lies below the smallest double and
  // gives 0.
  EXPECT_EQ(Number(AnsiStr(("1" + std::string(400, '0')).c_str())).GetValue(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Number(AnsiStr(("-1" + std::string(400, '0')).c_str())).GetValue(), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Number(AnsiStr(("0." + std::string(400, '0') + "1").c_str())).GetValue(), 0.0);
  // The locale belongs to the thread, so later tests on it would inherit the German one.
  SetThreadLocale(LOCALE_USER_DEFAULT);
}

// Division by zero fails with 87 and leaves the dividend as it is.
TEST(DivideByZero, FailsAndLeavesTheValue) {
  Number x(AnsiStr("12.5"));
  // The generic parameter keeps each divisor's own type, so the calls below reach the int, Number,
  // double and int64_t overloads separately.
  auto divide = [&](auto divisor) {
    // Clears the thread's error, so that the code read below comes from this division and not from
    // an earlier call.
    SetLastError(0);
    x /= divisor;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(S(x), "12.5");
  };
  divide(0);
  divide(Number(0));
  divide(0.0);
  divide(static_cast<int64_t>(0));
  // Zeros that Round and Trunc leave with their digits are zero as well.
  divide(Number(AnsiStr("0.001")).Trunc(2));
  divide(Number(AnsiStr("0.001")).Round(2));
  // Parsing turns this text into "-0", so the check for a zero divisor has to look past the sign.
  divide(Number(AnsiStr("-0.00")));
}

// Round keeps the text's zeros, comparison goes by value.
TEST(NumberCompare, TrailingZerosDoNotCount) {
  Number rounded(AnsiStr("1.2049"));
  rounded.Round(2);
  EXPECT_EQ(S(rounded), "1.20");
  EXPECT_EQ(Number::Compare(rounded, Number(AnsiStr("1.2"))), 0);
  // The longer text is not the larger one: 2 is above 1.99, and with a minus in front the order of
  // the digits turns round, so -1.50 is below -1.49.
  struct {
    const char* a;
    const char* b;
    int expected;
  } const rows[] = {
      {"1.5", "1.50", 0}, {"1.50", "1.5", 0}, {"1", "1.00", 0},   {"-1.5", "-1.50", 0},
      {"1.5", "1.51", -1}, {"1.50", "1.49", 1}, {"-1.50", "-1.49", -1}, {"0.00", "0", 0},
      {"2", "1.99", 1},
  };
  for (const auto& row : rows) {
    Number a, b;
    Str2Representation(a, AnsiStr(row.a));
    Str2Representation(b, AnsiStr(row.b));
    // Texts with zeros as Round leaves them, not as the reader gives them.
    if (strchr(row.a, '.') != nullptr && row.a[strlen(row.a) - 1] == '0') a = Number(AnsiStr(row.a)).Round(2);
    if (strchr(row.b, '.') != nullptr && row.b[strlen(row.b) - 1] == '0') b = Number(AnsiStr(row.b)).Round(2);
    EXPECT_EQ(Number::Compare(a, b), row.expected) << row.a << " " << row.b;
  }
}

// ---- Str2Number ------------------------------------------------------------------------------------

constexpr LCID kEnUs = 0x0409;
// In this locale the point groups thousands and the comma is the decimal separator, so "1.5" reads
// as 15.
constexpr LCID kDeDe = 0x0407;
// Here the comma is the decimal separator and thousands are grouped by a space, plain or
// non-breaking. The point has neither role, so it can serve as the alternative decimal point and
// "1.5" reads as 1.5.
constexpr LCID kFrFr = 0x040C;
// Offsets into a text are never negative, so -1 is free to mean that the row passes no end
// pointer.
constexpr int kNoEnd = -1;

// endAt also chooses how text after the number is treated. Without an end pointer it is an error,
// so "1e5" gives -2; with one, the result is 0 and the end stands at offset 1. In both cases value
// holds the 1 that was read.
struct ReadCase {
  LCID locale;
  const char* text;
  int endAt;  // kNoEnd, or the offset *end must have
  unsigned maxDigits;
  unsigned maxDecimals;
  int result;
  const char* value;
};

class NumberRead : public ::testing::Test {
 protected:
  // A failed ASSERT leaves the test body at once, but TearDown still runs, so a row's locale
  // cannot reach the next test.
  void TearDown() override { SetThreadLocale(LOCALE_USER_DEFAULT); }
};

// Thousands separators need not stand at groups of three: "1,2,3" is 123. Rounding looks at the
// exact digits once, so 0.12499999 to two decimals is 0.12 and does not climb through 0.125 to
// 0.13. After -2 the value has no sign, so "-12abc" leaves 12.
TEST_F(NumberRead, LocaleTextsToExactNumbers) {
  // Limits above 24 act as 24: with 30 allowed, the 27-digit text still stops at offset 24, and a
  // 28-digit fraction is rounded at its 24th place. With maxDigits 0, ".125" is accepted but
  // "0.125" gives -2, because the zero before the point counts as an integer digit.
  const ReadCase cases[] = {
      {kEnUs, "12345678901234567890.123", kNoEnd, 24, 24, 0, "12345678901234567890.123"},
      {kEnUs, "1,234.5", kNoEnd, 24, 24, 0, "1234.5"},
      {kEnUs, "1,2,3", kNoEnd, 24, 24, 0, "123"},
      {kEnUs, "12,", kNoEnd, 24, 24, 0, "12"},
      {kEnUs, "1,5", kNoEnd, 24, 24, 0, "15"},
      {kDeDe, "1.234,5", kNoEnd, 24, 24, 0, "1234.5"},
      {kDeDe, "1,5", kNoEnd, 24, 24, 0, "1.5"},
      {kDeDe, "1.5", kNoEnd, 24, 24, 0, "15"},
      {kFrFr, "1\xC2\xA0" "234,5", kNoEnd, 24, 24, 0, "1234.5"},
      {kFrFr, "1 234,5", kNoEnd, 24, 24, 0, "1234.5"},
      {kFrFr, "1.5", kNoEnd, 24, 24, 0, "1.5"},
      {kEnUs, "0.125", kNoEnd, 24, 2, 0, "0.13"},
      {kEnUs, "-0.125", kNoEnd, 24, 2, 0, "-0.13"},
      {kEnUs, "2.5", kNoEnd, 24, 0, 0, "3"},
      {kEnUs, "0.12999999", kNoEnd, 24, 2, 0, "0.13"},
      {kEnUs, "0.12499999", kNoEnd, 24, 2, 0, "0.12"},
      // Rounding down gives the normal form, not the kept zeros.
      {kEnUs, "1.2049", kNoEnd, 24, 2, 0, "1.2"},
      {kEnUs, "0.001", kNoEnd, 24, 2, 0, "0"},
      {kEnUs, "-0.001", kNoEnd, 24, 2, 0, "0"},
      {kEnUs, "-0", kNoEnd, 24, 2, 0, "0"},
      {kEnUs, "  +7.50  ", kNoEnd, 24, 24, 0, "7.5"},
      {kEnUs, ".5", kNoEnd, 24, 24, 0, "0.5"},
      {kEnUs, ".125", kNoEnd, 0, 24, 0, "0.125"},
      {kEnUs, "0.125", kNoEnd, 0, 24, -2, "0"},
      {kEnUs, "123456789012345678901234567", kNoEnd, 24, 24, -2, "123456789012345678901234"},
      {kEnUs, "123456789012345678901234567", 24, 30, 30, 0, "123456789012345678901234"},
      {kEnUs, "123456789", 5, 5, 2, 0, "12345"},
      {kEnUs, "1e5", kNoEnd, 24, 24, -2, "1"},
      {kEnUs, "1e5", 1, 24, 24, 0, "1"},
      {kEnUs, "-12abc", kNoEnd, 24, 24, -2, "12"},
      {kEnUs, "-.", 2, 24, 24, 0, "0"},
      {kEnUs, ".", kNoEnd, 24, 24, 0, "0"},
      {kEnUs, "-", kNoEnd, 24, 24, -2, "0"},
      {kEnUs, "   ", kNoEnd, 24, 24, -1, "0"},
      {kEnUs, "0.1234567890123456789012345678", kNoEnd, 24, 30, 0, "0.123456789012345678901235"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.maxDigits) + "/" + std::to_string(c.maxDecimals));
    ASSERT_TRUE(SetThreadLocale(c.locale));
    // No row expects -99, so an output that was never written would be noticed.
    Number value(-99);
    const char* end = nullptr;
    EXPECT_EQ(Str2Number(c.text, c.endAt == kNoEnd ? nullptr : &end, &value, true, c.maxDigits, c.maxDecimals),
              c.result);
    EXPECT_EQ(S(value), c.value);
    // Without an end pointer in the call, end is still null and has no offset to compare.
    if (c.endAt != kNoEnd) {
      EXPECT_EQ(end - c.text, c.endAt);
    }
  }
}

TEST_F(NumberRead, NullTextsAndOutputs) {
  // Starts at a value other than zero, to show that a failed read overwrites it with 0.
  Number value(5);
  EXPECT_EQ(Str2Number(nullptr, nullptr, &value, true, 24, 24), -1);
  EXPECT_EQ(S(value), "0");
  EXPECT_EQ(Str2Number("1.5", nullptr, nullptr, true, 24, 24), 0);
  // Without allowSign a sign is no number; the end stays at the text.
  const char* text = "-1";
  const char* end = nullptr;
  // The result is 0 although nothing was read, so a caller who passes an end pointer must compare
  // it with the start of the text to know whether there was a number.
  EXPECT_EQ(Str2Number(text, &end, &value, false, 24, 24), 0);
  EXPECT_EQ(end, text);
  EXPECT_EQ(S(value), "0");
}

}  // namespace
