// Error messages, DebugAbort and DebugBreak, and the C run time's debug reports. The debug texts come
// from the format engine, formatted into fixed buffers so that reporting works while the allocator is
// in trouble.
#include "qiv/gui/base/diagnostics/error.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <new>
#include <utility>

#include "plat/error.h"
#include "plat/message.h"
#include "plat/process.h"
#include "plat/thread.h"
#include "qiv/gui/base/strings/ansistr.h"
#include "qiv/gui/base/diagnostics/eventreport.h"
#include "qiv/gui/base/strings/format.h"
#include "qiv/gui/base/diagnostics/debugformat_internal.h"
#include "qiv/gui/base/system/startup.h"
#include "qiv/gui/base/strings/strutil.h"

namespace QivGuiBase {

// ---------------------------------------------------------------------------------------------------
// The per-thread message records

namespace {

// One per thread that stored a message, plus the one shared by threads that cannot have their own
// (their record already released at thread end, or none could be allocated). Only the shared record
// is written by several threads, so only it takes the lock.
struct ThreadErrorRecord {
  ThreadErrorRecord() : ownerThreadId(GetCurrentThreadId()), shared(true) {}
  explicit ThreadErrorRecord(DWORD threadId) : ownerThreadId(threadId), shared(false) {}

  static ThreadErrorRecord* CreateRecord(DWORD threadId) { return new (std::nothrow) ThreadErrorRecord(threadId); }
  static void ReleaseRecord(ThreadErrorRecord* record) { delete record; }

  void Lock() {
    if (!shared) return;
    while (busy.exchange(true, std::memory_order_acquire)) {
      while (busy.load(std::memory_order_relaxed)) sched_yield();
    }
  }
  void Unlock() {
    if (shared) busy.store(false, std::memory_order_release);
  }

  // The old text goes out with the swapped-in value, after the lock is left, so that two threads
  // replacing the shared text at once can never release the same reference twice.
  void Store(const AnsiStr& text) {
    AnsiStr incoming(text);
    AnsiStr outgoing;
    Lock();
    outgoing = std::move(message);
    message = std::move(incoming);
    Unlock();
  }
  AnsiStr Load() {
    Lock();
    AnsiStr copy(message);
    Unlock();
    return copy;
  }

