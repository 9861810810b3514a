// Certificate contexts and chains over OpenSSL. A chain is built once, at CertGetCertificateChain:
// X509_verify_cert runs against a store of the trusted roots, with the layer's CA store and the
// caller's additional store as the untrusted intermediates, and its outcome becomes trust-status bits; the policy call turns the bits
// into the code of the chain's first fault in the order Windows reports them.
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "plat/error.h"
#include "plat/wincrypt.h"
#include "kernel/location.h"

namespace {

// The context handed out, with the decoded certificate behind it.
struct CertBody {
  CERT_CONTEXT context;
  X509* certificate;
};

// A memory store: the certificates added to it, each held by one reference. The mark tells a handle
// of this layer from any other pointer handed in.
constexpr unsigned kMemoryStoreMark = 0x51564353u;
struct MemoryStore {
  unsigned mark = kMemoryStoreMark;
  STACK_OF(X509)* certificates = nullptr;
};

MemoryStore* StoreOf(HCERTSTORE handle) {
  MemoryStore* store = static_cast<MemoryStore*>(handle);
  return store != nullptr && store->mark == kMemoryStoreMark ? store : nullptr;
}

// A certificate file holds one or more PEM certificates or one DER certificate; a file larger than
// any certificate store entry could be is skipped unread.
constexpr long kMaxCertificateFile = 4L * 1024 * 1024;

template <class Add>
void ForEachCertificateIn(const std::string& directory, Add add) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = directory + "/" + entry->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCertificateFile) continue;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) continue;
    bool any = false;
    while (X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
      add(cert);
      X509_free(cert);
      any = true;
    }
    if (!any) {
      std::rewind(file);
      if (X509* cert = d2i_X509_fp(file, nullptr)) {
        add(cert);
        X509_free(cert);
      }
    }
    std::fclose(file);
  }
  closedir(dir);
  ERR_clear_error();  // the reads end in "no start line"; nobody should see that later
}

std::string LayerStore(const char* name) {
  const std::string& home = QivPlat::HomeDirectory();
  return home.empty() ? std::string() : home + "/certificates/" + name;
}

X509_STORE* TrustedRoots() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  const char* named = std::getenv("QIVPLAT_CERT_ROOTS");
  std::string roots = named != nullptr && named[0] != 0 ? named : "/etc/ssl/certs";
  // The system's directory is hashed for lookups; a named one may be a plain directory of files.
  if (named == nullptr || named[0] == 0) {
    X509_STORE_load_locations(store, nullptr, roots.c_str());
  } else {
    ForEachCertificateIn(roots, [&](X509* cert) { X509_STORE_add_cert(store, cert); });
  }
  ForEachCertificateIn(LayerStore("ROOT"), [&](X509* cert) { X509_STORE_add_cert(store, cert); });
  ERR_clear_error();
  return store;
}

STACK_OF(X509) * Intermediates(const MemoryStore* additional) {
  STACK_OF(X509)* untrusted = sk_X509_new_null();
  if (untrusted == nullptr) return nullptr;
  auto add = [&](X509* cert) {
    if (X509_up_ref(cert) == 1 && sk_X509_push(untrusted, cert) == 0) X509_free(cert);
  };
  ForEachCertificateIn(LayerStore("CA"), add);
  if (additional != nullptr) {
    for (int i = 0; i < sk_X509_num(additional->certificates); ++i) add(sk_X509_value(additional->certificates, i));
  }
  return untrusted;
}

DWORD TrustBitsOf(int error) {
  switch (error) {
    case X509_V_OK:
      return CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_CERT_REVOKED:
      return CERT_TRUST_IS_REVOKED;
    case X509_V_ERR_INVALID_PURPOSE:
      return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
      return CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT;
    case X509_V_ERR_CERT_REJECTED:
      return CERT_TRUST_IS_EXPLICIT_DISTRUST;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
    case X509_V_ERR_NO_EXPLICIT_POLICY:
      return CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
      return CERT_TRUST_INVALID_NAME_CONSTRAINTS;
    default:
      return CERT_TRUST_INVALID_EXTENSION;
  }
}

time_t SecondsOf(const FILETIME& time) {
  uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr uint64_t k1970 = 116444736000000000ull;
  return ticks < k1970 ? 0 : static_cast<time_t>((ticks - k1970) / 10000000ull);
}

// The policy's answer for the chain's faults, the first that Windows would name.
DWORD PolicyErrorOf(DWORD bits) {
  struct Rule {
    DWORD bit;
    HRESULT error;
  };
  static constexpr Rule kRules[] = {
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, TRUST_E_EXPLICIT_DISTRUST},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
      {CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
      {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_E_CRITICAL},
      {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, CERT_E_INVALID_POLICY},
      {CERT_TRUST_INVALID_NAME_CONSTRAINTS, CERT_E_INVALID_POLICY},
      {CERT_TRUST_INVALID_EXTENSION, CERT_E_INVALID_POLICY},
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
      {CERT_TRUST_IS_REVOKED, CERT_E_REVOKED},
      {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, CERT_E_REVOCATION_FAILURE},
  };
  for (const Rule& rule : kRules) {
    if ((bits & rule.bit) != 0) return static_cast<DWORD>(rule.error);
  }
  return 0;
}

}  // namespace

