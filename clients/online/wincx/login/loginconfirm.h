// The login code's talk with the server about the token: the confirmation that the login state's
// refresh runs (libcurl first, the outside client's XMLHTTP on the login-state thread after, which
// also puts the login cookie into the WinINet store), the hand-over of the token to that store, the
// validation of a confirmed token with the device-session fallback, and the user text of a failed
// confirmation.
//
// The fallback through XMLHTTP has 15 s from the start of the confirmation; when it succeeds where
// libcurl failed, libcurl is recorded as not working for the user context ("HttpCurlWorking" 0), so
// its later requests take the fallback client. A login-state thread whose caller stopped waiting
// still ends its request; nothing waits for it at the end of the process.
#pragma once

#include "clients/common/http/request/login/loginstate.h"
#include "clients/common/identity/devicebinding.h"
#include "clients/monitoring/transaction/montransaction.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

class TokenConfirmation final : public CXHttp::ITokenConfirmation {
 public:
  bool QrnTokenConfirm(CXHttp::LoginState& state, DWORD requestId, Monitoring::MonTransaction* transaction,
                       const QivGuiBase::UriReference& address, const KroBase::WsContext& context,
                       KroBase::DomainUserContext& domain, bool& offline, bool quiet) override;
};

// The device-token manager's report of a monitoring transaction: each step as a traced line of the
// client module's event 3.
class TransactionReport final : public CXCommon::IBindingReport {
 public:
  explicit TransactionReport(const Monitoring::MonTransaction& transaction);
  void Report(const AnsiStr& text) const override;

 private:
  const Monitoring::MonTransaction& transaction_;
};


// The process's confirmation, installed into the login state with the trace of its cookie marks.
void InstallTokenConfirmation();

// Tests: called after the first try of a confirmation, before the fallback starts.
using FirstTryHook = void (*)();
void SetFirstTryHook(FirstTryHook hook);

// True when the domain does not log in with a token, or when the forwarding answered 200 and a token
// cookie is in the WinINet store afterwards.
bool ForwardToken(CXHttp::LoginState& state, DWORD requestId, Monitoring::MonTransaction* transaction,
                  const KroBase::WsContext& context, KroBase::DomainUserContext& domain, const AnsiStr& token);

// True without request when libcurl is off for the process's user context; else the confirmed token
// is checked with the server, and a refused or missing one goes on to a device session.
bool ValidateToken(CXHttp::LoginState& state, Monitoring::MonTransaction* transaction,
                   KroBase::DomainUserContext& domain, AnsiStr* token, bool useToken);

// The user text of a failed confirmation, from its error text, result, status and no-network answer.
void MakeLoginErrorText(AnsiStr& text, HRESULT hr, LONG status, bool noNetwork);

// The proxy description as event 3997 lines: "[line][line]..." while short, then one by one.
void ReportProxyDescription(const Monitoring::MonTransaction& transaction, const AnsiStr& description);

}  // namespace CX
