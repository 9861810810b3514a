#include "qiv/oss/xmlreader/sax/xmlerror.h"

#include <new>

#include "plat/error.h"
#include "plat/thread.h"
#include "qiv/gui/base/diagnostics/error.h"
#include "qiv/gui/base/system/startup.h"

namespace QivOssXml {

namespace {

void FreeXmlErrorContext();
constinit QivGuiBase::ThreadSlot<XmlErrorContext> g_errorSlot(&FreeXmlErrorContext, 0);
// Marks the slot ended before it frees the record, so that nothing run later on the thread makes a
// new one.
void FreeXmlErrorContext() { g_errorSlot.ReleaseThreadRecord(); }

}  // namespace

XmlErrorContext::XmlErrorContext() : threadId(GetCurrentThreadId()), line(0), column(0) {}

// Records come from the C heap, not from the particle pools: a record a thread failed to free
// shows up in the leak checks of the tests.
XmlErrorContext* XmlErrorContext::CreateRecord(DWORD threadId) {
  auto* record = new (std::nothrow) XmlErrorContext();
  if (record != nullptr) record->threadId = threadId;
  return record;
}

void XmlErrorContext::ReleaseRecord(XmlErrorContext* record) { delete record; }

XmlErrorContext* GetXmlErrorContext() { return g_errorSlot.Get(); }

HRESULT SetXmlError(const AnsiStr& message, int line, int column, const AnsiStr& source) {
  XmlErrorContext* record = GetXmlErrorContext();
  if (record != nullptr) {
    if (record->message.IsValid()) record->message.Append('\n');
    record->message.Append(message);
    record->line = line;
    record->column = column;
    record->source = source;
  }
  QivGuiBase::SetErrorMessage(message);
  return HRESULT_FROM_WIN32(GetLastError());
}

void ClearXmlError() {
  XmlErrorContext* record = GetXmlErrorContext();
  if (record == nullptr) return;
  record->message.Clear();
  record->source.Clear();
  record->line = 0;
  record->column = 0;
}

AnsiStr CXmlGetLastErrorText() {
  XmlErrorContext* record = GetXmlErrorContext();
  return record != nullptr ? record->message : AnsiStr();
}

}  // namespace QivOssXml
