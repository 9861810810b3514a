// The exception filter: its trace lines, event 400 and dispositions for given records and for real
// faults in guarded blocks; a guarded stack overflow, which is declined and ends the process; the
// library's guarded sites; call stacks with and without symbols.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plat/dbghelp.h"
#include "plat/exception.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/callstack.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/values/escape.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/diagnostics/exceptionfilter_internal.h"
#include "qiv/gui/base/diagnostics/tracehook_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/testing/eventsink.h"
#include "qiv/gui/base/testing/respawn.h"

using namespace QivGuiBase;

namespace {

using Field = QivTest::RecordedField;
using Event = QivTest::RecordedEvent;

// Holds one recorded trace line as owned strings. The filter passes the text of a local AnsiStr,
// which is gone by the time a test compares it.
struct TraceCall {
  unsigned category;
  unsigned level;
  std::string module;
  std::string file;
  std::string function;
  std::string text;
};

// Guards both vectors below, since the thread exit test records from a worker thread. The mutex is
// not recursive: code that holds it must not call Events400, TraceTexts, SawContext or the filter
// itself, as they all take it again.
std::mutex g_lock;
std::vector<Event> g_events;
std::vector<TraceCall> g_trace;

// Stores a copy of each event it is given, whatever the id; Events400 does the sorting out
// afterwards.
class Sink final : public Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, ReportEventCategory category,
                   ReportEventType type, const Internal::EventField* fields, unsigned count) override {
    // The copy is made before the lock is taken, so the lock covers only the append. It has to be
    // made during the call, because the field texts point into locals of ExceptionFilter.
    Event e = QivTest::RecordEvent(component, id, message, category, type, fields, count);
    std::lock_guard<std::mutex> hold(g_lock);
    g_events.push_back(e);
    return true;
  }
};

// Only the filter's own lines are kept.
bool RecordTrace(const QivGuiTrace::Internal::PendingTraceLine& line) {
  // A null text becomes empty, fails the prefix test below and is left unrecorded.
  const std::string text = line.text != nullptr ? line.text : "";
  // With a start position of 0, rfind can match only at the beginning, so this is a "starts with"
  // test.
  if (text.rfind("ExceptionFilter: ", 0) != 0) return false;
  std::lock_guard<std::mutex> hold(g_lock);
  // The null checks matter because a std::string must not be built from a null pointer.
  g_trace.push_back({line.category, line.level, line.module ? line.module : "", line.file ? line.file : "",
                     line.function ? line.function : "", text});
  return true;
}

// Gives a snapshot in the order of reporting, so a test can look through it without holding the
// lock. Events with other ids are dropped, so the counts in the tests concern the filter alone.
std::vector<Event> Events400() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<Event> found;
  for (const Event& e : g_events)
    if (e.id == 400) found.push_back(e);
  return found;
}

std::vector<std::string> TraceTexts() {
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<std::string> texts;
  for (const TraceCall& t : g_trace) texts.push_back(t.text);
  return texts;
}


// Puts the recording sink and trace handler in place for one test and brings the former ones back
// afterwards. Tests that expect an exact number of lines or events depend on the clearing in
// SetUp.
class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The vectors are globals and outlive the fixture, so what the previous test recorded is
      // dropped before the new hooks can add anything.
      std::lock_guard<std::mutex> hold(g_lock);
      g_events.clear();
      g_trace.clear();
    }
    previousSink_ = Internal::SetEventSink(&sink_);
    previousHook_ = QivGuiTrace::Internal::SetPendingLineHandler(&RecordTrace);
  }
  void TearDown() override {
    // Both hooks are put back while the fixture still exists; otherwise a later event could reach
    // sink_ after its destruction.
    QivGuiTrace::Internal::SetPendingLineHandler(previousHook_);
    Internal::SetEventSink(previousSink_);
  }
  Sink sink_;

 private:
  Internal::IEventSink* previousSink_ = nullptr;
  QivGuiTrace::Internal::PendingLineHandler previousHook_ = nullptr;
};

// Builds a record with NumberParameters left at 0, so the filter adds no read or write text, even
// for an access violation, unless the test fills the parameters in. The address is only printed:
// 0x401000 shows up as 0x0000000000401000.
EXCEPTION_RECORD Record(DWORD code, DWORD flags = 0) {
  EXCEPTION_RECORD r{};
  r.ExceptionCode = code;
  r.ExceptionFlags = flags;
  r.ExceptionAddress = reinterpret_cast<void*>(0x401000);
  return r;
}

