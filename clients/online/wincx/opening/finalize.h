// The end of a document's entry: what the client made for the document removed, the mail merge's
// data source dropped from the office suite, and then the entry's key.
#pragma once

#include "clients/base/documents/docentry.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

// Removes what the client made for the document (secret, data source, transfer file, work, PDF
// companion, conversion result) and then its key; a failed removal keeps the key for a later round.
void FinalizeDocument(const Monitoring::MonTransaction& transaction, DocEntry& entry);

// The office suite's removal of a mail merge's data source, which the mail-merge work gives.
class IDataSourceRemoval {
 public:
  virtual ~IDataSourceRemoval() = default;
  virtual HRESULT RemoveOfficeDataSource(const DocEntry& entry) = 0;
};
// Null puts the default back: the office suite's removal of the mail-merge work (mailmerge.h).
void SetDataSourceRemoval(IDataSourceRemoval* removal);

}  // namespace CX
