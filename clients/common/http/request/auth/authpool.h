// Authentication objects and the pool that hands them out: one authentication is obtained at a time
// in the process, a second request for the same kind, host and challenge waits for it and shares it,
// and objects that a response confirmed are handed to later requests without asking again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "clients/common/http/request/export.h"
#include "clients/common/http/request/refobject.h"
#include "plat/com.h"
#include "plat/types.h"
#include "qiv/gui/base/strings/ansistr.h"

namespace CXHttp {

using QivGuiBase::AnsiStr;

// The kinds the pool keeps; the number is part of every key.
enum HttpAuthenticationKind : LONG {
  HttpAuthenticationKindCredentials = 0,
  HttpAuthenticationKindClientCertificate = 1,
  HttpAuthenticationKindDeviceToken = 2,
};

// What the provider tells an authentication object about the request.
struct CXHTTPREQUEST_API HttpAuthenticationInputData {
  AnsiStr url;  // the request URL, or the proxy's for a proxy challenge
  bool interactive = false;
  AnsiStr realm;
  AnsiStr userName, alternativeUserName;
  AnsiStr identity;
  LONG scheme = 0;
  bool proxy = false;
  std::vector<AnsiStr> acceptableIssuers;
};

class HttpAuthenticationPool;

class CXHTTPREQUEST_API HttpAuthentication : public HttpRequestRefObject {
 public:
  // 0 credentials that go into the request, 1 client certificate.
  explicit HttpAuthentication(LONG methodClass);

  // Obtains the authentication; true on success. Runs outside every lock.
  virtual bool Run(DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input, bool& cancelled,
                   bool& suppliedWithoutAsking) = 0;
  // A second request wants the result while Run is busy.
  virtual void Activate(const HttpAuthenticationInputData& input) = 0;
  // Ends a running prompt and makes later runs fail.
  virtual void Cancel() = 0;
  // Whether the object is a client certificate whose key asked for a limited protocol; only the
  // certificate objects (clientcert.h) can say yes.
  virtual bool NeedsLegacyTls() const { return false; }

  // Runs Run once per object: true when this call ran it; false when the object had succeeded
  // already or another thread is inside Run (which is then asked to show itself).
  bool Execute(DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input);
  void WaitCompleted();

  LONG GetMethodClass() const { return methodClass_; }
  bool Succeeded();
  bool Completed();
  bool Cancelled();
  bool SuppliedWithoutAsking();
  uint64_t GetSequence();
  HRESULT GetErrorCode();
  AnsiStr GetErrorText();

 protected:
  ~HttpAuthentication() override = default;
  // For Run: the failure a caller is told.
  void SetError(HRESULT code, const AnsiStr& text);

 private:
  friend class HttpAuthenticationPool;

  const LONG methodClass_;
  std::mutex lock_;
  std::condition_variable completion_;
  bool signalled_ = false;
  bool running_ = false, completed_ = false, succeeded_ = false, cancelled_ = false, withoutAsking_ = false;
  uint64_t sequence_ = 0;
  DWORD runner_ = 0;
  HRESULT errorCode_ = S_OK;
  AnsiStr errorText_;
};

// What a credentials object (kind 0) puts into a transfer: the request engine reads the user name,
// password and scheme number, and marks an automatic logon with the logged-on user's scheme.
class CXHTTPREQUEST_API HttpAuthenticationCredentials {
 public:
  virtual AnsiStr GetCredentialUser() = 0;
  virtual AnsiStr GetCredentialPassword() = 0;
  virtual LONG GetCredentialScheme() = 0;
  virtual void SetCredentialScheme(LONG scheme) = 0;

 protected:
  virtual ~HttpAuthenticationCredentials() = default;
};

// The host key: the unescaped host, ":" and the explicit port, else 443 for https, 80 for http and
// nothing for any other scheme.
CXHTTPREQUEST_API std::string BuildHostKey(const AnsiStr& url);
// As the host key, but 80 for every scheme other than https without a port.
CXHTTPREQUEST_API std::string BuildHostPortKey(const AnsiStr& url);
// Whether the provider asks the pool at all: at most 3 attempts beyond those supplied without asking.
CXHTTPREQUEST_API bool PoolMayAsk(DWORD attempt, DWORD supplied);

class CXHTTPREQUEST_API HttpAuthenticationPool : public HttpRequestRefObject {
 public:
  HttpAuthenticationPool() = default;

  // The factory: null for a kind it does not make.
  virtual HttpAuthentication* CreateAuthentication(LONG kind) = 0;

  // Null when the pool is closed (the outputs untouched) or the run failed (the outputs tell why).
  HttpAuthentication* GetAuthentication(const std::string& hostKey, const std::string& challengeKey, LONG kind,
                                        DWORD attempt, DWORD supplied, const HttpAuthenticationInputData& input,
                                        bool* cancelled, bool* suppliedWithoutAsking, HRESULT* errorCode,
                                        AnsiStr* errorText);
  // An object for the logged-on user's own credentials, never prompted.
  HttpAuthentication* CreateAutomaticLogon(const std::string& hostKey, LONG kind);
  // With a new reference, or null.
  HttpAuthentication* FindConfirmed(const std::string& hostKey, LONG kind);
  void Confirm(HttpAuthentication* object);
  void Remove(HttpAuthentication* object);
  void Clear();
  // The HTTP layer stops: prompts end as cancelled, nothing is handed out any more.
  void Close();

  // What the tests read of the maps.
  size_t CountObtained();
  HttpAuthentication* GetCandidate(const std::string& hostKey, LONG kind);

 protected:
  ~HttpAuthenticationPool() override;

 private:
  using Map = std::map<std::string, HttpAuthentication*>;
  static void Put(Map& map, const std::string& key, HttpAuthentication* object);
  static bool TakeOut(Map& map, HttpAuthentication* object, std::string* key);

  std::mutex lock_;
  Map obtained_, candidates_, confirmed_;
  uint64_t nextSequence_ = 1;
  bool closed_ = false;
};

// The objects the pool of the desktop client makes by itself: kind 0, the credentials object with its
// prompt (credentialprompt.cpp), and kind 1, the client certificate chosen by the desktop client's
// certificate choice (clientcert.cpp), whose maker the certificate area lends when the library loads;
// without a lent maker kind 1 answers nothing.
CXHTTPREQUEST_API HttpAuthentication* CreateHttpCredentialsAuthentication();
using HttpAuthenticationMaker = HttpAuthentication* (*)();
CXHTTPREQUEST_API void LendClientCertificateMaker(HttpAuthenticationMaker maker);

// The pool of the desktop client: kind 0 credentials, 1 client certificates, 2 the device token.
// A registered factory makes a kind's objects; without one kind 0 is the credentials object with its
// prompt, kind 1 what the lent client-certificate maker makes, and the device token answers nothing.
class CXHTTPREQUEST_API HttpAuthenticationPoolSystray final : public HttpAuthenticationPool {
 public:
  using Factory = std::function<HttpAuthentication*()>;
  HttpAuthenticationPoolSystray() = default;
  HttpAuthentication* CreateAuthentication(LONG kind) override;
  void SetFactory(LONG kind, Factory factory);
  // The maker of a kind for every pool of the process that has no factory of its own for it (the
  // desktop client's device-token object, whose class lives with the client).
  static void SetProcessFactory(LONG kind, Factory factory);

 private:
  ~HttpAuthenticationPoolSystray() override = default;
  std::mutex factoryLock_;
  std::map<LONG, Factory> factories_;
};

}  // namespace CXHttp