TEST_F(Filter, AReadAccessViolationIsTracedReportedAndTaken) {
  EXCEPTION_RECORD r = Record(0xC0000005u);
  // The filter looks at the parameters only when there are at least two: the first gives the kind
  // of access (0 is a read), the second the address that could not be reached.
  r.NumberParameters = 2;
  r.ExceptionInformation[0] = 0;
  r.ExceptionInformation[1] = 0x10;
  EXCEPTION_POINTERS p{&r, nullptr};
  EXPECT_EQ(ExceptionFilter("DLLInstall", &p, 1), 1u);

  const std::vector<std::string> lines = TraceTexts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "ExceptionFilter: Exception 0xC0000005 (ACCESS_VIOLATION) at address 0x0000000000401000 (DLLInstall)");
  EXPECT_EQ(lines[1], "ExceptionFilter: Could not read at address 0x0000000000000010");
  {
    std::lock_guard<std::mutex> hold(g_lock);
    for (const TraceCall& t : g_trace) {
      EXPECT_EQ(t.category, 0x1000u);
      EXPECT_EQ(t.level, 4u);
      EXPECT_EQ(t.module, "QIVGUI");
      EXPECT_EQ(t.file, "qiv/gui/base/include/private/system");
      // The function text is a constant inside the filter, not the compiler's own rendering of the
      // signature, so it can be compared literally.
      EXPECT_EQ(t.function,
                "unsigned long __cdecl QivGuiBase::ExceptionFilter(const char *,struct _EXCEPTION_POINTERS *,unsigned "
                "long)");
    }
  }

  const std::vector<Event> events = Events400();
  ASSERT_EQ(events.size(), 1u);
  const Event& e = events[0];
  EXPECT_EQ(e.component, "QIVGUI");
  EXPECT_EQ(e.message, "Exception occured");
  EXPECT_EQ(e.category, ReportCategoryInternal);
  EXPECT_EQ(e.type, ReportEventError);
  // The order is fixed: four fields that are always present, then context, then exceptioninfo.
  // With both optional ones present, this case fills the filter's array of six.
  const char* names[] = {"type", "code", "error", "address", "context", "exceptioninfo"};
  ASSERT_EQ(e.fields.size(), 6u);
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(e.fields[i].name, names[i]);
  EXPECT_EQ(e.fields[0].text, "Exception");
  EXPECT_FALSE(e.fields[1].isText);
  // The code travels as a number widened from an unsigned DWORD, so 0xC0000005 stays positive.
  // Passing through a signed 32-bit type would give -1073741819.
  EXPECT_EQ(e.fields[1].value, 3221225477ll);
  EXPECT_EQ(e.fields[2].text, "ACCESS_VIOLATION");
  EXPECT_EQ(e.fields[3].text, "0x0000000000401000");
  EXPECT_EQ(e.fields[4].text, "DLLInstall");
  EXPECT_EQ(e.fields[5].text, "Could not read at address 0x0000000000000010");
}

// Kind 1 yields the write text. Kind 8 is neither 0 nor 1, so the info text stays empty and both
// the second trace line and the exceptioninfo field are left out.
TEST_F(Filter, AWriteAccessViolationSaysSoAndOtherKindsAddNothing) {
  struct Case {
    ULONG_PTR kind;
    const char* info;  // null: no line and no field
  } cases[] = {{1, "Could not write at address 0x0000000000000020"}, {8, nullptr}};
  for (const Case& c : cases) {
    {
      // Each case starts from empty records so that its counts are its own. The inner block
      // releases the lock before the filter runs, whose sink and trace handler take it.
      std::lock_guard<std::mutex> hold(g_lock);
      g_events.clear();
      g_trace.clear();
    }
    EXCEPTION_RECORD r = Record(0xC0000005u);
    r.NumberParameters = 2;
    r.ExceptionInformation[0] = c.kind;
    r.ExceptionInformation[1] = 0x20;
    EXCEPTION_POINTERS p{&r, nullptr};
    ExceptionFilter(nullptr, &p, 1);
    const std::vector<std::string> lines = TraceTexts();
    ASSERT_EQ(lines.size(), c.info != nullptr ? 2u : 1u);
    EXPECT_EQ(lines[0], "ExceptionFilter: Exception 0xC0000005 (ACCESS_VIOLATION) at address 0x0000000000401000")
        << "no context: no parentheses";
    const std::vector<Event> events = Events400();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Find("context"), nullptr);
    if (c.info != nullptr) {
      EXPECT_EQ(lines[1], std::string("ExceptionFilter: ") + c.info);
      EXPECT_EQ(events[0].Find("exceptioninfo")->text, c.info);
    } else {
      EXPECT_EQ(events[0].Find("exceptioninfo"), nullptr);
    }
  }
}

