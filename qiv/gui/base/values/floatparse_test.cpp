// The floating-point readers in three locales, the digits of doubles and cutting to decimals.
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/values/floatparse.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

const bool kIsolated = (plattest::PrivatePlaces(), true);

constexpr LCID kEnUs = 0x0409;
constexpr LCID kDeDe = 0x0407;
constexpr LCID kFrFr = 0x040C;

const char* LocaleName(LCID locale) {
  switch (locale) {
    case kEnUs:
      return "en-US";
    case kDeDe:
      return "de-DE";
    case kFrFr:
      return "fr-FR";
  }
  return "?";
}

// Every test leaves the thread on the user default locale.
class FloatParse : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadLocale(LOCALE_USER_DEFAULT); }
};

constexpr int kNoEnd = -1;  // the reader is called without an end pointer

struct ReadCase {
  LCID locale;
  const char* text;
  int endAt;  // kNoEnd, or the offset *end must have when an end pointer is passed
  unsigned maxDigits;
  unsigned maxDecimals;
  int result;
  double value;
};

// Calls the reader with a value that it must overwrite.
template <typename T, typename Reader>
void Check(Reader reader, const ReadCase& c, bool allowSign = true) {
  SCOPED_TRACE(std::string(LocaleName(c.locale)) + " \"" + c.text + "\" " + std::to_string(c.maxDigits) + "/" +
               std::to_string(c.maxDecimals));
  ASSERT_TRUE(SetThreadLocale(c.locale));
  T value = static_cast<T>(-99);
  const char* end = nullptr;
  EXPECT_EQ(reader(c.text, c.endAt == kNoEnd ? nullptr : &end, &value, allowSign, c.maxDigits, c.maxDecimals), c.result);
  EXPECT_EQ(value, static_cast<T>(c.value));
  if (c.endAt != kNoEnd) {
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - c.text, c.endAt);
  }
}

TEST_F(FloatParse, DoublesInTheThreeLocales) {
  const ReadCase cases[] = {
      // en-US: "." decimal, "," thousands.
      {kEnUs, "1,234.5", kNoEnd, 15, 15, 0, 1234.5},
      {kEnUs, "1,2,3", kNoEnd, 15, 15, 0, 123},
      {kEnUs, "12,", kNoEnd, 15, 15, 0, 12},
      {kEnUs, "1,,000", kNoEnd, 15, 15, 0, 1000},  // repeated separators
      {kEnUs, "1,5", kNoEnd, 15, 15, 0, 15},
      {kEnUs, "1.5", kNoEnd, 15, 15, 0, 1.5},
      {kEnUs, "  42  ", kNoEnd, 15, 15, 0, 42},
      {kEnUs, "4 2", kNoEnd, 15, 15, -2, 4},
      {kEnUs, ",5", kNoEnd, 15, 15, -2, 0},  // a separator does not start a number
      {kEnUs, "\xC2\xA0" "5", kNoEnd, 15, 15, -2, 0},  // no white space, no sign here
      // de-DE: "," decimal, "." thousands.
      {kDeDe, "1.234,5", kNoEnd, 15, 15, 0, 1234.5},
      {kDeDe, "1,5", kNoEnd, 15, 15, 0, 1.5},
      {kDeDe, "1.5", kNoEnd, 15, 15, 0, 15},
      {kDeDe, "-1.000.000,25", kNoEnd, 15, 15, 0, -1000000.25},
      {kDeDe, ".5", kNoEnd, 15, 15, -2, 0},
      {kDeDe, ".5", 0, 15, 15, 0, 0},
      // fr-FR: "," decimal, the no-break space U+00A0 groups; a plain space matches it.
      {kFrFr, "1\xC2\xA0" "234,5", kNoEnd, 15, 15, 0, 1234.5},
      {kFrFr, "1 234 567,5", kNoEnd, 15, 15, 0, 1234567.5},
      {kFrFr, "1.5", kNoEnd, 15, 15, 0, 1.5},  // "." is then the alternative decimal point
      {kFrFr, "1.234,5", kNoEnd, 15, 15, -2, 1.234},
      {kFrFr, "1.234,5", 5, 15, 15, 0, 1.234},
      // The narrow no-break space (U+202F) is no group separator.
      {kFrFr, "1\xE2\x80\xAF" "234", kNoEnd, 15, 15, -2, 1},
      {kFrFr, "1\xE2\x80\xAF" "234", 1, 15, 15, 0, 1},
  };
  for (const ReadCase& c : cases) Check<double>(Str2Double, c);
}

