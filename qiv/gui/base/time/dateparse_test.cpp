// Dates and times in the locale's notation: the three field orders, separators, two-digit years and
// the user's limit in the registry, the 12-hour clock with markers before and after the time; the
// locale time writers Time2Str and Time2Text with the installed formatter.
#include "qiv/gui/base/time/dateparse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/testing/privatehome.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

// The comma expression makes the call while the program's static objects are initialised, before
// main runs a test, so it precedes the registry writes below. The value true merely gives the
// constant something to hold.
const bool kIsolated = (plattest::PrivatePlaces(), true);

// The same key that Str2Date reads for its two-digit year limit; the value written under it must
// stay the same too.
const char* const kCalendars = "HKEY_CURRENT_USER\\Control Panel\\International\\Calendars";

// One text with the code expected. Day, month and year are compared for code 0 alone, so the zeros
// in the refused rows are fillers and say nothing about the outputs.
struct DateCase {
  const char* text;
  int code;
  LONG day, month, year;
};

// Sets the locale, then reads the cases in it. The ASSERT leaves this helper but not the test that
// called it. The locale stays set afterwards, and checks that follow in the same test rely on
// that.
void CheckDates(const char* locale, const DateCase* cases, size_t count) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr(locale)));
  for (size_t i = 0; i < count; ++i) {
    const DateCase& c = cases[i];
    // Starting from -1, which no valid date contains, shows an output that was not written.
    LONG d = -1, m = -1, y = -1;
    EXPECT_EQ(Str2Date(c.text, nullptr, &d, &m, &y), c.code) << locale << " \"" << c.text << '"';
    if (c.code == 0) {
      EXPECT_EQ(d, c.day) << c.text;
      EXPECT_EQ(m, c.month) << c.text;
      EXPECT_EQ(y, c.year) << c.text;
    }
  }
}

struct TimeCase {
  const char* text;
  int code;
  LONG hour, minute, second;
};

// Unlike CheckDates this sets no locale; the caller must have done so, because separators, markers
// and the 12- or 24-hour clock depend on it.
void CheckTimes(const TimeCase* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const TimeCase& c = cases[i];
    LONG h = -1, m = -1, s = -1;
    EXPECT_EQ(Str2Time(c.text, nullptr, &h, &m, &s), c.code) << '"' << c.text << '"';
    if (c.code == 0) {
      EXPECT_EQ(h, c.hour) << c.text;
      EXPECT_EQ(m, c.minute) << c.text;
      EXPECT_EQ(s, c.second) << c.text;
    }
  }
}

class LocaleDates : public ::testing::Test {
 protected:
  // Runs after each test of this fixture, also when an ASSERT ended it early, so that one test's
  // locale does not carry over into the next.
  void TearDown() override { Setup::SetCurrentLocale(AnsiStr("")); }
};

