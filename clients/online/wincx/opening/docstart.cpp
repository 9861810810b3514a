// The start of a document request of the web application: see usercontext.h.
#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

AnsiStr QrnUserContext::ExecTP(const AnsiStr& url, const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&,
                               const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&, const AnsiStr&,
                               const AnsiStr&, const AnsiStr&, int64_t, const AnsiStr&, const AnsiStr&,
                               const Monitoring::MonTransaction&) {
  Trace(kTraceError, QivGuiBase::FmtArgs("[CX][WAIT] ExecTP [%s]", url.GetStr()));
  return AnsiStr();
}

}  // namespace CX
