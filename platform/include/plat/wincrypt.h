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
// only when asked for: CRLs (distribution points) and OCSP (authority information access) are fetched
// over http with libcurl, each URL within the chain parameters' retrieval time-out, accumulated over
// the chain when CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT is given.
//
// System stores are directories of certificate files under <home>/certificates: the current user's
// "MY", "CA", "ROOT", "SPC" (and any other name) in a directory of that name, the local machine's in
// <home>/certificates/LocalMachine/<NAME>. A certificate's properties are sidecar files beside it
// ("<file>.keyprov" holds its key-provider information).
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
#define CRYPT_E_NOT_FOUND static_cast<HRESULT>(0x80092004L)
#define CRYPT_E_REVOKED static_cast<HRESULT>(0x80092010L)
#define CRYPT_E_NO_REVOCATION_CHECK static_cast<HRESULT>(0x80092012L)
#define CRYPT_E_REVOCATION_OFFLINE static_cast<HRESULT>(0x80092013L)
#define NTE_BAD_KEYSET static_cast<HRESULT>(0x80090016L)
#define NTE_BAD_KEY static_cast<HRESULT>(0x80090003L)
#define NTE_BAD_LEN static_cast<HRESULT>(0x80090004L)
#define NTE_BAD_DATA static_cast<HRESULT>(0x80090005L)
#define NTE_BAD_HASH static_cast<HRESULT>(0x80090002L)
#define NTE_BAD_ALGID static_cast<HRESULT>(0x80090008L)
#define NTE_BAD_FLAGS static_cast<HRESULT>(0x80090009L)
#define NTE_BAD_TYPE static_cast<HRESULT>(0x8009000AL)
#define NTE_BAD_KEY_STATE static_cast<HRESULT>(0x8009000BL)
#define NTE_NO_KEY static_cast<HRESULT>(0x8009000DL)
#define NTE_BAD_PROV_TYPE static_cast<HRESULT>(0x80090014L)
#define NTE_PROV_TYPE_NOT_DEF static_cast<HRESULT>(0x80090017L)
#define NTE_BAD_KEYSET_PARAM static_cast<HRESULT>(0x8009001FL)
#define NTE_NOT_SUPPORTED static_cast<HRESULT>(0x80090029L)
#define NTE_BUFFER_TOO_SMALL static_cast<HRESULT>(0x80090028L)
#define NTE_INVALID_PARAMETER static_cast<HRESULT>(0x80090027L)
#define NTE_BAD_KEYSET_NOT_FOUND NTE_BAD_KEYSET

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
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000u
// Info bits of a chain element.
#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001u
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004u
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008u
#define CERT_TRUST_HAS_PREFERRED_ISSUER 0x00000100u
#define CERT_TRUST_IS_COMPLEX_CHAIN 0x00010000u
#define CERT_TRUST_IS_EXPLICIT_DISTRUST 0x04000000u
#define CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT 0x08000000u

// Chain building flags: the revocation checks the caller asks for.
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000u
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000u
#define CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT 0x08000000u
#define CERT_CHAIN_CACHE_END_CERT 0x00000001u

#define USAGE_MATCH_TYPE_AND 0x00000000u
#define USAGE_MATCH_TYPE_OR 0x00000001u

// The chain policy identifiers are small integers passed as pointers.
#define CERT_CHAIN_POLICY_BASE reinterpret_cast<LPCSTR>(1)
#define CERT_CHAIN_POLICY_SSL reinterpret_cast<LPCSTR>(4)

typedef void* HCERTSTORE;

// Store providers: a store in memory, gone when it is closed, and the system stores by name (the
// parameter a WCHAR name; the location in the flags, the current user's when none is given).
#define CERT_STORE_PROV_MEMORY reinterpret_cast<LPCSTR>(2)
#define CERT_STORE_PROV_SYSTEM_W reinterpret_cast<LPCSTR>(10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W
#define CERT_SYSTEM_STORE_CURRENT_USER 0x00010000u
#define CERT_SYSTEM_STORE_LOCAL_MACHINE 0x00020000u
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_ADD_NEW 1u
#define CERT_STORE_ADD_REPLACE_EXISTING 3u
// How a certificate joins a store that holds an equal one already: it is kept once, or added anyway.
#define CERT_STORE_ADD_USE_EXISTING 2u
#define CERT_STORE_ADD_ALWAYS 4u
typedef void* HCERTCHAINENGINE;
typedef ULONG_PTR HCRYPTPROV;
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef unsigned int ALG_ID;

