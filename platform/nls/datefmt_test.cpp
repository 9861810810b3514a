// Times written by locale pictures: the fields, quoted text, the flags that drop fields with their
// separators, the 24-hour override, the buffer protocol and the errors; date fields of the same
// formatter, and dates in the locales' short and long pictures.
#include "plat/datefmt.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"
#include "plat/nls.h"
#include "plat/systime.h"

namespace {

// Compares the exact text that GetTimeFormatW and GetDateFormatW write for fixed inputs. At and
// Day build the input, while Format and Date make the call and fold both outcomes into one string,
// the text or "<fail N>" with the last error, so one EXPECT_EQ can check either. Picture fetches a
// locale's own picture, so the default forms can be compared with the same picture passed in by
// hand. The size checks call the functions directly, because the wrappers pass a fixed
// 100-character buffer.
const LCID kEnUs = 0x0409;
const LCID kDeDe = 0x0407;

// The date is fixed at Tuesday, 5 March 2024, but wDayOfWeek stays 0, so the "Tuesday" expected
// below has to come from the date itself. Values are not range-checked, which lets the error test
// pass hour 24 or minute 60.
SYSTEMTIME At(int h, int m, int s) {
  SYSTEMTIME st{};
  st.wYear = 2024;
  st.wMonth = 3;
  st.wDay = 5;
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(m);
  st.wSecond = static_cast<WORD>(s);
  return st;
}

// The returned count includes the terminating NUL, so the loop stops one short of it; an empty
// picture returns 1 and gives "". Each UTF-16 unit is narrowed to one char, so this helper suits
// ASCII results only.
std::string Format(LCID locale, DWORD flags, const SYSTEMTIME& st, const char16_t* picture) {
  char16_t buffer[100];
  const int n = GetTimeFormatW(locale, flags, &st, picture, buffer, 100);
  if (n == 0) return "<fail " + std::to_string(GetLastError()) + ">";
  std::string out;
  for (int i = 0; i + 1 < n; ++i) out += static_cast<char>(buffer[i]);
  return out;
}

TEST(TimeFormat, PicturesOfTheLocale) {
  EXPECT_EQ(Format(kEnUs, 0, At(13, 5, 9), nullptr), "1:05:09 PM");
  EXPECT_EQ(Format(kEnUs, 0, At(0, 5, 9), nullptr), "12:05:09 AM");
  EXPECT_EQ(Format(kDeDe, 0, At(7, 5, 9), nullptr), "07:05:09");
  EXPECT_EQ(Format(kEnUs, TIME_NOSECONDS, At(13, 5, 9), nullptr), "1:05 PM");
  EXPECT_EQ(Format(kDeDe, TIME_NOSECONDS, At(7, 5, 9), nullptr), "07:05");
  // The minutes go along with the seconds, but the space before the marker stays.
  EXPECT_EQ(Format(kEnUs, TIME_NOMINUTESORSECONDS, At(13, 5, 9), nullptr), "1 PM");
  EXPECT_EQ(Format(kEnUs, TIME_NOTIMEMARKER, At(13, 5, 9), nullptr), "1:05:09");
  EXPECT_EQ(Format(kEnUs, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, At(13, 5, 9), nullptr), "13:05:09");
}

TEST(TimeFormat, PicturesGiven) {
  // A doubled quote inside quoted text writes one quote, and h or m runs longer than two still
  // give two digits, so hhhh:mmm yields 07:05. An empty picture is not the same as a null one: it
  // writes nothing instead of falling back to the locale's picture.
  struct Case {
    const char16_t* picture;
    DWORD flags;
    const char* text;
  } cases[] = {
      {u"HH:mm:ss", 0, "07:05:09"},
      {u"H:m:s", 0, "7:5:9"},
      {u"hh 'o''clock' tt", 0, "07 o'clock AM"},
      {u"h:mm t", 0, "7:05 A"},
      {u"tt h:mm:ss", TIME_NOTIMEMARKER, "7:05:09"},
      {u"tt h:mm:ss", TIME_NOSECONDS, "AM 7:05"},
      {u"'at' HH.mm", 0, "at 07.05"},
      {u"hhhh:mmm", 0, "07:05"},
      {u"dddd d MMMM yyyy, ddd MMM yy", 0, "Tuesday 5 March 2024, Tue Mar 24"},
      {u"dd/MM/y g", 0, "05/03/24 A.D."},
      {u"", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(kEnUs, c.flags, At(7, 5, 9), c.picture), c.text) << c.text;
}

TEST(TimeFormat, BufferAndErrors) {
  const SYSTEMTIME st = At(13, 5, 9);
  // "1:05:09 PM" is 10 characters, and the NUL makes 11. A count of 0 only asks for that size.
  EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, nullptr, 0), 11);
  char16_t small[5];
  // Clearing the error first keeps a code left by an earlier call from satisfying the check.
  SetLastError(0);
  EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, small, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char16_t exact[11];
  EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, exact, 11), 11);
  EXPECT_EQ(std::u16string(exact), u"1:05:09 PM");
  // 87 is ERROR_INVALID_PARAMETER; 24 and 60 are the first values past the valid hours and
  // minutes.
  EXPECT_EQ(Format(kEnUs, 0, At(24, 0, 0), nullptr), "<fail 87>");
  EXPECT_EQ(Format(kEnUs, 0, At(1, 60, 0), nullptr), "<fail 87>");
  EXPECT_EQ(Format(0x7777, 0, st, nullptr), "<fail 87>");
  EXPECT_EQ(Format(kEnUs, 0x100, st, nullptr), "<fail 1004>");
  // 1004 is ERROR_INVALID_FLAGS. The no-override flag concerns the locale's own picture, so it is
  // refused beside a given one and accepted with null.
  EXPECT_EQ(Format(kEnUs, LOCALE_NOUSEROVERRIDE, st, u"HH"), "<fail 1004>");
  EXPECT_EQ(Format(kEnUs, LOCALE_NOUSEROVERRIDE, st, nullptr), "1:05:09 PM");
  // Without a time the current local time is written.
  char16_t now[32];
  EXPECT_GT(GetTimeFormatW(kDeDe, 0, nullptr, u"HH:mm", now, 32), 0);
  // The time is not fixed here, so only the colon is checked; HH takes two digits, which puts it
  // at index 2.
  EXPECT_EQ(now[2], u':');
}

