// Times (and, through the same picture formatter, dates) written by a locale's pictures.
//
// A picture is Windows' own: h, hh (12-hour clock), H, HH (24-hour clock), m, mm, s, ss, t (the
// first character of the marker) and tt (the marker); for dates d, dd, ddd (short day name), dddd
// (day name), M, MM, MMM (short month name), MMMM (month name), y, yy, yyyy and g or gg (the era,
// "A.D."). Longer runs of a letter count as its longest form. Text in single quotes is copied as
// it stands, two single quotes being one; every other character is copied too. As in Windows, MMMM
// is the genitive form of the month's name (LOCALE_RETURN_GENITIVE_NAMES) when the picture also
// holds the day of the month (d or dd): "17 мая", but "май 2024".
#pragma once

#include <string>

#include "plat/nls.h"
#include "plat/timezone.h"
#include "plat/types.h"

#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u

extern "C" {

// The time of `time` (the current local time when null; its date fields are not looked at) in the
// picture `format`, or in the locale's time picture (LOCALE_STIMEFORMAT, with the user's own setting
// unless LOCALE_NOUSEROVERRIDE) when the format is null. The flags drop the minutes and seconds, the
// seconds or the marker (each with the separator before it, or after it for a leading field), or
// force the 24-hour clock. The count is in UTF-16 units with the NUL; 0 asks for the size. 0 on
// failure: ERROR_INVALID_PARAMETER for an unknown locale or a time out of range,
// ERROR_INVALID_FLAGS for unknown flags or LOCALE_NOUSEROVERRIDE with a format,
// ERROR_INSUFFICIENT_BUFFER when the text does not fit.
QIVPLAT_API int WINAPI GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text,
                                      int count);

// The date of `date` (the current local date when null; its time fields are not looked at) in the
// picture `format`, or in the locale's short (DATE_SHORTDATE, the default) or long (DATE_LONGDATE)
// date picture, LOCALE_SSHORTDATE and LOCALE_SLONGDATE with the user's own setting unless
// LOCALE_NOUSEROVERRIDE. The count is in UTF-16 units with the NUL; 0 asks for the size. 0 on
// failure: ERROR_INVALID_PARAMETER for an unknown locale or a date that does not exist (years 1601
// to 30827), ERROR_INVALID_FLAGS for other flags, for both forms at once and for a form or
// LOCALE_NOUSEROVERRIDE with a format, ERROR_INSUFFICIENT_BUFFER when the text does not fit. The
// other forms of Windows (year and month, month and day, alternative calendars, reading order) are
// not supported and fail with ERROR_INVALID_FLAGS.
QIVPLAT_API int WINAPI GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR text,
                                      int count);

}  // extern "C"

namespace QivPlat {

// The picture formatter behind GetTimeFormatW, for dates as well: writes `time` by `picture` with the
// names and markers of the locale (user settings unless noUserOverride). The TIME_ flags apply.
// False, with the thread's last error, for an unknown locale.
QIVPLAT_API bool FormatDateTimePicture(LCID locale, bool noUserOverride, DWORD flags, const SYSTEMTIME& time,
                                       const char16_t* picture, std::u16string& text);

}  // namespace QivPlat