typedef struct _CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
} CRYPT_DATA_BLOB, CERT_NAME_BLOB, CRYPT_INTEGER_BLOB, CRYPT_HASH_BLOB, *PCERT_NAME_BLOB;

// What a context tells of its certificate (the layer fills these fields; the names' blobs are the
// certificate's own DER names).
typedef struct _CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
} CERT_INFO, *PCERT_INFO;
#define HCCE_CURRENT_USER static_cast<HCERTCHAINENGINE>(nullptr)

typedef struct _CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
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
  // Read when cbSize covers them: the issuance policy (ignored) and the time-out of each URL retrieval
  // in milliseconds (0: 15000).
  CERT_USAGE_MATCH RequestedIssuancePolicy;
  DWORD dwUrlRetrievalTimeout;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

typedef struct _CERT_TRUST_STATUS {
  DWORD dwErrorStatus;
  DWORD dwInfoStatus;
} CERT_TRUST_STATUS;

typedef struct _CERT_CHAIN_ELEMENT {
  DWORD cbSize;
  PCCERT_CONTEXT pCertContext;
  CERT_TRUST_STATUS TrustStatus;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

typedef struct _CERT_SIMPLE_CHAIN {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement;
  PCERT_CHAIN_ELEMENT* rgpElement;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

// The chain's trust status and its one simple chain, leaf first, as far as it was built.
typedef struct _CERT_CHAIN_CONTEXT {
  DWORD cbSize;
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain;
  PCERT_SIMPLE_CHAIN* rgpChain;
} CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;

typedef struct _CERT_CHAIN_POLICY_PARA {
  DWORD cbSize;
  DWORD dwFlags;
  void* pvExtraPolicyPara;
} CERT_CHAIN_POLICY_PARA, *PCERT_CHAIN_POLICY_PARA;

// The SSL policy's extra parameters: with a server name, the leaf must be issued to it.
#define AUTHTYPE_CLIENT 1u
#define AUTHTYPE_SERVER 2u
typedef struct _HTTPSPolicyCallbackData {
  DWORD cbSize;
  DWORD dwAuthType;
  DWORD fdwChecks;
  WCHAR* pwszServerName;
} HTTPSPolicyCallbackData, SSL_EXTRA_CERT_CHAIN_POLICY_PARA, *PSSL_EXTRA_CERT_CHAIN_POLICY_PARA;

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

// System stores ("MY", "CA", "ROOT", "SPC", ...) of the current user; null with the last error when
// the name is empty or holds a path separator. A store that does not exist yet opens empty.
QIVPLAT_API HCERTSTORE WINAPI CertOpenSystemStoreW(HCRYPTPROV_LEGACY provider, LPCWSTR name);
// The next certificate of the store after previous (null: the first), which is freed; null at the end
// (CRYPT_E_NOT_FOUND).
QIVPLAT_API PCCERT_CONTEXT WINAPI CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
QIVPLAT_API PCCERT_CONTEXT WINAPI CertDuplicateCertificateContext(PCCERT_CONTEXT context);
// Adds a copy of the certificate with its properties; to a system store it is written as a file.
QIVPLAT_API BOOL WINAPI CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                                         PCCERT_CONTEXT* added);
// The certificate of the store that issued subject (its name and signature), after previous.
#define CERT_STORE_SIGNATURE_FLAG 0x00000001u
#define CERT_STORE_TIME_VALIDITY_FLAG 0x00000002u
QIVPLAT_API PCCERT_CONTEXT WINAPI CertGetIssuerCertificateFromStore(HCERTSTORE store, PCCERT_CONTEXT subject,
                                                                    PCCERT_CONTEXT previous, DWORD* flags);

// Context properties. The key-provider information is kept for certificates of system stores in a
// sidecar file; every property is kept with the context and the copies made of it.
#define CERT_KEY_PROV_INFO_PROP_ID 2u
#define CERT_ENHKEY_USAGE_PROP_ID 9u
#define CERT_NCRYPT_KEY_SPEC 0xFFFFFFFFu
#define AT_KEYEXCHANGE 1u
#define AT_SIGNATURE 2u
typedef struct _CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;
typedef struct _CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;  // 0 for a key storage provider (CNG)
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;
// Size first (data null), then the value; CRYPT_E_NOT_FOUND when the property is not set, ERROR_MORE_DATA
// when the buffer is too small.
QIVPLAT_API BOOL WINAPI CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD id, void* data, DWORD* size);
// data: a CRYPT_KEY_PROV_INFO for the key-provider information, a CRYPT_DATA_BLOB of the encoded value
// for others; null removes the property.
QIVPLAT_API BOOL WINAPI CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD id, DWORD flags,
                                                          const void* data);

