#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clients/kro/base/utility/apartment.h"
#include "clients/kro/base/utility/policy.h"
#include "clients/kro/base/utility/timer.h"
#include "clients/kro/base/utility/version.h"
#include "plat/clock.h"
#include "plat/windows.h"
#include "platform/testing/earlyplaces.h"

namespace {

using namespace KroBase;

// The policy tests write values into a home of this program's own.
const bool g_placesSet = (plattest::PrivatePlaces(), true);

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// The performance counter of the layer counts nanoseconds; the manual clock moves it only when told.
class ManualTime : public ::testing::Test {
 protected:
  void SetUp() override { QivPlat::ManualClock::Install(); }
  void TearDown() override { QivPlat::ManualClock::Uninstall(); }
  static void AdvanceMicroseconds(uint64_t us) { QivPlat::ManualClock::Advance(us * 1000); }
};

TEST_F(ManualTime, OneIntervalPrintsMillisecondsWithTheTenthDigit) {
  Timer timer;
  EXPECT_EQ(S(timer.GetInfoDB("x")), "");
  timer.Start();
  AdvanceMicroseconds(1234);
  timer.Stop(7);
  EXPECT_EQ(timer.GetCount(), 1u);
  EXPECT_EQ(S(timer.GetInfoDB("rows")),
            "|data| operation [msec =        1.2, count =      1], [records =        7], [rows]");
  EXPECT_EQ(S(timer.GetInfoFS("dir")),
            "| FS | operation [msec =        1.2, count =      1], [entries =        7], [dir]");
  EXPECT_EQ(S(timer.GetScanDB()), "|data| full scan [msec =        1.2, count =      1], failure count = 7");
}

TEST_F(ManualTime, TenthsAreCutAndTicksRoundToTheNearestMicrosecond) {
  // 1,999.5 µs reads as 2,000 µs; 1,099.4 µs as 1,099 µs, whose tenth digit is 0.
  const struct {
    uint64_t ns;
    const char* msec;
  } cases[] = {{1999500, "msec =        2.0"}, {1099400, "msec =        1.0"}, {999, "msec =        0.0"},
               {123456789000ull, "msec =   123456.7"}};
  for (const auto& c : cases) {
    Timer timer;
    timer.Start();
    QivPlat::ManualClock::Advance(c.ns);
    timer.Stop(0);
    EXPECT_EQ(S(timer.GetScanDB()).substr(18, 17), c.msec) << c.ns;
  }
}

TEST_F(ManualTime, TwoStartsCountOneIntervalWithOneItem) {
  Timer timer;
  timer.Start();
  AdvanceMicroseconds(500);
  timer.Start();
  EXPECT_EQ(timer.GetCount(), 1u);
  EXPECT_EQ(timer.GetItems(), 1u);
  EXPECT_EQ(timer.GetTotal(), 500000u);
  EXPECT_TRUE(timer.IsRunning());
  AdvanceMicroseconds(100);
  timer.Stop(2);
  EXPECT_EQ(timer.GetCount(), 2u);
  EXPECT_EQ(timer.GetItems(), 3u);
  EXPECT_EQ(timer.GetTotal(), 600000u);
  // A timer that does not run changes nothing when stopped.
  timer.Stop(5);
  EXPECT_EQ(timer.GetCount(), 2u);
  EXPECT_EQ(timer.GetItems(), 3u);
  EXPECT_FALSE(timer.IsRunning());
}

TEST_F(ManualTime, LoaderTextsCountFailuresAsMissingSuccesses) {
  Timer up;
  for (int i = 0; i < 4; ++i) {
    up.Start();
    // 4 × 375 ms is 1.5 s, which rounds to 2.
    AdvanceMicroseconds(375000);
    up.Stop(i < 3 ? 1 : 0);
  }
  const std::string text = S(up.GetInfoLD(-3, 4096));
  EXPECT_EQ(text, "|load|      up-3 [sec =           2, count =      4], [size =        4096], failure count = 1");
  EXPECT_EQ(text.rfind("|load|      up-3", 0), 0u);

  Timer down;
  down.Start();
  AdvanceMicroseconds(499000);
  down.Stop(1);
  EXPECT_EQ(S(down.GetInfoLD(2, 0)), "|load|    down-2 [sec =           0, count =      1], [size =           0]");
  EXPECT_EQ(S(down.GetScanWS(250)),
            "| WS | full scan [sec =           0, count =      1], [objects =        1], request size = 250");
}

TEST_F(ManualTime, OperationTextsChooseTheirFormatBySizeAndFailures) {
  Timer ok;
  ok.Start();
  AdvanceMicroseconds(2500);
  ok.Stop(0);
  EXPECT_EQ(S(ok.GetInfoOP("op", 0)), "op [msec =        2.5, count =      1]");
  EXPECT_EQ(S(ok.GetInfoOP("op", -1)), "op [msec =        2.5, count =      1]");
  EXPECT_EQ(S(ok.GetInfoOP("op", 12)), "op [msec =        2.5, count =      1], [size =          12]");
  Timer failed;
  failed.Start();
  AdvanceMicroseconds(2500);
  failed.Stop(2);
  EXPECT_EQ(S(failed.GetInfoOP("op", 0)), "op [msec =        2.5, count =      1], failure count = 2");
  EXPECT_EQ(S(failed.GetInfoOP("op", 12)),
            "op [msec =        2.5, count =      1], [size =          12], failure count = 2");
  EXPECT_EQ(S(failed.GetScanDB()), "|data| full scan [msec =        2.5, count =      1], failure count = 2");
  EXPECT_EQ(S(ok.GetScanDB()), "|data| full scan [msec =        2.5, count =      1]");
}

TEST_F(ManualTime, ThresholdCountsBetweenTheStartsOfPerformedAndLatestOperation) {
  TimeThresholdContext context;
  uint64_t elapsed = 42;
  EXPECT_FALSE(context.OperationWasEverStarted());
  EXPECT_TRUE(context.OperationNeedsPerformed(600000, &elapsed));
  EXPECT_EQ(elapsed, 42u);
  EXPECT_NE(context.NotifyOperationStarted(), 0u);
  EXPECT_TRUE(context.OperationWasEverStarted());
  context.NotifyOperationPerformed();

  QivPlat::ManualClock::AdvanceMilliseconds(300000);
  context.NotifyOperationStarted();
  EXPECT_FALSE(context.OperationNeedsPerformed(600000, &elapsed));
  EXPECT_EQ(elapsed, 300000u);
  // The present time does not count: without a new start nothing changes.
  QivPlat::ManualClock::AdvanceMilliseconds(600000);
  EXPECT_FALSE(context.OperationNeedsPerformed(600000, nullptr));
  context.NotifyOperationStarted();
  EXPECT_TRUE(context.OperationNeedsPerformed(600000, &elapsed));
  EXPECT_EQ(elapsed, 900000u);
  EXPECT_TRUE(context.OperationNeedsPerformed(0, nullptr));
}

TEST_F(ManualTime, SkippingTheFirstNeedCountsFromTheFirstStart) {
  TimeThresholdContext context;
  context.NotifyOperationStarted();
  context.SetSkipFirstNeedPerform();
  uint64_t elapsed = 42;
  EXPECT_FALSE(context.OperationNeedsPerformed(1, &elapsed));
  EXPECT_EQ(elapsed, 0u);
  QivPlat::ManualClock::AdvanceMilliseconds(1799999);
  context.NotifyOperationStarted();
  EXPECT_FALSE(context.OperationNeedsPerformed(1800000, &elapsed));
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  context.NotifyOperationStarted();
  EXPECT_TRUE(context.OperationNeedsPerformed(1800000, &elapsed));
  EXPECT_EQ(elapsed, 1800000u);
  // Once something was performed the skip changes nothing.
  context.NotifyOperationPerformed();
  QivPlat::ManualClock::AdvanceMilliseconds(5);
  context.NotifyOperationStarted();
  context.SetSkipFirstNeedPerform();
  EXPECT_FALSE(context.OperationNeedsPerformed(1800000, &elapsed));
  EXPECT_EQ(elapsed, 5u);
}

TEST(Apartments, AThreadInAMultithreadedApartmentKeepsIt) {
  std::thread([] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
      SinglethreadedComContext sta;
      EXPECT_EQ(sta.GetResult(), RPC_E_CHANGED_MODE);
      SinglethreadedOleContext ole;
      EXPECT_EQ(ole.GetResult(), RPC_E_CHANGED_MODE);
    }
    EXPECT_EQ(QivPlat::ComInitializeCount(), 1u);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
  }).join();
}

