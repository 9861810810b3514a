// Error messages: the per-thread text behind last error 44444, the system texts with their code, the
// release of the thread's record at thread end, and the C run time's debug reports.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "plat/error.h"
#include "plat/module.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/system/startup.h"

namespace {

using QivGuiBase::AnsiStr;
using QivGuiBase::GetErrorMessage;
using QivGuiBase::SetErrorMessage;

// Checks the error message functions and the run-time debug reports from outside, by comparing the
// finished UTF-8 texts. Stored messages belong to a thread, so tests that depend on them run their
// body on a fresh thread and join it, which keeps one test's text out of the next. The thread-end
// tests run the exit handlers by hand and then look at the one record that threads share
// afterwards. The report tests put a sink of their own in place of the current one, let the report
// functions raise events into it, and put the previous sink back.
std::string Text(const AnsiStr& text) { return std::string(text.GetStr(), text.GetLen()); }

// Runs the function on a thread of its own, which starts with no stored message.
template <class F>
void OnFreshThread(F function) {
  // Joined before returning, so the function may capture the caller's locals by reference.
  std::thread thread(function);
  thread.join();
}

// ---------------------------------------------------------------------------------------------------
// The stored text

class StoredMessage : public ::testing::TestWithParam<const char*> {};

// Last error starts as another code, so reading 44444 proves that SetErrorMessage set it.
// 0x8007AD9C is the same code as an HRESULT, its low word 0xAD9C being 44444. Even with withCode
// true no code is appended, because a stored text is returned before the suffix is built.
TEST_P(StoredMessage, SetsExactly44444AndIsReturnedWithoutCodeInBothForms) {
  const std::string message = GetParam();
  OnFreshThread([&] {
    SetLastError(ERROR_ACCESS_DENIED);
    SetErrorMessage(AnsiStr(message.c_str()));
    EXPECT_EQ(GetLastError(), 44444u);
    EXPECT_EQ(Text(GetErrorMessage(GetLastError())), message);
    EXPECT_EQ(Text(GetErrorMessage(0x8007AD9Cu)), message);
    EXPECT_EQ(Text(GetErrorMessage(44444u, nullptr, nullptr, true, 0, 1)), message);
    // Reading it does not clear it.
    EXPECT_EQ(Text(GetErrorMessage(44444u)), message);
  });
}

// The names go by position: a value added to the suite below needs its name added here at the same
// index, or the access runs past the array.
std::string StoredMessageName(const ::testing::TestParamInfo<const char*>& info) {
  static const char* const names[] = {"NonAscii", "WhiteSpaceKept", "LooksLikeACode"};
  return names[info.index];
}

// The first literal is split after \xBB because the hex escape would otherwise take in the "a" of
// "a.txt". The last text has the form of the appended code and must still come back unchanged.
INSTANTIATE_TEST_SUITE_P(Texts, StoredMessage,
                         ::testing::Values("Die Datei \xC2\xBB" "a.txt\xC2\xAB fehlt", "  kept as it is \r\n",
                                           "(0x00000005/5)"),
                         &StoredMessageName);

// An empty record counts as nothing stored, so the lookup goes on to the system table, which has
// no such message. The suffix shows the code as passed in: 44444 in one call, 2147986844 for its
// HRESULT form.
TEST(StoredMessage, AnEmptyTextStillSets44444AndHidesTheEarlierOne) {
  OnFreshThread([] {
    SetErrorMessage(AnsiStr("first"));
    // Cleared so that the 44444 checked below can only come from the second SetErrorMessage.
    SetLastError(0);
    SetErrorMessage(AnsiStr());
    EXPECT_EQ(GetLastError(), 44444u);
    EXPECT_EQ(Text(GetErrorMessage(44444u)), "Unknown error (0x0000AD9C/44444)");
    EXPECT_EQ(Text(GetErrorMessage(0x8007AD9Cu)), "Unknown error (0x8007AD9C/2147986844)");
  });
}

TEST(StoredMessage, TheLatestTextReplacesTheEarlierOne) {
  OnFreshThread([] {
    SetErrorMessage(AnsiStr("first"));
    AnsiStr second("second");
    SetErrorMessage(second);
    EXPECT_EQ(Text(GetErrorMessage(44444u)), "second");
  });
}

// The inner thread starts, stores and ends while the outer one waits in the join, so both texts
// exist at the same time. A record shared by the two would show in the first check inside or in
// the last one outside.
TEST(StoredMessage, EachThreadSeesOnlyItsOwnText) {
  OnFreshThread([] {
    SetErrorMessage(AnsiStr("of the first thread"));
    OnFreshThread([] {
      EXPECT_EQ(Text(GetErrorMessage(44444u)), "Unknown error (0x0000AD9C/44444)");
      SetErrorMessage(AnsiStr("of the second thread"));
    });
    EXPECT_EQ(Text(GetErrorMessage(44444u)), "of the first thread");
  });
}

// ---------------------------------------------------------------------------------------------------
// System texts

struct SystemCase {
  // Becomes the test's name, so it must be unique in the suite and hold only letters, digits and
  // underscores.
  const char* name;
  DWORD code;
  bool withCode;
  const char* expected;
};

class SystemText : public ::testing::TestWithParam<SystemCase> {};

// The fresh thread matters for the rows with code 44444: a message stored earlier on the same
// thread would be returned in place of "Unknown error".
TEST_P(SystemText, IsTheTableTextCleanedWithTheLookupCode) {
  const SystemCase& c = GetParam();
  OnFreshThread([&] { EXPECT_EQ(Text(GetErrorMessage(c.code, nullptr, nullptr, c.withCode, 0, 1)), c.expected); });
}

// The suffix prints the code used for the lookup. An HRESULT therefore keeps its full value,
// 0x80070005 or 2147942405, beside the text of error 5, and code 0 appears as 4294967295. Without
// arguments inserts are ignored, so "%1" stays in the text of 193.
INSTANTIATE_TEST_SUITE_P(
    Codes, SystemText,
    ::testing::Values(
        SystemCase{"FileNotFound", 2, true, "The system cannot find the file specified. (0x00000002/2)"},
        SystemCase{"FileNotFoundBare", 2, false, "The system cannot find the file specified."},
        SystemCase{"AccessDenied", 5, true, "Access is denied. (0x00000005/5)"},
        SystemCase{"HResultOfWin32", 0x80070005u, true, "Access is denied. (0x80070005/2147942405)"},
        SystemCase{"OutOfMemory", 14, true,
                   "Not enough memory resources are available to complete this operation. (0x0000000E/14)"},
        SystemCase{"InsertsLeftAsTheyStand", 193, true, "%1 is not a valid Win32 application. (0x000000C1/193)"},
        SystemCase{"ZeroIsLookedUpAsAllOnes", 0, true, "Unknown error (0xFFFFFFFF/4294967295)"},
        SystemCase{"ZeroBare", 0, false, "Unknown error"},
        SystemCase{"Unknown", 0x20000001u, true, "Unknown error (0x20000001/536870913)"},
        SystemCase{"StoredCodeWithNothingStored", 44444, true, "Unknown error (0x0000AD9C/44444)"},
        SystemCase{"StoredCodeBare", 44444, false, "Unknown error"}),
    [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.name); });