// Names: the simple display name (subject's common name, else its first attribute), the name blob as
// text in the simple form ("value, value", CERT_SIMPLE_NAME_STR) or with attribute names (CERT_X500_NAME_STR).
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4u
// The first value of one attribute; typePara is its dotted OID (char*), null for the display order.
#define CERT_NAME_ATTR_TYPE 3u
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define CERT_NAME_ISSUER_FLAG 0x1u
#define CERT_SIMPLE_NAME_STR 1u
#define CERT_OID_NAME_STR 2u
#define CERT_X500_NAME_STR 3u
QIVPLAT_API DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara,
                                            LPSTR name, DWORD size);
QIVPLAT_API DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* typePara,
                                            LPWSTR name, DWORD size);
// Characters with the terminating zero (size first with a null output); 1 (an empty text) on failure.
QIVPLAT_API DWORD WINAPI CertNameToStrW(DWORD encodingType, PCERT_NAME_BLOB name, DWORD strType, LPWSTR text,
                                        DWORD size);
QIVPLAT_API DWORD WINAPI CertNameToStrA(DWORD encodingType, PCERT_NAME_BLOB name, DWORD strType, LPSTR text,
                                        DWORD size);

// -1 before the validity period, 1 after it, 0 within (time null: now).
QIVPLAT_API LONG WINAPI CertVerifyTimeValidity(LPFILETIME time, PCERT_INFO info);
// The key-usage bits (first byte 0x80 digital signature); FALSE with last error 0 when the certificate
// has no key-usage extension.
QIVPLAT_API BOOL WINAPI CertGetIntendedKeyUsage(DWORD encodingType, PCERT_INFO info, BYTE* usage, DWORD size);
// The enhanced key usage of the extension and of the property (flags 0: both); an empty list with the
// last error CRYPT_E_NOT_FOUND means any purpose. Size first (usage null).
#define CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG 0x2u
#define CERT_FIND_PROP_ONLY_ENHKEY_USAGE_FLAG 0x4u
QIVPLAT_API BOOL WINAPI CertGetEnhancedKeyUsage(PCCERT_CONTEXT context, DWORD flags, CERT_ENHKEY_USAGE* usage,
                                                DWORD* size);

