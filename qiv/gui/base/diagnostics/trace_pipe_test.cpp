// The trace facility between processes: a viewer on the pipe receives the lines of a traced child,
// the pipe's back-off on the manual clock with the debugger output taking the lines meanwhile, and
// the shared word seen by a separately started process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/pipe.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/testing/traceruntime.h"

using namespace QivGuiTrace;

namespace {

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\QozTracePipe";

// A viewer's end of the pipe: one instance that takes messages.
class Viewer {
 public:
  Viewer() {
    handle_ = CreateNamedPipeW(kPipe, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                               0, 100, nullptr);
  }
  ~Viewer() { Close(); }
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  bool Ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  // Waits for the client (one may have come already).
  bool Connect() { return ConnectNamedPipe(handle_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
  // The messages of one client until it goes away.
  std::vector<std::string> ReadUntilClosed() {
    std::vector<std::string> messages;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) break;
      messages.emplace_back(buffer.data(), read);
    }
    return messages;
  }
  // The next message; for a client that stays connected.
  std::string ReadOne() {
    std::vector<char> buffer(64 * 1024);
    DWORD read = 0;
    if (!ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return "<error " + std::to_string(GetLastError()) + ">";
    return std::string(buffer.data(), read);
  }
  // Whether a message is waiting, without blocking.
  bool HasMessage() {
    DWORD available = 0;
    return PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr) && available > 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

using tracetest::SharedFields;

std::string Hex(unsigned long value) {
  char text[32];
  snprintf(text, sizeof text, "%lX", value);
  return text;
}

// The run of upper-case hexadecimal digits right after key in text; empty when key is missing.
std::string HexAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  size_t end = at + key.size();
  while (end < text.size() && isxdigit(static_cast<unsigned char>(text[end])) && !islower(text[end])) ++end;
  return text.substr(at + key.size(), end - at - key.size());
}

const std::string kModule37(37, 'M');  // with "|" and ": " a header of 40 bytes

// ---------------------------------------------------------------------------------------------------
// A traced child and its viewer

TEST(TracePipeChild, Lines) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of TracePipe.AViewerReceivesTheLinesOfATracedChild";
  printf("ids=%s/%s\n", Hex(GetCurrentProcessId()).c_str(), Hex(GetCurrentThreadId()).c_str());
  fflush(stdout);
  TraceStr(0x1000, 1, "mod", "a.cpp", 1, "f", "first");
  TraceStr(0x3000, 2, "mod", "a.cpp", 1, "f", "second\nthird");
  TraceSetOutput(0x1008);
  std::string ascii;
  for (int i = 0; i < 3000; ++i) ascii += static_cast<char>('a' + i % 26);
  TraceStr(0x1000, 1, kModule37.c_str(), "a.cpp", 1, "f", ascii.c_str());
  // A three-byte character at text bytes 983 to 985 straddles the end of the first line.
  const std::string utf8 = std::string(983, 'u') + "\xE2\x82\xAC" + std::string(2000, 'v');
  TraceStr(0x1000, 1, kModule37.c_str(), "a.cpp", 1, "f", utf8.c_str());
}

TEST(TracePipe, AViewerReceivesTheLinesOfATracedChild) {
  Viewer viewer;
  ASSERT_TRUE(viewer.Ok()) << GetLastError();
  // With particle management on, which a sanitized build leaves off unasked, the child's start-up
  // traces no line of its own before the child's.
  respawn::Result child = respawn::Run("TracePipeChild.Lines", {}, {"PARTICLEREPLACEMENT=0"});
  ASSERT_EQ(child.exitStatus, 0) << child.output;
  const std::string pid = HexAfter(child.output, "ids=");
  const std::string tid = HexAfter(child.output, "ids=" + pid + "/");
  ASSERT_FALSE(pid.empty()) << child.output;
  ASSERT_FALSE(tid.empty()) << child.output;
  ASSERT_TRUE(viewer.Connect());
  std::vector<std::string> messages = viewer.ReadUntilClosed();

  const std::string head = "|0x" + pid + "|0x" + tid + "|base_diagnostics_test: ";
  const std::string header(std::string("|") + kModule37 + ": ");
  std::vector<std::string> expected = {"EE" + head + "first", "FX" + head + "second", "FX" + head + "third"};
  std::string ascii;
  for (int i = 0; i < 3000; ++i) ascii += static_cast<char>('a' + i % 26);
  for (size_t at = 0; at < ascii.size(); at += 984) expected.push_back(header + ascii.substr(at, 984));
  const std::string utf8 = std::string(983, 'u') + "\xE2\x82\xAC" + std::string(2000, 'v');
  expected.push_back(header + utf8.substr(0, 983));
  for (size_t at = 983; at < utf8.size(); at += 984) expected.push_back(header + utf8.substr(at, 984));

  // Each line is one message with its terminating NUL and no time stamp.
  ASSERT_EQ(messages.size(), expected.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    ASSERT_FALSE(messages[i].empty());
    EXPECT_EQ(messages[i].back(), '\0') << i;
    EXPECT_EQ(messages[i].substr(0, messages[i].size() - 1), expected[i]) << i;
  }
  EXPECT_EQ(messages[3].size(), 1025u);
  EXPECT_EQ(messages[6].size(), 40u + 48u + 1u);
  EXPECT_EQ(messages[7].size(), 40u + 983u + 1u);
}

// ---------------------------------------------------------------------------------------------------
// The back-off

class TracePipeBackOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fields_.Ok());
    fields_.Set(0xF000);
    ASSERT_TRUE(reader_.Bound());
    TraceToTracer();
    QivPlat::ManualClock::Install();
    // Whatever an earlier test left (an open pipe to a viewer now gone, a back-off), one line without
    // a viewer and a second later the pipe is closed and may be tried again.
    Line("settle");
    QivPlat::ManualClock::AdvanceMilliseconds(1001);
    Debugger();
  }
  void TearDown() override { QivPlat::ManualClock::Uninstall(); }

  std::vector<std::string> Debugger() { return reader_.Drain(); }
  static void Line(const char* text) { TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", text); }

  SharedFields fields_;
  tracetest::DebugReader reader_;
};

