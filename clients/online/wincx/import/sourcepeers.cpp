// The defaults of what the source preparation needs of later work: see sourcepeers.h.
#include "clients/online/wincx/import/sourcepeers.h"

#include <atomic>

#include "clients/base/documents/pdfoptions.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/kro/base/KroBase.h"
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
  MailFacts facts;
  const HRESULT result = CX::GetMailInfo(path, converter, facts);
  info.messageClass = facts.messageClass;
  info.subject = facts.subject;
  info.receivedAt = facts.receivedAt;
  info.attachments = facts.firstAttachment;
  info.attachmentCount = facts.attachmentCount;
  return result;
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
