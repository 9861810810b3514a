// The first request of a DAV collection and the stored secret of its credentials: see
// usercontext.h and davcollection.h.
#include "clients/online/wincx/login/davcollection.h"

#include <cstring>

#include "clients/common/http/request/auth/authpool.h"
#include "clients/common/http/request/auth/servicecredential.h"
#include "clients/common/http/request/provider/provider.h"
#include "clients/common/options/clientoptions.h"
#include "clients/common/singletons/lazystatics.h"
#include "clients/kro/base/KroBase.h"
#include "clients/common/logs/cxtrace.h"
#include "clients/online/wincx/server/httptextrpc.h"
#include "clients/online/wincx/login/servicepassword.h"
#include "clients/common/texts/uitexts.h"
#include "clients/online/wincx/context/usercontext.h"
#include "clients/online/wincx/server/webdavdrive.h"
#include "qiv/gui/base/values/json.h"

namespace CX {
namespace {

using QivGuiBase::AnsiStr;
using QivGuiGui::StdReply;

// A PROPFIND that ends with this result was called off, and InitialDavRequest turns it into a
// failure without an error text.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x800704C7L);
// Number of the text put in place of a negative error number when a server or proxy has refused
// the credentials.
constexpr LONG kAuthorizationFailedText = 90;
constexpr DWORD kStallMs = 5000;

// GetText is overloaded, while GetErrorText takes plain function pointers; these two wrappers give
// each overload an address of its own.
AnsiStr TextByNumber(int32_t row, const AnsiStr& def) { return GetText(row, def); }
AnsiStr TextByName(const AnsiStr& name, const AnsiStr& def) { return GetText(name, def); }

// The reason is written to the trace as it is, so callers must pass nothing taken from the secret;
// type names and shortened parser messages meet that.
void TraceInvalid(const AnsiStr& reason) {
  Trace(kTraceError, QivGuiBase::FmtArgs("| CX |DAV|stored secret value is invalid|%s|", reason.GetStr()));
}

AnsiStr TypeName(const QivGuiBase::Val& value) { return AnsiStr(QivGuiBase::ValType2Str(value.GetType())); }

}  // namespace

// Joined without separators. InitialDavRequest reads, deletes and writes the credential under this
// one text, so a change to its form would make secrets stored earlier impossible to find.
AnsiStr MakeDavCredentialTarget(const AnsiStr& domainHref, DavType kind, const AnsiStr& user) {
  AnsiStr target = domainHref;
  target += GetDavSegment(kind);
  target += user;
  return target;
}

// Reads the JSON form of a stored secret. The outputs are cleared first and set only after both
// fields have passed their checks, so the caller gets both or neither: a text username beside a
// numeric password leaves both empty.
void ParseSecretValue(const AnsiStr& secret, AnsiStr& user, AnsiStr& password) {
  user = AnsiStr();
  password = AnsiStr();
  // 1
  if (secret.GetLen() == 0) return;
  // 2, 3: the reason never names the secret's content.
  QivGuiBase::Val value;
  AnsiStr error;
  if (!QivGuiBase::JSON2Val(secret, value, error)) {
    // The parser quotes a bad number in brackets: that piece of the secret stays out of the trace.
    const char* text = error.GetStr();
    // Cuts from the blank before the bracket: a message like bad number [12x] is traced as bad
    // number. A message without a bracket is traced whole.
    const char* quoted = std::strstr(text, " [");
    TraceInvalid(quoted != nullptr ? AnsiStr(text, static_cast<unsigned>(quoted - text)) : error);
    return;
  }
  if (value.GetType() != QivGuiBase::VAL_DIC) {
    TraceInvalid(AnsiStr("type ") + TypeName(value));
    return;
  }
  const QivGuiBase::KVMap fields = value.GetDic();
  const QivGuiBase::Val name = fields.Get(AnsiStr("username"));
  const QivGuiBase::Val word = fields.Get(AnsiStr("password"));
  if (name.GetType() != QivGuiBase::VAL_STR) {
    TraceInvalid(AnsiStr("username type ") + TypeName(name));
    return;
  }
  if (word.GetType() != QivGuiBase::VAL_STR) {
    TraceInvalid(AnsiStr("password type ") + TypeName(word));
    return;
  }
  user = name.GetStr();
  password = word.GetStr();
}

// Looks for credentials for the collection and, where needed, tries them with a first request.
// done is set only when that request succeeded, stored when a new secret is to be written at the
// end. A success with done not set means that credentials are at hand but no request has gone
// through yet.
HRESULT QrnUserContext::InitialDavRequest(AnsiStr& error, DavType kind, const QivGuiBase::Array<AnsiStr>& arguments,
                                          StdReply& reply, bool firstConnection, const AnsiStr& callTag,
                                          HttpInvocation& call, const AnsiStr& method, const AnsiStr& url,
                                          bool alwaysRequest, bool& done, AnsiStr& user, AnsiStr& password,
                                          bool& stored) {
  // 1
  HRESULT result = E_FAIL;
  if (!CXCommon::IsCurlEnabled(KroBase::GetCXRegistry(url_, user_))) {
    error = AnsiStr("HTTP infrastructure (a.k.a \"cURL\") is not available.");
    return E_FAIL;
  }
  // 2
  const bool servicePasswords = UsesServicePasswords();
  // The target always carries the user id, even with service passwords, where the credential's
  // user is the log-on name instead.
  const AnsiStr target = MakeDavCredentialTarget(syncContext_.GetDomainHref(), kind, syncContext_.GetUserId());
  const AnsiStr credentialUser = servicePasswords ? syncContext_.GetUserLogName() : syncContext_.GetUserId();
  // 3
  AnsiStr secret;
  // Whether an entry existed is remembered apart from its content: the password prompt is told
  // about it, and only an existing entry is deleted later.
  const bool found = CXHttp::ReadServiceCredential(target, credentialUser, secret);
  if (!found) {
    Trace(kTraceInfo, QivGuiBase::FmtArgs("no secret for |%s|%s|", target.GetStr(), credentialUser.GetStr()));
    secret = AnsiStr();
  }
  // 4
  if (servicePasswords) {
    // With service passwords the secret is the bare password, otherwise it is JSON holding user
    // and password. The two forms must not be mixed, as the reading side depends on the same
    // switch.
    user = credentialUser;
    password = secret;
  } else {
    ParseSecretValue(secret, user, password);
  }
  AnsiStr newSecret;
  if (servicePasswords) {
    // 5.1, 5.2
    call.Configure(user, password);
    call.SetStallTime(kStallMs);
    call.Call(url.GetStr(), method.GetStr(), callTag.GetStr());
    result = call.result;
    if (SUCCEEDED(result)) {
      // Nothing is written on this path, since the password that worked is the one already stored.
      done = true;
    } else if (call.status == 401) {
      // 5.3
      AnsiStr entered;
      // Asks for a password but does not repeat the request: done stays as it was, and the caller
      // gets the entered password to go on with.
      result = RequestServicePassword(error, kind, arguments, reply, firstConnection, found, entered);
      if (FAILED(result)) return result;
      // The answer No withdraws a password stored earlier; without an entry there is nothing to
      // delete. A failed deletion is traced and does not change the result.
      if (reply == StdReply::No && found) {
        if (!CXHttp::DeleteServiceCredential(target))
          Trace(kTraceError, QivGuiBase::FmtArgs("| CX |DAV|stored secret not deleted|%s|", target.GetStr()));
      }
      if (reply == StdReply::Ok || reply == StdReply::Yes) {
        stored = true;
        password = entered;
        newSecret = entered;
      }
    } else {
      // 5.4
      if (call.status == 407 && call.errorNumber < 0) {
        call.errorNumber = kAuthorizationFailedText;
        call.errorText = AnsiStr();
      }
      call.GetErrorText(error, &TextByNumber, &TextByName);
      return call.result;
    }
  } else {
    // 6.1
    CXHttp::HttpRequestCallbackProviderSystray* provider =
        CXHttp::HttpRequestCallbackProviderSystray::LinkCallbackProvider(CXCommon::GetGlobalHttpRequestSystraySession());
    if (provider == nullptr) return E_FAIL;
    CXHttp::HttpAuthentication* confirmed = nullptr;
    // 6.2
    if (!alwaysRequest) {
      // Credentials already confirmed for this URL make the request unnecessary, unless the caller
      // insists on one.
      confirmed = provider->GetConfirmedCredentials(url);
      // A success code other than S_OK: it passes the FAILED check before the secret is written,
      // while done is left alone because no request was sent.
      if (confirmed != nullptr) result = S_FALSE;
    }
    if (confirmed == nullptr) {
      // 6.3: the HTTP layer may answer the server's and a proxy's challenges with stored or
      // prompted credentials.
      call.Configure(user, password);
      call.SetStallTime(kStallMs);
      if (call.request != nullptr) call.request->SetChallengeRetry(true, true);
      call.Call(url.GetStr(), "PROPFIND", "HTTP");
      result = call.result;
      // 6.4
      if (SUCCEEDED(result)) {
        done = true;
        // Asked again after the call, because the credentials that worked may be other than those
        // configured, for example entered at a prompt during the request.
        confirmed = provider->GetConfirmedCredentials(url);
      } else if (result == kCancelled) {
        // The user broke it off, so the error text is emptied and there is no message to show.
        result = E_FAIL;
        error = AnsiStr();
      } else {
        if ((call.status == 401 || call.status == 407) && call.errorNumber < 0) {
          call.errorNumber = kAuthorizationFailedText;
          call.errorText = AnsiStr();
        }
        call.GetErrorText(error, &TextByNumber, &TextByName);
      }
    }
    // 6.5
    if (confirmed != nullptr) {
      // Only this kind of authentication carries a user and a password. For another kind nothing
      // is taken over and no secret is made, but the reference is still released below.
      auto* credentials = dynamic_cast<CXHttp::HttpAuthenticationCredentials*>(confirmed);
      if (credentials != nullptr) {
        user = credentials->GetCredentialUser();
        password = credentials->GetCredentialPassword();
        newSecret = MakeCredentialJson(user, password);
        // Compares the JSON text with what was read, so unchanged credentials are not written
        // again. If nothing was found, secret is empty and the new text always differs.
        if (!(newSecret == secret)) stored = true;
      }
      confirmed->Release();
    }
    // 6.6
    provider->Release();
  }
  // 7
  if (!FAILED(result) && stored) {
    if (!CXHttp::WriteServiceCredential(target, credentialUser, newSecret, 1))
      Trace(kTraceError, QivGuiBase::FmtArgs("| CX |DAV|secret not stored|%s|", target.GetStr()));
  }
  // 8
  return result;
}

}  // namespace CX
