// Clocks, the current time on the test wall clock, the conversions between dates and the system's
// counts, and universal and local time with TZ and with the thread's own bias.
#include "qiv/gui/base/time/clocks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "qiv/gui/base/time/datetime.h"
#include "qiv/gui/base/system/localesetup.h"
#include "platform/testing/zonescope.h"
#include "qiv/gui/base/testing/datetimecases.h"

using namespace QivGuiBase;
using QivPlat::ManualClock;
using QivPlat::TestWallClock;

namespace {

using QivTest::ZoneScope;
using QivTest::DT;
using QivTest::Text;

// Runs the body on a thread of its own, so that a bias it sets stays there.
template <typename F>
void OnOwnThread(F body) {
  // Joining before returning keeps whatever the body refers to alive while it runs, and keeps the
  // caller's later checks after the body. A failed ASSERT in the body leaves the body alone; the
  // calling test goes on.
  std::thread t(body);
  t.join();
}

TEST(Clocks, TicksAcrossTheWrap) {
  // The manual clock starts 5 ms before the 32-bit millisecond count wraps.
  ManualClock::Install((0x100000000ull - 5) * 1000000ull);
  // The start value is (2^32 - 5) milliseconds given in nanoseconds, so the 32-bit count reads
  // 0xFFFFFFFB, five steps before it returns to 0.
  const DWORD since = GetClockTicks();
  EXPECT_EQ(since, 0xFFFFFFFBu);
  ManualClock::AdvanceMilliseconds(12);
  // Twelve milliseconds later the count is 7, which is less than the start. The elapsed time still
  // comes out right because the 32-bit unsigned difference 7 - 0xFFFFFFFB is 12, so intervals must
  // be taken this way and not by comparing counts.
  EXPECT_LT(GetClockTicks(), since);
  EXPECT_EQ(GetClockTicks(since), 12u);
  const uint64_t since64 = GetClockTicks64();
  ManualClock::AdvanceMilliseconds(3);
  EXPECT_EQ(GetClockTicks64(since64), 3u);
  const uint64_t counter = GetHighResolutionClockTicks();
  // Advance takes nanoseconds, and the high resolution counter moves by the same number.
  ManualClock::Advance(2500);
  EXPECT_EQ(GetHighResolutionClockTicks(counter), 2500u);
  // The checks above are EXPECTs, which carry on after a failure, so this line is reached and the
  // manual clock does not outlast the test.
  ManualClock::Uninstall();
}

TEST(Clocks, HighResolutionTime) {
  const uint64_t frequency = GetHighResolutionClockFrequency();
  EXPECT_EQ(frequency, 1000000000u);
  // The second argument is the number of units per second wanted: 1000 for milliseconds, 1000000
  // for microseconds. One second of ticks at 1000 units gives 1000.
  EXPECT_EQ(GetHighResolutionTime(frequency, 1000), 1000u);
  EXPECT_EQ(GetHighResolutionTime(0, 1000), 0u);
  EXPECT_EQ(GetHighResolutionTime(frequency / 2000, 1000), 1u);      // half a millisecond rounds up
  EXPECT_EQ(GetHighResolutionTime(frequency / 2000 - 1, 1000), 0u);  // just below rounds down
  // 1234567 ns are 1234.567 microseconds, rounded to the nearest whole one.
  EXPECT_EQ(GetHighResolutionTime(1234567, 1000000), 1235u);
  // A year of uptime in nanoseconds, as milliseconds: the product does not fit in 64 bits.
  const uint64_t year = 365ull * 24 * 3600 * frequency;
  // The year is 3.15e16 ticks; times 1000 that is 3.15e19, above the 1.8e19 that 64 bits hold.
  // Multiplying first and dividing afterwards would give a wrong result here.
  EXPECT_EQ(GetHighResolutionTime(year, 1000), 365ull * 24 * 3600 * 1000);
}

TEST(Conversions, FileTimesAndCounts) {
  // 1 January 1601 is the zero of the file time count. As refused dates give 0 too, a result of 0
  // does not tell the two apart.
  EXPECT_EQ(FileTime2UHyper(DateTime2FileTime(DT(1601, 1, 1))), 0u);
  // From 1601 to 1970 there are 134774 days, which are 11644473600 seconds. This offset returns in
  // the checks below.
  EXPECT_EQ(DateTime2Milliseconds(DT(1970, 1, 1)), 11644473600000ll);
  EXPECT_EQ(DateTime2Milliseconds(DT(1970, 1, 1), 7), 11644473600007ull);
  EXPECT_EQ(DateTime2Nanoseconds(DT(1970, 1, 1), 1), 11644473600000000001ull);
  EXPECT_EQ(DateTime2SimpleTime(DT(1970, 1, 1)), 0);
  // 1 February 2024 is day 19754 after 1 January 1970: 19754 * 86400 + 3600 = 1706749200. The date
  // is taken as universal time, without a zone.
  EXPECT_EQ(DateTime2SimpleTime(DT(2024, 2, 1, 1, 0, 0)), 1706749200);
  EXPECT_EQ(DateTime2SimpleTime(DT(1969, 12, 31, 23, 59, 59)), 0);  // refused
  EXPECT_EQ(DateTime2SimpleTime(DT(3001, 1, 1)), 0);
  // Refused fields give 0, also those that would wrap into 16 bits.
  EXPECT_EQ(FileTime2UHyper(DateTime2FileTime(DT(2023, 2, 29))), 0u);
  // Cut to the 16 bits of a SYSTEMTIME field, 67560 would become the valid year 2024, so the range
  // has to be checked before the value is narrowed.
  EXPECT_EQ(FileTime2UHyper(DateTime2FileTime(DT(65536 + 2024, 1, 1))), 0u);
  EXPECT_EQ(FileTime2UHyper(DateTime2FileTime(DT(2024, 1, 1, 24))), 0u);
  EXPECT_EQ(DateTime2Milliseconds(DT(2024, 1, -1)), 0);
  EXPECT_EQ(DateTime2Nanoseconds(DT(1600, 1, 1), 5), 0u);
  // The last second that 64 bits of nanoseconds hold, and what lies beyond it.
  EXPECT_EQ(DateTime2Nanoseconds(DT(2185, 7, 21, 23, 34, 33), 709551615), 0xFFFFFFFFFFFFFFFFull);
  // 2^64 - 1 nanoseconds are 18446744073 seconds and 709551615 nanoseconds. One nanosecond more,
  // or the next full second, must give 0 and not a small wrapped count.
  EXPECT_EQ(DateTime2Nanoseconds(DT(2185, 7, 21, 23, 34, 33), 709551616), 0u);
  EXPECT_EQ(DateTime2Nanoseconds(DT(2185, 7, 21, 23, 34, 34), 0), 0u);
  // This lies over four times as far from 1601 as 64 bits of nanoseconds reach, so a wrapped
  // product would look like an ordinary count.
  EXPECT_EQ(DateTime2Nanoseconds(DT(4022, 3, 29, 23, 30, 0), 0), 0u);

  // The start value 77 shows that the call writes the remainder: 1999 ms are 1 second and 999 ms.
  uint64_t rest = 77;
  EXPECT_EQ(Text(Milliseconds2DateTime(1999ull, &rest)), "1601-01-01 00:00:01");
  EXPECT_EQ(rest, 999u);
  // The cast picks the signed form. Without a place for the remainder, the 500 ms left over are
  // dropped, not rounded up.
  EXPECT_EQ(Text(Milliseconds2DateTime(static_cast<int64_t>(11644473600000ll + 1500))), "1970-01-01 00:00:01");
  EXPECT_EQ(Text(Nanoseconds2DateTime(11644473600000000001ull, &rest)), "1970-01-01 00:00:00");
  EXPECT_EQ(rest, 1u);
  EXPECT_EQ(Text(Nanoseconds2DateTime(0xFFFFFFFFFFFFFFFFull, &rest)), "2185-07-21 23:34:33");
  // A count with the top bit set and a negative count are refused, and the answer is the date with
  // all fields zero.
  EXPECT_EQ(Text(FileTime2DateTime(UHyper2FileTime(0x8000000000000000ull))), "0000-00-00 00:00:00");
  EXPECT_EQ(Text(Milliseconds2DateTime(static_cast<int64_t>(-1))), "0000-00-00 00:00:00");

  const FILETIME ft = UHyper2FileTime(0x0000000100000002ull);
  EXPECT_EQ(ft.dwHighDateTime, 1u);
  EXPECT_EQ(ft.dwLowDateTime, 2u);
  EXPECT_EQ(FileTime2UHyper(ft), 0x0000000100000002ull);

  const datetime dt = DT(2024, 5, 17, 10, 30, 15);
  EXPECT_EQ(Text(FileTime2DateTime(DateTime2FileTime(dt))), Text(dt));
  const SYSTEMTIME st = DateTime2SystemTime(dt);
  EXPECT_EQ(st.wYear, 2024);
  // 17 May 2024 is a Friday, which would be 5. The conversion leaves the weekday at 0, and tm_wday
  // below behaves the same, so neither can be used as the day of the week.
  EXPECT_EQ(st.wDayOfWeek, 0);
  EXPECT_EQ(st.wMilliseconds, 0);
  EXPECT_EQ(Text(SystemTime2DateTime(st)), Text(dt));

  EXPECT_EQ(Text(SimpleTime2DateTime(0)), "1970-01-01 00:00:00");
  EXPECT_EQ(Text(SimpleTime2DateTime(31536000)), "1971-01-01 00:00:00");
  EXPECT_EQ(Text(SimpleTime2DateTime(-1)), "0000-00-00 00:00:00");
  // The last second of the year 3000 is the upper limit, the same one at which DateTime2SimpleTime
  // refuses 3001 above.
  EXPECT_EQ(Text(SimpleTime2DateTime(32535215999ll)), "3000-12-31 23:59:59");
  EXPECT_EQ(Text(SimpleTime2DateTime(32535216000ll)), "0000-00-00 00:00:00");

  const struct tm broken = DateTime2BrokenTime(dt);
  // The C library counts years from 1900 and months from 0, so 2024 is 124 and May is 4. A
  // tm_isdst of -1 means that it is not known whether summer time applies.
  EXPECT_EQ(broken.tm_year, 124);
  EXPECT_EQ(broken.tm_mon, 4);
  EXPECT_EQ(broken.tm_mday, 17);
  EXPECT_EQ(broken.tm_isdst, -1);
  EXPECT_EQ(broken.tm_wday, 0);
  EXPECT_EQ(Text(BrokenTime2DateTime(broken)), Text(dt));
}

TEST(Zones, LocalTimeFollowsTz) {
  ZoneScope zone("Europe/Berlin");
  // Berlin is two hours ahead of universal time in July and one in January, so the offset must
  // follow the date converted, not today's.
  EXPECT_EQ(Text(GetLocalDateTime(DT(2024, 7, 1, 10, 0, 0))), "2024-07-01 12:00:00");
  EXPECT_EQ(Text(GetLocalDateTime(DT(2024, 1, 1, 10, 0, 0))), "2024-01-01 11:00:00");
  EXPECT_EQ(Text(GetUniversalDateTime(DT(2024, 7, 1, 12, 0, 0))), "2024-07-01 10:00:00");
  // What the system cannot convert comes back unchanged.
  EXPECT_EQ(Text(GetLocalDateTime(DT(2024, 2, 30, 10, 0, 0))), "2024-02-30 10:00:00");
  // The input returned as it came is the sole sign of failure here; nothing else tells the caller
  // that no conversion took place.
  EXPECT_EQ(Text(GetUniversalDateTime(DT(1500, 1, 1, 10, 0, 0))), "1500-01-01 10:00:00");
}

TEST(Zones, TheThreadsBiasWins) {
  ZoneScope zone("America/New_York");
  OnOwnThread([] {
    // The bias is in minutes and is subtracted from universal time: -60 puts local time one hour
    // ahead, +330 five and a half hours behind. It is fixed, with no summer time, and both cases
    // carry into another day.
    ASSERT_TRUE(Setup::SetTimeZoneBias(-60));
    EXPECT_EQ(Text(GetLocalDateTime(DT(2024, 7, 1, 23, 30, 0))), "2024-07-02 00:30:00");
    EXPECT_EQ(Text(GetUniversalDateTime(DT(2024, 7, 2, 0, 30, 0))), "2024-07-01 23:30:00");
    ASSERT_TRUE(Setup::SetTimeZoneBias(330));
    EXPECT_EQ(Text(GetLocalDateTime(DT(2024, 1, 1, 2, 0, 0))), "2023-12-31 20:30:00");
  });
  // This thread has no bias of its own: New York's rules.
  EXPECT_EQ(Text(GetLocalDateTime(DT(2024, 7, 1, 23, 30, 0))), "2024-07-01 19:30:00");
}

TEST(CurrentTime, SettingWithoutTheTestClockFails) {
  // With a test wall clock installed, the setters below would succeed and the checks would mean
  // nothing.
  ASSERT_FALSE(TestWallClock::IsInstalled());
  // Cleared first, so that the error code read below must come from the refused call.
  SetLastError(0);
  EXPECT_FALSE(SetCurrentUniversalDateTime(1, 2, 2003, 4, 5, 6, 7));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
  EXPECT_FALSE(SetCurrentDate(1, 2, 2003));
  EXPECT_FALSE(SetCurrentTime(1, 2, 3, 4));
  LONG d, mo, y;
  ASSERT_TRUE(GetCurrentUniversalDate(d, mo, y));
  EXPECT_GE(y, 2024);
}

TEST(CurrentTime, OnTheTestWallClock) {
  ZoneScope zone("Europe/Berlin");
  ManualClock::Install();
  // File times count in units of 100 ns, so 1230000 of them are the 123 ms expected below.
  TestWallClock::Install(FileTime2UHyper(DateTime2FileTime(DT(2024, 7, 1, 10, 0, 0))) + 1230000);
  LONG d, mo, y, h, mi, s, ms;
  ASSERT_TRUE(GetCurrentUniversalDateTime(d, mo, y, h, mi, s, ms));
  EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2024-07-01 10:00:00");
  EXPECT_EQ(ms, 123);
  ASSERT_TRUE(GetCurrentDateTime(d, mo, y, h, mi, s, ms));
  EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2024-07-01 12:00:00");
  ASSERT_TRUE(GetCurrentDate(d, mo, y));
  EXPECT_EQ(d, 1);
  ASSERT_TRUE(GetCurrentTime(h, mi, s, ms));
  EXPECT_EQ(h, 12);
  ASSERT_TRUE(GetCurrentUniversalTime(h, mi, s, ms));
  EXPECT_EQ(h, 10);
  // The test wall clock runs on the manual clock: advancing that one by 2000 ms moves the time of
  // day from second 0 to second 2.
  ManualClock::AdvanceMilliseconds(2000);
  ASSERT_TRUE(GetCurrentUniversalTime(h, mi, s, ms));
  EXPECT_EQ(s, 2);

  // The date forms keep the time, the time forms the date.
  ASSERT_TRUE(SetCurrentDate(24, 12, 2025));
  // The local time 12:00:02 is kept, although Berlin's offset changes from two hours in July to
  // one in December; in universal time the hour goes from 10 to 11.
  ASSERT_TRUE(GetCurrentDateTime(d, mo, y, h, mi, s, ms));
  EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2025-12-24 12:00:02");
  ASSERT_TRUE(SetCurrentUniversalTime(8, 9, 10, 11));
  ASSERT_TRUE(GetCurrentUniversalDateTime(d, mo, y, h, mi, s, ms));
  EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2025-12-24 08:09:10");
  EXPECT_EQ(ms, 11);
  // 23:00 in Berlin's winter is 22:00 universal time on the same day.
  ASSERT_TRUE(SetCurrentTime(23, 0, 0, 0));
  ASSERT_TRUE(GetCurrentUniversalDateTime(d, mo, y, h, mi, s, ms));
  EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2025-12-24 22:00:00");
  ASSERT_TRUE(SetCurrentUniversalDate(1, 3, 2026));
  ASSERT_TRUE(SetCurrentDateTime(2, 3, 2026, 4, 5, 6, 7));
  ASSERT_TRUE(GetCurrentUniversalDateTime(d, mo, y, h, mi, s, ms));
  EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2026-03-02 03:05:06");
  ASSERT_TRUE(SetCurrentUniversalDateTime(31, 12, 2026, 23, 59, 59, 0));
  EXPECT_FALSE(SetCurrentUniversalDateTime(31, 2, 2026, 0, 0, 0, 0));  // refused, the clock stays

  // A thread with its own bias reads and sets the clock in its own local time.
  OnOwnThread([] {
    // Three hours ahead of the 23:59:59 set above, local time is already in the new year. That it
    // reads 02:59:59 also shows that the refused 31 February left the clock alone.
    ASSERT_TRUE(Setup::SetTimeZoneBias(-180));
    LONG d, mo, y, h, mi, s, ms;
    ASSERT_TRUE(GetCurrentDateTime(d, mo, y, h, mi, s, ms));
    EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2027-01-01 02:59:59");
    // The date kept is the thread's local one, 1 January 2027, not the universal 31 December:
    // 06:00 local time becomes 03:00 universal time on 1 January.
    ASSERT_TRUE(SetCurrentTime(6, 0, 0, 0));
    ASSERT_TRUE(GetCurrentUniversalDateTime(d, mo, y, h, mi, s, ms));
    EXPECT_EQ(Text(DT(y, mo, d, h, mi, s)), "2027-01-01 03:00:00");
  });
  TestWallClock::Uninstall();
  ManualClock::Uninstall();
}

}  // namespace
