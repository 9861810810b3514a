// Locale settings of the calling thread: separators, currency, date and time patterns, day and month
// names, digits and the markers of the 12-hour clock, the thread's locale itself, and the time-zone
// bias that the library's date and time conversions use.
//
// Every query reads the locale of the calling thread (the user default locale when it has none), so
// a thread that switched its locale sees its own conventions; nothing is cached.
#pragma once

#include "plat/nls.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/memory/collections.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

enum DateFormat { DateFormatDMY = 0, DateFormatMDY = 1, DateFormatYMD = 2 };
enum TimeFormat { TimeFormat12 = 0, TimeFormat24 = 1 };

// A setting of the thread's locale, at most 256 UTF-16 units, as UTF-8; the default text (null for a
// null default) when the setting cannot be read. With stripQuoted every stretch in single quotes is
// dropped together with its quotes, so literal text inside a pattern disappears.
QIVGUI_API AnsiStr GetLocaleText(LCTYPE type, const char* defaultText = nullptr, bool stripQuoted = false);
QIVGUI_API void GetLocaleText(AnsiStr& out, LCTYPE type, const char* defaultText, bool stripQuoted);
// The setting read as an unsigned decimal of at most 10 digits; the default when it cannot be read
// or is no such number (an empty text included).
QIVGUI_API unsigned GetLocaleNumber(LCTYPE type, unsigned defaultNumber);

class QIVGUI_API Setup {
 public:
  // First characters of the separators and signs (AnsiChar: one UTF-8 sequence, or empty).
  static AnsiChar GetComma();             // decimal separator, "." by default
  static AnsiChar GetThousand();          // group separator, ","
  static AnsiChar GetCurrencyComma();     // ".", of money amounts
  static AnsiChar GetCurrencyThousand();  // ",", of money amounts
  // The first character of the currency symbol ("kr." gives "k"); empty without one.
  static AnsiChar GetCurrencySymbol();
  static AnsiChar GetDateSeparator();  // "/"
  static AnsiChar GetTimeSeparator();  // ":"
  static AnsiChar GetNegativeSign();   // "-"
  static AnsiChar GetPositiveSign();   // empty by default

  static AnsiStr GetCountryCode();  // three letters, "USA" by default
  static AnsiStr GetCountryName(bool english);
  static AnsiStr GetLanguageCode();  // Windows' three letters, "ENU" by default
  static AnsiStr GetLanguageName(bool english);

  // Windows pictures ("dd.MM.yyyy", "dddd, MMMM d yyyy", "HH:mm"), literal text kept.
  static AnsiStr GetDatePattern(bool shortForm);
  static AnsiStr GetTimePattern();
  static AnsiStr GetHour12Marker();  // the before-noon designator
  static AnsiStr GetHour24Marker();  // the after-noon designator

  // Day 0 is Sunday, 1 to 6 Monday to Saturday; months 1 to 12. Empty out of range.
  static AnsiStr GetDayName(unsigned day);
  static AnsiStr GetShortDayName(unsigned day);
  static AnsiStr GetMonthName(unsigned month);
  static AnsiStr GetShortMonthName(unsigned month);
  // The locale's digits "0" to "9" when it substitutes them, else "0123456789".
  static AnsiStr GetNativeDigits();

  static unsigned GetFractions();       // fraction digits of numbers, 2 by default
  static unsigned GetFirstDayOfWeek();  // 0 Sunday, 1 Monday, ...
  static DateFormat GetDateFormatA();
  static TimeFormat GetTimeFormatA();
  static bool HasDayLeadingZeros();
  static bool HasMonthLeadingZeros();
  static bool IsLongYearFormat();
  static bool HasYearLeadingZeros() { return true; }
  // From the time pattern with its quoted parts dropped.
  static bool HasHourLeadingZeros();
  static bool HasMinuteLeadingZeros();
  static bool HasSecondLeadingZeros();
  static bool UseTimeMarker();
  static bool UseTimeMarkerAsPrefix();
  static bool UseTimeMarkerAsSuffix();

  // The thread's locale id, LOCALE_USER_DEFAULT when it has none.
  static unsigned long GetCurrentLocaleID();
  // Sets the thread's locale and returns the previous one.
  static unsigned long SetCurrentLocale(unsigned long localeId);
  // By a name such as "de-AT", "de_at" or "DE-at" (language, then region; further parts ignored); an
  // empty name selects the user default. On success the locale-changed handler, when one is set, gets
  // the normalised name ("de-AT", empty for the user default). A name no locale matches gives false
  // with the error message "Could not get locale for '<name>'", and the thread's locale stays.
  static bool SetCurrentLocale(const AnsiStr& name);
  // Fills locales with a copy of the names of the installed locales, sorted; false when a copy could
  // not be made (the names copied so far stay).
  static bool GetInstalledLocales(Store<AnsiStr>& locales);

  // Minutes; universal time = local time + bias. The system's bias now, 0 when it cannot be had.
  static int GetRealTimeZoneBias();
  // The calling thread's own bias when it set one, otherwise the system's current bias.
  static int GetTimeZoneBias();
  // Sets the calling thread's own bias (a thread that cannot have a record of its own sets the shared
  // fallback record). False only when there is no record at all (process end).
  static bool SetTimeZoneBias(int bias);
  static bool IsTimeZoneBiasSet();
};

}  // namespace QivGuiBase
