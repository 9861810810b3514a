// The defaults of what the source preparation needs of later work: see sourcepeers.h.
#include "clients/online/wincx/import/sourcepeers.h"

#include <atomic>
#include <new>

#include "clients/base/documents/pdfoptions.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/context/contextmembers.h"
#include "clients/online/wincx/import/conversionparams.h"
#include "clients/online/wincx/import/mailconversion.h"
#include "clients/online/wincx/import/mailmetadata.h"

namespace CX {

using QivGuiBase::AnsiStr;

bool IImportSourcePeers::IsOutlookInstalled(AnsiStr* server, GUID* classId) { return CX::IsOutlookInstalled(server, classId); }

HRESULT IImportSourcePeers::ReadMailMetadata(const AnsiStr& path, const AnsiStr& ownerKey, QivGuiBase::KVMap& metadata) {
  return CX::ReadMailMetadata(path, ownerKey, metadata);
}

HRESULT IImportSourcePeers::GetMailInfo(const AnsiStr& path, IDispatch*&, MailInfo& info) {
  bool converter = true;
  return CX::GetMailInfo(path, converter, info);
}

HRESULT IImportSourcePeers::ConvertMail(MailTarget target, const AnsiStr& path, IDispatch*& outlook, AnsiStr& produced,
                                        AnsiStr& error) {
  bool converter = true;
  error = AnsiStr();
  HRESULT result = S_OK;
  switch (target) {
    case MailTarget::Calendar: result = ConvertMailIntoICS(path, outlook, converter, produced); break;
    case MailTarget::Card: result = ConvertMailIntoVCF(path, outlook, converter, produced); break;
    case MailTarget::Mime: result = ConvertMailIntoMime(path, converter, produced, error); break;
  }
  if (FAILED(result) && error.GetLen() == 0) error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(result));
  return result;
}

bool IImportSourcePeers::IsAutoPdfFile(const AnsiStr& path, const AnsiStr& folder, bool noConversion, bool encrypted,
                                       const QivGuiBase::Registry& workspaceKey) {
  return CX::IsAutoPdfFile(path, folder, noConversion, encrypted, workspaceKey);
}

namespace {

// The import's hold on a conversion of the process's pool.
class ImportPoolJob final : public ConversionPoolHandle {
 public:
  explicit ImportPoolJob(CXCommon::ConversionPoolHandle* handle) : handle_(handle) {}
  void AddRef() override { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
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
  ~ImportPoolJob() override { handle_->Release(); }

 private:
  CXCommon::ConversionPoolHandle* handle_;  // counted
  std::atomic<LONG> refs_{1};
};

}  // namespace

HRESULT IImportSourcePeers::StartItemConversion(ImportSourceItem& item, Monitoring::MonTransaction& transaction,
                                                AnsiStr&) {
  const CommonImport* session = item.importer;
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
  params->Release();
  if (handle != nullptr) {
    auto* job = new (std::nothrow) ImportPoolJob(handle);
    if (job == nullptr) {
      pool->Close(handle);
      handle->Release();
      return E_OUTOFMEMORY;
    }
    if (item.conversionJob != nullptr) item.conversionJob->Release();
    item.conversionJob = job;
  }
  return scheduled;
}

void IImportSourcePeers::CloseConversion(ConversionPoolHandle& job) {
  auto* pooled = dynamic_cast<ImportPoolJob*>(&job);
  CXCommon::ConversionPool* pool = CXCommon::GetConversionPool();
  if (pooled != nullptr && pool != nullptr) pool->Close(pooled->GetPoolHandle());
}

void IImportSourcePeers::AppendToUploadGroup(ImportUploadGroup& group, ImportSourceItem& item) {
  group.items.push_back(&item);
}

namespace {
IImportSourcePeers g_sourceDefaults;
std::atomic<IImportSourcePeers*> g_sourcePeers{nullptr};
}  // namespace

void SetImportSourcePeers(IImportSourcePeers* peers) { g_sourcePeers.store(peers, std::memory_order_release); }
IImportSourcePeers& GetImportSourcePeers() {
  IImportSourcePeers* peers = g_sourcePeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_sourceDefaults;
}

}  // namespace CX