// The second argument picks the overload: 0 is taken as the primary language, a null pointer
// followed by two numbers as the argument list. Each must end in the same lookup with the code
// appended.
TEST(SystemText, TheShortFormsUseTheSystemTableAndAppendTheCode) {
  EXPECT_EQ(Text(GetErrorMessage(87)), "The parameter is incorrect. (0x00000057/87)");
  EXPECT_EQ(Text(GetErrorMessage(87, 0, 1)), "The parameter is incorrect. (0x00000057/87)");
  EXPECT_EQ(Text(GetErrorMessage(87, nullptr, 0, 1)), "The parameter is incorrect. (0x00000057/87)");
}

// Turns variadic arguments into the va_list whose address GetErrorMessage expects. Passing a
// non-null pointer is what switches the filling of inserts on.
AnsiStr MessageWithArguments(DWORD code, ...) {
  va_list arguments;
  va_start(arguments, code);
  AnsiStr text = GetErrorMessage(code, &arguments, 0, 1);
  va_end(arguments);
  return text;
}

TEST(SystemText, ArgumentsFillTheInserts) {
  // The insert is given as UTF-16 because the message is formatted by the wide system function;
  // the result is converted to UTF-8 afterwards, which makes two bytes of each umlaut.
  EXPECT_EQ(Text(MessageWithArguments(193, u"C:\\Programme\\gr\u00f6\u00dfer.exe")),
            "C:\\Programme\\gr\xC3\xB6\xC3\x9F" "er.exe is not a valid Win32 application. (0x000000C1/193)");
}

