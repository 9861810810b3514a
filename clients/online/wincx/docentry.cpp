// The data source's removal: see docentry.h.
#include "clients/online/wincx/docentry.h"

namespace CX {

bool DocEntry::RemoveDataSource(Monitoring::MonTransaction& transaction) {
  if (dataSource_.GetLen() == 0) return true;
  const QivGuiBase::File file(dataSource_);
  if (!file.ExistsAsFile() || file.Remove(true)) return true;
  RemoveFailed(transaction, "data source");
  return false;
}

void DocEntry::RemoveFailed(Monitoring::MonTransaction& transaction, const char* what) {
  failures_.push_back({&transaction, what});
}

}  // namespace CX
