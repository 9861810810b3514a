// The page load "Init": see pageload.h and usercontext.h.
#include "clients/online/wincx/native/pageload.h"

#include <cstdio>
#include <string>

#include "clients/common/identity/machineid.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/online/wincx/native/configmethods.h"
#include "clients/online/wincx/transfers/cxhttp.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/base/domainargs.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/base/nativereply.h"
#include "clients/online/wincx/login/settingsrefresh.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/context/nativedispatch.h"
#include "clients/scope/kt/scope.h"
#include "plat/systime.h"
#include "qiv/gui/base/system/account.h"
#include "qiv/gui/base/system/version.h"
#include "qiv/gui/base/time/datetext.h"

namespace CX {

using QivGuiBase::AnsiStr;
using QivGuiBase::KVMap;
using QivGuiBase::Registry;
using QivGuiBase::Val;

namespace {

constexpr uint64_t kPluginVersionPeriodMs = 600000;
constexpr DWORD kPluginVersionTimeoutMs = 10000;

void Fire(Monitoring::MonTransaction& transaction, const char* text) {
  transaction.Fire(NativeDocModule(), 500, AnsiStr(text));
}

DWORD ReadDword(const Registry& key, const char* name, bool& present) {
  present = key.IsValueName(AnsiStr(), AnsiStr(name));
  return present ? key.Read(AnsiStr(), AnsiStr(name), 0u, true) : 0u;
}

// A folder's path without its closing separators, for comparing folders.
AnsiStr FolderText(const AnsiStr& path) {
  AnsiStr text(path);
  while (text.GetLen() > 1 && (text.GetStr()[text.GetLen() - 1] == '/' || text.GetStr()[text.GetLen() - 1] == '\\'))
    text = AnsiStr(text.GetStr(), text.GetLen() - 1);
  return text;
}

const Val* Member(const KVMap& map, const char* name) { return map.GetPtr(AnsiStr(name)); }

bool IsType(const KVMap& map, const char* name, QivGuiBase::ValType type) {
  const Val* value = Member(map, name);
  return value != nullptr && value->GetType() == type;
}

// The text of a member; another type reads as empty (and is reported as the shared value type does).
AnsiStr TextMember(const KVMap& map, const char* name) {
  const Val* value = Member(map, name);
  if (value == nullptr || value->GetType() == QivGuiBase::VAL_NIL) return AnsiStr("");
  return value->GetStr();
}

}  // namespace

AnsiStr CheckEnvironmentFeature(const AnsiStr& name) {
  if (name.IsEqual("WIN_FILESIZELIMIT", true)) {
    const Registry key(AnsiStr("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters"));
    bool present = false;
    const DWORD limit = ReadDword(key, "FileSizeLimitInBytes", present);
    return AnsiStr(present && limit >= 0x40000000u ? "OK" : "NOK");
  }
  if (name.IsEqual("WIN_FORCESHELLEXECUTE", true)) {
    const Registry wow(AnsiStr("HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node"));
    const Registry key(AnsiStr(wow.IsKey() ? "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Office\\9.0\\Common\\Internet"
                                           : "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Office\\9.0\\Common\\Internet"));
    bool present = false;
    const DWORD value = ReadDword(key, "ForceShellExecute", present);
    return AnsiStr(present && value == 1 ? "OK" : "NOK");
  }
  return AnsiStr("FAIL");
}

bool IsInstalledInProgramFolder(bool perUser, const AnsiStr& executableFolder, const AnsiStr& programFiles) {
  if (!perUser) return false;
  const AnsiStr target = FolderText(programFiles);
  if (target.GetLen() == 0) return false;
  std::string folder(FolderText(executableFolder).GetStr());
  while (!folder.empty()) {
    if (folder == target.GetStr()) return true;
    const size_t last = folder.find_last_of("/\\");
    if (last == std::string::npos || folder.size() == 1) break;
    folder = FolderText(AnsiStr(folder.substr(0, last == 0 ? 1 : last).c_str())).GetStr();
  }
  return false;
}

bool IsInstalledInProgramFolder() {
  if (!scope_per_user) return false;
  const KroBase::ProcessIdentification self;
  const QivGuiBase::Directory programFiles(QivGuiBase::DirectoryProgramFiles);
  return IsInstalledInProgramFolder(true, self.GetExecutable().GetDirectory().GetName(), programFiles.GetName());
}

AnsiStr GetCurrentISOTime() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  if (now.wYear == 0) return AnsiStr("");
  char text[80];
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond, now.wMilliseconds);
  return AnsiStr(text);
}