TEST_F(FloatParse, SignsBoundsAndEnds) {
  const ReadCase cases[] = {
      {kEnUs, "- 17.5", kNoEnd, 15, 15, 0, -17.5},
      {kEnUs, "+3", kNoEnd, 15, 15, 0, 3},
      {kEnUs, "-", kNoEnd, 15, 15, -2, 0},
      {kEnUs, "-   ", 0, 15, 15, -2, 0},
      {kEnUs, "", 0, 15, 15, -1, 0},
      {kEnUs, " \t\n", 0, 15, 15, -1, 0},
      // Text after the number: the magnitude stays in the value, without its sign.
      {kEnUs, "-1.5x", kNoEnd, 15, 15, -2, 1.5},
      {kEnUs, "-1.5x", 4, 15, 15, 0, -1.5},
      {kEnUs, "1e5", kNoEnd, 15, 15, -2, 1},
      {kEnUs, "1e5", 1, 15, 15, 0, 1},
      // Integer digits beyond the bound are not consumed.
      {kEnUs, "123456789012345678", kNoEnd, 15, 15, -2, 123456789012345},
      {kEnUs, "123456789012345678", 15, 15, 15, 0, 123456789012345},
      {kEnUs, "1234567890123456", kNoEnd, 99, 15, -2, 123456789012345},  // bounds count as 15 at most
      {kEnUs, "123,456", 4, 3, 15, 0, 123},
      {kEnUs, ".125", kNoEnd, 0, 15, 0, 0.125},
      {kEnUs, "0.125", kNoEnd, 0, 15, -2, 0},
      {kEnUs, "0.125", 0, 0, 15, 0, 0},
      // A number without digits.
      {kEnUs, ".", kNoEnd, 15, 15, 0, 0},
      {kEnUs, "-.", 2, 15, 15, 0, 0},
      {kEnUs, "abc", 0, 15, 15, 0, 0},
      // Every fraction digit is consumed; the kept ones are rounded half away from zero.
      {kEnUs, "1.23456", 7, 15, 2, 0, 1.23},
      {kEnUs, "0.125", kNoEnd, 15, 2, 0, 0.13},
      {kEnUs, "-0.125", kNoEnd, 15, 2, 0, -0.13},
      {kEnUs, "2.5", kNoEnd, 15, 0, 0, 3},
      {kEnUs, "-2.5", kNoEnd, 15, 0, 0, -3},
      {kEnUs, ".5", kNoEnd, 15, 0, 0, 1},
      {kEnUs, "2.4999", kNoEnd, 15, 0, 0, 2},
      {kEnUs, "9.995", kNoEnd, 15, 2, 0, 10},
      {kEnUs, "99.96", kNoEnd, 15, 1, 0, 100},
      {kEnUs, "0.1234567890123456789", kNoEnd, 15, 99, 0, 0.123456789012346},
      // Rounded on the digits as written: scaling 1.005 in binary would give 1.00.
      {kEnUs, "1.005", kNoEnd, 15, 2, 0, 1.01},
      {kEnUs, "1.015", kNoEnd, 15, 2, 0, 1.02},
      // The nearest double, as the compiler reads the same digits.
      {kEnUs, "0.3", kNoEnd, 15, 15, 0, 0.3},
      {kEnUs, "0.000001", kNoEnd, 15, 15, 0, 0.000001},
      {kEnUs, "123456.789", kNoEnd, 15, 15, 0, 123456.789},
      {kEnUs, "999999999999999.999999999999999", kNoEnd, 15, 15, 0, 999999999999999.999999999999999},
      {kEnUs, "0.000000000000001", kNoEnd, 15, 15, 0, 1e-15},
  };
  for (const ReadCase& c : cases) Check<double>(Str2Double, c);
}

TEST_F(FloatParse, WithoutSignsASignEndsTheNumber) {
  Check<double>(Str2Double, {kEnUs, "-3", kNoEnd, 15, 15, -2, 0}, false);
  Check<double>(Str2Double, {kEnUs, "-3", 0, 15, 15, 0, 0}, false);
  Check<double>(Str2Double, {kEnUs, "+3", 0, 15, 15, 0, 0}, false);
}