// The module's own table is asked, not the system's in its place. The test program carries none;
// the library carries the event categories (message 2 "Internal").
TEST(SystemText, AModuleWithoutAMessageTableGivesUnknownError) {
  // Code 2 also exists in the system table, as the missing file, so a silent fallback to that
  // table would show in the text.
  HINSTANCE program = GetModuleHandleA(nullptr);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(Text(GetErrorMessage(2, program, nullptr, true, 0, 1)), "Unknown error (0x00000002/2)");
  HINSTANCE library = QivGuiBase::GetLibraryInstance();
  // A null module would make GetErrorMessage ask the system table, and the check below would then
  // test something else.
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(Text(GetErrorMessage(2, library, nullptr, true, 0, 1)), "Internal (0x00000002/2)");
}

// ---------------------------------------------------------------------------------------------------
// The record at thread end

std::string g_seenBefore;
// The exit handlers capture nothing, so they hand their results over in globals. They run on the
// thread that checks them, which makes locking unnecessary.
std::string g_seenAfter;

TEST(ThreadEnd, TheRecordGoesWithTheExitHandlersOfPriorityZeroAndTheSharedOneServesAfterwards) {
  OnFreshThread([] {
    SetErrorMessage(AnsiStr("own text of the ending thread"));
    // Priority 1 runs before the record is released, whose own priority counts as 0, and so still
    // reads the thread's text. The handler of priority -1 below runs after the release and reads
    // the shared record.
    ASSERT_TRUE(QivGuiBase::SetThreadExitHandler([] { g_seenBefore = Text(GetErrorMessage(44444u)); }, 1));
    ASSERT_TRUE(QivGuiBase::SetThreadExitHandler([] { g_seenAfter = Text(GetErrorMessage(44444u)); }, -1));
    // Called by hand, so that the thread can go on afterwards and check what its handlers saw.
    QivGuiBase::DoThreadExitHandler();
    EXPECT_EQ(g_seenBefore, "own text of the ending thread");
    // Only inequality is checked, as the shared record belongs to the process and may hold a text
    // from earlier.
    EXPECT_NE(g_seenAfter, "own text of the ending thread");

    SetLastError(0);
    SetErrorMessage(AnsiStr("stored after the thread's end"));
    EXPECT_EQ(GetLastError(), 44444u);
    EXPECT_EQ(Text(GetErrorMessage(44444u)), "stored after the thread's end");
  });
  // A second thread past its end shares that record.
  OnFreshThread([] {
    // Goes into this thread's own record, which the exit handlers then release. The text read
    // afterwards is the one the first thread left, so the order of the two blocks matters.
    SetErrorMessage(AnsiStr("own text of the second thread"));
    QivGuiBase::DoThreadExitHandler();
    EXPECT_EQ(Text(GetErrorMessage(44444u)), "stored after the thread's end");
  });
}

