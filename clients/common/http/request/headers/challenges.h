// Authentication challenges of "WWW-Authenticate" and "Proxy-Authenticate" values, the choice of one
// scheme per server and per proxy, and whether the logged-on user may log on without being asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "clients/common/http/request/export.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

// What one challenge header value offers. Realms are UTF-8 (the header's bytes read as ISO-8859-1).
struct CXHTTPREQUEST_API ChallengeOffer {
  bool basic = false, ntlm = false, digest = false, negotiate = false;
  std::string basicRealm, digestRealm;
};

// One header value; values longer than kMaxChallengeValue are read up to that length.
inline constexpr size_t kMaxChallengeValue = 16384;
CXHTTPREQUEST_API void ParseChallenge(std::string_view value, ChallengeOffer& offer);

// The request-side values of one side (server or proxy) that the choice writes.
struct CXHTTPREQUEST_API AuthenticationChoice {
  LONG bits = 1;  // 1 Basic, 2 Digest, 4 Negotiate, 8 NTLM
  QivGuiBase::AnsiStr realm;
  bool promptNeeded = false;
};

// Strongest offered scheme wins: Negotiate, Digest, NTLM, Basic. A server on a URL that is not https
// never gets Basic: its password would cross the network in the clear.
CXHTTPREQUEST_API void SelectAuthenticationScheme(int attempt, bool proxy, const ChallengeOffer& offer,
                                                  const QivGuiBase::AnsiStr& url, AuthenticationChoice& choice);

// Always for a proxy; for a server, when its URL security zone lets the user's credentials go
// without a prompt (silent logon, or the conditional prompt in the local machine or intranet zone).
CXHTTPREQUEST_API bool IsAutomaticLogonAllowed(const QivGuiBase::AnsiStr& url, bool proxy);

// The policy of a URL action (URLACTION_*) in the URL's security zone, the extended zone manager
// asked first (flags 0); false when the zone or the policy cannot be read.
CXHTTPREQUEST_API bool ReadUrlActionPolicy(const QivGuiBase::AnsiStr& url, DWORD action, DWORD* zone, DWORD* policy);

}  // namespace CXHttp
