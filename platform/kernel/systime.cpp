// The wall clock, file times and local time over the C library's tz database.
#include "plat/systime.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "plat/clock.h"
#include "plat/error.h"
#include "kernel/zone_internal.h"

namespace {

// A tick is 100 nanoseconds, the unit of FILETIME, and tick counts start at 1601-01-01.
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerDay = 86400 * kTicksPerSecond;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochSeconds = 11644473600;

bool IsGregorianLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; ValidSystemTime and TransitionTicks test it
// before they call.
int DaysInMonth(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsGregorianLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar; months 1 to 12).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Years run from March here, which makes the leap day the last day of its year; January and
  // February count towards the year before.
  year -= month <= 2;
  // Integer division truncates towards zero, so a negative year is shifted first to round down:
  // year -1 gives (-1 - 399) / 400 = -1, not 0.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0 for March, 31 for
  // April, 61 for May. 29 February 2024 is m = 11 of the year 2023, so 337 + 29 - 1 = 365.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. 29
  // February 2024 gives 5 * 146097 + 8765 - 719468 = 19782.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

// Inverse of DaysFromCivil, with the same eras and the same years that start in March.
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The leap days gone by are taken out before the division by 365. The last day of an era gives
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would come out as 400.
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // mp counts months from March as 0, so 10 and 11 are January and February, for which the year
  // below is moved on by one.
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2);
}

// 1970-01-01 was a Thursday.
int WeekdayOfDays(int64_t days) { return static_cast<int>(((days % 7) + 11) % 7); }

// The month is tested before DaysInMonth uses it as an index. wDayOfWeek is not looked at, so a
// wrong weekday does not make a time invalid. The last year allowed keeps TicksOf within 63 bits.
bool ValidSystemTime(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth) && st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 &&
         st.wMilliseconds < 1000;
}

// Expects fields that ValidSystemTime would accept. The epoch shift is 11644473600 / 86400 =
// 134774 whole days, so days since 1970 become days since 1601 without a remainder.
int64_t TicksOf(const SYSTEMTIME& st) {
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kUnixEpochSeconds / 86400;
  return days * kTicksPerDay + ((st.wHour * 60 + st.wMinute) * 60 + st.wSecond) * kTicksPerSecond +
         st.wMilliseconds * 10000ll;
}

// ticks lies in [0, 2^63).
SYSTEMTIME SystemTimeOf(int64_t ticks) {
  SYSTEMTIME st{};
  // The count is not negative, so plain division and remainder split it into whole days and the
  // time within the day.
  const int64_t days = ticks / kTicksPerDay;
  int64_t rest = ticks % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kUnixEpochSeconds / 86400, year, month, day);
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wDayOfWeek = static_cast<WORD>(WeekdayOfDays(days - kUnixEpochSeconds / 86400));
  st.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  st.wMinute = static_cast<WORD>(rest / kTicksPerMinute);
  rest %= kTicksPerMinute;
  st.wSecond = static_cast<WORD>(rest / kTicksPerSecond);
  // Ticks below a millisecond are cut off, not rounded, so a file time that goes through
  // SYSTEMTIME and back can lose up to 9999 ticks.
  st.wMilliseconds = static_cast<WORD>((rest % kTicksPerSecond) / 10000);
  return st;
}

