// Clocks, the current time and the conversions between dates and the system's time types.
#include "qiv/gui/base/time/clocks.h"

#include <atomic>

#include "plat/clock.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/system/localesetup.h"

namespace QivGuiBase {
namespace {

// The performance-counter frequency, asked of the system on first use. Two first calls at once both
// ask and store the same value.
std::atomic<uint64_t> g_frequency{1000000};
std::atomic<bool> g_frequencyUnasked{true};

uint64_t Frequency() {
  if (g_frequencyUnasked.load(std::memory_order_acquire)) {
    g_frequencyUnasked.store(false, std::memory_order_release);
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency)) g_frequency.store(static_cast<uint64_t>(frequency.QuadPart));
  }
  return g_frequency.load();
}

datetime FromSystemTime(const SYSTEMTIME& st) {
  return datetime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

// The local clock: the thread's bias applied to universal time when the thread set one.
SYSTEMTIME LocalNow() {
  SYSTEMTIME st;
  if (!Setup::IsTimeZoneBiasSet()) {
    GetLocalTime(&st);
    return st;
  }
  GetSystemTime(&st);
  const WORD millisecond = st.wMilliseconds;
  datetime local = FromSystemTime(st);
  SubMinutes(local, Setup::GetTimeZoneBias());
  st = DateTime2SystemTime(local);
  st.wMilliseconds = millisecond;
  return st;
}

bool SetLocal(const SYSTEMTIME& st) {
  if (!Setup::IsTimeZoneBiasSet()) return SetLocalTime(&st) != FALSE;
  datetime universal = FromSystemTime(st);
  AddMinutes(universal, Setup::GetTimeZoneBias());
  SYSTEMTIME target = DateTime2SystemTime(universal);
  target.wMilliseconds = st.wMilliseconds;
  return SetSystemTime(&target) != FALSE;
}

SYSTEMTIME UniversalNow() {
  SYSTEMTIME st;
  GetSystemTime(&st);
  return st;
}

void SetDate(SYSTEMTIME& st, LONG day, LONG month, LONG year) {
  st.wDay = static_cast<WORD>(day);
  st.wMonth = static_cast<WORD>(month);
  st.wYear = static_cast<WORD>(year);
}

void SetTime(SYSTEMTIME& st, LONG hour, LONG minute, LONG second, LONG millisecond) {
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  st.wMilliseconds = static_cast<WORD>(millisecond);
}

void GetDate(const SYSTEMTIME& st, LONG& day, LONG& month, LONG& year) {
  day = st.wDay;
  month = st.wMonth;
  year = st.wYear;
}

void GetTime(const SYSTEMTIME& st, LONG& hour, LONG& minute, LONG& second, LONG& millisecond) {
  hour = st.wHour;
  minute = st.wMinute;
  second = st.wSecond;
  millisecond = st.wMilliseconds;
}

// A FILETIME count as a datetime; all zero when the system refuses it.
datetime FromTicks(uint64_t ticks) {
  const FILETIME ft = UHyper2FileTime(ticks);
  return FileTime2DateTime(ft);
}

// The FILETIME count of the fields; false when the system refuses them. A field beyond 16 bits would
// wrap into a valid SYSTEMTIME field, so such a value is refused here.
bool FileTicks(const datetime& dt, uint64_t& ticks) {
  const LONG fields[6] = {dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second};
  for (LONG field : fields)
    if (field < 0 || field > 0xFFFF) return false;
  const SYSTEMTIME st = DateTime2SystemTime(dt);
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return false;
  ticks = FileTime2UHyper(ft);
  return true;
}

}  // namespace

DWORD GetClockTicks() { return GetTickCount(); }
DWORD GetClockTicks(DWORD since) { return GetTickCount() - since; }
uint64_t GetClockTicks64() { return GetTickCount64(); }
uint64_t GetClockTicks64(uint64_t since) { return GetTickCount64() - since; }

uint64_t GetHighResolutionClockFrequency() { return Frequency(); }

