// The end of a document's entry: see finalize.h.
#include "clients/online/wincx/opening/finalize.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/opening/mailmerge.h"

namespace CX {
namespace {

// The office suite's own removal, through the product extension's macro.
class OfficeRemoval final : public IDataSourceRemoval {
 public:
  HRESULT RemoveOfficeDataSource(const DocEntry& entry) override {
    DocEntry copy(entry);
    AnsiStr message;
    const HRESULT result = CX::RemoveOfficeDataSource(message, copy);
    if (FAILED(result))
      Trace(kTraceError, QivGuiBase::FmtArgs("|EXEC|           |data source not removed from the office suite "
                                             "(0x%08X) %s", static_cast<unsigned>(result), message.GetStr()));
    return result;
  }
};
OfficeRemoval g_officeRemoval;
std::atomic<IDataSourceRemoval*> g_removal{&g_officeRemoval};

}  // namespace

void SetDataSourceRemoval(IDataSourceRemoval* removal) {
  g_removal.store(removal != nullptr ? removal : &g_officeRemoval);
}

void FinalizeDocument(const Monitoring::MonTransaction& transaction, DocEntry& entry) {
  entry.Reset();
  // The mail-merge step: its failures neither are reported here nor keep the key.
  if (entry.isMailMerge && (entry.extension.IsEqual("sxw", true) || entry.extension.IsEqual("odt", true)))
    g_removal.load()->RemoveOfficeDataSource(entry);
  bool ok = entry.RemoveEncryptionSecret(transaction);
  ok = entry.RemoveDatasource(transaction) && ok;
  ok = entry.RemoveUploadFile(transaction) && ok;
  ok = entry.RemoveWorkspace(transaction) && ok;
  ok = entry.RemoveConversionFiles(transaction) && ok;
  if (ok) entry.UnregisterActiveDocument();
}

}  // namespace CX