TEST_F(FloatParse, NullTextAndNullValue) {
  double value = 5;
  const char* end = "x";
  EXPECT_EQ(Str2Double(nullptr, &end, &value, true, 15, 15), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(end, nullptr);
  float single = 5;
  EXPECT_EQ(Str2Float(nullptr, nullptr, &single, true, 6, 6), -1);
  EXPECT_EQ(single, 0);
  // Without a value the text is still read and checked.
  const char* text = "12.5 ";
  EXPECT_EQ(Str2Double(text, &end, nullptr, true, 15, 15), 0);
  EXPECT_EQ(end, text + 4);
  EXPECT_EQ(Str2Double("12.5x", nullptr, nullptr, true, 15, 15), -2);
  EXPECT_EQ(Str2Float("-", nullptr, nullptr, true, 6, 6), -2);
}

TEST_F(FloatParse, TheSeparatorsFollowTheThreadsLocale) {
  double value = 0;
  ASSERT_TRUE(SetThreadLocale(kEnUs));
  EXPECT_EQ(Str2Double("1,5", nullptr, &value, true, 15, 15), 0);
  EXPECT_EQ(value, 15);
  ASSERT_TRUE(SetThreadLocale(kDeDe));
  EXPECT_EQ(Str2Double("1,5", nullptr, &value, true, 15, 15), 0);
  EXPECT_EQ(value, 1.5);
}

TEST_F(FloatParse, FloatsInTheThreeLocales) {
  const ReadCase cases[] = {
      {kEnUs, "1,234.5", kNoEnd, 6, 6, 0, 1234.5},
      {kEnUs, "3.14159265", kNoEnd, 6, 6, 0, static_cast<double>(3.141593f)},
      {kEnUs, "0.1", kNoEnd, 6, 6, 0, static_cast<double>(0.1f)},
      {kEnUs, "-0.0000005", kNoEnd, 6, 6, 0, static_cast<double>(-0.000001f)},
      {kEnUs, "1234567", kNoEnd, 6, 6, -2, 123456},
      {kEnUs, "16777217", kNoEnd, 15, 15, 0, 16777216},  // the nearest float, ties to even
      {kEnUs, "1e5", 1, 6, 6, 0, 1},
      {kDeDe, "1.234,5", kNoEnd, 6, 6, 0, 1234.5},
      {kDeDe, "1.5", kNoEnd, 6, 6, 0, 15},
      {kFrFr, "12\xC2\xA0" "345,678", kNoEnd, 6, 6, 0, static_cast<double>(12345.678f)},
      {kFrFr, "1.25", kNoEnd, 6, 6, 0, 1.25},
  };
  for (const ReadCase& c : cases) Check<float>(Str2Float, c);
}

// Random texts of the shapes the suite reads, against the C library's correctly rounded reading of
// the same digits (after the reader's own rounding of the fraction). Binary scaling of an
// accumulated integer fails this for many of them.
TEST_F(FloatParse, ReadsTheNearestBinaryValue) {
  ASSERT_TRUE(SetThreadLocale(kEnUs));
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 20000; ++i) {
    const unsigned integerDigits = static_cast<unsigned>(random() % 16);
    const unsigned fractionDigits = static_cast<unsigned>(random() % 16);
    std::string text;
    for (unsigned d = 0; d < integerDigits; ++d) text += static_cast<char>('0' + random() % 10);
    if (text.empty()) text += '0';
    text += '.';
    for (unsigned d = 0; d < fractionDigits; ++d) text += static_cast<char>('0' + random() % 10);
    if (fractionDigits == 0) text += '0';
    double value = 0;
    ASSERT_EQ(Str2Double(text.c_str(), nullptr, &value, true, 15, 15), 0) << text;
    ASSERT_EQ(value, std::strtod(text.c_str(), nullptr)) << text;
    // Six and six, as the suite reads floats: the texts that need no rounding.
    if (integerDigits <= 6 && fractionDigits <= 6) {
      float single = 0;
      ASSERT_EQ(Str2Float(text.c_str(), nullptr, &single, true, 6, 6), 0) << text;
      ASSERT_EQ(single, std::strtof(text.c_str(), nullptr)) << text;
    }
  }
}

