// The browser invocation port of an application window: what a writer leaves for the window, and
// writers on other threads racing the window's destruction (run under the sanitizers and
// scripts/test-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "clients/online/wincx/webapp/appload.h"
#include "plat/sync.h"
#include "plat/winuser.h"

namespace {

using QivGuiBase::AnsiStr;
using CX::BrowserInvocationPort;

HWND MakeWindow() {
  static const ATOM registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.lpszClassName = u"QivPortWindow";
    return RegisterClassW(&wc);
  }();
  EXPECT_NE(registered, 0);
  return CreateWindowExW(0, u"QivPortWindow", u"port", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

size_t Drain(HWND window, UINT message) {
  size_t n = 0;
  MSG msg{};
  while (PeekMessageW(&msg, window, message, message, PM_REMOVE)) ++n;
  return n;
}

TEST(InvocationPort, EachMessageKeepsItsOwnTextAndAWindowWithoutPortGetsNothing) {
  HWND window = MakeWindow();
  ASSERT_NE(window, nullptr);
  AnsiStr text;
  EXPECT_FALSE(BrowserInvocationPort::Post(window, AnsiStr("https://a/"), CX::kMsgAppNavigate));
  EXPECT_FALSE(BrowserInvocationPort::Pending(window, CX::kMsgAppNavigate, text));
  EXPECT_EQ(Drain(window, CX::kMsgAppNavigate), 0u);

  ASSERT_TRUE(BrowserInvocationPort::Attach(window));
  EXPECT_TRUE(BrowserInvocationPort::Post(window, AnsiStr("https://a/"), CX::kMsgAppNavigate));
  EXPECT_TRUE(BrowserInvocationPort::Post(window, AnsiStr(R"({"x":1})"), CX::kMsgAppPost));
  EXPECT_FALSE(BrowserInvocationPort::Post(window, AnsiStr("other"), WM_USER + 1)) << "only the port's two messages";
  EXPECT_EQ(Drain(window, WM_USER + 1), 0u);
  ASSERT_TRUE(BrowserInvocationPort::Pending(window, CX::kMsgAppNavigate, text));
  EXPECT_STREQ(text.GetStr(), "https://a/");
  ASSERT_TRUE(BrowserInvocationPort::Pending(window, CX::kMsgAppPost, text));
  EXPECT_STREQ(text.GetStr(), R"({"x":1})");
  EXPECT_EQ(Drain(window, CX::kMsgAppNavigate), 1u);
  EXPECT_EQ(Drain(window, CX::kMsgAppPost), 1u);
  // The text stays after use; a later writer replaces it.
  ASSERT_TRUE(BrowserInvocationPort::Pending(window, CX::kMsgAppNavigate, text));
  EXPECT_STREQ(text.GetStr(), "https://a/");

  EXPECT_TRUE(BrowserInvocationPort::Detach(window));
  EXPECT_FALSE(BrowserInvocationPort::Detach(window));
  EXPECT_FALSE(BrowserInvocationPort::Post(window, AnsiStr("https://b/"), CX::kMsgAppNavigate));
  DestroyWindow(window);
}

// Writers keep writing while the window drops its port and goes: every write lands in a live port
// or finds none, never in a freed one.
TEST(InvocationPort, WritersRacingTheWindowsDestructionNeverUseAFreedPort) {
  constexpr int kRounds = 40;
  constexpr int kWriters = 4;
  constexpr int kWrites = 200;
  for (int round = 0; round < kRounds; ++round) {
    HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(BrowserInvocationPort::Attach(window));
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(started, nullptr);
    std::atomic<int> running{kWriters};
    std::atomic<int> landed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        const AnsiStr text = QivGuiBase::FmtArgs("https://host/%d", w);
        for (int i = 0; i < kWrites; ++i) {
          const UINT message = (i & 1) != 0 ? CX::kMsgAppPost : CX::kMsgAppNavigate;
          if (BrowserInvocationPort::Post(window, text, message)) landed.fetch_add(1, std::memory_order_relaxed);
          if (i == 0 && running.fetch_sub(1) == 1) SetEvent(started);
        }
      });
    }
    // The window goes once every writer is under way.
    ASSERT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(BrowserInvocationPort::Detach(window));
    DestroyWindow(window);
    for (std::thread& writer : writers) writer.join();
    CloseHandle(started);
    // Each writer's first write came before the window went.
    EXPECT_GE(landed.load(), kWriters);
    EXPECT_LE(landed.load(), kWriters * kWrites);
    AnsiStr text;
    EXPECT_FALSE(BrowserInvocationPort::Pending(window, CX::kMsgAppNavigate, text));
  }
}

}  // namespace
