// The wall clock, file times and the conversions between universal and local time.
//
// Universal time comes from the system's real-time clock, or, while a test has installed it, from the
// layer's own wall clock (QivPlat::TestWallClock), which runs on the layer's monotonic clock and so
// stands still under the manual clock. SetSystemTime and SetLocalTime move only that test clock: this
// layer never sets the host's clock, and without the test clock they fail with
// ERROR_PRIVILEGE_NOT_HELD.
//
// Local time is the C library's tz database (TZ is honoured). Local times that the zone's rules make
// ambiguous are read as follows:
//   - a local time in the hour that is repeated when daylight saving time ends is the first of the
//     two instants (still daylight saving time);
//   - a local time in the hour that is skipped when daylight saving time begins is read with the
//     offset in effect before the change (02:30 in Berlin on the day of the change gives 01:30
//     universal time, which the clocks show as 03:30).
#pragma once

#include "plat/timezone.h"
#include "plat/types.h"

struct tm;

#ifndef QIVPLAT_FILETIME_DEFINED
#define QIVPLAT_FILETIME_DEFINED
// 100-nanosecond intervals since 1601-01-01 00:00 universal time, low half first.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;
#endif

#define ERROR_PRIVILEGE_NOT_HELD 1314L

// Seconds since 1970-01-01 00:00 universal time, as the C run time of the suite counts them.
typedef int64_t __time64_t;
// The latest value the run time's 64-bit time functions accept: 3000-12-31 23:59:59.
#define QIVPLAT_MAX_TIME64 32535215999ll

extern "C" {

QIVPLAT_API void WINAPI GetSystemTime(LPSYSTEMTIME universal);
QIVPLAT_API void WINAPI GetLocalTime(LPSYSTEMTIME local);
QIVPLAT_API void WINAPI GetSystemTimeAsFileTime(LPFILETIME universal);
// Set the test wall clock; ERROR_PRIVILEGE_NOT_HELD without it, ERROR_INVALID_PARAMETER for a time
// that SystemTimeToFileTime refuses.
QIVPLAT_API BOOL WINAPI SetSystemTime(const SYSTEMTIME* universal);
QIVPLAT_API BOOL WINAPI SetLocalTime(const SYSTEMTIME* local);

// Years 1601 to 30827 of the Gregorian calendar; every field is checked (the day of the week is
// ignored) and a bad one fails with ERROR_INVALID_PARAMETER.
QIVPLAT_API BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Any value below 2^63; the day of the week is filled in.
QIVPLAT_API BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// Through the current zone: local = universal - bias of that instant.
QIVPLAT_API BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* universal, LPFILETIME local);
QIVPLAT_API BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME universal);
// -1, 0 or 1.
QIVPLAT_API LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b);

// With a null zone the system's zone and the rules of that date apply (the tz database). A zone
// given applies its bias and, when it has daylight saving time, its recurring transitions in the
// year of the date (Windows' form: wMonth, wDayOfWeek, wDay the week 1 to 5, 5 the last).
QIVPLAT_API BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone,
                                                        const SYSTEMTIME* universal, LPSYSTEMTIME local);
QIVPLAT_API BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                                        LPSYSTEMTIME universal);

// The C run time's universal-time functions on 64-bit seconds, 1970 to the end of 3000.
// _mkgmtime64 normalises the fields (a day 32 runs into the next month), fills in the weekday and
// the day of the year and returns the seconds; -1 for a time outside the range or a null pointer.
QIVPLAT_API __time64_t _mkgmtime64(struct tm* broken);
// 0 and the fields of the time; EINVAL for a null pointer or a time outside the range, with every
// field of the result set to -1.
QIVPLAT_API int _gmtime64_s(struct tm* broken, const __time64_t* seconds);

}  // extern "C"

namespace QivPlat {

// The test wall clock. Install sets universal time to the given FILETIME value; from then on it runs
// on the layer's monotonic clock (so it stands still while the manual clock is installed and moves
// when that is advanced). Uninstall returns to the system's clock. For test programs only.
class QIVPLAT_API TestWallClock {
 public:
  static void Install(uint64_t fileTime);
  static void Uninstall();
  static bool IsInstalled();
};

}  // namespace QivPlat
