// The desktop client's process: its command line, its trace banners and the whole life of the
// process from the start of tracing to the stop banner.
#pragma once

#include "plat/types.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// url and user from the options "url" and "user" (case ignored); url gets a trailing slash when it
// lacks one, before user is tested. True when both are given.
bool ParseCommandLine(QivGuiBase::AnsiStr& url, QivGuiBase::AnsiStr& user);
void ZorelProcessStartBanner();
void ZorelProcessStopBanner(HRESULT result);
// The client's description for the HTTP layer.
QivGuiBase::AnsiStr GetClientDescription();
// WinMain's body: the exit code as an HRESULT.
HRESULT RunZorelProcess(HINSTANCE instance);

}  // namespace CX
