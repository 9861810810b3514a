// Dates and times as a user types them in the short notation of the calling thread's locale: its
// order of day, month and year, its date and time separators (any ASCII punctuation or white space
// separates as well), the 12- or 24-hour clock with the markers before or after the time, and
// two-digit years completed by the user's two-digit year limit (HKEY_CURRENT_USER "Control
// Panel\International\Calendars\TwoDigitYearMax", value "1", 2029 when missing).
//
// The readers follow the convention of the number readers: leading white space is skipped (a
// no-break space counts as a space), every output pointer may be null, `end` receives the position
// after what was read and nothing after it is examined; without `end` only white space may follow.
// 0 for a complete and valid value, -1 for a null or blank text, -2 otherwise; the outputs keep what
// was read up to a failure.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/strings/ansichar.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Month, day and year in the locale's order (each day and month of one or two digits, the year of
// up to four; a year left out, where it comes last, is the current one).
QIVGUI_API int Str2Date(const char* text, const char** end, LONG* day, LONG* month, LONG* year);
// Hour and minute of one or two digits, seconds of up to two, with the locale's markers.
QIVGUI_API int Str2Time(const char* text, const char** end, LONG* hour, LONG* minute, LONG* second);
// A date, then a time; a date alone gives -1 with the time 00:00:00.
QIVGUI_API int Str2DateTime(const char* text, const char** end, LONG* day, LONG* month, LONG* year, LONG* hour,
                            LONG* minute, LONG* second);
// Skips white space and then one ASCII punctuation character or the separator, with the white space
// after it.
QIVGUI_API const char* SkipSeparator(const char* text, const AnsiChar& separator);

}  // namespace QivGuiBase
