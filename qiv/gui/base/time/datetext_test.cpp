// ISO 8601, RFC 1123 and RFC 3501 texts: the readers' result codes, fractions, zones and time
// stamps; the writers against Python's email.utils and imaplib; local offsets under TZ and the
// thread's own bias.
#include "qiv/gui/base/time/datetext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>

#include "plat/process.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/system/localesetup.h"
#include "platform/testing/zonescope.h"
#include "qiv/gui/base/testing/datetimecases.h"

using namespace QivGuiBase;

namespace {

using QivTest::ZoneScope;
using QivTest::DT;
using QivTest::Text;

// One moment as numbers with its two expected texts: http is compared with the RFC 1123 writer's
// result, imap with the RFC 3501 writer's. Both are also read back and must give the same numbers
// with a bias of 0.
struct RfcCase {
  int year, month, day, hour, minute, second;
  const char* http;
  const char* imap;
};

// The included rows fill RfcCase by position, so they must keep its member order.
const RfcCase kRfc[] = {
#include "qiv/gui/base/testing/data/rfc_dates.inc"
};

// Copies by length and not up to the first zero character, so a stray zero inside the text makes a
// comparison fail.
std::string S(const AnsiStr& s) { return std::string(s.GetStr(), s.GetLen()); }

// A locale or bias set by the body belongs to its thread and ends with it, so later tests are not
// touched. The join keeps the caller's scope, such as a ZoneScope, in force until the body is
// done. A failed ASSERT in the body leaves the lambda, not the calling test.
template <typename F>
void OnOwnThread(F body) {
  std::thread t(body);
  t.join();
}

// The codes are 0 for a valid date, -1 for null or nothing but white space, and -2 for text that
// is no valid date. Each dash may be missing by itself, but the year needs four digits and month
// and day two each.
TEST(IsoText, DateReaderResultCodes) {
  struct Case {
    const char* text;
    int code;
  } cases[] = {{" 2024-05-17 ", 0}, {"20240517", 0},     {"2024-0517", 0},   {"202405-17", 0},
               {"2024-5-17", -2},   {"2023-02-29", -2},  {"   ", -1},        {"", -1},
               {"2024-05-17x", -2}, {"1753-01-01", -2},  {"1753-01-02", 0},  {"4712-12-31", -2},
               {"2024-13-01", -2},  {"24-05-17", -2},    {"2024--05-17", -2}, {"\t\n2024-05-17\r", 0}};
  // The limits match IsValidDate: 1753-01-02 is the first date accepted, and 4712-12-31 is already
  // refused.
  for (const Case& c : cases) {
    date d{};
    EXPECT_EQ(ISOStr2Date(c.text, d), c.code) << '"' << c.text << '"';
  }
  date d{};
  EXPECT_EQ(ISOStr2Date(nullptr, d), -1);
  ASSERT_EQ(ISOStr2Date("2024-05-17", d), 0);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 5);
  EXPECT_EQ(d.day, 17);
  // With an end pointer the rest is not looked at, and the end is set for an invalid date too.
  const char* text = "2023-02-29rest";
  const char* end = nullptr;
  LONG day = 0;
  // Parts that are not wanted may be null. The day comes back as 29 although February 2023 has 28
  // days, so the parts are stored for a well-formed text whether or not the date exists.
  EXPECT_EQ(ISOStr2Date(text, &end, &day, nullptr, nullptr), -2);
  EXPECT_EQ(end, text + 10);
  EXPECT_EQ(day, 29);
  EXPECT_EQ(ISOStr2Date("2024-05-17rest", &end, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(end, "rest");
}

TEST(IsoText, TimeAndDateTimeReaders) {
  datetime dt{};
  // The start values -1 and 99 are no valid results, so the checks below fail if the reader leaves
  // an output unwritten.
  double fraction = -1;
  LONG bias = 99;
  bool zone = false;
  ASSERT_EQ(ISOStr2DateTime("2024-05-17T10:30Z", dt, &fraction, &bias, &zone), 0);
  EXPECT_EQ(Text(dt), "2024-05-17 10:30:00");
  EXPECT_EQ(bias, 0);
  EXPECT_TRUE(zone);
  EXPECT_EQ(fraction, 0);
  ASSERT_EQ(ISOStr2DateTime("2024-05-17 10:30:15.25+02:00", dt, &fraction, &bias, &zone), 0);
  EXPECT_EQ(Text(dt), "2024-05-17 10:30:15");
  EXPECT_DOUBLE_EQ(fraction, 0.25);
  // The bias is the number of minutes to add to the local time to get universal time, so its sign
  // is opposite to the text's: +02:00 gives -120, and -0530 further down gives 5 * 60 + 30 = 330.
  EXPECT_EQ(bias, -120);
  // A date alone reads as midnight. The zone flag and the bias must be reset, not left at true and
  // -120 from the call before.
  ASSERT_EQ(ISOStr2DateTime("2024-05-17", dt, &fraction, &bias, &zone), 0);
  EXPECT_EQ(Text(dt), "2024-05-17 00:00:00");
  EXPECT_FALSE(zone);
  EXPECT_EQ(bias, 0);
  ASSERT_EQ(ISOStr2DateTime("20240517T103015.123456789-0530", dt, &fraction, &bias, &zone), 0);
  // Nine decimal digits have no exact binary value, so a small tolerance is allowed here, while
  // 0.25 above is exact.
  EXPECT_NEAR(fraction, 0.123456789, 1e-15);
  EXPECT_EQ(bias, 330);
  // The zone may consist of hours alone, and the fraction's pointer may be null.
  ASSERT_EQ(ISOStr2DateTime("2024-05-17T10:30-05", dt, nullptr, &bias, &zone), 0);
  EXPECT_EQ(bias, 300);
  EXPECT_TRUE(zone);

  struct Case {
    const char* text;
    int code;
  } cases[] = {{"2024-05-17T24:00:00", -2}, {"2024-05-17T23:60", -2},  {"2024-05-17T23:59:60", -2},
               {"2024-05-17T10:30:00.", -2}, {"2024-05-17T", -2},      {"2024-05-17T ", -2},
               {"2024-05-17 x", -2},         {"2024-05-17T1030", 0},   {"2024-05-17T10:30 ", 0},
               {"2024-05-17T10:30:00Zx", -2}, {"2024-05-17T10:30+1", -2}, {"2024-02-30T10:30", -2},
               {"   ", -1},                  {"2024-05-17  10:30", 0}, {"2024-05-17T10", -2}};
  // Seconds may be missing but minutes may not. A dot needs digits after it, a T needs a time, and
  // second 60 is refused, so leap seconds cannot be read. Several spaces may stand between date
  // and time.
  for (const Case& c : cases) EXPECT_EQ(ISOStr2DateTime(c.text, dt, nullptr, nullptr, nullptr), c.code) << c.text;
  EXPECT_EQ(ISOStr2DateTime(nullptr, dt, nullptr, nullptr, nullptr), -1);

  // The word struct is needed because the C library has a function of the same name.
  struct time t{};
  EXPECT_EQ(ISOStr2Time("23:59:59.5Z", t, &fraction, &bias, &zone), 0);
  EXPECT_EQ(t.hour, 23);
  EXPECT_DOUBLE_EQ(fraction, 0.5);
  EXPECT_EQ(ISOStr2Time("24:00", t, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(ISOStr2Time(" \t", t, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(ISOStr2Time(nullptr, t, nullptr, nullptr, nullptr), -1);
  // Hours need two digits, so 07:05 would be read where 7:05 is refused.
  EXPECT_EQ(ISOStr2Time("7:05", t, nullptr, nullptr, nullptr), -2);
  const char* end = nullptr;
  LONG minute = 0;
  // With an end pointer the reader stops at the first character that is not part of the time. The
  // space stays in the rest, and no zone is reported.
  EXPECT_EQ(ISOStr2Time("10:30 and more", &end, nullptr, &minute, nullptr, nullptr, nullptr, &zone), 0);
  EXPECT_STREQ(end, " and more");
  EXPECT_EQ(minute, 30);
  EXPECT_FALSE(zone);

  // Zone hours and minutes are range-checked: +99:93 would be written back as +100:33.
  struct Zone {
    const char* text;
    int code;
    LONG bias;
  } zones[] = {{"2032+9993", -2, 0},  {"20:32+24:00", -2, 0}, {"20:32-00:60", -2, 0}, {"20:32+2", -2, 0},
               {"20:32+23:59", 0, -1439}, {"20:32-23", 0, 1380}, {"20:32-0000", 0, 0}};
  for (const Zone& z : zones) {
    // The value 7 is expected in no row, so the 0 for -0000 must have been written by the reader.
    bias = 7;
    const int code = ISOStr2Time(z.text, t, nullptr, &bias, nullptr);
    EXPECT_EQ(code, z.code) << z.text;
    // The bias column counts for accepted rows alone. For +23:59 it is -(23 * 60 + 59) = -1439,
    // the largest offset east.
    if (code == 0) {
      EXPECT_EQ(bias, z.bias) << z.text;
      const LONG written = bias;
      LONG again = 7;
      // The bias goes through the writer and back: 1380 is written as -23:00 and must read as 1380
      // again. The temporary string lives until the end of the full expression, so its pointer is
      // valid during the read.
      EXPECT_EQ(ISOStr2Time(Time2ISOStr(t, nullptr, &written).GetStr(), t, nullptr, &again, nullptr), 0) << z.text;
      EXPECT_EQ(again, written) << z.text;
    }
  }
  // The zone check must hold for the readers that take a date too, not just for ISOStr2Time.
  EXPECT_EQ(ISOStr2DateTime("2024-05-17T10:30+99:93", dt, nullptr, &bias, nullptr), -2);
  uint64_t ns = 0;
  EXPECT_EQ(ISOStr2TimeStamp("2024-05-17T10:30:00+99:93", ns), -2);
}

TEST(IsoText, FractionsReadUnderADecimalComma) {
  OnOwnThread([] {
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
    // Without this check the test could pass under a locale with a decimal point and prove
    // nothing. The ISO text keeps its point whatever the locale's comma is.
    ASSERT_STREQ(Setup::GetComma().GetStr(), ",");
    datetime dt{};
    double fraction = 0;
    LONG bias = 0;
    ASSERT_EQ(ISOStr2DateTime("2024-05-17T10:30:15.75+01:00", dt, &fraction, &bias, nullptr), 0);
    EXPECT_DOUBLE_EQ(fraction, 0.75);
    EXPECT_EQ(bias, -60);
  });
}

TEST(IsoText, TimeStamps) {
  uint64_t ns = 7;
  ASSERT_EQ(ISOStr2TimeStamp("1970-01-01T00:00:00.000000001Z", ns), 0);
  // A stamp counts nanoseconds from 1601-01-01 in universal time. 1970 begins 11644473600 seconds
  // later, which gives the leading digits, and the last digit is the one nanosecond.
  EXPECT_EQ(ns, 11644473600000000001ull);
  // One hour and a half second at +01:00 is half a second past midnight in universal time. White
  // space around the text is accepted.
  ASSERT_EQ(ISOStr2TimeStamp(" 1970-01-01T01:00:00.5+01:00 ", ns), 0);
  EXPECT_EQ(ns, 11644473600500000000ull);
  // Without a zone the text counts as universal time.
  ASSERT_EQ(ISOStr2TimeStamp("1970-01-01T00:00:00.1234567899", ns), 0);  // digits past nine dropped
  EXPECT_EQ(ns, 11644473600123456789ull);
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"1601-01-02T00:00:00Z", -2}, {"2024-05-17", -2},          {"2024-05-17T10:00:00Z word", -2},
               {"", -1},                     {"2024-05-17T", -2},         {"2024-05-17 10:00", -2},
               {"2024-05-17T24:00", -2},     {"2024-05-17T10:00:00.", -2},
               // Beyond 64 bits of nanoseconds (after 2185-07-21): no wrapped stamp.
               {"40220329T2330", -2},        {"2185-07-21T23:34:34Z", -2},
               {"2185-07-21T23:34:33.709551616Z", -2},
               // The universal time must lie in the calendar as well.
               {"1753-01-02T20:32+23:59", -2}, {"1753-01-02T00:30+01:00", -2}};
  for (const Case& c : cases) {
    // The 7 shows that a failed read sets the stamp to 0 and does not leave the old value. A date
    // without a time is refused here, although ISOStr2DateTime takes it as midnight.
    ns = 7;
    EXPECT_EQ(ISOStr2TimeStamp(c.text, ns), c.code) << c.text;
    EXPECT_EQ(ns, 0u) << c.text;
  }
  EXPECT_EQ(ISOStr2TimeStamp(nullptr, ns), -1);
  // The largest stamp is 18446744073709551615, or 2^64 - 1. One nanosecond more is refused in the
  // table above.
  ASSERT_EQ(ISOStr2TimeStamp("2185-07-21T23:34:33.709551615Z", ns), 0);
  EXPECT_EQ(ns, 0xFFFFFFFFFFFFFFFFull);
  // The first stamp of the calendar reads back through its text.
  ASSERT_EQ(ISOStr2TimeStamp("1753-01-02T01:00+01:00", ns), 0);
  // 01:00 at +01:00 is midnight universal time on the calendar's first day. Half an hour less, as
  // in the table's last row, falls on 1753-01-01 and is refused.
  EXPECT_EQ(S(TimeStamp2ISOStr(ns, true)), "1753-01-02T00:00:00Z");
  uint64_t again = 0;
  ASSERT_EQ(ISOStr2TimeStamp(TimeStamp2ISOStr(ns, true).GetStr(), again), 0);
  EXPECT_EQ(again, ns);

  // The writer takes stamps before 1753 that the reader refuses, so a round trip is not possible
  // for them.
  EXPECT_EQ(S(TimeStamp2ISOStr(0, false)), "1601-01-01T00:00:00Z");
  EXPECT_EQ(S(TimeStamp2ISOStr(11644473600000000001ull, false)), "1970-01-01T00:00:00.000000001Z");
  // The second argument set to true drops the fraction, even one that is not zero.
  EXPECT_EQ(S(TimeStamp2ISOStr(11644473600000000001ull, true)), "1970-01-01T00:00:00Z");
  // The stamp writer gives nine digits or none, so half a second keeps its zeros. Time2ISOStr
  // below drops them and writes .5.
  EXPECT_EQ(S(TimeStamp2ISOStr(11644473600500000000ull, false)), "1970-01-01T00:00:00.500000000Z");
  // Reader and writer agree.
  ASSERT_EQ(ISOStr2TimeStamp("2024-02-29T13:14:15.987654321Z", ns), 0);
  EXPECT_EQ(S(TimeStamp2ISOStr(ns, false)), "2024-02-29T13:14:15.987654321Z");
}

TEST(IsoText, Writers) {
  struct Case {
    double fraction;
    const char* text;
  } fractions[] = {{0.5, "09:05:07.5"},          {0.0001, "09:05:07.0001"}, {0.123456789, "09:05:07.123456789"},
                   {1.0, "09:05:07"},            {-0.1, "09:05:07"},         {1e-17, "09:05:07"},
                   {0.0, "09:05:07"},            {0.25, "09:05:07.25"},      {0.279, "09:05:07.279"}};
  // Trailing zeros are dropped. Fractions outside 0 to below 1, and 1e-17, which is far below the
  // ninth digit, leave the seconds as they are, with no dot and no carry.
  for (const Case& c : fractions) EXPECT_EQ(S(Time2ISOStr(9, 5, 7, &c.fraction, nullptr)), c.text) << c.fraction;
  EXPECT_EQ(S(Time2ISOStr(9, 5, 7, nullptr, nullptr)), "09:05:07");
  // Every millisecond keeps its three digits at most, as the event lines' time stamps show it.
  for (int ms = 1; ms < 1000; ++ms) {
    const double f = ms / 1000.0;
    // Eight characters of time, the dot and three digits make 12. Most of these fractions have no
    // exact binary value, so a writer that showed the rounding error would exceed that.
    EXPECT_LE(S(Time2ISOStr(9, 5, 7, &f, nullptr)).size(), 12u) << ms;
  }
  struct Offset {
    LONG bias;
    const char* text;
  } offsets[] = {{0, "09:05:07Z"}, {-60, "09:05:07+01:00"}, {-330, "09:05:07+05:30"}, {300, "09:05:07-05:00"}};
  // A null bias writes no zone at all, while a bias of 0 writes Z. The sign turns round: -330
  // becomes +05:30.
  for (const Offset& o : offsets) EXPECT_EQ(S(Time2ISOStr(9, 5, 7, nullptr, &o.bias)), o.text);
  const struct time t{23, 0, 1};
  EXPECT_EQ(S(Time2ISOStr(t, nullptr, nullptr)), "23:00:01");
  EXPECT_EQ(S(Date2ISOStr(date{2024, 5, 7})), "2024-05-07");
  // The loose numbers come in the order day, month, year, unlike the members of date. The year is
  // padded to four digits and not checked: 24 lies outside the calendar the readers accept.
  EXPECT_EQ(S(Date2ISOStr(7, 5, 24)), "0024-05-07");
  const double half = 0.5;
  const LONG bias = -60;
  EXPECT_EQ(S(DateTime2ISOStr(DT(2024, 5, 17, 10, 0, 0), &half, &bias)), "2024-05-17T10:00:00.5+01:00");
  EXPECT_EQ(S(DateTime2ISOStr(17, 5, 2024, 10, 0, 0, nullptr, nullptr)), "2024-05-17T10:00:00");
  // What the writer gives, the reader takes back.
  datetime dt{};
  double fraction = 0;
  LONG back = 0;
  ASSERT_EQ(ISOStr2DateTime(DateTime2ISOStr(DT(2024, 5, 17, 10, 0, 0), &half, &bias).GetStr(), dt, &fraction, &back,
                            nullptr),
            0);
  EXPECT_EQ(back, -60);
  EXPECT_DOUBLE_EQ(fraction, 0.5);
}

TEST(IsoText, LocalOffsets) {
  ZoneScope zone("Europe/Berlin");
  // The offset depends on the date itself: Berlin is two hours ahead in July and one in January.
  EXPECT_EQ(S(LocalDateTime2ISOStr(DT(2024, 7, 1, 10, 0, 0))), "2024-07-01T10:00:00+02:00");
  EXPECT_EQ(S(LocalDateTime2ISOStr(DT(2024, 1, 1, 10, 0, 0))), "2024-01-01T10:00:00+01:00");
  datetime dt{};
  ASSERT_EQ(ISOStr2UniversalDateTime("2024-07-01T10:00:00+02:00", dt), 0);
  EXPECT_EQ(Text(dt), "2024-07-01 08:00:00");
  // Without a zone there is nothing to convert, so the fields come back unchanged, here and in the
  // local reader.
  ASSERT_EQ(ISOStr2UniversalDateTime("2024-07-01T10:00:00", dt), 0);
  EXPECT_EQ(Text(dt), "2024-07-01 10:00:00");
  ASSERT_EQ(ISOStr2LocalDateTime("2024-07-01T10:00:00Z", dt), 0);
  EXPECT_EQ(Text(dt), "2024-07-01 12:00:00");
  ASSERT_EQ(ISOStr2LocalDateTime("2024-07-01T10:00:00", dt), 0);
  EXPECT_EQ(Text(dt), "2024-07-01 10:00:00");
  EXPECT_EQ(ISOStr2LocalDateTime("2024-07-01T25:00:00", dt), -2);
  OnOwnThread([] {
    // The thread's own bias goes before the zone: Berlin is still set, but the offset is -05:00
    // and 10:00 local is 15:00 GMT.
    ASSERT_TRUE(Setup::SetTimeZoneBias(300));
    EXPECT_EQ(S(LocalDateTime2ISOStr(DT(2024, 7, 1, 10, 0, 0))), "2024-07-01T10:00:00-05:00");
    datetime local{};
    ASSERT_EQ(ISOStr2LocalDateTime("2024-07-01T10:00:00Z", local), 0);
    EXPECT_EQ(Text(local), "2024-07-01 05:00:00");
    EXPECT_EQ(S(LocalDateTime2RFC1123Str(DT(2024, 7, 1, 10, 0, 0))), "Mon, 01 Jul 2024 15:00:00 GMT");
    // A bias of 0 is a setting like any other and does not fall back to Berlin, which would give
    // +02:00.
    ASSERT_TRUE(Setup::SetTimeZoneBias(0));
    EXPECT_EQ(S(LocalDateTime2ISOStr(DT(2024, 7, 1, 10, 0, 0))), "2024-07-01T10:00:00Z");
  });
  // On the test's own thread Berlin still applies, so 10:00 in July is 08:00 GMT.
  EXPECT_EQ(S(LocalDateTime2RFC1123Str(DT(2024, 7, 1, 10, 0, 0))), "Mon, 01 Jul 2024 08:00:00 GMT");
  // Going back an hour from 00:30 on January 1 must change day, month and year together.
  EXPECT_EQ(S(LocalDateTime2RFC3501Str(DT(2024, 1, 1, 0, 30, 0))), "31-Dec-2023 23:30:00 +0000");
}

TEST(RfcText, WritersAndReadersAgreeWithPython) {
  // An empty or cut data file would let the loop pass without checking much.
  ASSERT_GT(sizeof(kRfc) / sizeof(kRfc[0]), 100u);
  for (const RfcCase& c : kRfc) {
    const datetime dt = DT(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(S(UniversalDateTime2RFC1123Str(dt)), c.http);
    EXPECT_EQ(S(UniversalDateTime2RFC3501Str(dt)), c.imap);
    datetime back{};
    // The bias starts at 1 because 0 is the expected result.
    LONG bias = 1;
    ASSERT_EQ(RFC1123Str2DateTime(c.http, back, bias), 0) << c.http;
    EXPECT_EQ(Text(back), Text(dt));
    EXPECT_EQ(bias, 0);
    bias = 1;
    ASSERT_EQ(RFC3501Str2DateTime(c.imap, back, bias), 0) << c.imap;
    EXPECT_EQ(Text(back), Text(dt));
    EXPECT_EQ(bias, 0);
  }
  // The writers give an empty text for a date or time that is not valid: February 29 in 2023, hour
  // 24, minute 60, and 1753-01-01, the day before the calendar starts.
  EXPECT_EQ(S(UniversalDateTime2RFC1123Str(DT(2023, 2, 29, 9, 5, 7))), "");
  EXPECT_EQ(S(UniversalDateTime2RFC3501Str(DT(2023, 2, 29, 9, 5, 7))), "");
  EXPECT_EQ(S(UniversalDateTime2RFC1123Str(DT(2024, 1, 1, 24, 0, 0))), "");
  EXPECT_EQ(S(LocalDateTime2RFC1123Str(DT(2024, 1, 1, 9, 60, 0))), "");
  EXPECT_EQ(S(LocalDateTime2RFC3501Str(DT(1753, 1, 1, 9, 0, 0))), "");
}

TEST(RfcText, Rfc1123Reader) {
  datetime dt{};
  LONG bias = 5;
  ASSERT_EQ(RFC1123Str2DateTime("Sun, 06 Nov 1994 08:49:37 GMT", dt, bias), 0);
  EXPECT_EQ(Text(dt), "1994-11-06 08:49:37");
  EXPECT_EQ(bias, 0);
  // Accepted in one go: white space at both ends, small letters, no space after the comma and no
  // seconds. +0130 gives -90.
  ASSERT_EQ(RFC1123Str2DateTime("  sun,06 nov 1994 08:49 +0130 ", dt, bias), 0);
  EXPECT_EQ(Text(dt), "1994-11-06 08:49:00");
  EXPECT_EQ(bias, -90);
  // The weekday may be missing, and the day may have one digit.
  ASSERT_EQ(RFC1123Str2DateTime("6 Nov 1994 08:49:37 -0700", dt, bias), 0);
  EXPECT_EQ(bias, 420);
  ASSERT_EQ(RFC1123Str2DateTime("06 Nov 1994 08:49:37", dt, bias), 0);
  EXPECT_EQ(bias, 0);

  // The 35 zone names, in any case.
  struct Zone {
    const char* name;
    LONG bias;
  } zones[] = {{"UT", 0},    {"GMT", 0},   {"EST", 300}, {"EDT", 240}, {"CST", 360}, {"CDT", 300}, {"MST", 420},
               {"MDT", 360}, {"PST", 480}, {"PDT", 420}, {"A", -60},   {"B", -120},  {"C", -180},  {"D", -240},
               {"E", -300},  {"F", -360},  {"G", -420},  {"H", -480},  {"I", -540},  {"K", -600},  {"L", -660},
               {"M", -720},  {"N", 60},    {"O", 120},   {"P", 180},   {"Q", 240},   {"R", 300},   {"S", 360},
               {"T", 420},   {"U", 480},   {"V", 540},   {"W", 600},   {"X", 660},   {"Y", 720},   {"z", 0}};
  // Holds the table at 35 names. J is left out on purpose, since the reader refuses it in the
  // cases below.
  static_assert(sizeof(zones) / sizeof(zones[0]) == 35);
  for (const Zone& z : zones) {
    const std::string text = std::string("Sun, 06 Nov 1994 08:49:37 ") + z.name;
    // No zone has the bias 12345, so a name that was accepted without setting the bias would show.
    bias = 12345;
    ASSERT_EQ(RFC1123Str2DateTime(text.c_str(), dt, bias), 0) << text;
    EXPECT_EQ(bias, z.bias) << text;
  }

  struct Case {
    const char* text;
    int code;
  } cases[] = {{"Sun, 06 Nov 1994 08:49:37 J", -2},   {"Sun 06 Nov 1994 08:49:37 GMT", -2},
               {"Sunday, 06 Nov 1994 08:49:37", -2},  {"Sun, 06 November 1994 08:49:37", -2},
               {"Sun, 31 Feb 1994 08:49:37", -2},     {"Sun, 06 Nov 1752 08:49:37", -2},
               {"Sun, 06 Nov 1994 24:00:00", -2},     {"Sun, 06 Nov 1994 08:60", -2},
               {"Sun, 06 Nov 1994 08:49:37 GMT x", -2}, {"Sun, 06 Nov 1994 08:49:", -2},
               {"Sun, 06 Nov 1994 08:49:37 XYZ", -2}, {"Sun, 06 Nov 1994 08:49:37 +", -2},
               {"Sun, 06 Nov 1994", -2},              {"Sun, 06Nov 1994 08:49:37", -2},
               {"", -1},                              {" \t ", -1}};
  for (const Case& c : cases) {
    // Date, time and bias start with other values to show that a failure clears them all, so a
    // caller never sees half a date.
    dt = DT(1, 1, 1, 1, 1, 1);
    bias = 7;
    EXPECT_EQ(RFC1123Str2DateTime(c.text, dt, bias), c.code) << c.text;
    EXPECT_EQ(Text(dt), "0000-00-00 00:00:00") << c.text;
    EXPECT_EQ(bias, 0) << c.text;
  }
  EXPECT_EQ(RFC1123Str2DateTime(nullptr, dt, bias), -1);

  // EST adds 300 minutes: 23:49:37 becomes 04:49:37 on the next day.
  ASSERT_EQ(RFC1123Str2UniversalDateTime("Sun, 06 Nov 1994 23:49:37 EST", dt), 0);
  EXPECT_EQ(Text(dt), "1994-11-07 04:49:37");
  EXPECT_EQ(RFC1123Str2UniversalDateTime("Sun, 06 Nov 1994 23:49:37 J", dt), -2);
  OnOwnThread([] {
    // A bias of -60 is one hour ahead, so 23:49:37 GMT passes midnight.
    ASSERT_TRUE(Setup::SetTimeZoneBias(-60));
    datetime local{};
    ASSERT_EQ(RFC1123Str2LocalDateTime("Sun, 06 Nov 1994 23:49:37 GMT", local), 0);
    EXPECT_EQ(Text(local), "1994-11-07 00:49:37");
  });
}

TEST(RfcText, Rfc3501Reader) {
  datetime dt{};
  LONG bias = 0;
  ASSERT_EQ(RFC3501Str2DateTime("17-Jul-1996 02:44:25 -0700", dt, bias), 0);
  EXPECT_EQ(Text(dt), "1996-07-17 02:44:25");
  EXPECT_EQ(bias, 420);
  // A day below ten may come with a space in front. Month names are read in any case and seconds
  // may be missing, as in the RFC 1123 reader.
  ASSERT_EQ(RFC3501Str2DateTime(" 7-jul-1996 02:44 +0130", dt, bias), 0);
  EXPECT_EQ(Text(dt), "1996-07-07 02:44:00");
  EXPECT_EQ(bias, -90);
  ASSERT_EQ(RFC3501Str2DateTime("17-Jul-1996 02:44:25", dt, bias), 0);
  EXPECT_EQ(bias, 0);
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"17-Jul-1996 02:44:25 ", -2},     {"17-Jul-1996 02:44:25 GMT", -2}, {"17-Jul-1996 02:44:25 Z", -2},
               {"17 Jul 1996 02:44:25 +0000", -2}, {"17-Jul-1996", -2},             {"32-Jul-1996 02:44:25", -2},
               {"17-Jul-1996 02:44:25 +0000 x", -2}, {"", -1},                      {"   ", -1}};
  // Stricter than the RFC 1123 reader: a space at the end, GMT and Z are refused, and a zone must
  // be numeric.
  for (const Case& c : cases) {
    bias = 9;
    EXPECT_EQ(RFC3501Str2DateTime(c.text, dt, bias), c.code) << c.text;
    EXPECT_EQ(bias, 0);
  }
  ASSERT_EQ(RFC3501Str2UniversalDateTime("17-Jul-1996 22:44:25 -0700", dt), 0);
  EXPECT_EQ(Text(dt), "1996-07-18 05:44:25");
  {
    // The block ends the zone's scope with it. No bias was set on this thread, since the other
    // tests do so on threads of their own, so Berlin's two summer hours apply.
    ZoneScope zone("Europe/Berlin");
    ASSERT_EQ(RFC3501Str2LocalDateTime("17-Jul-1996 22:44:25 +0000", dt), 0);
    EXPECT_EQ(Text(dt), "1996-07-18 00:44:25");
  }
}

}  // namespace
