// The trace facility inside one process: line layout for the fields of the shared word, splitting of
// texts into lines, the thread's filters and settings, the line handler, the formatting buffers and
// the file and standard-error destinations.
#include "qiv/gui/base/diagnostics/trace.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat/error.h"
#include "plat/mapping.h"
#include "plat/thread.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/files/file.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/testing/respawn.h"
#include "qiv/gui/base/testing/traceruntime.h"

using namespace QivGuiTrace;

namespace {

// Guards g_lines and g_consume together. The handler is a plain function with no object behind it,
// so it reaches both as globals, from whichever thread is tracing.
std::mutex g_linesLock;
std::vector<std::string> g_lines;
// Capture's answer: true ends the line's way at the handler, false sends it on to the debugger
// destination. SetUp puts it back to true, so a test that changes it need not.
bool g_consume = true;

// Leaves an error in both places on purpose. The values differ from the 1234 and ERANGE that
// TracingKeepsTheCallersLastErrorAndErrno sets up, so a trace call that failed to restore them
// would show there.
bool Capture(const char* line) {
  std::lock_guard<std::mutex> hold(g_linesLock);
  g_lines.emplace_back(line);
  SetLastError(ERROR_ACCESS_DENIED);  // whatever the handler does, the caller keeps its last error
  errno = EBADF;
  return g_consume;
}

using tracetest::SharedFields;

// Lines go to the capturing handler; destination and handler are put back afterwards.
class Trace : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here makes gtest skip the test body but still run TearDown, so the
    // handler and destination are reset either way.
    ASSERT_TRUE(fields_.Ok());
    {
      // The inner block drops the lock before any tracing starts. Capture takes the same
      // non-recursive mutex, so a line traced while it is held would block its own thread.
      std::lock_guard<std::mutex> hold(g_linesLock);
      g_lines.clear();
      g_consume = true;
    }
    TraceSetStrHandler(&Capture);
    TraceToDebugger();
  }
  void TearDown() override {
    TraceSetStrHandler(nullptr);
    TraceToTracer();
  }
  // Returns a copy taken under the lock, so a test can go on tracing while it compares.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(g_linesLock);
    return g_lines;
  }
  // Set changes the word that later lines read, on any thread without fields of its own. A test
  // that depends on a header therefore sets the word first.
  SharedFields fields_;
};

// Per-thread settings cannot all be undone (the override of the fields stays), so such cases run on
// a thread of their own.
template <class Body>
void OnFreshThread(Body body) {
  std::thread thread(body);
  // Joining before the return lets the body capture locals by reference and guarantees that its
  // lines are in g_lines when the test looks. An ASSERT inside the body leaves just the body, not
  // the test around it.
  thread.join();
}

// Upper case, no prefix and no leading zeros: 255 gives "FF". The expected texts add the "0x"
// themselves.
std::string Hex(unsigned long value) {
  std::ostringstream out;
  out << std::uppercase << std::hex << value;
  return out.str();
}

std::string ProgramName() {
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length; one byte less
  // than the buffer is offered.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string name(path, static_cast<size_t>(n));
  name = name.substr(name.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // Cuts the last extension: "tool.bin" gives "tool". A name whose single dot comes first, such as
  // ".tool", stays whole.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string UserName() {
  passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "???";
}

TEST_F(Trace, ACreatedWordHoldsTheDefaultFields) {
  // This process created the word (its runtime directory is its own), so it stored 7.
  EXPECT_EQ(fields_.Get(), 7u);
  // This thread has set no fields of its own, so TraceGetOutput has to report the word.
  EXPECT_EQ(TraceGetOutput(), 7u);
}

TEST_F(Trace, TheDefaultLineCarriesProcessThreadAndProgram) {
  // No Set comes before this call: the line is laid out by the default 7, that is 1 for the
  // process, 2 for the thread and 4 for the program.
  TraceStr(0x1000, 1, "mod", "a.cpp", 3, "f()", "hello");
  const std::string expected = "EE|0x" + Hex(GetCurrentProcessId()) + "|0x" + Hex(GetCurrentThreadId()) + "|" +
                               ProgramName() + ": hello";
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], expected);
}

