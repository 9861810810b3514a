// The browser frame: the desktop window of one web-application page, made by the container with its
// loader. NEW opens the page (a window key's path or an address) with its site, caption, placement
// and the window's handle under "window" \ "handle"; CLOSE sends the window's result to its sink
// ("XX-Result"), refreshes the shell extension's views (unless told not to prompt), asks the loader
// and unloads site and container once; command 0 waits, dispatching messages, until the frame is
// closed and hands out the page's return values; REFRESH reloads through loader and site; SETTITLE
// sets the caption; 65 makes the frame active when the focus is in its window. The frame answers
// IDispatch, IDispatchEx and the browsers' event interfaces with its external object (external.h).
//
// Its windows (framewindow.h) take 1096 as a close, 1098 and 1099 from their invocation ports
// (webapp/appload.h) as a navigation or a message to the page, and WM_CLOSE as a close, or as the
// page's message {"method":"Close","type":kCloseCallbackType} when the page asked for that.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "clients/online/wincx/host/browserframe.h"
#include "clients/online/wincx/host/extensions.h"
#include "plat/com.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The "type" of the close message that a page which redirected its close receives: the product's
// reverse-domain name of callbacks to a page.
inline constexpr const char kCloseCallbackType[] = "com.quendrix.zorel.callback";

// A frame (one reference for the caller) with an invisible top-level window; E_OUTOFMEMORY.
HRESULT CreateBrowserFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                           IOleCommandTarget* loader, IOleCommandTarget** frame);

}  // namespace CX