// Threads past their end replace and read the shared text at the same time; a reference released
// twice or read while it is freed shows under the sanitizers or as a wrong text.
TEST(ThreadEnd, TheSharedRecordSurvivesThreadsReplacingItAtOnce) {
  std::vector<std::thread> threads;
  // One counter for each thread, so counting needs no lock; they are read only after all threads
  // are joined.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      SetErrorMessage(AnsiStr("own text"));
      // From here on this thread's stores and reads go to the shared record, which is the one
      // under test.
      QivGuiBase::DoThreadExitHandler();
      const AnsiStr mine[] = {AnsiStr("alpha text of the shared record"), AnsiStr("beta text of the shared record")};
      for (int i = 0; i < 20000; ++i) {
        // The start is shifted by the thread number: threads 0 and 2 begin with the alpha text, 1
        // and 3 with the beta text, so that different references meet in the record.
        SetErrorMessage(mine[(i + t) % 2]);
        const std::string seen = Text(GetErrorMessage(44444u));
        // Another thread may have stored in between, so either text is right. Anything else is a
        // damaged one, since this thread has already stored once and no older text can be left.
        if (seen != "alpha text of the shared record" && seen != "beta text of the shared record") ++wrong[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------------------------------
// The C run time's debug reports

struct Report {
  // Texts are copied into strings because the message arrives in a buffer on the reporting
  // function's stack, which is gone when the test looks at it.
  std::string component;
  DWORD id;
  std::string message;
  QivGuiBase::ReportEventCategory category;
  QivGuiBase::ReportEventType type;
  std::vector<std::pair<std::string, long long>> fields;
  std::vector<std::string> texts;  // the text of each field, "(number)" for a number
};

// Keeps each event for later checks, in the order raised.
class ReportSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char* component, DWORD id, const char* message, QivGuiBase::ReportEventCategory category,
                   QivGuiBase::ReportEventType type, const QivGuiBase::Internal::EventField* fields,
                   unsigned count) override {
    Report r{component, id, message, category, type, {}, {}};
    for (unsigned i = 0; i < count; ++i) {
      r.fields.emplace_back(fields[i].name, fields[i].value);
      // A null text marks a number field. A file or module name that was null arrives as an empty
      // text and is therefore not taken for a number.
      r.texts.emplace_back(fields[i].text != nullptr ? fields[i].text : "(number)");
    }
    reports.push_back(r);
    return true;
  }
  std::vector<Report> reports;
};

class RuntimeReport : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = QivGuiBase::Internal::SetEventSink(&sink_); }
  // Put back before sink_ is destroyed, so that no later event can reach a dead sink.
  void TearDown() override { QivGuiBase::Internal::SetEventSink(previous_); }
  ReportSink sink_;

 private:
  QivGuiBase::Internal::IEventSink* previous_ = nullptr;
};

struct ReportTypeCase {
  int reportType;
  DWORD id;
  QivGuiBase::ReportEventType type;
};

// Takes the sink handling from the fixture and adds the parameter through the interface class, as
// the fixture itself has none.
class RuntimeReportType : public RuntimeReport, public ::testing::WithParamInterface<ReportTypeCase> {};

