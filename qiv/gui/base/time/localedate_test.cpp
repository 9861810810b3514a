// Numeric and worded locale dates, the date formatter hook, and the classes of past moments against an
// injected clock.
#include "qiv/gui/base/time/localedate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/systime.h"
#include "platform/testing/zonescope.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/testing/datetimecases.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetext.h"

using namespace QivGuiBase;
using QivTest::DT;

namespace {

// Takes the length from the string object instead of looking for a terminator.
std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Runs the body on a thread of its own, because the locale set in it belongs to the calling thread
// and must not reach the other tests. The join keeps the bodies from overlapping.
template <typename F>
void OnOwnThread(F body) {
  std::thread t(body);
  t.join();
}

std::string Str(LONG day, LONG month, LONG year) {
  // The returned string copies the text before the local buffer goes away.
  char buffer[kDate2StrBufferSize];
  return Date2Str(buffer, day, month, year);
}

std::string Str(LONG day, LONG month) {
  char buffer[kDate2StrBufferSize];
  return Date2Str(buffer, day, month);
}

TEST(LocaleDate, NumericDatesOfTheLocales) {
  OnOwnThread([] {
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
    EXPECT_EQ(Str(17, 5, 2024), "5/17/2024");
    EXPECT_EQ(Str(29, 2, 2023), "error");
    EXPECT_EQ(Str(29, 2, 2024), "2/29/2024");
    // One day before the first valid date, although the calendar has it.
    EXPECT_EQ(Str(1, 1, 1753), "error");
    EXPECT_EQ(Str(29, 2), "2/29");
    EXPECT_EQ(Str(31, 4), "error");
    EXPECT_EQ(Str(0, 4), "error");
    EXPECT_EQ(Str(1, 13), "error");
    // Called directly, since Str always passes a buffer.
    EXPECT_EQ(Date2Str(nullptr, 1, 1, 2024), nullptr);
    EXPECT_EQ(Date2Str(nullptr, 1, 1), nullptr);
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
    EXPECT_EQ(Str(17, 5, 2024), "17.05.2024");
    EXPECT_EQ(Str(5, 3), "05.03");
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("sv-SE")));
    EXPECT_EQ(Str(5, 3, 2024), "2024-03-05");
    // The year-first order without its year puts the month first.
    EXPECT_EQ(Str(5, 3), "03-05");  // month first unless the order is day first
    // The longest date fits the stated room.
    EXPECT_LT(Str(30, 12, 4712).size(), kDate2StrBufferSize);
  });
}

// The user's own short date and separator: the layer reads them once, so these run in a child.
TEST(LocaleDate, TheUsersShortDate) {
  struct Case {
    const char* overrides;
    // The full date and the day-and-month form, joined by "|" as the child test puts them
    // together.
    const char* expected;
  } cases[] = {
      {"sShortDate=yy-MM-dd;sDate=-", "24-03-05|03-05"},
      {"sShortDate=d/M/yy;sDate=/", "5/3/24|5/3"},
      {"sShortDate=dd/MM/yyyy;sDate=1234567", "0512345670312345672024|05123456703"},
      {"sShortDate=dd/MM/yyyy;sDate=12345678", "05032024|0503"},  // too long: no separator
  };
  // Each case gets a new process whose environment carries the settings. The 7-byte separator
  // gives 2 + 7 + 2 + 7 + 4 = 22 characters, the longest date possible; with 8 bytes the separator
  // is dropped.
  for (const Case& c : cases) {
    const respawn::Result result =
        respawn::Run("LocaleDateChild.UsersShortDate", {},
                     {"QIVPLAT_LOCALE=en-US", std::string("QIVPLAT_LOCALE_OVERRIDES=") + c.overrides,
                      std::string("QIV_EXPECT=") + c.expected});
    EXPECT_EQ(result.exitStatus, 0) << c.overrides << "\n" << result.output;
    // The exit status alone is not enough: a child that skipped the test or matched none would
    // also end with 0.
    EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] LocaleDateChild.UsersShortDate"), 1u);
  }
}

TEST(LocaleDateChild, UsersShortDate) {
  // In a normal run neither the overrides nor QIV_EXPECT are set, so the test has meaning only
  // when started by the one above.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  EXPECT_EQ(Str(5, 3, 2024) + "|" + Str(5, 3), getenv("QIV_EXPECT"));
}

std::string Text(LONG day, LONG month, LONG year, bool longForm) {
  char buffer[kDate2TextBufferSize];
  return Date2Text(buffer, day, month, year, longForm);
}