// The filter changes only a wished disposition of 1, and then only for a stack overflow or a
// non-continuable record. 0 and -1 come back as given: an integer division by zero with -1 still
// answers -1.
TEST_F(Filter, DispositionsOfStackOverflowAndNonContinuableExceptionsAreNeverTaken) {
  struct Case {
    DWORD code;
    DWORD flags;
    unsigned long disposition;
    unsigned long expected;
  } cases[] = {
      {0xC00000FDu, 0, 1, 0},
      {0xC0000094u, EXCEPTION_NONCONTINUABLE, 1, 0},
      {0xC0000094u, 0, 1, 1},
      {0xC0000005u, 0, 0, 0},
      {0xC00000FDu, 0, 0, 0},
      {0xC0000094u, 0, static_cast<unsigned long>(-1), static_cast<unsigned long>(-1)},
  };
  for (const Case& c : cases) {
    EXCEPTION_RECORD r = Record(c.code, c.flags);
    EXCEPTION_POINTERS p{&r, nullptr};
    EXPECT_EQ(ExceptionFilter("ctx", &p, c.disposition), c.expected) << std::hex << c.code;
  }
  EXCEPTION_RECORD r = Record(0xC0000094u, EXCEPTION_NONCONTINUABLE);
  EXCEPTION_POINTERS p{&r, nullptr};
  ExceptionFilter("ctx", &p, 1);
  // The loop above has already recorded a line and an event per case, so back() picks those of the
  // call just made.
  EXPECT_EQ(TraceTexts().back(),
            "ExceptionFilter: Non-continuable exception 0xC0000094 (INTEGER_DIVIDE_BY_ZERO) at address "
            "0x0000000000401000 (ctx)");
  EXPECT_EQ(Events400().back().Find("type")->text, "Non-continuable exception");
}

// This code is not in the name table. The trace line therefore has empty parentheses, while the
// event's error field falls back to GetErrorMessage.
TEST_F(Filter, ACodeWithoutANameGetsTheSystemsText) {
  EXCEPTION_RECORD r = Record(0xE06D7363u);
  EXCEPTION_POINTERS p{&r, nullptr};
  EXPECT_EQ(ExceptionFilter("ctx", &p, 1), 1u);
  EXPECT_EQ(TraceTexts()[0], "ExceptionFilter: Exception 0xE06D7363 () at address 0x0000000000401000 (ctx)");
  const std::string error = Events400()[0].Find("error")->text;
  EXPECT_EQ(error, GetErrorMessage(0xE06D7363u, 0, 1).GetStr());
  // The message carries the code in both hexadecimal and decimal.
  EXPECT_NE(error.find("(0xE06D7363/3765269347)"), std::string::npos) << error;
}

// Null pointers and a null record inside valid pointers take the same path: code 0, null address,
// empty kind. Without a record the disposition is never overridden, so 1 stays 1.
TEST_F(Filter, WithoutPointersTheLineAndEventHaveEmptyNames) {
  EXPECT_EQ(ExceptionFilter(nullptr, nullptr, 1), 1u);
  EXCEPTION_POINTERS empty{nullptr, nullptr};
  EXPECT_EQ(ExceptionFilter("ctx", &empty, 0), 0u);
  const std::vector<std::string> lines = TraceTexts();
  ASSERT_EQ(lines.size(), 2u);
  // The two spaces after the colon are the separators on either side of the empty kind.
  EXPECT_EQ(lines[0], "ExceptionFilter:  0x00000000 () at address 0x0000000000000000");
  EXPECT_EQ(lines[1], "ExceptionFilter:  0x00000000 () at address 0x0000000000000000 (ctx)");
  const std::vector<Event> events = Events400();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Find("type")->text, "");
  EXPECT_EQ(events[0].Find("code")->value, 0);
}