uint64_t GetHighResolutionClockTicks() {
  LARGE_INTEGER count;
  if (!QueryPerformanceCounter(&count)) return 0;
  return static_cast<uint64_t>(count.QuadPart);
}

uint64_t GetHighResolutionClockTicks(uint64_t since) { return GetHighResolutionClockTicks() - since; }

uint64_t GetHighResolutionTime(uint64_t ticks, unsigned unit) {
  const uint64_t frequency = Frequency();
  if (frequency == 0) return 0;
  // A nanosecond counter times 1000 leaves 64 bits after some 200 days of uptime.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * unit + frequency / 2;
  return static_cast<uint64_t>(scaled / frequency);
}

bool GetCurrentDate(LONG& day, LONG& month, LONG& year) {
  GetDate(LocalNow(), day, month, year);
  return true;
}

bool GetCurrentTime(LONG& hour, LONG& minute, LONG& second, LONG& millisecond) {
  GetTime(LocalNow(), hour, minute, second, millisecond);
  return true;
}

bool GetCurrentDateTime(LONG& day, LONG& month, LONG& year, LONG& hour, LONG& minute, LONG& second,
                        LONG& millisecond) {
  const SYSTEMTIME st = LocalNow();
  GetDate(st, day, month, year);
  GetTime(st, hour, minute, second, millisecond);
  return true;
}

bool GetCurrentUniversalDate(LONG& day, LONG& month, LONG& year) {
  GetDate(UniversalNow(), day, month, year);
  return true;
}

bool GetCurrentUniversalTime(LONG& hour, LONG& minute, LONG& second, LONG& millisecond) {
  GetTime(UniversalNow(), hour, minute, second, millisecond);
  return true;
}

bool GetCurrentUniversalDateTime(LONG& day, LONG& month, LONG& year, LONG& hour, LONG& minute, LONG& second,
                                 LONG& millisecond) {
  const SYSTEMTIME st = UniversalNow();
  GetDate(st, day, month, year);
  GetTime(st, hour, minute, second, millisecond);
  return true;
}

bool SetCurrentDate(LONG day, LONG month, LONG year) {
  SYSTEMTIME st = LocalNow();
  SetDate(st, day, month, year);
  return SetLocal(st);
}

bool SetCurrentTime(LONG hour, LONG minute, LONG second, LONG millisecond) {
  SYSTEMTIME st = LocalNow();
  SetTime(st, hour, minute, second, millisecond);
  return SetLocal(st);
}

bool SetCurrentDateTime(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second, LONG millisecond) {
  SYSTEMTIME st{};
  SetDate(st, day, month, year);
  SetTime(st, hour, minute, second, millisecond);
  return SetLocal(st);
}

bool SetCurrentUniversalDate(LONG day, LONG month, LONG year) {
  SYSTEMTIME st = UniversalNow();
  SetDate(st, day, month, year);
  return SetSystemTime(&st) != FALSE;
}

bool SetCurrentUniversalTime(LONG hour, LONG minute, LONG second, LONG millisecond) {
  SYSTEMTIME st = UniversalNow();
  SetTime(st, hour, minute, second, millisecond);
  return SetSystemTime(&st) != FALSE;
}

bool SetCurrentUniversalDateTime(LONG day, LONG month, LONG year, LONG hour, LONG minute, LONG second,
                                 LONG millisecond) {
  SYSTEMTIME st{};
  SetDate(st, day, month, year);
  SetTime(st, hour, minute, second, millisecond);
  return SetSystemTime(&st) != FALSE;
}

SYSTEMTIME DateTime2SystemTime(const datetime& dt) {
  SYSTEMTIME st{};
  SetDate(st, dt.day, dt.month, dt.year);
  SetTime(st, dt.hour, dt.minute, dt.second, 0);
  return st;
}

FILETIME DateTime2FileTime(const datetime& dt) {
  uint64_t ticks;
  return FileTicks(dt, ticks) ? UHyper2FileTime(ticks) : FILETIME{0, 0};
}