// The cases pin down the bits: 0x1 process, 0x2 thread, 0x4 program, 0x8 module, 0x10 function,
// 0x20 file, 0x40 line, 0x100 user. 0x1000 drops the two letters but keeps the bars, and 0xF000
// drops the header with its ": ". Line numbers are filled with dots to five places, so 7 becomes
// "....7" while 123456 simply runs longer.
TEST_F(Trace, TheFieldsOfTheSharedWordChooseTheHeader) {
  struct Case {
    uint32_t fields;
    unsigned category;
    unsigned level;
    const char* module;
    const char* file;
    unsigned line;
    const char* function;
    std::string expected;
  };
  const Case cases[] = {
      {0x1000, 0x1000, 1, "m", "f.cpp", 1, "fn", ": hello"},
      {0xF000, 0x1000, 1, "m", "f.cpp", 1, "fn", "hello"},
      {0x0000, 0x1000, 1, "m", "f.cpp", 1, "fn", "EE: hello"},
      {0x0000, 0x1000, 2, "m", "f.cpp", 1, "fn", "EX: hello"},
      {0x0000, 0x1000, 4, "m", "f.cpp", 1, "fn", "EM: hello"},
      {0x0000, 0x3000, 1, "m", "f.cpp", 1, "fn", "FF: hello"},
      {0x0000, 0x3000, 2, "m", "f.cpp", 1, "fn", "FX: hello"},
      {0x0000, 0x2000, 8, "m", "f.cpp", 1, "fn", "TS: hello"},
      {0x0000, 0x4000, 16, "m", "f.cpp", 1, "fn", "KA: hello"},
      {0x0000, 0x5000, 32, "m", "f.cpp", 1, "fn", "CW: hello"},
      {0x0000, 0x6000, 1, "m", "f.cpp", 1, "fn", "II: hello"},
      {0x0000, 0x7777, 1, "m", "f.cpp", 1, "fn", "EE: hello"},  // an unknown category reads as E
      {0x0000, 0x2000, 64, "m", "f.cpp", 1, "fn", "TT: hello"},  // an unknown level repeats the category
      {0x0078, 0x1000, 1, "mod", "a.cpp", 7, "void f()", "EE|mod|void f()|a.cpp|....7: hello"},
      {0x0040, 0x1000, 1, "mod", "a.cpp", 12345, "f", "EE|12345: hello"},
      {0x0040, 0x1000, 1, "mod", "a.cpp", 123456, "f", "EE|123456: hello"},
      {0x0060, 0x1000, 1, "mod", nullptr, 42, "f", "EE||: hello"},  // no file: empty file and line
      {0x0018, 0x1000, 1, nullptr, "a.cpp", 42, nullptr, "EE||: hello"},
      {0x1008, 0x1000, 1, "mod", "a.cpp", 1, "f", "|mod: hello"},
      {0x0104, 0x1000, 1, "mod", "a.cpp", 1, "f", "EE|" + ProgramName() + "|" + UserName() + ": hello"},
      {0x0003, 0x1000, 1, "mod", "a.cpp", 1, "f",
       "EE|0x" + Hex(GetCurrentProcessId()) + "|0x" + Hex(GetCurrentThreadId()) + ": hello"},
  };
  for (const Case& c : cases) {
    fields_.Set(c.fields);
    TraceStr(c.category, c.level, c.module, c.file, c.line, c.function, "hello");
  }
  std::vector<std::string> lines = Lines();
  // Lines and cases are paired by index, so the counts have to agree first; a case that wrote no
  // line or two would shift all that follow.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].expected) << "fields " << cases[i].fields;
}

