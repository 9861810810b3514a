// The library's test hook on the trace calls: what reaches it, and the caller's last error.
#include "qiv/gui/base/diagnostics/tracehook_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/error.h"
#include "qiv/gui/base/diagnostics/trace.h"

namespace {

using QivGuiTrace::Internal::PendingTraceLine;

// Owns copies of the strings, because PendingTraceLine carries bare pointers and the tests read
// the values after the trace call has returned.
struct Seen {
  unsigned category;
  unsigned level;
  std::string module;
  std::string file;
  unsigned line;
  std::string function;
  std::string text;
};

// At namespace scope because the handler is a plain function pointer and has no object to write
// to.
std::vector<Seen> seen;

// A null module, file or function is stored as "(none)", which differs from the "unknown" the
// tests expect, so a null handed over would show up as a mismatch.
bool Record(const PendingTraceLine& line) {
  seen.push_back({line.category, line.level, line.module ? line.module : "(none)", line.file ? line.file : "(none)",
                  line.line, line.function ? line.function : "(none)", line.text});
  SetLastError(ERROR_ACCESS_DENIED);  // whatever the handler does, the caller keeps its last error
  return true;
}

class TraceHook : public ::testing::Test {
 protected:
  void SetUp() override {
    seen.clear();
    // The replaced handler is kept so that TearDown can put it back for tests outside this
    // fixture.
    previous_ = QivGuiTrace::Internal::SetPendingLineHandler(&Record);
  }
  void TearDown() override { QivGuiTrace::Internal::SetPendingLineHandler(previous_); }

 private:
  QivGuiTrace::Internal::PendingLineHandler previous_ = nullptr;
};

TEST_F(TraceHook, EachFormHandsOverItsArgumentsAndNamesTheMissingOnesUnknown) {
  QivGuiTrace::TraceStr(0x1000, 4, "mod", "a.cpp", 12, "void f()", "one");
  QivGuiTrace::TraceStr(0x2000, 2, "mod", "b.cpp", 13, "two");
  QivGuiTrace::TraceStr(0x3000, 1, "c.cpp", 14, "three");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].category, 0x1000u);
  EXPECT_EQ(seen[0].level, 4u);
  EXPECT_EQ(seen[0].module, "mod");
  EXPECT_EQ(seen[0].file, "a.cpp");
  EXPECT_EQ(seen[0].line, 12u);
  EXPECT_EQ(seen[0].function, "void f()");
  EXPECT_EQ(seen[0].text, "one");
  // The second call has no function argument; the third has neither module nor function.
  EXPECT_EQ(seen[1].function, "unknown");
  EXPECT_EQ(seen[1].text, "two");
  EXPECT_EQ(seen[2].module, "unknown");
  EXPECT_EQ(seen[2].function, "unknown");
  EXPECT_EQ(seen[2].file, "c.cpp");
  EXPECT_EQ(seen[2].line, 14u);
}

// Record copies the text without a null check, so it relies on such a call being dropped before
// the hook.
TEST_F(TraceHook, ANullTextIsNotTraced) {
  QivGuiTrace::TraceStr(0x1000, 1, "mod", "a.cpp", 1, "f", nullptr);
  EXPECT_TRUE(seen.empty());
}

TEST_F(TraceHook, TracingKeepsTheCallersLastError) {
  SetLastError(1234);
  QivGuiTrace::TraceStr(0x1000, 1, "a.cpp", 1, "text");
  EXPECT_EQ(GetLastError(), 1234u);
  // Shows that Record ran and set its own error, so the 1234 above was restored and not merely
  // left untouched.
  ASSERT_EQ(seen.size(), 1u);
}

TEST_F(TraceHook, OnlyCallsThatPassTheThreadsFiltersReachIt) {
  QivGuiTrace::TraceStop();
  QivGuiTrace::TraceStr(0x1000, 1, "a.cpp", 1, "stopped");
  // Tracing resumes before the next call, so only the level mask can drop "masked".
  QivGuiTrace::TraceContinue();
  QivGuiTrace::TraceDisable(4, false);
  QivGuiTrace::TraceStr(0x1000, 4, "a.cpp", 2, "masked");
  QivGuiTrace::TraceEnable(4, false);
  QivGuiTrace::TraceStr(0x1000, 4, "a.cpp", 3, "passes");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "passes");
}

// Without a hook the text goes to the debugger output, which must not disturb the caller either.
TEST(TraceWithoutHook, KeepsTheCallersLastError) {
  std::string longText(3000, 'x');
  SetLastError(4321);
  QivGuiTrace::TraceStr(0x1000, 1, "a.cpp", 1, longText.c_str());
  // The single check below covers this call as well as the trace before it.
  QivGuiTrace::TraceStartup();
  EXPECT_EQ(GetLastError(), 4321u);
}

}  // namespace