int64_t DateTime2Milliseconds(const datetime& dt) {
  uint64_t ticks;
  return FileTicks(dt, ticks) ? static_cast<int64_t>(ticks / 10000) : 0;
}

uint64_t DateTime2Milliseconds(const datetime& dt, uint64_t milliseconds) {
  uint64_t ticks;
  return FileTicks(dt, ticks) ? ticks / 10000 + milliseconds : 0;
}

uint64_t DateTime2Nanoseconds(const datetime& dt, uint64_t nanoseconds) {
  uint64_t ticks;
  if (!FileTicks(dt, ticks)) return 0;
  // 64 bits of nanoseconds end in 2185: a later date would wrap into a wrong one.
  constexpr uint64_t kMax = ~uint64_t{0};
  if (ticks > kMax / 100 || nanoseconds > kMax - ticks * 100) return 0;
  return ticks * 100 + nanoseconds;
}

int64_t DateTime2SimpleTime(const datetime& dt) {
  struct tm broken = DateTime2BrokenTime(dt);
  const __time64_t seconds = _mkgmtime64(&broken);
  return seconds == -1 ? 0 : seconds;
}

struct tm DateTime2BrokenTime(const datetime& dt) {
  struct tm broken{};
  broken.tm_year = dt.year - 1900;
  broken.tm_mon = dt.month - 1;
  broken.tm_mday = dt.day;
  broken.tm_hour = dt.hour;
  broken.tm_min = dt.minute;
  broken.tm_sec = dt.second;
  broken.tm_wday = 0;
  broken.tm_yday = 0;
  broken.tm_isdst = -1;
  return broken;
}

datetime BrokenTime2DateTime(const struct tm& broken) {
  return datetime{broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                  broken.tm_hour,        broken.tm_min,     broken.tm_sec};
}

datetime FileTime2DateTime(const FILETIME& ft) {
  SYSTEMTIME st;
  if (!FileTimeToSystemTime(&ft, &st)) return datetime{};
  return FromSystemTime(st);
}

uint64_t FileTime2UHyper(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME UHyper2FileTime(uint64_t value) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

datetime Milliseconds2DateTime(int64_t milliseconds) {
  return FromTicks(static_cast<uint64_t>(milliseconds) * 10000u);
}

datetime Milliseconds2DateTime(uint64_t milliseconds, uint64_t* rest) {
  if (rest != nullptr) *rest = milliseconds % 1000;
  return FromTicks(milliseconds / 1000 * 10000000u);
}

datetime Nanoseconds2DateTime(uint64_t nanoseconds, uint64_t* rest) {
  if (rest != nullptr) *rest = nanoseconds % 1000000000u;
  return FromTicks(nanoseconds / 1000000000u * 10000000u);
}

datetime SimpleTime2DateTime(int64_t seconds) {
  struct tm broken;
  const __time64_t value = seconds;
  if (_gmtime64_s(&broken, &value) != 0) return datetime{};
  return BrokenTime2DateTime(broken);
}

datetime SystemTime2DateTime(const SYSTEMTIME& st) { return FromSystemTime(st); }

datetime GetLocalDateTime(const datetime& universal) {
  if (Setup::IsTimeZoneBiasSet()) {
    datetime local = universal;
    return SubMinutes(local, Setup::GetTimeZoneBias());
  }
  const SYSTEMTIME st = DateTime2SystemTime(universal);
  SYSTEMTIME local;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &st, &local)) return universal;
  return FromSystemTime(local);
}

datetime GetUniversalDateTime(const datetime& local) {
  if (Setup::IsTimeZoneBiasSet()) {
    datetime universal = local;
    return AddMinutes(universal, Setup::GetTimeZoneBias());
  }
  const SYSTEMTIME st = DateTime2SystemTime(local);
  SYSTEMTIME universal;
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &st, &universal)) return local;
  return FromSystemTime(universal);
}

}  // namespace QivGuiBase