TEST_F(Trace, TheShorterFormsNameTheMissingPartsUnknown) {
  // 0x1078 is 0x1000 plus 0x78: no letters, then module, function, file and line. The first call
  // passes no function, the second neither module nor function, and such parts read "unknown". A
  // null passed explicitly gives an empty part instead, as in the table above.
  fields_.Set(0x1078);
  TraceStr(0x1000, 1, "mod", "a.cpp", 9, "text");
  TraceStr(0x1000, 1, "b.cpp", 10, "text");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"|mod|unknown|a.cpp|....9: text", "|unknown|unknown|b.cpp|...10: text"}));
}

TEST_F(Trace, TheUserNameIsLeftOutInsideAnInitSection) {
  fields_.Set(0x0100);
  QivGuiBase::EnterInitSection();
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "inside");
  QivGuiBase::LeaveInitSection();
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "outside");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"EE: inside", "EE|" + UserName() + ": outside"}));
}

// Makes sure that every level costs stack: noinline keeps the calls real, and the volatile array
// holds at least 128 bytes in each frame.
__attribute__((noinline)) void TraceAtDepth(int levels) {
  volatile char pad[128];
  pad[0] = static_cast<char>(levels);
  if (levels > 0)
    TraceAtDepth(levels - 1);
  else
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "deep");
  // A write after the recursive call keeps that call from being a tail call, which could reuse the
  // frame and leave the depth unchanged.
  pad[1] = pad[0];
}

TEST_F(Trace, TheStackDepthGrowsWithNestedCalls) {
  // 0x80 selects the stack depth, 0x1000 leaves out the letters, so the number follows the first
  // bar directly.
  fields_.Set(0x1080);
  OnFreshThread([] {
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "top");
    TraceAtDepth(8);
  });
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // "|<depth>: <text>"
  auto depthOf = [](const std::string& line) -> unsigned long {
    const size_t colon = line.find(": ");
    // EXPECT and not ASSERT, because the lambda returns a value and ASSERT needs a void function.
    EXPECT_EQ(line[0], '|') << line;
    EXPECT_NE(colon, std::string::npos) << line;
    const std::string digits = line.substr(1, colon - 1);
    EXPECT_FALSE(digits.empty());
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << line;
    return std::stoul(digits);
  };
  EXPECT_EQ(lines[0].substr(lines[0].find(": ")), ": top");
  // TraceAtDepth(8) puts nine frames of 128 bytes or more below the first call's level, so a
  // growth of 1024 is a lower bound with a frame to spare.
  EXPECT_GE(depthOf(lines[1]), depthOf(lines[0]) + 8 * 128);
}

TEST_F(Trace, EachLineReadsTheWordAgain) {
  fields_.Set(0xF000);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "one");
  // Changing the word between two calls must show in the very next line; a value cached at the
  // first call would print "two" without a header.
  fields_.Set(0x1008);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "two");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one", "|m: two"}));
  EXPECT_EQ(TraceGetOutput(), 0x1008u);
}

TEST_F(Trace, TheThreadsOwnFieldsWinOverTheWord) {
  fields_.Set(0x1008);
  OnFreshThread([] {
    // The override affects this thread alone. The line traced afterwards from the test's own
    // thread still follows the word and comes out as "|m: shared".
    TraceSetOutput(0xF000);
    EXPECT_EQ(TraceGetOutput(), 0xF000u);
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "own");
  });
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "shared");
  EXPECT_EQ(Lines(), (std::vector<std::string>{"own", "|m: shared"}));
}

// A header of 40 bytes: no prefix letters, "|" and a 37-byte module tag, ": ".
const std::string kModule40(37, 'M');
// Holds just while the fields are 0x1008; with other fields the header has another length and the
// counts in the tests below no longer fit.
std::string Header40() { return "|" + kModule40 + ": "; }

std::vector<std::string> TextsOf(const std::vector<std::string>& lines, size_t headerLength) {
  std::vector<std::string> texts;
  // substr throws for a line shorter than headerLength; a line of exactly that length gives an
  // empty text.
  for (const std::string& line : lines) texts.push_back(line.substr(headerLength));
  return texts;
}

