/*
 * Checks ProcessIdentification from three sides: its text form parsed and written, the
 * identification of live and ended processes, and the rounding of file times to whole seconds. The
 * parsing tests start from an object that already holds other values, so a field that a parse
 * leaves alone shows up. The process tests start a real child through Sleeper and compare its
 * start with what ps reports, a source apart from the code under test. Small helpers turn AnsiStr
 * and datetime into types that gtest can compare and print.
 */
#include "clients/kro/base/process/processid.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "clients/kro/base/process/processid_internal.h"
#include "platform/testing/sleeper.h"

namespace {

using namespace KroBase;

std::string S(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Compares the six fields one by one, so two times are equal only when they agree down to the
// second.
bool Same(const datetime& a, const datetime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

bool IsZero(const datetime& t) { return Same(t, datetime{}); }

void ExpectCleared(const ProcessIdentification& id) {
  EXPECT_EQ(id.GetProcessId(), 0u);
  EXPECT_TRUE(IsZero(id.GetCreationTime()));
  EXPECT_EQ(S(id.GetExecutable().GetName()), "");
}

using QivTest::Sleeper;

// The start of the process as ps shows it, in universal time, as seconds since 1970.
time_t StartByPs(pid_t pid) {
  // ps prints lstart in the zone of its environment, so TZ=UTC makes the text fit the later
  // timegm, which reads its fields as universal time too.
  const std::string command = "TZ=UTC ps -o lstart= -p " + std::to_string(pid);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  char line[128] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  // The pipe is closed before the outcome of the read is looked at, so the early return leaves no
  // open stream behind.
  pclose(pipe);
  if (!read) return 0;
  // Zeroed first, because strptime sets only the fields that its format names.
  tm parts{};
  if (strptime(line, "%a %b %d %H:%M:%S %Y", &parts) == nullptr) return 0;
  return timegm(&parts);
}

// Takes the datetime as universal time, as StartByPs does, so the two results can be subtracted. A
// tm counts years from 1900 and months from 0: 2024-03-01 becomes 124, 2, 1.
time_t Seconds(const datetime& t) {
  tm parts{};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  return timegm(&parts);
}

TEST(ProcessIdentification, TextFormRoundTripWithAQuotedPathHoldingABlank) {
  const ProcessIdentification id(4711, datetime{2024, 3, 1, 9, 5, 7}, "C:\\Apps\\x y.exe");
  const std::string text = S(id.ToString());
  // Each backslash of the path is doubled inside the quotes: four in this literal are two in the
  // text and one in the path.
  EXPECT_EQ(text, "4711 2024-03-01T09:05:07 \"C:\\\\Apps\\\\x y.exe\"");
  // Starts as another valid identification, so the id and time checked below can only come from
  // FromString.
  ProcessIdentification back("1 2000-01-01T00:00:00");
  ASSERT_TRUE(back.FromString(text.c_str()));
  EXPECT_EQ(back.GetProcessId(), 4711u);
  EXPECT_TRUE(Same(back.GetCreationTime(), datetime{2024, 3, 1, 9, 5, 7}));
  EXPECT_EQ(S(back.GetExecutable().GetName()), "C:\\Apps\\x y.exe");
  EXPECT_EQ(S(ProcessIdentification(AnsiStr(text.c_str())).ToString()), text);
}

TEST(ProcessIdentification, IdAndTimeAloneAreAWholeIdentification) {
  // Three ways to give no path: the text ends after the time, ends with a blank, or holds empty
  // quotes. The old path must go in each case.
  for (const char* text : {"4711 2024-03-01T09:05:07", "4711 2024-03-01T09:05:07 ", "4711 2024-03-01T09:05:07 \"\""}) {
    ProcessIdentification id(1, datetime{2000, 1, 1, 0, 0, 0}, "C:\\old.exe");
    ASSERT_TRUE(id.FromString(text)) << text;
    EXPECT_EQ(id.GetProcessId(), 4711u);
    EXPECT_TRUE(Same(id.GetCreationTime(), datetime{2024, 3, 1, 9, 5, 7}));
    EXPECT_EQ(S(id.GetExecutable().GetName()), "") << text;
  }
  // The largest id of 20 digits.
  ProcessIdentification largest("18446744073709551615 2024-03-01T09:05:07");
  // This is 2^64 - 1, the last value that fits in the id; the next number is among the failing
  // texts below.
  EXPECT_EQ(largest.GetProcessId(), 18446744073709551615ull);
}

TEST(ProcessIdentification, TextsThatFailClearEveryField) {
  const char* const texts[] = {
      "4711  2024-03-01T09:05:07",              // two blanks: the second token is empty
      " 4711 2024-03-01T09:05:07",              // a leading blank: the first token is empty
      "-4711 2024-03-01T09:05:07",              // a sign
      "+4711 2024-03-01T09:05:07",
      "0x10 2024-03-01T09:05:07",               // not decimal
      "123456789012345678901 2024-03-01T09:05:07",  // 21 digits
      "18446744073709551616 2024-03-01T09:05:07",   // 20 digits beyond 64 bits
      "4711",                                   // no time
      "4711 ",
      "4711 2024-03-01T09",                     // no minutes
      "4711 2024-02-30T09:05:07",               // no such day
      "4711 2024-03-01T09:05:07x",
      "4711 yesterday",
      "",
      "4711 2024-03-01T09:05:07 \"C:\\bad|name.exe\"",  // a path that names no file
  };
  for (const char* text : texts) {
    // Filled first, since on an empty object clearing could not be told from doing nothing. The
    // constructor from text must end in the same cleared state as a failed FromString.
    ProcessIdentification id(1, datetime{2000, 1, 1, 0, 0, 0}, "C:\\old.exe");
    EXPECT_FALSE(id.FromString(text)) << text;
    ExpectCleared(id);
    ExpectCleared(ProcessIdentification(AnsiStr(text)));
  }
}

TEST(ProcessIdentification, ASpawnedProgramGetsItsStartAndItsPath) {
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  const ProcessIdentification id(static_cast<uint64_t>(sleeper.pid));
  EXPECT_EQ(id.GetProcessId(), static_cast<uint64_t>(sleeper.pid));
  // The program's path is /usr/bin/sleep, in the Windows path text of the suite.
  EXPECT_EQ(S(id.GetExecutable().GetName()), "C:\\usr\\bin\\sleep");
  const time_t byPs = StartByPs(sleeper.pid);
  ASSERT_NE(byPs, 0);
  const time_t ours = Seconds(id.GetCreationTime());
  // ps gives whole seconds, while the creation time is rounded up from 500 ms on, so a difference
  // of one second either way is accepted.
  EXPECT_LE(ours - byPs, 1) << S(id.ToString());
  EXPECT_GE(ours - byPs, -1) << S(id.ToString());
  // The same process has the same identification every time.
  EXPECT_EQ(S(ProcessIdentification(static_cast<uint64_t>(sleeper.pid)).ToString()), S(id.ToString()));
}

TEST(ProcessIdentification, AReapedProcessHasNoTimeAndNoPath) {
  Sleeper sleeper;
  // Copied before Reap, so the check does not depend on what Reap leaves in the sleeper.
  const uint64_t pid = static_cast<uint64_t>(sleeper.pid);
  sleeper.Reap();
  const ProcessIdentification id(pid);
  EXPECT_EQ(id.GetProcessId(), pid);
  EXPECT_TRUE(IsZero(id.GetCreationTime()));
  EXPECT_EQ(S(id.GetExecutable().GetName()), "");
  // Ids that no process can have.
  EXPECT_TRUE(IsZero(ProcessIdentification(uint64_t{0}).GetCreationTime()));
  // 2^40 lies beyond 32 bits and its low 32 bits are zero, so neither the whole id nor a shortened
  // one names a program.
  EXPECT_TRUE(IsZero(ProcessIdentification(uint64_t{1} << 40).GetCreationTime()));
}

TEST(ProcessIdentification, TheCallingProcessIdentifiesItself) {
  const ProcessIdentification self;
  EXPECT_EQ(self.GetProcessId(), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(S(self.GetExecutable().GetName()), S(QivGuiBase::File(QivGuiBase::App::GetPath()).GetName()));
  EXPECT_NE(S(self.GetExecutable().GetName()), "");
  EXPECT_FALSE(IsZero(self.GetCreationTime()));
  // By its id, from outside, it is the same process.
  const ProcessIdentification byId(static_cast<uint64_t>(getpid()));
  EXPECT_EQ(S(byId.ToString()), S(self.ToString()));
}

TEST(ProcessIdentification, CreationTimesRoundToTheSecond) {
  // 2024-03-01 10:15:41 UTC as a file time, plus milliseconds.
  auto at = [](unsigned milliseconds, int64_t extraSeconds = 0) {
    // File times count 100 ns steps from 1601, and 11644473600 seconds lie between 1601 and 1970.
    // A negative extraSeconds wraps when cast to unsigned, but the sum wraps back, so earlier
    // times come out right.
    const uint64_t base = (uint64_t{1709288141} + 11644473600ull + static_cast<uint64_t>(extraSeconds)) * 10000000ull;
    const uint64_t value = base + uint64_t{milliseconds} * 10000u;
    // The low 32 bits go first and the high 32 bits second, in the order of FILETIME's members.
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  };
  struct Case {
    FILETIME time;
    datetime expected;
  } cases[] = {
      {at(500), {2024, 3, 1, 10, 15, 42}},
      {at(499), {2024, 3, 1, 10, 15, 41}},
      {at(0), {2024, 3, 1, 10, 15, 41}},
      {at(999), {2024, 3, 1, 10, 15, 42}},
      // The carry runs up through the day: 2024-02-29 23:59:59.500 (a leap day) gives March 1.
      {at(500, -(10 * 3600 + 15 * 60 + 41) - 1), {2024, 3, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    datetime result{};
    ASSERT_TRUE(Internal::CreationDateTime(c.time, result));
    EXPECT_TRUE(Same(result, c.expected)) << S(QivGuiBase::DateTime2ISOStr(result, nullptr, nullptr));
  }
}

// The trace handler gets nothing but the line, so the lines are gathered at namespace scope.
std::vector<std::string> g_lines;
bool KeepLine(const char* line) {
  g_lines.push_back(line);
  return true;
}

TEST(ProcessIdentification, TracesItsFieldsInTwoLines) {
  const ProcessIdentification id(4711, datetime{2024, 3, 1, 9, 5, 7}, "C:\\Apps\\x y.exe");
  QivGuiTrace::TraceEnable(0xFFFFFFFFu, false);
  QivGuiTrace::TraceSetStrHandler(KeepLine);
  id.TraceProcessIdentification("client");
  // The handler is taken off before the first assertion, because a failed ASSERT leaves the test
  // at once and would keep KeepLine installed.
  QivGuiTrace::TraceSetStrHandler(nullptr);
  ASSERT_EQ(g_lines.size(), 2u);
  // Searches within the line instead of comparing it whole, so text that the trace puts around the
  // message does not matter.
  EXPECT_NE(g_lines[0].find("client: process id [4711], started at [2024-03-01T09:05:07]"), std::string::npos)
      << g_lines[0];
  EXPECT_NE(g_lines[1].find("client: executable [C:\\Apps\\x y.exe]"), std::string::npos) << g_lines[1];
}

}  // namespace
