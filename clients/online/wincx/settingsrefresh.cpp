#include "clients/online/wincx/settingsrefresh.h"

#include "clients/online/wincx/usercontext.h"

namespace CX {

bool StoreAdvertisedFeatures(const QivGuiBase::Array<QivGuiBase::Val>&, const KroBase::SyncDirContext&) { return false; }
HRESULT ReadServiceDocumentWorkspaces(ServiceWorkspaceList&, QivOssXml::CXmlDocument*) { return E_NOTIMPL; }
void PropagateDomainSettings(QrnUserContext&, Monitoring::MonTransaction&, QivGuiBase::Array<QivGuiBase::AnsiStr>&,
                             ServiceWorkspaceList&, const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&,
                             const QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&, uint32_t, uint32_t,
                             QivGuiBase::AnsiStr&, QivGuiBase::AnsiStr&, const QivGuiBase::AnsiStr&, bool) {}
void RefreshDomainSettings(QrnUserContext&, Monitoring::MonTransaction&, const DomainSettingsInput&,
                           QivGuiBase::Array<QivGuiBase::AnsiStr>&, DomainSettingsOutput&) {}

}  // namespace CX
