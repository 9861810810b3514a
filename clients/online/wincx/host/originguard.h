// A page's host object as the page reaches it: every call first checks that the view still shows a
// page of the context's own server (the origin - scheme, host and port - of the view's current
// address is that of the domain href). A page of any other origin, or any page when the context has
// no domain href, is refused with E_ACCESSDENIED and "page origin not allowed", and the call goes no
// further. Objects the host hands to the page (a member read as a function) are guarded alike.
#pragma once

#include "plat/com.h"
#include "plat/variant.h"
#include "plat/webview2.h"
#include "qiv/gui/base/QivGuiBase.h"

namespace CX {

// Whether the view's current address has the origin of the domain href.
bool IsPageOriginAllowed(ICoreWebView2* view, const QivGuiBase::AnsiStr& domainHref);

// The object wrapped for the page of the view (one reference for the caller; object and view are
// referenced); source names the object in a refusal's exception information. E_POINTER, E_OUTOFMEMORY.
HRESULT GuardPageObject(IDispatch* object, ICoreWebView2* view, const QivGuiBase::AnsiStr& domainHref,
                        const QivGuiBase::AnsiStr& source, IDispatch** guarded);

}  // namespace CX