const LCID kRuRu = 0x0419;

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+043C gives 0xC0 | 0x10 = D0, then 0x80 | 0x3C = BC, the bytes the Russian expectations
      // spell out.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A null st is passed on and means the current date. UTF-8 output lets month names outside ASCII
// be compared.
std::string Date(LCID locale, DWORD flags, const SYSTEMTIME* st, const char16_t* picture = nullptr) {
  char16_t buffer[100];
  const int n = GetDateFormatW(locale, flags, st, picture, buffer, 100);
  if (n == 0) return "<fail " + std::to_string(GetLastError()) + ">";
  return Utf8(std::u16string(buffer, static_cast<size_t>(n - 1)));
}

std::u16string Picture(LCID locale, LCTYPE type) {
  char16_t buffer[100];
  const int n = GetLocaleInfoW(locale, type, buffer, 100);
  return n > 0 ? std::u16string(buffer, static_cast<size_t>(n - 1)) : std::u16string();
}

// Impossible dates pass through unchanged for the error test. wDayOfWeek stays 0, so "Friday" for
// 17 May 2024 must be worked out from the date.
SYSTEMTIME Day(int y, int mo, int d) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = 13;  // not a field of a date
  return st;
}

TEST(DateFormat, ShortAndLongDatesOfTheLocales) {
  const SYSTEMTIME st = Day(2024, 5, 17);
  struct Case {
    LCID locale;
    DWORD flags;
    LCTYPE picture;
    const char* text;
  } cases[] = {
      {kEnUs, DATE_SHORTDATE, LOCALE_SSHORTDATE, "5/17/2024"},
      {kEnUs, DATE_LONGDATE, LOCALE_SLONGDATE, "Friday, May 17, 2024"},
      {kDeDe, DATE_SHORTDATE, LOCALE_SSHORTDATE, "17.05.2024"},
      {kDeDe, DATE_LONGDATE, LOCALE_SLONGDATE, "Freitag, 17. Mai 2024"},
      {kDeDe, 0, LOCALE_SSHORTDATE, "17.05.2024"},  // the short form is the default
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Date(c.locale, c.flags, &st), c.text) << c.text;
    // Exactly what the locale's picture gives.
    const std::u16string picture = Picture(c.locale, c.picture);
    // Flags are 0 because a form flag together with a picture is an error.
    EXPECT_EQ(Date(c.locale, 0, &st, picture.c_str()), c.text) << c.text;
  }
}

