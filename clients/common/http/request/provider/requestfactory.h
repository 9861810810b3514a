// The one way the desktop client makes a request object: bound to the callback provider that the
// process's HTTP session slot holds, every other option at the request's default.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"
#include "clients/common/singletons/lazyobjects.h"

namespace CXHttp {

// The new request with one reference in out: E_POINTER for a null out, E_FAIL while the slot holds no
// provider of this engine, E_OUTOFMEMORY; out is null after every failure but E_POINTER.
CXHTTPREQUEST_API HRESULT CreateHttpRequest(CXCommon::HttpRequestSystraySession* session, HttpRequest** out);

}  // namespace CXHttp
