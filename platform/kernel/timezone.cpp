// The system's time zone from the C library's tz database.
#include "plat/timezone.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "kernel/environment.h"
#include "plat/error.h"
#include "kernel/zone_internal.h"

namespace QivPlat {

// localtime_r reads TZ through tzset, which is not safe against itself on all C libraries.
std::mutex& ZoneLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::string RefreshZoneLocked() {
  std::string zoneText;
  // tzset reads TZ; the layer's changes of the environment hold this lock.
  std::lock_guard<std::mutex> environment(EnvironmentLock());
  if (const char* zone = getenv("TZ"); zone != nullptr) zoneText = std::string("=") + zone;
  tzset();
  return zoneText;
}

}  // namespace QivPlat

namespace {

using QivPlat::ZoneLock;

bool LocalAt(time_t when, struct tm& local) { return localtime_r(&when, &local) != nullptr; }

void CopyName(WCHAR (&target)[32], const char* name) {
  size_t i = 0;
  for (; name != nullptr && name[i] != 0 && i < 31; ++i) target[i] = static_cast<WCHAR>(static_cast<unsigned char>(name[i]));
  target[i] = 0;
}

// The first second at or after from (and before to) whose daylight flag differs from from's.
time_t FindChange(time_t from, time_t to) {
  struct tm start;
  if (!LocalAt(from, start)) return to;
  const int flag = start.tm_isdst;
  // Find a day with the other flag, then narrow down to the second.
  time_t low = from, high = to;
  // A week apart: no zone keeps daylight saving time (or leaves it) for less than that.
  for (time_t t = from + 7 * 86400; t < to; t += 7 * 86400) {
    struct tm at;
    if (LocalAt(t, at) && at.tm_isdst != flag) {
      high = t;
      break;
    }
    low = t;
  }
  if (high == to) return to;
  while (high - low > 1) {
    const time_t middle = low + (high - low) / 2;
    struct tm at;
    if (LocalAt(middle, at) && at.tm_isdst != flag)
      high = middle;
    else
      low = middle;
  }
  return high;
}

int DaysInMonth(int year, int month) {  // month 0 to 11
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 1 && leap ? 29 : kDays[month];
}

// The change at `when`, told in the local time that held before it, in the recurring form.
SYSTEMTIME RecurringDate(time_t when) {
  SYSTEMTIME date{};
  struct tm before;
  if (!LocalAt(when - 1, before)) return date;
  // The wall clock before the change reads one second short of the change's time.
  time_t wall = when - 1 + before.tm_gmtoff + 1;
  struct tm local;
  if (gmtime_r(&wall, &local) == nullptr) return date;
  date.wMonth = static_cast<WORD>(local.tm_mon + 1);
  date.wDayOfWeek = static_cast<WORD>(local.tm_wday);
  const int week = (local.tm_mday - 1) / 7 + 1;
  date.wDay = static_cast<WORD>(local.tm_mday + 7 > DaysInMonth(local.tm_year + 1900, local.tm_mon) ? 5 : week);
  date.wHour = static_cast<WORD>(local.tm_hour);
  date.wMinute = static_cast<WORD>(local.tm_min);
  date.wSecond = static_cast<WORD>(local.tm_sec);
  return date;
}

// The zone of the year that `local` falls in; false when it has no daylight saving time then.
bool Describe(const struct tm& local, TIME_ZONE_INFORMATION& zone) {
  TIME_ZONE_INFORMATION* information = &zone;
  std::memset(information, 0, sizeof(*information));
  // The year's bounds in universal time are close enough: a change never falls on New Year's Eve.
  struct tm yearStart{};
  yearStart.tm_year = local.tm_year;
  yearStart.tm_mday = 1;
  const time_t begin = timegm(&yearStart);
  yearStart.tm_year += 1;
  const time_t end = timegm(&yearStart);
  const time_t first = FindChange(begin, end);
  if (first == end) {
    information->Bias = static_cast<LONG>(-local.tm_gmtoff / 60);
    CopyName(information->StandardName, local.tm_zone);
    CopyName(information->DaylightName, local.tm_zone);
    return false;
  }
  const time_t second = FindChange(first, end);
  struct tm afterFirst;
  LocalAt(first, afterFirst);
  // Which change starts daylight saving time: the one after which the flag is set.
  const time_t toDaylight = afterFirst.tm_isdst > 0 ? first : second;
  const time_t toStandard = afterFirst.tm_isdst > 0 ? second : first;
  struct tm daylight, standard;
  LocalAt(afterFirst.tm_isdst > 0 ? first : first - 1, daylight);
  LocalAt(afterFirst.tm_isdst > 0 ? first - 1 : first, standard);
  information->Bias = static_cast<LONG>(-standard.tm_gmtoff / 60);
  information->StandardBias = 0;
  information->DaylightBias = static_cast<LONG>(-(daylight.tm_gmtoff - standard.tm_gmtoff) / 60);
  CopyName(information->StandardName, standard.tm_zone);
  CopyName(information->DaylightName, daylight.tm_zone);
  if (toDaylight != end) information->DaylightDate = RecurringDate(toDaylight);
  if (toStandard != end) information->StandardDate = RecurringDate(toStandard);
  return true;
}

}  // namespace

extern "C" {

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION information) {
  if (information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  std::lock_guard<std::mutex> lock(ZoneLock());
  const std::string zoneText = QivPlat::RefreshZoneLocked();
  const time_t now = static_cast<time_t>(QivPlat::NowUnixSeconds());
  struct tm local;
  if (!LocalAt(now, local)) {
    SetLastError(ERROR_INVALID_DATA);
    return TIME_ZONE_ID_INVALID;
  }
  // Finding the year's changes takes some hundred conversions, and date code asks often: the zone of
  // a year is kept until TZ or the year changes.
  static TIME_ZONE_INFORMATION* cached = new TIME_ZONE_INFORMATION();
  static std::string* cachedZone = new std::string();
  static int cachedYear = -1;
  static bool cachedDaylight = false;
  if (cachedYear != local.tm_year || *cachedZone != zoneText) {
    cachedDaylight = Describe(local, *cached);
    cachedYear = local.tm_year;
    *cachedZone = zoneText;
  }
  *information = *cached;
  if (!cachedDaylight) return TIME_ZONE_ID_UNKNOWN;
  return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

}  // extern "C"