// CR, LF and CR LF each count as one break, so "a\n\r\nb" has two breaks and an empty line between
// them. A break at the end adds no line, yet an empty text and a lone "\n" still give one empty
// line.
TEST_F(Trace, TextsAreCutAtLineBreaks) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\nb\n", {"a", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"", {""}},
      {"\n", {""}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\r\nb", {"a", "", "b"}},
      {"x\xC3\xA9y\nz", {"x\xC3\xA9y", "z"}},
  };
  fields_.Set(0x1008);
  // Cases give different numbers of lines, so the list is emptied for each one instead of being
  // compared by index at the end.
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(g_linesLock);
      g_lines.clear();
    }
    TraceStr(0x1000, 1, kModule40.c_str(), "a.cpp", 1, "f", c.text);
    std::vector<std::string> lines = Lines();
    // rfind with position 0 tests for a prefix. Continued lines must carry the full header too,
    // and this has to hold before TextsOf cuts 40 bytes off.
    for (const std::string& line : lines) ASSERT_EQ(line.rfind(Header40(), 0), 0u) << line;
    EXPECT_EQ(TextsOf(lines, 40), c.lines) << "text [" << c.text << "]";
  }
}

TEST_F(Trace, ALongTextContinuesInLinesOfAtMost1024Bytes) {
  fields_.Set(0x1008);
  std::string text;
  // The letters repeat every 26 bytes, and 984 is no multiple of 26, so the four pieces begin with
  // different letters. Pieces lost, doubled or swapped would spoil the joined text.
  for (int i = 0; i < 3000; ++i) text += static_cast<char>('a' + i % 26);
  TraceStr(0x1000, 1, kModule40.c_str(), "a.cpp", 1, "f", text.c_str());
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 1024u);
  EXPECT_EQ(lines[1].size(), 1024u);
  EXPECT_EQ(lines[2].size(), 1024u);
  // Three full lines take 3 * 984 = 2952 of the 3000 bytes, which leaves 48.
  EXPECT_EQ(lines[3].size(), 40u + 48u);
  std::string joined;
  for (const std::string& line : lines) {
    EXPECT_EQ(line.rfind(Header40(), 0), 0u);
    joined += line.substr(40);
  }
  EXPECT_EQ(joined, text);
}

// The indent goes in front of each line that a line break starts, but not in front of a piece that
// continues an overlong line. With an indent of 4 the first piece holds 980 bytes, the next two
// 984 each, and the last 3000 - 980 - 1968 = 52.
TEST_F(Trace, OnlyTheFirstPieceIsIndented) {
  fields_.Set(0x1008);
  OnFreshThread([] {
    for (int i = 0; i < 4; ++i) TraceIncrementIndent();
    TraceStr(0x1000, 1, kModule40.c_str(), "a.cpp", 1, "f", std::string(3000, 'x').c_str());
    TraceStr(0x1000, 1, kModule40.c_str(), "a.cpp", 1, "f", "one\ntwo");
    for (int i = 0; i < 6; ++i) TraceDecrementIndent();  // stops at 0
    TraceStr(0x1000, 1, kModule40.c_str(), "a.cpp", 1, "f", "flat");
  });
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], Header40() + "    " + std::string(980, 'x'));
  EXPECT_EQ(lines[1], Header40() + std::string(984, 'x'));
  EXPECT_EQ(lines[2], Header40() + std::string(984, 'x'));
  EXPECT_EQ(lines[3], Header40() + std::string(3000 - 980 - 2 * 984, 'x'));
  EXPECT_EQ(lines[4], Header40() + "    one");
  EXPECT_EQ(lines[5], Header40() + "    two");
  EXPECT_EQ(lines[6], Header40() + "flat");
}