TEST_F(Filter, ANamedCodeIsNamedInTheLine) {
  const struct {
    DWORD code;
    const char* name;
  } cases[] = {{0x00000102u, "TIMEOUT"},         {0x80000003u, "BREAKPOINT"},
               {0xC0000017u, "NO_MEMORY"},        {0xC000013Au, "CONTROL_C_EXIT"},
               {0xC00002C9u, "REG_NAT_CONSUMPTION"}, {0xC0000001u, ""}};
  // The cases include the first and last table entries and a code that is absent. An absent code
  // gives an empty string, not null, which lets the filter test name[0] directly.
  for (const auto& c : cases) EXPECT_STREQ(GetExceptionName(c.code), c.name) << std::hex << c.code;
}

// ---- real faults -----------------------------------------------------------------------------------

// A member read through a null pointer: address 0x10, made at run time so no check of the compiler's
// sees a null dereference.
volatile uintptr_t g_nullMember = 0x10;

TEST_F(Filter, AGuardedNullDereferenceReturnsTheFailureTracesReportsAndGoesOn) {
  int value = 7;
  // The load faults before the assignment takes place, which is why value must still be 7
  // afterwards. Reading through a volatile pointer keeps the compiler from dropping the access.
  const bool returned = GuardedBlock("DLLInstall", 1, [&] { value = *reinterpret_cast<volatile int*>(g_nullMember); });
  EXPECT_FALSE(returned);
  EXPECT_EQ(value, 7);
  const std::vector<std::string> lines = TraceTexts();
  ASSERT_EQ(lines.size(), 2u);
  // The address of the faulting instruction depends on the build and on where the program is
  // loaded, so only the text around it is compared.
  EXPECT_EQ(lines[0].rfind("ExceptionFilter: Exception 0xC0000005 (ACCESS_VIOLATION) at address 0x", 0), 0u);
  EXPECT_NE(lines[0].find(" (DLLInstall)"), std::string::npos);
  EXPECT_EQ(lines[1], "ExceptionFilter: Could not read at address 0x0000000000000010");
  const std::vector<Event> events = Events400();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Find("context")->text, "DLLInstall");
  EXPECT_NE(events[0].Find("address")->text, "0x0000000000000000") << "the faulting instruction";
  // The process goes on, and guards keep working.
  EXPECT_FALSE(GuardedBlock("again", 1, [&] { *reinterpret_cast<volatile int*>(g_nullMember) = 1; }));
  EXPECT_TRUE(GuardedBlock("clean", 1, [&] { value = 8; }));
  EXPECT_EQ(value, 8);
}

// Being volatile, the limit hides from the compiler how deep the recursion goes. With at least 512
// bytes a frame, 2^30 calls would need over 512 GiB, so an ordinary stack runs out long before the
// limit, and n never overflows.
volatile int g_depthLimit = 1 << 30;
__attribute__((noinline)) int Deeper(int n) {
  volatile char pad[512];
  pad[0] = static_cast<char>(n);
  if (n > g_depthLimit) return 0;
  // Adding pad[0] after the call keeps the frame alive during it, so the recursion cannot become a
  // loop that uses no stack.
  return Deeper(n + 1) + pad[0];
}

// The death child writes what the filter wrote to standard error, where the death test reads it.
bool EchoTrace(const QivGuiTrace::Internal::PendingTraceLine& line) {
  if (line.text != nullptr) {
    std::string text = std::string("trace: ") + line.text + "\n";
    // write goes straight to the descriptor without buffering, so the text is out even though the
    // process dies soon after.
    if (write(2, text.data(), text.size()) < 0) return true;
  }
  return true;
}

// Echoes only the id and message, as in "event 400: Exception occured", which is the form the
// death test's pattern expects.
class EchoSink final : public Internal::IEventSink {
 public:
  bool ReportEvent(const char*, DWORD id, const char* message, ReportEventCategory, ReportEventType,
                   const Internal::EventField*, unsigned) override {
    std::string text = "event " + std::to_string(id) + ": " + message + "\n";
    if (write(2, text.data(), text.size()) < 0) return true;
    return true;
  }
};

