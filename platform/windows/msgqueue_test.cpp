// Message queues per thread and waits that include them; time-outs on the manual clock.
#include "plat/msgqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/sync.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "platform/testing/earlyplaces.h"

namespace {

// Checks the message queue of a thread: posting, peeking, blocking gets, quit, status, and waits
// that join handles with input. Queue state belongs to a thread and outlasts a test, so tests that
// depend on an empty queue first call Drain, which removes messages until a peek finds none.
// QueueThread gives a second thread whose queue exists before the test posts to it. Time-outs that
// must elapse run on a manual clock, installed before the wait begins and removed after it.
void Drain() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

// Runs body on a new thread that has made its queue, and gives its id to the caller.
class QueueThread {
 public:
  // Spins until the thread has stored its id, so a post to Id() finds an existing queue as soon as
  // the constructor returns. The body is copied into the thread, but whatever it captures by
  // reference must live until the join.
  template <class Body>
  explicit QueueThread(Body body) {
    thread_ = std::thread([this, body] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
      // Must follow the peek, because a non-zero id is the signal that the queue exists.
      id_.store(GetCurrentThreadId());
      body();
    });
    while (id_.load() == 0) std::this_thread::yield();
  }
  // The body has to end by itself or this join hangs; the receiver below ends because WM_QUIT is
  // posted before its scope closes.
  ~QueueThread() { thread_.join(); }
  DWORD Id() const { return id_.load(); }

 private:
  // Zero means not ready yet, which works because no thread has the id 0.
  std::atomic<DWORD> id_{0};
  std::thread thread_;
};

TEST(PostThreadMessage, NeedsTheTargetsQueue) {
  DWORD id = 0;
  // This thread ends without calling a queue function, so its id names no queue.
  std::thread([&] { id = GetCurrentThreadId(); }).join();
  EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  // A queue goes with its thread.
  std::atomic<DWORD> ended{0};
  std::thread([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    ended = GetCurrentThreadId();
  }).join();
  EXPECT_FALSE(PostThreadMessageW(ended, WM_USER, 0, 0));
}

TEST(PeekMessage, KeepsPostingOrderAndFilters) {
  Drain();
  const DWORD self = GetCurrentThreadId();
  // Queued as WM_USER + 1, WM_PAINT, WM_USER + 2; taking the middle one by range must leave the
  // first before the last.
  ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 11, 111));
  ASSERT_TRUE(PostThreadMessageW(self, WM_PAINT, 0, 0));
  ASSERT_TRUE(PostThreadMessageA(self, WM_USER + 2, 22, 222));

  MSG msg;
  // A range takes only its messages, and the others stay in order.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));
  // Without removal the message stays.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  // A window handle of -1 selects only messages whose hwnd is null, which posted thread messages
  // have.
  ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.wParam, 11u);
  EXPECT_EQ(msg.lParam, 111);
  EXPECT_EQ(msg.hwnd, nullptr);
  // A window filter sees no thread message.
  EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(static_cast<intptr_t>(0x40)), 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(PeekMessage, StampsTheTickOfPosting) {
  Drain();
  // The clock starts in nanoseconds: 5,000,000,000 is tick 5000 in milliseconds.
  QivPlat::ManualClock::Install(5000000000ull);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
  // Time moves on between post and peek, so a stamp taken at retrieval would read 5250 instead of
  // 5000.
  QivPlat::ManualClock::AdvanceMilliseconds(250);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.time, 5000u);
  QivPlat::ManualClock::Uninstall();
}

TEST(GetMessage, WaitsForAPostAndEndsWithQuit) {
  std::atomic<int> seen{0};
  std::atomic<int> code{0};
  {
    // GetMessageW gives a positive value for a message, 0 for WM_QUIT and -1 for an error, so the
    // loop needs > 0. The sum is 5 + 7 = 12, and leaving the scope joins the thread before the
    // totals are read.
    QueueThread receiver([&] {
      MSG msg;
      BOOL got;
      while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) seen += static_cast<int>(msg.wParam);
      code = static_cast<int>(msg.wParam);
      EXPECT_EQ(got, 0);
      EXPECT_EQ(msg.message, WM_QUIT);
    });
    ASSERT_TRUE(PostThreadMessageW(receiver.Id(), WM_USER, 5, 0));
    ASSERT_TRUE(PostThreadMessageW(receiver.Id(), WM_USER, 7, 0));
    // WM_QUIT posted as an ordinary message ends GetMessage as well, with its wParam as the code.
    ASSERT_TRUE(PostThreadMessageW(receiver.Id(), WM_QUIT, 42, 0));
  }
  EXPECT_EQ(seen.load(), 12);
  EXPECT_EQ(code.load(), 42);
}

TEST(GetMessage, QuitComesAfterThePostedMessages) {
  Drain();
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 1, 0));
  // Quit is a state of the queue, not a queued message: it is reported only once no posted message
  // is left, so the wParams arrive as 1, 2 and then 3.
  PostQuitMessage(3);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 2, 0));
  MSG msg;
  EXPECT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_GT(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // Receiving WM_QUIT used up the quit state, so it does not come a second time.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetMessageW(nullptr, nullptr, 0, 0), -1);
}

TEST(MsgWait, WakesForInputFromAnotherThread) {
  Drain();
  const DWORD self = GetCurrentThreadId();
  // The post may land before or during the wait; either way it is new input and ends it. With no
  // handles, input is reported as index 0.
  std::thread poster([self] { PostThreadMessageW(self, WM_USER, 9, 0); });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  poster.join();
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 9u);
}

