// Numbers to text: the plain integer writers, and doubles, floats and decimal numbers written with
// the separators of the thread's locale (en-US, de-DE, fr-FR, and hi-IN for a grouping of 3;2;0).
#include "platform/testing/privatehome.h"
#include "qiv/gui/base/values/numtext.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "plat/error.h"
#include "plat/nls.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

const bool kIsolated = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

TEST(IntegerText, WritesPlainDecimals) {
  char buffer[24];
  EXPECT_STREQ(Int2Str(buffer, INT_MIN), "-2147483648");
  EXPECT_STREQ(Int2Str(buffer, INT_MAX), "2147483647");
  EXPECT_STREQ(Int2Str(buffer, 0), "0");
  EXPECT_STREQ(Long2Str(buffer, -42), "-42");
  EXPECT_STREQ(Short2Str(buffer, SHRT_MIN), "-32768");
  EXPECT_STREQ(Short2Str(buffer, 7), "7");
  EXPECT_STREQ(Hyper2Str(buffer, -9223372036854775807LL), "-9223372036854775807");
  EXPECT_STREQ(Hyper2Str(buffer, std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(Int2Str(buffer, 5), buffer);
  EXPECT_EQ(Int2Str(nullptr, 5), nullptr);
  EXPECT_EQ(Short2Str(nullptr, 5), nullptr);
  EXPECT_EQ(Hyper2Str(nullptr, 5), nullptr);
}

struct DoubleCase {
  const char* locale;
  double value;
  unsigned decimals;
  const char* text;
};

class LocaleText : public ::testing::Test {
 protected:
  void TearDown() override { SetThreadLocale(LOCALE_USER_DEFAULT); }
  static void Use(const char* name) {
    std::u16string wide(name, name + strlen(name));
    ASSERT_TRUE(SetThreadLocale(LocaleNameToLCID(wide.c_str(), 0))) << name;
  }
};

TEST_F(LocaleText, Double2StrInThreeLocales) {
  const DoubleCase cases[] = {
      {"en-US", 1234567.891, 2, "1,234,567.89"},
      {"en-US", 0.05, 2, "0.05"},
      {"en-US", 1e17, 2, "overflow"},
      {"en-US", -1e17, 2, "underflow"},
      {"en-US", 0, 0, "0"},
      {"en-US", 0, 2, "0.00"},
      {"en-US", -0.004, 2, "-0.00"},
      {"en-US", 0.004, 2, "0.00"},
      {"en-US", -1234.5, 0, "-1,235"},
      {"en-US", 999.999, 2, "1,000.00"},
      {"en-US", 123, 0, "123"},
      {"en-US", 0.5, 20, "0.500000000000000"},
      {"en-US", 123456789.123456789, 15, "123,456,789.123457000000000"},
      {"en-US", 9999999999999999.0, 0, "10,000,000,000,000,000"},
      {"en-US", 0.000123, 6, "0.000123"},
      {"en-US", 1e16, 1, "10,000,000,000,000,000.0"},
      {"de-DE", 1234567.891, 2, "1.234.567,89"},
      {"de-DE", -0.5, 1, "-0,5"},
      {"fr-FR", 1234567.891, 2, "1\xC2\xA0" "234\xC2\xA0" "567,89"},
      {"fr-FR", 12.25, 1, "12,3"},
      {"hi-IN", 12345678.5, 1, "12,345,678.5"},
  };
  for (const DoubleCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + std::to_string(c.value) + " " + std::to_string(c.decimals));
    Use(c.locale);
    EXPECT_EQ(S(Double2Str(c.value, c.decimals)), c.text);
  }
}

TEST_F(LocaleText, Float2StrShowsSixDigits) {
  Use("en-US");
  EXPECT_EQ(S(Float2Str(3.1415927f, 5)), "3.14159");
  EXPECT_EQ(S(Float2Str(1.5f, 10)), "1.500000");
  EXPECT_EQ(S(Float2Str(1234567.0f, 2)), "1,234,570.00");
  EXPECT_EQ(S(Float2Str(2e9f, 2)), "overflow");
  EXPECT_EQ(S(Float2Str(-2e9f, 2)), "underflow");
  Use("de-DE");
  EXPECT_EQ(S(Float2Str(-0.25f, 2)), "-0,25");
}

TEST_F(LocaleText, FormatDoubleLimitsSignificantDigits) {
  Use("en-US");
  EXPECT_EQ(S(FormatDouble(987.654321, 6, 4)), "987.700000");
  EXPECT_EQ(S(FormatDouble(99.96, 2, 3)), "100.00");
  EXPECT_EQ(S(FormatDouble(0.0123456, 7, 3)), "0.0123000");
  EXPECT_EQ(S(FormatDouble(5, 3, 15)), "5.000");
}

TEST_F(LocaleText, ValuesWithoutDigitsGiveNull) {
  Use("en-US");
  SetLastError(0);
  EXPECT_TRUE(Double2Str(std::numeric_limits<double>::quiet_NaN(), 2).IsInvalid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(EDOM));
  EXPECT_EQ(S(Double2Str(std::numeric_limits<double>::infinity(), 2)), "overflow");
  EXPECT_TRUE(Float2Str(std::numeric_limits<float>::quiet_NaN(), 2).IsInvalid());
}

struct NumberCase {
  const char* locale;
  const char* value;
  unsigned decimals;
  const char* text;
};

TEST_F(LocaleText, Number2StrRoundsAndPads) {
  const NumberCase cases[] = {
      {"en-US", "1234.5", 3, "1,234.500"},
      {"en-US", "-1234.5", 0, "-1,235"},
      {"en-US", "0.5", 2, "0.50"},
      {"en-US", "0", 2, "0.00"},
      {"en-US", "0", 0, "0"},
      {"en-US", "-0.5", 2, "-0.50"},
      {"en-US", "1.2049", 2, "1.20"},
      {"en-US", "999.995", 2, "1,000.00"},
      {"en-US", "123456789012345678901234567890", 1, "123,456,789,012,345,678,901,234,567,890.0"},
      {"en-US", "0.1", 30, "0.100000000000000000000000"},
      {"en-US", "2.5", 0, "3"},
      {"de-DE", "1234567.125", 2, "1.234.567,13"},
      {"fr-FR", "-9876543.21", 1, "-9\xC2\xA0" "876\xC2\xA0" "543,2"},
      {"hi-IN", "1234567", 0, "1,234,567"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.value + " " + std::to_string(c.decimals));
    Use(c.locale);
    EXPECT_EQ(S(Number2Str(Number(AnsiStr(c.value)), c.decimals)), c.text);
  }
  EXPECT_TRUE(Number2Str(Number(), 2).IsInvalid());
  // The number itself is not rounded.
  const Number n(AnsiStr("1.25"));
  Number2Str(n, 1);
  EXPECT_EQ(S(n.GetStr()), "1.25");
}

// The user's own settings: no leading zero, and grouping off.
TEST(LocaleTextOverrides, LeadingZeroAndGroupingSettings) {
  const respawn::Result noZero = respawn::Run("LocaleTextChild.WithoutLeadingZero", {},
                                              {"QIVPLAT_LOCALE=en-US", "QIVPLAT_LOCALE_OVERRIDES=iLZero=0"});
  EXPECT_EQ(noZero.exitStatus, 0) << noZero.output;
  EXPECT_NE(noZero.output.find("[  PASSED  ] 1 test"), std::string::npos) << noZero.output;
  const respawn::Result noGroups = respawn::Run("LocaleTextChild.GroupingOff", {},
                                                {"QIVPLAT_LOCALE=en-US", "QIVPLAT_LOCALE_OVERRIDES=sGrouping=0;0"});
  EXPECT_EQ(noGroups.exitStatus, 0) << noGroups.output;
  EXPECT_NE(noGroups.output.find("[  PASSED  ] 1 test"), std::string::npos) << noGroups.output;
}

TEST(LocaleTextChild, WithoutLeadingZero) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child with the user's settings";
  EXPECT_EQ(S(Number2Str(Number(AnsiStr("0.5")), 2)), ".50");
  EXPECT_EQ(S(Number2Str(Number(AnsiStr("0")), 2)), ".00");
  EXPECT_EQ(S(Number2Str(Number(AnsiStr("-0.5")), 2)), "-.50");
  EXPECT_EQ(S(Number2Str(Number(AnsiStr("1.5")), 2)), "1.50");
}

TEST(LocaleTextChild, GroupingOff) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child with the user's settings";
  EXPECT_EQ(S(Number2Str(Number(AnsiStr("1234567.5")), 1)), "1234567.5");
}

TEST(PowersOfTen, ExactTableAndScaling) {
  EXPECT_EQ(PowerOfTen(0), 1.0);
  EXPECT_EQ(PowerOfTen(9), 1e9);
  EXPECT_EQ(PowerOfTen(12), 1e12);
  EXPECT_EQ(PowerOfTen(-2), 1.0 / 100);
  EXPECT_EQ(PowerOfTen(400), std::numeric_limits<double>::infinity());
  EXPECT_EQ(PowerOfTen(-400), 0.0);
  EXPECT_EQ(PowerOfTen(INT_MIN), 0.0);
  const struct {
    double value;
    int n;
    double result;
  } cases[] = {
      {2.5, 0, 3}, {-2.5, 0, -3}, {1.234, 2, 1.23}, {-1.236, 2, -1.24}, {1234.0, -2, 1200}, {0.4, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.n));
    EXPECT_DOUBLE_EQ(RoundDouble(c.value, c.n), c.result);
  }
}

}  // namespace
