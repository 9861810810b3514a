// The calendar of the library's dates: validity, leap years, weekdays, ISO weeks, in-place arithmetic
// that carries from seconds up to years, differences and comparisons.
//
// The calendar is the British one: Julian leap years up to and including 1700, Gregorian ones after,
// and September 1752 with 19 days, its 2nd followed by its 14th. Valid dates run from 1753-01-02 to
// 4712-12-30. Dates given as separate fields come in the order day, month, year; times as hour,
// minute, second. The functions keep no state, take no lock and allocate nothing.
//
// The arithmetic checks nothing: an invalid date is carried as it stands (a month outside 1-12 counts
// as a month of no days), and where the day is clamped to its month a date outside the valid years
// ends with day 0. Counts of any size are handled in steps of 0x3FFFFFFF, so no field overflows.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Calendar queries.
QIVGUI_API int IsLeapYear(LONG year);
// 0 for a month outside 1-12; 19 for September 1752.
QIVGUI_API LONG GetDaysOfMonth(LONG year, LONG month);
// 365 or 366; 355 for 1752.
QIVGUI_API LONG GetDaysOfYear(LONG year);
// January 1 is 1.
QIVGUI_API LONG GetDayInYear(const date& d);
// 0 Sunday, 1 Monday ... 6 Saturday.
QIVGUI_API int GetDayInWeek(const date& d);
// The ISO 8601 week (1-53); weekYear, when given, gets the year the week belongs to.
QIVGUI_API int GetWeekInYear(const date& d, int* weekYear);
// The Monday of that ISO week, or the zero date for a week the year does not have or a year outside
// 1753-4712.
QIVGUI_API date GetDateOfWeek(LONG year, int week);

// Validity.
QIVGUI_API bool IsValidDate(LONG day, LONG month, LONG year);
QIVGUI_API bool IsValidDate(const date& d);
QIVGUI_API bool IsValidPackedDate(const packeddate& d);
// Day and month of some leap year: February 29 is accepted.
QIVGUI_API bool IsValidDate(LONG day, LONG month);
QIVGUI_API bool IsValidTime(LONG hour, LONG minute, LONG second);
QIVGUI_API bool IsValidTime(LONG hour, LONG minute);
QIVGUI_API bool IsValidTime(const struct time& t);
QIVGUI_API bool IsValidPackedTime(const packedtime& t);
QIVGUI_API bool IsValidDateTime(const datetime& dt);
QIVGUI_API bool IsValidPackedDateTime(const packeddatetime& dt);

// Arithmetic in place; each returns its first argument. A negative count moves the other way.
QIVGUI_API date& AddDays(date& d, LONG days);
QIVGUI_API date& AddMonths(date& d, LONG months);  // the day is clamped to the new month
QIVGUI_API date& AddYears(date& d, LONG years);    // the day is clamped (February 29)
QIVGUI_API date& SubDays(date& d, LONG days);
QIVGUI_API date& SubMonths(date& d, LONG months);
QIVGUI_API date& SubYears(date& d, LONG years);
// The datetime forms carry into the embedded date.
QIVGUI_API datetime& AddHours(datetime& dt, LONG hours);
QIVGUI_API datetime& AddMinutes(datetime& dt, LONG minutes);
QIVGUI_API datetime& AddSeconds(datetime& dt, LONG seconds);
QIVGUI_API datetime& SubHours(datetime& dt, LONG hours);
QIVGUI_API datetime& SubMinutes(datetime& dt, LONG minutes);
QIVGUI_API datetime& SubSeconds(datetime& dt, LONG seconds);
// The time forms wrap around midnight and drop whole days.
QIVGUI_API struct time& AddHours(struct time& t, LONG hours);
QIVGUI_API struct time& AddMinutes(struct time& t, LONG minutes);
QIVGUI_API struct time& AddSeconds(struct time& t, LONG seconds);
QIVGUI_API struct time& SubHours(struct time& t, LONG hours);
QIVGUI_API struct time& SubMinutes(struct time& t, LONG minutes);
QIVGUI_API struct time& SubSeconds(struct time& t, LONG seconds);

// Differences: to minus from, positive when `to` lies later. CountYears and CountMonths look only at
// the year and the month. Spans that do not fit 32 bits (about 68 years of seconds) wrap.
QIVGUI_API LONG CountDays(const date& from, const date& to);
QIVGUI_API LONG CountMonths(const date& from, const date& to);
QIVGUI_API LONG CountYears(const date& from, const date& to);
QIVGUI_API LONG CountHours(const datetime& from, const datetime& to);
QIVGUI_API LONG CountMinutes(const datetime& from, const datetime& to);
QIVGUI_API LONG CountSeconds(const datetime& from, const datetime& to);
QIVGUI_API LONG CountHours(const struct time& from, const struct time& to);
QIVGUI_API LONG CountMinutes(const struct time& from, const struct time& to);
QIVGUI_API LONG CountSeconds(const struct time& from, const struct time& to);

// -1, 0 or 1, field by field from the year (the hour) down.
QIVGUI_API int CompareDate(const date& a, const date& b);
QIVGUI_API int CompareTime(const struct time& a, const struct time& b);
QIVGUI_API int CompareDateTime(const datetime& a, const datetime& b);
QIVGUI_API int ComparePackedDate(const packeddate& a, const packeddate& b);
QIVGUI_API int ComparePackedTime(const packedtime& a, const packedtime& b);
QIVGUI_API int ComparePackedDateTime(const packeddatetime& a, const packeddatetime& b);

// The date fields of a datetime, as a date.
inline date DateOf(const datetime& dt) { return date{dt.year, dt.month, dt.day}; }

}  // namespace QivGuiBase
