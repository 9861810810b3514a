// Service passwords of the user context: see usercontext.h.
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

HRESULT QrnUserContext::RequestServicePassword(AnsiStr&, DavType, const QivGuiBase::Array<AnsiStr>&,
                                               QivGuiGui::StdReply&, bool, bool, AnsiStr&) {
  Trace(kTraceError, "[CX][WAIT] RequestServicePassword []");
  return E_NOTIMPL;
}

}  // namespace CX
