// Times written by locale pictures: the fields, quoted text, the flags that drop fields with their
// separators, the 24-hour override, the buffer protocol and the errors; date fields of the same
// formatter.
#include "plat/datefmt.h"

#include <gtest/gtest.h>

#include <string>

#include "plat/error.h"

namespace {

const LCID kEnUs = 0x0409;
const LCID kDeDe = 0x0407;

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
  EXPECT_EQ(Format(kEnUs, TIME_NOMINUTESORSECONDS, At(13, 5, 9), nullptr), "1 PM");
  EXPECT_EQ(Format(kEnUs, TIME_NOTIMEMARKER, At(13, 5, 9), nullptr), "1:05:09");
  EXPECT_EQ(Format(kEnUs, TIME_FORCE24HOURFORMAT | TIME_NOTIMEMARKER, At(13, 5, 9), nullptr), "13:05:09");
}

TEST(TimeFormat, PicturesGiven) {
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
  EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, nullptr, 0), 11);
  char16_t small[5];
  SetLastError(0);
  EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, small, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char16_t exact[11];
  EXPECT_EQ(GetTimeFormatW(kEnUs, 0, &st, nullptr, exact, 11), 11);
  EXPECT_EQ(std::u16string(exact), u"1:05:09 PM");
  EXPECT_EQ(Format(kEnUs, 0, At(24, 0, 0), nullptr), "<fail 87>");
  EXPECT_EQ(Format(kEnUs, 0, At(1, 60, 0), nullptr), "<fail 87>");
  EXPECT_EQ(Format(0x7777, 0, st, nullptr), "<fail 87>");
  EXPECT_EQ(Format(kEnUs, 0x100, st, nullptr), "<fail 1004>");
  EXPECT_EQ(Format(kEnUs, LOCALE_NOUSEROVERRIDE, st, u"HH"), "<fail 1004>");
  EXPECT_EQ(Format(kEnUs, LOCALE_NOUSEROVERRIDE, st, nullptr), "1:05:09 PM");
  // Without a time the current local time is written.
  char16_t now[32];
  EXPECT_GT(GetTimeFormatW(kDeDe, 0, nullptr, u"HH:mm", now, 32), 0);
  EXPECT_EQ(now[2], u':');
}

}  // namespace
