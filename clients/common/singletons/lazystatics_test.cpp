// The watched accessors: one object each, the report of a long hold on the manual clock, none with
// a threshold of 0, and nested calls that pass without waiting.
#include "clients/common/singletons/lazystatics.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/watched_internal.h"
#include "plat/clock.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/spawnself.h"
#include "qiv/gui/gui/native/traced_test.h"

namespace {

using QivPlat::ManualClock;

int g_built = 0;

// Built in 31 s of the manual clock.
struct SlowObject {
  SlowObject() {
    ++g_built;
    ManualClock::AdvanceMilliseconds(31000);
  }
};

// Its constructor reaches another accessor while the lock is held.
struct NestingObject {
  NestingObject() { options = CXCommon::GetNativeClientOptions(); }
  CXCommon::NativeClientOptions* options = nullptr;
};

const QivGuiBase::LockSiteInfo* Site(const char* name) {
  return QivGuiBase::GetLazyStaticLock().GetLockSite(QivGuiBase::AnsiStr(name));
}

TEST(WatchedAccessors, EachGivesItsOneObject) {
  EXPECT_EQ(CXCommon::GetCXShowBalloon(), CXCommon::GetCXShowBalloon());
  EXPECT_EQ(CXCommon::GetConversionPool(), CXCommon::GetConversionPool());
  EXPECT_EQ(CXCommon::GetDeviceTokenAuthMgr(), CXCommon::GetDeviceTokenAuthMgr());
  EXPECT_EQ(CXCommon::GetGlobalHttpRequestSystraySession(), CXCommon::GetGlobalHttpRequestSystraySession());
  EXPECT_EQ(CXCommon::GetHttpRequestSystray(), CXCommon::GetHttpRequestSystray());
  EXPECT_EQ(CXCommon::GetNativeClientOptions(), CXCommon::GetNativeClientOptions());
  EXPECT_NE(CXCommon::GetCXShowBalloon(), nullptr);
  // Made with their defaults: the pool as wide as the machine, the slot and the settings empty.
  EXPECT_GE(CXCommon::GetConversionPool()->GetCapacity(), 1u);
  EXPECT_EQ(CXCommon::GetConversionPool()->GetWorkCount(), 0u);
  EXPECT_EQ(CXCommon::GetGlobalHttpRequestSystraySession()->GetProvider(), nullptr);
  EXPECT_EQ(CXCommon::GetHttpRequestSystray()->flags, 0u);
  EXPECT_EQ(CXCommon::GetDeviceTokenAuthMgr()->GetUserContext(), nullptr);
  // The holds are counted at each accessor's site.
  const QivGuiBase::LockSiteInfo* site = Site("NativeClientOptionsWatcher NativeClientOptionswatcher");
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->GetHolds(), 2);
}

TEST(WatchedAccessors, ALongHoldIsReportedOnceAfterTheLockIsLeft) {
  ManualClock::Install();
  g_built = 0;
  SlowObject* first = CXCommon::WatchedLazyStatic<SlowObject>("SlowObjectWatcher SlowObjectwatcher");
  SlowObject* second = CXCommon::WatchedLazyStatic<SlowObject>("SlowObjectWatcher SlowObjectwatcher");
  ManualClock::Uninstall();
  EXPECT_EQ(first, second);
  EXPECT_EQ(g_built, 1);
  const std::vector<std::string> events = QivNatTest::LoggedEvents("Lock duration exceeded threshold");
  ASSERT_EQ(events.size(), 1u);
  const std::string& event = events[0];
  EXPECT_NE(event.find("qivgui.locksite: SlowObjectWatcher SlowObjectwatcher\\n"), std::string::npos) << event;
  EXPECT_NE(event.find("qivgui.threshold_ms: 30000\\n"), std::string::npos) << event;
  const size_t at = event.find("qivgui.calltime_ms: ");
  ASSERT_NE(at, std::string::npos) << event;
  EXPECT_GE(std::stoll(event.substr(at + 20)), 31000) << event;
  EXPECT_NE(event.find("QIVGUI-00500: Lock duration exceeded threshold"), std::string::npos) << event;
  EXPECT_NE(event.find("qivgui.lockname: LazyStatic\\n"), std::string::npos) << event;
}

// As a child with THRESHOLD_UNKNOWNCRITICALSECTION=0: the same hold is reported nowhere.
TEST(WatchedAccessorsChild, HoldWithoutThreshold) {
  const char* threshold = std::getenv("THRESHOLD_UNKNOWNCRITICALSECTION");
  if (threshold == nullptr) GTEST_SKIP() << "only runs as a child of WatchedAccessors.AThresholdOfZeroReportsNothing";
  ASSERT_EQ(QivGuiBase::LockInfo::GetUnknownCriticalSectionThreshold(), 0u);
  ManualClock::Install();
  CXCommon::WatchedLazyStatic<SlowObject>("SlowObjectWatcher SlowObjectwatcher");
  ManualClock::Uninstall();
  EXPECT_EQ(g_built, 1);
  EXPECT_TRUE(QivNatTest::LoggedEvents("SlowObjectWatcher").empty());
  EXPECT_EQ(Site("SlowObjectWatcher SlowObjectwatcher")->GetHolds(), 1);
}

TEST(WatchedAccessors, AThresholdOfZeroReportsNothing) {
  const pid_t child = plattest::SpawnSelf("WatchedAccessorsChild.HoldWithoutThreshold",
                                          {"THRESHOLD_UNKNOWNCRITICALSECTION=0"});
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(WatchedAccessors, ANestedCallNeitherBlocksNorCounts) {
  QivGuiBase::TimedCriticalSection& lock = QivGuiBase::GetLazyStaticLock();
  const int64_t waits = lock.GetWaits();
  NestingObject* object = CXCommon::WatchedLazyStatic<NestingObject>("NestingWatcher Nestingwatcher");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->options, CXCommon::GetNativeClientOptions());
  EXPECT_EQ(lock.GetWaits(), waits);
  const QivGuiBase::LockSiteInfo* inner = Site("NativeClientOptionsWatcher NativeClientOptionswatcher");
  ASSERT_NE(inner, nullptr);
  // Only the call after the nested one held the lock at that site.
  EXPECT_EQ(inner->GetHolds(), 1);
  EXPECT_EQ(inner->GetWaits(), 0);
  EXPECT_EQ(lock.Owner(), 0u);
}

}  // namespace
