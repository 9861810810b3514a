// The domain and user settings refresh of the page load: see settingsrefresh.h.
#include "clients/online/wincx/login/settingsrefresh.h"

#include <new>

#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "qiv/oss/xmlreader/document/xmldocument.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;

namespace {

void Fire(Monitoring::MonTransaction& transaction, const AnsiStr& text) {
  transaction.Fire(NativeDocModule(), 500, text);
}

// A text written, or the value deleted when the text is empty.
void WriteOrDelete(const Registry& key, const char* name, const AnsiStr& text) {
  if (text.GetLen() != 0)
    key.Write(AnsiStr(), AnsiStr(name), text);
  else
    key.Delete(AnsiStr(), AnsiStr(name));
}

const Val* Member(const KVMap& map, const char* name) { return map.GetPtr(AnsiStr(name)); }

bool IsType(const KVMap& map, const char* name, QivGuiBase::ValType type) {
  const Val* value = Member(map, name);
  return value != nullptr && value->GetType() == type;
}

// The named mutex, released on every way out.
class ContextListLock {
 public:
  ContextListLock() : mutex_(QivGuiBase::CreateMutexA(false, kContextListMutex)) {
    if (mutex_ != nullptr) QivGuiBase::WaitForMutex(mutex_, INFINITE);
  }
  ~ContextListLock() { Release(); }
  ContextListLock(const ContextListLock&) = delete;
  ContextListLock& operator=(const ContextListLock&) = delete;
  void Release() {
    if (mutex_ == nullptr) return;
    QivGuiBase::DropMutex(mutex_);
    QivGuiBase::CloseMutex(mutex_);
    mutex_ = nullptr;
  }

 private:
  void* mutex_;
};

// Holds the parsed service document.
class DocumentRef {
 public:
  ~DocumentRef() {
    if (document_ != nullptr) document_->Release();
  }
  QivOssXml::CXmlDocument** Out() { return &document_; }
  QivOssXml::CXmlDocument* Get() const { return document_; }

 private:
  QivOssXml::CXmlDocument* document_ = nullptr;
};

}  // namespace

bool StoreAdvertisedFeatures(const QivGuiBase::Array<Val>& names, const KroBase::SyncDirContext& context) {
  Registry key = context.GetRegistry();
  key.Append(AnsiStr("advertised"));
  key.RemoveKey();
  QivGuiBase::Array<Val> list(names);  // element access is not const
  for (unsigned i = 0; i < list.GetCount(); ++i) {
    const Val& entry = list[static_cast<int>(i)];
    const AnsiStr name = entry.GetType() == QivGuiBase::VAL_STR ? entry.GetStr() : AnsiStr("");
    if (!key.Write(AnsiStr(), name, 1ul, false)) return false;
  }
  return true;
}

HRESULT ReadServiceDocumentWorkspaces(ServiceWorkspaceList& list, QivOssXml::CXmlDocument* document) {
  if (document == nullptr) return S_OK;
  QivOssXml::CXmlNode* root = nullptr;
  if (document->GetDocumentElement(&root) != S_OK || root == nullptr) return S_OK;
  QivOssXml::CXmlNode* child = nullptr;
  if (root->GetFirstChild(&child) != S_OK) child = nullptr;
  HRESULT result = S_OK;
  while (child != nullptr) {
    AnsiStr name;
    if (child->GetKind() == QivOssXml::XmlNodeElement && SUCCEEDED(child->GetLocalName(name)) && name == "workspace") {
      auto* workspace = new (std::nothrow) ServiceWorkspace();
      if (workspace == nullptr) {
        result = E_OUTOFMEMORY;
        child->Release();
        break;
      }
      list.emplace_back(workspace);
      OpenServiceDocument(*workspace, child);
    }
    QivOssXml::CXmlNode* next = nullptr;
    if (child->GetNextSibling(&next) != S_OK) next = nullptr;
    child->Release();
    child = next;
  }
  root->Release();
  return result;
}

