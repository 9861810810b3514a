// Clocks, the current date and time, and conversions between the library's dates and the system's
// time types and counts.
//
// Local time follows the system's zone unless the calling thread has set its own time-zone bias
// (Setup::SetTimeZoneBias); then that bias wins for every local time here: the current local time,
// setting the local clock and the conversions between universal and local time.
//
// Counts: milliseconds and nanoseconds since 1601-01-01 00:00 universal time (a FILETIME divided by
// 10,000 or times 100), and seconds since 1970-01-01 00:00 universal time. Conversions take a
// datetime as it stands: no zone is applied unless the name says so.
#pragma once

#include <cstdint>
#include <ctime>

#include "plat/systime.h"
#include "plat/types.h"
#include "qiv/gui/base/time/datetypes.h"
#include "qiv/gui/base/export.h"

namespace QivGuiBase {

// Millisecond ticks since the system started; the forms with `since` give the ticks elapsed since an
// earlier value (the 32-bit form across the wrap too).
QIVGUI_API DWORD GetClockTicks();
QIVGUI_API DWORD GetClockTicks(DWORD since);
QIVGUI_API uint64_t GetClockTicks64();
QIVGUI_API uint64_t GetClockTicks64(uint64_t since);

// The performance counter: counts per second (asked once, 1,000,000 when the system cannot say), the
// counter (0 when it cannot be read), and a count as units per second (1,000 for milliseconds),
// rounded to the nearest; 0 when the frequency is 0.
QIVGUI_API uint64_t GetHighResolutionClockFrequency();
QIVGUI_API uint64_t GetHighResolutionClockTicks();
QIVGUI_API uint64_t GetHighResolutionClockTicks(uint64_t since);
QIVGUI_API uint64_t GetHighResolutionTime(uint64_t ticks, unsigned unit);

// The current local and universal date and time; always true.
QIVGUI_API bool GetCurrentDate(LONG& day, LONG& month, LONG& year);
QIVGUI_API bool GetCurrentTime(LONG& hour, LONG& minute, LONG& second, LONG& millisecond);
QIVGUI_API bool GetCurrentDateTime(LONG& day, LONG& month, LONG& year, LONG& hour, LONG& minute, LONG& second,
                                   LONG& millisecond);
QIVGUI_API bool GetCurrentUniversalDate(LONG& day, LONG& month, LONG& year);
QIVGUI_API bool GetCurrentUniversalTime(LONG& hour, LONG& minute, LONG& second, LONG& millisecond);
QIVGUI_API bool GetCurrentUniversalDateTime(LONG& day, LONG& month, LONG& year, LONG& hour, LONG& minute,
                                            LONG& second, LONG& millisecond);

// Setting the clock: the date or time forms keep the other fields of the clock. The result is the
// system's: the platform layer sets only its test clock and refuses otherwise
// (ERROR_PRIVILEGE_NOT_HELD).
QIVGUI_API bool SetCurrentDate(LONG day, LONG month, LONG year);
QIVGUI_API bool SetCurrentTime(LONG hour, LONG minute, LONG second, LONG millisecond);
QIVGUI_API bool SetCurrentDateTime(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second,
                                   LONG millisecond);
QIVGUI_API bool SetCurrentUniversalDate(LONG day, LONG month, LONG year);
QIVGUI_API bool SetCurrentUniversalTime(LONG hour, LONG minute, LONG second, LONG millisecond);
QIVGUI_API bool SetCurrentUniversalDateTime(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second,
                                            LONG millisecond);

// Day of week and milliseconds 0; nothing checked.
QIVGUI_API SYSTEMTIME DateTime2SystemTime(const datetime& dt);
// 0 when the system refuses the fields (years 1601 to 30827); 1601-01-01 00:00:00 is 0 as well.
QIVGUI_API FILETIME DateTime2FileTime(const datetime& dt);
QIVGUI_API int64_t DateTime2Milliseconds(const datetime& dt);
QIVGUI_API uint64_t DateTime2Milliseconds(const datetime& dt, uint64_t milliseconds);
QIVGUI_API uint64_t DateTime2Nanoseconds(const datetime& dt, uint64_t nanoseconds);
// Seconds since 1970 of the datetime read as universal time; 0 when the run time refuses it (before
// 1970 or after 3000).
QIVGUI_API int64_t DateTime2SimpleTime(const datetime& dt);
// Weekday and day of year 0, the daylight flag -1.
QIVGUI_API struct tm DateTime2BrokenTime(const datetime& dt);
QIVGUI_API datetime BrokenTime2DateTime(const struct tm& broken);
// All zero when the system refuses the value; milliseconds are dropped.
QIVGUI_API datetime FileTime2DateTime(const FILETIME& ft);
QIVGUI_API uint64_t FileTime2UHyper(const FILETIME& ft);
QIVGUI_API FILETIME UHyper2FileTime(uint64_t value);
// The sub-second part is lost.
QIVGUI_API datetime Milliseconds2DateTime(int64_t milliseconds);
// The datetime of the whole seconds; rest, when given, gets what lies below the second.
QIVGUI_API datetime Milliseconds2DateTime(uint64_t milliseconds, uint64_t* rest);
QIVGUI_API datetime Nanoseconds2DateTime(uint64_t nanoseconds, uint64_t* rest);
// Universal time of seconds since 1970; all zero for negative values and those after 3000.
QIVGUI_API datetime SimpleTime2DateTime(int64_t seconds);
// The weekday and the milliseconds are dropped.
QIVGUI_API datetime SystemTime2DateTime(const SYSTEMTIME& st);

// Universal to local time and back (the thread's bias when set, else the system's zone and the rules
// of that date); the input unchanged when the system cannot convert it.
QIVGUI_API datetime GetLocalDateTime(const datetime& universal);
QIVGUI_API datetime GetUniversalDateTime(const datetime& local);

}  // namespace QivGuiBase
