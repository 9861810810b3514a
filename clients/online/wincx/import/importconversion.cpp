// The source preparation's conversions on the process's pool: the defaults of
// IImportSourcePeers::StartItemConversion and CloseConversion (sourcepeers.h), kept apart from the
// other defaults so that the conversions can use the upload stage's encryption.
#include <atomic>
#include <new>

#include "clients/common/singletons/lazystatics.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/conversionparams.h"
#include "clients/online/wincx/import/sourcepeers.h"

namespace CX {

using QivGuiBase::AnsiStr;

namespace {

// The import's hold on a conversion of the process's pool.
class ImportPoolJob final : public ConversionPoolHandle {
 public:
  // Takes over the caller's count on the handle without adding one; the destructor gives it back.
  explicit ImportPoolJob(CXCommon::ConversionPoolHandle* handle) : handle_(handle) {}
  void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
  // The last release deletes the job. Its acquire-release order makes what other threads did with
  // the job visible before the destructor runs.
  void Release() override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // Copies the pool's outcome field by field into the import's own result type.
  ConverterResult Wait() override {
    const CXCommon::ConversionOutcome outcome = handle_->Wait();
    ConverterResult result;
    result.result = outcome.result;
    result.path = outcome.path;
    result.kind = outcome.kind;
    result.message = outcome.message;
    return result;
  }
  CXCommon::ConversionPoolHandle* GetPoolHandle() const { return handle_; }

 protected:
  // Protected, so that a job ends through Release and can't be deleted directly or placed on the
  // stack.
  ~ImportPoolJob() override { handle_->Release(); }

 private:
  CXCommon::ConversionPoolHandle* handle_;  // counted
  // Starts at 1 for the creator; StartItemConversion hands that count to the item.
  std::atomic<LONG> refs_{1};
};

}  // namespace

// Schedules the item's conversion and leaves the job in item.conversionJob, which then owns one
// count. The returned value is the pool's, or E_OUTOFMEMORY when there is no pool or no memory for
// the job.
HRESULT IImportSourcePeers::StartItemConversion(ImportSourceItem& item, Monitoring::MonTransaction& transaction,
                                                AnsiStr&) {
  const CommonImport* session = item.importer;
  // Without an importer this and the next two switches are all false, so the item gets the plain
  // defaults.
  const bool noConversion = session != nullptr && session->conversionTarget.GetLen() != 0;
  const bool encrypted = session != nullptr && session->encryption;
  // A PDF the confirmation declined is not made on its own.
  const bool pdfDeclined = session != nullptr && session->generatePdf && !session->generatePdfValue;
  const KroBase::WsContext workspace(QivGuiBase::App::FindOptEx(AnsiStr("url"), true, AnsiStr("")),
                                     QivGuiBase::App::FindOptEx(AnsiStr("user"), true, AnsiStr("")));
  auto* params = new (std::nothrow) ConversionParams(item.path, noConversion, encrypted, workspace.GetKey(), false,
                                                     pdfDeclined, AnsiStr("Convert"), nullptr, &transaction, AnsiStr());
  if (params == nullptr) return S_FALSE;
  CXCommon::ConversionPool* pool = GetOfficeConversionPool();
  CXCommon::ConversionPoolHandle* handle = nullptr;
  const HRESULT scheduled = pool != nullptr ? pool->ScheduleConversion(params, &handle) : E_OUTOFMEMORY;
  // This function's own count goes back whether or not the scheduling succeeded.
  params->Release();
  // The handle, not the result, decides whether there is a job to keep.
  if (handle != nullptr) {
    auto* job = new (std::nothrow) ImportPoolJob(handle);
    if (job == nullptr) {
      // Without a job nobody could reach the handle later, so the conversion is closed and the
      // count returned here.
      pool->Close(handle);
      handle->Release();
      return E_OUTOFMEMORY;
    }
    // An item holds one job at a time; a job from an earlier start is released before its pointer
    // is overwritten.
    if (item.conversionJob != nullptr) item.conversionJob->Release();
    item.conversionJob = job;
  }
  return scheduled;
}

// Closes the conversion in the pool but keeps the job's counts as they are, so the holder must
// still release it.
void IImportSourcePeers::CloseConversion(ConversionPoolHandle& job) {
  // Only an ImportPoolJob carries a pool handle; a job of another kind is left alone.
  auto* pooled = dynamic_cast<ImportPoolJob*>(&job);
  CXCommon::ConversionPool* pool = CXCommon::GetConversionPool();
  if (pooled != nullptr && pool != nullptr) pool->Close(pooled->GetPoolHandle());
}

}  // namespace CX