TEST(FilterDeath, AGuardedStackOverflowIsTracedReportedDeclinedAndEndsTheProcess) {
  // In this style the child runs the test program afresh instead of continuing from a fork of the
  // present process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must end unsuccessfully and its output must match. If the filter took the overflow,
  // the child would reach _exit(0) and the test would fail. The pattern also fixes the order,
  // trace line before event, but allows other output between them.
  EXPECT_DEATH(
      {
        static EchoSink sink;
        Internal::SetEventSink(&sink);
        QivGuiTrace::Internal::SetPendingLineHandler(&EchoTrace);
        GuardedBlock("StackTest", 1, [] { (void)Deeper(0); });
        fprintf(stderr, "the process went on\n");
        _exit(0);
      },
      "trace: ExceptionFilter: Exception 0xC00000FD \\(STACK_OVERFLOW\\) at address 0x[0-9A-F]+ "
      "\\(StackTest\\)\n(.|\n)*event 400: Exception occured");
}

// ---- the library's guarded sites -------------------------------------------------------------------

bool SawContext(const char* context) {
  for (const Event& e : Events400()) {
    // An event reported without a context has no such field, so the lookup can give null.
    const Field* f = e.Find("context");
    if (f != nullptr && f->text == context) return true;
  }
  return false;
}

TEST_F(Filter, AnUnreadableFormatArgumentCountsAsEmpty) {
  // The pointer is not null, so a null check does not catch it; the fault comes only when the text
  // is read.
  const char* bad = reinterpret_cast<const char*>(static_cast<uintptr_t>(g_nullMember));
  const char16_t* badWide = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(g_nullMember));
  EXPECT_STREQ(FmtArgs("[%s]", bad).GetStr(), "[]");
  EXPECT_TRUE(SawContext("FmtGetWidth"));
  EXPECT_STREQ(FmtArgs("[%ls]", {badWide}).GetStr(), "[]");
  AnsiStr bounded;
  EXPECT_TRUE(FmtBounded(bounded, 20, "<%s>", bad));
  EXPECT_STREQ(bounded.GetStr(), "<>");
  // Beside readable texts, numbered: only the unreadable one is left out, and it is reported once.
  EXPECT_STREQ(FmtArgs("%2$s|%1$s|%3$d|%2$s", "ok", bad, 5).GetStr(), "|ok|5|");
  // Four format calls are expected to give five events, so the number of events is not simply one
  // per call.
  EXPECT_EQ(Events400().size(), 5u);
}

// qivvsnwprintf takes a va_list, so the tests need this variadic front. The result is kept in a
// variable so that va_end runs before returning.
bool WideFormat(WideStr& out, unsigned bound, const char16_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const bool done = qivvsnwprintf(out, bound, format, arguments);
  va_end(arguments);
  return done;
}

TEST_F(Filter, AnUnreadableWideFormatGivesTheErrorText) {
  WideStr out;
  const char16_t* bad = reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(g_nullMember));
  // A failed call returns false but still leaves a text in out, here "(error)". The successful
  // call further down replaces it in the same object.
  EXPECT_FALSE(WideFormat(out, 20, bad));
  EXPECT_EQ(AnsiStr(out.GetStr()), AnsiStr("(error)"));
  EXPECT_TRUE(SawContext("qivvsnwprintf"));
  EXPECT_TRUE(WideFormat(out, 20, u"%d!", 5));
  EXPECT_EQ(AnsiStr(out.GetStr()), AnsiStr("5!"));
}

TEST_F(Filter, AnUnreadableTextIsNoValidUtf8) {
  const char* bad = reinterpret_cast<const char*>(static_cast<uintptr_t>(g_nullMember));
  EXPECT_FALSE(IsValidUTF8(bad));
  EXPECT_FALSE(IsValidUTF8(bad, 4));
  // One event for each unreadable call, with and without a length.
  EXPECT_EQ(Events400().size(), 2u);
  EXPECT_TRUE(SawContext("IsValidUTF8"));
  EXPECT_TRUE(IsValidUTF8("plain"));
}

// Incremented on the worker thread and read on the test's thread.
std::atomic<int> g_laterHandlerRan{0};
void FaultingHandler() { *reinterpret_cast<volatile int*>(g_nullMember) = 1; }
void LaterHandler() { ++g_laterHandlerRan; }

TEST_F(Filter, AFaultingThreadExitHandlerIsGivenUpAndTheOthersStillRun) {
  std::thread worker([] {
    SetThreadExitHandler(&FaultingHandler, 10);
    SetThreadExitHandler(&LaterHandler, 5);
  });
  // The handlers run as the worker ends, so their effects can be checked only after the join.
  worker.join();
  EXPECT_EQ(g_laterHandlerRan.load(), 1);
  EXPECT_TRUE(SawContext("ThreadExitData::dtor"));
}

