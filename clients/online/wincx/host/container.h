// The browser host's container: one per user context, made at start-up and kept until the context
// exits. It owns the browser's environment of the process (a fixed runtime named in the setups keys
// or the installed one, over the context's "vapp" data folder, renewed on a new browser version),
// makes every frame with its loader, keeps the list of open frames and turns window requests of other
// threads into windows on the main window's thread (message 1061).
//
// Commands (standard group only; others OLECMDERR_E_NOTSUPPORTED): NEW with a site starts its
// controller, NEW with another requester queues it, NEW with only an out argument makes a frame at
// once, NEW without arguments opens the queued requests; DELETE drops the environment, ONUNLOAD of a
// frame forgets its item, CLOSE closes every open frame.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "plat/com.h"
#include "plat/webview2.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Makes the container; it starts the environment at once, which completes later on this thread's
// loop. The host gets a reference. S_OK with the container's command target, or E_OUTOFMEMORY.
HRESULT CreateContainer(uint32_t module, const KroBase::WsContext& context, HWND mainWindow,
                        const QivGuiBase::Directory& dataFolder, IOleCommandTarget* host, const GUID& hostGroup,
                        IOleCommandTarget** container);

namespace Internal {
// The runtime folder named by the value "ComponentWebView2FixedRuntimeX64" of the key: appended to the
// log ("Existing "/"Missing " ... ", " between entries); a missing folder sets unusable and gives none.
QivGuiBase::AnsiStr FindFixedRuntime(QivGuiBase::AnsiStr& log, bool& unusable, const QivGuiBase::Registry& key);
// The data folder, noted in the log as "Existing " or "Virgin "; empty for an empty folder.
QivGuiBase::AnsiStr GetDataLocation(QivGuiBase::AnsiStr& log, const QivGuiBase::AnsiStr& folder);
}  // namespace Internal

}  // namespace CX
