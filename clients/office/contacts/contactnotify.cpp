/*
 * Posts a message without data to a window and traces a missing window differently from a failed
 * post.
 */
#include "clients/office/contacts/contactnotify.h"

#include "clients/office/calls/oxtrace.h"
#include "qiv/gui/base/strings/format.h"

namespace OxAddIn {

bool ContactNotify(HWND window, UINT message, const char* what) {
  if (window == nullptr) {
    OxTrace(1, QivGuiBase::FmtArgs("|SYMA|    nosink |%s|", what));
    return false;
  }
  // Posting only queues the message: true does not mean it was handled.
  if (PostMessageA(window, message, 0, 0)) return true;
  QivGuiTrace::TraceLastError(0x1000, 4, kTraceModule, __FILE__, __LINE__,
                              QivGuiBase::FmtArgs("|SYMA|    FAILED |%s| sink %p", what, static_cast<void*>(window)).GetStr());
  return false;
}

}  // namespace OxAddIn