// The handler gets no context argument, so the tests steer it and read its last call through these
// globals.
AnsiStr g_handlerText;
bool g_handlerResult = true;
std::string g_handlerCall;

bool Handler(AnsiStr& text, LONG day, LONG month, LONG year, bool longForm) {
  // Records the order of the arguments and the form asked for, so a swapped day and month would
  // show.
  g_handlerCall = S(FmtArgs("%ld.%ld.%ld %s", day, month, year, longForm ? "long" : "short"));
  text = g_handlerText;
  return g_handlerResult;
}

TEST(LocaleDate, WordedDatesThroughTheSystemAndTheFormatter) {
  OnOwnThread([] {
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("en-US")));
    EXPECT_EQ(Text(17, 5, 2024, false), "5/17/2024");
    EXPECT_EQ(Text(17, 5, 2024, true), "Friday, May 17, 2024");
    EXPECT_EQ(Text(30, 2, 2024, true), "error");
    EXPECT_EQ(Date2Text(nullptr, 17, 5, 2024, true), nullptr);
    char buffer[kDate2TextBufferSize];
    EXPECT_STREQ(Date2Text(buffer, 29, 2), "2/29");
    EXPECT_STREQ(Date2Text(buffer, 30, 2), "error");
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("de-DE")));
    EXPECT_EQ(Text(17, 5, 2024, true), "Freitag, 17. Mai 2024");
    ASSERT_TRUE(Setup::SetCurrentLocale(AnsiStr("ru-RU")));
    // Looks for a part of the text only, which leaves the weekday and the ending open.
    EXPECT_NE(Text(17, 5, 2024, true).find("17 \xD0\xBC\xD0\xB0\xD1\x8F 2024"), std::string::npos);

    // The system texts above hold only without a handler, and the cases below start from that
    // state.
    ASSERT_EQ(GetDateFormatHandler(), nullptr);
    SetDateFormatHandler(&Handler);
    EXPECT_EQ(GetDateFormatHandler(), &Handler);
    g_handlerText = "the seventeenth";
    EXPECT_EQ(Text(17, 5, 2024, true), "the seventeenth");
    EXPECT_EQ(g_handlerCall, "17.5.2024 long");
    EXPECT_EQ(Text(17, 5, 2024, false), "the seventeenth");
    EXPECT_EQ(g_handlerCall, "17.5.2024 short");
    // Emptied first, so that an empty record afterwards proves the handler was not called.
    g_handlerCall.clear();
    EXPECT_EQ(Text(31, 4, 2024, false), "error");  // invalid before the formatter is asked
    EXPECT_EQ(g_handlerCall, "");
    g_handlerText = std::string(64, 'x').c_str();
    // 64 bytes are the most a handler may write; one more, below, gives "error".
    EXPECT_EQ(Text(17, 5, 2024, false), std::string(64, 'x'));
    g_handlerText = std::string(65, 'x').c_str();
    EXPECT_EQ(Text(17, 5, 2024, false), "error");
    g_handlerText = "fine";
    // A handler that reports failure loses its text even though it has set one.
    g_handlerResult = false;
    EXPECT_EQ(Text(17, 5, 2024, false), "error");
    g_handlerResult = true;
    // Taken out again so that no later test meets it; the next line shows that the system's form
    // for the Russian locale is back.
    SetDateFormatHandler(nullptr);
    EXPECT_EQ(Text(17, 5, 2024, false), "17.05.2024");
  });
}

TEST(LocaleDate, TimeFormatterIsReadBack) {
  EXPECT_EQ(GetTimeFormatHandler(), nullptr);
  // The lambda captures nothing, so it can turn into a plain function pointer.
  auto handler = [](AnsiStr& text, LONG, LONG, LONG, bool) {
    text = "noon";
    return true;
  };
  SetTimeFormatHandler(handler);
  EXPECT_NE(GetTimeFormatHandler(), nullptr);
  char buffer[65];
  EXPECT_STREQ(Time2Text(buffer, 12, 0), "noon");
  SetTimeFormatHandler(nullptr);
  EXPECT_EQ(GetTimeFormatHandler(), nullptr);
}

