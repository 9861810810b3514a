// The time zone of the system: the C library's tz database, so TZ is honoured.
#pragma once

#include "plat/types.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

// Biases in minutes: universal time = local time + bias (+ the standard or daylight bias).
typedef struct _TIME_ZONE_INFORMATION {
  LONG Bias;
  WCHAR StandardName[32];
  SYSTEMTIME StandardDate;
  LONG StandardBias;
  WCHAR DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
} TIME_ZONE_INFORMATION, *PTIME_ZONE_INFORMATION, *LPTIME_ZONE_INFORMATION;

#define TIME_ZONE_ID_UNKNOWN 0u
#define TIME_ZONE_ID_STANDARD 1u
#define TIME_ZONE_ID_DAYLIGHT 2u
#define TIME_ZONE_ID_INVALID 0xFFFFFFFFu

extern "C" {
// The zone in effect now. A zone without daylight saving time in the current year gives
// TIME_ZONE_ID_UNKNOWN with empty transition dates. Otherwise the transitions of this year are given
// in Windows' recurring form (wYear 0, wMonth, wDayOfWeek, wDay the week 1 to 5 of the month, 5 being
// the last, and the local time at which the change happens); the names are the zone's abbreviations.
QIVPLAT_API DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION information);
}
