// The process and thread logs on the test wall clock over the manual clock: prefixes and batches,
// lines waiting for their kind to open, the last lines of threads and of the process, the purge of
// old folders and the privacy of the folders and their files.
#include "clients/common/logs/processlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/clock.h"
#include "plat/systime.h"
#include "plat/thread.h"
#include "platform/testing/earlyplaces.h"
#include "platform/testing/hostfiles.h"
#include "platform/testing/zonescope.h"

namespace {

using CXCommon::LogThreadLine;
using CXCommon::ProcessLogContext;
using QivPlat::ManualClock;
using QivPlat::TestWallClock;

uint64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
  const datetime dt{year, month, day, hour, minute, second};
  return QivGuiBase::FileTime2UHyper(QivGuiBase::DateTime2FileTime(dt));
}

// Windows paths of the default drive table (C: is the host root) as host paths.
std::string HostPath(const QivGuiBase::AnsiStr& windows) { return QivTest::HostPathOf(windows.GetStr()); }

std::string ReadAll(const std::string& path) { return QivTest::ReadHostFile(path); }

std::string ThreadFile(int kind, DWORD thread) {
  char name[64];
  snprintf(name, sizeof name, "/thread-%p.trc", reinterpret_cast<void*>(static_cast<uintptr_t>(thread)));
  return HostPath(ProcessLogContext::GetLogDirectory(kind).GetName()) + name;
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

class ProcessLog : public ::testing::Test {
 protected:
  void SetUp() override {
    ManualClock::Install();
    // 2026-03-04 10:00:00.000 local time (UTC here).
    TestWallClock::Install(FileTimeOf(2026, 3, 4, 10, 0, 0));
  }
  void TearDown() override {
    ProcessLogContext::Exit(CXCommon::SyncLog);
    ProcessLogContext::Exit(CXCommon::MainLog);
    TestWallClock::Uninstall();
    ManualClock::Uninstall();
  }
  QivTest::ZoneScope utc_{"UTC"};
};

TEST_F(ProcessLog, PrefixesAndBatchesFollowTheClock) {
  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC"));
  const std::string file = ThreadFile(CXCommon::SyncLog, GetCurrentThreadId());
  struct Step {
    uint64_t advanceMs;
    const char* line;
    const char* written;  // what the file holds afterwards
  };
  const Step steps[] = {
      // The first line of the thread: a full prefix, written at once (its hour is new).
      {0, "one", "|26-03-04 10:00:00.000 one\r\n"},
      // The same second: the continuation prefix, and it waits.
      {250, "two", "|26-03-04 10:00:00.000 one\r\n"},
      // 12 s after the last full prefix, same minute: written with what waited.
      {12000, "three",
       "|26-03-04 10:00:00.000 one\r\n|                  250 two\r\n|26-03-04 10:00:12.250 three\r\n"},
      // 5 s on in the same minute: a full prefix that waits.
      {5000, "four",
       "|26-03-04 10:00:00.000 one\r\n|                  250 two\r\n|26-03-04 10:00:12.250 three\r\n"},
      // After midnight: the new day's prefix, written at once.
      {(13ull * 3600 + 59 * 60 + 43) * 1000, "five",
       "|26-03-04 10:00:00.000 one\r\n|                  250 two\r\n|26-03-04 10:00:12.250 three\r\n"
       "|26-03-04 10:00:17.250 four\r\n|26-03-05 00:00:00.250 five\r\n"},
  };
  for (const Step& step : steps) {
    ManualClock::AdvanceMilliseconds(step.advanceMs);
    LogThreadLine(CXCommon::SyncLog, step.line);
    EXPECT_EQ(ReadAll(file), step.written) << "after " << step.line;
  }
  // Every prefix is 23 characters.
  EXPECT_EQ(std::string("|26-03-04 10:00:00.000 ").size(), CXCommon::kLogPrefixLength);
  EXPECT_EQ(std::string("|                  250 ").size(), CXCommon::kLogPrefixLength);
}

TEST_F(ProcessLog, MoreThanABatchIsWrittenAtOnce) {
  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC"));
  const std::string file = ThreadFile(CXCommon::SyncLog, GetCurrentThreadId());
  LogThreadLine(CXCommon::SyncLog, "first");
  const size_t before = ReadAll(file).size();
  const std::string line(1000, 'x');
  size_t pending = 0;
  // Lines of the same second wait until more than 131072 bytes are pending.
  while (ReadAll(file).size() == before) {
    LogThreadLine(CXCommon::SyncLog, line.c_str());
    pending += CXCommon::kLogPrefixLength + line.size() + 2;
    ASSERT_LE(pending, CXCommon::kLogBatchBytes + 2000) << "never written";
  }
  EXPECT_GT(pending, CXCommon::kLogBatchBytes);
  EXPECT_EQ(ReadAll(file).size(), before + pending);
}

TEST_F(ProcessLog, ASyncLineBeforeTheSyncLogOpensLandsInItsFirstBatch) {
  LogThreadLine(CXCommon::SyncLog, "early");  // due (a new hour), but no folder yet
  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC"));
  const std::string file = ThreadFile(CXCommon::SyncLog, GetCurrentThreadId());
  EXPECT_FALSE(std::filesystem::exists(file));
  ManualClock::AdvanceMilliseconds(12000);
  LogThreadLine(CXCommon::SyncLog, "later");
  EXPECT_EQ(ReadAll(file), "|26-03-04 10:00:00.000 early\r\n|26-03-04 10:00:12.000 later\r\n");
}

TEST_F(ProcessLog, AThreadThatEndsWritesItsLastLineIntoEachLogItUsed) {
  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::MainLog, "INFO"));
  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC"));
  DWORD id = 0;
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        LogThreadLine(CXCommon::MainLog, "main line");
        LogThreadLine(CXCommon::SyncLog, "sync line");
        ManualClock::AdvanceMilliseconds(100);
        LogThreadLine(CXCommon::SyncLog, "pending line");
        return 0;
      },
      nullptr, 0, &id);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(ReadAll(ThreadFile(CXCommon::SyncLog, id)),
            "|26-03-04 10:00:00.000 sync line\r\n|                  100 pending line\r\n"
            "|                  100 | regular thread termination\r\n");
  const std::string main = ReadAll(ThreadFile(CXCommon::MainLog, id));
  EXPECT_EQ(main, "|26-03-04 10:00:00.000 main line\r\n|                  100 | regular thread termination\r\n");
}

