// Password verification: an in-process authentication handshake, then a logon.
#include <cstdlib>
#include <cstring>

#include "plat/error.h"
#include "plat/security.h"
#include "plat/sspi.h"
#include "plat/thread.h"
#include "qiv/gui/base/strings/widestr.h"
#include "qiv/gui/base/system/account.h"

namespace QivGuiBase {
namespace {

unsigned long Length(const char16_t* text) {
  unsigned long n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
}

// Overwrites a freshly made text's units; the body is this variable's alone.
void Wipe(WideStr& text) {
  auto* units = const_cast<volatile char16_t*>(static_cast<const char16_t*>(text));
  for (unsigned long i = 0, n = Length(static_cast<const char16_t*>(text)); i < n; ++i) units[i] = 0;
}

bool EqualNoCase(const char16_t* name, const char16_t* wanted) {
  for (;; ++name, ++wanted) {
    char16_t a = *name, b = *wanted;
    if (a >= u'a' && a <= u'z') a = static_cast<char16_t>(a - u'a' + u'A');
    if (b >= u'a' && b <= u'z') b = static_cast<char16_t>(b - u'a' + u'A');
    if (a != b) return false;
    if (a == 0) return true;
  }
}

bool IsFailure(SECURITY_STATUS status) { return status < 0; }
bool IsContinue(SECURITY_STATUS status) {
  return status == SEC_I_CONTINUE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}
bool NeedsCompletion(SECURITY_STATUS status) {
  return status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE;
}

// Account management refused the logon after the credentials were accepted: the password is right.
bool IsLogonRightRefusal(DWORD error) {
  return error == ERROR_INVALID_LOGON_HOURS || error == ERROR_INVALID_LOGON_TYPE || error == ERROR_LOGON_NOT_GRANTED ||
         error == ERROR_LOGON_TYPE_NOT_GRANTED;
}

bool CurrentUserCheck(const AnsiStr& password) {
  HANDLE token = nullptr;
  if (!Internal::OpenIdentityToken(0, TOKEN_READ, &token)) return false;
  alignas(8) BYTE info[4096];
  memset(info, 0, sizeof info);
  DWORD length = 0;
  const bool read = GetTokenInformation(token, TokenUser, info, sizeof info, &length) != FALSE;
  {
    QivPlat::LastErrorKeeper keep;
    CloseHandle(token);
  }
  if (!read) return false;
  AnsiStr name, domain;
  DWORD use = 0;
  if (!Internal::LookupCachedAccountName(reinterpret_cast<TOKEN_USER*>(info)->User.Sid, name, domain, use))
    return false;
  return Internal::VerifyCredentials(password, name, domain);
}

}  // namespace

namespace Internal {

unsigned long ChooseSecurityPackage(const SecPkgInfoW* packages, unsigned long count) {
  if (packages == nullptr || count == 0) return count;
  for (unsigned long i = 0; i < count; ++i) {
    const char16_t* name = packages[i].Name != nullptr ? packages[i].Name : u"";
    if (EqualNoCase(name, u"Kerberos") || EqualNoCase(name, u"Negotiate") || EqualNoCase(name, u"Negotiate2"))
      return i;
  }
  for (unsigned long i = 0; i < count; ++i)
    if (packages[i].Name != nullptr && EqualNoCase(packages[i].Name, u"NTLM")) return i;
  return 0;
}

bool VerifyCredentialsSspi(const AnsiStr& password, const AnsiStr& user, const AnsiStr& domain, bool& conclusive) {
  conclusive = false;
  PSecurityFunctionTableW table = InitSecurityInterfaceW();
  if (table == nullptr) return false;
  ULONG count = 0;
  PSecPkgInfoW packages = nullptr;
  if (IsFailure(table->EnumerateSecurityPackagesW(&count, &packages)) || packages == nullptr || count == 0) {
    if (packages != nullptr) table->FreeContextBuffer(packages);
    return false;
  }
  const unsigned long chosen = ChooseSecurityPackage(packages, count);
  WideStr package(packages[chosen].Name);
  const ULONG maxToken = packages[chosen].cbMaxToken;
  table->FreeContextBuffer(packages);

  AnsiStr callingUser, callingDomain;
  if (!Account::GetUserNameAndDomainName(callingUser, callingDomain)) return false;
  WideStr wideUser(user.GetLen() != 0 ? user : callingUser);
  WideStr wideDomain(domain.GetLen() != 0 ? domain : callingDomain);
  WideStr widePassword(password);
  const WideStr principal = WideStr(wideDomain) + WideStr(u"\\") + wideUser;
  WideStr target = WideStr(callingDomain) + WideStr(u"\\") + WideStr(callingUser);

  SEC_WINNT_AUTH_IDENTITY_W identity{};
  identity.User = const_cast<WCHAR*>(static_cast<const char16_t*>(wideUser));
  identity.UserLength = static_cast<ULONG>(Length(wideUser));
  identity.Domain = const_cast<WCHAR*>(static_cast<const char16_t*>(wideDomain));
  identity.DomainLength = static_cast<ULONG>(Length(wideDomain));
  identity.Password = const_cast<WCHAR*>(static_cast<const char16_t*>(widePassword));
  identity.PasswordLength = static_cast<ULONG>(Length(widePassword));
  identity.Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;

  CredHandle client{}, server{};
  TimeStamp expiry{};
  SECURITY_STATUS status = table->AcquireCredentialsHandleW(
      const_cast<WCHAR*>(static_cast<const char16_t*>(principal)), const_cast<WCHAR*>(static_cast<const char16_t*>(package)),
      SECPKG_CRED_OUTBOUND, nullptr, &identity, nullptr, nullptr, &client, &expiry);
  Wipe(widePassword);
  identity.Password = nullptr;
  if (IsFailure(status)) return false;
  status = table->AcquireCredentialsHandleW(nullptr, const_cast<WCHAR*>(static_cast<const char16_t*>(package)),
                                            SECPKG_CRED_INBOUND, nullptr, nullptr, nullptr, nullptr, &server, &expiry);
  if (IsFailure(status)) {
    table->FreeCredentialsHandle(&client);
    return false;
  }

  void* clientBytes = malloc(maxToken != 0 ? maxToken : 1);
  void* serverBytes = malloc(maxToken != 0 ? maxToken : 1);
  SecBuffer clientBuffer{maxToken, SECBUFFER_TOKEN, clientBytes};
  SecBuffer serverBuffer{maxToken, SECBUFFER_TOKEN, serverBytes};
  SecBufferDesc clientOut{SECBUFFER_VERSION, 1, &clientBuffer};
  SecBufferDesc serverOut{SECBUFFER_VERSION, 1, &serverBuffer};
  CtxtHandle clientContext{}, serverContext{};
  bool haveClient = false, haveServer = false;
  bool clientDone = false, serverDone = false;
  status = SEC_E_INSUFFICIENT_MEMORY;
  if (clientBytes != nullptr && serverBytes != nullptr) {
    status = SEC_E_OK;
    bool first = true;
    do {
      if (!clientDone) {
        clientBuffer.cbBuffer = maxToken;
        ULONG attributes = 0;
        status = table->InitializeSecurityContextW(
            &client, haveClient ? &clientContext : nullptr, const_cast<WCHAR*>(static_cast<const char16_t*>(target)),
            ISC_REQ_IDENTIFY, 0, SECURITY_NATIVE_DREP, first ? nullptr : &serverOut, 0, &clientContext, &clientOut,
            &attributes, &expiry);
        if (IsFailure(status)) break;
        haveClient = true;
        clientDone = !IsContinue(status);
        if (clientBuffer.cbBuffer == 0) serverDone = true;
        if (NeedsCompletion(status) && table->CompleteAuthToken != nullptr) {
          status = table->CompleteAuthToken(&clientContext, &clientOut);
          if (IsFailure(status)) break;
        }
      }
      first = false;
      if (!serverDone) {
        serverBuffer.cbBuffer = maxToken;
        ULONG attributes = 0;
        status = table->AcceptSecurityContext(&server, haveServer ? &serverContext : nullptr, &clientOut,
                                              ASC_REQ_IDENTIFY, SECURITY_NATIVE_DREP, &serverContext, &serverOut,
                                              &attributes, &expiry);
        if (IsFailure(status)) break;
        haveServer = true;
        serverDone = !IsContinue(status);
        if (serverBuffer.cbBuffer == 0) clientDone = true;
        if (NeedsCompletion(status) && table->CompleteAuthToken != nullptr) {
          status = table->CompleteAuthToken(&serverContext, &serverOut);
          if (IsFailure(status)) break;
        }
      }
    } while (!(clientDone && serverDone) && !IsFailure(status));
  }
  free(clientBytes);
  free(serverBytes);
  if (haveClient) table->DeleteSecurityContext(&clientContext);
  if (haveServer) table->DeleteSecurityContext(&serverContext);
  table->FreeCredentialsHandle(&client);
  table->FreeCredentialsHandle(&server);

  if (clientDone && serverDone && !IsFailure(status)) return true;
  conclusive = status == SEC_E_LOGON_DENIED;
  return false;
}

bool VerifyCredentials(const AnsiStr& password, const AnsiStr& user, const AnsiStr& domain) {
  bool conclusive = false;
  if (VerifyCredentialsSspi(password, user, domain, conclusive)) return true;
  if (conclusive) return false;
  WideStr wideUser(user);
  WideStr wideDomain(domain);
  WideStr widePassword(password);
  const DWORD types[] = {LOGON32_LOGON_NETWORK, LOGON32_LOGON_SERVICE, LOGON32_LOGON_INTERACTIVE};
  bool right = false;
  for (DWORD type : types) {
    HANDLE token = nullptr;
    if (LogonUserW(wideUser, domain.GetLen() != 0 ? static_cast<const char16_t*>(wideDomain) : nullptr, widePassword,
                   type, LOGON32_PROVIDER_DEFAULT, &token)) {
      CloseHandle(token);
      right = true;
      break;
    }
  }
  // Changing the password to itself to tell a right one would change the account and count towards
  // its lock-out; the logon itself says whether only the logon right was refused.
  if (!right) right = IsLogonRightRefusal(GetLastError());
  QivPlat::LastErrorKeeper keep;
  Wipe(widePassword);
  return right;
}

}  // namespace Internal

bool Account::CheckPassword(const AnsiStr& user, const AnsiStr& domain, const AnsiStr& password) {
  if (domain.GetLen() != 0) return Internal::VerifyCredentials(password, user, domain);
  if (user.GetLen() == 0) return CurrentUserCheck(password);
  return Internal::VerifyCredentials(password, user, AnsiStr());
}

bool Account::CheckPassword(const AnsiStr& user, const AnsiStr& password) {
  if (user.GetLen() == 0) return CurrentUserCheck(password);
  return Internal::VerifyCredentials(password, user, AnsiStr());
}

bool Account::CheckPassword(const AnsiStr& password) { return CurrentUserCheck(password); }

}  // namespace QivGuiBase
