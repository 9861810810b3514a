// The headers every server request of the desktop client carries: the default headers of the
// process, the standard headers added per request, and the header map of a user context.
#pragma once

#include "clients/common/http/request/engine/httprequest.h"

namespace Monitoring {
class MonTransaction;
}

namespace CXHttp {

// "User-Agent" (left out when asked), "QrnMAC", "Referer" and "Origin" of the command-line option
// "url", as header lines; a header without value is left out.
CXHTTPREQUEST_API AnsiStr GetDefaultRequestHeaders(bool omitUserAgent);
// out = the header map with "X-QRN-TZ" 0 and the telemetry context; a request to a peer client
// ("X-QRN-LANVERSION" in the header map) goes direct and without TLS verification, without the
// shared cookies and without login headers (IsLoginHeaderName), also those of the extra map; then
// the extra map's entries and one-line traces.
CXHTTPREQUEST_API KVMap& AddStandardRequestHeaders(KVMap& out, const Monitoring::MonTransaction* transaction,
                                                   HttpRequest* request, const KVMap& headers, const KVMap& extra);
// The same; with otherOrigin (a request outside the domain's origin, see IsSameOrigin) the login
// is left out as for a peer client, while proxy and certificate checks stay as they are.
CXHTTPREQUEST_API KVMap& AddStandardRequestHeaders(KVMap& out, const Monitoring::MonTransaction* transaction,
                                                   HttpRequest* request, const KVMap& headers, const KVMap& extra,
                                                   bool otherOrigin);
// Whether both absolute URLs have one scheme, host and port (letter case and default ports aside).
// An empty base is no origin to compare with: true.
CXHTTPREQUEST_API bool IsSameOrigin(const AnsiStr& url, const AnsiStr& base);
// "Authorization", "X-QRN-USEFBAUTH", "X-QRN-AUTHZTOKEN" and "Cookie", letter case aside: what
// carries the user's login and never goes to a peer client.
CXHTTPREQUEST_API bool IsLoginHeaderName(const AnsiStr& name);
// A copy of the map without them.
CXHTTPREQUEST_API KVMap WithoutLoginHeaders(const KVMap& headers);
CXHTTPREQUEST_API void AddTelemetryContextHeader(const Monitoring::MonTransaction* transaction, KVMap& headers);

// The login header lines of a user context; they come with the login state.
class LoginHeaderSource {
 public:
  virtual ~LoginHeaderSource() = default;
  virtual AnsiStr GetRequestHeaders() = 0;
};
// The default headers without user agent and the login lines, as a header map.
CXHTTPREQUEST_API KVMap& MakeRequestHeaders(KVMap& out, LoginHeaderSource* login);

}  // namespace CXHttp
