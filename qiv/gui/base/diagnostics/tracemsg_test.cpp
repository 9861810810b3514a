// Trace message boxes: the line is TraceStr's; with boxes on and a visible desktop the box is a window
// of the window manager that these tests find by its title and answer through its buttons. The box
// tests run in children started with an interactive desktop; their waits run on the manual clock, so
// a slow machine never closes a box before the test answers it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/msgqueue.h"
#include "plat/thread.h"
#include "plat/winuser.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/diagnostics/trace.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiTrace;

namespace {

std::vector<std::string> g_lines;

bool Keep(const char* line) {
  g_lines.push_back(line);
  return true;
}

TEST(TraceMsg, WithBoxesOffWritesExactlyTheLineOfTraceStr) {
  TraceEnableMessages(false);
  TraceSetStrHandler(&Keep);
  TraceSetOutput(0x07F);
  const char* file = "src/a.cpp";
  struct Case {
    std::function<void()> msg;
    std::function<void()> str;
  };
  const Case cases[] = {
      {[&] { TraceMsg(0x1000, 4, "mod", file, 12, "void f()", "full form"); },
       [&] { TraceStr(0x1000, 4, "mod", file, 12, "void f()", "full form"); }},
      {[&] { TraceMsg(0x3000, 4, "mod", file, 13, "two\nlines"); },
       [&] { TraceStr(0x3000, 4, "mod", file, 13, "two\nlines"); }},
      {[&] { TraceMsg(0x1000, 4, file, 14, "short form"); }, [&] { TraceStr(0x1000, 4, file, 14, "short form"); }},
  };
  for (const Case& c : cases) {
    g_lines.clear();
    c.str();
    const std::vector<std::string> expected = g_lines;
    g_lines.clear();
    SetLastError(4711);
    c.msg();
    EXPECT_EQ(GetLastError(), 4711u);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(g_lines, expected);
  }
  TraceSetStrHandler(nullptr);
}

// ---------------------------------------------------------------------------------------------------
// Boxes, in children

constexpr const char16_t* kTitle = u"Quendrix Tracer";

HWND WaitForBoxWith(const char16_t* button) {
  for (;;) {
    for (HWND box = FindWindowW(nullptr, kTitle); box != nullptr; box = FindWindowExW(nullptr, box, nullptr, kTitle))
      if (FindWindowExW(box, nullptr, nullptr, button) != nullptr) return box;
    usleep(1000);
  }
}

// Presses the button once it is there: the box window exists a moment before its children.
void Press(HWND box, const char16_t* button) {
  HWND found;
  while ((found = FindWindowExW(box, nullptr, nullptr, button)) == nullptr) {
    ASSERT_TRUE(IsWindow(box));
    usleep(1000);
  }
  ASSERT_TRUE(PostMessageW(found, BM_CLICK, 0, 0));
}

void Key(WORD key, bool down) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  ASSERT_EQ(SendInput(1, &input, sizeof input), 1u);
}

// The thread whose TraceMsg calls the test answers: boxes, guards and silenced call sites belong to
// one thread, so every call of a test case runs on the same one, one call at a time.
class Caller {
 public:
  Caller() : thread_([this] { Loop(); }) {}
  ~Caller() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  void Start(std::function<void()> call) {
    std::lock_guard<std::mutex> hold(lock_);
    job_ = std::move(call);
    finished_ = false;
    changed_.notify_all();
  }
  bool Finished() {
    std::lock_guard<std::mutex> hold(lock_);
    return finished_;
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return finished_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return quit_ || job_ != nullptr; });
      if (quit_) return;
      std::function<void()> job = std::move(job_);
      job_ = nullptr;
      hold.unlock();
      job();
      hold.lock();
      finished_ = true;
      changed_.notify_all();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool finished_ = true;
  bool quit_ = false;
  std::thread thread_;
};

// Runs the call on the caller and answers its box with the button, the key held while pressing.
void Answer(Caller& caller, std::function<void()> call, const char16_t* button, WORD heldKey = 0) {
  caller.Start(std::move(call));
  HWND box = WaitForBoxWith(button);
  if (heldKey != 0) Key(heldKey, true);
  Press(box, button);
  caller.Wait();
  if (heldKey != 0) Key(heldKey, false);
}

