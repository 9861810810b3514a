#include "clients/kro/base/sync/track_internal.h"

namespace KroBase {

// The search by index number belongs to the data-directory code, which does not offer it yet: until
// it does, a moved root is not found, and the trace says so.
bool TrackRootIdentity(uint64_t, QivGuiBase::Directory&, QivGuiBase::Directory&) {
  QivGuiTrace::TraceStr(0x1000, 4, __FILE__, __LINE__, "|SYCX|    WAITING|moved roots are not searched yet|");
  return false;
}

}  // namespace KroBase