  DWORD ownerThreadId;
  AnsiStr message;
  const bool shared;
  std::atomic<bool> busy{false};
};

void ReleaseErrorRecordOfThread();
// INT_MAX counts as priority 0: the record outlives the handlers of positive priority, which may still
// report failures, and is gone before the negative ones run.
constinit ThreadSlot<ThreadErrorRecord> g_errorSlot(&ReleaseErrorRecordOfThread, INT_MAX);
void ReleaseErrorRecordOfThread() { g_errorSlot.ReleaseThreadRecord(); }

}  // namespace

namespace Internal {
void BuildErrorMessageSlot() { g_errorSlot.Build(); }
}  // namespace Internal

void SetErrorMessage(const AnsiStr& message) {
  if (ThreadErrorRecord* record = g_errorSlot.Get()) record->Store(message);
  // Last, so that nothing done on the way can leave another code behind.
  SetLastError(kErrorMessageCode);
}

AnsiStr GetErrorMessage(DWORD code, HINSTANCE module, va_list* arguments, bool withCode, WORD primary, WORD sub) {
  if (code == kErrorMessageCode || code == kErrorMessageHResult) {
    if (ThreadErrorRecord* record = g_errorSlot.Get()) {
      AnsiStr stored = record->Load();
      if (stored.GetLen() != 0) return stored;
    }
  }

  const DWORD lookup = code != 0 ? code : 0xFFFFFFFFu;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  flags |= module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  if (arguments == nullptr) flags |= FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD language = static_cast<DWORD>(sub) << 10 | primary;

  WCHAR* buffer = nullptr;
  const DWORD length =
      FormatMessageW(flags, module, lookup, language, reinterpret_cast<LPWSTR>(&buffer), 0, arguments);
  AnsiStr text;
  if (length != 0 && buffer != nullptr) text = CleanStr(AnsiStr(buffer, length));
  if (buffer != nullptr) LocalFree(buffer);
  if (length == 0) text = "Unknown error";

  if (!withCode) return text;
  return FmtArgs("%s (0x%08lX/%lu)", text.GetStr(), lookup, lookup);
}

AnsiStr GetErrorMessage(DWORD code, WORD primary, WORD sub) {
  return GetErrorMessage(code, nullptr, nullptr, true, primary, sub);
}

AnsiStr GetErrorMessage(DWORD code, va_list* arguments, WORD primary, WORD sub) {
  return GetErrorMessage(code, nullptr, arguments, true, primary, sub);
}

// ---------------------------------------------------------------------------------------------------
// DebugAbort and DebugBreak

namespace {

// Room for the text of a debug abort; the rest of a longer one is cut.
constexpr size_t kDebugTextSize = 4096;
// The fixed formatting buffer of DebugBreak and the C run time's reports, terminator included.
constexpr size_t kReportBufferSize = 1024;

void WriteToStandardError(const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// Writes the text (of length characters, with room for one more in its buffer) and a new line to
// standard error, in one write so that lines of two reporting threads do not mix, then raises event
// 900 unless raising is false.
void ReportDebugText(char* text, size_t length, bool raise) {
  text[length] = '\n';
  WriteToStandardError(text, length + 1);
  text[length] = '\0';
  if (raise) Internal::RaiseEvent("QIVGUI", 900, text, ReportCategoryInternal, ReportEventError);
}

// Set by the first DebugAbort of the process. A second one, raised while the first is still reporting
// (by an event sink, say, or by another thread), writes its text but raises no event, so reporting can
// never recurse and the process still ends.
std::atomic<bool> abortReporting{false};

// Set while the calling thread raises the event of a DebugBreak or a run-time report, so that one
// raised again by the event's sink writes its text but does not recurse.
thread_local bool t_reporting = false;

class ReportingScope {
 public:
  ReportingScope() : entered_(!t_reporting) { t_reporting = true; }
  ~ReportingScope() {
    if (entered_) t_reporting = false;
  }
  ReportingScope(const ReportingScope&) = delete;
  ReportingScope& operator=(const ReportingScope&) = delete;
  bool Entered() const { return entered_; }

 private:
  bool entered_;
};

}  // namespace

void DebugAbortVA(const char* format, va_list arguments) {
  char text[kDebugTextSize + 1];
  size_t length = Internal::FormatDebugText(text, kDebugTextSize, format, arguments);
  bool first = !abortReporting.exchange(true);
  ReportDebugText(text, length, first);
  abort();
}

void DebugAbort(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DebugAbortVA(format, arguments);
}

void DebugBreakVA(const char* format, va_list arguments) {
  char text[kReportBufferSize + 1];
  size_t length = Internal::FormatDebugText(text, kReportBufferSize, format, arguments);
  {
    ReportingScope scope;
    ReportDebugText(text, length, scope.Entered());
  }
  // The breakpoint itself: a debugger or a handler of the signal continues it; without either the
  // default action ends the process, as an unhandled breakpoint does.
  raise(SIGTRAP);
}

void DebugBreak(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DebugBreakVA(format, arguments);
  va_end(arguments);
}

}  // namespace QivGuiBase

// ---------------------------------------------------------------------------------------------------
// The C run time's debug reports

namespace {

using namespace QivGuiBase;

int ReportRuntimeDebug(int reportType, const char* fileName, int line, const char* moduleName, const char* format,
                       va_list arguments) {
  QivPlat::LastErrorKeeper keepLastError;
  char text[kReportBufferSize];
  Internal::FormatDebugText(text, kReportBufferSize, format, arguments);
  ReportingScope scope;
  if (!scope.Entered()) return 0;
  const bool warning = reportType == _CRT_WARN;
  const Internal::EventField fields[] = {{"file", 0, fileName != nullptr ? fileName : ""},
                                         {"line", line},
                                         {"module", 0, moduleName != nullptr ? moduleName : ""}};
  Internal::RaiseEvent("QIVGUI", warning ? 700 : 701, text, ReportCategoryTrace,
                       warning ? ReportEventWarning : ReportEventError, fields, 3);
  return 0;
}

}  // namespace

extern "C" int _CrtDbgReport(int reportType, const char* fileName, int line, const char* moduleName, const char* format,
                             ...) {
  va_list arguments;
  va_start(arguments, format);
  int result = ReportRuntimeDebug(reportType, fileName, line, moduleName, format, arguments);
  va_end(arguments);
  return result;
}

extern "C" int _CrtDbgReportW(int reportType, const WCHAR* fileName, int line, const WCHAR* moduleName,
                              const WCHAR* format, ...) {
  QivPlat::LastErrorKeeper keepLastError;
  // Null stays null: a null format gives the empty message, as in the 8-bit form.
  AnsiStr narrowFormat;
  if (format != nullptr) narrowFormat = AnsiStr(format);
  va_list arguments;
  va_start(arguments, format);
  const AnsiStr narrowFile = fileName != nullptr ? AnsiStr(fileName) : AnsiStr();
  const AnsiStr narrowModule = moduleName != nullptr ? AnsiStr(moduleName) : AnsiStr();
  int result = ReportRuntimeDebug(reportType, narrowFile.GetStr(), line, narrowModule.GetStr(),
                                  format != nullptr ? narrowFormat.GetStr() : nullptr, arguments);
  va_end(arguments);
  return result;
}
