// Dates written for the user in the conventions of the calling thread's locale, and how long ago a
// moment lies, for relative-time displays.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// The room the writers need in the caller's buffer, terminator included.
inline constexpr unsigned kDate2StrBufferSize = 24;
inline constexpr unsigned kDate2TextBufferSize = 193;  // 64 UTF-16 units as UTF-8

// The date in numbers, in the locale's order (LOCALE_IDATE: month-day-year, day-month-year or
// year-month-day) with its date separator ("/" without one, none when it is longer than 7 bytes),
// leading zeros of day and month as the locale has them, and four digits of year or two. An invalid
// date (IsValidDate) writes "error". The buffer needs kDate2StrBufferSize bytes; null gives null.
QIVGUI_API char* Date2Str(char* buffer, LONG day, LONG month, LONG year);
// Day and month alone (February 29 is valid), day first only in the day-month-year order.
QIVGUI_API char* Date2Str(char* buffer, LONG day, LONG month);
// The locale's short or long date, as the installed date formatter writes it (SetDateFormatHandler;
// "error" when it fails or writes more than 64 bytes), else as the system writes it for the thread's
// locale. An invalid date or a failing system writes "error". The buffer needs kDate2TextBufferSize
// bytes; null gives null.
QIVGUI_API char* Date2Text(char* buffer, LONG day, LONG month, LONG year, bool longForm);
// Date2Str of day and month.
QIVGUI_API char* Date2Text(char* buffer, LONG day, LONG month);

// How long ago a local moment lies, measured against the current local time.
enum CategorizedPast {
  PastLater = 0,           // after now; count 0
  PastSeconds = 1,         // at most 10 seconds ago; count in seconds
  PastUnderTwoMinutes = 2,  // seconds
  PastMinutes = 3,         // 2 to 55 minutes; minutes
  PastAboutAnHour = 4,     // 56 to 90 minutes; minutes
  PastHours = 5,           // hours, rounded
  PastPreviousDay = 6,     // the previous day, more than 12 hours back; hours
  PastDays = 7,            // 2 to 14 days, or more within the same month; days
  PastPreviousMonth = 8,   // 15 days or more, in the previous month; days
  PastMonths = 9,          // 2 months or more, within two calendar years; months
  PastYears = 10,          // 2 calendar years or more; years
};
QIVGUI_API CategorizedPast CategorizePast(const datetime& moment, unsigned int& count);

}  // namespace QivGuiBase
