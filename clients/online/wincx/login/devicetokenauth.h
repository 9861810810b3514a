// Where the device token meets the rest of the client: the authentication pool's object of kind 2,
// which opens a new device session when the server rejects a request's session; the hand-over of
// every new (or ended) device session to the user context on its main window's thread; and the login
// start, which tries the device binding before it starts the interactive login process.
#pragma once

#include "clients/common/http/request/auth/credentialprompt.h"
#include "clients/common/singletons/lazyobjects.h"
#include "clients/online/wincx/base/uiexec.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace Monitoring {
class MonTransaction;
}

namespace CX {

class QrnUserContext;

// Kind 2 of the pool: no user, password or scheme is ever filled; it is tried once per request.
class HttpAuthenticationDeviceTokenSystray final : public CXHttp::HttpAuthenticationHttp {
 public:
  HttpAuthenticationDeviceTokenSystray() = default;
  bool Run(DWORD attempt, DWORD supplied, const CXHttp::HttpAuthenticationInputData& input, bool& cancelled,
           bool& suppliedWithoutAsking) override;
  void Activate(const CXHttp::HttpAuthenticationInputData&) override {}
  void Cancel() override {}

 private:
  ~HttpAuthenticationDeviceTokenSystray() override = default;
};

// The hand-over on the window thread: holds a reference on the context until it is destroyed.
class DeviceTokenAuthMgrSeizeTokenExec final : public UIExec {
 public:
  DeviceTokenAuthMgrSeizeTokenExec(CXCommon::IDeviceAuthentication* context, const QivGuiBase::AnsiStr& token);
  ~DeviceTokenAuthMgrSeizeTokenExec() override;
  DeviceTokenAuthMgrSeizeTokenExec(const DeviceTokenAuthMgrSeizeTokenExec&) = delete;
  DeviceTokenAuthMgrSeizeTokenExec& operator=(const DeviceTokenAuthMgrSeizeTokenExec&) = delete;
  void Run() override;

 private:
  CXCommon::IDeviceAuthentication* context_;
  QivGuiBase::AnsiStr token_;
};

// The device-token manager's hand-over of a session (empty: the session was revoked): run at once
// on the context's window thread, else posted there. E_OUTOFMEMORY, or the failure of the post (the
// call is then freed with its reference on the context).
HRESULT SeizeDeviceToken(CXCommon::IDeviceAuthentication* context, const QivGuiBase::AnsiStr& token);

// Makes kind 2 of every authentication pool of the process the device-token object and routes the
// manager's sessions through SeizeDeviceToken.
void InstallDeviceTokenAuthentication();

// The login start: the device binding first; the login process ("login", with "device" when errors
// may show and device login is available, and "udmastergroup" "theme:<value>" from the context's
// "UDMasterGroup") only when that did not authenticate. authenticated tells which.
void ShowLogin(Monitoring::MonTransaction& transaction, const KroBase::WsContext& context, bool showErrors,
               bool& authenticated);

}  // namespace CX
