// The defaults of what the import's server requests hand on: see requestpeers.h.
#include "clients/online/wincx/import/requestpeers.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"

namespace CX {

using QivGuiBase::AnsiStr;

// ReadMatch, EvaluateMatches, TakeContactResult, MatchingFinished and PropagateContainer answer
// with the matching itself (importmatching.cpp).
ImportSourceItem* IImportRequestPeers::NextUploadItem(CommonImport&) {
  TraceWaiting("CommonImport::NextUploadItem");
  return nullptr;
}
void IImportRequestPeers::CompleteMethodPath(CommonImport&, ImportSourceItem& item) {
  TraceWaiting("CommonImport::CompleteMethodPath", item.relativePath);
}
void IImportRequestPeers::UploadNext(CommonImport&, Monitoring::MonTransaction*) { TraceWaiting("CommonImport::UploadNext"); }
int IImportRequestPeers::GetLockMode(CommonImport&, ImportSourceItem*) {
  TraceWaiting("CommonImport::GetLockMode");
  return 3;
}
uint64_t IImportRequestPeers::GetTransferRate(ImportSourceItem& item) {
  TraceWaiting("ImportSourceItem::GetTransferRate", item.relativePath);
  return item.transferRate;
}
HRESULT IImportRequestPeers::PrepareContent(CommonImport&, ImportSourceItem& item, AnsiStr&) {
  TraceWaiting("ImportFileUploader::PrepareContent", item.relativePath);
  return S_OK;
}

namespace {
IImportRequestPeers g_importRequestDefaults;
std::atomic<IImportRequestPeers*> g_importRequestPeers{nullptr};
}  // namespace

void SetImportRequestPeers(IImportRequestPeers* peers) { g_importRequestPeers.store(peers, std::memory_order_release); }
IImportRequestPeers& GetImportRequestPeers() {
  IImportRequestPeers* peers = g_importRequestPeers.load(std::memory_order_acquire);
  return peers != nullptr ? *peers : g_importRequestDefaults;
}

}  // namespace CX
