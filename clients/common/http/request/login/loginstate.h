// What the desktop client knows of its user's login at the server of its user context: the login
// token the web application handed over (the value of the token cookie "QRN"), whether the server
// confirmed it, the other cookies that came with it, the dynamic list of token cookie names and the
// hosts on which a token was once confirmed (kept under the trusted-sites key). It gives the login
// header lines of the server requests, re-checks the login on request and records the outcome as the
// user context's "UserAccess" value:
//
//   0   the user context does not work with a login token while the product default does
//   1   logged in: the token is confirmed
//   10  no login token
//   20  the server could not be reached
//   21  the server refused the token
//
// The token is opaque here: compared, stored, handed on and traced by its length only.
//
// Threads: the user context's window thread and native-call threads call in at once. One lock guards
// the token, its confirmation, the filter and the lists; it is never held across a request or a window
// send. Refreshes of the whole process run one at a time under the process-wide refresh lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "clients/common/http/request/engine/standardheaders.h"
#include "clients/common/http/request/export.h"
#include "clients/kro/base/context/domaincontext.h"
#include "clients/kro/base/utility/timer.h"
#include "qiv/gui/base/values/uri.h"

namespace CXCommon {
class HttpRequestSystraySession;
}

namespace QivOssHttpCli {
class HttpClient;
}

namespace CXHttp {

class LoginState;

// The trace of a cookie's change (host, eight-character mark, cookie name, length of its text); the
// client's own cookie trace takes it over. Without one, a line of the request engine's trace.
using CookieMarkLogger = void (*)(const AnsiStr& host, const char* mark, const AnsiStr& name, size_t length);
CXHTTPREQUEST_API void SetCookieMarkLogger(CookieMarkLogger logger);

// The confirmation of the token with the server (libcurl first, the outside client's thread after).
// Until one is set, every confirmation is traced as waiting and fails as if the server could not be
// reached, which keeps the token and its state.
class ITokenConfirmation {
 public:
  virtual ~ITokenConfirmation() = default;
  virtual bool QrnTokenConfirm(LoginState& state, DWORD requestId, Monitoring::MonTransaction* transaction,
                               const QivGuiBase::UriReference& address, const KroBase::WsContext& context,
                               KroBase::DomainUserContext& domain, bool& offline, bool quiet) = 0;
};
// Null takes it out again.
CXHTTPREQUEST_API void SetTokenConfirmation(ITokenConfirmation* confirmation);

// What the token strings need of the process, set by the desktop client at its start: whether libcurl
// runs for the process's user context, and the process-wide HTTP session whose shared cookie engine
// gets the web application's cookies. Without it libcurl counts as off.
struct TokenCookieSite {
  bool (*curlEnabled)() = nullptr;
  CXCommon::HttpRequestSystraySession* (*session)() = nullptr;
};
CXHTTPREQUEST_API void SetTokenCookieSite(const TokenCookieSite& site);

// The values "<base>[0]", "<base>[1]", ... of key up to the first missing index, each trimmed (empty
// ones kept), into list, which is emptied first; the count.
CXHTTPREQUEST_API unsigned ReadIndexedValues(const QivGuiBase::Registry& key, const char* base, std::vector<AnsiStr>& list);

class CXHTTPREQUEST_API LoginState {
 public:
  // The trusted hosts come from the trusted-sites key; a key that cannot be read leaves them empty.
  LoginState();
  ~LoginState();
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;

  // The web application handed over a token: stored unconfirmed; mustCheck is cleared only when the
  // token was confirmed and is handed over unchanged.
  void SetToken(const AnsiStr& host, const AnsiStr& token);
  // The server accepted the token: stored confirmed, the host trusted; when the state changed, the
  // browser extensions' native-messaging hosts get "LoginNotification|" with code 100.
  void QrnTokenSetConfirmed(const AnsiStr& host, const KroBase::WsContext& context, const AnsiStr& token);
  // Clears token and confirmation; mustCheck stays.
  void ForgetToken(const AnsiStr& host);
  // Clears the confirmation; the token stays.
  void DenyToken(const AnsiStr& host);
  // The token when it is confirmed, else empty.
  AnsiStr GetToken();
  bool HasToken();
  void SetTokenFilter(const AnsiStr& filter);

