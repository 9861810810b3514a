// The in-process "Negotiate" package. See plat/sspi.h.
#include "plat/sspi.h"

#include <sys/random.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "kernel/environment.h"
#include "kernel/text.h"
#include "plat/error.h"
#include "plat/security.h"
#include "security/accounts.h"
#include "security/logon_internal.h"

namespace QivPlat {
namespace {

constexpr ULONG kMaxToken = 256;
constexpr ULONG_PTR kCredentialMark = 0x51435244;  // marks the handles made here
constexpr ULONG_PTR kContextMark = 0x51435458;
constexpr char kTokenMagic[4] = {'Q', 'I', 'V', 'N'};
constexpr size_t kReferenceBytes = 16;
enum TokenKind : char { kOffer = 1, kAccepted = 2 };

struct Credentials {
  bool outbound = false;
  std::u16string user, domain, password;
  ~Credentials() { WipeText(password); }
};

struct Context {
  bool client = false;
  bool complete = false;
  std::string reference;  // the client's pending offer
};

// A client's offer, waiting for the server side: its reference and the identity it carries.
struct Offer {
  std::u16string user, domain, password;
  ~Offer() { WipeText(password); }
};

struct State {
  std::mutex lock;
  std::set<const void*> credentials, contexts;
  std::map<std::string, Offer> offers;
};
State& TheState() {
  static State* state = new State;
  return *state;
}

bool Offered() {
  std::string packages;
  return !(ReadEnvironment("QIVPLAT_SSPI_PACKAGES", packages) && packages == "none");
}

Credentials* CredentialsOf(PCredHandle handle) {
  if (handle == nullptr || handle->dwUpper != kCredentialMark) return nullptr;
  auto* made = reinterpret_cast<Credentials*>(handle->dwLower);
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.credentials.count(made) ? made : nullptr;
}

Context* ContextOf(PCtxtHandle handle) {
  if (handle == nullptr || handle->dwUpper != kContextMark) return nullptr;
  auto* made = reinterpret_cast<Context*>(handle->dwLower);
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.contexts.count(made) ? made : nullptr;
}

Context* NewContext(bool client, PCtxtHandle handle) {
  auto* made = new (std::nothrow) Context;
  if (made == nullptr) return nullptr;
  made->client = client;
  State& state = TheState();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.contexts.insert(made);
  }
  handle->dwLower = reinterpret_cast<ULONG_PTR>(made);
  handle->dwUpper = kContextMark;
  return made;
}

void DropOffer(const std::string& reference) {
  if (reference.empty()) return;
  State& state = TheState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.offers.erase(reference);
}

// The single token buffer of a description; null when there is none.
PSecBuffer TokenBuffer(PSecBufferDesc description) {
  if (description == nullptr || description->pBuffers == nullptr) return nullptr;
  for (ULONG i = 0; i < description->cBuffers; ++i)
    if (description->pBuffers[i].BufferType == SECBUFFER_TOKEN) return &description->pBuffers[i];
  return nullptr;
}

bool ReadToken(PSecBufferDesc input, TokenKind kind, std::string& reference) {
  PSecBuffer buffer = TokenBuffer(input);
  if (buffer == nullptr || buffer->pvBuffer == nullptr) return false;
  const size_t wanted = sizeof kTokenMagic + 1 + (kind == kOffer ? kReferenceBytes : 0);
  if (buffer->cbBuffer != wanted) return false;
  const auto* bytes = static_cast<const char*>(buffer->pvBuffer);
  if (memcmp(bytes, kTokenMagic, sizeof kTokenMagic) != 0 || bytes[sizeof kTokenMagic] != kind) return false;
  reference.assign(bytes + sizeof kTokenMagic + 1, wanted - sizeof kTokenMagic - 1);
  return true;
}

SECURITY_STATUS WriteToken(PSecBufferDesc output, TokenKind kind, const std::string& reference) {
  PSecBuffer buffer = TokenBuffer(output);
  if (buffer == nullptr || buffer->pvBuffer == nullptr) return SEC_E_INVALID_TOKEN;
  const size_t size = sizeof kTokenMagic + 1 + reference.size();
  if (buffer->cbBuffer < size) return SEC_E_BUFFER_TOO_SMALL;
  auto* bytes = static_cast<char*>(buffer->pvBuffer);
  memcpy(bytes, kTokenMagic, sizeof kTokenMagic);
  bytes[sizeof kTokenMagic] = kind;
  memcpy(bytes + sizeof kTokenMagic + 1, reference.data(), reference.size());
  buffer->cbBuffer = static_cast<ULONG>(size);
  return SEC_E_OK;
}

void EmptyToken(PSecBufferDesc output) {
  if (PSecBuffer buffer = TokenBuffer(output)) buffer->cbBuffer = 0;
}

std::u16string Text(const WCHAR* text, ULONG length) {
  return text != nullptr ? std::u16string(text, length) : std::u16string();
}

}  // namespace
}  // namespace QivPlat

