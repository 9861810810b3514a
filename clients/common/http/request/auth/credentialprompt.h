// The credentials object of the pool (kind 0): a user name and password for a server or a proxy,
// taken silently from the credential store or asked for in the credential prompt, and stored again
// when the user asks for it.
//
// A server's Basic challenge is answered only over https: over plain http a challenge offering only
// Basic ends the request with its 401, without a prompt (a proxy's is answered, with the prompt's
// warning). NTLM with the logged-on user's own credentials has no form here: that round goes
// without credentials and the next one asks through the prompt; Negotiate logs on with the Kerberos
// ticket cache.
#pragma once

#include <mutex>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/export.h"
#include "plat/winuser.h"

namespace CXHttp {

// What the prompt takes from the desktop client: its texts and the right to come to the foreground.
// The default fills the English texts and lets the foreground be.
class CredentialPromptSite {
 public:
  virtual ~CredentialPromptSite() = default;
  // The user text of the row with "%1$s" and "%2$s" filled in.
  virtual AnsiStr GetPromptText(int32_t row, const AnsiStr& english, const AnsiStr& first, const AnsiStr& second) = 0;
  // Lets this process take the foreground before the prompt shows.
  virtual void AllowForeground() = 0;
};

// Null goes back to the default.
CXHTTPREQUEST_API void SetCredentialPromptSite(CredentialPromptSite* site);
CXHTTPREQUEST_API CredentialPromptSite& GetCredentialPromptSite();

// The record's target: host, ":", port (443 for https without one, else 80), "|", realm, and for a
// server with an identity "|" and the identity.
CXHTTPREQUEST_API AnsiStr BuildCredentialTarget(const AnsiStr& url, const AnsiStr& realm, const AnsiStr& identity,
                                                bool proxy);
// The host as the prompt shows it: with the port only when it is not the scheme's default.
CXHTTPREQUEST_API AnsiStr BuildPromptHostText(const AnsiStr& url);
// The prompt's message: text 455 with a realm, else 454, and for Basic outside https text 456 after it.
CXHTTPREQUEST_API AnsiStr BuildPromptMessage(const AnsiStr& url, const AnsiStr& realm, LONG scheme);
// The stored secret: {"username":…,"password":…}.
CXHTTPREQUEST_API AnsiStr BuildCredentialSecret(const AnsiStr& user, const AnsiStr& password);
// False when the secret is no object with the two strings.
CXHTTPREQUEST_API bool ParseCredentialSecret(const AnsiStr& secret, AnsiStr& user, AnsiStr& password);
// The prompt window's class: "HttpAuthenticationHttpSystray" and the technical scope name.
CXHTTPREQUEST_API QivGuiBase::WideStr PromptWindowClassName();
// The window a prompt of the HTTP layer is shown over: a popup of no size at the desktop's centre,
// of the class given, titled with the product's name and carrying the program's icon 200, so the
// prompt belongs to something the user can find and a cancel can close it. Its system close command
// leaves it enabled behind the prompt. Null when it cannot be made.
HWND CreateHttpPromptWindow(const char16_t* className);

class CXHTTPREQUEST_API HttpAuthenticationHttp : public HttpAuthentication, public HttpAuthenticationCredentials {
 public:
  HttpAuthenticationHttp() : HttpAuthentication(HttpAuthenticationKindCredentials) {}
  AnsiStr GetCredentialUser() override;
  AnsiStr GetCredentialPassword() override;
  LONG GetCredentialScheme() override;
  void SetCredentialScheme(LONG scheme) override;

 protected:
  ~HttpAuthenticationHttp() override;
  void SetCredentials(const AnsiStr& user, const AnsiStr& password);

 private:
  std::mutex valuesLock_;
  AnsiStr user_, password_;
  LONG scheme_ = 0;
};

class CXHTTPREQUEST_API HttpAuthenticationHttpSystray final : public HttpAuthenticationHttp {
 public:
  HttpAuthenticationHttpSystray() = default;
  bool Run(DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input, bool& cancelled,
           bool& suppliedWithoutAsking) override;
  void Activate(const HttpAuthenticationInputData& input) override;
  void Cancel() override;

 private:
  ~HttpAuthenticationHttpSystray() override = default;

  std::mutex promptLock_;
  HWND promptWindow_ = nullptr;
  bool cancelledByRequest_ = false;
};

// Whether a proxy's challenge may first be answered by automatic logon: the machine policy
// "AUTOLOGIN_PROXY", else the user's legacy "HTTP_PROXY_AUTOLOGIN"; read at every call.
CXHTTPREQUEST_API bool IsProxyAutoLoginEnabled();

}  // namespace CXHttp