TEST(Apartments, FirstAndRepeatedEntriesAreBothBalanced) {
  std::thread([] {
    {
      SinglethreadedComContext first;
      EXPECT_EQ(first.GetResult(), S_OK);
      {
        SinglethreadedOleContext again;
        EXPECT_EQ(again.GetResult(), S_FALSE);
        EXPECT_EQ(QivPlat::ComInitializeCount(), 2u);
      }
      EXPECT_EQ(QivPlat::ComInitializeCount(), 1u);
    }
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
    {
      MultithreadedComContext mta;
      EXPECT_EQ(mta.GetResult(), S_OK);
      SinglethreadedComContext refused;
      EXPECT_EQ(refused.GetResult(), RPC_E_CHANGED_MODE);
    }
    EXPECT_EQ(QivPlat::ComInitializeCount(), 0u);
  }).join();
}

TEST(Versions, PackedInDecimal) {
  EXPECT_EQ(KroVersionFull(), 2300030004u);
  EXPECT_EQ(KroVersionFull(), 0x8917ac34u);
  EXPECT_EQ(KroVersion(), 230003u);
  EXPECT_EQ(KroVersionDll(), 2300u);
  EXPECT_EQ(KroVersionDll(KroVersionFull()), 2300u);
  EXPECT_EQ(KroVersionMajor(), 23u);
  EXPECT_EQ(KroVersionMajor(KroVersionFull()), 23u);
  EXPECT_EQ(KroVersionMinor(), 0u);
  EXPECT_EQ(KroVersionSub(), 3u);
  EXPECT_EQ(KroVersionBuild(), 4u);
  EXPECT_EQ(KroVersion(2401020003u), 240102u);
  EXPECT_EQ(KroVersionDll(2401020003u), 2401u);
  EXPECT_EQ(KroVersionMajor(4200000000u), 42u);
}

TEST(Policy, AbsentIsNotSetWhileEmptyIsSet) {
  const QivGuiBase::Registry key("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Quendrix\\NativeClient\\Zorel");
  ASSERT_TRUE(key.CreateKey());
  ASSERT_TRUE(key.Write(AnsiStr(), "Empty", AnsiStr("")));
  ASSERT_TRUE(key.Write(AnsiStr(), "Href", AnsiStr("https://policy.example/")));
  EXPECT_EQ(S(PolicyValue("Href").GetKey().GetPath()), S(key.GetPath()));

  AnsiStr text = "stale";
  EXPECT_FALSE(PolicyValue("Missing").Read(text));
  EXPECT_EQ(S(text), "");
  text = "stale";
  EXPECT_TRUE(PolicyValue("Empty").Read(text));
  EXPECT_EQ(S(text), "");
  EXPECT_TRUE(PolicyValue("Href").Read(text));
  EXPECT_EQ(S(text), "https://policy.example/");
}

}  // namespace
