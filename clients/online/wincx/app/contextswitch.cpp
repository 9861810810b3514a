// The user's current context, the sinks' notifications, the client UI process check, the logout and
// the device state of the user context: see usercontext.h.
#include <cstdint>

#include "clients/common/options/clientoptions.h"
#include "clients/kro/base/KroBase.h"
#include "clients/kro/base/actions/actiontypes.h"
#include "clients/kro/base/current/currentcx.h"
#include "clients/kro/base/utility/version.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/login/logout.h"
#include "clients/online/wincx/base/messagelog.h"
#include "clients/online/wincx/context/startup.h"
#include "clients/common/texts/textfill.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"

namespace CX {
namespace {

constexpr UINT kContextChanged = 1042;
constexpr UINT kContextLoggedOut = 1040;
constexpr unsigned kGetVersion = 2103;
constexpr unsigned kSuffixLength = 16;
constexpr DWORD kDeviceWiping = 7003;

// The host of an address, its escapes resolved.
AnsiStr HostOf(const AnsiStr& address) { return QivGuiBase::UriReference(address).GetHost(); }

bool EndsWithSuffix(const AnsiStr& host, const AnsiStr& suffix) {
  const unsigned length = host.GetLen();
  const AnsiStr tail = length > kSuffixLength ? AnsiStr(host.GetStr() + (length - kSuffixLength)) : host;
  return AnsiStr::Compare(tail.GetStr(), suffix.GetStr(), true) == 0;
}

}  // namespace

AnsiStr GetCloudDomainSuffix() {
  return CXCommon::RegReadConfigValue(AnsiStr("CloudDomainSuffix"), AnsiStr(".zorel-cloud.com"));
}

void QrnUserContext::BroadcastToSinks(UINT message, LPARAM value) {
  for (const AnsiStr& name : {KroBase::GetOXClassName(), KroBase::GetSapClassName(), KroBase::GetMapiMoveClassName(),
                              KroBase::GetMapiSyncClassName()})
    KroBase::RunAction(message, QivGuiBase::WideStr(name), value);
}

void QrnUserContext::SwitchToSelf() {
  // 1
  void* mutex = QivGuiBase::CreateMutexA(false, kContextListMutex);
  if (mutex != nullptr) QivGuiBase::WaitForMutex(mutex, INFINITE);
  // 2
  AnsiStr currentUser, currentHref;
  const QivGuiBase::Registry current = KroBase::GetCurrentCX(KroBase::CurrentDomainExternal);
  if (current.GetPath().GetLen() != 0) {
    currentUser = current.Read(AnsiStr(""), AnsiStr("UserId"), AnsiStr(""));
    if (currentUser.GetLen() != 0) {
      QivGuiBase::Registry parent = current;
      parent.Reduce();
      currentHref = parent.Read(AnsiStr(""), AnsiStr("DomainHref"), AnsiStr(""));
    }
  }
  // 3
  bool wanted = true;
  if (currentHref.GetLen() != 0) {
    if (AnsiStr::Compare(currentHref.GetStr(), url_.GetStr(), true) == 0 &&
        AnsiStr::Compare(currentUser.GetStr(), user_.GetStr(), true) == 0) {
      wanted = false;
    } else {
      const AnsiStr suffix = GetCloudDomainSuffix();
      if (!EndsWithSuffix(HostOf(currentHref), suffix) && EndsWithSuffix(HostOf(url_), suffix)) wanted = false;
    }
  }
  // 4
  bool switched = false;
  if (wanted) {
    if (KroBase::PersistCurrentCX(KroBase::CurrentDomainExternal, url_, user_)) {
      Trace(kTraceInfo, QivGuiBase::FmtArgs("| CX |from WSCX  |%s|%s|", currentUser.GetStr(), currentHref.GetStr()));
      Trace(kTraceInfo, QivGuiBase::FmtArgs("| CX |to --WSCX->|%s|%s|", user_.GetStr(), url_.GetStr()));
      switched = true;
    } else {
      TraceError("| CX |   ? WSCX ?|unable to persist external context identity|");
    }
  }
  // 5
  if (mutex != nullptr) {
    QivGuiBase::DropMutex(mutex);
    QivGuiBase::CloseMutex(mutex);
  }
  // 6
  if (!switched) return;
  BroadcastToSinks(kContextChanged, 0);
  ZorelInvoker invoker;
  invoker.PostToTarget(kContextChanged, 0, 0);
}

bool QrnUserContext::ProcessHasUI() {
  // 1
  if (uiWindow_ != nullptr) {
    if (IsWindow(uiWindow_)) return true;
    TraceError(QivGuiBase::FmtArgs("ProcessHasUI: UI window %p gone", static_cast<void*>(uiWindow_)).GetStr());
    return false;
  }
  // 2
  ZorelInvoker invoker;
  invoker.SetUITarget();
  const long long version = invoker.SendToTarget(kGetVersion, AnsiStr(""));
  if (version <= 0) {
    TraceError("ProcessHasUI: no UI process");
    return false;
  }
  if (static_cast<unsigned long long>(version) > KroBase::KroVersionFull()) {
    Trace(kTraceInfo, "ProcessHasUI: updated UI process");
    return false;
  }
  uiWindow_ = invoker.GetTargetWindow();
  if (uiWindow_ != nullptr)
    Trace(kTraceInfo, QivGuiBase::FmtArgs("ProcessHasUI: UI window %p seen", static_cast<void*>(uiWindow_)));
  return true;
}

void QrnUserContext::Logout() {
  // 1
  if (webViewHost_ != nullptr) {
    webViewHost_->Exec(nullptr, 45, 2, nullptr, nullptr);
    KroBase::RunAction(kContextLoggedOut, QivGuiBase::WideStr(KroBase::GetOXClassName()),
                       static_cast<LPARAM>(workspace_.GetNumber()));
  }
  // 2
  AnsiStr error;
  LONG status = 0;
  const HRESULT hr = UserContextLogout(*this, syncContext_, error, status, true, true);
  // 3
  if (FAILED(hr) || status < 200 || status > 299 || GetLoginMode() != 1) return;
  ContextName self{url_, user_};
  EnumWindows(LogoutOtherContextsProc, reinterpret_cast<LPARAM>(&self));
}

bool QrnUserContext::GetDeviceStateError(AnsiStr& message) {
  const QivGuiBase::Registry& key = workspace_.GetKey();
  if (key.Read(AnsiStr(""), AnsiStr("DeviceState"), 0u, false) != kDeviceWiping) return true;
  const AnsiStr detail = key.Read(AnsiStr(""), AnsiStr("DeviceStateError"), AnsiStr(""));
  if (detail.GetLen() != 0)
    message = FillText(GetText(344, AnsiStr("The device could not be wiped. Deletion will be retried later. Details: %1$s")),
                       {detail});
  else
    message = GetText(343, AnsiStr("The device is currently being wiped. Please try again later."));
  return false;
}

bool QrnUserContext::CheckLogin(Monitoring::MonTransaction&) {
  AnsiStr message;
  if (GetDeviceStateError(message)) return true;
  LogMessage(nullptr, 10, message, false);
  return false;
}

void QrnUserContext::LogoutCredentials() {
  AnsiStr error;
  LONG status = 0;
  UserContextLogout(*this, syncContext_, error, status, false, false);
}

}  // namespace CX
