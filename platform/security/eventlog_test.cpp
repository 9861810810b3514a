// The event log's files: one JSON line per report in the source's own file, read back with jq.
#include "plat/eventlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/windows.h"
#include "platform/testing/privatehome.h"

namespace {

// Checks the event log from outside: the tests report through the Windows-style calls, then read
// the resulting file under a private home directory line by line or through jq. Each test uses
// source names of its own and so its own file, which keeps the line counts independent. Between
// them they cover the line format, the event types, refused names, bad handles, concurrent writers
// and a file that cannot be written.
const std::string& Home() { return plattest::PrivatePlaces().home; }
// Initialising this constant calls Home() before the first test runs, so the private places are
// asked for ahead of any event source.
const bool g_homeSet = (Home(), true);

std::string LogFile(const std::string& source) { return Home() + "/eventlog/" + source + ".jsonl"; }

// A file that cannot be opened gives no lines, so a missing log shows up as a wrong count.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs jq on the file and gives its output.
std::string Jq(const std::string& program, const std::string& path) {
  // Standard error is merged in so that a jq complaint appears in the failed comparison. The
  // program and path stand in single quotes and must not contain one themselves.
  const std::string command = "jq -c '" + program + "' '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof(buffer), pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST(EventLog, ReportWritesOneLineWithItsFieldsInOrder) {
  HANDLE log = RegisterEventSourceW(nullptr, u"OrderSource");
  ASSERT_NE(log, nullptr);
  // The quote, the line break and the non-ASCII letter each need correct encoding; an unescaped
  // line break would split the report into two lines and fail the count below.
  const char16_t* strings[] = {u"first \"quoted\"\nsecond", u"caf\u00e9"};
  const unsigned char data[] = {0x01, 0xAB};
  ASSERT_TRUE(ReportEventW(log, EVENTLOG_WARNING_TYPE, 2, 7, nullptr, 2, sizeof(data), strings,
                           const_cast<unsigned char*>(data)));
  ASSERT_TRUE(DeregisterEventSource(log));

  const std::string file = LogFile("OrderSource");
  ASSERT_EQ(Lines(file).size(), 1u);
  // keys_unsorted keeps the order in the file, where plain keys would sort the names and hide a
  // change of order.
  EXPECT_EQ(Jq("keys_unsorted", file),
            "[\"time\",\"source\",\"level\",\"type\",\"category\",\"id\",\"pid\",\"thread\",\"message\","
            "\"strings\",\"data\"]\n");
  // The message is the strings joined by a line break, and the data bytes 01 AB appear as
  // lower-case hex.
  EXPECT_EQ(Jq("[.source,.level,.type,.category,.id,.message,.strings,.data]", file),
            "[\"OrderSource\",\"warning\",2,2,7,\"first \\\"quoted\\\"\\nsecond\\ncaf\u00e9\","
            "[\"first \\\"quoted\\\"\\nsecond\",\"caf\u00e9\"],\"01ab\"]\n");
  EXPECT_EQ(Jq(".pid", file), std::to_string(GetCurrentProcessId()) + "\n");
  EXPECT_EQ(Jq(".thread", file), std::to_string(GetCurrentThreadId()) + "\n");
  EXPECT_EQ(Jq(".time | test(\"^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\\\.[0-9]{3}Z$\")", file),
            "true\n");

  struct stat st{};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(EventLog, EveryTypeHasItsLevelAndOthersAreRefused) {
  // An empty server name means the local machine, just as null does.
  HANDLE log = RegisterEventSourceW(u"", u"LevelSource");
  ASSERT_NE(log, nullptr);
  const struct {
    WORD type;
    const char* level;
  } cases[] = {{EVENTLOG_SUCCESS, "success"},           {EVENTLOG_ERROR_TYPE, "error"},
               {EVENTLOG_WARNING_TYPE, "warning"},      {EVENTLOG_INFORMATION_TYPE, "information"},
               {EVENTLOG_AUDIT_SUCCESS, "audit success"}, {EVENTLOG_AUDIT_FAILURE, "audit failure"}};
  // jq prints one level per line in the order of the reports, so a single comparison covers all
  // six types.
  std::string expected;
  for (const auto& c : cases) {
    ASSERT_TRUE(ReportEventW(log, c.type, 0, 0, nullptr, 0, 0, nullptr, nullptr));
    expected += std::string("\"") + c.level + "\"\n";
  }
  EXPECT_EQ(Jq(".level", LogFile("LevelSource")), expected);
  EXPECT_EQ(Jq(".strings", LogFile("LevelSource")).substr(0, 3), "[]\n");

  SetLastError(0);
  // 3 combines the error and warning bits and is not a type of its own.
  EXPECT_FALSE(ReportEventW(log, 3, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // One string is announced but no array is given, which must fail before anything is written.
  EXPECT_FALSE(ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // Still six lines: the two refused reports left no trace.
  EXPECT_EQ(Lines(LogFile("LevelSource")).size(), 6u);
  EXPECT_TRUE(DeregisterEventSource(log));
}

TEST(EventLog, SourceNamesThatLeadOutOfTheLogAreRefused) {
  // The source name becomes part of a file name, so empty names, dot names, separators and control
  // characters have to be refused.
  for (const char16_t* name : {u"", u".", u"..", u"../escape", u"a/b", u"a\\b", u"tab\there"}) {
    SetLastError(0);
    EXPECT_EQ(RegisterEventSourceW(nullptr, name), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(RegisterEventSourceW(nullptr, nullptr), nullptr);
  EXPECT_EQ(RegisterEventSourceW(u"otherhost", u"Fine"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
}

TEST(EventLog, ClosedAndForeignHandlesFail) {
  HANDLE log = RegisterEventSourceW(nullptr, u"ClosedSource");
  ASSERT_NE(log, nullptr);
  ASSERT_TRUE(DeregisterEventSource(log));
  SetLastError(0);
  // The handle was valid until it was closed, so both a report and a second close must fail.
  EXPECT_FALSE(ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(log));

  // This handle is open but belongs to another kind of object; it must be refused by type, not
  // merely by being unknown.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(ReportEventW(event, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  EXPECT_FALSE(DeregisterEventSource(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(event);
}

TEST(EventLog, LinesOfManyThreadsNeverMix) {
  HANDLE log = RegisterEventSourceW(nullptr, u"ThreadSource");
  ASSERT_NE(log, nullptr);
  const std::u16string longText(3000, u'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // All threads share one handle and write 3000-character messages, so interleaved writes
      // would break the JSON or the line count.
      const char16_t* strings[] = {longText.c_str()};
      for (int i = 0; i < 50; ++i) ReportEventW(log, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
    });
  }
  for (std::thread& t : threads) t.join();
  DeregisterEventSource(log);
  const std::vector<std::string> lines = Lines(LogFile("ThreadSource"));
  // 4 threads with 50 reports each give 200 lines. The results are not checked inside the threads,
  // so a lost report shows here.
  ASSERT_EQ(lines.size(), 200u);
  // Each intact line yields "1" and a line break, two characters, so 200 lines give 400.
  EXPECT_EQ(Jq("select(.message | length == 3000) | .id", LogFile("ThreadSource")).size(), 200u * 2);
}

TEST(EventLog, AnUnwritableLogFails) {
  HANDLE log = RegisterEventSourceW(nullptr, u"BlockedSource");
  ASSERT_NE(log, nullptr);
  const char16_t* strings[] = {u"x"};
  // The first report proves that the source works, so the later failure can only come from the
  // directory put in the file's place.
  ASSERT_TRUE(ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  // A directory where the file should be: the line cannot be written.
  ASSERT_EQ(std::remove(LogFile("BlockedSource").c_str()), 0);
  ASSERT_EQ(mkdir(LogFile("BlockedSource").c_str(), 0700), 0);
  SetLastError(0);
  EXPECT_FALSE(ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr));
  EXPECT_NE(GetLastError(), 0u);
  DeregisterEventSource(log);
}

}  // namespace