TEST_F(Trace, NoUtf8CharacterIsSplitBetweenLines) {
  struct Case {
    size_t before;     // ASCII bytes in front of the character
    std::string character;
  };
  // With a 40-byte header a line has room for 984 text bytes.
  const Case cases[] = {{983, "\xC3\xA9"}, {982, "\xE2\x82\xAC"}, {983, "\xE2\x82\xAC"}, {981, "\xF0\x9F\x98\x80"},
                        {982, "\xF0\x9F\x98\x80"}, {983, "\xF0\x9F\x98\x80"}, {980, "\xF0\x9F\x98\x80"}};
  fields_.Set(0x1008);
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> hold(g_linesLock);
      g_lines.clear();
    }
    // The trailing "z" forces a second line in every case, so both outcomes have two lines and
    // differ in where the character went.
    const std::string text = std::string(c.before, 'a') + c.character + "z";
    TraceStr(0x1000, 1, kModule40.c_str(), "a.cpp", 1, "f", text.c_str());
    std::vector<std::string> texts = TextsOf(Lines(), 40);
    // 980 bytes and a 4-byte character fill the 984 exactly and stay together. 983 bytes and a
    // 2-byte character make 985, so the whole character moves to the next line and the first one
    // ends a byte short.
    const bool fits = c.before + c.character.size() <= 984;
    if (fits) {
      ASSERT_EQ(texts.size(), 2u) << c.before;
      EXPECT_EQ(texts[0], std::string(c.before, 'a') + c.character);
      EXPECT_EQ(texts[1], "z");
    } else {
      ASSERT_EQ(texts.size(), 2u) << c.before;
      EXPECT_EQ(texts[0], std::string(c.before, 'a')) << c.before;
      EXPECT_EQ(texts[1], c.character + "z") << c.before;
    }
  }
}

// Each line repeats the whole header and needs room for at least one byte of text. At 1024 there
// is none left, and the line is dropped entirely rather than written with a cut header.
TEST_F(Trace, AHeaderOf1024BytesOrMoreWritesNothing) {
  fields_.Set(0x1008);
  const std::string module(1021, 'm');  // "|" + 1021 + ": " = 1024
  TraceStr(0x1000, 1, module.c_str(), "a.cpp", 1, "f", "text");
  const std::string longer(5000, 'm');
  TraceStr(0x1000, 1, longer.c_str(), "a.cpp", 1, "f", "text");
  EXPECT_TRUE(Lines().empty());
  const std::string fits(1020, 'm');  // header 1023: one byte of text per line
  TraceStr(0x1000, 1, fits.c_str(), "a.cpp", 1, "f", "ab");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), 1024u);
  EXPECT_EQ(lines[1].back(), 'b');
}

TEST_F(Trace, TheLevelMaskAndTheSuspendCountFilterLines) {
  fields_.Set(0xF000);
  OnFreshThread([] {
    EXPECT_EQ(TraceGetMask(), 0xFFFu);
    // With false the call clears just the given bit: 0xFFF without 4 is 0xFFB.
    TraceDisable(4, false);
    EXPECT_EQ(TraceGetMask(), 0xFFBu);
    TraceStr(0x1000, 4, "m", "a.cpp", 1, "f", "masked");
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "one");
    // Level 5 is 4 + 1. One bit inside the mask is not enough: since 4 is masked out, the line is
    // dropped.
    TraceStr(0x1000, 5, "m", "a.cpp", 1, "f", "a bit outside the mask");
    TraceEnable(4, false);
    TraceStr(0x1000, 4, "m", "a.cpp", 1, "f", "four");
    // With true the mask is replaced, not extended: level 2 alone remains. TraceDisable with true
    // does the opposite and sets every bit but the given one, also those above 0xFFF.
    TraceEnable(2, true);
    EXPECT_EQ(TraceGetMask(), 2u);
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "not in 2");
    TraceStr(0x1000, 2, "m", "a.cpp", 1, "f", "two");
    TraceDisable(2, true);
    EXPECT_EQ(TraceGetMask(), ~2u);
    TraceSetMask(0xFFF);

    // Stops are counted, so two of them need two TraceContinue calls; after the first the thread
    // is still silent.
    TraceStop();
    TraceStop();
    EXPECT_FALSE(TraceIsActive());
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "stopped");
    TraceContinue();
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "still stopped");
    TraceContinue();
    EXPECT_TRUE(TraceIsActive());
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "again");
    // A null text writes no line at all, unlike an empty text, which writes an empty one.
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", nullptr);
  });
  EXPECT_EQ(Lines(), (std::vector<std::string>{"one", "four", "two", "again"}));
}