// Whether the call returned without a box: it comes back on its own. A box would make it wait for an
// answer, which it gets here once seen; the call then reports false.
bool ReturnsWithoutBox(Caller& caller, std::function<void()> call) {
  caller.Start(std::move(call));
  for (;;) {
    if (caller.Finished()) return true;
    if (HWND box = FindWindowW(nullptr, kTitle)) {
      Press(box, u"OK");
      caller.Wait();
      return false;
    }
    usleep(1000);
  }
}

class BoxChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of TraceMsgBoxes";
    QivPlat::ManualClock::Install();
    TraceEnableMessages(true);
  }
  void TearDown() override {
    if (respawn::InChild()) QivPlat::ManualClock::Uninstall();
  }
};

const char* const kFileA = "a.cpp";
const char* const kFileB = "b.cpp";

std::atomic<int> g_nested{0};
std::atomic<bool> g_nestedReturned{false};

void NestedCall() {
  if (g_nested.fetch_add(1) != 0) return;
  TraceMsg(0x1000, 4, kFileA, 2, "nested while the box is up");
  g_nestedReturned = true;
}

TEST_F(BoxChild, NoSecondBoxWhileOneIsOpen) {
  std::vector<std::string> lines;
  static std::vector<std::string>* seen = &lines;
  TraceSetStrHandler([](const char* line) {
    seen->push_back(line);
    return true;
  });
  Caller caller;
  Internal::SetBoxOpenHook(&NestedCall);
  Answer(caller, [] { TraceMsg(0x1000, 4, kFileA, 1, "first"); }, u"OK");
  Internal::SetBoxOpenHook(nullptr);
  TraceSetStrHandler(nullptr);
  EXPECT_TRUE(g_nestedReturned.load());
  ASSERT_EQ(lines.size(), 2u);
  // The line of the nested call is still written.
  EXPECT_NE(lines[1].find("nested while the box is up"), std::string::npos);
  // Once the box is answered, the next call shows one again.
  EXPECT_FALSE(ReturnsWithoutBox(caller, [] { TraceMsg(0x1000, 4, kFileA, 3, "again"); }));
}

TEST_F(BoxChild, OkWithCtrlSilencesThatFileAndLineOnly) {
  Caller caller;
  Answer(caller, [] { TraceMsg(0x1000, 4, kFileA, 10, "silence me"); }, u"OK", VK_CONTROL);
  EXPECT_TRUE(ReturnsWithoutBox(caller, [] { TraceMsg(0x1000, 4, kFileA, 10, "silenced"); }));
  EXPECT_FALSE(ReturnsWithoutBox(caller, [] { TraceMsg(0x1000, 4, kFileA, 11, "another line"); }));
  // By the file argument's pointer, not its text: another pointer to the same text still shows.
  static const std::string sameText(kFileA);
  EXPECT_FALSE(ReturnsWithoutBox(caller, [] { TraceMsg(0x1000, 4, sameText.c_str(), 10, "same text"); }));
  EXPECT_FALSE(ReturnsWithoutBox(caller, [] { TraceMsg(0x1000, 4, kFileB, 10, "another file"); }));
  // Another thread has a list of its own.
  Caller other;
  EXPECT_FALSE(ReturnsWithoutBox(other, [] { TraceMsg(0x1000, 4, kFileA, 10, "other thread"); }));
}

TEST_F(BoxChild, OkWithShiftSilencesThatThreadOnly) {
  Caller silenced;
  Answer(silenced, [] { TraceMsg(0x1000, 4, kFileA, 20, "silence the thread"); }, u"OK", VK_SHIFT);
  EXPECT_TRUE(ReturnsWithoutBox(silenced, [] { TraceMsg(0x1000, 4, kFileB, 99, "any call"); }));
  Caller other;
  EXPECT_FALSE(ReturnsWithoutBox(other, [] { TraceMsg(0x1000, 4, kFileA, 20, "other thread"); }));
}

