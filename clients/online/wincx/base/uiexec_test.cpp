// Window-thread calls on the layer's manual clock: delayed calls take the timer ids in order, a
// cancelled one never runs and gives its id back, the 10001st pending call is dropped with its
// target, and every target runs on the window's thread whoever posted it.
#include "clients/online/wincx/base/uiexec.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/process.h"
#include "platform/testing/earlyplaces.h"

namespace {

struct Calls {
  int runs = 0;
  int gone = 0;
  std::vector<DWORD> threads;
};

struct Counted final : CX::UIExec {
  explicit Counted(Calls& calls) : calls_(calls) {}
  ~Counted() override { ++calls_.gone; }
  void Run() override {
    ++calls_.runs;
    calls_.threads.push_back(GetCurrentThreadId());
  }
  Calls& calls_;
};

// The main window's part in this: 33769 runs what this process posted.
LRESULT CALLBACK WindowThread(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == CX::kUIExecMessage) {
    CX::UIExec::RunPosted(lParam, QivPlat::MessageSenderProcess() == GetCurrentProcessId());
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

class WindowThreadCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    QivPlat::ManualClock::Install();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &WindowThread;
    wc.lpszClassName = u"WindowThreadCalls";
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, u"WindowThreadCalls", u"calls", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    CX::UIExecWindow::SetWindow(window_);
  }
  void TearDown() override {
    CX::UIExecWindow::SetWindow(nullptr);
    DestroyWindow(window_);
    QivPlat::ManualClock::Uninstall();
  }
  void Pump() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CX::UIExecAsyncHandle* PostDelayed(Calls& calls, UINT delayMs) {
    CX::UIExecAsyncHandle* handle = nullptr;
    EXPECT_TRUE(CX::UIExec::Post(new Counted(calls), delayMs, &handle));
    return handle;
  }
  HWND window_ = nullptr;
};

TEST_F(WindowThreadCalls, DelayedCallsTakeTheIdsInOrderAndACancelledOneGivesItsIdBack) {
  Calls calls;
  CX::UIExecAsyncHandle* first = PostDelayed(calls, 500);
  CX::UIExecAsyncHandle* second = PostDelayed(calls, 500);
  CX::UIExecAsyncHandle* third = PostDelayed(calls, 500);
  ASSERT_TRUE(first != nullptr && second != nullptr && third != nullptr);
  EXPECT_EQ(first->GetTimerId(), 0u) << "scheduled on the window thread";
  Pump();
  EXPECT_EQ(first->GetTimerId(), 10000u);
  EXPECT_EQ(second->GetTimerId(), 10001u);
  EXPECT_EQ(third->GetTimerId(), 10002u);
  EXPECT_EQ(CX::UIExec::CountPending(), 3u);

  // Cancelled before its timer: never run, its id free again for the next call.
  third->Cancel();
  EXPECT_EQ(calls.gone, 1);
  EXPECT_EQ(CX::UIExec::CountPending(), 2u);
  CX::UIExecAsyncHandle* fourth = PostDelayed(calls, 500);
  Pump();
  EXPECT_EQ(fourth->GetTimerId(), 10002u);

  QivPlat::ManualClock::AdvanceMilliseconds(499);
  Pump();
  EXPECT_EQ(calls.runs, 0);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  Pump();
  EXPECT_EQ(calls.runs, 3);
  EXPECT_EQ(calls.gone, 4);
  EXPECT_EQ(CX::UIExec::CountPending(), 0u);
  // A cancel after the run changes nothing.
  first->Cancel();
  second->Release();
  fourth->Release();
  EXPECT_EQ(calls.runs, 3);
}

TEST_F(WindowThreadCalls, ACallCancelledBeforeItsPostArrivedNeverRuns) {
  Calls calls;
  CX::UIExecAsyncHandle* handle = PostDelayed(calls, 10);
  handle->Cancel();
  Pump();
  QivPlat::ManualClock::AdvanceMilliseconds(10);
  Pump();
  EXPECT_EQ(calls.runs, 0);
  EXPECT_EQ(calls.gone, 1);
  EXPECT_EQ(CX::UIExec::CountPending(), 0u);
}

TEST_F(WindowThreadCalls, EveryTargetRunsOnTheWindowThreadWhoeverPostedIt) {
  Calls calls;
  std::thread poster([&calls] {
    CX::UIExec::Post(new Counted(calls));
    CX::UIExec::Post(new Counted(calls), 20);
  });
  poster.join();
  Pump();
  EXPECT_EQ(calls.runs, 1) << "the plain call runs as its message arrives";
  QivPlat::ManualClock::AdvanceMilliseconds(20);
  Pump();
  ASSERT_EQ(calls.runs, 2);
  for (DWORD thread : calls.threads) EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_EQ(calls.gone, 2);
}

TEST_F(WindowThreadCalls, With10000PendingANewCallIsDroppedWithItsTarget) {
  Calls calls;
  std::vector<CX::UIExecAsyncHandle*> handles;
  for (int i = 0; i < 10000; ++i) {
    CX::UIExecAsyncHandle* handle = CX::UIExecAsyncHandle::Create(new Counted(calls), 60000, true);
    ASSERT_TRUE(CX::UIExec::Schedule(handle));
    handles.push_back(handle);
  }
  EXPECT_EQ(handles.front()->GetTimerId(), 10000u);
  EXPECT_EQ(handles.back()->GetTimerId(), 19999u);
  Calls dropped;
  EXPECT_TRUE(CX::UIExec::Post(new Counted(dropped), 5));
  Pump();
  EXPECT_EQ(dropped.gone, 1) << "released without running";
  EXPECT_EQ(dropped.runs, 0);
  EXPECT_EQ(CX::UIExec::CountPending(), 10000u);
  // With the first one cancelled, the search from 10000 finds its id.
  CX::UIExec::Cancel(handles.front());
  CX::UIExecAsyncHandle* again = nullptr;
  ASSERT_TRUE(CX::UIExec::Post(new Counted(dropped), 5, &again));
  Pump();
  EXPECT_EQ(again->GetTimerId(), 10000u);
  again->Cancel();
  for (CX::UIExecAsyncHandle* handle : handles) {
    CX::UIExec::Cancel(handle);
    handle->Release();
  }
  EXPECT_EQ(CX::UIExec::CountPending(), 0u);
  EXPECT_EQ(calls.runs, 0);
  EXPECT_EQ(calls.gone, 10000);
}

TEST_F(WindowThreadCalls, APostThatFailsDisposesOfTheCallAndGivesNoHandle) {
  Calls calls;
  CX::UIExecWindow::SetWindow(nullptr);
  CX::UIExecAsyncHandle* handle = reinterpret_cast<CX::UIExecAsyncHandle*>(1);
  EXPECT_FALSE(CX::UIExec::Post(new Counted(calls), 5, &handle));
  EXPECT_EQ(handle, nullptr);
  EXPECT_FALSE(CX::UIExec::Post(new Counted(calls)));
  EXPECT_EQ(calls.gone, 2);
  EXPECT_FALSE(CX::UIExec::Post(nullptr));
}

}  // namespace