TEST_F(Trace, ThreadSettingsStayWithTheirThread) {
  fields_.Set(0xF000);
  // This thread ends with its stop still in force. The next thread must start active all the same.
  OnFreshThread([] { TraceStop(); });
  OnFreshThread([] {
    EXPECT_TRUE(TraceIsActive());
    TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "other thread");
  });
  EXPECT_EQ(Lines(), (std::vector<std::string>{"other thread"}));
}

TEST_F(Trace, TracingKeepsTheCallersLastErrorAndErrno) {
  fields_.Set(0xF000);
  SetLastError(1234);
  errno = ERANGE;
  // Without a header the 3000 bytes make lines of 1024, 1024 and 952, so the handler spoils both
  // errors three times within one call.
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", std::string(3000, 'y').c_str());
  TraceStartup();
  TraceGetOutput();
  EXPECT_EQ(GetLastError(), 1234u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(Trace, AHandlerThatDeclinesPassesTheLineOnToTheDebugger) {
  tracetest::DebugReader reader;
  // Without a bound reader an empty Drain would prove nothing.
  ASSERT_TRUE(reader.Bound());
  fields_.Set(0xF000);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "consumed");
  EXPECT_TRUE(reader.Drain().empty());
  {
    std::lock_guard<std::mutex> hold(g_linesLock);
    g_consume = false;
  }
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "passed on");
  // The debugger gets the line with "\r\n" added, while the handler saw it bare.
  EXPECT_EQ(reader.Drain(), (std::vector<std::string>{"passed on\r\n"}));
  TraceSetStrHandler(nullptr);
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "no handler");
  EXPECT_EQ(reader.Drain(), (std::vector<std::string>{"no handler\r\n"}));
  // The handler was offered the declined line as well; the last one was traced after its removal
  // and is absent.
  EXPECT_EQ(Lines(), (std::vector<std::string>{"consumed", "passed on"}));
}

TEST_F(Trace, TheCEntryPointsWriteBaseLines) {
  fields_.Set(0x1078);
  // These calls have no place to name, so the four parts chosen by 0x1078 stay empty instead of
  // reading "unknown".
  TraceA("narrow");
  // UTF-16 units ending in 0; U+00E9 and U+20AC come out as two and three bytes of UTF-8.
  const unsigned short wide[] = {'w', 0xE9, 0x20AC, 0};
  TraceW(wide);
  TraceA(nullptr);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"||||: narrow", "||||: w\xC3\xA9\xE2\x82\xAC"}));
  fields_.Set(0x0000);
  TraceA("letters");
  EXPECT_EQ(Lines().back(), "EE: letters");
}

TEST_F(Trace, TheLastErrorsTextFollowsTheText) {
  fields_.Set(0xF000);
  // Both messages are fetched before any last error is set, so that the lookup cannot disturb the
  // value under test.
  const std::string denied = QivGuiBase::GetErrorMessage(ERROR_ACCESS_DENIED).GetStr();
  const std::string missing = QivGuiBase::GetErrorMessage(ERROR_FILE_NOT_FOUND).GetStr();
  ASSERT_FALSE(denied.empty());
  ASSERT_NE(denied, missing);
  SetLastError(ERROR_ACCESS_DENIED);
  TraceLastError(0x1000, 1, "m", "a.cpp", 1, "f", "opening");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Builds on the first call having kept the last error. A null text leaves the separator in
  // place, which gives ": " and the message.
  TraceLastError(0x1000, 1, "a.cpp", 1, nullptr);
  // Without a last error the C run time's error counts.
  SetLastError(0);
  errno = ENOENT;
  // ENOENT has to be translated to ERROR_FILE_NOT_FOUND, whose message is the one expected.
  TraceLastError(0x1000, 1, "m", "a.cpp", 1, "reading");
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"opening: " + denied, ": " + denied, "reading: " + missing}));
}

