// The defaults of what the source preparation needs of later work: see sourcepeers.h.
#include "clients/online/wincx/import/sourcepeers.h"

#include <atomic>

#include "clients/base/documents/pdfoptions.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/import/mailmetadata.h"

namespace CX {

using QivGuiBase::AnsiStr;

bool IImportSourcePeers::IsOutlookInstalled(AnsiStr* server, GUID* classId) { return CX::IsOutlookInstalled(server, classId); }

HRESULT IImportSourcePeers::ReadMailMetadata(const AnsiStr& path, const AnsiStr& ownerKey, QivGuiBase::KVMap& metadata) {
  return CX::ReadMailMetadata(path, ownerKey, metadata);
}

HRESULT IImportSourcePeers::GetMailInfo(const AnsiStr& path, IDispatch*&, MailInfo&) {
  TraceWaiting("MailConversion GetInfo", path);
  return E_NOTIMPL;
}

HRESULT IImportSourcePeers::ConvertMail(MailTarget target, const AnsiStr& path, IDispatch*&, AnsiStr&, AnsiStr& error) {
  const char* verb = target == MailTarget::Calendar ? "MailConversion IntoICS"
                     : target == MailTarget::Card   ? "MailConversion IntoVCF"
                                                    : "MailConversion IntoMime";
  TraceWaiting(verb, path);
  error = QivGuiBase::GetErrorMessage(static_cast<DWORD>(E_NOTIMPL));
  return E_NOTIMPL;
}

bool IImportSourcePeers::IsAutoPdfFile(const AnsiStr& path, const AnsiStr& folder, bool noConversion, bool encrypted,
                                       const QivGuiBase::Registry& workspaceKey) {
  return CX::IsAutoPdfFile(path, folder, noConversion, encrypted, workspaceKey);
}

HRESULT IImportSourcePeers::StartItemConversion(ImportSourceItem& item, Monitoring::MonTransaction&, AnsiStr&) {
  TraceWaiting("StartItemConversion", item.path);
  return S_FALSE;
}

void IImportSourcePeers::CloseConversion(ConversionPoolHandle&) { TraceWaiting("ConversionPool::Close"); }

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
