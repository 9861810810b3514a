// Running programs: the waiting and starting forms with their events, and the captured run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/error.h"
#include "plat/process.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/system/system.h"
#include "qiv/gui/base/testing/eventsink.h"
#include "qiv/gui/base/testing/tempfiles.h"

using namespace QivGuiBase;

namespace {

class Sink final : public Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                   ReportEventType type, const Internal::EventField* fields, unsigned count) override {
    events.push_back(QivTest::RecordEvent(component, id, message, category, type, fields, count));
    return true;
  }
  std::vector<QivTest::RecordedEvent> events;
};

class ExecTest : public QivTest::TempFiles {
 protected:
  void SetUp() override {
    TempFiles::SetUp();
    previous_ = Internal::SetEventSink(&sink_);
  }
  void TearDown() override {
    Internal::SetEventSink(previous_);
    TempFiles::TearDown();
  }
  // The captured run without an environment and without a limit.
  bool Run(const char* command, AnsiStr& output, AnsiStr& errors, int& code, unsigned timeout = 0) {
    Store<AnsiStr, const AnsiStr&> none;
    return System::Exec(command, code, output, errors, none, timeout);
  }
  Sink sink_;

 private:
  Internal::IEventSink* previous_ = nullptr;
};

TEST_F(ExecTest, WaitingFormsGiveTheExitCode) {
  unsigned code = 99;
  EXPECT_TRUE(System::Exec("sh -c \"exit 3\"", code));
  EXPECT_EQ(code, 3u);
  EXPECT_TRUE(System::Exec("sh -c \"exit 0\"", false, false, code));
  EXPECT_EQ(code, 0u);
  // The directory form runs the program there.
  Put(Path("marker"), "");
  EXPECT_TRUE(System::Exec("test -f marker", AnsiStr(dir_.c_str()), false, false, code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(System::Exec("test -f marker", code));
  EXPECT_EQ(code, 1u);
}

TEST_F(ExecTest, StartWithoutWaitingWritesEvent404WithTheProcessId) {
  EXPECT_TRUE(System::Exec("true"));
  unsigned long id = 0;
  FILETIME created{};
  ASSERT_TRUE(System::Exec("true", id, &created));
  EXPECT_NE(id, 0u);
  EXPECT_NE(created.dwHighDateTime, 0u);
  ASSERT_EQ(sink_.events.size(), 2u);
  const QivTest::RecordedEvent& e = sink_.events[1];
  EXPECT_EQ(e.component, "QIVGUI");
  EXPECT_EQ(e.id, 404u);
  EXPECT_EQ(e.message, "Started command");
  EXPECT_EQ(e.type, ReportEventNotice);
  EXPECT_EQ(e.category, ReportCategoryInternal);
  ASSERT_NE(e.Find("command"), nullptr);
  EXPECT_EQ(e.Find("command")->text, "true");
  ASSERT_NE(e.Find("processid"), nullptr);
  EXPECT_FALSE(e.Find("processid")->isText);
  EXPECT_EQ(e.Find("processid")->value, static_cast<long long>(id));
}

TEST_F(ExecTest, MissingProgramGivesFalseAndEvent405WithTheSystemText) {
  const char* command = "no-such-program-qiv35 /x";
  unsigned code = 7;
  EXPECT_FALSE(System::Exec(command, code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  unsigned long id = 5;
  FILETIME created{1, 1};
  EXPECT_FALSE(System::Exec(command, id, &created));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(created.dwLowDateTime, 0u);
  AnsiStr out, err;
  int runCode = 0;
  EXPECT_FALSE(Run(command, out, err, runCode));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(sink_.events.size(), 3u);
  for (const QivTest::RecordedEvent& e : sink_.events) {
    EXPECT_EQ(e.id, 405u);
    EXPECT_EQ(e.message, "Could not start command");
    EXPECT_EQ(e.type, ReportEventWarning);
    ASSERT_NE(e.Find("command"), nullptr);
    EXPECT_EQ(e.Find("command")->text, command);
    ASSERT_NE(e.Find("error"), nullptr);
    EXPECT_EQ(e.Find("error")->text, GetErrorMessage(ERROR_FILE_NOT_FOUND).GetStr());
    EXPECT_FALSE(e.Find("error")->text.empty());
  }
  // An empty command starts nothing and reports nothing.
  EXPECT_FALSE(System::Exec(""));
  EXPECT_EQ(sink_.events.size(), 3u);
}

TEST_F(ExecTest, CapturedRunEndsAChildThatOutlivesItsLimit) {
  AnsiStr out, err;
  int code = 5;
  SetLastError(0);
  EXPECT_FALSE(Run("sh -c \"echo before; sleep 5\"", out, err, code, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  // What came before the limit is kept.
  EXPECT_STREQ(out.GetStr(), "before\n");
}

TEST_F(ExecTest, CapturedRunEnvironmentReplacesTheChildsEnvironment) {
  Store<AnsiStr, const AnsiStr&> environment;
  environment.Append(AnsiStr("A=1"));
  AnsiStr out, err;
  int code = 5;
  ASSERT_TRUE(System::Exec("env", code, out, err, environment, 0));
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(out.GetStr(), "A=1\n");
  // Without a store the child has this process's environment.
  ASSERT_TRUE(Run("env", out, err, code));
  EXPECT_NE(std::string(out.GetStr()).find("PATH="), std::string::npos);
}

TEST_F(ExecTest, CapturedRunWorksInTheFolderOfAQuotedProgramFile) {
  const std::string folder = Path("with space");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string program = folder + "/where";
  Put(program, "#!/bin/sh\npwd\n");
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);
  AnsiStr out, err;
  int code = 5;
  ASSERT_TRUE(Run(("\"" + program + "\" arg").c_str(), out, err, code)) << GetLastError();
  EXPECT_EQ(std::string(out.GetStr()), folder + "\n");
  // A first token that is no file leaves the current directory.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_TRUE(Run("pwd", out, err, code));
  EXPECT_EQ(std::string(out.GetStr()), std::string(here) + "\n");
}

TEST_F(ExecTest, CapturedRunKeepsOutputAndErrorsApart) {
  AnsiStr out, err;
  int code = 5;
  ASSERT_TRUE(Run("sh -c \"echo oops >&2; exit 4\"", out, err, code));
  EXPECT_EQ(code, 4);
  EXPECT_STREQ(out.GetStr(), "");
  EXPECT_STREQ(err.GetStr(), "oops\n");
}

TEST_F(ExecTest, CapturedRunDeliversEverythingAChildWroteBeforeItEnded) {
  // 100 KB at once: more than the pipe holds and than one last read of 4096 bytes would take.
  AnsiStr out, err;
  int code = 5;
  ASSERT_TRUE(Run("head -c 102400 /dev/zero", out, err, code));
  EXPECT_EQ(out.GetLen(), 102400u);
  ASSERT_TRUE(Run("sh -c \"head -c 102400 /dev/zero >&2\"", out, err, code));
  EXPECT_EQ(err.GetLen(), 102400u);
}

// The text seq prints for 1..count.
std::string Numbers(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
  return text;
}

TEST_F(ExecTest, CapturedRunKeepsPaceWithAToolWritingAMegabyte) {
  // On the hand-moved clock, which nobody moves, no poll of the run ever passes and the time limit
  // never comes: the run must take what the tool writes as it comes and end when the tool ends. A
  // run that waited for polls to pass would hold the tool for good; the guard then moves the clock
  // beyond the limit, so that such a run ends with ERROR_TIMEOUT instead of hanging.
  const std::string numbers = Numbers(160000);  // about a megabyte of text
  ASSERT_GT(numbers.size(), 1000000u);
  struct Case {
    const char* command;
    size_t outputBytes, errorBytes;
    const std::string* text;  // both streams' bytes when set
  } const cases[] = {
      {"head -c 1048576 /dev/zero", 1u << 20, 0, nullptr},
      {"sh -c \"head -c 1048576 /dev/zero >&2\"", 0, 1u << 20, nullptr},
      {"sh -c \"head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2\"", 1u << 20, 1u << 20, nullptr},
      {"seq 160000", numbers.size(), 0, &numbers},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    QivPlat::ManualClock::Install();
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread guard([&] {
      std::unique_lock<std::mutex> hold(lock);
      if (!changed.wait_for(hold, std::chrono::seconds(60), [&] { return done; }))
        QivPlat::ManualClock::AdvanceMilliseconds(11000);
    });
    AnsiStr out, err;
    int code = 5;
    SetLastError(0);
    const bool ran = Run(c.command, out, err, code, 10);
    const DWORD error = GetLastError();
    {
      std::lock_guard<std::mutex> hold(lock);
      done = true;
    }
    changed.notify_all();
    guard.join();
    QivPlat::ManualClock::Uninstall();
    EXPECT_TRUE(ran) << "error " << error;
    EXPECT_EQ(code, 0);
    ASSERT_EQ(out.GetLen(), c.outputBytes);
    ASSERT_EQ(err.GetLen(), c.errorBytes);
    if (c.text) EXPECT_TRUE(std::string(out.GetStr(), out.GetLen()) == *c.text) << "the bytes or their order differ";
    else {
      EXPECT_EQ(std::string(out.GetStr(), out.GetLen()).find_first_not_of('\0'), std::string::npos);
      EXPECT_EQ(std::string(err.GetStr(), err.GetLen()).find_first_not_of('\0'), std::string::npos);
    }
  }
}

TEST_F(ExecTest, CapturedRunReturnsWhenTheChildEndsThoughAProgramItLeftHoldsTheOutput) {
  AnsiStr out, err;
  int code = 5;
  ASSERT_TRUE(Run("sh -c \"sleep 30 & echo one; echo two\"", out, err, code));
  EXPECT_EQ(code, 0);
  EXPECT_STREQ(out.GetStr(), "one\ntwo\n");
}

}  // namespace
