// Whether an answer says that the login or the device session is no longer valid.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"

namespace CXHttp {

// The status (after "X-HTTP-STATUS-OVERRIDE") 401 counts when count401; 400 and 409 count with the
// error id of an expired login, and with those of a revoked device session when deviceSessionErrors.
CXHTTPREQUEST_API bool IsLoginRejected(HttpRequest* request, bool count401, bool deviceSessionErrors);

// The provider's check whether a response demands the device token: a rejected login (401 not
// counted); kind becomes 2 when the request goes to the user context's own server (domainUrl, a
// prefix compared without regard to case).
CXHTTPREQUEST_API bool NeedsDeviceToken(HttpRequest* request, const AnsiStr& domainUrl, LONG* kind);

}  // namespace CXHttp