void PropagateDomainSettings(QrnUserContext& cx, Monitoring::MonTransaction&, QivGuiBase::Array<AnsiStr>& changes,
                             ServiceWorkspaceList& list, const AnsiStr& pageDomainName, const AnsiStr& monitoringTarget,
                             const AnsiStr& userName, const AnsiStr& userLogName, uint32_t userTelemetry,
                             uint32_t userFeedback, AnsiStr& domainGroup, AnsiStr& domainName,
                             const AnsiStr& masterGroup, bool hasMasterGroup) {
  const KroBase::WsContext& workspace = cx.GetWsContext();
  const AnsiStr& domainHref = workspace.GetDomainHref();
  const AnsiStr& userId = workspace.GetUserId();
  const Registry contextKey = cx.GetSyncContext().GetRegistry();
  AnsiStr supportTeam;
  AnsiStr supportSource;
  bool first = true;
  // 1
  for (const std::unique_ptr<ServiceWorkspace>& record : list) {
    Tyvo::CMIS_RepositoryInfo& info = record->repositoryInfo;
    if (info.domainName.GetLen() == 0)
      info.PatchDomainName(pageDomainName, KroBase::IsPublicCloudHref(QivGuiBase::UriReference(info.baseUrl)),
                           list.size() > 1);
    if (info.performanceMonitoringUrl.GetLen() == 0 && monitoringTarget.HasPrefix(domainHref)) {
      AnsiStr target(info.baseUrl);
      target += monitoringTarget.GetStr() + domainHref.GetLen();
      info.performanceMonitoringUrl = target;
    }
    if (!info.baseUrl.IsEqual(domainHref, true)) {
      Registry otherDomainKey = KroBase::WsContext(info.baseUrl, userId).GetKey();
      otherDomainKey.Reduce();
      domainGroup = otherDomainKey.Read(AnsiStr(), AnsiStr("DomainGroup"), domainGroup);
    } else if (info.domainName.GetLen() != 0) {
      domainName = info.domainName;
    }
    if (first) {
      supportTeam = info.supportTeamName;
      supportSource = info.supportSource;
      WriteOrDelete(contextKey, "SupportTeamName", supportTeam);
      WriteOrDelete(contextKey, "SupportSource", supportSource);
      first = false;
    }
  }
  // 2
  const AnsiStr organization = contextKey.Read(AnsiStr(), AnsiStr("OrganizationName"), AnsiStr(""));
  const AnsiStr issuers = contextKey.Read(AnsiStr(), AnsiStr("DeviceBindingCCIssuerCNs"), AnsiStr(""));
  for (const std::unique_ptr<ServiceWorkspace>& record : list) {
    const Tyvo::CMIS_RepositoryInfo& info = record->repositoryInfo;
    if (info.baseUrl.GetLen() == 0 || info.baseUrl.IsEqual(domainHref, true)) continue;
    SyncRootContext other;
    other.LoadFromRegistry(info.baseUrl, userId);
    other.Patch(changes, domainGroup, info.domainId, info.domainName, info.performanceMonitoringUrl,
                userName.GetLen() != 0 ? userName : info.userName,
                userLogName.GetLen() != 0 ? userLogName : info.userLogName, userTelemetry, userFeedback);
    other.SaveIntoRegistry();
    const Registry otherKey = KroBase::WsContext(info.baseUrl, userId).GetKey();
    otherKey.Write(AnsiStr(), AnsiStr("OrganizationName"), organization);
    otherKey.Write(AnsiStr(), AnsiStr("DeviceBindingCCIssuerCNs"), issuers);
    WriteOrDelete(otherKey, "SupportTeamName", supportTeam);
    WriteOrDelete(otherKey, "SupportSource", supportSource);
    if (hasMasterGroup)
      otherKey.Write(AnsiStr(), AnsiStr("UDMasterGroup"), masterGroup);
    else
      otherKey.Delete(AnsiStr(), AnsiStr("UDMasterGroup"));
  }
}

