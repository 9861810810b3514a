// The local object task and the CMIS probe of the user context: see usercontext.h.
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

uint32_t QrnUserContext::ObjLocal_Task(Monitoring::MonTransaction&, const AnsiStr& object, const AnsiStr&,
                                       const AnsiStr&, bool, bool) {
  Trace(kTraceError, QivGuiBase::FmtArgs("[CX][WAIT] ObjLocal_Task [%s]", object.GetStr()));
  return 3;
}

void QrnUserContext::PeekCmisRoot(const Monitoring::MonTransaction&, AnsiStr& text) {
  Trace(kTraceError, "[CX][WAIT] PeekCmisRoot []");
  text = AnsiStr();
}

}  // namespace CX