TEST(TraceState, ThePrefixOfALineReadsBack) {
  struct Case {
    const char* line;
    unsigned state;
  };
  const Case cases[] = {
      {"EE|0x1|x", 0x1001}, {"FX text", 0x3002}, {"TM:", 0x2004},  {"KS/", 0x4008},   {"CA|", 0x5010},
      {"CW ", 0x5020},      {"CC|", 0x5001},     {"IX: x", 0x6001}, {"II|", 0x6001},  {"EM-", 0x6001},
      {"EF|", 0x6001},      {"E", 0x6001},       {"", 0x6001},      {"xx|", 0x6001},  {"TTT", 0x6001},
  };
  for (const Case& c : cases) EXPECT_EQ(TraceGetState(c.line), c.state) << c.line;
  EXPECT_EQ(TraceGetState(nullptr), 0x6001u);
}

TEST(TraceBuffers, FourTextsOfAThreadCanBeAliveAtOnce) {
  OnFreshThread([] {
    const char* first = InitTraceContext("one %d", 1);
    const char* second = InitTraceContext("two %s", "2");
    const char* third = InitTraceLine();
    const char* fourth = InitTraceContext(reinterpret_cast<const unsigned short*>(u"wide %d"), 4);
    // All four buffers are taken, so this returns null, but it still has to be matched by a
    // FreeTraceContext.
    const char* fifth = InitTraceContext("five");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    ASSERT_NE(fourth, nullptr);
    EXPECT_EQ(fifth, nullptr);
    EXPECT_STREQ(first, "one 1");
    EXPECT_STREQ(second, "two 2");
    EXPECT_STREQ(third, std::string(40, '=').c_str());
    EXPECT_STREQ(fourth, "wide 4");
    EXPECT_TRUE(first != second && second != third && third != fourth);
    // Five requests less four releases leave one counted. The next request therefore gets another
    // buffer, and two more releases are needed before the first is handed out again.
    for (int i = 0; i < 4; ++i) FreeTraceContext();
    // The fifth request was counted: one more release before the first buffer comes back.
    EXPECT_NE(InitTraceContext("x"), first);
    FreeTraceContext();
    FreeTraceContext();
    EXPECT_EQ(InitTraceContext("again"), first);
    EXPECT_STREQ(first, "again");
    FreeTraceContext();
  });
}

TEST(TraceBuffers, ALongTextIsCutTo1023Bytes) {
  OnFreshThread([] {
    const std::string longText(2000, 'q');
    const char* text = InitTraceContext("%s", longText.c_str());
    ASSERT_NE(text, nullptr);
    // 1023 bytes and the terminator make 1024; the rest of the text is lost without an error.
    EXPECT_EQ(std::string(text), std::string(1023, 'q'));
    FreeTraceContext();
  });
}

