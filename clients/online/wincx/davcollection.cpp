// The first request of a DAV collection: see usercontext.h.
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/httptextrpc.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

HRESULT QrnUserContext::InitialDavRequest(AnsiStr&, DavType, const QivGuiBase::Array<AnsiStr>&, QivGuiGui::StdReply&,
                                          bool, const AnsiStr&, HttpInvocation&, const AnsiStr&, const AnsiStr& url,
                                          bool, bool&, AnsiStr&, AnsiStr&, bool&) {
  Trace(kTraceError, QivGuiBase::FmtArgs("[CX][WAIT] InitialDavRequest [%s]", url.GetStr()));
  return E_NOTIMPL;
}

}  // namespace CX
