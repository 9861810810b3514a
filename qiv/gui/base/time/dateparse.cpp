// Dates and times in the user's locale notation.
#include "qiv/gui/base/time/dateparse.h"

#include <cstring>

#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/clocks.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/system/localesetup.h"
#include "qiv/gui/base/registry/regvalues.h"

namespace QivGuiBase {
namespace {

// With 2029 as the limit, 00 to 29 stand for 2000 to 2029 and 30 to 99 for 1930 to 1999.
constexpr int kDefaultTwoDigitYearMax = 2029;

// The bytes of white space at p: the C locale's class, and the no-break space as a plain space.
unsigned WhiteAt(const char* p) {
  if (*p == ' ' || (*p >= '\t' && *p <= '\r')) return 1;
  // The second byte is read once the first is known to be 0xC2, so the test does not look beyond
  // the terminating null.
  if (static_cast<unsigned char>(p[0]) == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA0) return 2;
  return 0;
}

const char* SkipWhite(const char* p) {
  for (unsigned n; (n = WhiteAt(p)) != 0;) p += n;
  return p;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The printable ASCII characters that are neither letters, digits nor the space.
bool IsAsciiPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Digits while they come, least to largest of them; false for too few, or at once at one too many.
bool ReadField(const char*& p, unsigned least, unsigned largest, LONG& value, bool& hadDigits) {
  value = 0;
  unsigned count = 0;
  while (IsDigit(*p)) {
    // With largest 2, "123" fails at the 3, with 12 in value and p still on the 3. The limit of at
    // most four digits used here also keeps value from overflowing.
    if (++count > largest) return false;
    value = value * 10 + (*p++ - '0');
  }
  hadDigits = count > 0;
  return count >= least;
}

void Put(LONG* target, LONG value) {
  if (target != nullptr) *target = value;
}

enum Order { MonthDayYear, DayMonthYear, YearMonthDay };

// Whether the marker stands at p (compared without regard to case over the marker's length).
unsigned MarkerAt(const char* p, const AnsiStr& marker) {
  const unsigned length = marker.GetLen();
  // An empty marker does not match anywhere, otherwise it would match everywhere. The length test
  // keeps the comparison within the text.
  if (length == 0 || std::strlen(p) < length) return 0;
  return AnsiStr::NCompare(p, marker.GetStr(), length, true) == 0 ? length : 0;
}

// The markers at p: which matched, and p moved past them and the white space after.
void ReadMarkers(const char*& p, const AnsiStr& morning, const AnsiStr& afternoon, bool& am, bool& pm) {
  const unsigned a = MarkerAt(p, morning);
  const unsigned b = MarkerAt(p, afternoon);
  am = a != 0;
  pm = b != 0;
  // Both markers can match, when they are equal or one begins with the other; the longer one is
  // then skipped, so that no part of it is left to be read as text.
  if (a != 0 || b != 0) p = SkipWhite(p + (a > b ? a : b));
}

int TwoDigitYearMax() {
  return RegReadInt("HKEY_CURRENT_USER\\Control Panel\\International\\Calendars", "TwoDigitYearMax", "1",
                    kDefaultTwoDigitYearMax, false);
}

}  // namespace

const char* SkipSeparator(const char* text, const AnsiChar& separator) {
  if (text == nullptr) return nullptr;
  const char* p = SkipWhite(text);
  const unsigned length = separator.GetLen();
  // Any ASCII punctuation is taken ahead of the locale's separator, and one character at most:
  // "//12" leaves "/12". Finding no separator is no error, so white space alone, or nothing,
  // separates too.
  if (static_cast<unsigned char>(*p) < 0x80 && IsAsciiPunct(*p)) {
    p = SkipWhite(p + 1);
  } else if (length != 0 && *p != 0 && std::strncmp(p, separator.GetStr(), length) == 0) {
    p = SkipWhite(p + length);
  }
  return p;
}

int Str2Date(const char* text, const char** end, LONG* day, LONG* month, LONG* year) {
  // Set before anything is read, so after a failure end still points to the start of the text.
  if (end != nullptr) *end = text;
  Put(day, 0);
  Put(month, 0);
  Put(year, 0);
  if (text == nullptr) return -1;
  const char* p = SkipWhite(text);
  if (*p == 0) return -1;
  Order order = MonthDayYear;
  switch (GetLocaleNumber(LOCALE_IDATE, 0)) {
    case 1:
      order = DayMonthYear;
      break;
    case 2:
      order = YearMonthDay;
      break;
    default:
      break;
  }
  const AnsiChar separator = Setup::GetDateSeparator();
  LONG d = 0, m = 0, y = 0;
  bool yearDigits = false, digits = false;
  LONG* fields[3];
  unsigned least[3], largest[3];
  switch (order) {
    case MonthDayYear:
      fields[0] = &m, fields[1] = &d, fields[2] = &y;
      // A least of 0 lets a year in last place be left out, as in "12/25". Where the year comes
      // first it needs a digit, since the fields after it could not be told from it.
      least[0] = 1, least[1] = 1, least[2] = 0;
      largest[0] = 2, largest[1] = 2, largest[2] = 4;
      break;
    case DayMonthYear:
      fields[0] = &d, fields[1] = &m, fields[2] = &y;
      least[0] = 1, least[1] = 1, least[2] = 0;
      largest[0] = 2, largest[1] = 2, largest[2] = 4;
      break;
    case YearMonthDay:
      fields[0] = &y, fields[1] = &m, fields[2] = &d;
      least[0] = 1, least[1] = 1, least[2] = 1;
      largest[0] = 4, largest[1] = 2, largest[2] = 2;
      break;
  }
  for (int i = 0; i < 3; ++i) {
    if (i > 0) p = SkipSeparator(p, separator);
    const bool ok = ReadField(p, least[i], largest[i], *fields[i], digits);
    if (fields[i] == &y) yearDigits = digits;
    // Written before the result is examined, so the caller keeps the fields read up to a failure.
    Put(day, d);
    Put(month, m);
    Put(year, y);
    if (!ok) return -2;
  }
  if (end != nullptr) {
    *end = p;
  } else if (*SkipWhite(p) != 0) {
    return -2;
  }
  // The value decides, not the number of digits, so "0099" is completed like "99".
  if (yearDigits && y <= 99) {
    const int limit = TwoDigitYearMax();
    // The year is put into the limit's century and moved back by 100 if it lies beyond the limit:
    // with 2029, 25 gives 2025, while 30 gives 2030 and then 1930.
    y = (limit / 100) * 100 + y;
    if (y % 100 > limit % 100) y -= 100;
  } else if (!yearDigits) {
    LONG today, thisMonth;
    GetCurrentDate(today, thisMonth, y);
  }
  Put(year, y);
  return IsValidDate(d, m, y) ? 0 : -2;
}

int Str2Time(const char* text, const char** end, LONG* hour, LONG* minute, LONG* second) {
  if (end != nullptr) *end = text;
  Put(hour, 0);
  Put(minute, 0);
  Put(second, 0);
  if (text == nullptr) return -1;
  const char* p = SkipWhite(text);
  if (*p == 0) return -1;
  const AnsiStr morning = Setup::GetHour12Marker();
  const AnsiStr afternoon = Setup::GetHour24Marker();
  bool am = false, pm = false;
  if (Setup::UseTimeMarkerAsPrefix()) ReadMarkers(p, morning, afternoon, am, pm);
  const AnsiChar separator = Setup::GetTimeSeparator();
  LONG h = 0, m = 0, s = 0;
  bool digits = false;
  // The chain stops at the first field that fails, and the later ones stay 0. The separator after
  // the minutes is skipped even if no seconds follow, so "7:05:" is accepted and end may lie
  // behind white space.
  const bool ok = ReadField(p, 1, 2, h, digits) && (p = SkipSeparator(p, separator), ReadField(p, 1, 2, m, digits)) &&
                  (p = SkipSeparator(p, separator), ReadField(p, 0, 2, s, digits));
  Put(hour, h);
  Put(minute, m);
  Put(second, s);
  if (!ok) return -2;
  if (Setup::UseTimeMarkerAsSuffix()) {
    p = SkipWhite(p);
    bool suffixAm = false, suffixPm = false;
    ReadMarkers(p, morning, afternoon, suffixAm, suffixPm);
    // A marker after the time replaces one read before it; without one, the earlier finding
    // stands.
    if (suffixAm || suffixPm) {
      am = suffixAm;
      pm = suffixPm;
    }
  }
  if (Setup::GetTimeFormatA() != TimeFormat24) {
    // 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. 13 PM becomes 25, which IsValidTime
    // refuses below.
    if (am && h == 12) h = 0;
    if (pm && h != 12) h += 12;
  }
  Put(hour, h);
  if (end != nullptr) {
    *end = p;
  } else if (*SkipWhite(p) != 0) {
    return -2;
  }
  return IsValidTime(h, m, s) ? 0 : -2;
}

int Str2DateTime(const char* text, const char** end, LONG* day, LONG* month, LONG* year, LONG* hour, LONG* minute,
                 LONG* second) {
  Put(hour, 0);
  Put(minute, 0);
  Put(second, 0);
  const char* p = nullptr;
  // Passing a position of its own keeps Str2Date from refusing the time that follows the date.
  int code = Str2Date(text, &p, day, month, year);
  if (code != 0) {
    if (end != nullptr) *end = p;
    return code;
  }
  const char* after = p;
  code = Str2Time(p, &after, hour, minute, second);
  // Nothing but white space follows the date: end receives the position after the date, whose
  // fields stay filled in.
  if (code == -1) {
    Put(hour, 0);
    Put(minute, 0);
    Put(second, 0);
    if (end != nullptr) *end = p;
    return -1;
  }
  if (end != nullptr) {
    *end = after;
    return code;
  }
  // Str2Time was given a position and so did not look at the rest; without end from the caller
  // that check is made here.
  if (code == 0 && *SkipWhite(after) != 0) return -2;
  return code;
}

}  // namespace QivGuiBase
