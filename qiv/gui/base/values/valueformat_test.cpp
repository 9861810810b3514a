// The value formatter: numbers (grouping, placeholders, signs, fractions; against ICU's DecimalFormat),
// doubles prepared for a pattern, and dates (fields, names, native digits, ISO weeks against Python).
#include "qiv/gui/base/values/valueformat.h"

#include <gtest/gtest.h>
#include <unicode/unum.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/localedate.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// Fixes separators and names for the expected texts, whatever the default locale of the machine.
const unsigned long kEnUs = 0x0409;

// Copies by length, so the comparison covers the whole text and not just the part before a zero
// byte.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

std::string Number(const char* picture, int64_t value, const char* fraction = nullptr) {
  // The pattern gets a pointer to the symbols, so they are declared first and outlive it.
  FormattingSymbols symbols(kEnUs, false);
  FormattingPattern pattern(picture, &symbols);
  IntegerFormattingData data(value);
  return S(ValueFormatter::Format(pattern, data, fraction,
                                  fraction != nullptr ? static_cast<unsigned>(std::strlen(fraction)) : 0));
}

// The rows pin the rules that are easy to break: zero has no digits of its own, a sign shows only
// through a sign token, surplus integer digits are kept while surplus fraction digits are cut
// without rounding, and blanks hold the width. The smallest 64-bit integer checks that the
// magnitude is formed without signed overflow.
TEST(NumberFormat, Table) {
  struct Case {
    const char* pattern;
    int64_t value;
    const char* fraction;
    const char* text;
  } cases[] = {
      {"#,###", 1234567, nullptr, "1,234,567"},
      {"#,###", 12, nullptr, "12"},
      {"#,###", 0, nullptr, ""},
      {"#,###", -5, nullptr, "5"},  // no sign token
      {"#,##0.00", 0, nullptr, "0.00"},
      {"#,##0.00", 1234, "5", "1,234.50"},
      {"#,##0.00", 1234, "567", "1,234.56"},  // digits beyond the placeholders are dropped
      {"0,000", 5, nullptr, "0,005"},
      {"#,##,##0", 123456789, nullptr, "12,34,56,789"},
      {"#,##,##0", 1234, nullptr, "1,234"},
      {".00", 12, "5", "12.50"},
      {"'x'", 12, nullptr, "x"},  // neither placeholder nor decimal point: no digits
      {"-#,##0", -1234, nullptr, "-1,234"},
      {"-#,##0", 1234, nullptr, "1,234"},
      {"+0", 7, nullptr, "+7"},
      {"+0", -7, nullptr, "-7"},
      {"??0", 5, nullptr, "  5"},
      {"?,??0", 5, nullptr, "   5"},
      {"00", 123, nullptr, "123"},
      {"#,###,", 1234, nullptr, "1,234"},
      {"(#,##0)", 1234567, nullptr, "(1,234,567)"},
      {"#,###", std::numeric_limits<int64_t>::min(), nullptr, "9,223,372,036,854,775,808"},
      {"", 5, nullptr, ""},
      {"0.#?", 1, "5", "1.5 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Number(c.pattern, c.value, c.fraction), c.text) << c.pattern << " " << c.value;
}

// ICU's DecimalFormat of the same picture: primary groups from the last comma, secondary groups from
// the comma before it.
std::string Icu(const char16_t* picture, int64_t value) {
  UErrorCode status = U_ZERO_ERROR;
  UNumberFormat* format = unum_open(UNUM_PATTERN_DECIMAL, picture, -1, "en_US", nullptr, &status);
  // An ICU error comes back as text that cannot equal a number, so the comparison fails and shows
  // the name of the error.
  if (U_FAILURE(status)) return "<icu " + std::string(u_errorName(status)) + ">";
  UChar buffer[64];
  const int32_t n = unum_formatInt64(format, value, buffer, 64, nullptr, &status);
  // Closed before the status is tested, so the formatter is released on the error path as well.
  unum_close(format);
  if (U_FAILURE(status)) return "<icu " + std::string(u_errorName(status)) + ">";
  return S(AnsiStr(reinterpret_cast<const char16_t*>(buffer), static_cast<unsigned>(n)));
}

TEST(NumberFormat, AgreesWithIcu) {
  // The constant seed makes each run draw the same numbers, so a failure can be repeated.
  std::mt19937_64 random(20241217);
  const int64_t top = 1000000000000000;  // 10^15
  // The range starts at 1: "#,###" writes nothing at all for zero, and the pictures have no sign
  // token for negative values. The table above covers both.
  std::uniform_int_distribution<int64_t> any(1, top);
  std::vector<int64_t> values = {1, 9, 10, 999, 1000, 99999, 100000, 1234567, top - 1, top};
  for (int i = 0; i < 3000; ++i) {
    // Every length of number, not only the long ones a uniform draw gives.
    const int64_t value = any(random);
    values.push_back(value);
    // The divisor runs from 10^0 to 10^14, which gives short numbers as well. Adding 1 keeps the
    // result above zero when the division leaves nothing.
    values.push_back(value / static_cast<int64_t>(std::pow(10.0, static_cast<double>(i % 15))) + 1);
  }
  for (int64_t value : values) {
    // An assertion instead of an expectation, so the first difference ends the test rather than
    // filling the log from some 6000 values.
    ASSERT_EQ(Number("#,###", value), Icu(u"#,###", value)) << value;
    ASSERT_EQ(Number("#,##,##0", value), Icu(u"#,##,##0", value)) << value;
  }
}

TEST(FloatFormat, Update) {
  // Update reads only the number of fraction digits from a pattern, so no symbols are supplied.
  FormattingPattern three("0.000", nullptr);
  FormattingPattern two("#,##0.00", nullptr);
  FormattingPattern none("0", nullptr);
  struct Case {
    double value;
    const FormattingPattern* pattern;
    const char* text;
    unsigned integers;
    int fractions;
  } cases[] = {
      {3.14159, &three, "+3.142..", 1, 3},
      {1234.0, &two, "+1234.00..", 4, 0},
      {2.5, &three, "+2.500..", 1, 1},
      {0.0, &three, "+..", 0, 0},
      {-0.0, &two, "+..", 0, 0},
      {-2.25, &two, "-2.25..", 1, 2},
      {0.004, &two, "+0.00..", 1, 0},
      {2.5, &none, "+2..", 1, 0},  // the engine rounds a tie to even, as printf does
  };
  for (const Case& c : cases) {
    // A new object for each row, so that no text is reused from the row before.
    FloatFormattingData data(c.value);
    data.Update(*c.pattern);
    EXPECT_EQ(S(data.GetDigitText()), c.text) << c.value;
    EXPECT_EQ(data.count, c.integers) << c.value;
    EXPECT_EQ(data.GetFractionCount(), c.fractions) << c.value;
    EXPECT_EQ(data.digits, data.GetDigitText().GetStr() + 1);
    // The offset 2 skips the sign and the first point. It holds for zero as well: in "+.." it
    // leads to the second point, still inside the text.
    EXPECT_EQ(data.GetFraction(), data.GetDigitText().GetStr() + c.integers + 2);
    // Negative zero is not below zero, so its row expects no sign.
    EXPECT_EQ(data.negative, c.value < 0);
  }
  FloatFormattingData pi(3.14159);
  pi.Update(three);
  // The integer digits are followed by the point and not by a terminator, so both parts must be
  // read with their counts.
  EXPECT_EQ(std::string(pi.digits, pi.count), "3");
  EXPECT_EQ(std::string(pi.GetFraction(), static_cast<size_t>(pi.GetFractionCount())), "142");
}

TEST(FloatFormat, SamePrecisionKeepsTheText) {
  FormattingPattern two("#,##0.00", nullptr);
  // A different picture with the same two fraction digits: the cache depends on the precision, not
  // on the picture.
  FormattingPattern alsoTwo("0.0#", nullptr);
  FormattingPattern four("0.0000", nullptr);
  FloatFormattingData data(1234.5);
  data.Update(two);
  const char* text = data.GetDigitText().GetStr();
  const char* digits = data.digits;
  const char* fraction = data.GetFraction();
  data.Update(alsoTwo);
  // Compares addresses, not contents: the second Update must leave the text alone, since pointers
  // handed out earlier would otherwise be lost.
  EXPECT_EQ(data.GetDigitText().GetStr(), text);
  EXPECT_EQ(data.digits, digits);
  EXPECT_EQ(data.GetFraction(), fraction);
  EXPECT_EQ(data.GetPrecision(), 2u);
  data.Update(four);
  EXPECT_EQ(S(data.GetDigitText()), "+1234.5000..");
  // The text has four fraction digits, 5000, but the trailing zeros are not counted.
  EXPECT_EQ(data.GetFractionCount(), 1);
  // Zero's text stays too.
  FloatFormattingData zero(0.0);
  zero.Update(two);
  const char* zeroText = zero.GetDigitText().GetStr();
  zero.Update(two);
  EXPECT_EQ(zero.GetDigitText().GetStr(), zeroText);
}

std::string Float(const char* picture, double value) {
  FormattingSymbols symbols(kEnUs, false);
  FormattingPattern pattern(picture, &symbols);
  FloatFormattingData data(value);
  // Update has to come before Format: it makes the digits, and it rounds to the precision of this
  // pattern. Format by itself would only cut.
  data.Update(pattern);
  return S(ValueFormatter::Format(pattern, data, data.GetFraction(), static_cast<unsigned>(data.GetFractionCount())));
}

TEST(FloatFormat, ThroughThePattern) {
  EXPECT_EQ(Float("#,##0.00", 1234.5), "1,234.50");
  EXPECT_EQ(Float("#,##0.00", 0.0), "0.00");
  EXPECT_EQ(Float("-#,##0.0#", -1234.567), "-1,234.57");
  // The text at two digits is 0.50, and the uncounted zero lets the last placeholder stay empty,
  // giving 0.5.
  EXPECT_EQ(Float("#,##0.##", 0.5), "0.5");
  EXPECT_EQ(Float("+0.0", 0.26), "+0.3");
  // A value far beyond what one conversion of the engine writes keeps all its digits.
  const std::string big = Float("#,##0.00", 1e300);
  // 1e300 has 301 integer digits, which need (301 - 1) / 3 = 100 separators; the last 3 characters
  // are ".00".
  EXPECT_EQ(big.size(), 301u + 100u + 3u);
  EXPECT_EQ(big.substr(0, 6), "1,000,");
  EXPECT_EQ(big.substr(big.size() - 3), ".00");
}

TEST(FloatFormat, InfinitiesAndNaNs) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double value : {inf, -inf, nan, -nan}) {
    FormattingPattern pattern("#,##0.00", nullptr);
    FloatFormattingData data(value);
    data.Update(pattern);
    const AnsiStr engine = FmtArgs("%+.*f", 2, value);
    EXPECT_EQ(S(data.GetDigitText()), S(engine) + "..");
    // The engine's text is the sign and the word, so the count is one less than its length. An
    // assertion, because the formatting below relies on the count.
    ASSERT_EQ(data.count + 1, engine.GetLen());
    EXPECT_EQ(data.GetFractionCount(), 0);
    // The engine's word is no digits: each of its characters comes out as "?", and nothing is read
    // past the text (the sanitizers would tell).
    const AnsiStr text = ValueFormatter::Format(pattern, data, data.GetFraction(), 0);
    // Everything before ".00" may be only question marks and separators, since a word long enough
    // is grouped like digits.
    EXPECT_EQ(S(text).find_first_not_of("?,"), S(text).size() - 3) << S(text);
    EXPECT_EQ(S(text).substr(S(text).size() - 3), ".00");
  }
  // The three letters of the word exceed the single placeholder, so two of them go in front of it.
  EXPECT_EQ(Float("0.0", inf), "???.0");
}