TEST_F(ProcessLog, FoldersAreDatedAndExpireOnTheThirdDay) {
  struct Case {
    const char* name;
    bool expired;
  };
  const Case cases[] = {
      {"2026-03-04-[100000]-0x1-INFO", false},  // today
      {"2026-03-03-[235959]-0x1-INFO", false},  // yesterday
      {"2026-03-02-[000000]-0x1-SYNC", false},  // the day before yesterday
      {"2026-03-01-[000000]-0x1-SYNC", true},   // three days back
      {"2025-12-31-[000000]-0x1-INFO", true},
      {"2026-02-30-[000000]-0x1-INFO", false},  // no such date
      {"2026-03", false},                       // no day
      {"x-y-z-INFO", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CXCommon::IsExpiredLogName(c.name), c.expired) << c.name;

  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::MainLog, "INFO"));
  const std::string folder = HostPath(ProcessLogContext::GetLogDirectory(CXCommon::MainLog).GetName());
  EXPECT_EQ(std::filesystem::path(folder).filename().string().substr(0, 20), "2026-03-04-[100000]-");
  // Two days later the folder stays; on the third it goes.
  ManualClock::AdvanceMilliseconds(2ull * 86400 * 1000);
  EXPECT_FALSE(ProcessLogContext::PurgeCurrentLog(CXCommon::MainLog));
  EXPECT_TRUE(std::filesystem::exists(folder));
  ManualClock::AdvanceMilliseconds(1ull * 86400 * 1000);
  EXPECT_TRUE(ProcessLogContext::PurgeCurrentLog(CXCommon::MainLog));
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_FALSE(ProcessLogContext::PurgeCurrentLog(CXCommon::SyncLog));  // not open
}

TEST_F(ProcessLog, TheLogsAreTheUsersAloneAndTheMainLogKeepsItsSnapshots) {
  ASSERT_TRUE(QivGuiBase::Registry(QivGuiBase::RegistryCompany).Write(QivGuiBase::AnsiStr("LogTest"), QivGuiBase::AnsiStr("Value"), QivGuiBase::AnsiStr("kept")));
  {
    ProcessLogContext mainLog;  // with "registry.start.txt"
    ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::SyncLog, "SYNC"));
    const std::string main = HostPath(ProcessLogContext::GetLogDirectory(CXCommon::MainLog).GetName());
    const std::string sync = HostPath(ProcessLogContext::GetLogDirectory(CXCommon::SyncLog).GetName());
    LogThreadLine(CXCommon::MainLog, "a line");
    const std::string thread = ThreadFile(CXCommon::MainLog, GetCurrentThreadId());
    EXPECT_EQ(Mode(std::filesystem::path(main).parent_path().string()), 0700u) << "Logs";
    EXPECT_EQ(Mode(main), 0700u);
    EXPECT_EQ(Mode(sync), 0700u);
    EXPECT_EQ(Mode(thread), 0600u);
    EXPECT_EQ(Mode(main + "/registry.start.txt"), 0600u);
    // The sync log holds nothing: it goes at its end; the main log keeps its files.
    ProcessLogContext::Exit(CXCommon::SyncLog);
    EXPECT_FALSE(std::filesystem::exists(sync));
    ProcessLogContext::Exit(mainLog.Kind());
    EXPECT_TRUE(ProcessLogContext::GetLogDirectory(CXCommon::MainLog).GetName().GetLen() == 0);
    EXPECT_TRUE(std::filesystem::exists(main + "/registry.start.txt"));
    EXPECT_TRUE(std::filesystem::exists(main + "/registry.stop.txt"));
    EXPECT_EQ(Mode(main + "/registry.stop.txt"), 0600u);
    const std::string text = ReadAll(thread);
    EXPECT_NE(text.find("| regular process termination\r\n"), std::string::npos) << text;
    // The whole company key, unredacted.
    const std::string snapshot = ReadAll(main + "/registry.start.txt");
    EXPECT_NE(snapshot.find("Windows Registry Editor Version 5.00"), std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find("[HKEY_CURRENT_USER\\Software\\Quendrix\\LogTest]"), std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find("\"Value\"=\"kept\""), std::string::npos) << snapshot;
  }
}

TEST_F(ProcessLog, TraceLinesAreCopiedIntoTheMainLog) {
  ASSERT_TRUE(ProcessLogContext::CreateLog(CXCommon::MainLog, "INFO"));
  EXPECT_FALSE(CXCommon::TraceLineToLog("a trace line\n"));  // tracing goes on
  ManualClock::AdvanceMilliseconds(12000);
  QivGuiTrace::TraceStr(0x1000, 1, "test", __FILE__, __LINE__, "through the handler");
  const std::string text = ReadAll(ThreadFile(CXCommon::MainLog, GetCurrentThreadId()));
  EXPECT_NE(text.find("a trace line\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("through the handler"), std::string::npos) << text;
}

}  // namespace
