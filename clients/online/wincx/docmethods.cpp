// The document methods of the web application: "DocLoad", "DocLoadGetContent", "DocSetHints" and
// "IsDocumentOpen".
#include "clients/online/wincx/docmethods.h"

#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/nativereply.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

namespace {
void NotBuilt(NativeArgs& args, const char* name) {
  Trace(kTraceError, QivGuiBase::FmtArgs("%s: not yet built", name));
  args.faildata = QivGuiBase::Val(MakeFailDataFromHr(args.request, E_NOTIMPL));
}
}  // namespace

void QrnUserContext::MsgSend_DocLoad(NativeArgs& args, Monitoring::MonTransaction&) { NotBuilt(args, "MsgSend_DocLoad"); }
void QrnUserContext::MsgSend_DocLoadGetContent(NativeArgs& args) { NotBuilt(args, "MsgSend_DocLoadGetContent"); }
void QrnUserContext::MsgSend_DocSetHints(NativeArgs& args) { NotBuilt(args, "MsgSend_DocSetHints"); }
void QrnUserContext::MsgSend_IsDocumentOpen(NativeArgs& args) { NotBuilt(args, "MsgSend_IsDocumentOpen"); }

bool RunDocumentHandler(NativeHandler handler, QrnUserContext& cx, NativeArgs& args,
                        Monitoring::MonTransaction* transaction) {
  switch (handler) {
    case NativeHandler::DocLoad:
      if (transaction == nullptr) return false;
      cx.MsgSend_DocLoad(args, *transaction);
      return true;
    case NativeHandler::DocLoadGetContent: cx.MsgSend_DocLoadGetContent(args); return true;
    case NativeHandler::DocSetHints: cx.MsgSend_DocSetHints(args); return true;
    case NativeHandler::IsDocumentOpen: cx.MsgSend_IsDocumentOpen(args); return true;
    default: return false;
  }
}

bool HasPendingConflict(const AnsiStr&) { return false; }
void UnmarkConflict(const AnsiStr&) {}
void UnmarkDetailsAction(const AnsiStr&) {}

HRESULT QrnUserContextSync::HttpDownload(AnsiStr& error, const Monitoring::MonTransaction&, const AnsiStr&,
                                         const AnsiStr&, const AnsiStr&, const AnsiStr&, AnsiStr& path,
                                         DownloadStatistics&) {
  Trace(kTraceError, "HttpDownload: not yet built");
  error = AnsiStr("HttpDownload: not yet built");
  path = AnsiStr("");
  return E_NOTIMPL;
}

}  // namespace CX