// Fixes the current time for CategorizePast. The manual clock comes first, Now then sets the wall
// clock for each group of cases, and TearDown removes the two in reverse order.
class PastTest : public ::testing::Test {
 protected:
  void SetUp() override { QivPlat::ManualClock::Install(); }
  void TearDown() override {
    QivPlat::TestWallClock::Uninstall();
    QivPlat::ManualClock::Uninstall();
  }
  // Local time is universal time here.
  void Now(const datetime& now) { QivPlat::TestWallClock::Install(FileTime2UHyper(DateTime2FileTime(now))); }
  std::string Past(const datetime& moment) {
    // Starts at a value no case expects, so a count of 0 shows that the function wrote it.
    unsigned count = 99;
    const CategorizedPast kind = CategorizePast(moment, count);
    // The class number and the count, such as "5/2" for PastHours with 2 hours.
    return std::to_string(static_cast<int>(kind)) + "/" + std::to_string(count);
  }

  // With UTC as the zone, the time given to Now is the local time that CategorizePast reads.
  QivTest::ZoneScope zone_{"UTC"};
};

TEST_F(PastTest, Classes) {
  // One o'clock at night puts the evening before within a few hours, which tries the hour classes
  // across midnight.
  Now(DT(2024, 5, 17, 1, 0, 0));
  struct Case {
    datetime moment;
    const char* past;
  } early[] = {
      {DT(2024, 5, 17, 1, 0, 0), "1/0"},
      {DT(2024, 5, 17, 1, 0, 1), "0/0"},
      {DT(2025, 1, 1, 0, 0, 0), "0/0"},
      {DT(2024, 5, 17, 0, 59, 50), "1/10"},
      {DT(2024, 5, 17, 0, 59, 49), "2/11"},
      {DT(2024, 5, 17, 0, 59, 0), "2/60"},
      {DT(2024, 5, 17, 0, 58, 59), "3/2"},  // minutes count before seconds
      {DT(2024, 5, 17, 0, 58, 0), "3/2"},
      {DT(2024, 5, 17, 0, 5, 0), "3/55"},
      {DT(2024, 5, 17, 0, 4, 0), "4/56"},
      {DT(2024, 5, 16, 23, 30, 0), "4/90"},
      {DT(2024, 5, 16, 23, 29, 0), "5/2"},
      {DT(2024, 5, 16, 23, 0, 0), "5/2"},  // yesterday 23:00 at 01:00
      {DT(2024, 5, 16, 12, 0, 0), "6/13"},
      {DT(2024, 5, 16, 13, 0, 0), "5/12"},
      {DT(2024, 5, 15, 1, 0, 0), "7/2"},
      {DT(2024, 5, 3, 0, 0, 0), "7/14"},
      {DT(2024, 5, 1, 0, 0, 0), "7/16"},  // 15 days or more within the month
      {DT(2024, 4, 20, 0, 0, 0), "8/27"},
      {DT(2024, 3, 31, 0, 0, 0), "9/2"},
      {DT(2023, 5, 17, 0, 0, 0), "9/12"},
      {DT(2022, 12, 31, 0, 0, 0), "10/2"},
      {DT(1990, 1, 1, 0, 0, 0), "10/34"},
  };
  // The cases sit on both sides of the limits. 90 minutes is still "about an hour", while 91
  // rounds to 2 hours; 12 hours back on the previous day counts as hours, 13 as the previous day.
  for (const Case& c : early) EXPECT_EQ(Past(c.moment), c.past) << QivTest::Text(c.moment);

  Now(DT(2024, 5, 17, 9, 0, 0));
  // 24 + 9 - 10 = 23 hours, more than 12 and on the previous day.
  EXPECT_EQ(Past(DT(2024, 5, 16, 10, 0, 0)), "6/23");  // yesterday 10:00 at 09:00
  Now(DT(2024, 5, 10, 12, 0, 0));
  EXPECT_EQ(Past(DT(2024, 4, 20, 12, 0, 0)), "8/20");  // 20 days back, in the previous month
  Now(DT(2024, 5, 25, 12, 0, 0));
  EXPECT_EQ(Past(DT(2024, 5, 5, 12, 0, 0)), "7/20");  // 20 days back, in the same month
  Now(DT(2024, 1, 20, 0, 0, 0));
  // 12 + 1 - 12 = 1 month, so the turn of the year does not count as a year, and the 50 days fall
  // in the previous month.
  EXPECT_EQ(Past(DT(2023, 12, 1, 0, 0, 0)), "8/50");  // across the turn of the year
  // One day earlier makes it 2 months, which is decided before the days are counted.
  EXPECT_EQ(Past(DT(2023, 11, 30, 0, 0, 0)), "9/2");
}

}  // namespace
