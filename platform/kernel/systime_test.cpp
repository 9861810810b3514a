// File times and system times, the test wall clock (the host's clock is never set), the zone
// conversions with TZ and with a zone in Windows' form, the repeated and the skipped hour, and the
// run time's 64-bit universal-time functions.
#include "plat/systime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "platform/testing/zonescope.h"

using QivPlat::ManualClock;
using QivPlat::TestWallClock;

namespace {

using QivTest::ZoneScope;

// 11644473600 seconds from 1601 to 1970, times 10000000 ticks.
constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;

// Nothing is checked, so that tests can build invalid times and zone rules with year 0. The
// weekday stays 0.
SYSTEMTIME ST(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME FT(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

// Leaves out wDayOfWeek, so comparing two texts says nothing about the weekday; tests that care
// compare it on its own.
std::string Text(const SYSTEMTIME& st) {
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond, st.wMilliseconds);
  return buffer;
}

TEST(SystemTime, FileTimesCountFrom1601) {
  FILETIME ft;
  SYSTEMTIME st = ST(1601, 1, 1);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  EXPECT_EQ(Ticks(ft), 0u);
  st = ST(1970, 1, 1);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  EXPECT_EQ(Ticks(ft), kUnixEpochTicks);
  st = ST(2024, 2, 29, 13, 14, 15, 678);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  // 19782 days since 1970 and 13:14:15 make 1709212455 seconds; a millisecond is 10000 ticks.
  EXPECT_EQ(Ticks(ft), kUnixEpochTicks + (1709212455ull * 1000 + 678) * 10000);
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(Text(back), "2024-02-29 13:14:15.678");
  EXPECT_EQ(back.wDayOfWeek, 4);  // Thursday
  st = ST(30827, 12, 31, 23, 59, 59, 999);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(Text(back), "30827-12-31 23:59:59.999");
  // The largest file time accepted lies in the year 30828, one past the last year that
  // SystemTimeToFileTime takes.
  const FILETIME last = FT(0x7FFFFFFFFFFFFFFFull);
  ASSERT_TRUE(FileTimeToSystemTime(&last, &back));
  EXPECT_EQ(back.wYear, 30828);
}

TEST(SystemTime, BadFieldsAreRefused) {
  // One field is wrong in each entry, so an entry that gets through points at its own limit. 1900
  // stands for the centuries that are not leap years.
  const SYSTEMTIME bad[] = {ST(1600, 12, 31), ST(30828, 1, 1), ST(1900, 2, 29), ST(2024, 4, 31), ST(2024, 0, 1),
                            ST(2024, 13, 1),  ST(2024, 1, 0),  ST(2024, 1, 1, 24), ST(2024, 1, 1, 0, 60),
                            ST(2024, 1, 1, 0, 0, 60), ST(2024, 1, 1, 0, 0, 0, 1000)};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{1, 1};
    // Cleared in each round, so that the code checked below comes from this call and not from the
    // one before.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Text(st);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // The smallest value with the top bit set, one above the last that converts.
  const FILETIME high = FT(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&high, &st));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WallClock, SettingWithoutTheTestClockIsRefused) {
  // The refusals below depend on this: with a test clock left over from another test, both calls
  // would succeed.
  ASSERT_FALSE(TestWallClock::IsInstalled());
  SYSTEMTIME before;
  GetSystemTime(&before);
  const SYSTEMTIME target = ST(2001, 2, 3, 4, 5, 6);
  SetLastError(0);
  EXPECT_FALSE(SetSystemTime(&target));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_FALSE(SetLocalTime(&target));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  SYSTEMTIME after;
  GetSystemTime(&after);
  EXPECT_GE(after.wYear, before.wYear);  // the host's clock went nowhere near 2001
  EXPECT_GE(after.wYear, 2024);
}

TEST(WallClock, TheTestClockRunsOnTheManualClock) {
  // Installed before the wall clock, which takes its monotonic base from this clock. Time then
  // stands still between the steps, so the texts below can be compared exactly.
  ManualClock::Install();
  const SYSTEMTIME start = ST(2024, 7, 1, 10, 0, 0, 250);
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&start, &ft));
  TestWallClock::Install(Ticks(ft));
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(Text(now), "2024-07-01 10:00:00.250");
  // 250 ms and 1750 ms make two full seconds, which also shows the carry from milliseconds into
  // seconds.
  ManualClock::AdvanceMilliseconds(1750);
  GetSystemTime(&now);
  EXPECT_EQ(Text(now), "2024-07-01 10:00:02.000");
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  // 1750 ms are 17500000 ticks of 100 ns.
  EXPECT_EQ(Ticks(nowFt), Ticks(ft) + 17500000u);

  const SYSTEMTIME target = ST(2030, 1, 2, 3, 4, 5, 6);
  // Setting the time also takes a new monotonic base; otherwise the 1750 ms already gone by would
  // be added to the new time.
  EXPECT_TRUE(SetSystemTime(&target));
  GetSystemTime(&now);
  EXPECT_EQ(Text(now), "2030-01-02 03:04:05.006");
  const SYSTEMTIME bad = ST(2030, 2, 30);
  EXPECT_FALSE(SetSystemTime(&bad));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  {
    // Berlin is two hours ahead in July, so a local noon must set the clock to 10:00 universal.
    ZoneScope zone("Europe/Berlin");
    const SYSTEMTIME local = ST(2024, 7, 1, 12, 0, 0);
    EXPECT_TRUE(SetLocalTime(&local));
    GetSystemTime(&now);
    EXPECT_EQ(Text(now), "2024-07-01 10:00:00.000");
    GetLocalTime(&now);
    EXPECT_EQ(Text(now), "2024-07-01 12:00:00.000");
    // The zone's state now follows the test clock too.
    TIME_ZONE_INFORMATION information;
    EXPECT_EQ(GetTimeZoneInformation(&information), TIME_ZONE_ID_DAYLIGHT);
    const SYSTEMTIME winter = ST(2024, 1, 15, 12, 0, 0);
    ASSERT_TRUE(SetSystemTime(&winter));
    EXPECT_EQ(GetTimeZoneInformation(&information), TIME_ZONE_ID_STANDARD);
    // The bias is that of standard time, in minutes to add to local time to get universal time,
    // hence negative east of Greenwich.
    EXPECT_EQ(information.Bias, -60);
  }
  TestWallClock::Uninstall();
  ManualClock::Uninstall();
  // With both clocks gone the time comes from the host again, so just the year can be tested.
  GetSystemTime(&now);
  EXPECT_GE(now.wYear, 2024);
}

