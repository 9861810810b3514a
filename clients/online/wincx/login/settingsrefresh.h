// The domain and user settings that the page load stores under the machine-wide mutex
// "UpdateContextList": client options, advertised features, organisation and device-binding values,
// the other domains of the CMIS service document and the base settings of the context initialised
// last. Every changed value is reported once as "F5 modification |<name>|".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "clients/online/wincx/login/servicedoc.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace KroBase {
class SyncDirContext;
}
namespace Monitoring {
class MonTransaction;
}
namespace QivOssXml {
class CXmlDocument;
}

namespace CX {

class QrnUserContext;

using ServiceWorkspaceList = std::vector<std::unique_ptr<ServiceWorkspace>>;

// The subkey "advertised" of the context's key is removed, then each name becomes a DWORD value 1;
// true when every name was written (also for none). Stops at the first failed write.
bool StoreAdvertisedFeatures(const QivGuiBase::Array<QivGuiBase::Val>& names, const KroBase::SyncDirContext& context);
// One record per "workspace" child of the document element, in order. S_OK, or E_OUTOFMEMORY when a
// record could not be made (the records read so far stay).
HRESULT ReadServiceDocumentWorkspaces(ServiceWorkspaceList& list, QivOssXml::CXmlDocument* document);
// The two passes over the records: names, monitoring targets and the domain group, then the other
// domains' contexts and keys.
void PropagateDomainSettings(QrnUserContext& cx, Monitoring::MonTransaction& transaction,
                             QivGuiBase::Array<QivGuiBase::AnsiStr>& changes, ServiceWorkspaceList& list,
                             const QivGuiBase::AnsiStr& pageDomainName, const QivGuiBase::AnsiStr& monitoringTarget,
                             const QivGuiBase::AnsiStr& userName, const QivGuiBase::AnsiStr& userLogName,
                             uint32_t userTelemetry, uint32_t userFeedback, QivGuiBase::AnsiStr& domainGroup,
                             QivGuiBase::AnsiStr& domainName, const QivGuiBase::AnsiStr& masterGroup,
                             bool hasMasterGroup);

// What the page load hands to the locked step, and what it gets back.
struct DomainSettingsInput {
  const QivGuiBase::KVMap& indata;
  bool hasDomainData;
  QivGuiBase::AnsiStr domainId;
  QivGuiBase::AnsiStr domainName;
  QivGuiBase::AnsiStr userName;
  QivGuiBase::AnsiStr userLogName;
  QivGuiBase::AnsiStr filteredArgs;
  QivGuiBase::AnsiStr serviceDocument;
};
struct DomainSettingsOutput {
  QivGuiBase::AnsiStr monitoringTarget;
  uint32_t userTelemetry = 0;
};
// The whole locked step; changes may already hold names and gains the ones changed here.
void RefreshDomainSettings(QrnUserContext& cx, Monitoring::MonTransaction& transaction, const DomainSettingsInput& in,
                           QivGuiBase::Array<QivGuiBase::AnsiStr>& changes, DomainSettingsOutput& out);

}  // namespace CX