extern "C" {

PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size) {
  if ((encodingType & X509_ASN_ENCODING) == 0 || encoded == nullptr) {
    SetLastError(static_cast<DWORD>(E_INVALIDARG));
    return nullptr;
  }
  const unsigned char* cursor = encoded;
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size));
  ERR_clear_error();
  if (certificate == nullptr) {
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return nullptr;
  }
  CertBody* body = new (std::nothrow) CertBody{};
  BYTE* copy = size > 0 ? new (std::nothrow) BYTE[size] : nullptr;
  if (body == nullptr || copy == nullptr) {
    delete body;
    delete[] copy;
    X509_free(certificate);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::memcpy(copy, encoded, size);
  body->context.dwCertEncodingType = encodingType;
  body->context.pbCertEncoded = copy;
  body->context.cbCertEncoded = size;
  body->context.pCertInfo = certificate;
  body->certificate = certificate;
  return &body->context;
}

BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context) {
  if (context == nullptr) return TRUE;
  const CertBody* body = reinterpret_cast<const CertBody*>(context);
  X509_free(body->certificate);
  delete[] body->context.pbCertEncoded;
  delete body;
  return TRUE;
}

HCERTSTORE WINAPI CertOpenStore(LPCSTR provider, DWORD encodingType, ULONG_PTR cryptProvider, DWORD flags,
                                 const void* parameter) {
  (void)encodingType;
  (void)cryptProvider;
  (void)flags;
  (void)parameter;
  if (provider != CERT_STORE_PROV_MEMORY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  MemoryStore* store = new (std::nothrow) MemoryStore();
  if (store != nullptr) store->certificates = sk_X509_new_null();
  if (store == nullptr || store->certificates == nullptr) {
    delete store;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return store;
}

BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE handle, DWORD encodingType, const BYTE* encoded, DWORD size,
                                             DWORD disposition, PCCERT_CONTEXT* context) {
  if (context != nullptr) *context = nullptr;
  MemoryStore* store = StoreOf(handle);
  if (store == nullptr || (disposition != CERT_STORE_ADD_USE_EXISTING && disposition != CERT_STORE_ADD_ALWAYS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The bytes are judged and copied as a context would hold them.
  PCCERT_CONTEXT made = CertCreateCertificateContext(encodingType, encoded, size);
  if (made == nullptr) return FALSE;
  X509* certificate = reinterpret_cast<const CertBody*>(made)->certificate;
  bool present = false;
  if (disposition == CERT_STORE_ADD_USE_EXISTING) {
    for (int i = 0; i < sk_X509_num(store->certificates); ++i) {
      present = present || X509_cmp(sk_X509_value(store->certificates, i), certificate) == 0;
    }
  }
  if (!present) {
    bool held = X509_up_ref(certificate) == 1;
    if (held && sk_X509_push(store->certificates, certificate) == 0) {
      X509_free(certificate);
      held = false;
    }
    if (!held) {
      CertFreeCertificateContext(made);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
  }
  if (context != nullptr) {
    const_cast<CERT_CONTEXT*>(made)->hCertStore = handle;
    *context = made;
  } else {
    CertFreeCertificateContext(made);
  }
  return TRUE;
}

BOOL WINAPI CertCloseStore(HCERTSTORE handle, DWORD flags) {
  (void)flags;
  if (handle == nullptr) return TRUE;
  MemoryStore* store = StoreOf(handle);
  if (store == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  sk_X509_pop_free(store->certificates, X509_free);
  store->mark = 0;
  delete store;
  return TRUE;
}

BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                                    HCERTSTORE additionalStore, PCERT_CHAIN_PARA parameters, DWORD flags,
                                    LPVOID reserved, PCCERT_CHAIN_CONTEXT* chain) {
  (void)engine;
  (void)parameters;
  if (chain != nullptr) *chain = nullptr;
  const MemoryStore* additional = StoreOf(additionalStore);
  if (context == nullptr || chain == nullptr || (additionalStore != nullptr && additional == nullptr) ||
      reserved != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const CertBody* body = reinterpret_cast<const CertBody*>(context);
  FILETIME at;
  if (time != nullptr) {
    at = *time;
  } else {
    GetSystemTimeAsFileTime(&at);
  }
  X509_STORE* roots = TrustedRoots();
  STACK_OF(X509)* untrusted = Intermediates(additional);
  X509_STORE_CTX* verify = X509_STORE_CTX_new();
  CERT_CHAIN_CONTEXT* result = new (std::nothrow) CERT_CHAIN_CONTEXT{};
  bool ok = roots != nullptr && untrusted != nullptr && verify != nullptr && result != nullptr &&
            X509_STORE_CTX_init(verify, roots, body->certificate, untrusted) == 1;
  if (ok) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(verify);
    X509_VERIFY_PARAM_set_time(param, SecondsOf(at));
    int verified = X509_verify_cert(verify);
    result->cbSize = sizeof(CERT_CHAIN_CONTEXT);
    result->TrustStatus.dwErrorStatus =
        verified == 1 ? CERT_TRUST_NO_ERROR : TrustBitsOf(X509_STORE_CTX_get_error(verify));
    if (verified == 1 && (flags & (CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN |
                                   CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT)) != 0) {
      result->TrustStatus.dwErrorStatus |= CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    }
  }
  ERR_clear_error();
  X509_STORE_CTX_free(verify);
  sk_X509_pop_free(untrusted, X509_free);
  X509_STORE_free(roots);
  if (!ok) {
    delete result;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *chain = result;
  return TRUE;
}

void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain) { delete chain; }

BOOL WINAPI CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                             PCERT_CHAIN_POLICY_PARA parameters, PCERT_CHAIN_POLICY_STATUS status) {
  (void)parameters;
  if (chain == nullptr || status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (policy != CERT_CHAIN_POLICY_SSL && policy != CERT_CHAIN_POLICY_BASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  status->dwError = PolicyErrorOf(chain->TrustStatus.dwErrorStatus);
  status->lChainIndex = status->dwError == 0 ? -1 : 0;
  status->lElementIndex = status->dwError == 0 ? -1 : 0;
  return TRUE;
}

}  // extern "C"
