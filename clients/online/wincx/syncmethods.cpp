/*
 * Answers three requests of the user context with fail data made from the request itself and
 * E_NOTIMPL, while the token string handler only writes a fixed trace line and leaves both its
 * arguments unread.
 */
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/nativereply.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

void QrnUserContext::MsgSend_SyncBoot(NativeArgs& args) { args.faildata = QivGuiBase::Val(MakeFailDataFromHr(args.request, E_NOTIMPL)); }
void QrnUserContext::MsgSend_SyncState(NativeArgs& args) { args.faildata = QivGuiBase::Val(MakeFailDataFromHr(args.request, E_NOTIMPL)); }
void QrnUserContext::MsgSend_QueryDeviceTokenAuthSession(NativeArgs& args) {
  args.faildata = QivGuiBase::Val(MakeFailDataFromHr(args.request, E_NOTIMPL));
}
void QrnUserContext::ProcessTokenString(Monitoring::MonTransaction&, const AnsiStr&) {
  Trace(kTraceInfo, AnsiStr("[CX][WAIT] ProcessTokenString []"));
}

}  // namespace CX
