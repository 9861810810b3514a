// The digit-text kernels: their tables, the precision and rounding of the quotient, the empty and
// trivial operands, and agreement with bc on long random operands.
#include "qiv/gui/base/values/digits_internal.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace QivGuiBase;

namespace {

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

struct Pair {
  const char* a;
  const char* b;
  const char* out;
};

struct FixtureCase {
  char op;
  const char* a;
  const char* b;
  int ea;
  int eb;
  const char* result;
  int exponent;
};

const FixtureCase kFixture[] = {
#include "qiv/gui/base/testing/data/digits_cases.inc"
};

std::string RandomDigits(std::mt19937& rng, unsigned n) {
  std::string s(n, '0');
  for (unsigned i = 0; i < n; ++i) s[i] = static_cast<char>('0' + rng() % 10);
  if (n > 1 && s[0] == '0') s[0] = '1';
  return s;
}

// Column-by-column product of two digit strings, the plainest way there is.
std::string PlainProduct(const std::string& a, const std::string& b) {
  std::vector<unsigned> columns(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) columns[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = columns.size() - 1; k > 0; --k) {
    columns[k - 1] += columns[k] / 10;
    columns[k] %= 10;
  }
  std::string out;
  for (unsigned c : columns) out += static_cast<char>('0' + c);
  size_t lead = out.find_first_not_of('0');
  return lead == std::string::npos ? "0" : out.substr(lead);
}

TEST(Digits, Add) {
  const Pair cases[] = {
      {"999", "1", "1000"},
      {"0", "123", "123"},
      {"123", "0", "123"},
      {"1", "999", "1000"},
      {"5", "5", "10"},
      {"12", "34", "46"},
      {"99999999999999999999", "1", "100000000000000000000"},
      {"0", "0", "0"},
      {"1", "9", "10"},
      {"500", "500", "1000"},
  };
  for (const Pair& c : cases) EXPECT_EQ(S(AddDigits(c.a, c.b)), c.out) << c.a << " + " << c.b;
}

TEST(Digits, Subtract) {
  const Pair cases[] = {
      {"1000", "1", "999"},
      {"5", "5", "0"},
      {"123", "0", "123"},
      {"100000000000000000000", "1", "99999999999999999999"},
      {"10", "9", "1"},
      {"1000", "999", "1"},
      {"54321", "12345", "41976"},
      {"900", "899", "1"},
      {"1000000", "1", "999999"},
  };
  for (const Pair& c : cases) EXPECT_EQ(S(SubtractDigits(c.a, c.b)), c.out) << c.a << " - " << c.b;
}

TEST(Digits, CompareMagnitude) {
  struct Case {
    const char* a;
    const char* b;
    int out;
  } const cases[] = {
      {"99", "100", -1}, {"100", "100", 0}, {"100", "99", 1},
      {"0", "0", 0},     {"0", "1", -1},    {"19", "91", -1},
      {"91", "19", 1},   {"7", "10", -1},   {"123456789012345678901", "123456789012345678902", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareMagnitude(c.a, c.b), c.out) << c.a << " <> " << c.b;
}

TEST(Digits, Multiply) {
  const Pair cases[] = {
      {"12345", "6789", "83810205"},  // both together of nine digits: machine integers
      {"0", "123", "0"},
      {"123", "0", "0"},
      {"1", "456", "456"},
      {"456", "1", "456"},
      {"7", "8", "56"},
      {"3", "3", "9"},
      {"9", "99999", "899991"},
      {"99999", "9", "899991"},
      {"99999", "9999", "999890001"},
      {"99999", "99999", "9999800001"},  // ten digits: past the machine-integer method
      {"123456789", "987654321", "121932631112635269"},
      {"1000000000", "1000000000", "1000000000000000000"},
  };
  for (const Pair& c : cases) EXPECT_EQ(S(MultiplyDigits(c.a, c.b)), c.out) << c.a << " * " << c.b;
}

// Long texts are split into halves: the products must still be those of plain column arithmetic,
// also for operands of very different lengths and at the length where splitting starts.
TEST(Digits, MultiplyLongMatchesColumnArithmetic) {
  std::mt19937 rng(7);
  const unsigned lengths[][2] = {{300, 300}, {255, 255}, {256, 255}, {256, 1}, {600, 12},
                                 {700, 650}, {1000, 3},  {257, 400}, {2, 900}};
  for (const auto& l : lengths) {
    std::string a = RandomDigits(rng, l[0]);
    std::string b = RandomDigits(rng, l[1]);
    EXPECT_EQ(S(MultiplyDigits(a.c_str(), b.c_str())), PlainProduct(a, b)) << l[0] << " x " << l[1];
  }
  std::string nines(600, '9');
  EXPECT_EQ(S(MultiplyDigits(nines.c_str(), nines.c_str())), PlainProduct(nines, nines));
  std::string power = std::string("1").append(400, '0');
  EXPECT_EQ(S(MultiplyDigits(power.c_str(), power.c_str())), std::string("1").append(800, '0'));
}

struct DivCase {
  const char* a;
  const char* b;
  int ea;
  int eb;
  const char* q;
  int exponent;
};

TEST(Digits, Divide) {
  const std::string threes(32, '3');
  const std::string sixes = std::string(31, '6') + "7";
  const DivCase cases[] = {
      {"1", "3", 0, 0, threes.c_str(), -32},
      {"2", "3", 0, 0, sixes.c_str(), -32},
      {"10", "4", 0, 0, "25", -1},
      {"1", "2", 0, 0, "5", -1},
      {"1", "8", 0, 0, "125", -3},
      {"5", "50", 0, 0, "1", -1},
      {"1000", "5", 0, 0, "200", 0},  // the integer quotient keeps its zeros
      {"0", "7", 0, 0, "0", 0},
      {"12345", "1", 0, 0, "12345", 0},
      {"987", "987", 3, -3, "1", 0},
      {"10", "3", 0, 0, "333333333333333333333333333333333", -32},  // one digit more: 10 > 3
      // Each order of magnitude by which the dividend is larger adds a digit.
      {"1", "3", 5, 0, "3333333333333333333333333333333333333", -37},
      {"1", "3", 0, 5, threes.c_str(), -32},
      {"1", "3", -5, 0, threes.c_str(), -32},
      // Past 32 the budget is the operands' digits together.
      {"1", "30000000000000000000000000000001", 0, 0, "333333333333333333333333333333322", -64},
  };
  for (const DivCase& c : cases) {
    int exponent = 12345;
    AnsiStr q = DivideDigits(c.a, c.b, c.ea, c.eb, exponent);
    EXPECT_EQ(S(q), c.q) << c.a << " / " << c.b << " (" << c.ea << ", " << c.eb << ")";
    EXPECT_EQ(exponent, c.exponent) << c.a << " / " << c.b;
  }
}

// Divisors of 8, 9, 17 and 18 digits take different arithmetic; the same quotient must come out
// whichever it is: 22 / 7 at every scale, only the budget growing with the operands' lengths.
TEST(Digits, DivideSameDigitsAcrossDivisorLengths) {
  std::string expansion = "3";
  while (expansion.size() < 120) expansion += "142857";
  for (unsigned g : {2u, 8u, 9u, 17u, 18u, 40u}) {
    std::string divisor = std::string("7").append(g - 1, '0');
    std::string dividend = std::string("22").append(g - 1, '0');
    int exponent = 0;
    AnsiStr q = DivideDigits(dividend.c_str(), divisor.c_str(), 0, 0, exponent);
    // The dividend is one order of magnitude above the divisor: one digit over the base budget.
    unsigned budget = (2 * g + 1 <= 32 ? 32 : 2 * g + 1) + 1;
    std::string digits = expansion.substr(0, budget);
    if (expansion[budget] >= '5') digits.back() = static_cast<char>(digits.back() + 1);
    EXPECT_EQ(S(q), digits) << g;
    EXPECT_EQ(exponent, 1 - static_cast<int>(budget)) << g;
  }
}

TEST(Digits, DivideRoundsHalfUp) {
  const DivCase cases[] = {
      // 1/6 = 0.1666...: the 33rd digit rounds the 32nd up; 1/16 ends early and is not rounded.
      {"1", "6", 0, 0, "16666666666666666666666666666667", -32},
      {"1", "16", 0, 0, "625", -4},
      // 1 / 2^47 = 5^47 * 10^-47 ends in its 33rd significant digit, a 5: exactly half rounds up.
      {"1", "140737488355328", 0, 0, "71054273576010018587112426757813", -46},
      // Divisors of more than 17 digits, one quotient rounded up and one not.
      {"1", "944444444444444444444", 0, 0, "10588235294117647058828512110727", -52},
      {"1", "922222222222222222222", 0, 0, "10843373493975903614460444186384", -52},
  };
  for (const DivCase& c : cases) {
    int exponent = 0;
    EXPECT_EQ(S(DivideDigits(c.a, c.b, c.ea, c.eb, exponent)), c.q) << c.a << " / " << c.b;
    EXPECT_EQ(exponent, c.exponent) << c.a << " / " << c.b;
  }
}

TEST(Digits, Scale) {
  struct Case {
    const char* digits;
    int exponent;
    const char* out;
  } const cases[] = {
      {"12345", -2, "123.45"}, {"12300", -2, "123"},     {"5", -3, "0.005"},
      {"7", 2, "700"},         {"0", -5, "0"},           {"0", 5, "0"},
      {"123", 0, "123"},       {"12345", -5, "0.12345"}, {"12345", -6, "0.012345"},
      {"1200", -3, "1.2"},     {"1000", -3, "1"},        {"1000", -5, "0.01"},
      {"10", -1, "1"},         {"5", 1, "50"},           {"12", -1, "1.2"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(ScaleDigits(c.digits, c.exponent)), c.out) << c.digits << " e" << c.exponent;
}

TEST(Digits, TruncDecimal) {
  struct Case {
    const char* text;
    unsigned decimals;
    const char* out;
  } const cases[] = {
      {"-1.789", 1, "-1.7"}, {"12.5", 0, "12"},      {"12", 3, "12"},     {"0.001", 2, "0.00"},
      {"0", 4, "0"},         {"1.25", 2, "1.25"},    {"1.25", 5, "1.25"}, {"1.259", 2, "1.25"},
      {"-0.5", 0, "0"},      {"-0.001", 2, "-0.00"}, {"-12.5", 0, "-12"}, {"3.14159", 4, "3.1415"},
      {"12", 0, "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(S(TruncDecimal(c.text, c.decimals)), c.out) << c.text << " / " << c.decimals;
}

// Empty texts pass through every kernel, with or without a body.
TEST(Digits, EmptyPassesThrough) {
  const AnsiStr empties[] = {AnsiStr(), AnsiStr("")};
  for (const AnsiStr& e : empties) {
    EXPECT_TRUE(AddDigits(e, "12").IsInvalid());
    EXPECT_TRUE(AddDigits("12", e).IsInvalid());
    EXPECT_TRUE(SubtractDigits(e, "12").IsInvalid());
    EXPECT_TRUE(SubtractDigits("12", e).IsInvalid());
    EXPECT_TRUE(MultiplyDigits(e, "12").IsInvalid());
    EXPECT_TRUE(MultiplyDigits("12", e).IsInvalid());
    int exponent = 5;
    EXPECT_TRUE(DivideDigits(e, "12", 0, 0, exponent).IsInvalid());
    EXPECT_EQ(exponent, 0);
    EXPECT_TRUE(DivideDigits("12", e, 0, 0, exponent).IsInvalid());
    EXPECT_TRUE(ScaleDigits(e, 3).IsInvalid());
    EXPECT_TRUE(ScaleDigits(e, -3).IsInvalid());
    EXPECT_TRUE(TruncDecimal(e, 1).IsInvalid());
    EXPECT_EQ(CompareMagnitude(e, e), 0);
    EXPECT_EQ(CompareMagnitude(e, "0"), -1);
  }
}

// Trivial operands are answered with the argument's own body.
TEST(Digits, TrivialResultsShareTheArgument) {
  AnsiStr a("123456");
  AnsiStr zero("0");
  AnsiStr one("1");
  EXPECT_EQ(AddDigits(a, zero).GetStr(), a.GetStr());
  EXPECT_EQ(AddDigits(zero, a).GetStr(), a.GetStr());
  EXPECT_EQ(SubtractDigits(a, zero).GetStr(), a.GetStr());
  EXPECT_EQ(MultiplyDigits(a, one).GetStr(), a.GetStr());
  EXPECT_EQ(MultiplyDigits(one, a).GetStr(), a.GetStr());
  EXPECT_EQ(MultiplyDigits(a, zero).GetStr(), zero.GetStr());
  int exponent = 0;
  EXPECT_EQ(DivideDigits(a, one, 4, 2, exponent).GetStr(), a.GetStr());
  EXPECT_EQ(DivideDigits(zero, a, 0, 0, exponent).GetStr(), zero.GetStr());
  EXPECT_EQ(ScaleDigits(a, 0).GetStr(), a.GetStr());
  EXPECT_EQ(ScaleDigits(zero, -4).GetStr(), zero.GetStr());
  AnsiStr decimal("1.25");
  EXPECT_EQ(TruncDecimal(decimal, 2).GetStr(), decimal.GetStr());
  // The kernels never change an argument's body.
  EXPECT_EQ(S(a), "123456");
}

// Malformed texts give meaningless digits, never a fault; a zero divisor that slips past the
// callers gives the empty text instead of a division by zero.
TEST(Digits, MalformedInputIsHarmless) {
  int exponent = 0;
  EXPECT_TRUE(DivideDigits("5", "00", 0, 0, exponent).IsInvalid());
  EXPECT_TRUE(DivideDigits("5", std::string(30, '0').c_str(), 0, 0, exponent).IsInvalid());
  EXPECT_FALSE(SubtractDigits("1", "25").IsInvalid());
  EXPECT_FALSE(AddDigits("x9", "9z").IsInvalid());
  EXPECT_FALSE(MultiplyDigits(std::string(300, '#').c_str(), "..").IsInvalid());
  EXPECT_FALSE(DivideDigits("1:", "zz", 0, 0, exponent).IsInvalid());
  EXPECT_FALSE(DivideDigits("12", std::string(25, '~').c_str(), 0, 0, exponent).IsInvalid());
  EXPECT_FALSE(
      DivideDigits("12", std::string("0000000000000000000000").append(20, '7').c_str(), 0, 0, exponent).IsInvalid());
}

TEST(Digits, AgreesWithBc) {
  unsigned counts[128] = {};
  for (const FixtureCase& c : kFixture) {
    ++counts[static_cast<unsigned char>(c.op)];
    switch (c.op) {
      case '+':
        ASSERT_EQ(S(AddDigits(c.a, c.b)), c.result) << c.a << " + " << c.b;
        break;
      case '-':
        ASSERT_EQ(S(SubtractDigits(c.a, c.b)), c.result) << c.a << " - " << c.b;
        break;
      case '*':
        ASSERT_EQ(S(MultiplyDigits(c.a, c.b)), c.result) << c.a << " * " << c.b;
        break;
      case 'c':
        ASSERT_EQ(CompareMagnitude(c.a, c.b), std::stoi(c.result)) << c.a << " <> " << c.b;
        break;
      case '/': {
        int exponent = 0;
        ASSERT_EQ(S(DivideDigits(c.a, c.b, c.ea, c.eb, exponent)), c.result) << c.a << " / " << c.b;
        ASSERT_EQ(exponent, c.exponent) << c.a << " / " << c.b;
        break;
      }
      default:
        FAIL() << "unknown operation " << c.op;
    }
  }
  for (char op : {'+', '-', '*', 'c', '/'}) EXPECT_GE(counts[static_cast<unsigned char>(op)], 100u) << op;
}

}  // namespace