// The child runs with a user locale of multi-byte separators and signs.
TEST(FloatParseChild, MultiByteSeparatorsAndSigns) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  const ReadCase cases[] = {
      // U+066B decimal separator, U+2019 thousands separator.
      {LOCALE_USER_DEFAULT, "1\xE2\x80\x99" "234\xD9\xAB" "5", kNoEnd, 15, 15, 0, 1234.5},
      {LOCALE_USER_DEFAULT, "1\xE2\x80\x99" "234\xD9\xAB" "5", 10, 15, 15, 0, 1234.5},
      {LOCALE_USER_DEFAULT, "1,5", kNoEnd, 15, 15, 0, 1.5},  // both alternatives are free
      {LOCALE_USER_DEFAULT, "1.5", kNoEnd, 15, 15, 0, 1.5},
      {LOCALE_USER_DEFAULT, "1\xD9", kNoEnd, 15, 15, -2, 1},  // a cut-off character
      // The negative sign is the no-break space; a plain space is only white space.
      {LOCALE_USER_DEFAULT, "\xC2\xA0" "5.5", kNoEnd, 15, 15, 0, -5.5},
      {LOCALE_USER_DEFAULT, " 5.5", kNoEnd, 15, 15, 0, 5.5},
      {LOCALE_USER_DEFAULT, "p7", kNoEnd, 15, 15, 0, 7},
      {LOCALE_USER_DEFAULT, "p", kNoEnd, 15, 15, -2, 0},
  };
  for (const ReadCase& c : cases) Check<double>(Str2Double, c);
}

TEST(FloatParseLocale, MultiByteSeparatorsAndSigns) {
  respawn::Result result = respawn::Run(
      "FloatParseChild.MultiByteSeparatorsAndSigns", {},
      {"QIVPLAT_LOCALE=en-US", "QIVPLAT_LOCALE_OVERRIDES=sDecimal=\xD9\xAB;sThousand=\xE2\x80\x99;"
                               "sNegativeSign=\xC2\xA0;sPositiveSign=p"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] FloatParseChild.MultiByteSeparatorsAndSigns"), 1u)
      << result.output;
}

TEST(FloatParseChild, EmptySeparators) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
  const ReadCase cases[] = {
      // Without separators of the locale "." and "," both start a fraction, and nothing groups.
      {LOCALE_USER_DEFAULT, "1,5", kNoEnd, 15, 15, 0, 1.5},
      {LOCALE_USER_DEFAULT, "1.5", kNoEnd, 15, 15, 0, 1.5},
      {LOCALE_USER_DEFAULT, "1.000,5", kNoEnd, 15, 15, -2, 1},
  };
  for (const ReadCase& c : cases) Check<double>(Str2Double, c);
}

TEST(FloatParseLocale, EmptySeparators) {
  respawn::Result result = respawn::Run("FloatParseChild.EmptySeparators", {},
                                        {"QIVPLAT_LOCALE=en-US", "QIVPLAT_LOCALE_OVERRIDES=sDecimal=;sThousand="});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] FloatParseChild.EmptySeparators"), 1u) << result.output;
}

// ---------------------------------------------------------------------------------------------------
// Digits of doubles

struct DigitsCase {
  double value;
  int count;
  const char* digits;
  int decimalPoint;
  int sign;
};

void CheckDigits(bool (*convert)(double, int, AnsiStr&, int&, int&), const char* name, const DigitsCase& c) {
  SCOPED_TRACE(std::string(name) + "(" + std::to_string(c.value) + ", " + std::to_string(c.count) + ")");
  AnsiStr text("unchanged");
  int decimalPoint = 99;
  int sign = 99;
  ASSERT_TRUE(convert(c.value, c.count, text, decimalPoint, sign));
  EXPECT_STREQ(text.GetStr() != nullptr ? text.GetStr() : "", c.digits);
  EXPECT_EQ(decimalPoint, c.decimalPoint);
  EXPECT_EQ(sign != 0, c.sign != 0);
}

