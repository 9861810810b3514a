// The British calendar of the date functions: agreement with cal across 1700 and 1752, validity,
// ISO weeks, the arithmetic with its clamps, large counts and the time forms, differences and
// comparisons.
#include "qiv/gui/base/time/datetime.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using namespace QivGuiBase;

// The structures are global, so their operators are too.
bool operator==(const date& a, const date& b) { return a.year == b.year && a.month == b.month && a.day == b.day; }
// Equality of datetimes rests on CompareDateTime, so a fault there would also blur the carry
// tests. The operators for date and time compare the fields themselves and stay independent of the
// functions under test.
bool operator==(const datetime& a, const datetime& b) { return QivGuiBase::CompareDateTime(a, b) == 0; }
bool operator==(const struct time& a, const struct time& b) {
  return a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}
// The output operators give readable values in failure messages. They sit in the global namespace
// beside the structures, where argument-dependent lookup finds them from inside gtest.
std::ostream& operator<<(std::ostream& os, const date& d) { return os << d.year << '-' << d.month << '-' << d.day; }
std::ostream& operator<<(std::ostream& os, const datetime& d) {
  return os << d.year << '-' << d.month << '-' << d.day << ' ' << d.hour << ':' << d.minute << ':' << d.second;
}
std::ostream& operator<<(std::ostream& os, const struct time& t) {
  return os << t.hour << ':' << t.minute << ':' << t.second;
}



