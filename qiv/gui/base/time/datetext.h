// Date and time texts exchanged with servers and files: ISO 8601, the HTTP date (RFC 1123), the IMAP
// date-time (RFC 3501), nanosecond time stamps, and the time of day in the user's locale.
//
// Zone offsets are a bias in minutes as Windows counts it: universal time = local time + bias, so
// +01:00 is -60 and -05:00 is 300. Writers return an AnsiStr; readers take zero-terminated 8-bit
// text and return 0, -1 for a null text or one of white space only, or -2 for anything else wrong.
// Every output pointer of a reader may be null. The forms with an `end` pointer store where reading
// stopped and do not look further; the others accept only white space after the value. White space
// is the C locale's (space, tab, line feed, vertical tab, form feed, carriage return).
#pragma once

#include <cstdint>

#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// "YYYY-MM-DD"; nothing is checked.
QIVGUI_API AnsiStr Date2ISOStr(const date& d);
QIVGUI_API AnsiStr Date2ISOStr(LONG day, LONG month, LONG year);
// "hh:mm:ss", then, with a fraction in [0, 1) that does not round to 0 at 16 decimals, "." and its
// digits without trailing zeros, then, with an offset, "Z" for 0 or "+hh:mm" / "-hh:mm".
QIVGUI_API AnsiStr Time2ISOStr(LONG hour, LONG minute, LONG second, const double* fraction, const LONG* offset);
QIVGUI_API AnsiStr Time2ISOStr(const struct time& t, const double* fraction, const LONG* offset);
// The ISO date, "T" and the ISO time.
QIVGUI_API AnsiStr DateTime2ISOStr(const datetime& dt, const double* fraction, const LONG* bias);
QIVGUI_API AnsiStr DateTime2ISOStr(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second,
                                   const double* fraction, const LONG* bias);
// A local date and time with its offset from universal time: the thread's bias when it set one,
// otherwise what the system's zone gives for that date (0 when it cannot say).
QIVGUI_API AnsiStr LocalDateTime2ISOStr(const datetime& local);
// A time stamp (nanoseconds since 1601-01-01 universal time) as "YYYY-MM-DDThh:mm:ss", then, unless
// withoutFraction or the stamp lies on a whole second, "." and nine digits, then "Z".
QIVGUI_API AnsiStr TimeStamp2ISOStr(uint64_t nanoseconds, bool withoutFraction);

// "Sun, 06 Nov 1994 08:49:37 GMT" and "06-Nov-1994 08:49:37 +0000" of a universal date and time;
// the empty string for an invalid one.
QIVGUI_API AnsiStr UniversalDateTime2RFC1123Str(const datetime& universal);
QIVGUI_API AnsiStr UniversalDateTime2RFC3501Str(const datetime& universal);
// The same of a local date and time, converted to universal time first.
QIVGUI_API AnsiStr LocalDateTime2RFC1123Str(const datetime& local);
QIVGUI_API AnsiStr LocalDateTime2RFC3501Str(const datetime& local);

// The time of day in the user's notation, built here from the calling thread's locale settings:
// the 12- or 24-hour clock, leading zeros, the time separator and the marker before or after the
// time. The buffer needs 41 bytes; out-of-range values write "error". A null buffer gives null.
QIVGUI_API char* Time2Str(char* buffer, LONG hour, LONG minute);
QIVGUI_API char* Time2Str(char* buffer, LONG hour, LONG minute, LONG second);
// The time of day as the installed time formatter writes it, or, without one, as the system writes
// it for the thread's locale. The buffer needs 65 bytes; out-of-range values, a failing formatter or
// system and texts longer than 64 bytes write "error". A null buffer gives null.
QIVGUI_API char* Time2Text(char* buffer, LONG hour, LONG minute);
QIVGUI_API char* Time2Text(char* buffer, LONG hour, LONG minute, LONG second);
// The process-wide time formatter of Time2Text; null removes it. Set at start-up, read unlocked.
typedef bool (*TimeFormatHandler)(AnsiStr& text, LONG hour, LONG minute, LONG second, bool withSeconds);
QIVGUI_API void SetTimeFormatHandler(TimeFormatHandler handler);
QIVGUI_API TimeFormatHandler GetTimeFormatHandler();
// The process-wide date formatter of Date2Text (localedate.h), of the same kind.
typedef bool (*DateFormatHandler)(AnsiStr& text, LONG day, LONG month, LONG year, bool longForm);
QIVGUI_API void SetDateFormatHandler(DateFormatHandler handler);
QIVGUI_API DateFormatHandler GetDateFormatHandler();

// ISO dates: four digits of year, two of month, two of day, each "-" optional; the date must be
// valid (1753-01-02 to 4712-12-30).
QIVGUI_API int ISOStr2Date(const char* text, date& d);
QIVGUI_API int ISOStr2Date(const char* text, const char** end, LONG* day, LONG* month, LONG* year);
// ISO times: "hh", optional ":", "mm", optional ":", then when a digit follows "ss" with an optional
// fraction (".d..."), then an optional zone ("Z", or "+"/"-" with "hh", optional ":" and "mm").
// hasZone tells whether a zone was written. 24:00 is refused.
QIVGUI_API int ISOStr2Time(const char* text, struct time& t, double* fraction, LONG* bias, bool* hasZone);
QIVGUI_API int ISOStr2Time(const char* text, const char** end, LONG* hour, LONG* minute, LONG* second,
                           double* fraction, LONG* bias, bool* hasZone);
// An ISO date, then "T" or one white-space character and an ISO time; a date alone is midnight with
// no zone.
QIVGUI_API int ISOStr2DateTime(const char* text, datetime& dt, double* fraction, LONG* bias, bool* hasZone);
QIVGUI_API int ISOStr2DateTime(const char* text, const char** end, LONG* day, LONG* month, LONG* year, LONG* hour,
                               LONG* minute, LONG* second, double* fraction, LONG* bias, bool* hasZone);
// The value in local or universal time; a text without a zone is taken as already being so.
QIVGUI_API int ISOStr2LocalDateTime(const char* text, datetime& local);
QIVGUI_API int ISOStr2UniversalDateTime(const char* text, datetime& universal);
// Date "T" time with an optional fraction (nine digits kept, further ones dropped) and zone, as
// nanoseconds since 1601-01-01 universal time; 0 on every failure.
QIVGUI_API int ISOStr2TimeStamp(const char* text, uint64_t& nanoseconds);

// "[Day,] DD Mon YYYY hh:mm[:ss] [zone]": the zone "+hhmm" / "-hhmm" or one of the names UT, GMT,
// EST, EDT, CST, CDT, MST, MDT, PST, PDT and the military letters A-I, K-Z (no J). The values come
// back as written with the bias apart; on failure the datetime and the bias are 0.
QIVGUI_API int RFC1123Str2DateTime(const char* text, datetime& dt, LONG& bias);
QIVGUI_API int RFC1123Str2LocalDateTime(const char* text, datetime& local);
QIVGUI_API int RFC1123Str2UniversalDateTime(const char* text, datetime& universal);
// "DD-Mon-YYYY hh:mm[:ss] [+hhmm|-hhmm]"; no zone names.
QIVGUI_API int RFC3501Str2DateTime(const char* text, datetime& dt, LONG& bias);
QIVGUI_API int RFC3501Str2LocalDateTime(const char* text, datetime& local);
QIVGUI_API int RFC3501Str2UniversalDateTime(const char* text, datetime& universal);

}  // namespace QivGuiBase
