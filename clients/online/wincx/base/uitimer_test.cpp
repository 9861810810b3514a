// Timer calls: one runs once on the window's thread at its tick, a cancelled one never, an unknown
// id does nothing, and the ids stay within their range.
#include "clients/online/wincx/base/uitimer.h"

#include <gtest/gtest.h>

#include "clients/online/wincx/base/uiexec.h"
#include "platform/testing/earlyplaces.h"

namespace {

struct Counter : CX::IUICallable {
  explicit Counter(int& runs, int& gone) : runs_(runs), gone_(gone) {}
  ~Counter() override { ++gone_; }
  void Run() override { ++runs_; }
  int& runs_;
  int& gone_;
};

class UITimer : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, u"STATIC", u"timers", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    CX::UIExecWindow::SetWindow(window_);
  }
  void TearDown() override {
    CX::UIExecWindow::SetWindow(nullptr);
    DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(UITimer, ACallRunsOnceAtItsTick) {
  int runs = 0, gone = 0;
  CX::UITimerHandle* handle = CX::UITimerHandle::Create(new Counter(runs, gone), 0, true);
  ASSERT_TRUE(CX::UIExec::Schedule(handle));
  const UINT_PTR id = handle->GetTimerId();
  EXPECT_GE(id, CX::kFirstUITimerId);
  EXPECT_LT(id, CX::kFirstUITimerId + CX::kUITimerIdCount);
  EXPECT_EQ(CX::UIExec::CountPending(), 1u);
  // The loop runs until the tick has run the call.
  MSG msg{};
  while (runs == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(CX::UIExec::CountPending(), 0u);
  EXPECT_EQ(handle->GetTimerId(), 0u);
  // A late tick of the same id finds nothing.
  CX::UIExec::OnTimer(window_, WM_TIMER, id, 0);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(CX::UIExec::Cancel(handle));
  EXPECT_EQ(handle->Release(), 0);
}

TEST_F(UITimer, ACancelledCallNeverRuns) {
  int runs = 0, gone = 0;
  CX::UITimerHandle* handle = CX::UITimerHandle::Create(new Counter(runs, gone), 60000, false);
  ASSERT_TRUE(CX::UIExec::Schedule(handle));
  const UINT_PTR id = handle->GetTimerId();
  EXPECT_TRUE(CX::UIExec::Cancel(handle));
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(CX::UIExec::CountPending(), 0u);
  CX::UIExec::OnTimer(window_, WM_TIMER, id, 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(handle->Release(), 0);
}

TEST_F(UITimer, UnknownIdsAndMissingWindowsDoNothing) {
  int runs = 0, gone = 0;
  CX::UIExec::OnTimer(window_, WM_TIMER, 12345, 0);
  CX::UIExecWindow::SetWindow(nullptr);
  CX::UITimerHandle* handle = CX::UITimerHandle::Create(new Counter(runs, gone), 0, false);
  EXPECT_FALSE(CX::UIExec::Schedule(handle));
  EXPECT_EQ(CX::UIExec::CountPending(), 0u);
  EXPECT_EQ(handle->Release(), 0);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(gone, 1);
}

}  // namespace
