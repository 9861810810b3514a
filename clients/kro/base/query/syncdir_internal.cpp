#include "clients/kro/base/query/syncdir_internal.h"

namespace KroBase {

// The data directories of contexts are not part of this library yet: until they are, no state can be
// found or created, and the caller is told so.
QivGuiBase::Directory SyncDataDirectory(const WsContext&, bool create, QivGuiBase::AnsiStr* error) {
  if (create && error != nullptr) *error = "local data directories are not available";
  return QivGuiBase::Directory();
}

}  // namespace KroBase
