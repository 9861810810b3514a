// DebugAbort and DebugBreak: the text they write, the event they raise, and how the process goes on.
#include "qiv/gui/base/diagnostics/error.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "plat/types.h"
#include "qiv/gui/base/diagnostics/eventreport.h"

namespace {

using QivGuiBase::DebugAbort;

// The regular expression that matches the text exactly.
std::string Literal(const std::string& text) {
  std::string pattern;
  for (char c : text) {
    // A character that regular expressions treat as special gets a backslash, so "(1)" becomes
    // "\(1\)" and matches itself. A new line is not in the set and passes through unchanged.
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// One format and the text it must produce. The name becomes the suffix of the test's name, so it
// must be unique and made of letters and digits. The call is kept as a closure because it ends the
// process that runs it: it may run only inside the death test's child.
struct FormatCase {
  const char* name;
  std::function<void()> abort;
  std::string expected;
};

class DebugAbortText : public ::testing::TestWithParam<FormatCase> {};

// The whole standard error of the child is the text and one new line.
TEST_P(DebugAbortText, WritesTheFormattedTextAndANewLineToStandardError) {
  const FormatCase& c = GetParam();
  // A death test accepts a match anywhere in the output, so the anchors are what rule out extra
  // text before or after. "100%" gives "^100%\n$", and the empty text of the null format gives
  // "^\n$".
  const std::string pattern = std::string("^").append(Literal(c.expected)).append("\n$");
  // The signal is checked as well as the text: a child that wrote the right line but left through
  // exit() would fail here.
  EXPECT_EXIT(c.abort(), ::testing::KilledBySignal(SIGABRT), pattern);
}

// The two leading zeros and the hexadecimal letters make the case sensitive to both rules of %p:
// padding to 16 digits and upper case.
void* const kPointer = reinterpret_cast<void*>(static_cast<uintptr_t>(0x00ABCDEF12345678ull));

// Some results need arithmetic. %hd keeps the low 16 bits of 70000, which is 70000 - 65536 = 4464.
// The sign counts towards the width, so %05d of -42 is "-0042". U+1F600 is two UTF-16 units that
// must be joined into one four-byte UTF-8 sequence. "%y" and "%.f" lose only their percent sign
// and take no argument, so the 3 is still there for %d.
INSTANTIATE_TEST_SUITE_P(
    Formats, DebugAbortText,
    ::testing::Values(
        FormatCase{"NullPointer", [] { DebugAbort("at %p", nullptr); }, "at 0x0000000000000000"},
        FormatCase{"Pointer", [] { DebugAbort("%p", kPointer); }, "0x00ABCDEF12345678"},
        FormatCase{"LongIs32Bits", [] { DebugAbort("%ld|%ld", static_cast<LONG>(-5), static_cast<LONG>(7)); },
                   "-5|7"},
        FormatCase{"UnsignedLong", [] { DebugAbort("%lu", static_cast<DWORD>(0xFFFFFFFFu)); }, "4294967295"},
        FormatCase{"LongHexWithWidth",
                   [] { DebugAbort("%08lX %lx", static_cast<DWORD>(0xBEEF), static_cast<DWORD>(255)); },
                   "0000BEEF ff"},
        FormatCase{"Integers", [] { DebugAbort("%d|%u|%x|%X", -1, 3000000000u, 255u, 255u); }, "-1|3000000000|ff|FF"},
        FormatCase{"Widths", [] { DebugAbort("[%5d][%-5d][%05d][%*d]", 42, 42, -42, 4, 7); },
                   "[   42][42   ][-0042][   7]"},
        FormatCase{"SixtyFourBits", [] { DebugAbort("%lld %llu", -1234567890123ll, 18446744073709551615ull); },
                   "-1234567890123 18446744073709551615"},
        FormatCase{"ShortIsCut", [] { DebugAbort("%hd", 70000); }, "4464"},
        FormatCase{"Texts", [] { DebugAbort("%s and %s", "ab", static_cast<const char*>(nullptr)); },
                   "ab and (null)"},
        FormatCase{"TextPrecision", [] { DebugAbort("%.3s|%4s", "abcdef", "x"); }, "abc|   x"},
        FormatCase{"WideText", [] { DebugAbort("%ls", u"caf\u00e9 \U0001F600"); }, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        FormatCase{"Characters", [] { DebugAbort("%c%c", 'o', 'k'); }, "ok"},
        FormatCase{"Percent", [] { DebugAbort("100%%"); }, "100%"},
        FormatCase{"UnknownConversionsTakeNoArgument", [] { DebugAbort("%y %.f %d", 3); }, "y .f 3"},
        FormatCase{"FinalPercent", [] { DebugAbort("abc%"); }, "abc"},
        FormatCase{"NullFormat", [] { DebugAbort(nullptr); }, ""}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// Writes what it receives to standard error, where the death test can see it.
class StderrSink final : public QivGuiBase::Internal::IEventSink {
 public:
  // The enumerators are printed as numbers, which is why the patterns below expect "category 2
  // type 0" for category Internal and type error.
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField*,
                   unsigned fieldCount) override {
    fprintf(stderr, "event %s/%u [%s] category %d type %d fields %u\n", component, id, message,
            static_cast<int>(category), static_cast<int>(type), fieldCount);
    return true;
  }
};

// SetEventSink stores the bare pointer, so the sinks of these tests have static storage and
// outlast every event raised in the child.
StderrSink stderrSink;

// The sink is set inside the death test's statement, so the change stays in the child and the
// other tests keep the sink they had. The pattern fixes the order too: the text first, then the
// event.
TEST(DebugAbort, RaisesEvent900WithTheTextAfterWritingIt) {
  EXPECT_EXIT(
      {
        QivGuiBase::Internal::SetEventSink(&stderrSink);
        DebugAbort("Reference::Link: %p: Invalid reference count (%ld)", nullptr, static_cast<LONG>(1));
      },
      ::testing::KilledBySignal(SIGABRT),
      "^Reference::Link: 0x0000000000000000: Invalid reference count \\(1\\)\n"
      "event QIVGUI/900 \\[Reference::Link: 0x0000000000000000: Invalid reference count \\(1\\)\\] "
      "category 2 type 0 fields 0\n$");
}

// A sink that aborts again must not make the report recurse: the second text is written, no second
// event is raised, and the process still ends.
class AbortingSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char*, DWORD id, const char*, QivGuiBase::ReportEventCategory, QivGuiBase::ReportEventType,
                   const QivGuiBase::Internal::EventField*, unsigned) override {
    fprintf(stderr, "event %u\n", id);
    // DebugAbort does not return, so the function needs no return value after it.
    DebugAbort("inner %d", 2);
  }
};

AbortingSink abortingSink;

// The closing anchor makes this a test of the guard: a second "event 900" after "inner 2" would
// not match.
TEST(DebugAbort, AnAbortDuringTheReportStillEndsTheProcess) {
  EXPECT_EXIT(
      {
        QivGuiBase::Internal::SetEventSink(&abortingSink);
        DebugAbort("outer %d", 1);
      },
      ::testing::KilledBySignal(SIGABRT), "^outer 1\nevent 900\ninner 2\n$");
}

TEST(DebugAbort, TheVaFormTakesTheCallersList) {
  // The lambda stands in for a caller with variable arguments of its own. It has no va_end because
  // DebugAbortVA does not come back.
  auto abortVa = [](const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    QivGuiBase::DebugAbortVA(format, arguments);
  };
  EXPECT_EXIT(abortVa("%s=%lu", "count", static_cast<DWORD>(12)), ::testing::KilledBySignal(SIGABRT), "^count=12\n$");
}

// DebugBreak: the same report as DebugAbort, then a breakpoint that ends the process unless something
// continues it.

void IgnoreBreakpoint(int) {}

// SIGTRAP instead of SIGABRT shows that the breakpoint, not abort(), ended the child.
TEST(DebugBreak, WithoutADebuggerTheBreakpointEndsTheProcessAfterTheReport) {
  EXPECT_EXIT(
      {
        QivGuiBase::Internal::SetEventSink(&stderrSink);
        QivGuiBase::DebugBreak("stop at %s:%ld", "queue", static_cast<LONG>(-3));
      },
      ::testing::KilledBySignal(SIGTRAP),
      "^stop at queue:-3\nevent QIVGUI/900 \\[stop at queue:-3\\] category 2 type 0 fields 0\n$");
}

// The handler returns, so execution goes on behind the breakpoint. The second call must raise its
// event again, which shows that the guard against nested reports is released after each report.
// The explicit exit(0) is needed because a death test fails when its statement simply returns.
TEST(DebugBreak, ReturnsWhenTheBreakpointIsContinued) {
  EXPECT_EXIT(
      {
        signal(SIGTRAP, &IgnoreBreakpoint);
        QivGuiBase::Internal::SetEventSink(&stderrSink);
        QivGuiBase::DebugBreak("first");
        QivGuiBase::DebugBreak("second %d", 2);
        fprintf(stderr, "returned\n");
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^first\nevent QIVGUI/900 \\[first\\] category 2 type 0 fields 0\n"
      "second 2\nevent QIVGUI/900 \\[second 2\\] category 2 type 0 fields 0\nreturned\n$");
}

// The anchors make the count exact: 1,022 or 1,024 letters would not match. The new line still
// follows the cut text.
TEST(DebugBreak, TheTextIsCutToItsFixedBuffer) {
  EXPECT_EXIT(
      {
        signal(SIGTRAP, &IgnoreBreakpoint);
        QivGuiBase::DebugBreak("%s", std::string(3000, 'y').c_str());
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^y{1023}\n$");
}

// A sink that breaks again while it reports must not make the report recurse.
class BreakingSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char*, DWORD id, const char*, QivGuiBase::ReportEventCategory, QivGuiBase::ReportEventType,
                   const QivGuiBase::Internal::EventField*, unsigned) override {
    fprintf(stderr, "event %u\n", id);
    // Unlike the inner DebugAbort above, this call returns once the ignored signal is handled, so
    // the outer report goes on to its own breakpoint.
    QivGuiBase::DebugBreak("inner");
    return true;
  }
};

BreakingSink breakingSink;

TEST(DebugBreak, ABreakDuringTheReportRaisesNoSecondEvent) {
  EXPECT_EXIT(
      {
        signal(SIGTRAP, &IgnoreBreakpoint);
        QivGuiBase::Internal::SetEventSink(&breakingSink);
        QivGuiBase::DebugBreak("outer");
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^outer\nevent 900\ninner\n$");
}

}  // namespace
