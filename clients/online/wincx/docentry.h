// The document entry's step of the final clean-up that removes its data source (the file recorded
// as the entry's "Datasource"). The documents work takes this into its full document entry.
#pragma once

#include <string>
#include <vector>

#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class DocEntry {
 public:
  explicit DocEntry(const QivGuiBase::AnsiStr& dataSource) : dataSource_(dataSource) {}
  const QivGuiBase::AnsiStr& GetDataSource() const { return dataSource_; }

  // False when the data source exists and cannot be removed; the failure is reported.
  bool RemoveDataSource(Monitoring::MonTransaction& transaction);

  // A clean-up step that failed. The report of the documents work is not here yet: the failures
  // are kept on the entry.
  struct Failure {
    const Monitoring::MonTransaction* transaction;
    std::string what;
  };
  void RemoveFailed(Monitoring::MonTransaction& transaction, const char* what);
  const std::vector<Failure>& GetFailures() const { return failures_; }

 private:
  QivGuiBase::AnsiStr dataSource_;
  std::vector<Failure> failures_;
};

}  // namespace CX
