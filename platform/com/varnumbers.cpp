// Dates and currency of the automation values. See com/varnumbers.h.
#include "com/varnumbers.h"

#include <cmath>
#include <cstdint>

#include "plat/datefmt.h"
#include "plat/nls.h"

namespace QivPlat::Internal {
namespace {

// The day before 0100-01-01 and the day after 9999-12-31: a value between them has its whole part
// (the day) and its fraction (the time) inside the calendar, 0100-01-01 at noon being -657434.5.
constexpr double kBeforeDates = -657435.0;
constexpr double kEndOfDates = 2958466.0;
constexpr long long kSecondsPerDay = 86400;
// The largest whole amount that still fits once scaled by 10000: 922337203685477.
constexpr long long kMaxCurrencyUnits = INT64_MAX / 10000;

// Proleptic Gregorian day numbers, 0 on 1970-01-01.
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  // Counting years from March puts the leap day at the end of the year, so the month formula needs
  // no leap case. For 1899-12-30 the era is 4, the year of the era 299 and the day of the year
  // 304, which gives -25569.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first to get the floor;
  // yearOfEra then stays within 0 to 399.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, by the same March-based 400-year eras of 146097 days. January and
// February belong to the March year before, hence the 1 added to the year at the end.
void CivilFromDays(long long days, long long& year, unsigned& month, unsigned& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = static_cast<long long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// -25569, the distance between the day count of automation dates and the 1970-based count of the
// two functions above.
const long long kDayZero = DaysFromCivil(1899, 12, 30);

bool IsLeap(long long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table unchecked.
unsigned DaysInMonth(long long year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && IsLeap(year) ? 1u : 0u);
}

struct Moment {
  long long day = 0;      // days since 1899-12-30
  long long seconds = 0;  // of the day
};

// The whole part is the day and the size of the fraction is the time, counted forward from
// midnight even for negative values: -1.25 is day -1 (1899-12-29) at 21600 seconds, 06:00. The
// time is rounded to the nearest second.
bool SplitDate(DATE value, Moment& moment) {
  if (std::isnan(value) || value <= kBeforeDates || value >= kEndOfDates) return false;
  const double whole = std::trunc(value);
  moment.day = static_cast<long long>(whole);
  moment.seconds = static_cast<long long>(std::floor(std::fabs(value - whole) * kSecondsPerDay + 0.5));
  if (moment.seconds >= kSecondsPerDay) {
    // The time rounded up to midnight: the next calendar day, whichever side of day zero.
    moment.seconds -= kSecondsPerDay;
    ++moment.day;
  }
  // The last second of 9999-12-31 rounded up leaves the range.
  return moment.day < static_cast<long long>(kEndOfDates);
}

// The inverse of SplitDate: before day zero the time is subtracted, so 06:00 on 1899-12-29 becomes
// -1 - 0.25 = -1.25. Adding it there would give -0.75, which reads as 18:00 on day zero.
DATE JoinDate(long long year, unsigned month, unsigned day, long long seconds) {
  const long long days = DaysFromCivil(year, month, day) - kDayZero;
  const double time = static_cast<double>(seconds) / kSecondsPerDay;
  return days < 0 ? static_cast<double>(days) - time : static_cast<double>(days) + time;
}

// On failure `text` is left as it was; DateOfText relies on that to fall back to its defaults. A
// value that does not fit the 96 units, terminator included, counts as a failure.
bool LocaleText(LCID locale, LCTYPE type, bool noUserOverride, std::u16string& text) {
  WCHAR buffer[96];
  const int n = GetLocaleInfoW(locale, type | (noUserOverride ? LOCALE_NOUSEROVERRIDE : 0), buffer, 96);
  if (n <= 0) return false;
  // The returned count includes the terminating null, which is left out here.
  text.assign(buffer, static_cast<size_t>(n - 1));
  return true;
}

LCID Effective(LCID locale) { return locale == 0 ? LOCALE_USER_DEFAULT : locale; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Reads up to 9 digits; false when there is none.
bool ReadNumber(const char16_t* text, UINT length, UINT& at, long long& value, unsigned& digits) {
  value = 0;
  digits = 0;
  while (at < length && IsDigit(text[at]) && digits < 9) {
    value = value * 10 + (text[at++] - u'0');
    ++digits;
  }
  // A run of more than nine digits fails instead of being split in two. The limit also keeps the
  // value far from overflow.
  return digits > 0 && (at == length || !IsDigit(text[at]));
}

// The word at `at`, compared without regard to case; steps over it when it matches.
bool ReadWord(const char16_t* text, UINT length, UINT& at, const std::u16string& word) {
  // An empty word must not match: a locale without a morning marker would otherwise turn each time
  // into a morning one, and 13:00 would be refused. `at` must not exceed `length`, as the
  // subtraction is unsigned.
  if (word.empty() || length - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Lower(text[at + i]) != Lower(word[i])) return false;
  }
  at += static_cast<UINT>(word.size());
  return true;
}

bool IsDateSeparator(char16_t c, const std::u16string& own) {
  return c == u'/' || c == u'-' || c == u'.' || (!own.empty() && c == own[0]);
}

}  // namespace

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. They are settled by
// hand because nearbyint follows the current rounding mode. NaN and infinities fail the comparison
// with 0.5 and come back as they are, for the caller to refuse.
double RoundEven(double value) {
  double rounded = std::nearbyint(value);
  const double diff = value - std::floor(value);
  if (diff == 0.5) {
    const double low = std::floor(value);
    rounded = std::fmod(low, 2.0) == 0.0 ? low : low + 1.0;
  }
  return rounded;
}

HRESULT DateOfDouble(double value, DATE& out) {
  if (std::isnan(value) || value <= kBeforeDates || value >= kEndOfDates) return DISP_E_OVERFLOW;
  out = value;
  return S_OK;
}

HRESULT TextOfDate(DATE value, LCID locale, bool noUserOverride, std::u16string& text) {
  Moment moment;
  // This also refuses a value DateOfDouble accepts when it lies in the last half second of
  // 9999-12-31, because rounding carries it past the calendar.
  if (!SplitDate(value, moment)) return DISP_E_OVERFLOW;
  long long year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(moment.day + kDayZero, year, month, day);
  SYSTEMTIME time{};
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  // 1899-12-30 was a Saturday.
  time.wDayOfWeek = static_cast<WORD>(((moment.day % 7) + 7 + 6) % 7);
  time.wHour = static_cast<WORD>(moment.seconds / 3600);
  time.wMinute = static_cast<WORD>(moment.seconds / 60 % 60);
  time.wSecond = static_cast<WORD>(moment.seconds % 60);
  locale = Effective(locale);
  // Day zero stands for "no date" and midnight for "no time": 0.25 gives only the time, 2.0 only
  // the date, and 0.0 still gives a time so that the text is never empty.
  const bool withDate = moment.day != 0;
  const bool withTime = moment.seconds != 0 || !withDate;
  text.clear();
  std::u16string picture;
  std::u16string part;
  if (withDate) {
    if (!LocaleText(locale, LOCALE_SSHORTDATE, noUserOverride, picture) ||
        !QivPlat::FormatDateTimePicture(locale, noUserOverride, 0, time, picture.c_str(), part))
      return E_INVALIDARG;
    text = part;
  }
  if (withTime) {
    if (!LocaleText(locale, LOCALE_STIMEFORMAT, noUserOverride, picture) ||
        !QivPlat::FormatDateTimePicture(locale, noUserOverride, 0, time, picture.c_str(), part))
      return E_INVALIDARG;
    if (!text.empty()) text += u' ';
    text += part;
  }
  return S_OK;
}

HRESULT DateOfText(const char16_t* text, UINT length, LCID locale, bool noUserOverride, DATE& out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  locale = Effective(locale);
  std::u16string separator;
  std::u16string order;
  std::u16string morning;
  std::u16string evening;
  // The results are not checked: a missing entry stays empty, which leaves the common separators,
  // the month-first order and the plain AM and PM markers.
  LocaleText(locale, LOCALE_SDATE, noUserOverride, separator);
  LocaleText(locale, LOCALE_IDATE, noUserOverride, order);
  LocaleText(locale, LOCALE_S1159, noUserOverride, morning);
  LocaleText(locale, LOCALE_S2359, noUserOverride, evening);

  UINT at = 0;
  auto blanks = [&] {
    while (at < length && IsBlank(text[at])) ++at;
  };
  blanks();
  long long numbers[3] = {};
  unsigned digits[3] = {};
  if (!ReadNumber(text, length, at, numbers[0], digits[0])) return DISP_E_TYPEMISMATCH;

  bool haveDate = false;
  // Without a date the day is 1899-12-30, day zero, so that a time alone becomes a pure fraction:
  // "06:00" gives 0.25.
  long long year = 1899;
  unsigned month = 12;
  unsigned day = 30;
  long long hour = 0;
  long long minute = 0;
  long long second = 0;
  bool haveTime = false;

  // The character after the first number decides: a colon makes that number an hour, anything else
  // must be a date separator. A number alone skips both branches and is refused at the end.
  if (at < length && text[at] != u':') {
    // A date: three numbers, one separator between each two.
    const char16_t between = text[at];
    if (!IsDateSeparator(between, separator)) return DISP_E_TYPEMISMATCH;
    for (int i = 1; i < 3; ++i) {
      if (at >= length || text[at] != between) return DISP_E_TYPEMISMATCH;
      ++at;
      if (!ReadNumber(text, length, at, numbers[i], digits[i])) return DISP_E_TYPEMISMATCH;
    }
    // Where the year, the month and the day stand among the three numbers.
    static const int kMonthFirst[3] = {2, 0, 1};
    static const int kDayFirst[3] = {2, 1, 0};
    static const int kYearFirst[3] = {0, 1, 2};
    // Each table gives the positions of year, month and day. A first number of three or more
    // digits is a year whatever the locale's order. With order "1", "05/03/24" is read as year 24,
    // month 3, day 5.
    const int* place = digits[0] >= 3 || order == u"2" ? kYearFirst : order == u"1" ? kDayFirst : kMonthFirst;
    long long y = numbers[place[0]];
    const long long m = numbers[place[1]];
    const long long d = numbers[place[2]];
    const unsigned yearDigits = digits[place[0]];
    // Two-digit years fall between 1930 and 2029: 29 becomes 2029 and 30 becomes 1930. The count
    // of digits decides, so "0029" stays 29 and is refused below.
    if (yearDigits <= 2) y += y < 30 ? 2000 : 1900;
    // The month has to be checked before DaysInMonth is called, as it indexes a table there.
    if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1 ||
        d > static_cast<long long>(DaysInMonth(y, static_cast<unsigned>(m))))
      return DISP_E_TYPEMISMATCH;
    year = y;
    month = static_cast<unsigned>(m);
    day = static_cast<unsigned>(d);
    haveDate = true;
    if (at < length && (text[at] == u'T' || text[at] == u't')) {
      ++at;
      if (at >= length || !IsDigit(text[at])) return DISP_E_TYPEMISMATCH;
    } else {
      blanks();
    }
    // The date numbers are already copied out, so numbers[0] can be reused for the hour, where the
    // time branch expects it. The colon is required here because that branch starts only on one.
    if (at < length && IsDigit(text[at])) {
      if (!ReadNumber(text, length, at, numbers[0], digits[0])) return DISP_E_TYPEMISMATCH;
      if (at >= length || text[at] != u':') return DISP_E_TYPEMISMATCH;
    } else if (at < length) {
      // Only a time may follow a date.
      return DISP_E_TYPEMISMATCH;
    }
  }
  if (at < length && text[at] == u':') {
    // A time: the hour just read, then minutes and perhaps seconds, perhaps a marker.
    hour = numbers[0];
    unsigned n = 0;
    ++at;
    if (!ReadNumber(text, length, at, minute, n) || n > 2) return DISP_E_TYPEMISMATCH;
    if (at < length && text[at] == u':') {
      ++at;
      if (!ReadNumber(text, length, at, second, n) || n > 2) return DISP_E_TYPEMISMATCH;
    }
    blanks();
    int marker = 0;  // 1 before noon, 2 after
    if (ReadWord(text, length, at, morning) || ReadWord(text, length, at, u"AM")) {
      marker = 1;
    } else if (ReadWord(text, length, at, evening) || ReadWord(text, length, at, u"PM")) {
      marker = 2;
    }
    if (marker != 0) {
      // With a marker the hour is on the 12-hour clock: 12 AM becomes 0, 12 PM stays 12 and 3 PM
      // becomes 15.
      if (hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
      hour = hour % 12 + (marker == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;
    haveTime = true;
  }
  blanks();
  if (at != length || (!haveDate && !haveTime)) return DISP_E_TYPEMISMATCH;
  // The checks above keep the seconds below 86400, so the time cannot run into another day.
  out = JoinDate(year, month, day, hour * 3600 + minute * 60 + second);
  return S_OK;
}

HRESULT CurrencyOfInteger(long long value, LONGLONG& out) {
  // Tested before multiplying, since signed overflow is undefined.
  if (value > kMaxCurrencyUnits || value < -kMaxCurrencyUnits) return DISP_E_OVERFLOW;
  out = value * 10000;
  return S_OK;
}

HRESULT CurrencyOfUnsigned(unsigned long long value, LONGLONG& out) {
  // Compared while still unsigned; after the cast a value above INT64_MAX would look negative and
  // pass.
  if (value > static_cast<unsigned long long>(kMaxCurrencyUnits)) return DISP_E_OVERFLOW;
  out = static_cast<LONGLONG>(value) * 10000;
  return S_OK;
}

HRESULT CurrencyOfDouble(double value, LONGLONG& out) {
  // Exact halves of a ten-thousandth go to even: 0.03125 scales to 312.5 and gives 312. The range
  // test must precede the cast, which is undefined for values that do not fit.
  const double scaled = RoundEven(value * 10000.0);
  // 2^63 is the first double out of range; every double below it converts exactly.
  if (std::isnan(scaled) || scaled >= 9223372036854775808.0 || scaled < -9223372036854775808.0)
    return DISP_E_OVERFLOW;
  out = static_cast<LONGLONG>(scaled);
  return S_OK;
}

HRESULT CurrencyOfText(const char16_t* text, UINT length, LONGLONG& out) {
  if (text == nullptr) return DISP_E_TYPEMISMATCH;
  UINT at = 0;
  while (at < length && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < length && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  // Ten-thousandths as a magnitude: up to 2^63 itself, which only a negative value may reach.
  unsigned long long magnitude = 0;
  bool overflow = false;
  unsigned whole = 0;
  // After an overflow the magnitude stays frozen but the scan goes on, so malformed text is still
  // reported as a type mismatch and not as an overflow.
  auto add = [&](unsigned digit) {
    if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + digit;
  };
  for (; at < length && IsDigit(text[at]); ++at, ++whole) add(static_cast<unsigned>(text[at] - u'0'));
  unsigned fraction = 0;
  bool roundUp = false;
  if (at < length && text[at] == u'.') {
    ++at;
    int next = -1;     // the fifth fraction digit
    bool rest = false;  // a digit other than 0 after it
    for (; at < length && IsDigit(text[at]); ++at) {
      const unsigned digit = static_cast<unsigned>(text[at] - u'0');
      if (fraction < 4) {
        add(digit);
      } else if (next < 0) {
        next = static_cast<int>(digit);
      } else if (digit != 0) {
        rest = true;
      }
      ++fraction;
    }
    // A fifth digit exists only after four have entered the magnitude, so its parity is that of
    // the fourth: "1.23455" rounds to 12346, "1.23445" stays 12344, and "1.234451" rounds to
    // 12345.
    roundUp = next > 5 || (next == 5 && (rest || (magnitude % 2) == 1));
  }
  while (at < length && IsBlank(text[at])) ++at;
  // One digit on either side of the point is enough: ".5" and "5." pass, a lone sign or point does
  // not.
  if (at != length || whole + fraction == 0) return DISP_E_TYPEMISMATCH;
  // Missing fraction digits are filled with zeros to reach the scale: "1.5" goes from 15 to 15000.
  for (unsigned i = fraction; i < 4; ++i) add(0);
  if (roundUp && !overflow) {
    if (magnitude == UINT64_MAX)
      overflow = true;
    else
      ++magnitude;
  }
  const unsigned long long limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
  if (overflow || magnitude > limit) return DISP_E_OVERFLOW;
  // Negated as unsigned, because 2^63 has no positive signed counterpart.
  out = negative ? static_cast<LONGLONG>(0 - magnitude) : static_cast<LONGLONG>(magnitude);
  return S_OK;
}

std::u16string TextOfCurrency(LONGLONG value) {
  const bool negative = value < 0;
  // The magnitude of INT64_MIN does not fit a signed value.
  const unsigned long long magnitude =
      negative ? 0 - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  unsigned long long whole = magnitude / 10000;
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  char16_t digits[32];
  int n = 0;
  // Digits come out lowest first and are appended in reverse below. The loop runs at least once,
  // so zero gives "0".
  do {
    digits[n++] = static_cast<char16_t>(u'0' + whole % 10);
    whole /= 10;
  } while (whole != 0);
  std::u16string text;
  if (negative) text += u'-';
  while (n > 0) text += digits[--n];
  if (fraction != 0) {
    text += u'.';
    // Digits are written from the tenths down until nothing remains, which keeps inner zeros and
    // drops trailing ones: a fraction of 50 gives ".005".
    unsigned scale = 1000;
    while (fraction != 0) {
      text += static_cast<char16_t>(u'0' + fraction / scale);
      fraction %= scale;
      scale /= 10;
    }
  }
  return text;
}

// Rounds to whole units with halves to even: 25000 gives 2, 35000 gives 4 and -35000 gives -4. The
// step takes its sign from `value`, because `whole` is 0 for amounts such as -6000, which must
// give -1.
long long RoundCurrency(LONGLONG value) {
  long long whole = value / 10000;
  const long long rest = value % 10000;
  const long long half = rest < 0 ? -rest : rest;
  if (half > 5000 || (half == 5000 && (whole % 2) != 0)) whole += value < 0 ? -1 : 1;
  return whole;
}

}  // namespace QivPlat::Internal
