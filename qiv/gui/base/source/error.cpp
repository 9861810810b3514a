// DebugAbort: its text comes from the format engine, formatted into a fixed buffer.
#include "qiv/gui/base/include/error.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "qiv/gui/base/include/eventreport.h"
#include "qiv/gui/base/include/private/debugformat.h"

namespace QivGuiBase {
namespace {

// Room for the text of a debug abort; the rest of a longer one is cut.
constexpr size_t kDebugTextSize = 4096;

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

// Set by the first DebugAbort of the process. A second one, raised while the first is still reporting
// (by an event sink, say, or by another thread), writes its text but raises no event, so reporting can
// never recurse and the process still ends.
std::atomic<bool> abortReporting{false};

}  // namespace

void DebugAbortVA(const char* format, va_list arguments) {
  char text[kDebugTextSize + 1];
  size_t length = Internal::FormatDebugText(text, kDebugTextSize, format, arguments);
  bool first = !abortReporting.exchange(true);
  // The text and its new line leave in one write, so lines of two aborting threads do not mix.
  text[length] = '\n';
  WriteToStandardError(text, length + 1);
  text[length] = '\0';
  if (first) {
    Internal::RaiseEvent("QIVGUI", 900, text, ReportCategoryInternal, ReportEventError);
  }
  abort();
}

void DebugAbort(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  DebugAbortVA(format, arguments);
}

}  // namespace QivGuiBase
