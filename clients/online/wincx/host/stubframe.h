// The frame of a page until the browser frame is built: a hidden window of the class
// "QrnCxBrowserFrame" captioned with the page's title, which holds the page's site. NEW (the page
// address, or the path of a registry key whose subkey "url" holds it; the cookie text in the out
// argument) makes the site and asks the container for its controller; CLOSE asks the loader, closes
// the site and the window and has the container forget the frame (S_FALSE when already closed);
// SETTITLE sets the caption. Commands of the frame's later work trace "[CX][WAIT] BrowserFrame
// [<command>]" and answer E_NOTIMPL.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "plat/com.h"

namespace CX {

HRESULT CreateStubFrame(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* container,
                        IOleCommandTarget* loader, IOleCommandTarget** frame);

}  // namespace CX
