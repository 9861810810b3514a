// CNG keys: the one key storage provider of the layer, "Microsoft Software Key Storage Provider", over
// the layer's key files (<home>/keys/cng/<name>.p8: PKCS#8, 0600 in a 0700 directory), and BCrypt's
// SHA-512 hash. A CNG key signs with PKCS#1 v1.5 or PSS padding, decrypts with PKCS#1 v1.5 or without
// padding (the raw private operation), and exports its public half as a BCRYPT blob (big-endian
// numbers after the header).
#pragma once

#include "plat/types.h"
#include "plat/wincrypt.h"

typedef LONG SECURITY_STATUS_NCRYPT;
typedef ULONG_PTR NCRYPT_HANDLE;
typedef ULONG_PTR NCRYPT_PROV_HANDLE;
typedef ULONG_PTR NCRYPT_KEY_HANDLE;
typedef LONG NTSTATUS;
typedef void* BCRYPT_HANDLE;
typedef void* BCRYPT_ALG_HANDLE;
typedef void* BCRYPT_HASH_HANDLE;

#define MS_KEY_STORAGE_PROVIDER u"Microsoft Software Key Storage Provider"
#define BCRYPT_PUBLIC_KEY_BLOB u"PUBLICBLOB"
#define BCRYPT_RSAPUBLIC_BLOB u"RSAPUBLICBLOB"
#define NCRYPT_PKCS8_PRIVATE_KEY_BLOB u"PKCS8_PRIVATEKEY"
#define BCRYPT_SHA1_ALGORITHM u"SHA1"
#define BCRYPT_SHA256_ALGORITHM u"SHA256"
#define BCRYPT_SHA384_ALGORITHM u"SHA384"
#define BCRYPT_SHA512_ALGORITHM u"SHA512"
#define BCRYPT_OBJECT_LENGTH u"ObjectLength"
#define BCRYPT_HASH_LENGTH u"HashDigestLength"

#define BCRYPT_RSAPUBLIC_MAGIC 0x31415352u
#define BCRYPT_ECDSA_PUBLIC_P256_MAGIC 0x31534345u
#define BCRYPT_ECDSA_PUBLIC_P384_MAGIC 0x33534345u
#define BCRYPT_ECDSA_PUBLIC_P521_MAGIC 0x35534345u
#define BCRYPT_DSA_PUBLIC_MAGIC 0x42505344u

#define BCRYPT_PAD_NONE 0x00000001u
#define BCRYPT_PAD_PKCS1 0x00000002u
#define BCRYPT_PAD_PSS 0x00000008u
#define NCRYPT_NO_PADDING_FLAG BCRYPT_PAD_NONE
#define NCRYPT_PAD_PKCS1_FLAG BCRYPT_PAD_PKCS1
#define NCRYPT_PAD_PSS_FLAG BCRYPT_PAD_PSS
#define NCRYPT_OVERWRITE_KEY_FLAG 0x00000080u
#define NCRYPT_SILENT_FLAG 0x00000040u

#define STATUS_SUCCESS static_cast<NTSTATUS>(0x00000000L)
#define STATUS_INVALID_PARAMETER static_cast<NTSTATUS>(0xC000000DL)
#define STATUS_NOT_SUPPORTED static_cast<NTSTATUS>(0xC00000BBL)
#define STATUS_BUFFER_TOO_SMALL static_cast<NTSTATUS>(0xC0000023L)
#define STATUS_INVALID_HANDLE static_cast<NTSTATUS>(0xC0000008L)

typedef struct _BCRYPT_KEY_BLOB {
  ULONG Magic;
} BCRYPT_KEY_BLOB;
// Followed by the exponent, then the modulus (big-endian).
typedef struct _BCRYPT_RSAKEY_BLOB {
  ULONG Magic;
  ULONG BitLength;
  ULONG cbPublicExp;
  ULONG cbModulus;
  ULONG cbPrime1;
  ULONG cbPrime2;
} BCRYPT_RSAKEY_BLOB;
// Followed by X and Y (big-endian, cbKey bytes each).
typedef struct _BCRYPT_ECCKEY_BLOB {
  ULONG dwMagic;
  ULONG cbKey;
} BCRYPT_ECCKEY_BLOB;
typedef struct _BCRYPT_PKCS1_PADDING_INFO {
  LPCWSTR pszAlgId;  // null: the digest is signed as it is, without algorithm identifier
} BCRYPT_PKCS1_PADDING_INFO;
typedef struct _BCRYPT_PSS_PADDING_INFO {
  LPCWSTR pszAlgId;
  ULONG cbSalt;
} BCRYPT_PSS_PADDING_INFO;