// One instant told in both ways. The tests read the pair in either direction.
struct ZoneCase {
  SYSTEMTIME universal;
  SYSTEMTIME local;
};

// Berlin: central European time, summer time from the last Sunday of March 02:00 to the last Sunday
// of October 03:00.
const ZoneCase kBerlin[] = {
    {ST(2024, 7, 1, 10, 0, 0, 5), ST(2024, 7, 1, 12, 0, 0, 5)},
    {ST(2024, 1, 15, 23, 30), ST(2024, 1, 16, 0, 30)},
    {ST(2024, 3, 31, 0, 59, 59), ST(2024, 3, 31, 1, 59, 59)},
    {ST(2024, 3, 31, 1, 0, 0), ST(2024, 3, 31, 3, 0, 0)},
    {ST(2024, 10, 27, 0, 59, 59), ST(2024, 10, 27, 2, 59, 59)},
    {ST(2024, 10, 27, 1, 0, 0), ST(2024, 10, 27, 2, 0, 0)},
    {ST(2024, 12, 31, 23, 0, 0), ST(2025, 1, 1, 0, 0, 0)},
};

// The same zone as Europe/Berlin in Windows' form, so that both ways of conversion can be held
// against the same expected times.
TIME_ZONE_INFORMATION BerlinRules() {
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -60;
  zone.StandardBias = 0;
  zone.DaylightBias = -60;
  // Year 0 marks a recurring rule: month 3, fifth and so last occurrence of the weekday, at 02:00.
  // ST sets no weekday, and 0 is Sunday.
  zone.DaylightDate = ST(0, 3, 5, 2);
  zone.DaylightDate.wDayOfWeek = 0;
  // Told in daylight saving time: the clock goes back when it reads 03:00.
  zone.StandardDate = ST(0, 10, 5, 3);
  zone.StandardDate.wDayOfWeek = 0;
  return zone;
}

TEST(Zones, UniversalToLocalFollowsTz) {
  ZoneScope zone("Europe/Berlin");
  const TIME_ZONE_INFORMATION rules = BerlinRules();
  for (const ZoneCase& c : kBerlin) {
    SYSTEMTIME local;
    // A null zone means the system's zone, which the scope above has set to Berlin.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.universal, &local));
    EXPECT_EQ(Text(local), Text(c.local)) << Text(c.universal);
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&rules, &c.universal, &local));
    EXPECT_EQ(Text(local), Text(c.local)) << "rules " << Text(c.universal);
  }
}

TEST(Zones, LocalToUniversalAndTheAmbiguousHours) {
  ZoneScope zone("Europe/Berlin");
  const TIME_ZONE_INFORMATION rules = BerlinRules();
  // Kept apart from kBerlin because that table holds both sides of the repeated hour: its local
  // 02:00 on 27 October is the second one, which does not convert back to the same instant.
  const ZoneCase cases[] = {
      {ST(2024, 7, 1, 10, 0), ST(2024, 7, 1, 12, 0)},
      {ST(2024, 1, 15, 23, 30), ST(2024, 1, 16, 0, 30)},
      // Repeated hour: 02:30 on 27 October is the first of the two, still in summer time.
      {ST(2024, 10, 27, 0, 30), ST(2024, 10, 27, 2, 30)},
      {ST(2024, 10, 27, 2, 0), ST(2024, 10, 27, 3, 0)},
      // Skipped hour: 02:30 on 31 March is read with the winter offset.
      {ST(2024, 3, 31, 1, 30), ST(2024, 3, 31, 2, 30)},
      {ST(2024, 3, 31, 1, 0), ST(2024, 3, 31, 3, 0)},
      {ST(2024, 3, 31, 0, 59), ST(2024, 3, 31, 1, 59)},
  };
  for (const ZoneCase& c : cases) {
    SYSTEMTIME universal;
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &universal));
    EXPECT_EQ(Text(universal), Text(c.universal)) << Text(c.local);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(&rules, &c.local, &universal));
    EXPECT_EQ(Text(universal), Text(c.universal)) << "rules " << Text(c.local);
  }
  // On 1 January 1970 Berlin is one hour ahead, and the way back must give the same ticks.
  FILETIME u = FT(kUnixEpochTicks), l;
  ASSERT_TRUE(FileTimeToLocalFileTime(&u, &l));
  EXPECT_EQ(Ticks(l), kUnixEpochTicks + 3600ull * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&l, &u));
  EXPECT_EQ(Ticks(u), kUnixEpochTicks);
}