std::string ReadAll(const std::string& path) {
  // A file that cannot be opened reads as empty text, so a missing log shows up as a failed
  // comparison.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text with every time stamp "YYYY-MM-DD hh:mm:ss.mmm: " put as "<T>".
std::string MaskStamps(const std::string& text) {
  // A "d" stands for any digit, every other character for itself.
  const std::string form = "dddd-dd-dd dd:dd:dd.ddd: ";
  std::string masked;
  for (size_t at = 0; at < text.size();) {
    // The length test comes first so that the comparison stays inside the text. What does not
    // match a whole stamp is copied byte by byte, and the search goes on at the next byte.
    bool stamp = at + form.size() <= text.size();
    for (size_t i = 0; stamp && i < form.size(); ++i)
      stamp = form[i] == 'd' ? isdigit(static_cast<unsigned char>(text[at + i])) != 0 : text[at + i] == form[i];
    if (stamp) {
      masked += "<T>";
      at += form.size();
    } else {
      masked += text[at++];
    }
  }
  return masked;
}

TEST_F(Trace, AFileTakesStampedLinesAppended) {
  // The capturing handler would consume the lines before they reached the file.
  TraceSetStrHandler(nullptr);
  fields_.Set(0xF000);
  const std::string path = tracetest::RuntimeDirectory() + "/../trace.log";
  { std::ofstream(path, std::ios::binary) << "before\r\n"; }
  // The file already holds "before", which must survive: the destination appends and does not
  // truncate. With 0xF000 the stamp is all that stands in front of a text, once for each line.
  TraceToFile(QivGuiBase::File(path.c_str()));
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "first\nsecond");
  const std::string written = ReadAll(path);  // flushed after every line
  EXPECT_EQ(MaskStamps(written), "before\r\n<T>first\r\n<T>second\r\n");
  // A file that cannot be opened: the lines are dropped, not sent elsewhere.
  tracetest::DebugReader reader;
  TraceToFile(QivGuiBase::File((tracetest::RuntimeDirectory() + "/missing/dir/trace.log").c_str()));
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "dropped");
  EXPECT_TRUE(reader.Drain().empty());
  // Also shows that the first file was given up when the destination changed, although the new one
  // could not be opened.
  EXPECT_EQ(ReadAll(path), written);
}

// Standard error and the end of tracing change the process for good: they run in a child.
TEST(TraceChild, ConsoleAndShutdown) {
  // Run directly, the case would end tracing for all tests that follow in the process.
  if (!respawn::InChild()) GTEST_SKIP() << "runs as a child of TraceProcess.ConsoleAndShutdown";
  // Sets the fields for this thread and so does without the shared word; no header stands before
  // the texts.
  TraceSetOutput(0xF000);
  TraceToConsole();
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "to standard error");
  const std::string path = tracetest::RuntimeDirectory() + "/../shutdown.log";
  TraceToFile(QivGuiBase::File(path.c_str()));
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "in the file");
  // TraceSimple ignores the file destination: the parent finds these lines in the child's output,
  // without stamps. With no arguments it writes forty "=".
  TraceSimple("simple %d", 5);
  TraceSimple(reinterpret_cast<const unsigned short*>(u"wide %s"), "six");
  TraceSimple();
  TraceShutdown();
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "after the end");
  // Neither a new destination, nor another TraceStartup, nor a fresh thread may bring tracing back
  // after the shutdown.
  TraceToConsole();
  TraceStartup();
  TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "after the end");
  std::thread([] { TraceStr(0x1000, 1, "m", "a.cpp", 1, "f", "after the end"); }).join();
  // Passes the file's content to the parent, which sees nothing but the child's output. The
  // markers around it let the parent check that the file holds that one line and no more.
  fputs(("file:" + ReadAll(path) + ":file\n").c_str(), stdout);
}

TEST(TraceProcess, ConsoleAndShutdown) {
  respawn::Result result = respawn::Run("TraceChild.ConsoleAndShutdown", {}, {});
  ASSERT_EQ(result.exitStatus, 0) << result.output;
  const std::string output = MaskStamps(result.output);
  // The leading "\n" pins the stamp to the start of a line. Lines on standard error end in "\n",
  // those in the file in "\r\n".
  EXPECT_NE(output.find("\n<T>to standard error\n"), std::string::npos) << result.output;
  EXPECT_NE(output.find("file:<T>in the file\r\n:file"), std::string::npos) << result.output;
  EXPECT_NE(output.find("\nsimple 5\nwide six\n" + std::string(40, '=') + "\n"), std::string::npos) << result.output;
  // The output contains both the error stream and the printed file, so one count covers all
  // destinations.
  EXPECT_EQ(respawn::CountOf(result.output, "after the end"), 0u) << result.output;
}

}  // namespace
