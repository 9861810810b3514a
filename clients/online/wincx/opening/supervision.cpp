// The supervision of the active documents: see supervision.h.
#include "clients/online/wincx/opening/supervision.h"

#include "clients/online/wincx/cxtrace.h"
#include "clients/online/wincx/usercontext.h"

namespace CX {

void GetDocumentsOfUser(DocEntryList&, const AnsiStr&, const AnsiStr&) {
  Trace(kTraceError, "GetDocumentsOfUser: not yet built");
}

bool SuperviseActiveDocuments(QrnUserContext&) {
  Trace(kTraceError, "SuperviseActiveDocuments: not yet built");
  return false;
}

bool QrnUserContext::SuperviseActiveDocuments() { return CX::SuperviseActiveDocuments(*this); }

}  // namespace CX