// CryptoAPI keys over the layer's key files (<home>/keys/capi/<container>.p8, PKCS#8, 0600 in a 0700
// directory). Providers are only names here: every RSA provider reaches the same containers, the DSS
// provider too; CRYPT_VERIFYCONTEXT gives a provider without container. A CryptoAPI key does only
// what CryptoAPI does: hash and sign (PKCS#1 v1.5, DSA), decrypt (PKCS#1 v1.5), export the public key
// (PUBLICKEYBLOB, little-endian numbers); no raw private operation.
#define PROV_RSA_FULL 1u
#define PROV_DSS 3u
#define PROV_DSS_DH 13u
#define PROV_RSA_AES 24u
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_SILENT 0x00000040u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define MS_ENH_RSA_AES_PROV_W u"Microsoft Enhanced RSA and AES Cryptographic Provider"
#define MS_ENHANCED_PROV_W u"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_DEF_PROV_W u"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENH_DSS_DH_PROV_W u"Microsoft Enhanced DSS and Diffie-Hellman Cryptographic Provider"
#define PUBLICKEYBLOB 0x6u
#define PRIVATEKEYBLOB 0x7u
#define CUR_BLOB_VERSION 2u
#define CALG_MD5 0x00008003u
#define CALG_SHA1 0x00008004u
#define CALG_SSL3_SHAMD5 0x00008008u
#define CALG_SHA_256 0x0000800Cu
#define CALG_SHA_384 0x0000800Du
#define CALG_SHA_512 0x0000800Eu
#define CALG_RSA_SIGN 0x00002400u
#define CALG_RSA_KEYX 0x0000A400u
#define CALG_DSS_SIGN 0x00002200u
#define HP_ALGID 0x0001u
#define HP_HASHVAL 0x0002u
#define HP_HASHSIZE 0x0004u
typedef struct _PUBLICKEYSTRUC {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
} BLOBHEADER, PUBLICKEYSTRUC;
typedef struct _RSAPUBKEY {
  DWORD magic;  // "RSA1", 0x31415352
  DWORD bitlen;
  DWORD pubexp;
} RSAPUBKEY;
typedef struct _DSSPUBKEY {
  DWORD magic;  // "DSS1", 0x31535344
  DWORD bitlen;
} DSSPUBKEY;
QIVPLAT_API BOOL WINAPI CryptAcquireContextW(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName,
                                             DWORD providerType, DWORD flags);
QIVPLAT_API BOOL WINAPI CryptReleaseContext(HCRYPTPROV provider, DWORD flags);
QIVPLAT_API BOOL WINAPI CryptGetUserKey(HCRYPTPROV provider, DWORD keySpec, HCRYPTKEY* key);
QIVPLAT_API BOOL WINAPI CryptExportKey(HCRYPTKEY key, HCRYPTKEY exchangeKey, DWORD blobType, DWORD flags, BYTE* data,
                                       DWORD* size);
QIVPLAT_API BOOL WINAPI CryptDestroyKey(HCRYPTKEY key);
QIVPLAT_API BOOL WINAPI CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags,
                                        HCRYPTHASH* hash);
QIVPLAT_API BOOL WINAPI CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD size, DWORD flags);
QIVPLAT_API BOOL WINAPI CryptSetHashParam(HCRYPTHASH hash, DWORD parameter, const BYTE* data, DWORD flags);
QIVPLAT_API BOOL WINAPI CryptGetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* size, DWORD flags);
QIVPLAT_API BOOL WINAPI CryptDestroyHash(HCRYPTHASH hash);
// The signature in CryptoAPI's byte order: an RSA signature little-endian, a DSA one r then s, 20
// little-endian bytes each. Size first (signature null).
QIVPLAT_API BOOL WINAPI CryptSignHashW(HCRYPTHASH hash, DWORD keySpec, LPCWSTR description, DWORD flags,
                                       BYTE* signature, DWORD* size);
// PKCS#1 v1.5 decryption in place of a little-endian cipher text; *size in: its length, out: the plain.
QIVPLAT_API BOOL WINAPI CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size);

// The certificate's private key from its key-provider information: a CNG key (key kind
// CERT_NCRYPT_KEY_SPEC) for a key storage provider's key, a CryptoAPI provider otherwise. With
// CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG a CryptoAPI key is refused (NTE_BAD_PROV_TYPE): the layer's
// CryptoAPI containers cannot be opened through CNG.
#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u
#define CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG 0x00010000u
#define CRYPT_ACQUIRE_PREFER_NCRYPT_KEY_FLAG 0x00020000u
#define CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG 0x00040000u
QIVPLAT_API BOOL WINAPI CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT certificate, DWORD flags, void* parameters,
                                                          HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* key, DWORD* keySpec,
                                                          BOOL* callerFree);
}
