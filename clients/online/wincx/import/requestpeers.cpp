// The defaults of what the import's server requests hand on: see requestpeers.h.
#include "clients/online/wincx/import/requestpeers.h"

#include <atomic>

#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/import/importmatching.h"

namespace CX {

using QivGuiBase::AnsiStr;

bool IImportRequestPeers::ReadMatch(CommonImport& session, QivOssXml::CXmlNode& response, ImportMatch& match) {
  match = ReadImportMatch(response, session.urlArgs);
  return true;
}
void IImportRequestPeers::EvaluateMatches(CommonImport& session, ImportSourceItem* item, int depth, uint32_t status,
                                          std::vector<ImportMatch>& matches) {
  EvaluateImportMatches(session, item, depth, status, matches);
}
void IImportRequestPeers::TakeContactResult(CommonImport& session, ImportSourceItem& item, const AnsiStr& conflict,
                                            bool readOnly, bool enforceNewObject) {
  session.ContactMatched(&item, conflict, readOnly, enforceNewObject);
}
void IImportRequestPeers::MatchingFinished(CommonImport& session) { session.ContinueAfterPreparation(); }
void IImportRequestPeers::PropagateContainer(ImportSourceItem& item, const AnsiStr& base) { item.PropagateContainer(base); }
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