void SuspendBalloons(bool suspend) { CXCommon::GetCXShowBalloon()->SetActive(!suspend); }

AnsiStr ClassifyLoadTime(const QivGuiBase::Array<Val>& marks) {
  QivGuiBase::Array<Val> list(marks);  // element access is not const
  if (list.GetCount() < 2) return AnsiStr("");
  auto firstTime = [](const Val& entry, uint64_t& ns) {
    if (entry.GetType() != QivGuiBase::VAL_DIC) return false;
    QivGuiBase::Array<Val> values = entry.GetDic().GetValues();
    if (values.GetCount() == 0 || values[0].GetType() != QivGuiBase::VAL_STR) return false;
    return QivGuiBase::ISOStr2TimeStamp(values[0].GetStr().GetStr(), ns) == 0;
  };
  uint64_t t0 = 0;
  uint64_t t1 = 0;
  if (!firstTime(list[0], t0) || !firstTime(list[static_cast<int>(list.GetCount() - 1)], t1) || t1 <= t0) return AnsiStr("");
  const uint64_t span = t1 - t0;
  if (span < 2000000000ull) return AnsiStr("");
  return AnsiStr(span < 5000000000ull ? "Short" : span < 10000000000ull ? "Medium" : "Long");
}

AnsiStr FirstNameLabel(const AnsiStr& computerName) {
  // A miss gives the length.
  return AnsiStr(computerName.GetStr(), computerName.Find('.'));
}

AnsiStr ParsePluginVersion(const AnsiStr& body) {
  if (!body.Contains('.')) return body;
  QivGuiBase::Version version;
  version.Parse(body);
  char text[24];
  snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(version.GetNr()));
  return AnsiStr(text);
}

AnsiStr QrnUserContext::GetPluginVersion() const {
  std::lock_guard<std::mutex> hold(refreshTextLock_);
  return refreshText_;
}

