// The logout of the user context: the web-application window closed, the server told, the device
// binding dropped when asked, the token forgotten, the browser session of the WinINet store ended and
// what the process's requests share emptied, so that the next request starts without any login.
#pragma once

#include "clients/kro/base/context/domaincontext.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

using QivGuiBase::AnsiStr;

class QrnUserContext;

// S_OK without server call, else the logout request's result (a success when it went through,
// whatever its status); error is the request's error text, status its HTTP status (0 without one).
// A failed request still forgets and empties everything; only the result and the "UserAccess" value
// (20, else 10) show it.
HRESULT UserContextLogout(QrnUserContext& cx, KroBase::DomainUserContext& domain, AnsiStr& error, LONG& status,
                          bool callServer, bool removeBinding);

// The window whose handle the value "handle" of key's subkey "window" names: with close it gets
// 1096 (sent, so it has closed when this returns), else it is shown and brought to the front. True
// when the window lives; a stale entry is removed.
bool CloseAppWindow(const QivGuiBase::Registry& key, bool close);

}  // namespace CX
