// The picture formatter of times and dates, and GetTimeFormatW on it.
#include "plat/datefmt.h"

#include <vector>

#include "plat/error.h"
#include "plat/systime.h"

namespace {

// A piece of output. The flag separates a field's value from literal text, so that dropping a
// field can take back the literals before it and stop at the previous field.
struct Chunk {
  bool field;
  std::u16string text;
};

// Case matters: m is minutes and M months, while D, S or Y are plain text.
bool IsFieldLetter(char16_t c) {
  switch (c) {
    case u'h':
    case u'H':
    case u'm':
    case u's':
    case u't':
    case u'd':
    case u'M':
    case u'y':
    case u'g':
      return true;
    default:
      return false;
  }
}

// Returns false and leaves text untouched when the lookup fails, so a caller that ignores the
// result keeps its empty string.
bool LocaleText(LCID locale, LCTYPE type, bool noUserOverride, std::u16string& text) {
  char16_t buffer[128];
  const int n = GetLocaleInfoW(locale, type | (noUserOverride ? LOCALE_NOUSEROVERRIDE : 0u), buffer, 128);
  if (n <= 0) return false;
  // The count returned by GetLocaleInfoW includes the terminating NUL, which must not end up in
  // the string.
  text.assign(buffer, static_cast<size_t>(n - 1));
  return true;
}

// The width is a minimum: Number(5, 2) is 05 and Number(2024, 1) is 2024. The loop body runs once
// even for zero, which gives 0 and not an empty string.
std::u16string Number(unsigned value, unsigned width) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  while (digits.size() < width) digits.insert(digits.begin(), u'0');
  return digits;
}

// 0 Sunday to 6 Saturday, of the Gregorian date.
unsigned Weekday(unsigned year, unsigned month, unsigned day) {
  static const unsigned kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // Guards the table index below. GetTimeFormatW does not check the date, so a month outside 1 to
  // 12 can arrive here.
  if (month < 1 || month > 12) return 0;
  // January and February count with the year before, which puts the leap day at the end. For 29
  // February 2024: 2023 + 505 - 20 + 5 + 3 + 29 = 2545, and 2545 % 7 = 4, a Thursday.
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// Whether the picture holds the day of the month (d or dd outside quotes): then long month names are
// the genitive ones.
bool HasDayNumber(const char16_t* picture) {
  bool quoted = false;
  for (const char16_t* p = picture; p != nullptr && *p != 0;) {
    if (*p == u'\'') {
      // A doubled quote inside quoted text toggles twice and so leaves the state as it was.
      quoted = !quoted;
      ++p;
      continue;
    }
    if (quoted || *p != u'd') {
      ++p;
      continue;
    }
    unsigned count = 0;
    while (*p == u'd') {
      ++p;
      ++count;
    }
    // Three or more d are a weekday name and do not count: "d MMMM" holds a day number, "dddd,
    // MMMM" does not.
    if (count <= 2) return true;
  }
  return false;
}

// Whether a field of that letter is dropped by the flags.
bool Dropped(char16_t letter, DWORD flags) {
  if (letter == u's') return (flags & (TIME_NOSECONDS | TIME_NOMINUTESORSECONDS)) != 0;
  if (letter == u'm') return (flags & TIME_NOMINUTESORSECONDS) != 0;
  if (letter == u't') return (flags & TIME_NOTIMEMARKER) != 0;
  return false;
}

}  // namespace