TEST_F(LocaleDates, MonthFirst) {
  // "12252023" fails because the month takes two digits at most and a third follows at once. 2
  // January 1753 is read while the day before is refused, as is the last day of 4712. The literal
  // after the no-break space is split in two because a hex escape would otherwise swallow the
  // digits 12.
  const DateCase cases[] = {{"12/25/2023", 0, 25, 12, 2023},  {"12.25.2023", 0, 25, 12, 2023},
                            {"12 25 2023", 0, 25, 12, 2023},  {" 1-2-1753 ", 0, 2, 1, 1753},
                            {"12252023", -2, 0, 0, 0},        {"2/29/2023", -2, 0, 0, 0},
                            {"2/29/2024", 0, 29, 2, 2024},    {"1/1/1753", -2, 0, 0, 0},
                            {"12/31/4712", -2, 0, 0, 0},      {"12/25/20233", -2, 0, 0, 0},
                            {"12/25/2023 x", -2, 0, 0, 0},    {"", -1, 0, 0, 0},
                            {" \t ", -1, 0, 0, 0},            {"\xC2\xA0" "12/25/23", 0, 25, 12, 2023},
                            {"12/25/0099", 0, 25, 12, 1999},  {"12/25/00", 0, 25, 12, 2000},
                            {"13/25/2023", -2, 0, 0, 0},      {"x12/25/2023", -2, 0, 0, 0}};
  CheckDates("en-US", cases, sizeof cases / sizeof cases[0]);
  // Null text is answered with -1, and the null outputs are passed over.
  EXPECT_EQ(Str2Date(nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  // A year left out is this year.
  LONG today, thisMonth, thisYear;
  GetCurrentDate(today, thisMonth, thisYear);
  LONG d = 0, m = 0, y = 0;
  ASSERT_EQ(Str2Date("12/25", nullptr, &d, &m, &y), 0);
  EXPECT_EQ(y, thisYear);
  // With an end the rest is not looked at.
  const char* text = "12/25/2023 x";
  const char* end = nullptr;
  // The date takes ten characters, so end points to the space before the x. The same text without
  // an end is refused in the table above.
  ASSERT_EQ(Str2Date(text, &end, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(end, text + 10);
}

TEST_F(LocaleDates, DayFirstAndYearFirst) {
  // The years 29 and 30 lie on either side of the default limit 2029 and come out a century apart.
  // 31 April has well-formed fields but is no date.
  const DateCase dayFirst[] = {{"25/12/23", 0, 25, 12, 2023},
                               {"25/12/29", 0, 25, 12, 2029},
                               {"25/12/30", 0, 25, 12, 1930},
                               {"25.12.2023", 0, 25, 12, 2023},
                               {"31/4/2024", -2, 0, 0, 0}};
  CheckDates("en-GB", dayFirst, sizeof dayFirst / sizeof dayFirst[0]);
  // With the year first nothing can be left out: in "2023-12" the day finds no digit. "20231" has
  // one digit more than a year may have.
  const DateCase yearFirst[] = {{"2023-12-25", 0, 25, 12, 2023},
                                {"23-12-25", 0, 25, 12, 2023},
                                {"2023-12", -2, 0, 0, 0},
                                {"20231-12-25", -2, 0, 0, 0},
                                {"2023/1/5", 0, 5, 1, 2023}};
  CheckDates("sv-SE", yearFirst, sizeof yearFirst / sizeof yearFirst[0]);
}

TEST_F(LocaleDates, TheUsersTwoDigitYearLimit) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-GB")));
  // Str2Date reads the limit anew for a two-digit year, so the change takes effect at once: 49
  // gives 2049, and 50 would be 2050, beyond the limit, and gives 1950.
  ASSERT_TRUE(RegWriteStr(kCalendars, "TwoDigitYearMax", "1", AnsiStr("2049")));
  LONG y = 0;
  ASSERT_EQ(Str2Date("25/12/49", nullptr, nullptr, nullptr, &y), 0);
  EXPECT_EQ(y, 2049);
  ASSERT_EQ(Str2Date("25/12/50", nullptr, nullptr, nullptr, &y), 0);
  EXPECT_EQ(y, 1950);
  // A limit that does not read counts as 2029.
  ASSERT_TRUE(RegWriteStr(kCalendars, "TwoDigitYearMax", "1", AnsiStr("soon")));
  ASSERT_EQ(Str2Date("25/12/30", nullptr, nullptr, nullptr, &y), 0);
  EXPECT_EQ(y, 1930);
  // The value lies in the registry and not in the fixture, so TearDown does not undo it; it is put
  // back to the default for the tests that follow.
  ASSERT_TRUE(RegWriteStr(kCalendars, "TwoDigitYearMax", "1", AnsiStr("2029")));
}

TEST_F(LocaleDates, TimesOnThe24HourClock) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
  // "24:00" and "7:60" read well but are out of range, while "123:00" and "7:05:099" have a digit
  // too many. "12 pm" fails for want of minutes, and "7:05:" passes because a separator may stand
  // where the seconds are left out.
  const TimeCase cases[] = {{"23:59", 0, 23, 59, 0},  {"24:00", -2, 0, 0, 0},    {"7:5", 0, 7, 5, 0},
                            {"07:05:09", 0, 7, 5, 9}, {"7.05", 0, 7, 5, 0},      {"7:60", -2, 0, 0, 0},
                            {"123:00", -2, 0, 0, 0},  {"7:05:099", -2, 0, 0, 0}, {"", -1, 0, 0, 0},
                            {"12 pm", -2, 0, 0, 0},   {"7:05 x", -2, 0, 0, 0},   {"7:05:", 0, 7, 5, 0}};
  CheckTimes(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(LocaleDates, TimesOnThe12HourClock) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
  // "0:10 PM" gives 12:10, since 12 is added to every afternoon hour but 12 itself. "13:00 PM"
  // would become 25 and is refused. Without a marker, as in "9:15", the hour stays as typed.
  const TimeCase cases[] = {{"12:30 AM", 0, 0, 30, 0},   {"12:30 am", 0, 0, 30, 0},  {"1:05:09 PM", 0, 13, 5, 9},
                            {"12:00 PM", 0, 12, 0, 0},   {"13:00 PM", -2, 0, 0, 0},  {"11:59 pm", 0, 23, 59, 0},
                            {"9:15", 0, 9, 15, 0},       {"12 PM", -2, 0, 0, 0},     {"0:10 PM", 0, 12, 10, 0}};
  CheckTimes(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(LocaleDates, DateAndTime) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
  // The time starts at 9 so that the zeros expected after a date alone must have been written by
  // the call.
  LONG d = 0, mo = 0, y = 0, h = 9, mi = 9, s = 9;
  EXPECT_EQ(Str2DateTime("12/25/2023", nullptr, &d, &mo, &y, &h, &mi, &s), -1);
  EXPECT_EQ(d, 25);
  EXPECT_EQ(y, 2023);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(mi, 0);
  EXPECT_EQ(Str2DateTime("12/25/2023 10:30", nullptr, &d, &mo, &y, &h, &mi, &s), 0);
  EXPECT_EQ(h, 10);
  EXPECT_EQ(mi, 30);
  EXPECT_EQ(Str2DateTime("12/25/2023 10:30:15 PM", nullptr, &d, &mo, &y, &h, &mi, &s), 0);
  EXPECT_EQ(h, 22);
  EXPECT_EQ(s, 15);
  // The three refusals have different sources: text left after the time, a day that does not
  // exist, and an hour out of range.
  EXPECT_EQ(Str2DateTime("12/25/2023 10:30 x", nullptr, &d, &mo, &y, &h, &mi, &s), -2);
  EXPECT_EQ(Str2DateTime("2/30/2023 10:30", nullptr, &d, &mo, &y, &h, &mi, &s), -2);
  EXPECT_EQ(Str2DateTime("12/25/2023 25:30", nullptr, &d, &mo, &y, &h, &mi, &s), -2);
  const char* text = "12/25/2023 10:30 x";
  const char* end = nullptr;
  // The same text as refused above is accepted once an end is given, because the caller then deals
  // with the rest.
  EXPECT_EQ(Str2DateTime(text, &end, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(end, "x");  // the white space after the time is part of its separators
  EXPECT_EQ(Str2DateTime(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

TEST(Separators, SkipSeparator) {
  EXPECT_STREQ(SkipSeparator("  / 12", AnsiChar('/')), "12");
  EXPECT_STREQ(SkipSeparator("-12", AnsiChar('/')), "12");
  EXPECT_STREQ(SkipSeparator("  12", AnsiChar('/')), "12");
  EXPECT_STREQ(SkipSeparator("x12", AnsiChar('/')), "x12");
  // The separator is two bytes long and its first is not ASCII, so it is found by comparison with
  // the locale's separator and skipped whole.
  EXPECT_STREQ(SkipSeparator("\xC3\xA4 12", AnsiChar("\xC3\xA4")), "12");
  EXPECT_STREQ(SkipSeparator("//12", AnsiChar('/')), "/12");  // one separator only
  EXPECT_EQ(SkipSeparator(nullptr, AnsiChar('/')), nullptr);
}

// ---------------------------------------------------------------------------------------------------
// The locale time writers.

TEST_F(LocaleDates, Time2StrOnThe24HourClock) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
  // Room for 40 bytes and the terminating null, the limit that LongMarkersAreCut checks.
  char buffer[41];
  EXPECT_STREQ(Time2Str(buffer, 7, 5, 9), "07:05:09");
  EXPECT_STREQ(Time2Str(buffer, 23, 59), "23:59");
  // A time out of range is written as the text "error" and not reported in any other way; a null
  // buffer gives null back.
  EXPECT_STREQ(Time2Str(buffer, 24, 0), "error");
  EXPECT_STREQ(Time2Str(buffer, 1, 0, 60), "error");
  EXPECT_STREQ(Time2Str(buffer, -1, 0), "error");
  EXPECT_EQ(Time2Str(nullptr, 1, 1), nullptr);
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
  // On the 12-hour clock hour 0 is written as 12 AM and hour 13 as 1 PM, the reverse of what
  // Str2Time does.
  EXPECT_STREQ(Time2Str(buffer, 0, 5, 9), "12:05:09 AM");
  EXPECT_STREQ(Time2Str(buffer, 13, 5), "1:05 PM");
}

// The user's own settings are read once per process: these run in children.
TEST(LocaleChild, Time2StrWithTheUsersMarkers) {
  // In an ordinary run this test is skipped. MarkersOfTheUserBeforeAndAfterTheTime starts it in a
  // child, with the locale settings and QIV_EXPECT in the environment.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const std::string expected = getenv("QIV_EXPECT");
  // Separate buffers, because a and b are read back after the third call.
  char a[41], b[41], c[41];
  const std::string got = std::string(Time2Str(a, 0, 5)) + "|" + Time2Str(b, 13, 5) + "|" + Time2Str(c, 13, 5, 9);
  EXPECT_EQ(got, expected);
  // What Time2Str writes, Str2Time reads back.
  LONG h = 0, m = 0, s = 0;
  // The marker may stand before or after the time, depending on the pattern the parent chose;
  // reading must give 13 and 0 in both cases.
  EXPECT_EQ(Str2Time(b, nullptr, &h, &m, &s), 0) << b;
  EXPECT_EQ(h, 13);
  EXPECT_EQ(Str2Time(a, nullptr, &h, &m, &s), 0) << a;
  EXPECT_EQ(h, 0);
}

TEST(LocaleChild, LongMarkersAreCut) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  char buffer[41];
  Time2Str(buffer, 13, 5, 9);
  EXPECT_LE(std::strlen(buffer), 40u);
  EXPECT_TRUE(IsValidUTF8(buffer)) << buffer;
  // 31 bytes are kept of the marker; the character the cut split is dropped.
  std::string kept;
  for (int i = 0; i < 15; ++i) kept += "\xC3\xA4";
  // Of the marker's 40 bytes, 31 are fifteen whole characters and half of another. Without that
  // half 30 remain, which with the 8 bytes of "1:05:09 " make 38, within the limit of 40.
  EXPECT_EQ(std::string(buffer), "1:05:09 " + kept);
  // Without seconds the time itself is shorter; the cut must again leave whole characters.
  Time2Str(buffer, 13, 5);
  EXPECT_LE(std::strlen(buffer), 40u);
  EXPECT_TRUE(IsValidUTF8(buffer)) << buffer;
}

TEST(LocaleTimes, MarkersOfTheUserBeforeAndAfterTheTime) {
  struct Case {
    const char* pattern;
    // What the child must produce for 0:05, 13:05 and 13:05:09, joined by bars in the order in
    // which it writes them.
    const char* expected;
  } cases[] = {{"h:mm:ss tt", "12:05 a.m.|1:05 p.m.|1:05:09 p.m."},
               {"tt h:mm:ss", "a.m. 12:05|p.m. 1:05|p.m. 1:05:09"},
               {"hh:mm:ss tt", "12:05 a.m.|01:05 p.m.|01:05:09 p.m."},
               // Without seconds in the picture they have no leading zero.
               {"h:mm tt", "12:05 a.m.|1:05 p.m.|1:05:9 p.m."}};
  for (const Case& c : cases) {
    respawn::Result result = respawn::Run(
        "LocaleChild.Time2StrWithTheUsersMarkers", {},
        {"QIVPLAT_LOCALE=en-US", std::string("QIVPLAT_LOCALE_OVERRIDES=s1159=a.m.;s2359=p.m.;sTimeFormat=") + c.pattern,
         std::string("QIV_EXPECT=") + c.expected});
    EXPECT_EQ(result.exitStatus, 0) << c.pattern << "\n" << result.output;
    // The exit status alone proves little: a child that skipped the test, or whose filter matched
    // none, ends with 0 as well. The OK line shows that the test ran and passed.
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] LocaleChild.Time2StrWithTheUsersMarkers"), 1u);
  }
  std::string marker;
  // Twenty characters of two bytes each, 40 bytes in all, so that a cut after 31 bytes falls
  // inside a character.
  for (int i = 0; i < 20; ++i) marker += "\xC3\xA4";
  respawn::Result result =
      respawn::Run("LocaleChild.LongMarkersAreCut", {},
                   {"QIVPLAT_LOCALE=en-US", "QIVPLAT_LOCALE_OVERRIDES=sTimeFormat=h:mm:ss tt;s2359=" + marker});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] LocaleChild.LongMarkersAreCut"), 1u);
}

// The handler is a plain function without a context argument, so the test passes it text and
// result through these globals and reads back the flag for the seconds.
AnsiStr g_handlerText;
bool g_handlerResult = true;
bool g_handlerSeconds = false;

bool Handler(AnsiStr& text, LONG hour, LONG minute, LONG second, bool withSeconds) {
  g_handlerSeconds = withSeconds;
  // The result is the chosen text followed by the three numbers without leading zeros, so its
  // length can be set to the byte: 7, 5 and 9 add "7.5.9", five bytes.
  text = g_handlerText;
  text.Append(FmtArgs("%ld.%ld.%ld", hour, minute, second));
  return g_handlerResult;
}

TEST_F(LocaleDates, Time2TextThroughTheSystemAndTheFormatter) {
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
  // Room for 64 bytes and the terminating null.
  char buffer[65];
  EXPECT_STREQ(Time2Text(buffer, 13, 5, 9), "1:05:09 PM");
  EXPECT_STREQ(Time2Text(buffer, 13, 5), "1:05 PM");
  ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
  EXPECT_STREQ(Time2Text(buffer, 13, 5, 9), "13:05:09");
  EXPECT_STREQ(Time2Text(buffer, 7, 5), "07:05");
  EXPECT_STREQ(Time2Text(buffer, 7, 60), "error");
  EXPECT_EQ(Time2Text(nullptr, 7, 5), nullptr);

  SetTimeFormatHandler(Handler);
  g_handlerText = AnsiStr("at ");
  // Without seconds the handler still receives a number for them, 0; the flag is what tells this
  // from a time at second 0.
  EXPECT_STREQ(Time2Text(buffer, 7, 5), "at 7.5.0");
  EXPECT_FALSE(g_handlerSeconds);
  EXPECT_STREQ(Time2Text(buffer, 7, 5, 9), "at 7.5.9");
  EXPECT_TRUE(g_handlerSeconds);
  g_handlerText = AnsiStr(std::string(65 - 5, 'x').c_str());  // with "7.5.9" 65 bytes
  EXPECT_STREQ(Time2Text(buffer, 7, 5, 9), "error");
  // 59 and 5 bytes make 64, the longest text that fits. One byte more gave "error" above, so a
  // text too long is refused and not cut.
  g_handlerText = AnsiStr(std::string(64 - 5, 'x').c_str());
  EXPECT_EQ(std::strlen(Time2Text(buffer, 7, 5, 9)), 64u);
  g_handlerText = AnsiStr("");
  // The handler still fills in a text that would fit, but its result false counts and the text is
  // dropped.
  g_handlerResult = false;
  EXPECT_STREQ(Time2Text(buffer, 7, 5, 9), "error");
  g_handlerResult = true;
  // The handler outlives the call that set it, and TearDown resets the locale alone, so it is
  // removed here. The last check shows that the system's own notation is back.
  SetTimeFormatHandler(nullptr);
  EXPECT_STREQ(Time2Text(buffer, 7, 5, 9), "07:05:09");
}

}  // namespace
