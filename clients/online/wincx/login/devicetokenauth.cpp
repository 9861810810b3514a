// The device-token object, the session hand-over and the login start: see devicetokenauth.h.
#include "clients/online/wincx/login/devicetokenauth.h"

#include <new>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/login/devicesession.h"
#include "clients/common/invoke/invoker.h"
#include "clients/online/wincx/login/loginconfirm.h"
#include "clients/online/wincx/context/synccommands.h"
#include "clients/online/wincx/context/usercontext.h"
#include "qiv/gui/base/values/uri.h"

namespace CX {

using QivGuiBase::AnsiStr;

bool HttpAuthenticationDeviceTokenSystray::Run(DWORD attempt, DWORD, const CXHttp::HttpAuthenticationInputData&,
                                               bool& cancelled, bool& suppliedWithoutAsking) {
  cancelled = false;
  suppliedWithoutAsking = true;
  if (attempt != 1) return false;
  CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr();
  if (manager == nullptr) return false;
  // The session reported its failure to the user already: its text is not needed here.
  AnsiStr error;
  return SUCCEEDED(manager->CreateSession(nullptr, nullptr, nullptr, nullptr, error));
}

DeviceTokenAuthMgrSeizeTokenExec::DeviceTokenAuthMgrSeizeTokenExec(CXCommon::IDeviceAuthentication* context,
                                                                   const AnsiStr& token)
    : context_(context), token_(token) {
  if (context_ != nullptr) context_->AddRef();
}

DeviceTokenAuthMgrSeizeTokenExec::~DeviceTokenAuthMgrSeizeTokenExec() {
  // The token's bytes are shared with the login state's copy: not wiped here.
  if (context_ != nullptr) context_->Release();
}

void DeviceTokenAuthMgrSeizeTokenExec::Run() {
  if (context_ != nullptr) context_->SetDeviceToken(token_);
}

HRESULT SeizeDeviceToken(CXCommon::IDeviceAuthentication* context, const AnsiStr& token) {
  if (context == nullptr) return E_POINTER;
  auto* call = new (std::nothrow) DeviceTokenAuthMgrSeizeTokenExec(context, token);
  if (call == nullptr) return E_OUTOFMEMORY;
  const HWND window = context->GetMainWindow();
  if (window != nullptr && GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
    call->Run();
    call->Dispose();
    return S_OK;
  }
  // A call that cannot be posted is freed by Post, and with it the reference on the context.
  if (UIExec::Post(call)) return S_OK;
  Trace(kTraceError, "[CX][DTA] device session not handed to the user context: the post failed");
  return E_FAIL;
}

void InstallDeviceTokenAuthentication() {
  CXHttp::HttpAuthenticationPoolSystray::SetProcessFactory(CXHttp::HttpAuthenticationKindDeviceToken, []() -> CXHttp::HttpAuthentication* {
    return new (std::nothrow) HttpAuthenticationDeviceTokenSystray;
  });
  SetSeizeTokenHandler(&SeizeDeviceToken);
}

void ShowLogin(Monitoring::MonTransaction& transaction, const KroBase::WsContext& context, bool showErrors,
               bool& authenticated) {
  authenticated = false;
  bool offline = false, available = false;
  if (CXCommon::DeviceTokenAuthMgr* manager = CXCommon::GetDeviceTokenAuthMgr()) {
    const TransactionReport report(transaction);
    manager->CheckAndAuthenticate(&report, showErrors, offline, authenticated, available);
  }
  if (authenticated) return;
  AnsiStr theme;
  const AnsiStr group = context.GetKey().Read(AnsiStr(""), AnsiStr("UDMasterGroup"), AnsiStr(""));
  if (group.GetLen() != 0) theme = AnsiStr("theme:") + group;
  ZorelInvoker invoker(context.GetDomainHref(), AnsiStr("login"));
  invoker.StartINProcess(showErrors && available, theme);
}

// ---- The user context's side ----

HRESULT STDMETHODCALLTYPE QrnUserContext::SetDeviceToken(const AnsiStr& token) {
  Monitoring::MonTransaction transaction(GetMonitoringNumber(), workspace_, nullptr);
  const AnsiStr host = QivGuiBase::UriReference(url_).GetHost();
  uint32_t access = 10;
  if (token.GetLen() != 0) {
    credentials_.QrnTokenSetConfirmed(host, workspace_, token);
    credentials_.SetTokenProvided(true);
    ForwardToken(credentials_, GetMonitoringNumber(), &transaction, workspace_, syncContext_, token);
    access = 1;
  } else {
    credentials_.ForgetToken(host);
  }
  syncContext_.SaveValueUserAccess("devtoken", access);
  return S_OK;
}

}  // namespace CX