TEST(DateFormat, GenitiveMonthNamesBesideTheDay) {
  // May suits this test because its two Russian forms differ visibly.
  const SYSTEMTIME st = Day(2024, 5, 17);
  const std::string longDate = Date(kRuRu, DATE_LONGDATE, &st);
  // "17 мая 2024": the month's name in the genitive, as the day beside it asks.
  EXPECT_NE(longDate.find("17 \xD0\xBC\xD0\xB0\xD1\x8F 2024"), std::string::npos) << longDate;
  // Without the day the name is the nominative one ("май").
  EXPECT_EQ(Date(kRuRu, 0, &st, u"MMMM yyyy"), "\xD0\xBC\xD0\xB0\xD0\xB9 2024");
  // A day name is no day of the month; a quoted d is no field.
  EXPECT_EQ(Date(kRuRu, 0, &st, u"dddd MMMM"), Date(kRuRu, 0, &st, u"dddd") + " \xD0\xBC\xD0\xB0\xD0\xB9");
  EXPECT_EQ(Date(kRuRu, 0, &st, u"'d' MMMM"), "d \xD0\xBC\xD0\xB0\xD0\xB9");
  // Languages without a genitive form keep their names.
  EXPECT_EQ(Date(kEnUs, 0, &st, u"d MMMM"), "17 May");
}

TEST(DateFormat, BufferAndErrors) {
  const SYSTEMTIME st = Day(2024, 5, 17);
  EXPECT_EQ(GetDateFormatW(kEnUs, DATE_SHORTDATE, &st, nullptr, nullptr, 0), 10);
  // Nine characters hold the text "5/17/2024" but not its NUL, so this is the largest size that
  // must fail.
  char16_t small[9];
  SetLastError(0);
  EXPECT_EQ(GetDateFormatW(kEnUs, DATE_SHORTDATE, &st, nullptr, small, 9), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char16_t exact[10];
  EXPECT_EQ(GetDateFormatW(kEnUs, DATE_SHORTDATE, &st, nullptr, exact, 10), 10);
  EXPECT_EQ(std::u16string(exact), u"5/17/2024");

  EXPECT_EQ(Date(0x7777, DATE_SHORTDATE, &st), "<fail 87>");
  EXPECT_EQ(Date(0x7777, DATE_LONGDATE, &st), "<fail 87>");
  // The locale is checked even though yyyy needs no names from it.
  EXPECT_EQ(Date(0x7777, 0, &st, u"yyyy"), "<fail 87>");
  const SYSTEMTIME february30 = Day(2024, 2, 30);
  // 2023 is not a leap year, so this day does not exist; 29 February 2024 below is the valid
  // counterpart.
  const SYSTEMTIME leapDay = Day(2023, 2, 29);
  const SYSTEMTIME month13 = Day(2024, 13, 1);
  // The day before 1 January 1601, where FILETIME starts counting.
  const SYSTEMTIME early = Day(1600, 12, 31);
  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE, &february30), "<fail 87>");
  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE, &leapDay), "<fail 87>");
  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE, &month13), "<fail 87>");
  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE, &early), "<fail 87>");
  const SYSTEMTIME leap2024 = Day(2024, 2, 29);
  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE, &leap2024), "2/29/2024");

  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE | DATE_LONGDATE, &st), "<fail 1004>");
  EXPECT_EQ(Date(kEnUs, DATE_SHORTDATE, &st, u"yyyy"), "<fail 1004>");
  EXPECT_EQ(Date(kEnUs, LOCALE_NOUSEROVERRIDE, &st, u"yyyy"), "<fail 1004>");
  EXPECT_EQ(Date(kEnUs, 0x8, &st), "<fail 1004>");  // year and month: not supported
  EXPECT_EQ(Date(kEnUs, LOCALE_NOUSEROVERRIDE | DATE_LONGDATE, &st), "Friday, May 17, 2024");

  // Without a date the current local date is written: the test wall clock's, set in mid-year, so
  // that a run at the turn of the year cannot read the year before the call and the next one in it.
  const SYSTEMTIME midYear{2031, 6, 0, 15, 12, 0, 0, 0};
  FILETIME start{};
  ASSERT_TRUE(SystemTimeToFileTime(&midYear, &start));
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  QivPlat::TestWallClock::Install((static_cast<uint64_t>(start.dwHighDateTime) << 32) | start.dwLowDateTime);
  const std::string year = Date(kEnUs, 0, nullptr, u"yyyy");
  // Uninstalled before the check, so that later tests do not run on the fixed clock.
  QivPlat::TestWallClock::Uninstall();
  EXPECT_EQ(year, "2031");
}

}  // namespace