TEST_F(TracePipeBackOff, WithoutAViewerThePipeIsTriedAtMostOnceASecond) {
  using Lines = std::vector<std::string>;
  Line("one");  // no viewer: the failed open starts the back-off
  EXPECT_EQ(Debugger(), Lines{"one\r\n"});

  Viewer viewer;
  ASSERT_TRUE(viewer.Ok());
  Line("two");
  QivPlat::ManualClock::AdvanceMilliseconds(1000);
  Line("three");  // exactly a second later: still not tried
  EXPECT_EQ(Debugger(), (Lines{"two\r\n", "three\r\n"}));
  EXPECT_FALSE(viewer.HasMessage());

  QivPlat::ManualClock::AdvanceMilliseconds(1);
  Line("four");
  Line("five");  // the open pipe is kept
  ASSERT_TRUE(Debugger().empty());
  ASSERT_TRUE(viewer.Connect());
  EXPECT_EQ(viewer.ReadOne(), std::string("four", 5));
  EXPECT_EQ(viewer.ReadOne(), std::string("five", 5));
}

TEST_F(TracePipeBackOff, AFailedWriteClosesThePipeAndBacksOff) {
  using Lines = std::vector<std::string>;
  {
    Viewer viewer;
    ASSERT_TRUE(viewer.Ok());
    Line("delivered");
    ASSERT_TRUE(Debugger().empty());  // so the viewer has its client
    ASSERT_TRUE(viewer.Connect());
    EXPECT_EQ(viewer.ReadOne(), std::string("delivered", 10));
  }
  Line("viewer gone");  // the write fails, the line falls through
  EXPECT_EQ(Debugger(), Lines{"viewer gone\r\n"});

  Viewer next;
  ASSERT_TRUE(next.Ok());
  QivPlat::ManualClock::AdvanceMilliseconds(999);
  Line("backing off");
  EXPECT_EQ(Debugger(), Lines{"backing off\r\n"});
  QivPlat::ManualClock::AdvanceMilliseconds(2);
  Line("reopened");
  ASSERT_TRUE(Debugger().empty());
  ASSERT_TRUE(next.Connect());
  EXPECT_EQ(next.ReadOne(), std::string("reopened", 9));
}

TEST_F(TracePipeBackOff, TheDebuggerOnlyDestinationNeverTriesThePipe) {
  Viewer viewer;
  ASSERT_TRUE(viewer.Ok());
  QivPlat::ManualClock::AdvanceMilliseconds(5000);
  TraceToDebugger();
  Line("debugger");
  TraceToTracer();
  EXPECT_EQ(Debugger(), std::vector<std::string>{"debugger\r\n"});
  EXPECT_FALSE(viewer.HasMessage());
}

// ---------------------------------------------------------------------------------------------------
// The shared word across processes

bool PrintLine(const char* line) {
  printf("line:%s\n", line);
  fflush(stdout);
  return true;
}

TEST(TracePipeChild, Fields) {
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of TraceFields.ASeparateProcessSeesTheWord";
  printf("pid=%s\n", Hex(GetCurrentProcessId()).c_str());
  TraceSetStrHandler(&PrintLine);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "hello");
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, u"QozTraceMap");
  ASSERT_NE(mapping, nullptr);
  auto* word = static_cast<uint32_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 4));
  ASSERT_NE(word, nullptr);
  *word = 0xF000;
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "bare");
  UnmapViewOfFile(word);
  CloseHandle(mapping);
}

TEST(TraceFields, ASeparateProcessSeesTheWord) {
  SharedFields fields;
  ASSERT_TRUE(fields.Ok());
  fields.Set(0x0001);
  respawn::Result child = respawn::Run("TracePipeChild.Fields", {}, {});
  ASSERT_EQ(child.exitStatus, 0) << child.output;
  const std::string pid = HexAfter(child.output, "pid=");
  ASSERT_FALSE(pid.empty()) << child.output;
  // The child opened the existing word and did not reset it to the default.
  EXPECT_NE(child.output.find("line:EE|0x" + pid + ": hello\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("line:bare\n"), std::string::npos) << child.output;
  // And the change the child made reaches this process at its next line.
  EXPECT_EQ(fields.Get(), 0xF000u);
  EXPECT_EQ(TraceGetOutput(), 0xF000u);
}

}  // namespace
