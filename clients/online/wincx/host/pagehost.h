// The page host object "CX": the door through which a web-application page calls the desktop client,
// with one JSON text per call of its default member. With the user context as host each call becomes
// a native call of the web application (named "wv" and the frame's window as its source) whose inline
// answer is the call's value; a stand-alone host serves only "Init" itself (this client's MAC address,
// computer name and version) and asks the view for the page's cookies, ignoring every other method.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"
#include "plat/webview2.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// One reference for the caller; the target and controller are referenced, the frame asked for its
// window. E_POINTER, E_OUTOFMEMORY.
HRESULT CreatePageHostObject(IOleCommandTarget* target, const GUID& group, IUnknown* frame,
                             ICoreWebView2Controller* controller, const QivGuiBase::WideStr& page, IDispatch** object);

}  // namespace CX