extern "C" {
// The results are HRESULT-like: ERROR_SUCCESS, NTE_BAD_KEYSET for a key that does not exist,
// NTE_INVALID_PARAMETER, NTE_NOT_SUPPORTED, NTE_BUFFER_TOO_SMALL, NTE_BAD_DATA.
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptOpenStorageProvider(NCRYPT_PROV_HANDLE* provider, LPCWSTR name,
                                                                     DWORD flags);
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptOpenKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE* key,
                                                         LPCWSTR name, DWORD legacyKeySpec, DWORD flags);
// Imports a PKCS#8 private key (NCRYPT_PKCS8_PRIVATE_KEY_BLOB) as the named key; an existing key of
// that name is kept (NTE_EXISTS) unless NCRYPT_OVERWRITE_KEY_FLAG is given. The name is the key's
// file name: letters, digits, '-', '_' and '.', not starting with '.'.
#define NTE_EXISTS static_cast<HRESULT>(0x8009000FL)
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptImportKey(NCRYPT_PROV_HANDLE provider, NCRYPT_KEY_HANDLE importKey,
                                                           LPCWSTR blobType, void* parameters, NCRYPT_KEY_HANDLE* key,
                                                           const BYTE* data, DWORD size, DWORD flags);
// BCRYPT_PUBLIC_KEY_BLOB (RSA: BCRYPT_RSAKEY_BLOB, EC: BCRYPT_ECCKEY_BLOB, DSA: its magic and the
// numbers) or BCRYPT_RSAPUBLIC_BLOB; size first (output null).
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptExportKey(NCRYPT_KEY_HANDLE key, NCRYPT_KEY_HANDLE exportKey,
                                                           LPCWSTR blobType, void* parameters, BYTE* output,
                                                           DWORD outputSize, DWORD* result, DWORD flags);
// RSA: BCRYPT_PAD_PKCS1 (BCRYPT_PKCS1_PADDING_INFO) or BCRYPT_PAD_PSS; EC: plain r||s. Size first
// (signature null).
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptSignHash(NCRYPT_KEY_HANDLE key, void* paddingInfo, const BYTE* hash,
                                                          DWORD hashSize, BYTE* signature, DWORD signatureSize,
                                                          DWORD* result, DWORD flags);
// RSA only: NCRYPT_PAD_PKCS1_FLAG, or NCRYPT_NO_PADDING_FLAG for the raw private operation (input and
// output the modulus' length). Size first (output null).
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptDecrypt(NCRYPT_KEY_HANDLE key, const BYTE* input, DWORD inputSize,
                                                         void* paddingInfo, BYTE* output, DWORD outputSize,
                                                         DWORD* result, DWORD flags);
// Deletes the key's file and frees the handle.
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptDeleteKey(NCRYPT_KEY_HANDLE key, DWORD flags);
QIVPLAT_API SECURITY_STATUS_NCRYPT WINAPI NCryptFreeObject(NCRYPT_HANDLE object);

// SHA-1/256/384/512 hashing.
QIVPLAT_API NTSTATUS WINAPI BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR name,
                                                        LPCWSTR implementation, ULONG flags);
QIVPLAT_API NTSTATUS WINAPI BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
// "HashDigestLength" and "ObjectLength" of an algorithm (ULONG each); size first (output null).
QIVPLAT_API NTSTATUS WINAPI BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, BYTE* output, ULONG outputSize,
                                             ULONG* result, ULONG flags);
QIVPLAT_API NTSTATUS WINAPI BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, BYTE* object,
                                             ULONG objectSize, BYTE* secret, ULONG secretSize, ULONG flags);
QIVPLAT_API NTSTATUS WINAPI BCryptHashData(BCRYPT_HASH_HANDLE hash, const BYTE* input, ULONG size, ULONG flags);
QIVPLAT_API NTSTATUS WINAPI BCryptFinishHash(BCRYPT_HASH_HANDLE hash, BYTE* output, ULONG size, ULONG flags);
QIVPLAT_API NTSTATUS WINAPI BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
}

// The layer's own: imports a PEM or DER private key (PKCS#8 or traditional) as a CryptoAPI container's
// key (the container's file; NTE_EXISTS when present). For the import command of tools/.
QIVPLAT_API HRESULT QivPlatImportCryptoApiKey(LPCWSTR container, const BYTE* key, DWORD size);