// A file time with its top bit set comes out negative. FileTimeToSystemTime refuses such values
// first, and CompareFileTime casts the result back to unsigned.
int64_t TicksOf(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME FileTimeOf(int64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// Seconds east of universal time that the system's zone has at the universal instant.
long OffsetAt(int64_t unixSeconds) {
  const time_t when = static_cast<time_t>(unixSeconds);
  struct tm local;
  // An instant that the C library cannot break down counts as having offset 0.
  if (localtime_r(&when, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// Division that rounds down, for counts before an epoch and for negative months: FloorDiv(-1, 12)
// is -1, where -1 / 12 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The universal ticks of a local tick count in the system's zone (see the head of systime.h for the
// repeated and the skipped hour). Caller holds the zone lock.
int64_t LocalToUniversalLocked(int64_t localTicks) {
  const int64_t localSeconds = FloorDiv(localTicks, kTicksPerSecond) - kUnixEpochSeconds;
  // The local time is read as if it were universal and the zone is asked one day to either side,
  // so that a change of offset near this time lies between the two answers.
  const long before = OffsetAt(localSeconds - 86400);
  const long after = OffsetAt(localSeconds + 86400);
  // An offset fits when the instant it leads to really has that offset. In the hour a zone skips,
  // neither does: for 02:30 on 31 March 2024 in Berlin, +1 h leads to 01:30 universal, where +2 h
  // already holds.
  const bool beforeFits = OffsetAt(localSeconds - before) == before;
  const bool afterFits = OffsetAt(localSeconds - after) == after;
  long offset = before;
  // Both fit on an ordinary day, when they are equal, and in a repeated hour. 02:30 on 27 October
  // 2024 in Berlin fits +2 h and +1 h; the larger offset gives 00:30 universal, the first of the
  // two. If neither fits, the offset from before the change stays.
  if (beforeFits && afterFits)
    offset = before > after ? before : after;  // the earlier instant
  else if (afterFits)
    offset = after;
  return localTicks - static_cast<int64_t>(offset) * kTicksPerSecond;
}

// The day of a transition of a zone in the given year, as local ticks; false when the zone gives none.
bool TransitionTicks(const SYSTEMTIME& rule, int64_t year, int64_t& ticks) {
  // A month of 0 is how a zone says that it has no transition, and the callers then treat the
  // whole year as standard time.
  if (rule.wMonth < 1 || rule.wMonth > 12) return false;
  int day = rule.wDay;
  // With year 0 the rule recurs: wDay is the occurrence of the weekday in the month, 1 to 5, where
  // 5 means the last one.
  if (rule.wYear == 0) {
    if (rule.wDayOfWeek > 6 || rule.wDay < 1 || rule.wDay > 5) return false;
    const int first = WeekdayOfDays(DaysFromCivil(year, rule.wMonth, 1));
    // First the first such weekday, then whole weeks on. For the last Sunday of October 2024 the
    // month starts on a Tuesday, so 1 + 5 + 28 = 34, which the loop takes back to 27.
    day = 1 + (rule.wDayOfWeek - first + 7) % 7 + (rule.wDay - 1) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
  } else if (rule.wYear != year) {
    // A rule with a year of its own is a fixed date and holds for that year alone.
    return false;
  }
  if (day < 1 || day > DaysInMonth(year, rule.wMonth)) return false;
  SYSTEMTIME at{};
  at.wYear = static_cast<WORD>(year);
  at.wMonth = rule.wMonth;
  at.wDay = static_cast<WORD>(day);
  at.wHour = rule.wHour;
  at.wMinute = rule.wMinute;
  at.wSecond = rule.wSecond;
  ticks = TicksOf(at);
  return true;
}

// Whether daylight saving time holds at a local time of the zone. The repeated hour counts as
// daylight saving time and the skipped one as standard time, as for the system's zone.
bool ZoneDaylightAtLocal(const TIME_ZONE_INFORMATION& zone, int64_t year, int64_t localTicks) {
  int64_t start, end;
  if (!TransitionTicks(zone.DaylightDate, year, start) || !TransitionTicks(zone.StandardDate, year, end)) return false;
  // The start is told in standard time, and the clock jumps ahead there. With biases 0 and -60 the
  // shift is 60 minutes, so a start of 02:00 becomes 03:00 and the skipped 02:30 still counts as
  // standard time.
  const int64_t shift = static_cast<int64_t>(zone.StandardBias - zone.DaylightBias) * kTicksPerMinute;
  start += shift > 0 ? shift : 0;
  // Where daylight saving time starts later in the year than it ends, as in the southern
  // hemisphere, it runs over the new year, and the test below takes both ends of the year.
  if (start < end) return localTicks >= start && localTicks < end;
  return localTicks >= start || localTicks < end;
}

bool ZoneDaylightAtUniversal(const TIME_ZONE_INFORMATION& zone, int64_t year, int64_t universalTicks) {
  int64_t start, end;
  if (!TransitionTicks(zone.DaylightDate, year, start) || !TransitionTicks(zone.StandardDate, year, end)) return false;
  // The start is told in standard time, the end in daylight saving time.
  const int64_t startUniversal = start + static_cast<int64_t>(zone.Bias + zone.StandardBias) * kTicksPerMinute;
  // Universal time is local time plus bias. For Berlin the start is 02:00 - 60 min and the end
  // 03:00 - 120 min, both 01:00 universal.
  const int64_t endUniversal = end + static_cast<int64_t>(zone.Bias + zone.DaylightBias) * kTicksPerMinute;
  if (startUniversal < endUniversal) return universalTicks >= startUniversal && universalTicks < endUniversal;
  return universalTicks >= startUniversal || universalTicks < endUniversal;
}

// The test wall clock: its universal ticks at installation and the monotonic time then.
std::mutex& WallClockLock() {
  // Allocated and not deleted, so the lock can still be used while static objects are being
  // destroyed.
  static std::mutex* lock = new std::mutex();
  return *lock;
}
// These three are read and written under WallClockLock. The two bases belong together: g_wallBase
// is the wall time at the moment the monotonic clock read g_wallMonotonicBase, so both must change
// at once.
bool g_wallInstalled = false;
int64_t g_wallBase = 0;
uint64_t g_wallMonotonicBase = 0;

int64_t NowTicks() {
  {
    std::lock_guard<std::mutex> lock(WallClockLock());
    if (g_wallInstalled) {
      // Nanoseconds to ticks: 1750 ms are 1750000000 ns, which add 17500000 ticks to the base.
      const uint64_t elapsed = QivPlat::MonotonicNanoseconds() - g_wallMonotonicBase;
      return g_wallBase + static_cast<int64_t>(elapsed / 100);
    }
  }
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<int64_t>(now.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond + now.tv_nsec / 100;
}

// Moves the test clock alone; the host's clock is not touched. With no test clock installed the
// call fails as it would for a caller without the right to set the time.
bool SetWallClock(int64_t ticks) {
  std::lock_guard<std::mutex> lock(WallClockLock());
  if (!g_wallInstalled) {
    SetLastError(ERROR_PRIVILEGE_NOT_HELD);
    return false;
  }
  g_wallBase = ticks;
  g_wallMonotonicBase = QivPlat::MonotonicNanoseconds();
  return true;
}

// The zone lock is held over both the refresh and the lookup, so the offset comes from the zone
// just refreshed.
int64_t UniversalToLocal(int64_t universalTicks) {
  std::lock_guard<std::mutex> lock(QivPlat::ZoneLock());
  QivPlat::RefreshZoneLocked();
  // Rounded down, so that an instant before 1601 with a fraction of a second falls in the right
  // second. The fraction itself stays in the result, since whole seconds are added.
  const int64_t seconds = FloorDiv(universalTicks, kTicksPerSecond) - kUnixEpochSeconds;
  return universalTicks + static_cast<int64_t>(OffsetAt(seconds)) * kTicksPerSecond;
}

int64_t LocalToUniversal(int64_t localTicks) {
  std::lock_guard<std::mutex> lock(QivPlat::ZoneLock());
  QivPlat::RefreshZoneLocked();
  return LocalToUniversalLocked(localTicks);
}

constexpr int64_t kMaxTicks = INT64_MAX;

// Whether ticks can be told as a SYSTEMTIME.
bool InSystemTimeRange(int64_t ticks) { return ticks >= 0 && ticks <= kMaxTicks; }

}  // namespace

extern "C" {

void WINAPI GetSystemTime(LPSYSTEMTIME universal) {
  if (universal != nullptr) *universal = SystemTimeOf(NowTicks());
}

void WINAPI GetLocalTime(LPSYSTEMTIME local) {
  if (local == nullptr) return;
  // West of Greenwich a test clock set close to 1601 can give a negative local count, which
  // SystemTimeOf cannot take; it is shown as the start of 1601.
  const int64_t ticks = UniversalToLocal(NowTicks());
  *local = SystemTimeOf(ticks < 0 ? 0 : ticks);
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME universal) {
  if (universal != nullptr) *universal = FileTimeOf(NowTicks());
}

// The fields are checked before the clock, so a bad date gives ERROR_INVALID_PARAMETER whether or
// not a test clock is installed.
BOOL WINAPI SetSystemTime(const SYSTEMTIME* universal) {
  if (universal == nullptr || !ValidSystemTime(*universal)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return SetWallClock(TicksOf(*universal)) ? TRUE : FALSE;
}

BOOL WINAPI SetLocalTime(const SYSTEMTIME* local) {
  if (local == nullptr || !ValidSystemTime(*local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The conversion has let go of the zone lock before SetWallClock takes the wall clock's lock.
  return SetWallClock(LocalToUniversal(TicksOf(*local))) ? TRUE : FALSE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (systemTime == nullptr || fileTime == nullptr || !ValidSystemTime(*systemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = FileTimeOf(TicksOf(*systemTime));
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  // A set top bit would make the count negative. What is left reaches into the year 30828, which
  // SystemTimeToFileTime does not take back.
  if (fileTime == nullptr || systemTime == nullptr || (fileTime->dwHighDateTime & 0x80000000u) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *systemTime = SystemTimeOf(TicksOf(*fileTime));
  return TRUE;
}

// The offset is the one in force at the converted instant, not the present one: a file time in
// July gets the summer offset even in January.
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* universal, LPFILETIME local) {
  if (universal == nullptr || local == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = FileTimeOf(UniversalToLocal(TicksOf(*universal)));
  return TRUE;
}

// Not an exact inverse in a repeated hour: 01:30 universal on 27 October 2024 is 02:30 in Berlin,
// which comes back as 00:30.
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME universal) {
  if (universal == nullptr || local == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *universal = FileTimeOf(LocalToUniversal(TicksOf(*local)));
  return TRUE;
}

// Compared as unsigned, so a value with its top bit set sorts after the others. Both pointers must
// be valid.
LONG WINAPI CompareFileTime(const FILETIME* a, const FILETIME* b) {
  const uint64_t x = static_cast<uint64_t>(TicksOf(*a)), y = static_cast<uint64_t>(TicksOf(*b));
  return x < y ? -1 : (x > y ? 1 : 0);
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* universal,
                                            LPSYSTEMTIME local) {
  if (universal == nullptr || local == nullptr || !ValidSystemTime(*universal)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ticks = TicksOf(*universal);
  int64_t result;
  if (zone == nullptr) {
    result = UniversalToLocal(ticks);
  } else {
    const bool daylight = ZoneDaylightAtUniversal(*zone, universal->wYear, ticks);
    // The bias is in minutes and is subtracted to get local time: Berlin in summer has -60 + -60 =
    // -120, so 10:00 becomes 12:00.
    const LONG bias = zone->Bias + (daylight ? zone->DaylightBias : zone->StandardBias);
    result = ticks - static_cast<int64_t>(bias) * kTicksPerMinute;
  }
  // A time in the first hours of 1601 can fall before the epoch in a zone with a positive bias;
  // the output is then left as it was.
  if (!InSystemTimeRange(result)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *local = SystemTimeOf(result);
  return TRUE;
}

BOOL WINAPI TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                            LPSYSTEMTIME universal) {
  if (universal == nullptr || local == nullptr || !ValidSystemTime(*local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t ticks = TicksOf(*local);
  int64_t result;
  if (zone == nullptr) {
    result = LocalToUniversal(ticks);
  } else {
    const bool daylight = ZoneDaylightAtLocal(*zone, local->wYear, ticks);
    const LONG bias = zone->Bias + (daylight ? zone->DaylightBias : zone->StandardBias);
    // The opposite sign to SystemTimeToTzSpecificLocalTime: local 12:00 with a bias of -120 gives
    // 10:00 universal.
    result = ticks + static_cast<int64_t>(bias) * kTicksPerMinute;
  }
  if (!InSystemTimeRange(result)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *universal = SystemTimeOf(result);
  return TRUE;
}

__time64_t _mkgmtime64(struct tm* broken) {
  if (broken == nullptr) return -1;
  // Normalise in 64 bits: months first, then everything else as a count of seconds.
  int64_t year = static_cast<int64_t>(broken->tm_year) + 1900;
  int64_t month = broken->tm_mon;
  // Carries whole years out of the month: month -1 of 2024 becomes month 11 of 2023.
  year += FloorDiv(month, 12);
  month -= FloorDiv(month, 12) * 12;
  // One year more than the valid range is let through at either end, because the day may carry the
  // date back in: 32 December 1969 is 1 January 1970. The exact limits are tested on the seconds
  // below.
  if (year < 1969 || year > 3001) return -1;
  const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) + broken->tm_mday - 1;
  const int64_t seconds = days * 86400 + static_cast<int64_t>(broken->tm_hour) * 3600 +
                          static_cast<int64_t>(broken->tm_min) * 60 + broken->tm_sec;
  if (seconds < 0 || seconds > QIVPLAT_MAX_TIME64) return -1;
  __time64_t value = seconds;
  // Writes the normalised fields, with weekday and day of the year, back to the caller. The value
  // has passed the range test, so this cannot fail; on the failures above the caller's struct
  // stays unchanged.
  _gmtime64_s(broken, &value);
  return value;
}

int _gmtime64_s(struct tm* broken, const __time64_t* seconds) {
  if (broken == nullptr) return EINVAL;
  if (seconds == nullptr || *seconds < 0 || *seconds > QIVPLAT_MAX_TIME64) {
    // All bytes 0xFF make the integer fields -1. The zone pointer is then cleared, since that
    // pattern is no usable address.
    std::memset(broken, 0xFF, sizeof(struct tm));
    broken->tm_gmtoff = 0;
    broken->tm_zone = nullptr;
    return EINVAL;
  }
  const int64_t days = *seconds / 86400;
  const int64_t rest = *seconds % 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  std::memset(broken, 0, sizeof(struct tm));
  broken->tm_year = static_cast<int>(year - 1900);
  broken->tm_mon = static_cast<int>(month - 1);
  broken->tm_mday = static_cast<int>(day);
  broken->tm_hour = static_cast<int>(rest / 3600);
  broken->tm_min = static_cast<int>(rest % 3600 / 60);
  broken->tm_sec = static_cast<int>(rest % 60);
  broken->tm_wday = WeekdayOfDays(days);
  broken->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
  broken->tm_isdst = 0;
  broken->tm_zone = "GMT";
  return 0;
}

}  // extern "C"

namespace QivPlat {

// Follows the test clock when one is installed, as it goes through NowTicks.
int64_t NowUnixSeconds() { return FloorDiv(NowTicks(), kTicksPerSecond) - kUnixEpochSeconds; }

void TestWallClock::Install(uint64_t fileTime) {
  std::lock_guard<std::mutex> lock(WallClockLock());
  g_wallInstalled = true;
  // The top bit is dropped so that the base is not negative, as SystemTimeOf requires.
  g_wallBase = static_cast<int64_t>(fileTime & 0x7FFFFFFFFFFFFFFFull);
  g_wallMonotonicBase = MonotonicNanoseconds();
}

void TestWallClock::Uninstall() {
  std::lock_guard<std::mutex> lock(WallClockLock());
  // The bases may keep their old values, since NowTicks reads them only while the flag is set.
  g_wallInstalled = false;
}

bool TestWallClock::IsInstalled() {
  std::lock_guard<std::mutex> lock(WallClockLock());
  return g_wallInstalled;
}

}  // namespace QivPlat