void RefreshDomainSettings(QrnUserContext& cx, Monitoring::MonTransaction& transaction, const DomainSettingsInput& in,
                           QivGuiBase::Array<AnsiStr>& changes, DomainSettingsOutput& out) {
  const KroBase::WsContext& workspace = cx.GetWsContext();
  SyncRootContext& root = cx.GetSyncRootContext();
  const KVMap& indata = in.indata;
  // 1
  ContextListLock lock;
  Fire(transaction, AnsiStr("F5-Mutex (in)"));
  // 2
  root.LoadFromRegistry(workspace.GetDomainHref(), workspace.GetUserId());
  const Registry contextKey = root.GetRegistry();
  // 3
  const bool argsChanged = in.hasDomainData && root.GetUserRoleArgs() != in.filteredArgs;
  // 4
  AnsiStr domainGroup = root.GetDomainGroup();
  AnsiStr domainName = root.GetDomainName().GetLen() != 0 ? root.GetDomainName() : in.domainName;
  // 5
  uint32_t userFeedback = 0;
  cx.GetMonitoringSettings(indata, out.monitoringTarget, out.userTelemetry, userFeedback);
  // 6
  if (IsType(indata, "nativeclientoptions", QivGuiBase::VAL_VEC))
    CXCommon::GetNativeClientOptions()->Update(Member(indata, "nativeclientoptions")->GetVec());
  // 7
  if (IsType(indata, "advertised", QivGuiBase::VAL_VEC)) StoreAdvertisedFeatures(Member(indata, "advertised")->GetVec(), root);
  // 8
  if (IsType(indata, "organizationname", QivGuiBase::VAL_STR))
    contextKey.Write(AnsiStr(), AnsiStr("OrganizationName"), Member(indata, "organizationname")->GetStr());
  // 9
  if (IsType(indata, "devicebindccissuercns", QivGuiBase::VAL_VEC)) {
    QivGuiBase::Array<Val> names = Member(indata, "devicebindccissuercns")->GetVec();
    AnsiStr joined;
    for (unsigned i = 0; i < names.GetCount(); ++i) {
      if (i != 0) joined += "|";
      joined += names[static_cast<int>(i)].GetStr();
    }
    contextKey.Write(AnsiStr(), AnsiStr("DeviceBindingCCIssuerCNs"), joined);
  }
  // 10
  if (in.hasDomainData) {
    const bool hasMasterGroup = IsType(indata, "udmastergroup", QivGuiBase::VAL_STR);
    const AnsiStr masterGroup = hasMasterGroup ? Member(indata, "udmastergroup")->GetStr() : AnsiStr("");
    if (in.serviceDocument.GetLen() != 0) {
      cx.SetServiceDocument();
      DocumentRef document;
      if (SUCCEEDED(QivOssXml::CXmlDocument::Create(QivOssXml::XmlLibParserDefault,
                                                    QivOssXml::XmlLibEncodingUtf8, document.Out())) &&
          SUCCEEDED(document.Get()->LoadFromStr(in.serviceDocument.GetStr(), QivOssXml::XmlLibEncodingUtf8))) {
        if (domainGroup.GetLen() == 0) domainGroup = workspace.GetDomainHref();
        ServiceWorkspaceList list;
        ReadServiceDocumentWorkspaces(list, document.Get());
        PropagateDomainSettings(cx, transaction, changes, list, in.domainName, out.monitoringTarget, in.userName,
                                in.userLogName, out.userTelemetry, userFeedback, domainGroup, domainName, masterGroup,
                                hasMasterGroup);
      } else {
        Trace(kTraceError, "| F5 |service document|not XML|");
      }
    }
    if (!cx.HasServiceDocument() && root.GetUseLoginToken() != 1) cx.SetServiceDocument();
    const unsigned before = changes.GetCount();
    root.Patch(changes, domainGroup, in.domainId, domainName, out.monitoringTarget, in.userName, in.userLogName,
               out.userTelemetry, userFeedback);
    if (argsChanged) {
      root.SetUserRoleArgs(in.filteredArgs);
      root.SaveIntoRegistry();
    } else if (changes.GetCount() > before) {
      root.SaveIntoRegistry();
    }
    if (cx.HasServiceDocument()) {
      const TransactionReport report(transaction);
      CXCommon::GetDeviceTokenAuthMgr()->LoadComplementaryContexts(&report, true);
    }
    const Registry settings = KroBase::ScopedKeySettings();
    settings.RemoveKey();
    settings.Write(AnsiStr(), AnsiStr("DomainGroup"), domainGroup);
    settings.Write(AnsiStr(), AnsiStr("DomainId"), in.domainId);
    settings.Write(AnsiStr(), AnsiStr("DomainName"), domainName);
    settings.Write(AnsiStr(), AnsiStr("UrlBase"), workspace.GetDomainHref());
    settings.Write(AnsiStr(), AnsiStr("UrlArguments"), in.filteredArgs);
    settings.Write(AnsiStr(), AnsiStr("Telemetry"), out.userTelemetry == 10 ? AnsiStr("") : out.monitoringTarget);
    settings.Write(AnsiStr(), AnsiStr("UserId"), workspace.GetUserId());
    settings.Write(AnsiStr(), AnsiStr("UserName"), in.userName);
    settings.Write(AnsiStr(), AnsiStr("UserLogName"), in.userLogName);
    if (hasMasterGroup)
      contextKey.Write(AnsiStr(), AnsiStr("UDMasterGroup"), masterGroup);
    else
      contextKey.Delete(AnsiStr(), AnsiStr("UDMasterGroup"));
  }
  // 11
  lock.Release();
  Fire(transaction, AnsiStr("F5-mutex (out)"));
  // 12
  for (unsigned i = 0; i < changes.GetCount(); ++i) {
    AnsiStr text("F5 modification |");
    text += changes[static_cast<int>(i)];
    text += "|";
    Fire(transaction, text);
  }
}

}  // namespace CX
