// The user context's command target (its command group, below), the server version the web
// application reports, and the deprecated application calls "CX-App2017": what they reach of other
// work goes through IAppCallPeers, whose defaults are the context's own calls.
#pragma once

#include <vector>

#include "clients/online/wincx/base/nativecall.h"
#include "clients/online/wincx/context/cxinterfaces.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

class QrnUserContext;
struct ServerVersion;

// "23.0.3.4" (dotted, four parts) or one decimal number: up to eight digits hold major (above the
// sixth digit), one digit each of minor and patch and four of build; more digits hold two digits each
// of minor and patch. False, version unchanged, for a text that is neither.
bool ParseServerVersion(const QivGuiBase::AnsiStr& text, ServerVersion& version);

class IAppCallPeers {
 public:
  virtual ~IAppCallPeers() = default;
  // The reconnect of the network-event handler.
  virtual void Reconnect(QrnUserContext& cx);
  // The web-app registry key of the object's URI below the sync root's "apps" key, with the
  // web-app window values written; its path, or the failure.
  virtual HRESULT PrepareAppKey(QrnUserContext& cx, const QivGuiBase::AnsiStr& uri, QivGuiBase::AnsiStr& keyPath);
  // The application command through the web-view host, with the key's path and the login token.
  virtual HRESULT ExecAppCommand(QrnUserContext& cx, const QivGuiBase::AnsiStr& keyPath,
                                 const QivGuiBase::AnsiStr& token, std::vector<QivGuiBase::AnsiStr>& results);
};
// Null: the waiting defaults.
void SetAppCallPeers(IAppCallPeers* peers);
IAppCallPeers& GetAppCallPeers();

// The results as one command line: each one an extended-quoted argument, blank-separated.
QivGuiBase::AnsiStr JoinCommandLine(const std::vector<QivGuiBase::AnsiStr>& results);

}  // namespace CX