void QrnUserContext::UiThreadBrowserF5(const KVMap& request, const KVMap& indata, Val& outdata,
                                       Monitoring::MonTransaction& transaction) {
  INativePeers& peers = GetNativePeers();
  // 1
  Fire(transaction, "F5 handling");
  // 2
  const AnsiStr domainId = TextMember(indata, "domainid");
  const AnsiStr domainName = TextMember(indata, "domainname");
  const AnsiStr domainArgs = TextMember(indata, "domainhrefargs");
  const AnsiStr userName = TextMember(indata, "username");
  const AnsiStr userLogName = TextMember(indata, "userlogname");
  bool hasDomainData = false;
  for (const char* name : {"domainid", "domainname", "domainhrefargs", "username", "userlogname"}) {
    const Val* value = Member(indata, name);
    if (value != nullptr && value->GetType() != QivGuiBase::VAL_NIL) hasDomainData = true;
  }
  // 3
  const AnsiStr filteredArgs = FilterDomainHrefArgs(domainArgs);
  // 4
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| F5 |     domain|%s|%s|%s|%s|", workspace_.GetDomainHref().GetStr(),
                                        domainId.GetStr(), domainName.GetStr(), domainArgs.GetStr()));
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| F5 |       user|%s|%s|%s|%s|", workspace_.GetUserId().GetStr(),
                                        userName.GetStr(), userLogName.GetStr(), filteredArgs.GetStr()));
  // 5
  const AnsiStr publicAccess = TextMember(indata, "publicaccessbaseurl");
  if (publicAccess.GetLen() != 0) {
    Registry domainKey = syncContext_.GetRegistry();
    domainKey.Reduce();
    domainKey.Write(AnsiStr(), AnsiStr("DomainPublicAccessHref"), publicAccess);
  }
  // 6
  if (hasDomainData) {
    CXHttp::HttpRequestCallbackProviderSystray* provider = CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(
        CXCommon::GetGlobalHttpRequestSystraySession());
    if (provider != nullptr) {
      provider->AssignIdentity(workspace_.GetUserId());
      provider->AssignContext(userLogName);
      provider->Release();
    }
  }
  // 7
  const AnsiStr suite = TextMember(indata, "suitename");
  if (suite.GetLen() != 0) RegWriteLangString(AnsiStr("suite"), suite);
  // 8
  if (IsType(indata, "serverversion", QivGuiBase::VAL_STR)) SetServerVersion(TextMember(indata, "serverversion"));
  // 9
  {
    const Val* given = Member(request, "performance");
    QivGuiBase::Array<Val> marks;
    if (given != nullptr && given->GetType() == QivGuiBase::VAL_VEC) marks = given->GetVec();
    KVMap enter;
    enter.SetEntry(AnsiStr("cx_enter"), Val(GetCurrentISOTime()));
    marks.Append(Val(enter));
    const AnsiStr json = QivGuiBase::Val2JSONStr(Val(marks), true);
    Trace(kTraceInfo, QivGuiBase::FmtArgs("| F5 |    extperf|%s", json.GetStr()));
    const AnsiStr kind = ClassifyLoadTime(marks);
    if (kind.GetLen() != 0) {
      AnsiStr text("F5-Ext-");
      text += kind;
      text += "-Duration";
      transaction.Fire(HttpIOModule(), 3997, text, json);
    }
  }
  // 10
  const Val* cookieAuth = Member(indata, "cookieauth");
  const bool cookieAuthGiven = cookieAuth != nullptr && cookieAuth->GetType() == QivGuiBase::VAL_BOOL;
  const uint32_t useToken = cookieAuthGiven ? (cookieAuth->GetBool() ? 1u : 0u)
                                            : (CXHttp::LoginState::GetScopeTokenDefault() != 0 ? 1u : 0u);
  const AnsiStr cookieNames = TextMember(indata, "cookienames");
  const AnsiStr cookies = TextMember(indata, "cookies");
  const AnsiStr bindToken = TextMember(indata, "devicebindtoken");
  Trace(kTraceInfo, QivGuiBase::FmtArgs("| F5 |       cred|use login token|%lu|filter|%s|, token string length = %u, "
                                        "device token length = %u",
                                        static_cast<unsigned long>(useToken), cookieNames.GetStr(), cookies.GetLen(),
                                        bindToken.GetLen()));
  QivGuiBase::Array<AnsiStr> changes;
  if (hasDomainData || cookieAuthGiven) {
    if (syncContext_.PatchUseLoginToken(" F5 ", changes, useToken))
      syncContext_.GetRegistry().Write(AnsiStr(), AnsiStr("UseLoginToken"), static_cast<unsigned long>(useToken), false);
    credentials_.SetTokenFilter(cookieNames);
  }
  if (bindToken.GetLen() == 0) {
    Fire(transaction, "F5-Credential validation request");
    const AnsiStr tokens = peers.TokenFilterApply(*this, cookies);
    peers.ProcessTokenString(*this, tokens, transaction);
  }
  AnsiStr serviceDocument;
  if (hasDomainData && !HasServiceDocument()) {
    Fire(transaction, "F5-CMIS request");
    PeekCmisRoot(transaction, serviceDocument);
  }
  // 11
  SuspendBalloons(true);
  // 12
  DomainSettingsOutput settings;
  RefreshDomainSettings(*this, transaction,
                        DomainSettingsInput{indata, hasDomainData, domainId, domainName, userName, userLogName,
                                            filteredArgs, serviceDocument},
                        changes, settings);
  // 13
  KroBase::TimeThresholdContext& timer = GetPluginVersionTimer();
  timer.NotifyOperationStarted();
  if (GetPluginVersion().GetLen() == 0 || timer.OperationNeedsPerformed(kPluginVersionPeriodMs, nullptr)) {
    AnsiStr url(workspace_.GetDomainHref());
    url += "qrnasp/content/lib/";
    url += "pluginversion.txt";
    AnsiStr error;
    AnsiStr body;
    KVMap headers;
    KVMap responseHeaders;
    LONG status = 0;
    if (SUCCEEDED(HttpGet(error, transaction, url, headers, body, responseHeaders, status, nullptr,
                          kPluginVersionTimeoutMs, 0, kPluginVersionTimeoutMs)) &&
        status >= 200 && status <= 299) {
      {
        std::lock_guard<std::mutex> hold(refreshTextLock_);
        refreshText_ = ParsePluginVersion(body);
      }
      timer.NotifyOperationPerformed();
    }
  }
  // 14
  if (bindToken.GetLen() != 0) {
    const Registry importKey = KroBase::GetINRegistry(workspace_.GetDomainHref());
    const AnsiStr bindingId = importKey.Read(AnsiStr(), AnsiStr("DeviceBindingID"), AnsiStr(""));
    if (bindingId.GetLen() != 0) importKey.Delete(AnsiStr(), AnsiStr("DeviceBindingID"));
    const TransactionReport report(transaction);
    CXCommon::GetDeviceTokenAuthMgr()->FinalizeBinding(&report, bindToken, bindingId);
  }
  // 15
  SuspendBalloons(false);
  // 16
  KVMap feature;
  feature.SetEntry(AnsiStr("win_forceshellexecute"), Val(CheckEnvironmentFeature(AnsiStr("WIN_FORCESHELLEXECUTE"))));
  feature.SetEntry(AnsiStr("win_filesizelimit"), Val(CheckEnvironmentFeature(AnsiStr("WIN_FILESIZELIMIT"))));
  for (const char* name : {"win_tp_assignstate", "dragstart", "cookiehttponly", "ddimport"})
    feature.SetEntry(AnsiStr(name), Val(AnsiStr("OK")));
  KVMap process;
  process.SetEntry(AnsiStr("image"), Val(processId_.GetExecutable().GetName()));
  process.SetEntry(AnsiStr("id"), Val(static_cast<int64_t>(processId_.GetProcessId())));
  const LONG utc = 0;
  process.SetEntry(AnsiStr("start"), Val(QivGuiBase::DateTime2ISOStr(processId_.GetCreationTime(), nullptr, &utc)));
  KVMap answer;
  char version[16];
  snprintf(version, sizeof version, "%u", static_cast<unsigned>(KroBase::KroVersionFull()));
  answer.SetEntry(AnsiStr("version"), Val(AnsiStr(version)));
  answer.SetEntry(AnsiStr("updateversion"), Val(GetPluginVersion()));
  answer.SetEntry(AnsiStr("macaddress"), Val(CXCommon::GetMACAddress()));
  answer.SetEntry(AnsiStr("computername"), Val(FirstNameLabel(QivGuiBase::Account::GetComputerNameA())));
  answer.SetEntry(AnsiStr("isgrandlinecloudplugin"), Val(IsInstalledInProgramFolder()));
  answer.SetEntry(AnsiStr("processinfo"), Val(process));
  answer.SetEntry(AnsiStr("feature"), Val(feature));
  if (settings.monitoringTarget.GetLen() != 0 && settings.userTelemetry != 10) WakeMonitoring();
  answer.SetEntry(AnsiStr("telemetryinitialized"), Val(IsMonitoringWoken()));
  // 17
  outdata = Val(answer);
  // 18
  if (CXCommon::IsCurlEnabled(syncContext_.GetRegistry()))
    transaction.Fire(NativeDocModule(), 500, 0, 0, AnsiStr("F5 done (cURL)"));
  else
    transaction.Fire(NativeDocModule(), 500, 0, 16, AnsiStr("F5 done (no cURL)"));
}

}  // namespace CX
