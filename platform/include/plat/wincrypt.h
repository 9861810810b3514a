// Certificates and certificate chains: a certificate context over DER bytes, the chain to a trusted
// root and the SSL chain policy, whose outcome is one of the CERT_E_ and TRUST_E_ codes.
//
// Issuers come from the layer's stores, which are directories of certificate files (PEM, one or more
// certificates each, or DER):
// - trusted roots: the directory named by QIVPLAT_CERT_ROOTS, else the system's (/etc/ssl/certs), and
//   the layer's own root store, <home>/certificates/ROOT;
// - intermediate authorities: the layer's CA store, <home>/certificates/CA, and the certificates of
//   an additional store the caller hands to CertGetCertificateChain (a memory store, e.g. what a TLS
//   server sent in its handshake); they are never trusted as roots.
// The layer has no certificate cache and fetches no issuer (no AIA): a chain whose intermediate is in
// none of these is not built. Validity is judged against the layer's wall clock. Revocation is checked
// only when asked for, and the layer cannot check it (CERT_TRUST_REVOCATION_STATUS_UNKNOWN).
#pragma once

#include "plat/systime.h"
#include "plat/types.h"

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

#define TRUST_E_NOSIGNATURE static_cast<HRESULT>(0x800B0100L)
#define CERT_E_EXPIRED static_cast<HRESULT>(0x800B0101L)
#define CERT_E_VALIDITYPERIODNESTING static_cast<HRESULT>(0x800B0102L)
#define CERT_E_ROLE static_cast<HRESULT>(0x800B0103L)
#define CERT_E_PATHLENCONST static_cast<HRESULT>(0x800B0104L)
#define CERT_E_CRITICAL static_cast<HRESULT>(0x800B0105L)
#define CERT_E_PURPOSE static_cast<HRESULT>(0x800B0106L)
#define CERT_E_ISSUERCHAINING static_cast<HRESULT>(0x800B0107L)
#define CERT_E_MALFORMED static_cast<HRESULT>(0x800B0108L)
#define CERT_E_UNTRUSTEDROOT static_cast<HRESULT>(0x800B0109L)
#define CERT_E_CHAINING static_cast<HRESULT>(0x800B010AL)
#define TRUST_E_FAIL static_cast<HRESULT>(0x800B010BL)
#define CERT_E_REVOKED static_cast<HRESULT>(0x800B010CL)
#define CERT_E_UNTRUSTEDTESTROOT static_cast<HRESULT>(0x800B010DL)
#define CERT_E_REVOCATION_FAILURE static_cast<HRESULT>(0x800B010EL)
#define CERT_E_CN_NO_MATCH static_cast<HRESULT>(0x800B010FL)
#define CERT_E_WRONG_USAGE static_cast<HRESULT>(0x800B0110L)
#define TRUST_E_EXPLICIT_DISTRUST static_cast<HRESULT>(0x800B0111L)
#define CERT_E_UNTRUSTEDCA static_cast<HRESULT>(0x800B0112L)
#define CERT_E_INVALID_POLICY static_cast<HRESULT>(0x800B0113L)
#define TRUST_E_CERT_SIGNATURE static_cast<HRESULT>(0x80096004L)
#define TRUST_E_BASIC_CONSTRAINTS static_cast<HRESULT>(0x80096019L)
#define CRYPT_E_ASN1_BADTAG static_cast<HRESULT>(0x8009310BL)

// Error bits of a chain's trust status.
#define CERT_TRUST_NO_ERROR 0x00000000u
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001u
#define CERT_TRUST_IS_REVOKED 0x00000004u
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008u
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010u
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020u
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040u
#define CERT_TRUST_IS_CYCLIC 0x00000080u
#define CERT_TRUST_INVALID_EXTENSION 0x00000100u
#define CERT_TRUST_INVALID_POLICY_CONSTRAINTS 0x00000200u
#define CERT_TRUST_INVALID_BASIC_CONSTRAINTS 0x00000400u
#define CERT_TRUST_INVALID_NAME_CONSTRAINTS 0x00000800u
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000u
#define CERT_TRUST_IS_EXPLICIT_DISTRUST 0x04000000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000u

