// The running document: see runningdoc.h.
#include "qiv/etc/tp/source/tprunning/runningdoc.h"

#include "qiv/etc/tp/source/tprunning/rot.h"

namespace QivTP {

RunningDoc& RunningDoc::FromRunning(const char* item) {
  Exit();
  host_ = 1;
  IDispatch* object = nullptr;
  long status = status_;
  LookupRunningObjectTable(item, status, object, host_);
  status_ = static_cast<HRESULT>(status);
  target_ = object;
  if (object == nullptr) {
    message_ = RunningDocumentError(item, status);
    status_ = static_cast<HRESULT>(status);
  }
  return *this;
}

RunningDoc& RunningDoc::Leave(int) {
  if (target_ != nullptr) Exit();
  return *this;
}

}  // namespace QivTP
