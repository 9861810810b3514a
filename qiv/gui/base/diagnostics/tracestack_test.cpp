// Stack use lines and the alarm threshold, and the call stack as numbered trace lines.
#include <alloca.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"

using namespace QivGuiTrace;

namespace {

// Checks the stack and call-stack tracing from the library's side of the sink: a fixture swaps in
// a handler that copies the text of each pending line into one shared vector, and the tests call
// the trace functions and compare that vector. The vector has no lock, so a test that traces on
// another thread joins it before leaving.
std::vector<std::string> g_texts;

bool Keep(const Internal::PendingTraceLine& line) {
  g_texts.push_back(line.text);
  return true;
}

class TraceStackLines : public ::testing::Test {
 protected:
  void SetUp() override {
    g_texts.clear();
    previous_ = Internal::SetPendingLineHandler(&Keep);
  }
  // The framework also runs this after a failed ASSERT, so the previous handler comes back however
  // the test body ended.
  void TearDown() override { Internal::SetPendingLineHandler(previous_); }

 private:
  Internal::PendingLineHandler previous_ = nullptr;
};

// The greatest use the line reports: the number after the slash.
unsigned long GreatestOf(const std::string& line) {
  // The digits after the last slash are read as decimal; a line without a slash gives 0, which
  // fails the comparison instead of throwing.
  const size_t slash = line.rfind('/');
  return slash == std::string::npos ? 0 : std::stoul(line.substr(slash + 1));
}

// TraceStack about bytes deeper than the caller.
__attribute__((noinline)) void StackAt(size_t bytes, const char* text) {
  // The volatile writes at both ends keep the room in use, and the one after the trace call keeps
  // it allocated while the stack is measured.
  volatile char* room = static_cast<volatile char*>(alloca(bytes));
  room[0] = 1;
  TraceStack(0x1000, 1, "m", "s.cpp", 1, "f", text);
  room[bytes - 1] = 1;
}

TEST_F(TraceStackLines, TheThresholdFollowsTheGreatestUsePastSixtyFourKiB) {
  // A new thread begins with a shallow stack of its own, so the starting threshold can be checked.
  std::thread([] {
    EXPECT_EQ(Internal::GetStackReportThreshold(), 0x10000u);
    StackAt(16, "shallow");
    ASSERT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(g_texts[0].rfind("shallow: STACK = 0x", 0), 0u) << g_texts[0];
    EXPECT_EQ(Internal::GetStackReportThreshold(), 0x10000u);

    StackAt(70000, "deep");
    ASSERT_EQ(g_texts.size(), 2u);
    const unsigned long greatest = GreatestOf(g_texts[1]);
    ASSERT_GT(greatest, 0x10000u) << g_texts[1];
    // Whole KiB plus 9 KiB: a greatest use of 71000 gives 70656 + 9216 = 79872.
    EXPECT_EQ(Internal::GetStackReportThreshold(), greatest / 1024 * 1024 + 9216);

    // Less deep again: the greatest use and the threshold stay.
    StackAt(16, "back up");
    EXPECT_EQ(GreatestOf(g_texts[2]), greatest);
    EXPECT_EQ(Internal::GetStackReportThreshold(), greatest / 1024 * 1024 + 9216);
    // Deeper, but below the new threshold: no new alarm.
    StackAt(70000 + 2048, "a little deeper");
    EXPECT_EQ(Internal::GetStackReportThreshold(), greatest / 1024 * 1024 + 9216);
    // Past it: the threshold moves on.
    StackAt(70000 + 16384, "much deeper");
    const unsigned long deeper = GreatestOf(g_texts.back());
    EXPECT_GT(deeper, greatest / 1024 * 1024 + 9216);
    EXPECT_EQ(Internal::GetStackReportThreshold(), deeper / 1024 * 1024 + 9216);
  }).join();
}

TEST_F(TraceStackLines, TraceStackWithoutTextWritesNothingAndKeepsTheLastError) {
  SetLastError(1234);
  TraceStack(0x1000, 1, "s.cpp", 1, nullptr);
  EXPECT_TRUE(g_texts.empty());
  EXPECT_EQ(GetLastError(), 1234u);
  TraceStack(0x1000, 1, "s.cpp", 1, "with text");
  // The count of one shows that the call with null text added nothing, while this one did.
  EXPECT_EQ(g_texts.size(), 1u);
  EXPECT_EQ(GetLastError(), 1234u);
}

// Kept out of line so that its name appears as a frame of its own.
__attribute__((noinline)) void CallerOfTraceCallStack() {
  TraceCallStack();
  asm volatile("" ::: "memory");  // no tail call
}

TEST_F(TraceStackLines, TraceCallStackNumbersTheFramesFromItsCaller) {
  CallerOfTraceCallStack();
  ASSERT_GE(g_texts.size(), 2u);
  EXPECT_LE(g_texts.size(), 128u);
  for (size_t i = 0; i < g_texts.size(); ++i) {
    char number[32];
    // At least two digits: frame 3 is "[03] ", frame 100 is "[100] ".
    snprintf(number, sizeof number, "[%02zu] ", i);
    EXPECT_EQ(g_texts[i].rfind(number, 0), 0u) << g_texts[i];
  }
  EXPECT_NE(g_texts[0].find("CallerOfTraceCallStack"), std::string::npos) << g_texts[0];
  EXPECT_NE(g_texts[1].find("TraceCallStackNumbersTheFramesFromItsCaller"), std::string::npos) << g_texts[1];
}

}  // namespace