namespace {

// The rows of the included table fill these fields by position, so their order must match the
// data. weekday counts from 0 for Sunday and ordinal from 1 for January 1, as GetDayInWeek and
// GetDayInYear do.
struct CalDay {
  int year, month, day, weekday, ordinal;
};

// Rows must stand in calendar order, because CalRuns compares each one only with the row before
// it.
const CalDay kCal[] = {
#include "qiv/gui/base/testing/data/calendar_cases.inc"
};

// Takes year, month, day, the reverse of the day, month, year order of IsValidDate.
date D(int y, int m, int d) { return date{y, m, d}; }
datetime DT(int y, int mo, int d, int h, int mi, int s) { return datetime{y, mo, d, h, mi, s}; }
struct time T(int h, int m, int s) {
  // The type needs the word "struct" because the C library's time() may hide the plain name.
  struct time t{h, m, s};
  return t;
}

// The date comes in by value, so AddDays changes only this copy and the caller's date can serve
// again as the expected value.
date Added(date d, LONG n) { return AddDays(d, n); }
date Subtracted(date d, LONG n) { return SubDays(d, n); }

// Runs of days that cal lists one after the other.
std::vector<std::vector<date>> CalRuns() {
  std::vector<std::vector<date>> runs;
  for (size_t i = 0; i < sizeof(kCal) / sizeof(kCal[0]); ++i) {
    const date d = D(kCal[i].year, kCal[i].month, kCal[i].day);
    bool follows = false;
    if (i > 0) {
      const CalDay& p = kCal[i - 1];
      // The month after p: December is followed by January of the next year, any other month by
      // the next number in the same year.
      const bool nextMonth = (p.month == 12 && kCal[i].month == 1 && kCal[i].year == p.year + 1) ||
                             (kCal[i].year == p.year && kCal[i].month == p.month + 1);
      // Inside one month no gap in the days is looked for, so 1752-09-02 and 1752-09-14 stay in
      // one run. A new month continues the run only from its 1st.
      follows = (kCal[i].year == p.year && kCal[i].month == p.month) || (nextMonth && kCal[i].day == 1);
    }
    // The first row never follows anything, so a run exists before runs.back() is used.
    if (!follows) runs.emplace_back();
    runs.back().push_back(d);
  }
  return runs;
}

TEST(Calendar, WeekdaysAndDaysOfYearAgreeWithCal) {
  for (const CalDay& c : kCal) {
    const date d = D(c.year, c.month, c.day);
    EXPECT_EQ(GetDayInWeek(d), c.weekday) << d;
    EXPECT_EQ(GetDayInYear(d), c.ordinal) << d;
  }
}

TEST(Calendar, AdditionSubtractionAndCountsAgreeWithCal) {
  const auto runs = CalRuns();
  // Without this check an empty or shortened table would let the loops below pass with nothing
  // compared.
  ASSERT_GE(runs.size(), 5u);
  for (const auto& run : runs) {
    for (size_t i = 0; i + 1 < run.size(); ++i) {
      // Each pair of neighbours is stepped over forwards, backwards and with a negative count, so
      // month ends, year ends and the gap of 1752 are tried wherever the table has them.
      EXPECT_EQ(Added(run[i], 1), run[i + 1]) << run[i];
      EXPECT_EQ(Subtracted(run[i + 1], 1), run[i]) << run[i + 1];
      EXPECT_EQ(Added(run[i + 1], -1), run[i]) << run[i + 1];
      EXPECT_EQ(CountDays(run[i], run[i + 1]), 1) << run[i];
    }
    // Whole tables from the start of each run, in both directions.
    for (size_t k = 0; k < run.size(); ++k) {
      // A run lists consecutive calendar days, so the index of a row is its distance in days from
      // the start. September 14, 1752 stands one place after the 2nd.
      const LONG n = static_cast<LONG>(k);
      EXPECT_EQ(Added(run[0], n), run[k]) << run[0] << " + " << n;
      EXPECT_EQ(Subtracted(run[k], n), run[0]) << run[k] << " - " << n;
      EXPECT_EQ(CountDays(run[0], run[k]), n) << run[0] << " to " << run[k];
      EXPECT_EQ(CountDays(run[k], run[0]), -n);
    }
  }
}

TEST(Calendar, ReformAndLeapYears) {
  EXPECT_EQ(Added(D(1752, 9, 2), 1), D(1752, 9, 14));
  EXPECT_EQ(Subtracted(D(1752, 9, 14), 1), D(1752, 9, 2));
  EXPECT_EQ(CountDays(D(1752, 9, 2), D(1752, 9, 14)), 1);
  EXPECT_EQ(Subtracted(D(1700, 3, 1), 1), D(1700, 2, 29));
  EXPECT_EQ(Subtracted(D(2024, 3, 1), 1), D(2024, 2, 29));
  EXPECT_EQ(Subtracted(D(2023, 3, 1), 1), D(2023, 2, 28));
  // 365 days back is 2023-01-05; of the 35 left, 5 reach 2022-12-31 and 30 more reach December 1.
  EXPECT_EQ(Subtracted(D(2024, 1, 5), 400), D(2022, 12, 1));
  // Two years of 365 days lead to 2022-01-05. The 70 days left are 5 to the end of December, 31 to
  // the end of November, 30 to the end of October and 4 more to the 27th.
  EXPECT_EQ(Subtracted(D(2024, 1, 5), 800), D(2021, 10, 27));
  EXPECT_EQ(Subtracted(D(2024, 1, 5), -3), Added(D(2024, 1, 5), 3));
  EXPECT_EQ(Subtracted(D(2024, 1, 5), 0), D(2024, 1, 5));
  // Across whole years, the short one among them.
  EXPECT_EQ(Added(D(1751, 6, 1), 355 + 365 + 365), D(1754, 6, 1));
  EXPECT_EQ(Subtracted(D(1754, 6, 1), 355 + 365 + 365), D(1751, 6, 1));
  // From June to June the three spans are 366 days (with February 29, 1752), 354 (without the 11
  // dropped days) and 365. Their sum, 1085, equals that of the three calendar year lengths written
  // here.
  EXPECT_EQ(CountDays(D(1751, 6, 1), D(1754, 6, 1)), 355 + 365 + 365);
  EXPECT_EQ(IsLeapYear(1700), 1);
  EXPECT_EQ(IsLeapYear(1800), 0);
  EXPECT_EQ(IsLeapYear(2000), 1);
  // Divisibility by four must hold for negative years too, where the remainder in C++ takes the
  // sign of the dividend.
  EXPECT_EQ(IsLeapYear(-4), 1);
  // 1752 is a leap year, so 366 less the 11 dropped days.
  EXPECT_EQ(GetDaysOfYear(1752), 355);
  EXPECT_EQ(GetDaysOfYear(1700), 366);
  EXPECT_EQ(GetDaysOfMonth(1752, 9), 19);
  EXPECT_EQ(GetDaysOfMonth(2024, 2), 29);
  EXPECT_EQ(GetDaysOfMonth(2024, 13), 0);
  EXPECT_EQ(GetDayInWeek(D(2024, 1, 1)), 1);
  EXPECT_EQ(GetDayInWeek(D(1753, 1, 2)), 2);
  // The days that never were count as the 2nd.
  EXPECT_EQ(GetDayInYear(D(1752, 9, 5)), GetDayInYear(D(1752, 9, 2)));
}

TEST(Calendar, Validity) {
  struct Case {
    // Day comes first here, as in IsValidDate; the loop turns the order round for D and for the
    // packed form.
    LONG day, month, year;
    bool valid;
  } cases[] = {{1, 1, 1753, false}, {31, 12, 4712, false}, {2, 1, 1753, true},   {30, 12, 4712, true},
               {29, 2, 1900, false}, {29, 2, 2000, true},  {31, 4, 2024, false}, {0, 1, 2024, false},
               {1, 0, 2024, false},  {1, 13, 2024, false}, {31, 12, 1752, false}, {1, 1, 4713, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDate(c.day, c.month, c.year), c.valid) << c.year << '-' << c.month << '-' << c.day;
    EXPECT_EQ(IsValidDate(D(c.year, c.month, c.day)), c.valid);
    // The casts lose nothing: years up to 4713 fit 16 signed bits, and days and months fit 8.
    const packeddate p{static_cast<int16_t>(c.year), static_cast<int8_t>(c.month), static_cast<int8_t>(c.day)};
    EXPECT_EQ(IsValidPackedDate(p), c.valid);
  }
  EXPECT_TRUE(IsValidDate(29, 2));
  EXPECT_FALSE(IsValidDate(30, 2));
  EXPECT_TRUE(IsValidTime(23, 59, 59));
  EXPECT_FALSE(IsValidTime(24, 0, 0));
  EXPECT_FALSE(IsValidTime(-1, 0, 0));
  EXPECT_FALSE(IsValidTime(0, 0, -1));
  EXPECT_FALSE(IsValidTime(0, 60));
  EXPECT_TRUE(IsValidTime(T(0, 0, 0)));
  // Packed times hold unsigned bytes, so only the upper limits can be broken and no negative case
  // is tried.
  EXPECT_FALSE(IsValidPackedTime(packedtime{24, 0, 0}));
  EXPECT_TRUE(IsValidDateTime(DT(2024, 2, 29, 23, 59, 59)));
  EXPECT_FALSE(IsValidDateTime(DT(2024, 2, 29, 23, 60, 0)));
  EXPECT_TRUE(IsValidPackedDateTime(packeddatetime{2024, 2, 29, 23, 59, 59}));
  EXPECT_FALSE(IsValidPackedDateTime(packeddatetime{2023, 2, 29, 0, 0, 0}));
}

TEST(Calendar, IsoWeeks) {
  struct Case {
    date d;
    // An ISO week belongs to the year that holds its Thursday. Monday 2024-12-30 leads to Thursday
    // 2025-01-02, hence week 1 of 2025; Friday 2021-01-01 comes after its Thursday, so 2021-01-03
    // is still in week 53 of 2020.
    int week, year;
  } cases[] = {{D(2021, 1, 3), 53, 2020}, {D(2021, 1, 4), 1, 2021},  {D(2024, 12, 30), 1, 2025},
               {D(2024, 12, 29), 52, 2024}, {D(2026, 12, 31), 53, 2026}, {D(2020, 12, 31), 53, 2020},
               {D(2024, 1, 1), 1, 2024},  {D(2023, 1, 1), 52, 2022}, {D(2027, 1, 1), 53, 2026}};
  for (const Case& c : cases) {
    int year = 0;
    EXPECT_EQ(GetWeekInYear(c.d, &year), c.week) << c.d;
    EXPECT_EQ(year, c.year) << c.d;
    // The year pointer is optional, and leaving it out must not change the week.
    EXPECT_EQ(GetWeekInYear(c.d, nullptr), c.week);
  }
  EXPECT_EQ(GetDateOfWeek(2020, 53), D(2020, 12, 28));
  EXPECT_EQ(GetDateOfWeek(2021, 53), D(0, 0, 0));
  EXPECT_EQ(GetDateOfWeek(2025, 1), D(2024, 12, 30));
  EXPECT_EQ(GetDateOfWeek(2024, 0), D(0, 0, 0));
  EXPECT_EQ(GetDateOfWeek(1752, 10), D(0, 0, 0));
  // Every Monday of a stretch of years lies in the week it names.
  for (LONG y = 2019; y <= 2028; ++y) {
    for (int w = 1; w <= 53; ++w) {
      const date monday = GetDateOfWeek(y, w);
      // Years with 52 weeks answer week 53 with the zero date. Year 0 cannot be a real result for
      // these years.
      if (monday.year == 0) continue;
      int year = 0;
      EXPECT_EQ(GetDayInWeek(monday), 1) << monday;
      EXPECT_EQ(GetWeekInYear(monday, &year), w) << monday;
      // The week's year is compared, not monday.year: the first Monday of 2025 lies in 2024.
      EXPECT_EQ(year, y);
    }
  }
}

TEST(Calendar, MonthsAndYearsClampTheDay) {
  // The functions change d in place, so it is set afresh before each case that starts from another
  // date.
  date d = D(2023, 1, 31);
  EXPECT_EQ(AddMonths(d, 1), D(2023, 2, 28));
  d = D(2024, 1, 31);
  // Thirteen months lead to February 2025; the clamp must use the length of that month, 28 days,
  // not the 29 of February 2024.
  EXPECT_EQ(AddMonths(d, 13), D(2025, 2, 28));
  d = D(2024, 3, 31);
  EXPECT_EQ(SubMonths(d, 1), D(2024, 2, 29));
  d = D(2024, 3, 15);
  EXPECT_EQ(SubMonths(d, 3), D(2023, 12, 15));
  d = D(2024, 3, 15);
  EXPECT_EQ(SubMonths(d, 14), D(2023, 1, 15));
  d = D(2024, 3, 15);
  EXPECT_EQ(AddMonths(d, -14), D(2023, 1, 15));
  d = D(2024, 3, 15);
  EXPECT_EQ(SubMonths(d, -10), D(2025, 1, 15));
  d = D(2024, 2, 29);
  EXPECT_EQ(AddYears(d, 1), D(2025, 2, 28));
  d = D(2024, 2, 29);
  EXPECT_EQ(SubYears(d, 1), D(2023, 2, 28));
  d = D(2024, 2, 29);
  EXPECT_EQ(AddYears(d, -4), D(2020, 2, 29));
  d = D(4000, 6, 15);
  // The year 5000 lies past the last valid year, where the clamp ends with day 0.
  EXPECT_EQ(AddYears(d, 1000), D(5000, 6, 0));
  d = D(2024, 5, 5);
  EXPECT_EQ(AddMonths(d, 0), D(2024, 5, 5));
  EXPECT_EQ(CountMonths(D(2024, 1, 31), D(2024, 2, 1)), 1);
  EXPECT_EQ(CountYears(D(2024, 12, 31), D(2025, 1, 1)), 1);
  // (2024 - 2025) * 12 + 1 - 3 = -14; the days play no part.
  EXPECT_EQ(CountMonths(D(2025, 3, 1), D(2024, 1, 31)), -14);
}

TEST(Calendar, DateTimesCarryIntoTheDate) {
  datetime dt = DT(2024, 12, 31, 23, 59, 59);
  EXPECT_EQ(AddSeconds(dt, 1), DT(2025, 1, 1, 0, 0, 0));
  dt = DT(2024, 1, 1, 5, 30, 10);
  // 5 - 30 = -25 hours, which is two days back and 23 hours forward.
  EXPECT_EQ(SubHours(dt, 30), DT(2023, 12, 30, 23, 30, 10));
  dt = DT(2024, 1, 1, 5, 30, 10);
  EXPECT_EQ(SubHours(dt, 5), DT(2024, 1, 1, 0, 30, 10));
  dt = DT(2024, 1, 1, 5, 30, 10);
  // 5 - 29 = -24 hours is exactly one day back at hour 0; the edge must give neither hour 24 nor a
  // second day.
  EXPECT_EQ(SubHours(dt, 29), DT(2023, 12, 31, 0, 30, 10));
  dt = DT(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(SubMinutes(dt, 1), DT(2023, 12, 31, 23, 59, 0));
  dt = DT(2024, 1, 1, 0, 0, 0);
  EXPECT_EQ(SubMinutes(dt, 1440), DT(2023, 12, 31, 0, 0, 0));
  dt = DT(2024, 2, 28, 22, 0, 0);
  EXPECT_EQ(AddHours(dt, 26), DT(2024, 3, 1, 0, 0, 0));
  dt = DT(2024, 2, 28, 22, 0, 0);
  EXPECT_EQ(AddMinutes(dt, -60 * 22 - 1), DT(2024, 2, 27, 23, 59, 0));
  dt = DT(1752, 9, 2, 23, 0, 0);
  EXPECT_EQ(AddHours(dt, 1), DT(1752, 9, 14, 0, 0, 0));
  // Continues from the previous result, so it steps back over the dropped days.
  EXPECT_EQ(SubSeconds(dt, 1), DT(1752, 9, 2, 23, 59, 59));
  // Round trips over many steps agree with the day count.
  const datetime start = DT(2023, 6, 15, 12, 34, 56);
  for (LONG n : {1, 59, 61, 3599, 3601, 86399, 86400, 86401, 1000000, 40000000}) {
    datetime a = start;
    AddSeconds(a, n);
    // Counted before the next line takes a back to the start.
    EXPECT_EQ(CountSeconds(start, a), n);
    EXPECT_EQ(SubSeconds(a, n), start) << n;
    a = start;
    AddMinutes(a, n);
    EXPECT_EQ(CountMinutes(start, a), n);
    EXPECT_EQ(AddMinutes(a, -n), start) << n;
    a = start;
    // The remainder keeps the hour counts below 200000; for 1000000 and 40000000 it is 0, which
    // tries the empty step.
    AddHours(a, n % 200000);
    EXPECT_EQ(CountHours(start, a), n % 200000);
    EXPECT_EQ(SubHours(a, n % 200000), start) << n;
  }
}

TEST(Calendar, TimesWrapAroundMidnight) {
  struct time t = T(23, 59, 59);
  EXPECT_EQ(AddSeconds(t, 1), T(0, 0, 0));
  t = T(0, 0, 0);
  EXPECT_EQ(SubSeconds(t, 1), T(23, 59, 59));
  t = T(5, 0, 0);
  EXPECT_EQ(SubHours(t, 7), T(22, 0, 0));
  t = T(5, 10, 0);
  EXPECT_EQ(AddHours(t, 48 + 3), T(8, 10, 0));
  t = T(5, 10, 0);
  // The three whole days drop out, and 11 minutes before 5:10 is 4:59.
  EXPECT_EQ(AddMinutes(t, -(24 * 60 * 3 + 11)), T(4, 59, 0));
  t = T(5, 10, 20);
  EXPECT_EQ(AddSeconds(t, 0), T(5, 10, 20));
  // Only the hour fields count: 61 minutes pass, yet the difference is 2.
  EXPECT_EQ(CountHours(T(1, 59, 0), T(3, 0, 0)), 2);
  EXPECT_EQ(CountMinutes(T(1, 59, 0), T(3, 0, 0)), 61);
  EXPECT_EQ(CountSeconds(T(3, 0, 0), T(1, 59, 59)), -3601);
}

TEST(Calendar, LargeCountsDoNotOverflow) {
  // Counts at the ends of the 32-bit range are split into steps and come back where they started.
  for (LONG n : {INT_MAX, INT_MIN, 0x40000000, -0x40000000, 0x3FFFFFFF}) {
    struct time t = T(10, 20, 30);
    AddSeconds(t, n);
    EXPECT_TRUE(IsValidTime(t)) << n;
    struct time h = T(10, 20, 30);
    AddHours(h, n);
    // The expected hour is worked out in 64 bits, and the added 24 makes a negative remainder
    // positive. For -0x40000000 the remainder is -6, so the hour is 18.
    EXPECT_EQ(h.hour, static_cast<LONG>(((10 + static_cast<int64_t>(n)) % 24 + 24) % 24)) << n;
    datetime dt = DT(2000, 1, 1, 0, 0, 0);
    AddMinutes(dt, n);
    EXPECT_TRUE(IsValidTime(dt.hour, dt.minute, dt.second)) << n;
  }
  // About 2.9 million years each way and back.
  date d = D(2000, 3, 1);
  // One more than the largest single step, so the count needs a second one.
  AddDays(d, 0x40000000);
  SubDays(d, 0x40000000);
  EXPECT_EQ(d, D(2000, 3, 1));
  d = D(2000, 3, 1);
  // INT_MIN has no positive counterpart in 32 bits, so turning the sign round is not enough to
  // move backwards.
  AddDays(d, INT_MIN);
  EXPECT_LT(d.year, -5000000);
  EXPECT_TRUE(d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31);
  d = D(2000, 3, 1);
  AddMonths(d, INT_MAX);
  // INT_MAX months are about 178.9 million years.
  EXPECT_GT(d.year, 170000000);
  date y = D(2000, 3, 1);
  AddYears(y, INT_MAX);  // wraps without fault; the day clamps to 0 outside the valid years
  EXPECT_EQ(y.day, 0);
}

TEST(Calendar, InvalidInputIsCarriedWithoutHanging) {
  // A month of no days and a negative day are carried as they stand, and every walk ends.
  date d = D(2024, 0, 5);
  // Five days use up the 5th of month 0, which has no days of its own; the other five count back
  // from December 31 to the 26th.
  SubDays(d, 10);
  EXPECT_EQ(d, D(2023, 12, 26));
  d = D(2024, 13, 5);
  // Day 35 of a month without days runs on into January 2025, and 35 - 31 leaves February 4.
  AddDays(d, 30);
  EXPECT_EQ(d, D(2025, 2, 4));
  d = D(2024, 5, -3);
  // The clamp only lowers a day beyond the month's end, so -3 stays.
  AddMonths(d, 1);
  EXPECT_EQ(d, D(2024, 6, -3));
}

TEST(Calendar, Comparisons) {
  EXPECT_EQ(CompareDate(D(2024, 1, 2), D(2024, 1, 3)), -1);
  EXPECT_EQ(CompareDate(D(2025, 1, 1), D(2024, 12, 31)), 1);
  EXPECT_EQ(CompareDate(D(2024, 1, 2), D(2024, 1, 2)), 0);
  EXPECT_EQ(CompareTime(T(1, 2, 3), T(1, 2, 4)), -1);
  EXPECT_EQ(CompareTime(T(2, 0, 0), T(1, 59, 59)), 1);
  EXPECT_EQ(CompareDateTime(DT(2024, 1, 1, 0, 0, 1), DT(2024, 1, 1, 0, 0, 0)), 1);
  EXPECT_EQ(CompareDateTime(DT(2024, 1, 1, 0, 0, 0), DT(2024, 1, 1, 0, 0, 0)), 0);
  // The packed year is signed: read as unsigned, -1 would come out as the later year.
  EXPECT_EQ(ComparePackedDate(packeddate{-1, 1, 1}, packeddate{1, 1, 1}), -1);
  EXPECT_EQ(ComparePackedDate(packeddate{2024, 3, 1}, packeddate{2024, 2, 29}), 1);
  EXPECT_EQ(ComparePackedTime(packedtime{1, 2, 3}, packedtime{1, 2, 3}), 0);
  EXPECT_EQ(ComparePackedTime(packedtime{1, 3, 0}, packedtime{1, 2, 59}), 1);
  EXPECT_EQ(ComparePackedDateTime(packeddatetime{2024, 1, 1, 0, 0, 0}, packeddatetime{2024, 1, 1, 0, 0, 1}), -1);
  // The later day decides although its hour is the smaller one.
  EXPECT_EQ(ComparePackedDateTime(packeddatetime{2024, 1, 2, 0, 0, 0}, packeddatetime{2024, 1, 1, 23, 0, 0}), 1);
}

}  // namespace