// The same instant is converted under three zones in turn; an offset kept from an earlier call
// would show up as a wrong hour.
TEST(Zones, TzIsReadAtEachCall) {
  const SYSTEMTIME universal = ST(2024, 7, 1, 10, 0);
  SYSTEMTIME local;
  {
    ZoneScope zone("America/New_York");
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    EXPECT_EQ(Text(local), "2024-07-01 06:00:00.000");
  }
  {
    ZoneScope zone("UTC");
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    EXPECT_EQ(Text(local), "2024-07-01 10:00:00.000");
  }
  {
    // An offset of five and a half hours, which code that works in whole hours would get wrong.
    ZoneScope zone("Asia/Kolkata");
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local));
    EXPECT_EQ(Text(local), "2024-07-01 15:30:00.000");
  }
  // A zone without daylight saving time in Windows' form applies its bias alone.
  TIME_ZONE_INFORMATION fixed{};
  // Both transition dates have month 0, so there is no daylight saving time, and 300 minutes are
  // taken from 10:00.
  fixed.Bias = 300;
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&fixed, &universal, &local));
  EXPECT_EQ(Text(local), "2024-07-01 05:00:00.000");
  // 30 February is refused in both directions before any zone is looked at.
  const SYSTEMTIME bad = ST(2024, 2, 30);
  EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
  EXPECT_FALSE(TzSpecificLocalTimeToSystemTime(nullptr, &bad, &local));
}

TEST(RunTime, UniversalSecondsUpToTheYear3000) {
  struct tm broken;
  __time64_t seconds = 0;
  ASSERT_EQ(_gmtime64_s(&broken, &seconds), 0);
  // tm_year counts from 1900 and tm_mon from 0, while tm_mday counts from 1.
  EXPECT_EQ(broken.tm_year, 70);
  EXPECT_EQ(broken.tm_mon, 0);
  EXPECT_EQ(broken.tm_mday, 1);
  EXPECT_EQ(broken.tm_wday, 4);
  // The last second accepted falls on 31 December 3000. That year is no leap year, so its last day
  // is number 364 counted from 0.
  seconds = QIVPLAT_MAX_TIME64;
  ASSERT_EQ(_gmtime64_s(&broken, &seconds), 0);
  EXPECT_EQ(broken.tm_year, 1100);
  EXPECT_EQ(broken.tm_mon, 11);
  EXPECT_EQ(broken.tm_mday, 31);
  EXPECT_EQ(broken.tm_hour, 23);
  EXPECT_EQ(broken.tm_yday, 364);
  // One step outside the range at either end. On refusal the fields read -1, and no old values
  // remain from the calls above.
  for (__time64_t bad : {static_cast<__time64_t>(QIVPLAT_MAX_TIME64 + 1), static_cast<__time64_t>(-1)}) {
    EXPECT_EQ(_gmtime64_s(&broken, &bad), EINVAL);
    EXPECT_EQ(broken.tm_year, -1);
    EXPECT_EQ(broken.tm_mday, -1);
  }
  EXPECT_EQ(_gmtime64_s(nullptr, &seconds), EINVAL);

  struct tm in{};
  in.tm_year = 124;
  in.tm_mon = 0;
  in.tm_mday = 32;  // normalised into February
  in.tm_hour = 1;
  // 32 January is 1 February, 19754 days after the epoch: 19754 * 86400 + 3600 = 1706749200.
  EXPECT_EQ(_mkgmtime64(&in), 1706749200);
  // The call also writes the normalised date back into its argument, including the weekday, which
  // was not given.
  EXPECT_EQ(in.tm_mon, 1);
  EXPECT_EQ(in.tm_mday, 1);
  EXPECT_EQ(in.tm_wday, 4);
  // 1969 passes the coarse test on the year, but the date comes to -86400 seconds and is refused
  // there.
  struct tm early{};
  early.tm_year = 69;
  early.tm_mon = 11;
  early.tm_mday = 31;
  EXPECT_EQ(_mkgmtime64(&early), -1);
  // 1 January 3001 passes the test on the year in the same way and is refused for lying beyond the
  // last second allowed.
  struct tm late{};
  late.tm_year = 1101;
  late.tm_mday = 1;
  EXPECT_EQ(_mkgmtime64(&late), -1);
  EXPECT_EQ(_mkgmtime64(nullptr), -1);
}

}  // namespace