TEST(Ecvt, SignificantDigits) {
  const DigitsCase cases[] = {
      {3.14159, 3, "314", 1, 0},
      {1234.5678, 6, "123457", 4, 0},
      {-0.00123, 2, "12", -2, 1},
      {9.99, 2, "10", 2, 0},  // the carry moves the point and keeps the count
      {2.5, 1, "3", 1, 0},    // an exact half rounds away from zero
      {0.125, 2, "13", 0, 0},
      {-2.5, 1, "3", 1, 1},
      {1.0 / 3, 5, "33333", 0, 0},
      {1e23, 5, "10000", 24, 0},  // the double is 99999999999999991611392
      {0.1, 20, "10000000000000000555", 0, 0},
      {5e-324, 3, "494", -323, 0},
      {1.7976931348623157e308, 17, "17976931348623157", 309, 0},
      {7.0, 5, "70000", 1, 0},
      {1.0, 0, "", 1, 0},
      {0.0, 3, "000", 0, 0},
      {-0.0, 2, "00", 0, 1},
  };
  for (const DigitsCase& c : cases) CheckDigits(qivecvt, "qivecvt", c);
}

TEST(Fcvt, DigitsAfterThePoint) {
  const DigitsCase cases[] = {
      {0.000123, 5, "12", -3, 0},
      {1234.5678, 2, "123457", 4, 0},
      {0.004, 2, "", -2, 0},  // rounds to nothing: the point is the value's
      {0.006, 2, "1", -1, 0},
      {0.0001, 2, "", -3, 0},
      {9.96, 1, "100", 2, 0},  // the carry adds an integer digit
      {0.5, 0, "1", 1, 0},
      {0.4, 0, "", 0, 0},
      {2.5, 0, "3", 1, 0},
      {-2.5, 0, "3", 1, 1},
      {1234, -2, "12", 4, 0},
      {1250, -2, "13", 4, 0},
      {1.005, 2, "100", 1, 0},  // its binary value lies below 1.005
      {2.675, 2, "267", 1, 0},
      {0.1, 30, "100000000000000005551115123126", 0, 0},
      {0.0, 2, "00", 0, 0},
      {-0.0, 2, "00", 0, 1},
      {0.0, -1, "", 0, 0},
  };
  for (const DigitsCase& c : cases) CheckDigits(qivfcvt, "qivfcvt", c);
}

TEST(Fcvt, LongExpansionsAreExact) {
  AnsiStr text;
  int decimalPoint = 0;
  int sign = 0;
  // 301 integer digits and 47 decimals: 348 digits and the terminating zero fill the buffer.
  ASSERT_TRUE(qivfcvt(1e300, 47, text, decimalPoint, sign));
  EXPECT_EQ(decimalPoint, 301);
  const std::string digits = text.GetStr();
  EXPECT_EQ(digits.size(), 348u);
  EXPECT_EQ(digits.substr(0, 60), "100000000000000005250476025520442024870446858110815915491585");
  EXPECT_EQ(digits.substr(280), "19638686545940054016000000000000000000000000000000000000000000000000");
}

TEST(Cvt, RequestsThatDoNotFitFail) {
  struct Case {
    bool significant;
    double value;
    int count;
    DWORD error;
  };
  const Case cases[] = {
      {true, 7.0, 349, ERANGE},
      {true, 0.0, 349, ERANGE},
      {true, 7.0, 1 << 30, ERANGE},
      {true, 7.0, -1, EINVAL},
      {false, 1e300, 48, ERANGE},
      {false, 1.0, 348, ERANGE},  // 349 digits
      {false, 1e300, 1 << 30, ERANGE},
      {false, 1.0, 1 << 30, ERANGE},
      {true, std::numeric_limits<double>::infinity(), 5, EDOM},
      {false, -std::numeric_limits<double>::infinity(), 5, EDOM},
      {true, std::numeric_limits<double>::quiet_NaN(), 5, EDOM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + ", " + std::to_string(c.count));
    AnsiStr text("unchanged");
    int decimalPoint = 99;
    int sign = 99;
    SetLastError(0);
    const bool ok = c.significant ? qivecvt(c.value, c.count, text, decimalPoint, sign)
                                  : qivfcvt(c.value, c.count, text, decimalPoint, sign);
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_STREQ(text.GetStr(), "unchanged");
    EXPECT_EQ(decimalPoint, 99);
    EXPECT_EQ(sign, 99);
  }
  // The largest requests that fit.
  AnsiStr text;
  int decimalPoint = 0;
  int sign = 0;
  ASSERT_TRUE(qivecvt(7.0, 348, text, decimalPoint, sign));
  EXPECT_EQ(text.GetLen(), 348u);
  ASSERT_TRUE(qivfcvt(1.0, 347, text, decimalPoint, sign));
  EXPECT_EQ(text.GetLen(), 348u);
}

