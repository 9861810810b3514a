// Locale dates and relative time.
#include "qiv/gui/base/time/localedate.h"

#include <cstring>

#include "plat/datefmt.h"
#include "plat/nls.h"
#include "plat/systime.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/time/datetext.h"
#include "qiv/gui/base/time/datetime.h"

namespace QivGuiBase {
namespace {

// Copies six bytes, the terminator included, and returns the buffer so that callers can pass the
// result straight on.
char* WriteError(char* buffer) {
  std::memcpy(buffer, "error", 6);
  return buffer;
}

// The number with at least `width` digits.
char* PutNumber(char* p, unsigned value, unsigned width) {
  // Ten digits hold the largest 32-bit value. They are gathered from the lowest up and written out
  // in reverse.
  char digits[10];
  unsigned n = 0;
  // The body runs at least once, so 0 still gives a digit: the year 2000 shown with two digits
  // becomes "00", not an empty text.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < sizeof digits);
  while (n < width && n < sizeof digits) digits[n++] = '0';
  while (n != 0) *p++ = digits[--n];
  // Returns the place after the last digit; no terminator is written, so the caller must add it.
  return p;
}

// The locale's date separator: "/" without one, nothing when it does not fit the buffer's contract.
AnsiStr Separator() {
  // An unreadable setting gives "/", while an empty one stays empty. With at most 7 bytes the
  // longest date is 2 + 7 + 2 + 7 + 4 = 22 characters, which fits kDate2StrBufferSize with its
  // terminator.
  AnsiStr separator = GetLocaleText(LOCALE_SDATE, "/");
  if (separator.IsInvalid()) return AnsiStr("/");
  if (separator.GetLen() > 7) return AnsiStr();
  return separator;
}

char* PutText(char* p, const AnsiStr& text) {
  std::memcpy(p, text.GetStr(), text.GetLen());
  return p + text.GetLen();
}

}  // namespace

char* Date2Str(char* buffer, LONG day, LONG month, LONG year) {
  if (buffer == nullptr) return nullptr;
  // Must come before the casts to unsigned below: a valid day, month and year are positive.
  if (!IsValidDate(day, month, year)) return WriteError(buffer);
  const AnsiStr separator = Separator();
  // The width is a minimum: 5 becomes "05" with width 2, while 17 reads the same either way.
  const unsigned dayWidth = GetLocaleNumber(LOCALE_IDAYLZERO, 0) == 1 ? 2 : 1;
  const unsigned monthWidth = GetLocaleNumber(LOCALE_IMONLZERO, 0) == 1 ? 2 : 1;
  const bool century = GetLocaleNumber(LOCALE_ICENTURY, 0) == 1;
  // 2024 becomes 24 without the century; the width of 2 keeps the zero of a year such as 2005.
  const unsigned shownYear = century ? static_cast<unsigned>(year) : static_cast<unsigned>(year) % 100;
  const unsigned yearWidth = century ? 4 : 2;
  // 1 is day first and 2 year first; any other value, the fallback 0 included, takes the
  // month-first branch.
  const unsigned order = GetLocaleNumber(LOCALE_IDATE, 0);
  char* p = buffer;
  if (order == 1) {
    p = PutNumber(p, static_cast<unsigned>(day), dayWidth);
    p = PutText(p, separator);
    p = PutNumber(p, static_cast<unsigned>(month), monthWidth);
    p = PutText(p, separator);
    p = PutNumber(p, shownYear, yearWidth);
  } else if (order == 2) {
    p = PutNumber(p, shownYear, yearWidth);
    p = PutText(p, separator);
    p = PutNumber(p, static_cast<unsigned>(month), monthWidth);
    p = PutText(p, separator);
    p = PutNumber(p, static_cast<unsigned>(day), dayWidth);
  } else {
    p = PutNumber(p, static_cast<unsigned>(month), monthWidth);
    p = PutText(p, separator);
    p = PutNumber(p, static_cast<unsigned>(day), dayWidth);
    p = PutText(p, separator);
    p = PutNumber(p, shownYear, yearWidth);
  }
  *p = 0;
  return buffer;
}

char* Date2Str(char* buffer, LONG day, LONG month) {
  if (buffer == nullptr) return nullptr;
  if (!IsValidDate(day, month)) return WriteError(buffer);
  const AnsiStr separator = Separator();
  const unsigned dayWidth = GetLocaleNumber(LOCALE_IDAYLZERO, 0) == 1 ? 2 : 1;
  const unsigned monthWidth = GetLocaleNumber(LOCALE_IMONLZERO, 0) == 1 ? 2 : 1;
  char* p = buffer;
  // Without a year the year-first order is the same as month first, so only order 1 needs its own
  // branch.
  if (GetLocaleNumber(LOCALE_IDATE, 0) == 1) {
    p = PutNumber(p, static_cast<unsigned>(day), dayWidth);
    p = PutText(p, separator);
    p = PutNumber(p, static_cast<unsigned>(month), monthWidth);
  } else {
    p = PutNumber(p, static_cast<unsigned>(month), monthWidth);
    p = PutText(p, separator);
    p = PutNumber(p, static_cast<unsigned>(day), dayWidth);
  }
  *p = 0;
  return buffer;
}

char* Date2Text(char* buffer, LONG day, LONG month, LONG year, bool longForm) {
  if (buffer == nullptr) return nullptr;
  if (!IsValidDate(day, month, year)) return WriteError(buffer);
  AnsiStr text;
  if (DateFormatHandler handler = GetDateFormatHandler(); handler != nullptr) {
    // The handler is asked only about valid dates. Its text is measured before the copy, since it
    // can have any length.
    if (!handler(text, day, month, year, longForm) || text.GetLen() > 64) return WriteError(buffer);
  } else {
    // The fields not set stay zero, the weekday among them; the system works it out from the date.
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    // Room for 64 units and the terminator. GetDateFormatW returns 0 when the text does not fit,
    // which ends as "error".
    char16_t wide[65];
    if (GetDateFormatW(static_cast<LCID>(Setup::GetCurrentLocaleID()), longForm ? DATE_LONGDATE : DATE_SHORTDATE, &st,
                       nullptr, wide, 65) == 0)
      return WriteError(buffer);
    text = AnsiStr(wide);
    // 64 UTF-16 units are at most 192 bytes of UTF-8.
    if (text.GetLen() + 1 > kDate2TextBufferSize) return WriteError(buffer);
  }
  std::memcpy(buffer, text.GetStr(), text.GetLen());
  buffer[text.GetLen()] = 0;
  return buffer;
}

char* Date2Text(char* buffer, LONG day, LONG month) { return Date2Str(buffer, day, month); }

// Goes from the coarsest unit to the finest and returns at the first that applies. Each difference
// is built from the one before, so the order of the steps matters.
CategorizedPast CategorizePast(const datetime& moment, unsigned int& count) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  const datetime now{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  count = 0;
  // Later moments leave here, so the differences below are taken from a moment no later than now.
  if (CompareDateTime(moment, now) > 0) return PastLater;
  const LONG years = now.year - moment.year;
  if (years > 1) {
    count = static_cast<unsigned>(years);
    return PastYears;
  }
  // Whole calendar months without regard to the day: from November 2023 to January 2024 is 12 + 1
  // - 11 = 2.
  const LONG months = years * 12 + now.month - moment.month;
  if (months > 1) {
    count = static_cast<unsigned>(months);
    return PastMonths;
  }
  const LONG days = CountDays(date{moment.year, moment.month, moment.day}, date{now.year, now.month, now.day});
  // months is 0 or 1 here, so it alone tells the previous month from the current one.
  if (days >= 15) {
    count = static_cast<unsigned>(days);
    return months == 1 ? PastPreviousMonth : PastDays;
  }
  if (days >= 2) {
    count = static_cast<unsigned>(days);
    return PastDays;
  }
  // Day and hour fields only; the minutes correct it below. From 23:30 yesterday to 01:00 gives 24
  // + 1 - 23 = 2 hours, then 120 + 0 - 30 = 90 minutes.
  const LONG hours = days * 24 + now.hour - moment.hour;
  if (days == 1 && hours > 12) {
    count = static_cast<unsigned>(hours);
    return PastPreviousDay;
  }
  const LONG minutes = hours * 60 + now.minute - moment.minute;
  if (minutes > 90) {
    // Rounds to the nearest hour: 91 minutes give 121 / 60 = 2, and 150 give 180 / 60 = 3.
    count = static_cast<unsigned>((minutes + 30) / 60);
    return PastHours;
  }
  if (minutes >= 56) {
    count = static_cast<unsigned>(minutes);
    return PastAboutAnHour;
  }
  if (minutes >= 2) {
    count = static_cast<unsigned>(minutes);
    return PastMinutes;
  }
  const LONG seconds = minutes * 60 + now.second - moment.second;
  count = seconds > 0 ? static_cast<unsigned>(seconds) : 0;
  // At most one minute is left between the minute fields, so seconds reaches 119 at the highest.
  return seconds <= 10 ? PastSeconds : PastUnderTwoMinutes;
}

}  // namespace QivGuiBase
