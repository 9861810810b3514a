// The site of one page inside its frame: it holds the browser's controller of the frame's window,
// its event registrations, the page's host objects and the cookies handed to the page. The frame makes
// it with the page; the container attaches the user context as its host (command 0 in a host group)
// and starts the controller with the site's completion handler. A controller that cannot be made, a
// view that is missing or a navigation that cannot start posts 1101 (the stage, the HRESULT) to the
// client UI process and closes the frame.
//
// Commands: SETTITLE goes on to the frame; ONUNLOAD and CLOSE close the page (S_FALSE when nothing was
// left to close); 65 moves the keyboard focus into the page; everything else OLECMDERR_E_NOTSUPPORTED.
//
// The classic hosting, which no flow of the client starts: NEW with a loader (bits.h) creates the
// object of the loader's class, has the loader load it (its client site set first when its misc status
// asks for that), activates it in place (its document view in the frame's border rectangle, else its
// verb OLEIVERB_SHOW) and navigates a classic browser to the page; failures are reported as
// "Web View fallback creation has failed". REFRESH with the loader loads the object again. The site then
// answers the object as its in-place site, document site and document host (UI handler, message boxes,
// script errors of CGID_DocHostCommandHandler: classicui.h), control site, docking-window site,
// property-page site, input-object site and HTTP security window, and its close closes the view (a
// document view, or a folder's shell view in the frame's shell browser) and the object.
#pragma once

#include <cstdint>

#include "clients/kro/base/KroBase.h"
#include "plat/com.h"
#include "plat/variant.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// The site of a page (one reference for the caller): the frame is referenced, the page address (null
// for none) is taken over; cookies are "name=value" pairs separated by ";" for the domain and path.
HRESULT CreateSite(uint32_t module, const KroBase::WsContext& context, IOleCommandTarget* frame, BSTR page,
                   const QivGuiBase::WideStr& cookies, const QivGuiBase::WideStr& cookieDomain,
                   const QivGuiBase::WideStr& cookiePath, IOleCommandTarget** site);

// Hands the keyboard focus back to the program this process's window is embedded in: up from the
// focus window, past this process's windows, the first window of another process gets the focus.
// False when the chain ends first.
bool PassFocusToHostProcess();

}  // namespace CX