TEST_P(RuntimeReportType, BecomesItsEventWithTheFormattedTextAndTheLine) {
  const ReportTypeCase& c = GetParam();
  // Set beforehand to show that reporting leaves the caller's last error as it was.
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(_CrtDbgReport(c.reportType, "viewer.cpp", 12, "viewer.exe", "%s has %d of %lu", "list", 3,
                          static_cast<DWORD>(4)),
            0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(sink_.reports.size(), 1u);
  const Report& r = sink_.reports[0];
  EXPECT_EQ(r.component, "QIVGUI");
  EXPECT_EQ(r.id, c.id);
  EXPECT_EQ(r.type, c.type);
  EXPECT_EQ(r.category, QivGuiBase::ReportCategoryTrace);
  EXPECT_EQ(r.message, "list has 3 of 4");
  ASSERT_EQ(r.fields.size(), 3u);
  EXPECT_EQ(r.fields[0].first, "file");
  EXPECT_EQ(r.texts[0], "viewer.cpp");
  EXPECT_EQ(r.fields[1].first, "line");
  EXPECT_EQ(r.fields[1].second, 12);
  EXPECT_EQ(r.texts[1], "(number)");
  EXPECT_EQ(r.fields[2].first, "module");
  EXPECT_EQ(r.texts[2], "viewer.exe");
}

// Only _CRT_WARN gives event 700 as a warning. Every other type, the unknown 7 included, gives 701
// as an error.
INSTANTIATE_TEST_SUITE_P(Types, RuntimeReportType,
                         ::testing::Values(ReportTypeCase{_CRT_WARN, 700, QivGuiBase::ReportEventWarning},
                                           ReportTypeCase{_CRT_ERROR, 701, QivGuiBase::ReportEventError},
                                           ReportTypeCase{_CRT_ASSERT, 701, QivGuiBase::ReportEventError},
                                           ReportTypeCase{7, 701, QivGuiBase::ReportEventError}),
                         [](const ::testing::TestParamInfo<ReportTypeCase>& info) {
                           // Built from the report type, so each type may stand in the list only
                           // once and must not be negative.
                           return "Type" + std::to_string(info.param.reportType);
                         });

// The converted format runs through the same engine as the 8-bit form, so %s takes an 8-bit string
// here too and a wide one needs %ls.
TEST_F(RuntimeReport, TheWideFormConvertsItsFormatToUtf8) {
  EXPECT_EQ(_CrtDbgReportW(_CRT_WARN, u"gr\u00f6\u00dfe.cpp", 40, u"m\u00fcll.dll", u"Gr\u00f6\u00dfe %ls=%d (%s)",
                           u"\u20ac", 5, "acht"),
            0);
  ASSERT_EQ(sink_.reports.size(), 1u);
  EXPECT_EQ(sink_.reports[0].id, 700u);
  EXPECT_EQ(sink_.reports[0].message, "Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC=5 (acht)");
  ASSERT_EQ(sink_.reports[0].fields.size(), 3u);
  EXPECT_EQ(sink_.reports[0].texts[0], "gr\xC3\xB6\xC3\x9F" "e.cpp");
  EXPECT_EQ(sink_.reports[0].fields[1].second, 40);
  EXPECT_EQ(sink_.reports[0].texts[2], "m\xC3\xBCll.dll");
}

// The report buffer holds 1024 bytes with its terminator, so 1023 of the 3000 characters remain. A
// null format still raises its event, in the wide form too, where it is passed on as null and not
// converted.
TEST_F(RuntimeReport, ALongTextIsCutToTheBufferAndANullFormatGivesTheEmptyText) {
  const std::string longText(3000, 'x');
  EXPECT_EQ(_CrtDbgReport(_CRT_ERROR, nullptr, 0, nullptr, "%s", longText.c_str()), 0);
  EXPECT_EQ(_CrtDbgReport(_CRT_ERROR, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(_CrtDbgReportW(_CRT_ERROR, nullptr, 0, nullptr, nullptr), 0);
  ASSERT_EQ(sink_.reports.size(), 3u);
  EXPECT_EQ(sink_.reports[0].message, std::string(1023, 'x'));
  EXPECT_EQ(sink_.reports[1].message, "");
  EXPECT_EQ(sink_.reports[2].message, "");
}

// A sink that reports again while it handles a report must not make the reports recurse.
class ReportingAgainSink final : public QivGuiBase::Internal::IEventSink {
 public:
  bool ReportEvent(const char*, DWORD, const char*, QivGuiBase::ReportEventCategory, QivGuiBase::ReportEventType,
                   const QivGuiBase::Internal::EventField*, unsigned) override {
    ++calls;
    // Runs on the thread that is already reporting, whose flag makes the call return 0 before any
    // event is raised. Without that flag it would call this sink again without end.
    _CrtDbgReport(_CRT_WARN, "sink.cpp", 1, nullptr, "again");
    return true;
  }
  int calls = 0;
};

// Uses no fixture because it needs its own sink, and puts the previous one back before that sink
// leaves scope.
TEST(RuntimeReportRecursion, AReportFromTheSinkRaisesNoFurtherEvent) {
  ReportingAgainSink sink;
  QivGuiBase::Internal::IEventSink* previous = QivGuiBase::Internal::SetEventSink(&sink);
  EXPECT_EQ(_CrtDbgReport(_CRT_ASSERT, "a.cpp", 2, nullptr, "first"), 0);
  QivGuiBase::Internal::SetEventSink(previous);
  EXPECT_EQ(sink.calls, 1);
}

}  // namespace