using namespace QivPlat;

extern "C" {

SECURITY_STATUS WINAPI EnumerateSecurityPackagesW(ULONG* count, PSecPkgInfoW* packages) {
  if (count == nullptr || packages == nullptr) return SEC_E_INTERNAL_ERROR;
  *count = 0;
  *packages = nullptr;
  if (!Offered()) return SEC_E_OK;
  // One block: the entry, then its texts.
  static const char16_t kName[] = u"Negotiate";
  static const char16_t kComment[] = u"Microsoft Package Negotiator";
  const size_t size = sizeof(SecPkgInfoW) + sizeof kName + sizeof kComment;
  auto* block = static_cast<unsigned char*>(calloc(1, size));
  if (block == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  auto* info = reinterpret_cast<SecPkgInfoW*>(block);
  info->wVersion = 1;
  info->wRPCID = 9;
  info->cbMaxToken = kMaxToken;
  info->Name = reinterpret_cast<WCHAR*>(block + sizeof(SecPkgInfoW));
  memcpy(info->Name, kName, sizeof kName);
  info->Comment = reinterpret_cast<WCHAR*>(block + sizeof(SecPkgInfoW) + sizeof kName);
  memcpy(info->Comment, kComment, sizeof kComment);
  *count = 1;
  *packages = info;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI FreeContextBuffer(void* buffer) {
  free(buffer);
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI AcquireCredentialsHandleW(LPWSTR principal, LPWSTR package, ULONG use, void* logonId,
                                                 void* authData, SEC_GET_KEY_FN getKey, void* getKeyArgument,
                                                 PCredHandle credentials, PTimeStamp expiry) {
  (void)principal;
  (void)logonId;
  (void)getKey;
  (void)getKeyArgument;
  if (credentials == nullptr) return SEC_E_INTERNAL_ERROR;
  if (!Offered() || package == nullptr || !EqualNoCase(package, u"Negotiate")) return SEC_E_SECPKG_NOT_FOUND;
  if (use != SECPKG_CRED_INBOUND && use != SECPKG_CRED_OUTBOUND) return SEC_E_UNSUPPORTED_FUNCTION;
  const auto* identity = static_cast<const SEC_WINNT_AUTH_IDENTITY_W*>(authData);
  if (use == SECPKG_CRED_OUTBOUND &&
      (identity == nullptr || (identity->Flags & SEC_WINNT_AUTH_IDENTITY_UNICODE) == 0 || identity->Password == nullptr))
    return SEC_E_NO_CREDENTIALS;
  auto* made = new (std::nothrow) Credentials;
  if (made == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  made->outbound = use == SECPKG_CRED_OUTBOUND;
  if (made->outbound) {
    made->user = Text(identity->User, identity->UserLength);
    made->domain = Text(identity->Domain, identity->DomainLength);
    made->password = Text(identity->Password, identity->PasswordLength);
  }
  State& state = TheState();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.credentials.insert(made);
  }
  credentials->dwLower = reinterpret_cast<ULONG_PTR>(made);
  credentials->dwUpper = kCredentialMark;
  if (expiry != nullptr) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFll;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI FreeCredentialsHandle(PCredHandle credentials) {
  Credentials* made = CredentialsOf(credentials);
  if (made == nullptr) return SEC_E_INVALID_HANDLE;
  State& state = TheState();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.credentials.erase(made);
  }
  delete made;
  credentials->dwLower = credentials->dwUpper = 0;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI InitializeSecurityContextW(PCredHandle credentials, PCtxtHandle context, LPWSTR target,
                                                  ULONG requirements, ULONG reserved1, ULONG representation,
                                                  PSecBufferDesc input, ULONG reserved2, PCtxtHandle newContext,
                                                  PSecBufferDesc output, ULONG* attributes, PTimeStamp expiry) {
  (void)target;
  (void)reserved1;
  (void)representation;
  (void)reserved2;
  if (attributes != nullptr) *attributes = requirements & ISC_REQ_IDENTIFY;
  if (expiry != nullptr) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFll;
  Credentials* made = CredentialsOf(credentials);
  if (made == nullptr || !made->outbound) return SEC_E_INVALID_HANDLE;
  if (context == nullptr) {
    // The offer: a fresh reference to the identity, kept here for the server side.
    if (newContext == nullptr) return SEC_E_INTERNAL_ERROR;
    std::string reference(kReferenceBytes, '\0');
    if (getrandom(reference.data(), reference.size(), 0) != static_cast<ssize_t>(reference.size()))
      return SEC_E_INTERNAL_ERROR;
    const SECURITY_STATUS written = WriteToken(output, kOffer, reference);
    if (written != SEC_E_OK) return written;
    Context* client = NewContext(true, newContext);
    if (client == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
    client->reference = reference;
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.lock);
    Offer& offer = state.offers[reference];
    offer.user = made->user;
    offer.domain = made->domain;
    offer.password = made->password;
    return SEC_I_CONTINUE_NEEDED;
  }
  Context* client = ContextOf(context);
  if (client == nullptr || !client->client) return SEC_E_INVALID_HANDLE;
  std::string none;
  if (client->complete || !ReadToken(input, kAccepted, none)) return SEC_E_INVALID_TOKEN;
  client->complete = true;
  if (newContext != nullptr && newContext != context) *newContext = *context;
  EmptyToken(output);
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI AcceptSecurityContext(PCredHandle credentials, PCtxtHandle context, PSecBufferDesc input,
                                             ULONG requirements, ULONG representation, PCtxtHandle newContext,
                                             PSecBufferDesc output, ULONG* attributes, PTimeStamp expiry) {
  (void)representation;
  if (attributes != nullptr) *attributes = requirements & ASC_REQ_IDENTIFY;
  if (expiry != nullptr) expiry->QuadPart = 0x7FFFFFFFFFFFFFFFll;
  Credentials* made = CredentialsOf(credentials);
  if (made == nullptr || made->outbound) return SEC_E_INVALID_HANDLE;
  if (context != nullptr || newContext == nullptr) return SEC_E_INVALID_HANDLE;  // one round only
  std::string reference;
  if (!ReadToken(input, kOffer, reference)) return SEC_E_INVALID_TOKEN;
  std::u16string user, domain, password;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.lock);
    auto found = state.offers.find(reference);
    if (found == state.offers.end()) return SEC_E_INVALID_TOKEN;
    user = found->second.user;
    domain = found->second.domain;
    password.swap(found->second.password);
    state.offers.erase(found);
  }
  SECURITY_STATUS status = SEC_E_OK;
  if (!IsLocalDomain(domain.c_str())) {
    status = SEC_E_NO_AUTHENTICATING_AUTHORITY;
  } else {
    const std::string account = AccountOfUser(user.c_str());
    uid_t uid = 0;
    std::string fullName;
    std::string secret = Utf16ToUtf8(password);
    if (account.empty() || !UserOfName(account, uid, fullName) ||
        Authenticate(account, secret, false) != ERROR_SUCCESS)
      status = SEC_E_LOGON_DENIED;
    WipeText(secret);
  }
  WipeText(password);
  if (status != SEC_E_OK) return status;
  status = WriteToken(output, kAccepted, std::string());
  if (status != SEC_E_OK) return status;
  Context* server = NewContext(false, newContext);
  if (server == nullptr) return SEC_E_INSUFFICIENT_MEMORY;
  server->complete = true;
  return SEC_E_OK;
}

SECURITY_STATUS WINAPI CompleteAuthToken(PCtxtHandle context, PSecBufferDesc token) {
  (void)token;
  return ContextOf(context) != nullptr ? SEC_E_OK : SEC_E_INVALID_HANDLE;
}

SECURITY_STATUS WINAPI DeleteSecurityContext(PCtxtHandle context) {
  Context* made = ContextOf(context);
  if (made == nullptr) return SEC_E_INVALID_HANDLE;
  {
    State& state = TheState();
    std::lock_guard<std::mutex> hold(state.lock);
    state.contexts.erase(made);
  }
  DropOffer(made->reference);
  delete made;
  context->dwLower = context->dwUpper = 0;
  return SEC_E_OK;
}

PSecurityFunctionTableW WINAPI InitSecurityInterfaceW() {
  static SecurityFunctionTableW table = {SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION,
                                         &EnumerateSecurityPackagesW,
                                         &AcquireCredentialsHandleW,
                                         &FreeCredentialsHandle,
                                         &InitializeSecurityContextW,
                                         &AcceptSecurityContext,
                                         &CompleteAuthToken,
                                         &DeleteSecurityContext,
                                         &FreeContextBuffer};
  return &table;
}

}  // extern "C"
