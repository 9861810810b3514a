// The notification channel against a command target of the test's own that records what it gets
// and answers with a tracking key, the wait counters of the registry, and the tracking key values.
#include "qiv/gui/gui/native/nattrack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/registry.h"
#include "plat/variant.h"
#include "platform/testing/earlyplaces.h"
#include "qiv/gui/base/registry/registry.h"
#include "qiv/gui/base/registry/regvalues.h"
#include "qiv/gui/base/testing/directoryplaces.h"
#include "qiv/gui/gui/native/standin_test.h"

using QivGuiBase::AnsiStr;
using QivGuiBase::Registry;
using namespace QivGuiGui;

namespace {

const bool g_places = (QivTest::Places(), true);
constexpr const char* kParameters = "HKEY_COMPANY\\Process Parameters";
constexpr const char* kTracking = "HKEY_CURRENT_USER\\Software\\NatTrackTest\\Doc";

using Target = QivNatTest::CommandTarget;

class NatNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry(kParameters).RemoveKey();
    Registry("HKEY_CURRENT_USER\\Software\\NatTrackTest").RemoveKey();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(NatNotifyTest, CountersGiveTheMaximumSentWithCommand25) {
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "winword", "WaitCount", "500"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "winword", "MainWaitCount", "2000"));
  ASSERT_TRUE(QivGuiBase::RegWriteStr(kParameters, "winword", "SecureWaitCount", "many"));
  Target target;
  {
    NatNotify notify(&target);
    EXPECT_EQ(target.refs, 2u);
    unsigned long pid = 0;
    HWND__* window = nullptr;
    notify.ReadParameters(pid, window, "WINWORD");
    EXPECT_EQ(notify.GetRounds(), 500u);
    EXPECT_EQ(notify.GetMainRounds(), 2000u);
    EXPECT_EQ(notify.GetSecureRounds(), 100u);  // not a number: the default stays
    EXPECT_EQ(notify.GetMaximum(), 12000u);
    ASSERT_EQ(target.sent.size(), 1u);
    EXPECT_EQ(target.sent[0].command, 25u);
    EXPECT_EQ(target.sent[0].type, VT_UI4);
    EXPECT_EQ(target.sent[0].value, 12000u);
    EXPECT_FALSE(target.sent[0].grouped);
    EXPECT_EQ(pid, 0u);  // no tracking key answered
    // Without a subkey the defaults give 30000.
    NatNotify other(&target);
    other.ReadParameters(pid, window, "excel");
    EXPECT_EQ(other.GetMaximum(), 30000u);
    EXPECT_EQ(target.sent.back().value, 30000u);
  }
  EXPECT_EQ(target.refs, 1u);
}

TEST_F(NatNotifyTest, TheTrackingKeyAnsweredTo25NamesTheWindowToAttachTo) {
  NatWriteTrackingKey(kTracking, 4321, reinterpret_cast<HWND__*>(0x1234567890ull));
  EXPECT_EQ(QivGuiBase::RegReadHyper(kTracking, nullptr, "[pid]", 0, true), 4321);
  EXPECT_EQ(QivGuiBase::RegReadHyper(kTracking, nullptr, "[win]", 0, true), 0x1234567890ll);
  // Stored as REG_QWORD, not as text.
  EXPECT_EQ(QivGuiBase::RegReadHyper(kTracking, nullptr, "[win]", 7, false), 7);
  Target target;
  target.key = u"HKEY_CURRENT_USER\\Software\\NatTrackTest\\Doc";
  NatNotify notify(&target);
  unsigned long pid = 0;
  HWND__* window = nullptr;
  notify.ReadParameters(pid, window, "winword");
  EXPECT_EQ(pid, 4321u);
  EXPECT_EQ(window, reinterpret_cast<HWND__*>(0x1234567890ull));
  // A caller that knows its process keeps it.
  pid = 99;
  window = nullptr;
  notify.ReadParameters(pid, window, "winword");
  EXPECT_EQ(pid, 99u);
  EXPECT_EQ(window, nullptr);

  // Commands 1 and 45 answer the key too; the tracker writes and deletes under it.
  AnsiStr answer;
  EXPECT_TRUE(notify.Notify(kNatCommandInserted, nullptr, answer));
  EXPECT_EQ(std::string(answer.GetStr()), kTracking);
  EXPECT_EQ(target.sent.back().type, VT_EMPTY);
  NatDeleteTrackingKey(answer);
  EXPECT_FALSE(Registry(kTracking).IsValueName("[pid]"));
  EXPECT_FALSE(Registry(kTracking).IsValueName("[win]"));
  // Nothing is written for an empty key or when both are 0.
  NatWriteTrackingKey(kTracking, 0, nullptr);
  EXPECT_FALSE(Registry(kTracking).IsValueName("[pid]"));
  NatWriteTrackingKey("", 5, nullptr);
}

TEST_F(NatNotifyTest, ACancelStopsAllLaterProgressWithoutSending) {
  Target target;
  target.cancelAt = 26;
  NatNotify notify(&target);
  notify.SetLimit(100);
  notify.SetPosition(10);
  EXPECT_FALSE(notify.Progress());  // the answer to this one cancels
  ASSERT_EQ(target.sent.size(), 1u);
  EXPECT_EQ(target.sent[0].command, 26u);
  EXPECT_EQ(target.sent[0].value, 10u);
  EXPECT_TRUE(notify.IsCanceled());
  for (unsigned position = 11; position < 20; ++position) {
    notify.SetPosition(position);
    EXPECT_FALSE(notify.Progress());
  }
  EXPECT_EQ(target.sent.size(), 1u);
  // A copy carries the cancel along.
  NatNotify copy(notify);
  EXPECT_FALSE(copy.Progress());
  EXPECT_EQ(target.sent.size(), 1u);
}

TEST_F(NatNotifyTest, ProgressRunsToTheLimit) {
  Target target;
  NatNotify notify(&target);
  notify.SetLimit(3);
  unsigned steps = 0;
  for (notify.SetPosition(0); notify.Progress(); notify.SetPosition(notify.GetPosition() + 1)) ++steps;
  EXPECT_EQ(steps, 3u);
  // Positions 0..3 were sent; past the limit nothing is.
  ASSERT_EQ(target.sent.size(), 4u);
  EXPECT_EQ(target.sent.back().value, 3u);
  notify.SetPosition(4);
  EXPECT_FALSE(notify.Progress());
  EXPECT_EQ(target.sent.size(), 4u);
  // Without a target the same rule holds and nothing is sent.
  NatNotify alone(nullptr);
  alone.SetLimit(2);
  EXPECT_TRUE(alone.Progress());
  AnsiStr answer = "x";
  EXPECT_FALSE(alone.Notify(kNatCommandSaved, nullptr, answer));
  EXPECT_EQ(answer.GetLen(), 0u);
}

}  // namespace
