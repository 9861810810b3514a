#include "clients/kro/base/uri/currentcx_internal.h"

namespace KroBase {

// The reader of the current contexts is not part of this library yet: until it is, no context is
// current, which sends the update to the default server, and the trace says why.
QivGuiBase::Registry CurrentTopLevelContextKey() {
  QivGuiTrace::TraceStr(0x1000, 4, __FILE__, __LINE__, "|AUTO| WAITING|current context not readable yet|");
  return QivGuiBase::Registry();
}

}  // namespace KroBase