// ---- call stacks -----------------------------------------------------------------------------------

std::vector<std::string> Lines(const AnsiStr& text) {
  std::vector<std::string> lines;
  std::string all = text.GetStr();
  size_t start = 0;
  // Cuts at each line feed and leaves it out of the line: "a\nb\n" gives "a" and "b", with start
  // ending at 4, the size of the text. A last line without a line feed would leave start short and
  // fail the check below.
  for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(all.substr(start, end - start));
  EXPECT_EQ(start, all.size()) << "every line ends with a line feed";
  return lines;
}

// Local to this program: only the ELF symbol table names it.
__attribute__((noinline)) AnsiStr LocalCallerOfCallStack(unsigned skip) {
  AnsiStr stack = GetCallStack(skip);
  // A tail call would remove this function's frame, and the tests look for its name in the stack.
  asm volatile("" ::: "memory");  // no tail call
  return stack;
}

TEST(CallStack, FramesAreNamedInnermostFirstWithLocalSymbols) {
  // With skip 0 the first line is GetCallStack itself and its caller comes second. With skip 1
  // that first frame is dropped, so the caller moves from index 1 to index 0.
  const std::vector<std::string> lines = Lines(LocalCallerOfCallStack(0));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[0].find("QivGuiBase::GetCallStack"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("LocalCallerOfCallStack"), std::string::npos) << lines[1];
  const std::vector<std::string> skipped = Lines(LocalCallerOfCallStack(1));
  ASSERT_GE(skipped.size(), 2u);
  EXPECT_NE(skipped[0].find("LocalCallerOfCallStack"), std::string::npos) << skipped[0];
  EXPECT_LE(lines.size(), 128u);
}

TEST(CallStack, WithoutTheSymbolSourceTheLinesAreAddresses) {
  // The symbol source is switched off through a setting given to the child, so the other call
  // stack test in this process keeps its names.
  respawn::Result result = respawn::Run("CallStackChild.AddressesOnly", {}, {"QIVPLAT_NO_SYMBOLS=1"});
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  // The exit status alone would not do, because a skipped test also ends with 0. The OK line shows
  // that the child's test really ran and passed.
  EXPECT_EQ(respawn::CountOf(result.output, "[       OK ] CallStackChild.AddressesOnly"), 1u) << result.output;
}

TEST(CallStackChild, AddressesOnly) {
  // In an ordinary run of the whole program the test stops here; only the respawned child goes
  // further.
  if (!respawn::InChild()) GTEST_SKIP() << "runs in a child process";
  const std::vector<std::string> lines = Lines(LocalCallerOfCallStack(0));
  ASSERT_GE(lines.size(), 2u);
  for (const std::string& line : lines) {
    // Two characters for "0x" and sixteen hexadecimal digits make 18.
    ASSERT_EQ(line.size(), 18u) << line;
    EXPECT_EQ(line.rfind("0x", 0), 0u) << line;
    EXPECT_EQ(line.find_first_not_of("0123456789ABCDEF", 2), std::string::npos) << line;
  }
  // The first address lies in GetCallStack: the symbol functions themselves still name it.
  const uintptr_t first = std::stoull(lines[0].substr(2), nullptr, 16);
  ASSERT_TRUE(SymInitializeW(GetCurrentProcess(), nullptr, TRUE));
  // The name is written behind the struct, so the buffer adds room for 512 wide characters. A
  // plain byte array needs the explicit alignment to be used as a SYMBOL_INFOW.
  alignas(SYMBOL_INFOW) unsigned char storage[sizeof(SYMBOL_INFOW) + 512 * sizeof(WCHAR)] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage);
  // This is the size of the struct alone, without the room for the name, which MaxNameLen states
  // separately in characters.
  symbol->SizeOfStruct = 88;
  symbol->MaxNameLen = 512;
  // The address lies somewhere inside the function, not necessarily at its start; the offset is
  // not wanted, hence the null.
  ASSERT_TRUE(SymFromAddrW(GetCurrentProcess(), first, nullptr, symbol));
  const std::string name = AnsiStr(symbol->Name, symbol->NameLen).GetStr();
  EXPECT_NE(name.find("QivGuiBase::GetCallStack"), std::string::npos) << name;
  SymCleanup(GetCurrentProcess());
}

}  // namespace