TEST(MsgWait, AHandleComesBeforeInputAndIsReportedByItsIndex) {
  Drain();
  HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
  // Both the event and the message are ready. The signalled handle wins with its index 1; input
  // would be reported as the handle count, 2.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
  ResetEvent(events[1]);
  // With the event reset only the message is left. The wait before ended on a handle and did not
  // use up the newness of the input.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0 + 2);
  // Input outside the wake mask does not wake the wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, events, FALSE, 0, QS_PAINT), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(events[0]);
  CloseHandle(events[1]);
  Drain();
}

TEST(MsgWait, OnlyNewInputWakesUnlessAnyInputIsAskedFor) {
  Drain();
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
  MSG msg;
  // A look that leaves the message queued makes it old.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE));

  QivPlat::ManualClock::Install();
  // The wait blocks this thread, so another one has to move the clock, and only after the wait has
  // registered; otherwise the 100 ms would pass before it started.
  std::thread advancer([] {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(100);
  });
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT), static_cast<DWORD>(WAIT_TIMEOUT));
  advancer.join();
  QivPlat::ManualClock::Uninstall();

  // The same old message that let the last wait time out satisfies this one at once, even with a
  // time-out of 0.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  Drain();
}

// A send from another thread blocks its sender until it is served: once the queue was looked at
// while the send waited (here by the status query, in a pump by a look between serving the sends and
// marking the queue seen), a wait must still wake for it.
LRESULT CALLBACK AnswerSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The sender must get 70 back. Other messages, those of window creation included, go to the
  // default procedure so that the window can be made.
  if (message == WM_USER + 7) return 70;
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST(MsgWait, ASendThatWasSeenStillWakesTheWait) {
  Drain();
  WNDCLASSW wc{};
  wc.lpfnWndProc = AnswerSend;
  wc.lpszClassName = u"QueueSendSeen";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND window = CreateWindowExW(0, u"QueueSendSeen", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  std::atomic<LRESULT> answer{0};
  std::thread sender([&] { answer = SendMessageW(window, WM_USER + 7, 0, 0); });
  while ((HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) == 0) std::this_thread::yield();
  // The status query above already marked the send as seen; the time-out of 0 shows that the wait
  // finds it without any new arrival.
  for (const DWORD mask : {static_cast<DWORD>(QS_SENDMESSAGE), static_cast<DWORD>(QS_ALLINPUT)})
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, mask), WAIT_OBJECT_0) << mask;
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // serves the send; nothing was posted
  sender.join();
  EXPECT_EQ(answer.load(), 70);
  // Served, it wakes nothing any more.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_SENDMESSAGE), static_cast<DWORD>(WAIT_TIMEOUT));
  DestroyWindow(window);
}

TEST(MsgWait, TimesOutOnTheManualClock) {
  Drain();
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  QivPlat::ManualClock::Install();
  // A start value that no outcome of this wait equals, so reading it back means the wait has not
  // returned.
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] { result = MsgWaitForMultipleObjects(1, &event, FALSE, 500, QS_ALLINPUT); });
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  // At 499 of 500 ms the wait must still be pending; one more millisecond ends it.
  QivPlat::ManualClock::AdvanceMilliseconds(499);
  EXPECT_EQ(result.load(), 0xDEADu);
  QivPlat::ManualClock::AdvanceMilliseconds(1);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<DWORD>(WAIT_TIMEOUT));
  QivPlat::ManualClock::Uninstall();
  CloseHandle(event);
}

TEST(MsgWait, TakesAtMostSixtyThreeHandles) {
  HANDLE events[MAXIMUM_WAIT_OBJECTS];
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Index 62 is the last of 63 handles; the queue itself takes the remaining one of the 64 places.
  SetEvent(events[62]);
  EXPECT_EQ(MsgWaitForMultipleObjects(63, events, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 62);
  EXPECT_EQ(MsgWaitForMultipleObjects(64, events, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE bad = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7FF0));
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bad, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  for (HANDLE e : events) CloseHandle(e);
}

TEST(QueueStatus, TellsWhatIsQueuedAndWhatIsNew) {
  Drain();
  // Reading the status clears the record of what is new, so the low word below reports only the
  // post that follows.
  GetQueueStatus(QS_ALLINPUT);
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_PAINT, 0, 0));
  // The high word tells what is queued now, the low word what arrived since the last query. A
  // second query therefore keeps the first and zeroes the second.
  DWORD status = GetQueueStatus(QS_ALLINPUT);
  EXPECT_EQ(HIWORD(status), QS_PAINT);
  EXPECT_EQ(LOWORD(status), QS_PAINT);
  status = GetQueueStatus(QS_ALLINPUT);
  EXPECT_EQ(HIWORD(status), QS_PAINT);
  EXPECT_EQ(LOWORD(status), 0u);
  Drain();
  EXPECT_EQ(GetQueueStatus(QS_ALLINPUT), 0u);
}

TEST(Dispatch, ThreadMessagesAreNotDispatchedAndNoWindowIsActive) {
  MSG msg{};
  msg.message = WM_USER;
  EXPECT_EQ(DispatchMessageW(&msg), 0);
  msg.hwnd = reinterpret_cast<HWND>(static_cast<intptr_t>(0x40));
  // Cleared so that the error read below must come from the dispatch.
  SetLastError(0);
  EXPECT_EQ(DispatchMessageA(&msg), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(TranslateMessage(&msg));
  EXPECT_EQ(GetActiveWindow(), nullptr);
}

}  // namespace
