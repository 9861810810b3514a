// A request's Word undo record: see wordundo_internal.h.
#include "qiv/etc/tp/source/tpword/wordundo_internal.h"

#include "qiv/gui/base/diagnostics/trace.h"

namespace QivTP {
namespace {
// Brackets a request's edits in a custom undo record, reached from the range through its
// application. The constructor starts the record, and Finish ends it and on request takes it back
// through the document. A null record_ means that nothing is open, which makes Finish do nothing.
constexpr unsigned long kWordUndoLocale = 0x400;
}  // namespace

WordUndoRecord::WordUndoRecord(IDispatch* range, const char* name) {
  using QivGuiBase::Invocation;
  IDispatch* application = nullptr;
  Invocation(range, kApplication, nullptr, 0, true, kWordUndoLocale).Get(&application);
  if (application != nullptr) Invocation(application, kUndoRecord, nullptr, 0, true, kWordUndoLocale).Get(&record_);
  QivGuiBase::Drop(application);
  if (record_ == nullptr) return;
  Invocation start(record_, kStartCustomRecord, nullptr, 1, true, kWordUndoLocale);
  start.Arg(1, QivGuiBase::AnsiStr(name)).Call();
  // A record that did not start must not be ended, so it is given up here and document_ is never
  // fetched.
  if (static_cast<long>(start) < 0) {
    QivGuiBase::Drop(record_);
    return;
  }
  Invocation(range, 409, nullptr, 0, true, kWordUndoLocale).Get(&document_);
}

void WordUndoRecord::Finish(bool undo) {
  using QivGuiBase::Invocation;
  if (record_ == nullptr) return;
  Invocation end(record_, kEndCustomRecord, nullptr, 0, true, kWordUndoLocale);
  end.Call();
  // One undo step covers the whole request only once the record has been closed, hence the check
  // of the end call first.
  if (undo && static_cast<long>(end) >= 0 && document_ != nullptr) {
    Invocation back(document_, kDocumentUndo, nullptr, 1, true, kWordUndoLocale);
    back.Arg(1, 1L).Call();
    const bool done = static_cast<long>(back) >= 0;
    QivGuiTrace::TraceStr(0x1000, done ? 2 : 4, "QIVTP", __FILE__, __LINE__,
                          done ? "|WORD|       undo|the failed request's edits are undone|"
                               : "|WORD|       undo|failed to undo the failed request's edits|");
  }
  QivGuiBase::Drop(record_);
  QivGuiBase::Drop(document_);
}

}  // namespace QivTP