TEST_F(BoxChild, AnUnansweredBoxClosesAfterTwentyStepsAndCountsAsNoKeys) {
  Caller caller;
  Key(VK_SHIFT, true);  // held all along: a box closed by the wait records no keys
  caller.Start([] { TraceMsg(0x1000, 4, kFileA, 30, "nobody answers"); });
  HWND box = WaitForBoxWith(u"OK");
  for (int step = 1; step < 20; ++step) {
    ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
    QivPlat::ManualClock::AdvanceMilliseconds(500);
  }
  ASSERT_TRUE(QivPlat::ManualClock::WaitForWaiters(1));
  EXPECT_TRUE(IsWindow(box));  // 19 steps: still up
  EXPECT_FALSE(caller.Finished());
  QivPlat::ManualClock::AdvanceMilliseconds(500);
  caller.Wait();
  EXPECT_FALSE(IsWindow(box));
  Key(VK_SHIFT, false);
  EXPECT_FALSE(ReturnsWithoutBox(caller, [] { TraceMsg(0x1000, 4, kFileA, 30, "still boxes"); }));
}

TEST_F(BoxChild, CancelThenYesGoesOnAndNoEndsTheProcess) {
  Caller caller;
  caller.Start([] { TraceMsg(0x1000, 4, kFileA, 40, "cancel me"); });
  Press(WaitForBoxWith(u"Cancel"), u"Cancel");
  Press(WaitForBoxWith(u"Yes"), u"Yes");
  caller.Wait();
  printf("went on after yes\n");
  fflush(stdout);
  caller.Start([] { TraceMsg(0x1000, 4, kFileA, 41, "cancel me again"); });
  Press(WaitForBoxWith(u"Cancel"), u"Cancel");
  Press(WaitForBoxWith(u"No"), u"No");
  caller.Wait();
  ADD_FAILURE() << "the process should have ended";
}

TEST_F(BoxChild, AnErrorEventsEchoShowsABox) {
  using QivGuiBase::AnsiStr;
  Caller caller;
  Answer(
      caller,
      [] {
        QivGuiBase::ReportEventA(AnsiStr("EchoBoxSource"), AnsiStr("broken"), QivGuiBase::ReportModeBare,
                                 QivGuiBase::ReportEventError, QivGuiBase::ReportCategoryNone, false);
      },
      u"OK");
  // A warning's echo shows none.
  EXPECT_TRUE(ReturnsWithoutBox(caller, [] {
    QivGuiBase::ReportEventA(AnsiStr("EchoBoxSource"), AnsiStr("odd"), QivGuiBase::ReportModeBare,
                             QivGuiBase::ReportEventWarning, QivGuiBase::ReportCategoryNone, false);
  }));
}

TEST(TraceMsgBoxes, AnsweredThroughTheWindowManager) {
  struct Case {
    const char* test;
    int exitStatus;
    const char* output;  // what the child's output holds
  };
  const Case cases[] = {
      {"NoSecondBoxWhileOneIsOpen", 0, "[  PASSED  ] 1 test"},
      {"OkWithCtrlSilencesThatFileAndLineOnly", 0, "[  PASSED  ] 1 test"},
      {"OkWithShiftSilencesThatThreadOnly", 0, "[  PASSED  ] 1 test"},
      {"AnUnansweredBoxClosesAfterTwentyStepsAndCountsAsNoKeys", 0, "[  PASSED  ] 1 test"},
      {"CancelThenYesGoesOnAndNoEndsTheProcess", 1, "went on after yes"},
      {"AnErrorEventsEchoShowsABox", 0, "[  PASSED  ] 1 test"},
  };
  for (const Case& c : cases) {
    respawn::Result child = respawn::Run(std::string("BoxChild.") + c.test, {}, {"QIVPLAT_INTERACTIVE=1"});
    EXPECT_EQ(child.exitStatus, c.exitStatus) << c.test << "\n" << child.output;
    EXPECT_NE(child.output.find(c.output), std::string::npos) << c.test << "\n" << child.output;
  }
  // Without an interactive desktop no box is shown: the call returns at once.
  TraceEnableMessages(true);
  TraceMsg(0x1000, 4, kFileA, 50, "no desktop, no box");
  TraceEnableMessages(false);
}

}  // namespace