// The digits of the exact binary value, from the C library's exact formatting, rounded half away
// from zero; the quick and the exact paths of the conversion must agree with them everywhere.
std::string ReferenceEcvt(double value, int digits, int& decimalPoint) {
  char exact[1100];
  snprintf(exact, sizeof(exact), "%.800e", std::fabs(value));
  std::string all(1, exact[0]);
  const char* e = strchr(exact, 'e');
  all.append(static_cast<const char*>(exact) + 2, e);
  decimalPoint = atoi(e + 1) + 1;
  std::string kept = all.substr(0, static_cast<size_t>(digits));
  if (all[static_cast<size_t>(digits)] >= '5') {
    int i = digits - 1;
    while (i >= 0 && kept[static_cast<size_t>(i)] == '9') kept[static_cast<size_t>(i--)] = '0';
    if (i >= 0) {
      ++kept[static_cast<size_t>(i)];
    } else {
      kept[0] = '1';  // every digit was a 9: 10...0, one place up
      ++decimalPoint;
    }
  }
  return kept;
}

TEST(Ecvt, AgreesWithTheExactExpansion) {
  std::mt19937_64 random(349);
  for (int i = 0; i < 3000; ++i) {
    double value;
    const uint64_t bits = random();
    memcpy(&value, &bits, sizeof(value));
    if (!std::isfinite(value) || value == 0) continue;
    const int digits = 1 + static_cast<int>(random() % 60);
    int expectedPoint = 0;
    const std::string expected = ReferenceEcvt(value, digits, expectedPoint);
    AnsiStr text;
    int decimalPoint = 0;
    int sign = 0;
    ASSERT_TRUE(qivecvt(value, digits, text, decimalPoint, sign));
    ASSERT_EQ(std::string(text.GetStr()), expected) << value << " " << digits;
    ASSERT_EQ(decimalPoint, expectedPoint) << value << " " << digits;
    ASSERT_EQ(sign != 0, value < 0);
  }
}

// Values just below a round decimal: the carry runs through every digit kept and moves the point.
TEST(Ecvt, RoundingCarriesThroughNines) {
  for (double target : {1.0, 10.0, 0.001, 1e22, 123.0}) {
    double value = target;
    for (int step = 0; step < 3; ++step) {
      value = std::nextafter(value, 0.0);
      for (int digits : {15, 16, 17, 30, 45}) {
        int expectedPoint = 0;
        const std::string expected = ReferenceEcvt(value, digits, expectedPoint);
        AnsiStr text;
        int decimalPoint = 0;
        int sign = 0;
        ASSERT_TRUE(qivecvt(value, digits, text, decimalPoint, sign));
        EXPECT_EQ(std::string(text.GetStr()), expected) << value << " " << digits;
        EXPECT_EQ(decimalPoint, expectedPoint) << value << " " << digits;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------
// Cutting to decimals

TEST(TruncDouble, CutsTowardZero) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  const Case cases[] = {
      {1.999, 2, 1.99},
      {-1.999, 2, -1.99},
      {123.456, 0, 123},
      {-123.456, 0, -123},
      {2.675, 2, 2.67},
      // The decimal that was written, not the binary value just below it.
      {0.29, 2, 0.29},
      {4.35, 2, 4.35},
      {0.1 + 0.2, 2, 0.3},
      {1234.5, -2, 1200},
      {-1299.0, -2, -1200},
      {1.5, 400, 1.5},
      {1e300, 2, 1e300},
      {5e-324, 330, 5e-324},
      {0.0001, 2, 0},
      {0.5, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TruncDouble(c.value, c.decimals), c.expected) << c.value << " " << c.decimals;
  EXPECT_TRUE(std::signbit(TruncDouble(-0.5, 0)));
  EXPECT_EQ(TruncDouble(std::numeric_limits<double>::infinity(), 2), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(TruncDouble(std::numeric_limits<double>::quiet_NaN(), 2)));
}

}  // namespace
