// The British calendar of the library's dates and the arithmetic on them.
#include "qiv/gui/base/time/datetime.h"

#include <cstdint>

namespace QivGuiBase {
namespace {

// The largest count handed to a step function at once, 1073741823. Split cuts larger counts, so a
// step can rely on a positive LONG of at most this size.
constexpr LONG kStep = 0x3FFFFFFF;

// The first index is the result of IsLeapYear, the second is month - 1. September 1752 is not in
// the table; GetDaysOfMonth handles it first.
constexpr LONG kDaysOfMonth[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                      {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
// Days of the year before the month begins. March gives 59, or 60 in a leap year.
constexpr LONG kDaysBefore[2][12] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
                                     {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};
constexpr LONG kDaysOfYear[2] = {365, 366};

// Fields are written back from wider arithmetic; the conversion wraps for counts no caller uses.
LONG Narrow(int64_t value) { return static_cast<LONG>(value); }

// In September 1752 the 2nd was followed by the 14th, so the month has 19 days.
bool InReform(LONG year, LONG month) { return year == 1752 && month == 9; }

// Leap years from year 1 up to and including year a.
int64_t LeapYearsThrough(int64_t a) {
  // Up to 1700 every fourth year counts. After that the full centuries drop out and those
  // divisible by 400 come back: for 2000 it is 500 - 3 + 1 = 498.
  if (a <= 1700) return a / 4;
  return a / 4 - (a - 1700) / 100 + (a - 1600) / 400;
}

// Numbers the days without gaps across the reform, so that differences are real day counts and the
// remainder by 7 gives the weekday.
int64_t DayNumber(const date& d) {
  int64_t number = 365 * static_cast<int64_t>(d.year) + LeapYearsThrough(static_cast<int64_t>(d.year) - 1) +
                   GetDayInYear(d);
  // GetDayInYear has 11 days fewer at the end of 1752, while the formula gives each year its full
  // length. The 11 make December 31, 1752 and January 1, 1753 neighbours.
  if (d.year < 1753) number += 11;
  return number;
}

// From Monday 0 to Thursday 3: days of week 1 before January 1; Friday -3 to Sunday -1: days of the
// new year that still belong to the old year's last week.
int WeekOffset(LONG year) {
  const date first{year, 1, 1};
  // Sunday is 0 in GetDayInWeek, so it needs its own case to land at -1 after Friday -3 and
  // Saturday -2.
  const int w = GetDayInWeek(first);
  if (w == 0) return -1;
  return w <= 4 ? w - 1 : w - 8;
}

// While the date is not valid and the day positive, the day goes down by one.
void ClampDay(date& d) {
  while (!IsValidDate(d) && d.day > 0) --d.day;
}

// The steps for counts beyond kStep: first whole steps in the count's direction.
template <typename T, typename Add, typename Sub>
T& Split(T& value, int64_t count, Add add, Sub sub) {
  // A positive count goes back and a negative one forward, so the Add functions pass theirs
  // negated. 2000000000 becomes one step of 1073741823 and a rest of 926258177. A count of 0
  // changes nothing.
  while (count > kStep) {
    sub(value, kStep);
    count -= kStep;
  }
  while (count < -kStep) {
    add(value, kStep);
    count += kStep;
  }
  if (count > 0) sub(value, static_cast<LONG>(count));
  if (count < 0) add(value, static_cast<LONG>(-count));
  return value;
}

void AddDaysStep(date& d, LONG n) {
  // For the walk the days of the reform month run from 1 to 19, so the 14th becomes 3. The last
  // line of the function turns this back: September 2 plus one day is 3 and is written as 14.
  if (InReform(d.year, d.month) && d.day > 13) d.day -= 11;
  int64_t day = static_cast<int64_t>(d.day) + n;
  while (day > GetDaysOfMonth(d.year, d.month)) {
    day -= GetDaysOfMonth(d.year, d.month);
    if (++d.month > 12) {
      d.month = 1;
      ++d.year;
      // At January whole years are taken off at once, which keeps large counts from walking month
      // by month.
      while (day > GetDaysOfYear(d.year)) {
        day -= GetDaysOfYear(d.year);
        ++d.year;
      }
    }
  }
  d.day = Narrow(day);
  if (InReform(d.year, d.month) && d.day > 2) d.day += 11;
}

void SubDaysStep(date& d, LONG n) {
  if (InReform(d.year, d.month) && d.day > 13) d.day -= 11;
  int64_t day = static_cast<int64_t>(d.day) - n;
  // Day 0 is the last day of the month before: March 1, 2024 less one day gives 0, and February's
  // 29 days make it 29.
  while (day < 1) {
    // A month below 1 steps back to December as January does, so that the walk ends.
    if (d.month <= 1) {
      d.month = 12;
      --d.year;
      day += 31;
      // The day now counts from December, and from one December to the one before lies the length
      // of the later year. So the length is added before the year goes down.
      while (day <= -GetDaysOfYear(d.year)) {
        day += GetDaysOfYear(d.year);
        --d.year;
      }
    } else {
      // The month goes down first, because the days to add are those of the month being entered.
      --d.month;
      day += GetDaysOfMonth(d.year, d.month);
    }
  }
  d.day = Narrow(day);
  if (InReform(d.year, d.month) && d.day > 2) d.day += 11;
}

void AddMonthsStep(date& d, LONG n) {
  // Months count from 0 here so that division gives the years. November 2023 plus 3 is 10 + 3 =
  // 13, which is one year and February. ClampDay then turns a 30th into the 29th.
  const int64_t t = static_cast<int64_t>(d.month) - 1 + n;
  d.year = Narrow(d.year + t / 12);
  d.month = Narrow(t % 12 + 1);
  ClampDay(d);
}

void SubMonthsStep(date& d, LONG n) {
  int64_t count = n;
  int64_t m = d.month;
  // Going back m months reaches December of the year before. For February 2024 less 3, one month
  // is left over after that, which gives November 2023.
  if (count >= m) {
    d.year = Narrow(d.year - (1 + (count - m) / 12));
    count = (count - m) % 12;
    m = 12;
  }
  d.month = Narrow(m - count);
  ClampDay(d);
}

// The time of day in a unit (hours, minutes, seconds) written back into the fields.
void SetTimeOfDay(LONG& hour, LONG& minute, LONG& second, int64_t t, int unit) {
  // The unit is the number of hours, minutes or seconds in a day and also selects the fields.
  // Fields finer than the unit stay as they are, so adding hours keeps the minutes.
  if (unit == 24) {
    hour = Narrow(t % 24);
  } else if (unit == 1440) {
    hour = Narrow(t / 60 - (t / 1440) * 24);
    minute = Narrow(t % 60);
  } else {
    // Whole days are dropped: 90061 seconds are 25 hours less 24, then 1 minute and 1 second.
    hour = Narrow(t / 3600 - (t / 86400) * 24);
    minute = Narrow(t / 60 - (t / 3600) * 60);
    second = Narrow(t % 60);
  }
}

// Gives the units since midnight. With hours or minutes as the unit the finer fields are left out,
// to match SetTimeOfDay, which does not write them.
int64_t TimeOfDay(LONG hour, LONG minute, LONG second, int unit) {
  if (unit == 24) return hour;
  if (unit == 1440) return static_cast<int64_t>(hour) * 60 + minute;
  return static_cast<int64_t>(hour) * 3600 + static_cast<int64_t>(minute) * 60 + second;
}

// Forward by n (0 < n <= kStep) units; days, when given, receive the whole days.
void AddTimeStep(LONG& hour, LONG& minute, LONG& second, date* days, LONG n, int unit) {
  const int64_t t = TimeOfDay(hour, minute, second, unit) + n;
  // 23:30 plus 45 minutes is 1410 + 45 = 1455, so one day is carried and 00:15 stays. Without a
  // date the days are dropped and the time wraps.
  if (t >= unit && days != nullptr) AddDays(*days, Narrow(t / unit));
  SetTimeOfDay(hour, minute, second, t, unit);
}

void SubTimeStep(LONG& hour, LONG& minute, LONG& second, date* days, LONG n, int unit) {
  // How far the result lies before midnight; 0 or less means it stays within the day.
  int64_t count = static_cast<int64_t>(n) - TimeOfDay(hour, minute, second, unit);
  if (count > 0) {
    // Days are rounded up, since any part of a day before midnight needs a whole day back. 00:30
    // less 45 minutes leaves 15, so one day goes back and 15 - 1440 stands for 23:45.
    if (days != nullptr) SubDays(*days, Narrow((count + unit - 1) / unit));
    count = count % unit - unit;
  }
  // For an exact number of days the value is a full unit, which SetTimeOfDay folds to midnight.
  SetTimeOfDay(hour, minute, second, -count, unit);
}

void PutDate(datetime& dt, const date& d) {
  dt.year = d.year;
  dt.month = d.month;
  dt.day = d.day;
}

// The unit is a template argument so that each instance has the plain two-argument form that Split
// calls. The date is worked on as a copy and written back after the carry.
template <int Unit>
void AddDateTime(datetime& dt, LONG n) {
  date d = DateOf(dt);
  AddTimeStep(dt.hour, dt.minute, dt.second, &d, n, Unit);
  PutDate(dt, d);
}
template <int Unit>
void SubDateTime(datetime& dt, LONG n) {
  date d = DateOf(dt);
  SubTimeStep(dt.hour, dt.minute, dt.second, &d, n, Unit);
  PutDate(dt, d);
}
// A null date means that passing midnight wraps within the day.
template <int Unit>
void AddTime(struct time& t, LONG n) {
  AddTimeStep(t.hour, t.minute, t.second, nullptr, n, Unit);
}
template <int Unit>
void SubTime(struct time& t, LONG n) {
  SubTimeStep(t.hour, t.minute, t.second, nullptr, n, Unit);
}

// Whole steps of hours on a time move the hour alone, modulo 24.
void AddHourSteps(struct time& t, LONG n) { t.hour = Narrow((static_cast<int64_t>(t.hour) + n % 24) % 24); }

// Compares instead of subtracting, because a difference of two LONG values can overflow.
template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

// The result is exactly 0 or 1, since it serves as a table index. 1700 is a leap year by the old
// rule; 1800 and 1900 are not, and 2000 is.
int IsLeapYear(LONG year) {
  if (year <= 1700) return year % 4 == 0 ? 1 : 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

LONG GetDaysOfMonth(LONG year, LONG month) {
  // A month outside 1 to 12 gives 0 days and keeps the table index in range.
  if (month < 1 || month > 12) return 0;
  if (InReform(year, month)) return 19;
  return kDaysOfMonth[IsLeapYear(year)][month - 1];
}

// 1752 was a leap year, so it has 366 - 11 = 355 days.
LONG GetDaysOfYear(LONG year) { return year == 1752 ? 355 : kDaysOfYear[IsLeapYear(year)]; }

LONG GetDayInYear(const date& d) {
  if (d.month < 1 || d.month > 12) return 0;
  LONG day = kDaysBefore[IsLeapYear(d.year)][d.month - 1] + d.day;
  if (d.year == 1752) {
    if (d.month > 9) {
      day -= 11;
    } else if (d.month == 9) {
      // September 14, 1752 is 244 + 14 - 11 = 247, directly after 246 for the 2nd.
      if (d.day >= 14)
        day -= 11;
      else if (d.day > 2)
        day = kDaysBefore[1][8] + 2;  // the days that never were count as the 2nd
    }
  }
  return day;
}

int GetDayInWeek(const date& d) {
  // Sunday is 0. The 371 is 53 whole weeks and does not change the weekday: January 1, 2024 has
  // the number 739264, which leaves 1 for Monday. A negative remainder is raised by 7.
  const int64_t w = (DayNumber(d) - 371) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

int GetWeekInYear(const date& d, int* weekYear) {
  // Counts days from the Monday of week 1, which is the week with the year's first Thursday.
  const int64_t b = WeekOffset(d.year) + static_cast<int64_t>(GetDayInYear(d));
  int week;
  LONG year = d.year;
  // The date belongs to the old year's last week. January 1, 2021 is a Friday, so b is -2, and
  // 2020 gives (366 + 2 - 1) / 7 + 1 = 53.
  if (b < 1) {
    year = d.year - 1;
    week = static_cast<int>((GetDaysOfYear(year) + WeekOffset(year) - 1) / 7 + 1);
  } else {
    week = static_cast<int>((b - 1) / 7 + 1);
    // Week 53 exists only if the next year starts on Friday to Sunday. December 30, 2024 would be
    // in week 53, but 2025 starts on a Wednesday, so it is week 1 of 2025.
    if (week >= 53 && WeekOffset(d.year + 1) >= 0) {
      week = 1;
      year = d.year + 1;
    }
  }
  if (weekYear != nullptr) *weekYear = year;
  return week;
}

date GetDateOfWeek(LONG year, int week) {
  const date zero{0, 0, 0};
  // The zero date stands for a week that does not exist, so callers can test for it with
  // IsValidDate.
  if (year < 1753 || year > 4712 || week < 1 || (week >= 53 && WeekOffset(year + 1) >= 0)) return zero;
  date result{year, 1, 1};
  // The distance from January 1 to the week's Monday may be negative: week 1 of 2020 gives 7 - 2 -
  // 7 = -2, which is December 30, 2019.
  AddDays(result, Narrow(static_cast<int64_t>(week) * 7 - WeekOffset(year) - 7));
  // Catches week numbers past the last week, whose Monday falls in the next year.
  if (result.year > year) return zero;
  return result;
}

bool IsValidDate(LONG day, LONG month, LONG year) {
  if (month < 1 || month > 12 || year < 1753 || year > 4712) return false;
  if (day < 1 || day > GetDaysOfMonth(year, month)) return false;
  // The first and the last day of the range are shut out, so valid dates run from January 2, 1753
  // to December 30, 4712.
  if (year == 1753 && month == 1 && day == 1) return false;
  if (year == 4712 && month == 12 && day == 31) return false;
  return true;
}

bool IsValidDate(const date& d) { return IsValidDate(d.day, d.month, d.year); }
bool IsValidPackedDate(const packeddate& d) { return IsValidDate(d.day, d.month, d.year); }

// With no year to go by, February 29 is accepted.
bool IsValidDate(LONG day, LONG month) {
  return month >= 1 && month <= 12 && day >= 1 && day <= kDaysOfMonth[1][month - 1];
}

bool IsValidTime(LONG hour, LONG minute, LONG second) {
  // The cast turns a negative field into a very large number, so one comparison checks both ends.
  // Hour 24 and second 60 are refused.
  return static_cast<DWORD>(hour) < 24 && static_cast<DWORD>(minute) < 60 && static_cast<DWORD>(second) < 60;
}
bool IsValidTime(LONG hour, LONG minute) { return static_cast<DWORD>(hour) < 24 && static_cast<DWORD>(minute) < 60; }
bool IsValidTime(const struct time& t) { return IsValidTime(t.hour, t.minute, t.second); }
bool IsValidPackedTime(const packedtime& t) { return IsValidTime(t.hour, t.minute, t.second); }
bool IsValidDateTime(const datetime& dt) {
  return IsValidDate(dt.day, dt.month, dt.year) && IsValidTime(dt.hour, dt.minute, dt.second);
}
bool IsValidPackedDateTime(const packeddatetime& dt) {
  return IsValidDate(dt.day, dt.month, dt.year) && IsValidTime(dt.hour, dt.minute, dt.second);
}

// Negated in 64 bits, because the smallest LONG has no positive counterpart. A negative count goes
// back. The same object is returned, so calls can be chained.
date& AddDays(date& d, LONG days) { return Split(d, -static_cast<int64_t>(days), AddDaysStep, SubDaysStep); }
date& SubDays(date& d, LONG days) { return Split(d, days, AddDaysStep, SubDaysStep); }
date& AddMonths(date& d, LONG months) {
  return Split(d, -static_cast<int64_t>(months), AddMonthsStep, SubMonthsStep);
}
date& SubMonths(date& d, LONG months) { return Split(d, months, AddMonthsStep, SubMonthsStep); }

// The day is lowered where the new year lacks it: February 29, 2024 plus one year is February 28,
// 2025. In a year outside the calendar no day is valid and the day ends at 0.
date& AddYears(date& d, LONG years) {
  d.year = Narrow(static_cast<int64_t>(d.year) + years);
  ClampDay(d);
  return d;
}

date& SubYears(date& d, LONG years) {
  d.year = Narrow(static_cast<int64_t>(d.year) - years);
  ClampDay(d);
  return d;
}

// Hours past midnight are carried into the date, while minutes and seconds stay.
datetime& AddHours(datetime& dt, LONG n) { return Split(dt, -static_cast<int64_t>(n), AddDateTime<24>, SubDateTime<24>); }
datetime& AddMinutes(datetime& dt, LONG n) {
  return Split(dt, -static_cast<int64_t>(n), AddDateTime<1440>, SubDateTime<1440>);
}
datetime& AddSeconds(datetime& dt, LONG n) {
  return Split(dt, -static_cast<int64_t>(n), AddDateTime<86400>, SubDateTime<86400>);
}
datetime& SubHours(datetime& dt, LONG n) { return Split(dt, n, AddDateTime<24>, SubDateTime<24>); }
datetime& SubMinutes(datetime& dt, LONG n) { return Split(dt, n, AddDateTime<1440>, SubDateTime<1440>); }
datetime& SubSeconds(datetime& dt, LONG n) { return Split(dt, n, AddDateTime<86400>, SubDateTime<86400>); }

// A time has no date to carry into: 23 plus 2 hours is 1.
struct time& AddHours(struct time& t, LONG n) {
  return Split(t, -static_cast<int64_t>(n), AddHourSteps, SubTime<24>);
}
struct time& AddMinutes(struct time& t, LONG n) { return Split(t, -static_cast<int64_t>(n), AddTime<1440>, SubTime<1440>); }
struct time& AddSeconds(struct time& t, LONG n) {
  return Split(t, -static_cast<int64_t>(n), AddTime<86400>, SubTime<86400>);
}
struct time& SubHours(struct time& t, LONG n) { return Split(t, n, AddHourSteps, SubTime<24>); }
struct time& SubMinutes(struct time& t, LONG n) { return Split(t, n, AddTime<1440>, SubTime<1440>); }
struct time& SubSeconds(struct time& t, LONG n) { return Split(t, n, AddTime<86400>, SubTime<86400>); }

LONG CountDays(const date& from, const date& to) {
  // The result is negative when the second date is earlier. Both ways follow the reform: from
  // September 2 to September 14, 1752 is one day.
  if (from.year == to.year) return GetDayInYear(to) - GetDayInYear(from);
  return Narrow(DayNumber(to) - DayNumber(from));
}

// Counts changes of month and ignores the day, so January 31 to February 1 is one month.
LONG CountMonths(const date& from, const date& to) {
  return Narrow((static_cast<int64_t>(to.year) - from.year) * 12 + to.month - from.month);
}

LONG CountYears(const date& from, const date& to) { return Narrow(static_cast<int64_t>(to.year) - from.year); }

// Counts changes of the hour, not full hours: 10:59 to 11:00 gives 1. CountMinutes builds on this
// and corrects it with the minutes, 60 + 0 - 59 = 1.
LONG CountHours(const datetime& from, const datetime& to) {
  return Narrow(static_cast<int64_t>(CountDays(DateOf(from), DateOf(to))) * 24 + to.hour - from.hour);
}
LONG CountMinutes(const datetime& from, const datetime& to) {
  return Narrow(static_cast<int64_t>(CountHours(from, to)) * 60 + to.minute - from.minute);
}
LONG CountSeconds(const datetime& from, const datetime& to) {
  return Narrow(static_cast<int64_t>(CountMinutes(from, to)) * 60 + to.second - from.second);
}
// Does not wrap at midnight: from 23 to 1 gives -22.
LONG CountHours(const struct time& from, const struct time& to) { return Narrow(static_cast<int64_t>(to.hour) - from.hour); }
LONG CountMinutes(const struct time& from, const struct time& to) {
  return Narrow(static_cast<int64_t>(CountHours(from, to)) * 60 + to.minute - from.minute);
}
LONG CountSeconds(const struct time& from, const struct time& to) {
  return Narrow(static_cast<int64_t>(CountMinutes(from, to)) * 60 + to.second - from.second);
}

int CompareDate(const date& a, const date& b) {
  if (a.year != b.year) return Order(a.year, b.year);
  if (a.month != b.month) return Order(a.month, b.month);
  return Order(a.day, b.day);
}

int CompareTime(const struct time& a, const struct time& b) {
  if (a.hour != b.hour) return Order(a.hour, b.hour);
  if (a.minute != b.minute) return Order(a.minute, b.minute);
  return Order(a.second, b.second);
}

int CompareDateTime(const datetime& a, const datetime& b) {
  // The time decides only between equal dates.
  if (int c = CompareDate(DateOf(a), DateOf(b)); c != 0) return c;
  const struct time ta{a.hour, a.minute, a.second}, tb{b.hour, b.minute, b.second};
  return CompareTime(ta, tb);
}

int ComparePackedDate(const packeddate& a, const packeddate& b) {
  if (a.year != b.year) return Order(a.year, b.year);
  if (a.month != b.month) return Order(a.month, b.month);
  return Order(a.day, b.day);
}

// The narrow fields compare as signed numbers.
int ComparePackedTime(const packedtime& a, const packedtime& b) {
  // A byte of 255 counts as -1 and so comes before 0.
  if (a.hour != b.hour) return Order(static_cast<int8_t>(a.hour), static_cast<int8_t>(b.hour));
  if (a.minute != b.minute) return Order(static_cast<int8_t>(a.minute), static_cast<int8_t>(b.minute));
  return Order(static_cast<int8_t>(a.second), static_cast<int8_t>(b.second));
}

int ComparePackedDateTime(const packeddatetime& a, const packeddatetime& b) {
  if (a.year != b.year) return Order(a.year, b.year);
  // The order of the fields is their weight, from month down to second; the first difference
  // decides. The year is compared before, outside the narrow signed cast.
  const uint8_t fa[5] = {a.month, a.day, a.hour, a.minute, a.second};
  const uint8_t fb[5] = {b.month, b.day, b.hour, b.minute, b.second};
  for (int i = 0; i < 5; ++i)
    if (fa[i] != fb[i]) return Order(static_cast<int8_t>(fa[i]), static_cast<int8_t>(fb[i]));
  return 0;
}

}  // namespace QivGuiBase
