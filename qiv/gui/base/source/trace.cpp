// The trace calls as far as they exist yet.
//
// WAITING: the line prefix and its fields, the per-thread records and filters, line splitting, the
// program's line handler, the viewer's pipe, the trace file and standard error come with the trace
// facility. Until then a text goes to the test hook when one is installed, otherwise bare to the
// debugger output.
#include "qiv/gui/base/include/trace.h"

#include <atomic>
#include <cstring>

#include "plat/debug.h"
#include "plat/error.h"
#include "qiv/gui/base/include/private/tracehook.h"

namespace QivGuiTrace {
namespace Internal {
namespace {

std::atomic<PendingLineHandler> pendingHandler{nullptr};

// The debugger output takes at most this many bytes of a line, followed by CR LF.
constexpr size_t kLineBytes = 1024;

// Sends the text in pieces of at most kLineBytes, never splitting a UTF-8 sequence.
void SendToDebugger(const char* text) {
  size_t length = strlen(text);
  do {
    size_t piece = length;
    if (piece > kLineBytes) {
      piece = kLineBytes;
      while (piece > 0 && (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) --piece;
      if (piece == 0) piece = kLineBytes;
    }
    char line[kLineBytes + 3];
    memcpy(line, text, piece);
    line[piece] = '\r';
    line[piece + 1] = '\n';
    line[piece + 2] = '\0';
    OutputDebugStringA(line);
    text += piece;
    length -= piece;
  } while (length > 0);
}

}  // namespace

PendingLineHandler SetPendingLineHandler(PendingLineHandler handler) {
  return pendingHandler.exchange(handler, std::memory_order_acq_rel);
}

}  // namespace Internal

void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
              const char* function, const char* text) {
  if (text == nullptr) return;
  QivPlat::LastErrorKeeper keepLastError;
  Internal::PendingLineHandler handler = Internal::pendingHandler.load(std::memory_order_acquire);
  if (handler != nullptr) {
    Internal::PendingTraceLine pending{category, level, module, file, line, function, text};
    if (handler(pending)) return;
  }
  Internal::SendToDebugger(text);
}

void TraceStr(unsigned category, unsigned level, const char* module, const char* file, unsigned line,
              const char* text) {
  TraceStr(category, level, module, file, line, "unknown", text);
}

void TraceStr(unsigned category, unsigned level, const char* file, unsigned line, const char* text) {
  TraceStr(category, level, "unknown", file, line, "unknown", text);
}

// WAITING: the process's trace state and the calling thread's trace record come with the trace
// facility; there is nothing to create yet.
void TraceStartup() {}

}  // namespace QivGuiTrace