// ---------------------------------------------------------------------------------------------------
// Dates

std::string Date(const char* picture, const datetime& value, bool textForm = false) {
  FormattingSymbols symbols(kEnUs, false);
  FormattingPattern pattern(picture, &symbols);
  DateTimeFormattingData data(value);
  return S(ValueFormatter::Format(pattern, data, textForm));
}

TEST(DateFormat, Table) {
  // A Tuesday, with one-digit fields except the year, so a missing or surplus leading zero shows
  // at once.
  const datetime when{2024, 3, 5, 9, 7, 3};
  // Case in a name token chooses the case of the name: DDD, ddd and Ddd give TUE, tue and Tue. The
  // week rows lie at turns of the year: 2024-12-30 is already in week 1, and 2021-01-03 still in
  // week 53. As "ww" is two single tokens and not a padded field, week 1 comes out as 11.
  struct Case {
    const char* pattern;
    datetime value;
    const char* text;
  } cases[] = {
      {"dd.mm.yyyy hh:nn:ss", when, "05.03.2024 09:07:03"},
      {"d/m/y", when, "5/3/24"},
      {"Dddd", when, "Tuesday"},
      {"DDD, ddd, Ddd", when, "TUE, tue, Tue"},
      {"DDDD dddd", when, "TUESDAY tuesday"},
      {"DD(D)Dd", when, "()"},  // write nothing
      {"'It''s' dd\\.mm", when, "It's 05.03"},
      {"Mmmm MMM mmmm", when, "March MAR march"},
      {"h T", {2024, 3, 5, 15, 0, 0}, "15 PM"},
      {"hh tt TT", when, "09 am AM"},
      {"yyyy", {999, 3, 5, 0, 0, 0}, "0999"},
      {"yyyy", {12024, 3, 5, 0, 0, 0}, "2024"},
      {"y yy", {2005, 3, 5, 0, 0, 0}, "5 05"},
      {"q", {2024, 11, 5, 0, 0, 0}, "4"},
      {"q", {2024, 1, 31, 0, 0, 0}, "1"},
      {"w", {2024, 1, 3, 0, 0, 0}, "1"},
      {"w ww", {2024, 12, 30, 0, 0, 0}, "1 11"},
      {"w", {2021, 1, 3, 0, 0, 0}, "53"},
      {"'at' h:nn, n s", when, "at 9:07, 7 3"},
      {"#0$,+-.", when, ",+-."},
      {"yyyy vvvv yy vv", {2021, 1, 1, 0, 0, 0}, "2021 2020 21 20"},
      {"", when, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Date(c.pattern, c.value), c.text) << c.pattern;
}

TEST(DateFormat, WholeDatesAndTimes) {
  const datetime when{2024, 5, 17, 13, 5, 9};
  char buffer[kDate2TextBufferSize];
  char time[65];
  // The expected texts come from the functions the formatter itself uses, so these lines check
  // which form is chosen. The literal "Friday, May 17, 2024" below pins one actual text.
  EXPECT_EQ(Date("k", when), Date2Str(buffer, 17, 5, 2024));
  EXPECT_EQ(Date("k", when, true), Date2Text(buffer, 17, 5, 2024, false));
  EXPECT_EQ(Date("K", when), Date2Text(buffer, 17, 5, 2024, true));
  EXPECT_EQ(Date("u", when), Time2Str(time, 13, 5));
  EXPECT_EQ(Date("U", when, true), Time2Text(time, 13, 5, 9));
  EXPECT_EQ(Date("K", when), "Friday, May 17, 2024");
  // The hour 25 makes both time forms fail; the word error comes from the time functions and is
  // passed on as it is.
  EXPECT_EQ(Date("u U", {2024, 2, 30, 25, 0, 0}), "error error");
  EXPECT_EQ(Date("k", {2024, 2, 30, 0, 0, 0}), "error");
}

TEST(DateFormat, DigitPairsAreKept) {
  FormattingSymbols symbols(kEnUs, false);
  FormattingPattern first("yyyy dd", &symbols);
  FormattingPattern second("yy d/mm", &symbols);
  DateTimeFormattingData data(datetime{2024, 3, 5, 0, 0, 0});
  EXPECT_EQ(S(ValueFormatter::Format(first, data, false)), "2024 05");
  // The day pair was stored as 05 by the first picture. Here "d" must still write 5, which shows
  // that the cache keeps both digits and the zero is dropped only on output.
  EXPECT_EQ(S(ValueFormatter::Format(second, data, false)), "24 5/03");
  // Init must empty the pairs, otherwise the old 24 and 05 would appear again. The week is asked
  // for only afterwards and belongs to the new date.
  data.Init(datetime{1999, 12, 31, 0, 0, 0});
  EXPECT_EQ(S(ValueFormatter::Format(first, data, false)), "1999 31");
  EXPECT_EQ(data.GetWeekInYear(), 52);
  EXPECT_EQ(data.GetWeekInYearYear(), 1999);
}

// The ISO week-based year around every turn of a year from 2015 to 2030, as Python's
// date.isocalendar() gives it.
TEST(DateFormat, WeekBasedYearsAgreeWithPython) {
  const char* command =
      "python3 -c 'import datetime\n"
      "for y in range(2015, 2031):\n"
      "    for m, d in ((1, 1), (1, 2), (1, 3), (1, 4), (12, 28), (12, 29), (12, 30), (12, 31)):\n"
      "        c = datetime.date(y, m, d).isocalendar()\n"
      "        print(y, m, d, c[0], c[1])'";
  FILE* python = popen(command, "r");
  // popen succeeds even when the shell cannot find python3. That case shows up later in the exit
  // status and the number of lines.
  ASSERT_NE(python, nullptr);
  int y, m, d, isoYear, isoWeek;
  unsigned lines = 0;
  unsigned differ = 0;
  // The loop ends at the first line that does not give five numbers, so broken output leaves the
  // line count short.
  while (fscanf(python, "%d %d %d %d %d", &y, &m, &d, &isoYear, &isoWeek) == 5) {
    const datetime value{y, m, d, 0, 0, 0};
    char expected[64];
    // Follows the picture used below: four-digit years, then two-digit years, then the week
    // without padding.
    snprintf(expected, sizeof expected, "%04d %04d|%02d %02d|%d", y, isoYear, y % 100, isoYear % 100, isoWeek);
    EXPECT_EQ(Date("yyyy vvvv'|'yy vv'|'w", value), expected);
    if (y != isoYear) ++differ;
    ++lines;
  }
  EXPECT_EQ(pclose(python), 0);
  // 16 years with 8 dates each. Without this check, a run with no output would pass the loop
  // without comparing anything.
  EXPECT_EQ(lines, 16u * 8u);
  // Makes sure the dates really separate the two years; if they always agreed, using the calendar
  // year by mistake would go unnoticed.
  EXPECT_GT(differ, 20u);  // the cases where the two years differ are many
}

TEST(DateFormat, NativeDigitsOfTheSystemLocale) {
  // The date form writes the digits of the system default locale, which the layer fixes at start:
  // the test runs again in a process whose default is Egyptian Arabic.
  if (!respawn::InChild()) {
    const respawn::Result result =
        respawn::Run("DateFormat.NativeDigitsOfTheSystemLocale", {}, {"QIVPLAT_LOCALE=ar-EG"});
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // A test program also exits with 0 when its filter matches no test, so the success line must
    // appear exactly once in the output.
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] DateFormat.NativeDigitsOfTheSystemLocale"), 1u);
    // The parent stops here; the checks below run only in the child, where the other locale is in
    // force.
    return;
  }
  // The symbols stay en-US on purpose: Arabic digits in the result can then come only from the
  // system default locale.
  FormattingSymbols symbols(kEnUs, false);
  FormattingPattern pattern("d/mm/yyyy h", &symbols);
  DateTimeFormattingData data(datetime{2024, 3, 5, 0, 0, 0});
  const WideStr text(ValueFormatter::Format(pattern, data, false));
  // U+0660 to U+0669 are the Arabic-Indic digits 0 to 9. The day loses its leading zero and the
  // hour 0 is a single digit, so the zero is recognised in its native form as well.
  EXPECT_EQ(std::u16string(text.GetStr(), text.GetLen()), u"\u0665/\u0660\u0663/\u0662\u0660\u0662\u0664 \u0660");
}

}  // namespace