namespace QivPlat {

bool FormatDateTimePicture(LCID locale, bool noUserOverride, DWORD flags, const SYSTEMTIME& time,
                           const char16_t* picture, std::u16string& text) {
  // Fetched just to learn whether the locale is known, before any work is done. Later lookups
  // ignore their result and leave the field empty.
  std::u16string probe;
  if (!LocaleText(locale, LOCALE_SNAME, true, probe)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::vector<Chunk> chunks;
  // Looked up for the whole picture in advance, because the day may come after the month, as in
  // "MMMM d".
  const bool genitive = HasDayNumber(picture);
  bool skipLiterals = false;  // a leading field was dropped: so is the text after it
  auto literal = [&](const std::u16string& s) {
    if (!skipLiterals) chunks.push_back({false, s});
  };
  for (const char16_t* p = picture; p != nullptr && *p != 0;) {
    if (*p == u'\'') {
      std::u16string quoted;
      // 'o''clock' gives o'clock. A quote that is never closed takes the rest of the picture as
      // text, which is why the closing one is skipped only if present.
      for (++p; *p != 0; ++p) {
        if (*p == u'\'') {
          if (p[1] != u'\'') break;
          ++p;  // two single quotes are one
        }
        quoted += *p;
      }
      if (*p == u'\'') ++p;
      literal(quoted);
      continue;
    }
    if (!IsFieldLetter(*p)) {
      literal(std::u16string(1, *p++));
      continue;
    }
    const char16_t letter = *p;
    unsigned count = 0;
    // A run of one letter is one field, and its length selects the form.
    while (*p == letter) {
      ++p;
      ++count;
    }
    if (Dropped(letter, flags)) {
      // The text between the field before and this one goes with it.
      while (!chunks.empty() && !chunks.back().field) chunks.pop_back();
      // No field is left before this one, so the following text would lead the result: "tt h:mm"
      // without its marker becomes "h:mm", with no space in front.
      if (chunks.empty()) skipLiterals = true;
      continue;
    }
    skipLiterals = false;
    std::u16string value;
    const bool force24 = (flags & TIME_FORCE24HOURFORMAT) != 0;
    switch (letter) {
      case u'h':
      case u'H': {
        unsigned hour = time.wHour;
        if (letter == u'h' && !force24) {
          // Hours 0 and 12 both show as 12, and 13 as 1. TIME_FORCE24HOURFORMAT makes h behave
          // like H.
          hour %= 12;
          if (hour == 0) hour = 12;
        }
        value = Number(hour, count >= 2 ? 2 : 1);
        break;
      }
      case u'm':
        value = Number(time.wMinute, count >= 2 ? 2 : 1);
        break;
      case u's':
        value = Number(time.wSecond, count >= 2 ? 2 : 1);
        break;
      case u't': {
        std::u16string marker;
        LocaleText(locale, time.wHour < 12 ? LOCALE_S1159 : LOCALE_S2359, noUserOverride, marker);
        value = count >= 2 ? marker : marker.substr(0, marker.empty() ? 0 : 1);
        break;
      }
      case u'd':
        if (count <= 2) {
          value = Number(time.wDay, count);
        } else {
          const unsigned weekday = Weekday(time.wYear, time.wMonth, time.wDay);
          // The locale's day names run from Monday.
          const LCTYPE first = count == 3 ? LOCALE_SABBREVDAYNAME1 : LOCALE_SDAYNAME1;
          // Turns Sunday-first into Monday-first: Monday 1 becomes 0 and Sunday 0 becomes 6, the
          // offset of the seventh name.
          LocaleText(locale, first + (weekday + 6) % 7, noUserOverride, value);
        }
        break;
      case u'M':
        if (count <= 2) {
          value = Number(time.wMonth, count);
        } else if (time.wMonth >= 1 && time.wMonth <= 12) {
          const LCTYPE first = count == 3 ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1;
          // Genitive forms are requested for the full names alone; MMM keeps the ordinary
          // abbreviation.
          const LCTYPE form = count >= 4 && genitive ? LOCALE_RETURN_GENITIVE_NAMES : 0u;
          LocaleText(locale, (first + time.wMonth - 1u) | form, noUserOverride, value);
        }
        break;
      case u'y':
        // For 2005, y gives 5, yy gives 05 and three or more give 2005.
        if (count == 1)
          value = Number(time.wYear % 100u, 1);
        else if (count == 2)
          value = Number(time.wYear % 100u, 2);
        else
          value = Number(time.wYear, 1);
        break;
      case u'g':
        value = u"A.D.";
        break;
      default:
        break;
    }
    // Pushed even when the value is empty, since it still marks where a later dropped field must
    // stop removing text.
    chunks.push_back({true, value});
  }
  // The caller's string is first touched here, so it keeps its content when the locale is refused.
  text.clear();
  for (const Chunk& chunk : chunks) text += chunk.text;
  return true;
}

}  // namespace QivPlat

extern "C" {

int WINAPI GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text, int count) {
  const DWORD known = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | TIME_NOMINUTESORSECONDS | TIME_NOSECONDS |
                      TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
  // An explicit format leaves nothing for LOCALE_NOUSEROVERRIDE to apply to, so the two together
  // are refused.
  if ((flags & ~known) != 0 || (format != nullptr && (flags & LOCALE_NOUSEROVERRIDE) != 0)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (count < 0 || (count > 0 && text == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME now;
  if (time == nullptr) {
    GetLocalTime(&now);
    time = &now;
  }
  // Checks the time fields and not the date.
  if (time->wHour > 23 || time->wMinute > 59 || time->wSecond > 59 || time->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool noUserOverride = (flags & LOCALE_NOUSEROVERRIDE) != 0;
  std::u16string picture;
  if (format != nullptr) {
    picture = format;
  } else {
    char16_t buffer[128];
    const int n = GetLocaleInfoW(locale, LOCALE_STIMEFORMAT | (noUserOverride ? LOCALE_NOUSEROVERRIDE : 0u), buffer, 128);
    if (n <= 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    picture.assign(buffer, static_cast<size_t>(n - 1));
  }
  std::u16string result;
  // The formatter has already set the last error.
  if (!QivPlat::FormatDateTimePicture(locale, noUserOverride, flags, *time, picture.c_str(), result)) return 0;
  const int needed = static_cast<int>(result.size()) + 1;
  // A count of 0 asks for the size, NUL included; the target may then be null.
  if (count == 0) return needed;
  if (count < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // copy writes no terminator, so the next line adds it; the size check above has left room.
  result.copy(text, result.size());
  text[result.size()] = 0;
  return needed;
}

}  // extern "C"

namespace {

// 2000 is a leap year, 1900 is not.
bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValidSystemDate(const SYSTEMTIME& date) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must pass before it indexes the table below.
  if (date.wYear < 1601 || date.wYear > 30827 || date.wMonth < 1 || date.wMonth > 12 || date.wDay < 1) return false;
  const unsigned days = kDays[date.wMonth - 1] + (date.wMonth == 2 && IsLeap(date.wYear) ? 1u : 0u);
  return date.wDay <= days;
}

}  // namespace

extern "C" {

// Follows the steps of GetTimeFormatW, but validates the date instead of the time. With neither
// form flag the short date is used; asking for both, or for either along with a format, is an
// error.
int WINAPI GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR text, int count) {
  const DWORD known = LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | DATE_SHORTDATE | DATE_LONGDATE;
  const DWORD forms = flags & (DATE_SHORTDATE | DATE_LONGDATE);
  if ((flags & ~known) != 0 || forms == (DATE_SHORTDATE | DATE_LONGDATE) ||
      (format != nullptr && (forms != 0 || (flags & LOCALE_NOUSEROVERRIDE) != 0))) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (count < 0 || (count > 0 && text == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME today;
  if (date == nullptr) {
    GetLocalTime(&today);
    date = &today;
  }
  if (!IsValidSystemDate(*date)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool noUserOverride = (flags & LOCALE_NOUSEROVERRIDE) != 0;
  std::u16string picture;
  if (format != nullptr) {
    picture = format;
  } else if (!LocaleText(locale, forms == DATE_LONGDATE ? LOCALE_SLONGDATE : LOCALE_SSHORTDATE, noUserOverride,
                         picture)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Only the date is written: the time fields of the picture see midnight.
  SYSTEMTIME day{};
  day.wYear = date->wYear;
  day.wMonth = date->wMonth;
  day.wDay = date->wDay;
  std::u16string result;
  if (!QivPlat::FormatDateTimePicture(locale, noUserOverride, 0, day, picture.c_str(), result)) return 0;
  const int needed = static_cast<int>(result.size()) + 1;
  if (count == 0) return needed;
  if (count < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  result.copy(text, result.size());
  text[result.size()] = 0;
  return needed;
}

}  // extern "C"