// Chain building flags: the revocation checks the caller asks for.
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u

#define USAGE_MATCH_TYPE_AND 0x00000000u
#define USAGE_MATCH_TYPE_OR 0x00000001u

// The chain policy identifiers are small integers passed as pointers.
#define CERT_CHAIN_POLICY_BASE reinterpret_cast<LPCSTR>(1)
#define CERT_CHAIN_POLICY_SSL reinterpret_cast<LPCSTR>(4)

typedef void* HCERTSTORE;

// The one store provider of the layer: a store in memory, gone when it is closed.
#define CERT_STORE_PROV_MEMORY reinterpret_cast<LPCSTR>(2)
// How a certificate joins a store that holds an equal one already: it is kept once, or added anyway.
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_ALWAYS 4u
typedef void* HCERTCHAINENGINE;
#define HCCE_CURRENT_USER static_cast<HCERTCHAINENGINE>(nullptr)

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  void* pCertInfo;  // the layer's decoded certificate; not for callers
  HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

typedef struct _CTL_USAGE {
  DWORD cUsageIdentifier;
  LPSTR* rgpszUsageIdentifier;
} CTL_USAGE, CERT_ENHKEY_USAGE;

typedef struct _CERT_USAGE_MATCH {
  DWORD dwType;
  CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH;

typedef struct _CERT_CHAIN_PARA {
  DWORD cbSize;
  CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

// The chain's trust status; the layer does not list the chain's elements (cChain is 0).
typedef struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  void** rgpChain;
} CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

typedef struct _CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

typedef struct _CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize;
  DWORD dwError;
  LONG lChainIndex;
  LONG lElementIndex;
  void* pvExtraPolicyStatus;
} CERT_CHAIN_POLICY_STATUS, *PCERT_CHAIN_POLICY_STATUS;

extern "C" {
// A context over a copy of the DER bytes; null with the last error CRYPT_E_ASN1_BADTAG for bytes that
// are no certificate, E_INVALIDARG for another encoding type.
QIVPLAT_API PCCERT_CONTEXT WINAPI CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD size);
QIVPLAT_API BOOL WINAPI CertFreeCertificateContext(PCCERT_CONTEXT context);
// A new memory store (the only provider), or null with ERROR_INVALID_PARAMETER for another one.
QIVPLAT_API HCERTSTORE WINAPI CertOpenStore(LPCSTR provider, DWORD encodingType, ULONG_PTR cryptProvider,
                                            DWORD flags, const void* parameter);
// Adds a DER certificate to a memory store (dispositions CERT_STORE_ADD_USE_EXISTING and
// CERT_STORE_ADD_ALWAYS); with a context pointer, a new context of the certificate is handed back.
QIVPLAT_API BOOL WINAPI CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                                         DWORD size, DWORD disposition, PCCERT_CONTEXT* context);
QIVPLAT_API BOOL WINAPI CertCloseStore(HCERTSTORE store, DWORD flags);
// Builds the chain from the layer's stores, with the certificates of the additional store (may be
// null) as further intermediates, and judges it at the given universal time (null: now). The result's trust status holds the errors.
QIVPLAT_API BOOL WINAPI CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, LPFILETIME time,
                                                HCERTSTORE additionalStore, PCERT_CHAIN_PARA parameters, DWORD flags,
                                                LPVOID reserved, PCCERT_CHAIN_CONTEXT* chain);
QIVPLAT_API void WINAPI CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
// The base and SSL policies: status->dwError is 0 for a good chain, else the code of its first fault.
QIVPLAT_API BOOL WINAPI CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                                         PCERT_CHAIN_POLICY_PARA parameters,
                                                         PCERT_CHAIN_POLICY_STATUS status);
}