  // The token filter: the names configured for the user context (its "config" key, else the
  // configuration key), the dynamic filter's, else "QRN".
  std::vector<AnsiStr> TokenFilterExtend(const KroBase::WsContext& context);
  // The cookies of the text whose names the filter has (letter case counts), as "n=v;n=v".
  AnsiStr TokenFilterApply(const KroBase::WsContext& context, const AnsiStr& cookies);
  // The token cookie "QRN" becomes the token; the other cookies replace the previous ones in the
  // shared libcurl engine and in the WinINet store (HttpOnly, secure for an https address).
  void TokenStringProcess(const QivGuiBase::UriReference& address, const AnsiStr& tokenString);
  std::vector<AnsiStr> GetExternalCookies();
  // The logout forgets them (the browser session that held them has ended).
  void ClearExternalCookies();

  // "X-QRN-USEFBAUTH: noredirect" and, when the options "httpusername" and "httppassword" are both
  // set and the user context's server (the "url" option) is https, "Authorization: Basic ...".
  AnsiStr GetRequestHeaders();
  HRESULT ApplyRequestHeaders(QivOssHttpCli::HttpClient& client);

  // Re-checks the login and records the user-access value of the domain context.
  void Refresh(DWORD requestId, Monitoring::MonTransaction* transaction, const KroBase::WsContext& context,
               KroBase::DomainUserContext& domain, bool force, bool quiet);

  // The confirmation that Refresh runs (through the confirmation set, see above).
  bool QrnTokenConfirm(DWORD requestId, Monitoring::MonTransaction* transaction, const QivGuiBase::UriReference& address,
                       const KroBase::WsContext& context, KroBase::DomainUserContext& domain, bool& offline,
                       bool quiet);

  // One request of the outside client on the login-state thread (loginthread.h): waits for the
  // client's start, then for the request within what is left of budgetMs after startTicks (ticks of
  // the high-resolution clock at frequency). A thread that cannot start gives its failure at once.
  HRESULT StartLoginStateThread(const AnsiStr& method, const AnsiStr& address, const AnsiStr& body,
                                uint64_t startTicks, uint64_t frequency, DWORD budgetMs, LONG& status,
                                AnsiStr& errorText, DWORD requestId, uint64_t eventNumber,
                                const KroBase::WsContext& context, const AnsiStr& monitoringContext);

  // The state as it stands, for the confirmation and the tests.
  AnsiStr GetStoredToken();
  bool IsConfirmed();
  bool GetMustCheck();
  AnsiStr GetTokenFilter();
  // Whether a token was handed to the user context (a token string, a device token); the logout and
  // a token string without valid login clear it.
  bool IsTokenProvided();
  void SetTokenProvided(bool provided);
  std::vector<AnsiStr> GetTrustedHosts();
  KroBase::TimeThresholdContext& GetConfirmThreshold() { return confirmThreshold_; }

  // The product scope's default of "use login token" as Refresh reads it; tests set another.
  static uint32_t GetScopeTokenDefault();
  static void SetScopeTokenDefault(uint32_t value);

 private:
  void Mark(const AnsiStr& host, const char* mark, size_t length);
  void MarkCookie(const AnsiStr& host, const char* mark, const AnsiStr& name, size_t length);

  std::mutex lock_;
  AnsiStr tokenFilter_;
  bool tokenProvided_ = false;
  AnsiStr token_;
  bool confirmed_ = false;
  bool mustCheck_ = false;
  KroBase::TimeThresholdContext confirmThreshold_;
  std::vector<AnsiStr> externalCookies_;
  std::vector<AnsiStr> trustedHosts_;
};

// The user context's own login state; the logout comes with it.
class CXHTTPREQUEST_API QrnUserCredentials : public LoginState {};

// The login lines of a login state for the request engine's header map.
class CXHTTPREQUEST_API LoginStateHeaders final : public LoginHeaderSource {
 public:
  explicit LoginStateHeaders(LoginState& state) : state_(state) {}
  AnsiStr GetRequestHeaders() override { return state_.GetRequestHeaders(); }

 private:
  LoginState& state_;
};

}  // namespace CXHttp
